# The printer information read from product descriptions. Its fixtures (sample product, PPD, scratch
# folders) serve the job's tests too, through host_printer_test_data.
add_library(host_printer_test_data INTERFACE)
target_include_directories(host_printer_test_data INTERFACE ${CMAKE_CURRENT_LIST_DIR})

qv_test(host_printerinfo_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/APrinterInformationTests.cpp
  LIBS qv_print_foundation host_printer_test_data
  LABELS tsan)
