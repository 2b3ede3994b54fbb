# The self-pipe signal handling, its thread and the process registry.
qv_test(host_signal_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/SignalHandlingTests.cpp LIBS qv_print_host LABELS tsan)
