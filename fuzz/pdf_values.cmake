# Value parsing of the PDF model: file-body values, commands and the last-token split.
qv_fuzz(pdf_values SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdf_values.cpp LIBS qv_prefilter_pdf)
