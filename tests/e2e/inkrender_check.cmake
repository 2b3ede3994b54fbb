# The tests' own reader of inkrender's PCL stream and its check against the CUPS raster of a job.
if(QV_BUILD_TESTS)
  find_package(ZLIB REQUIRED)
  find_library(QV_E2E_CUPS_LIBRARY cups REQUIRED)
  add_executable(pcl_stream_check ${CMAKE_CURRENT_LIST_DIR}/pcl_stream_check.cpp)
  target_include_directories(pcl_stream_check PRIVATE ${PROJECT_SOURCE_DIR}/print/render/tests)
  target_link_libraries(pcl_stream_check PRIVATE qv_warnings ${QV_E2E_CUPS_LIBRARY} ZLIB::ZLIB)
  # It compares whole 600-dpi pages pixel by pixel: optimised in every build, sanitised ones too.
  target_compile_options(pcl_stream_check PRIVATE -O2)
endif()

# inkrender's page path over a CUPS raster file, without the chain: the subject of the rastertopclx
# comparison in bench/.
if(TARGET qv_print_render)
  add_executable(inkrender_raster_driver ${CMAKE_CURRENT_LIST_DIR}/inkrender_raster_driver.cpp)
  target_link_libraries(inkrender_raster_driver PRIVATE qv_print_host qv_warnings)
endif()

# Hostile rasters made from a good one, for the failure checks.
if(QV_BUILD_TESTS)
  add_executable(raster_edit ${CMAKE_CURRENT_LIST_DIR}/raster_edit.cpp)
  target_link_libraries(raster_edit PRIVATE qv_warnings)
  target_include_directories(raster_edit PRIVATE ${QV_DC_CUPS_INCLUDE})
endif()

# A rasteriser that ends at once or holds its rows back, for the hostile runs. Preloaded into programs built without the
# sanitizers, so it is built without them itself.
if(QV_BUILD_TESTS)
  add_library(rasteriser_end MODULE ${CMAKE_CURRENT_LIST_DIR}/rasteriser_end.c)
  target_compile_options(rasteriser_end PRIVATE -fno-sanitize=all)
  target_link_options(rasteriser_end PRIVATE -fno-sanitize=all)
  target_link_libraries(rasteriser_end PRIVATE ${CMAKE_DL_LIBS})
endif()
