# pagesmith's job level: options and PPD access, job information records, and the program itself.
set(QV_PAGESMITH_TEST_SUPPORT ${CMAKE_CURRENT_LIST_DIR}/pagesmith_support.cpp)

qv_test(pages_job_options_tests
  SOURCES ${QV_PAGESMITH_TEST_SUPPORT} ${CMAKE_CURRENT_LIST_DIR}/pagesmith_options_test.cpp
  LIBS qv_prefilter_pages_options)

qv_test(pages_job_info_tests
  SOURCES ${QV_PAGESMITH_TEST_SUPPORT} ${CMAKE_CURRENT_LIST_DIR}/pagesmith_info_test.cpp
  LIBS qv_prefilter_pages_options)

# One test places the dump marker under the build's root prefix for a moment; every pagesmith run
# that checks its standard error holds the same lock.
qv_test(pages_job_run_tests
  SOURCES ${QV_PAGESMITH_TEST_SUPPORT} ${CMAKE_CURRENT_LIST_DIR}/pagesmith_run_test.cpp
  LIBS qv_prefilter_pages
  RESOURCE_LOCK qv_dump_marker)
if(TARGET pages_job_run_tests)
  target_compile_definitions(pages_job_run_tests PRIVATE QV_PAGESMITH_PROGRAM="$<TARGET_FILE:pagesmith>")
  add_dependencies(pages_job_run_tests pagesmith)
endif()

# Colour patching as a job, from pages made at test time by several producers, against qpdf and
# pdftoppm.
qv_test(pages_job_patching_tests
  SOURCES ${QV_PAGESMITH_TEST_SUPPORT} ${CMAKE_CURRENT_LIST_DIR}/../../pdf/tests/document_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/pagesmith_patching_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/pagesmith_printed_test.cpp
  LIBS qv_prefilter_pages
  RESOURCE_LOCK qv_dump_marker)
if(TARGET pages_job_patching_tests)
  target_include_directories(pages_job_patching_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../pdf/tests)
  target_compile_definitions(pages_job_patching_tests PRIVATE QV_PAGESMITH_PROGRAM="$<TARGET_FILE:pagesmith>")
  add_dependencies(pages_job_patching_tests pagesmith)
endif()
