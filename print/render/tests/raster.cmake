# The raster page path: CUPS raster input, raster formats, extraction, band conversion and the
# rendering info provider. Some tests run the system rasteriser on a small PDF.
set(render_raster_dir ${CMAKE_CURRENT_LIST_DIR})

qv_test(render_raster_stream_tests
  SOURCES ${render_raster_dir}/raster_stream_tests.cpp ${render_raster_dir}/raster_strip_tests.cpp
  LIBS qv_print_render)

qv_test(render_raster_format_tests SOURCES ${render_raster_dir}/raster_format_tests.cpp LIBS qv_print_render)

qv_test(render_raster_converter_tests SOURCES ${render_raster_dir}/raster_converter_tests.cpp LIBS qv_print_render)

# Converts a 600 dpi Letter RGBW page in a child process and checks its peak resident size.
qv_test(render_raster_memory_test SOURCES ${render_raster_dir}/raster_memory_test.cpp LIBS qv_print_render)

qv_test(render_raster_info_tests SOURCES ${render_raster_dir}/raster_info_tests.cpp LIBS qv_print_render)

# The extraction kernels at every instruction-set level the processor runs, against the rule.
qv_test(render_extraction_kernels_tests SOURCES ${render_raster_dir}/extraction_kernels_tests.cpp
  LIBS qv_print_render)
