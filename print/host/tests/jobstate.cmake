# The job state, CUPS log lines and dump files.
qv_test(host_jobstate_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AFilterJobStateTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LogMessageTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DumpFileTests.cpp
  LIBS qv_print_host
  LABELS tsan)
