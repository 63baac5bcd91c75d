# Board-unit bookkeeping of the high-speed library: the board memory manager, the real-time program
# container with its word encoders, and the program-group record with the picture-time divider.
# Pure logic (no OS, no board), linked into the library and into its unit tests.
add_library(ozm_device_units STATIC
  ${CMAKE_CURRENT_LIST_DIR}/memory_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/realtime_program.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_group.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dmd_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sdram_timing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_packets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sdram_transfer.cpp
)
set_target_properties(ozm_device_units PROPERTIES POSITION_INDEPENDENT_CODE ON)
# Headers are included as "device/<name>.h" from the API folder.
target_include_directories(ozm_device_units PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_compile_features(ozm_device_units PUBLIC cxx_std_20)
# The transfer header's check bytes come from the formatter's container code.
target_link_libraries(ozm_device_units PUBLIC ozm_formatter_core)
