# Colour conversions per second into DeviceRGB for a DeviceN and an ICC colour, with the transform
# cache on and off.
add_executable(bench_colour_conversion ${CMAKE_CURRENT_LIST_DIR}/colour_conversion.cpp)
target_link_libraries(bench_colour_conversion PRIVATE qv_prefilter_pages_color qv_prefilter_pdf_testfiles qv_warnings
                                                      benchmark::benchmark benchmark::benchmark_main)
