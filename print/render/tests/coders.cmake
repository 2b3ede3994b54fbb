# Row coders, checked against decoders of the byte formats. The decoder header is shared with other
# tests (whole PCL jobs) through render_pcl_row_decoder.
add_library(render_pcl_row_decoder INTERFACE)
target_include_directories(render_pcl_row_decoder INTERFACE ${CMAKE_CURRENT_LIST_DIR})

qv_test(render_coders_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/coders_tests.cpp
        LIBS qv_print_render render_pcl_row_decoder)
