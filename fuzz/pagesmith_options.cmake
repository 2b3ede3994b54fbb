# pagesmith's job options and the PPD resolution: option strings and PPD lines from the input.
qv_fuzz(pagesmith_options SOURCES ${CMAKE_CURRENT_LIST_DIR}/pagesmith_options_fuzz.cpp
        LIBS qv_prefilter_pages_options)
