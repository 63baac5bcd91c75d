# `cmake --install <build> --prefix <dir>` puts in place what an application needs to use the libraries:
#   <dir>/lib (bin on Windows)  ozmV42, ozmV42basic and the shared libraries they load (platform layer,
#                               board simulator); on Linux they find each other through RPATH $ORIGIN
#   <dir>/include               ozmV42.h, ozmV42basic.h and ozm_dmd_types.h, which both include
#   <dir>/lib/cmake/ozmV42      ozmV42Config.cmake and its version file, for find_package(ozmV42)
# The configuration file names the installed files itself (no exported build targets): the libraries link
# their internal parts statically, so nothing else belongs to the package.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
  set(ozm_install_runtime_dir ${CMAKE_INSTALL_BINDIR})
else()
  set(ozm_install_runtime_dir ${CMAKE_INSTALL_LIBDIR})
endif()
set(ozm_install_config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ozmV42)
file(RELATIVE_PATH ozm_config_to_prefix /prefix/${ozm_install_config_dir} /prefix)

set(ozm_install_libraries ozmV42)
get_target_property(ozm_platform_type ozm_platform TYPE)
if(ozm_platform_type STREQUAL "SHARED_LIBRARY")
  list(APPEND ozm_install_libraries ozm_platform)
endif()
# The simulator: on Windows the DLL that a library loads beside itself when OZM_SIM_BOARDS is set (the static
# library of the same name serves the build's own programs).
if(TARGET ozm_sim_module)
  list(APPEND ozm_install_libraries ozm_sim_module)
elseif(TARGET ozm_sim)
  list(APPEND ozm_install_libraries ozm_sim)
endif()
if(TARGET ozmV42basic)
  list(APPEND ozm_install_libraries ozmV42basic)
endif()
install(TARGETS ${ozm_install_libraries}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${ozm_install_runtime_dir})
install(FILES ${PROJECT_SOURCE_DIR}/API/ozmV42.h ${PROJECT_SOURCE_DIR}/API/ozm_dmd_types.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET ozmV42basic)
  install(FILES ${PROJECT_SOURCE_DIR}/basic/ozmV42basic.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()

# The shared libraries carry their soname (file name); the configuration records it for each of them.
foreach(lib ${ozm_install_libraries})
  set(ozm_soname_${lib} "$<TARGET_FILE_NAME:${lib}>")
endforeach()
set(ozm_config_platform "")
if("ozm_platform" IN_LIST ozm_install_libraries)
  set(ozm_config_platform "_ozmV42_import(ozmV42::platform \"$<TARGET_FILE_NAME:ozm_platform>\" \"$<TARGET_LINKER_FILE_NAME:ozm_platform>\" \"$<TARGET_FILE_NAME:ozm_platform>\")")
endif()
set(ozm_config_sim "")
if("ozm_sim" IN_LIST ozm_install_libraries) # Windows: nothing links the simulator DLL, libraries load it
  set(ozm_config_sim "_ozmV42_import(ozmV42::sim \"$<TARGET_FILE_NAME:ozm_sim>\" \"$<TARGET_LINKER_FILE_NAME:ozm_sim>\" \"$<TARGET_FILE_NAME:ozm_sim>\")
# The simulator registers its boards when it loads: keep it linked although programs call none of it.
if(NOT WIN32)
  set_property(TARGET ozmV42::sim PROPERTY INTERFACE_LINK_OPTIONS \"LINKER:--no-as-needed\")
endif()")
endif()
set(ozm_config_basic "")
if(TARGET ozmV42basic)
  set(ozm_config_basic "_ozmV42_import(ozmV42::basic \"$<TARGET_FILE_NAME:ozmV42basic>\" \"$<TARGET_LINKER_FILE_NAME:ozmV42basic>\" \"$<TARGET_FILE_NAME:ozmV42basic>\")
set_target_properties(ozmV42::basic PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"\${ozmV42_INCLUDE_DIRS}\")
if(TARGET ozmV42::platform)
  set_property(TARGET ozmV42::basic APPEND PROPERTY INTERFACE_LINK_LIBRARIES ozmV42::platform)
endif()
if(TARGET ozmV42::sim AND NOT WIN32)
  set_property(TARGET ozmV42::basic APPEND PROPERTY INTERFACE_LINK_LIBRARIES ozmV42::sim)
endif()")
endif()
set(ozm_package_link_options "")
if(OZM_SANITIZE)
  set(ozm_package_link_options "-fsanitize=address,undefined")
endif()

configure_file(${PROJECT_SOURCE_DIR}/cmake/ozmV42Config.cmake.in
  ${CMAKE_BINARY_DIR}/package/ozmV42Config.cmake.in @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/package/ozmV42Config.cmake
  INPUT ${CMAKE_BINARY_DIR}/package/ozmV42Config.cmake.in)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/ozmV42ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/ozmV42Config.cmake ${CMAKE_BINARY_DIR}/package/ozmV42ConfigVersion.cmake
  DESTINATION ${ozm_install_config_dir})
