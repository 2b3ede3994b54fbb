# The job settings server over the sample PPD and product description.
qv_test(host_jobsettings_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AJobSettingsServerTests.cpp
  LIBS qv_print_foundation host_printer_test_data)
