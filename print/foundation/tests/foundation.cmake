# The foundation classes: strings, containers, threads and locks, exceptions, URLs and bundles.
qv_test(host_foundation_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AQVStringTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AContainersTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AThreadTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AQVExceptionTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AURLTests.cpp
  LIBS qv_print_foundation
  LABELS tsan)
