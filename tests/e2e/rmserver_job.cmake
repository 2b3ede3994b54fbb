# A whole job of a product whose PDL server is the resource-manager one: without the resource
# manager library the job prints and reports one permanent event; with it, no event.
if(TARGET inkrender AND TARGET qv_fake_resourcemgr AND EXISTS "${QV_PDFTORASTER}" AND QV_BUILD_TESTS)
  add_test(NAME rmserver_job
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/rmserver_job.sh
            $<TARGET_FILE:inkrender> "${PROJECT_SOURCE_DIR}/tests/data/ppd/qv-sample-4200.ppd"
            $<TARGET_FILE:qv_fake_resourcemgr>
            "${QV_ROOT_PREFIX}/Library/Frameworks/QVResourceMgr.framework/QVResourceMgr")
  set_tests_properties(rmserver_job PROPERTIES TIMEOUT 300 RESOURCE_LOCK "qv_prefilter;qv_resourcemgr")
endif()
