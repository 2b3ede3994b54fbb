# A whole job printed with the colour plane smoothed: within the smoothing threshold of the plain
# job, and exactly the plain job when the product description turns smoothing off.
if(TARGET inkrender AND EXISTS "${QV_PDFTORASTER}" AND QV_BUILD_TESTS)
  add_executable(velkor_stream_compare ${CMAKE_CURRENT_LIST_DIR}/velkor_stream_compare.cpp)
  target_include_directories(velkor_stream_compare PRIVATE ${PROJECT_SOURCE_DIR}/print/render/tests)
  target_link_libraries(velkor_stream_compare PRIVATE qv_warnings)
  add_test(NAME velkor_job
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/velkor_job.sh
            $<TARGET_FILE:inkrender> $<TARGET_FILE:velkor_stream_compare>
            "${PROJECT_SOURCE_DIR}/tests/data/ppd/qv-sample-4200.ppd")
  set_tests_properties(velkor_job PROPERTIES TIMEOUT 300 RESOURCE_LOCK qv_prefilter)
endif()
