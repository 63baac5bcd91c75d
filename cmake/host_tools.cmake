# Build-time tools (synthetic FPGA image, version image, configuration encoder) run on the build machine.
#
# ozm_build_tool(<var> <tool>) sets <var> to what a custom command's COMMAND and DEPENDS name to run <tool>:
# - natively, and in a cross-build whose programs run under the toolchain's emulator (win64: wine), the
#   tool's own target; add_custom_command runs it through the emulator;
# - in a cross-build without one (win32: no 32-bit Wine), the tool built for the build machine by the small
#   project in cmake/host_tools (an external project in <build>/host_tools, built with the host compiler).
include_guard(GLOBAL)

set(OZM_HOST_TOOLS ozm_make_fpga_image ozm_make_version_image ozm_encode_configware)

function(_ozm_add_host_tools)
  if(TARGET ozm_host_tools)
    return()
  endif()
  include(ExternalProject)
  set(dir ${CMAKE_BINARY_DIR}/host_tools)
  set(byproducts "")
  foreach(tool ${OZM_HOST_TOOLS})
    list(APPEND byproducts ${dir}/${tool})
  endforeach()
  ExternalProject_Add(ozm_host_tools
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/cmake/host_tools
    BINARY_DIR ${dir}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=MinSizeRel -DOZM_SOURCE_DIR=${PROJECT_SOURCE_DIR}
               -DOZM_CRYPTOPP_SOURCE_DIR=${OZM_CRYPTOPP_SOURCE_DIR}
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${byproducts}
    INSTALL_COMMAND ""
    USES_TERMINAL_BUILD OFF)
endfunction()

function(ozm_build_tool var tool)
  if(NOT tool IN_LIST OZM_HOST_TOOLS)
    message(FATAL_ERROR "ozm_build_tool: ${tool} is not a build-time tool")
  endif()
  if(NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR)
    set(${var} ${tool} PARENT_SCOPE)
    return()
  endif()
  _ozm_add_host_tools()
  set(${var} ${CMAKE_BINARY_DIR}/host_tools/${tool} PARENT_SCOPE)
endfunction()
