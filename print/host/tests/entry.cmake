# The program entry: argument counts, the autosetup hand-over and the job run.
qv_test(host_entry_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/InkrenderEntryTests.cpp
  LIBS qv_print_host
  RESOURCE_LOCK qv_prefilter)
if(TARGET host_entry_tests)
  target_include_directories(host_entry_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
endif()
