# The tests' own reader of inkrender's PCL stream, used by the print-job checks.
if(QV_BUILD_TESTS)
  add_executable(pcl_stream_check ${CMAKE_CURRENT_LIST_DIR}/pcl_stream_check.cpp)
  target_include_directories(pcl_stream_check PRIVATE ${PROJECT_SOURCE_DIR}/print/render/tests)
  target_link_libraries(pcl_stream_check PRIVATE qv_warnings)
endif()
