# The stream filters' decoders, one target per filter.
foreach(filter flate ascii85 asciihex runlength)
  qv_fuzz(pdf_${filter} SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdf_${filter}_fuzz.cpp LIBS qv_prefilter_pdf)
endforeach()
