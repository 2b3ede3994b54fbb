# Process objects, child filters and the chain, with a stub child and the real rasteriser.
qv_test(host_process_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/AProcessTests.cpp LIBS qv_print_host host_printer_test_data LABELS tsan)
if(TARGET host_process_tests)
  add_executable(host_filter_stub ${CMAKE_CURRENT_LIST_DIR}/filter_stub.cpp)
  target_link_libraries(host_filter_stub PRIVATE qv_warnings)
  add_dependencies(host_process_tests host_filter_stub)
  target_compile_definitions(host_process_tests PRIVATE QV_FILTER_STUB_PATH="$<TARGET_FILE:host_filter_stub>")
endif()
