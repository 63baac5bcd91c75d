# cmake -P install_and_consume.cmake with BUILD_DIR, WORK_DIR, GENERATOR, CXX, BUILD_TYPE, PROJECTS and RUNS
# (both lists separated by "|"): install BUILD_DIR into WORK_DIR/prefix, configure and build each project
# against it, then run each program of RUNS from WORK_DIR/prefix/bin, with a runtime folder of their own
# (WORK_DIR/runtime: board locks and registry store), so that boards the user's other programs hold, or a
# test run of another checkout, never meet them.
function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}")
  endif()
  message(STATUS "${what}: ok")
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run_step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file include/ozmV42.h include/ozm_dmd_types.h lib/cmake/ozmV42/ozmV42Config.cmake lib/cmake/ozmV42/ozmV42ConfigVersion.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "${file} was not installed")
  endif()
endforeach()

string(REPLACE "|" ";" projects "${PROJECTS}")
foreach(project ${projects})
  get_filename_component(name ${project} NAME)
  set(build ${WORK_DIR}/build-${name})
  run_step("configure ${name}" ${CMAKE_COMMAND} -S ${project} -B ${build} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_INSTALL_PREFIX=${prefix} -DCMAKE_INSTALL_RPATH=$ORIGIN/../lib)
  run_step("build ${name}" ${CMAKE_COMMAND} --build ${build})
  run_step("install ${name}" ${CMAKE_COMMAND} --install ${build})
endforeach()

set(runtime ${WORK_DIR}/runtime)
file(MAKE_DIRECTORY ${runtime})
file(CHMOD ${runtime} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
string(REPLACE "|" ";" runs "${RUNS}")
foreach(run ${runs})
  separate_arguments(command UNIX_COMMAND "${run}")
  list(GET command 0 program)
  list(REMOVE_AT command 0)
  run_step("run ${program}" ${CMAKE_COMMAND} -E env --unset=OZM_REGISTRY XDG_RUNTIME_DIR=${runtime}
    ${prefix}/bin/${program} ${command})
  message("${step_output}")
endforeach()
