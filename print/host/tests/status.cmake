# Status events, notifiers, the device-information cache, the interpreter and the reporter thread.
qv_test(host_status_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/AStatusReporterTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ARDStatusNotifierTests.cpp LIBS qv_print_host host_printer_test_data LABELS tsan)
