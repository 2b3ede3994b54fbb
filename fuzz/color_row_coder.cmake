# The colour row coder: every path this processor can run against the portable one and the tests'
# decoder.
qv_fuzz(color_row_coder SOURCES ${CMAKE_CURRENT_LIST_DIR}/color_row_coder_fuzz.cpp
        LIBS qv_print_render render_pcl_row_decoder)
