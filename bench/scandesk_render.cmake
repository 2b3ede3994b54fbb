# One colour change re-rendered on a 300-dpi Letter display image by the scanning application's
# renderer, beside OpenCV doing the same arithmetic alone.
add_executable(bench_scandesk_render ${CMAKE_CURRENT_LIST_DIR}/scandesk_render.cpp)
target_link_libraries(bench_scandesk_render PRIVATE qv_scandesk qv_warnings benchmark::benchmark
                                                    benchmark::benchmark_main)
set_property(TARGET bench_scandesk_render APPEND PROPERTY BUILD_RPATH ${QV_CAPTUREKIT_FRAMEWORK_DIR}/Contents/MacOS)
