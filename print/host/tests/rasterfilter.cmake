# The raster filter job in this process over a scripted device status and the real pdftoraster.
qv_test(host_rasterfilter_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/ARasterFilterTests.cpp LIBS qv_print_host host_printer_test_data
        RESOURCE_LOCK qv_prefilter LABELS tsan)
# Preloaded into the rasteriser by a case that needs it to end before it writes anything (the
# library is made with the end-to-end tests).
if(TARGET host_rasterfilter_tests)
  target_compile_definitions(host_rasterfilter_tests PRIVATE QV_TEST_RASTERISER_END="$<TARGET_FILE:rasteriser_end>")
  add_dependencies(host_rasterfilter_tests rasteriser_end)
endif()
