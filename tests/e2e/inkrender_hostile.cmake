# Hostile runs of inkrender (closed descriptors, broken PPDs and input, a FIFO for a PPD, a killed
# rasteriser or one that ends at once, a full device, CUPS cancels) and of its page path over
# hostile rasters.
if(TARGET inkrender AND TARGET inkrender_raster_driver AND TARGET raster_edit AND TARGET pcl_stream_check
   AND TARGET rasteriser_end AND EXISTS "${QV_PDFTORASTER}")
  add_test(NAME inkrender_hostile
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/inkrender_hostile.sh
            $<TARGET_FILE:inkrender> $<TARGET_FILE:inkrender_raster_driver> $<TARGET_FILE:raster_edit>
            $<TARGET_FILE:pcl_stream_check> "${PROJECT_SOURCE_DIR}/tests/data/ppd/qv-sample-4200.ppd"
            "${QV_ROOT_PREFIX}/Library/Printers/qv/cups/filters/inkrender.filter/Contents/Resources/XMLData"
            $<TARGET_FILE:rasteriser_end>)
  set_tests_properties(inkrender_hostile PROPERTIES TIMEOUT 600 RESOURCE_LOCK qv_prefilter)
endif()
