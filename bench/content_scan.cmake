# Commands per second through the content scanner and the content builder on a page whose content
# stream is several megabytes, beside mutool trace of the same file in the same run.
add_executable(bench_content_scan ${CMAKE_CURRENT_LIST_DIR}/content_scan.cpp)
target_link_libraries(bench_content_scan PRIVATE qv_prefilter_pages_content qv_prefilter_pdf_testfiles qv_warnings
                                                 benchmark::benchmark benchmark::benchmark_main)
