# Whole print jobs with pagesmith in inkrender's chain: the real pre-filter leaves the printed pages
# as they are, and a pre-filter that fails before writing makes the job rebuild its chain without it.
if(TARGET inkrender AND TARGET pagesmith AND TARGET pcl_stream_check AND EXISTS "${QV_PDFTORASTER}")
  add_test(NAME pagesmith_chain
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/pagesmith_chain.sh
            $<TARGET_FILE:inkrender> $<TARGET_FILE:pcl_stream_check> $<TARGET_FILE:pagesmith>
            "${PROJECT_SOURCE_DIR}/tests/data/ppd/qv-sample-4200.ppd"
            "${QV_ROOT_PREFIX}/Library/Printers/qv/cups/filters/pagesmith.filter/Contents/MacOS/pagesmith")
  set_tests_properties(pagesmith_chain PROPERTIES TIMEOUT 300 RESOURCE_LOCK qv_prefilter)
endif()
