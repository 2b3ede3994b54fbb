# CUPS log lines and dump files.
qv_test(host_log_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LogMessageTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DumpFileTests.cpp
  LIBS qv_print_foundation
  LABELS tsan)
