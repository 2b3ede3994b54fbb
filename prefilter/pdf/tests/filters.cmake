# Stream filters and the hexadecimal / ASCII85 codecs.
find_package(ZLIB REQUIRED)
qv_test(pdf_filters_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/filters_codec_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/filters_test.cpp
  LIBS qv_prefilter_pdf ZLIB::ZLIB)
