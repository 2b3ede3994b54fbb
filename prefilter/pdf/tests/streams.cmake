# Streams as typed objects: decoding, re-encoding and replacing filters, checked against qpdf and
# pdftoppm on the corpus.
qv_test(pdf_streams_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/document_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/streams_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/streams_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/streams_bomb_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/streams_corpus_test.cpp
  LIBS qv_prefilter_pdf ZLIB::ZLIB)
