# The foundation classes: strings, containers, threads and locks, exceptions, URLs and bundles, the
# process information.
qv_test(host_foundation_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AQVStringTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AContainersTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AThreadTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AQVExceptionTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AURLTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AProcessInfoTests.cpp
  LIBS qv_print_foundation
  LABELS tsan)
