# Black extraction on dense pages: the analyzer's walk beside the walk that compares every pair, over
# pages of growing density, and whole jobs on a 240-page text file made at run time, beside qpdf
# rewriting the same file.
add_executable(bench_black_extraction ${CMAKE_CURRENT_LIST_DIR}/black_extraction.cpp)
target_link_libraries(bench_black_extraction PRIVATE qv_prefilter_pages qv_prefilter_pdf_testfiles qv_warnings
                                                     benchmark::benchmark benchmark::benchmark_main)
target_compile_definitions(bench_black_extraction PRIVATE
  QV_BENCH_PPD="${PROJECT_SOURCE_DIR}/tests/data/ppd/qv-sample-4200.ppd")
