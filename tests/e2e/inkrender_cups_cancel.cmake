# Five jobs at once through a private CUPS scheduler, one of them cancelled mid-job.
find_program(QV_E2E_CUPSD cupsd PATHS /usr/sbin)
find_program(QV_E2E_LPADMIN lpadmin PATHS /usr/sbin)
if(TARGET inkrender AND TARGET pcl_stream_check AND QV_E2E_CUPSD AND QV_E2E_LPADMIN)
  add_test(NAME inkrender_cups_cancel
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/inkrender_cups_cancel.sh
            $<TARGET_FILE:inkrender> $<TARGET_FILE:pcl_stream_check>
            "${PROJECT_SOURCE_DIR}/tests/data/ppd/qv-sample-4200.ppd")
  set_tests_properties(inkrender_cups_cancel PROPERTIES TIMEOUT 300 RESOURCE_LOCK qv_prefilter)
endif()
