# Velkor smoothing: the smoother's blocks and thresholds, the band processor's flags, the converter.
qv_test(render_velkor_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/velkor_tests.cpp LIBS qv_print_render)
