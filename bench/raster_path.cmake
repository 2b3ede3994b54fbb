# Rows per second of the raster page path: reading a CUPS raster alone (the baseline), and reading
# with extraction and band conversion into the printer's planes.
add_executable(bench_raster_path ${CMAKE_CURRENT_LIST_DIR}/raster_path.cpp)
target_link_libraries(bench_raster_path PRIVATE qv_print_render qv_warnings benchmark::benchmark
                                                benchmark::benchmark_main)
