# PDL generation: command templates and the PCL server, the KRX generator, the renderers.
qv_test(render_pdl_server_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdl_server_tests.cpp
        LIBS qv_print_render)
qv_test(render_pdl_generator_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdl_generator_tests.cpp
        LIBS qv_print_render render_pcl_row_decoder)
qv_test(render_pdl_renderer_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdl_renderer_tests.cpp
        LIBS qv_print_render render_pcl_row_decoder)
# The golden file is tests/data/golden/pdl-three-pages.pcl.
qv_test(render_pdl_golden_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdl_golden_tests.cpp
        LIBS qv_print_render render_pcl_row_decoder)
