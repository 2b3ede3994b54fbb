# The demo's sample job decodes to its raster.
if(TARGET inkrender AND TARGET pcl_stream_check AND EXISTS "${QV_PDFTORASTER}")
  add_test(NAME sample_job_check
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/sample_job_check.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}
            $<TARGET_FILE:pcl_stream_check>)
  # The script places a stub autosetup tool where none is installed; a pre-filter would change the
  # chain's raster.
  set_tests_properties(sample_job_check PROPERTIES TIMEOUT 300 RESOURCE_LOCK "qv_prefilter;qv_autosetup_tool")
endif()
