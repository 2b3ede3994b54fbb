# The PDF document model over whole files: open, resolve every object, write unchanged and changed.
qv_fuzz(pdf_document SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdf_document_fuzz.cpp LIBS qv_prefilter_pdf)
