# Throughput of the two raster row coders, in bytes of raster per second.
add_executable(bench_row_coders ${CMAKE_CURRENT_LIST_DIR}/row_coders.cpp)
target_link_libraries(bench_row_coders PRIVATE qv_print_render qv_warnings benchmark::benchmark
                                               benchmark::benchmark_main)
