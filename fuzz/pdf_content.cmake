# Content interpretation: the bytes of a page's content stream run through the builder with the
# state, mode and form trackers and a tracker at every painting operator, over resources that hold
# fonts, colour spaces, parameter dictionaries and forms (one of which draws itself).
qv_fuzz(pdf_content SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdf_content.cpp LIBS qv_prefilter_pages_patching qv_prefilter_pdf_testfiles)
