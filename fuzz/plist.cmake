# The property-list reader and writers: documents from anywhere (device answers, requests, files).
qv_fuzz(plist SOURCES ${CMAKE_CURRENT_LIST_DIR}/plist_fuzz.cpp LIBS qv_corefoundation)
