# The command sender against a pipe and a scripted writer.
qv_test(render_sender_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/sender_tests.cpp LIBS qv_print_render LABELS tsan)
