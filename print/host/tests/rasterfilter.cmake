# The raster filter job in this process over a scripted device status and the real pdftoraster.
qv_test(host_rasterfilter_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/ARasterFilterTests.cpp LIBS qv_print_host host_printer_test_data
        RESOURCE_LOCK qv_prefilter LABELS tsan)
