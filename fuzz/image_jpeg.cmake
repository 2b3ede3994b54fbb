# JPEG data of a PDF image read into the image that enhancer plug-ins get, and converted back.
qv_fuzz(image_jpeg SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_jpeg_fuzz.cpp LIBS qv_prefilter_pages_image)
