# The device connection and its byte stream.
qv_test(host_connection_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/AConnectionTests.cpp LIBS qv_print_foundation host_printer_test_data LABELS tsan)
