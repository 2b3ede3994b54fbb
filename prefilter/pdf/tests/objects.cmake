# Typed objects: the catalog, the page tree and resources; page order checked against qpdf.
qv_test(pdf_objects_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/document_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/streams_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/objects_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/objects_resource_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/objects_qpdf_test.cpp
  LIBS qv_prefilter_pdf ZLIB::ZLIB)
