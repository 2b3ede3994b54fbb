# Values, scanners, containers, references, content commands and the content-stream scanner of the
# PDF model.
qv_test(pdf_values_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/values_shared_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/values_scanner_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/values_scalar_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/values_container_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/values_command_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/values_command_scanner_test.cpp
  LIBS qv_prefilter_pdf)
