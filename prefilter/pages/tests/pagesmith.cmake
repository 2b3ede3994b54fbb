# pagesmith's job level: options and PPD access, job information records, and the program itself.
set(QV_PAGESMITH_TEST_SUPPORT ${CMAKE_CURRENT_LIST_DIR}/pagesmith_support.cpp)

qv_test(pages_job_options_tests
  SOURCES ${QV_PAGESMITH_TEST_SUPPORT} ${CMAKE_CURRENT_LIST_DIR}/pagesmith_options_test.cpp
  LIBS qv_prefilter_pages qv_prefilter_pdf)
