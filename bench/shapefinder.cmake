# The scan analysis of a 300-dpi A4 page (JPEG, TIFF, PNG; photos and object outlines) and of a
# 600-dpi one, beside decoding alone and a plain OpenCV photo finder on the same file; the peak
# memory of one analysis in a process of its own.
if(TARGET qv_analysis_test_support)
  add_executable(bench_shapefinder ${CMAKE_CURRENT_LIST_DIR}/shapefinder.cpp)
  target_link_libraries(bench_shapefinder PRIVATE shapefinder qv_analysis_test_support qv_warnings
                                                  benchmark::benchmark)
endif()
