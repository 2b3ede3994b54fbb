# AQVString copy, compare and find: the band loop makes thousands of command names per page.
add_executable(bench_aqvstring ${CMAKE_CURRENT_LIST_DIR}/aqvstring.cpp)
target_link_libraries(bench_aqvstring PRIVATE qv_print_foundation qv_warnings benchmark::benchmark
                                              benchmark::benchmark_main)
