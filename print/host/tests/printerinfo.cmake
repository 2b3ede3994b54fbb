# The printer information read from product descriptions.
qv_test(host_printerinfo_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/APrinterInformationTests.cpp
  LIBS qv_print_host
  LABELS tsan)
