# The pre-filter's CUPS logger.
qv_test(pages_base_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/base_logger_test.cpp
  LIBS qv_prefilter_pages_options)
