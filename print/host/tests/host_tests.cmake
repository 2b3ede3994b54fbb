# Unit tests of the host library.
qv_test(host_foundation_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AQVStringTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AContainersTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AThreadTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AQVExceptionTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AURLTests.cpp
  LIBS qv_print_host
  LABELS tsan)

qv_test(host_entry_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/InkrenderEntryTests.cpp
  LIBS qv_print_host
  RESOURCE_LOCK qv_prefilter)
if(TARGET host_entry_tests)
  target_include_directories(host_entry_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
endif()
