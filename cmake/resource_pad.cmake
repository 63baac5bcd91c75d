# cmake -DIN=<file> -DOUT=<file> -DZERO=<one zero byte> -P resource_pad.cmake
# Writes IN followed by one zero byte to OUT: the PE resource then ends with the zero byte that
# ozm::platform::findResource promises after every resource (and leaves out of its size).
execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${IN} ${ZERO} OUTPUT_FILE ${OUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "cannot write ${OUT} from ${IN}")
endif()
