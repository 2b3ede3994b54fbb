# The CUPS raster reader and the band converter behind it: rasters from the input bytes.
qv_fuzz(raster_reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/raster_reader_fuzz.cpp LIBS qv_print_render)
