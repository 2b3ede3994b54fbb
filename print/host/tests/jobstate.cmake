# The job state.
qv_test(host_jobstate_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AFilterJobStateTests.cpp
  LIBS qv_print_host
  LABELS tsan)
