# Whole print jobs through the built inkrender and the real pdftoraster: a file and a spooled job,
# a CUPS cancel, a failing rasteriser with and without a pre-filter.
if(TARGET inkrender AND TARGET pcl_stream_check AND TARGET rasteriser_end AND EXISTS "${QV_PDFTORASTER}")
  add_test(NAME inkrender_job
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/inkrender_job.sh
            $<TARGET_FILE:inkrender> $<TARGET_FILE:pcl_stream_check>
            "${PROJECT_SOURCE_DIR}/tests/data/ppd/qv-sample-4200.ppd"
            "${QV_ROOT_PREFIX}/Library/Printers/qv/cups/filters/pagesmith.filter/Contents/MacOS/pagesmith"
            $<TARGET_FILE:rasteriser_end>)
  set_tests_properties(inkrender_job PROPERTIES TIMEOUT 300 RESOURCE_LOCK qv_prefilter)
endif()
