# The image stage's pixel repackers (24 to 32 and 32 to 24 bits a pixel) beside OpenCV's
# mixChannels doing the same moves on the same rows.
find_package(OpenCV REQUIRED COMPONENTS core)
add_executable(bench_image_repack ${CMAKE_CURRENT_LIST_DIR}/image_repack.cpp)
target_include_directories(bench_image_repack SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(bench_image_repack PRIVATE qv_prefilter_pages_image qv_warnings opencv_core
                                                 benchmark::benchmark benchmark::benchmark_main)
