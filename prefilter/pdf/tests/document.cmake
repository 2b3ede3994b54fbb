# The cross-reference sections, indirect objects, the document and the file writer; the driver
# program lets the tests (and bench/pdf_document_bench.sh) run the writer on real files.
add_executable(pdf_document_driver ${CMAKE_CURRENT_LIST_DIR}/document_driver.cpp)
target_link_libraries(pdf_document_driver PRIVATE qv_prefilter_pdf qv_warnings)

qv_test(pdf_document_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/document_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/document_xref_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/document_indirect_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/document_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/document_writer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/document_corpus_test.cpp
  LIBS qv_prefilter_pdf)
if(TARGET pdf_document_tests)
  target_compile_definitions(pdf_document_tests PRIVATE
    QV_PDF_DOCUMENT_DRIVER="$<TARGET_FILE:pdf_document_driver>")
  add_dependencies(pdf_document_tests pdf_document_driver)
endif()
