# Whole print jobs through the built inkrender and the real pdftoraster: a file and a spooled job,
# a CUPS cancel, a failing rasteriser, a child's exit code.
if(TARGET inkrender AND EXISTS "${QV_PDFTORASTER}")
  add_test(NAME inkrender_job
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/inkrender_job.sh
            $<TARGET_FILE:inkrender> "${PROJECT_SOURCE_DIR}/tests/data/ppd/qv-sample-4200.ppd"
            "${QV_ROOT_PREFIX}/Library/Printers/qv/cups/filters/pagesmith.filter/Contents/MacOS/pagesmith")
  set_tests_properties(inkrender_job PROPERTIES TIMEOUT 300 RESOURCE_LOCK qv_prefilter)
endif()
