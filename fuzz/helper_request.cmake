# The root helper's request reader: requests from the setup plug-ins, read as root.
qv_fuzz(helper_request SOURCES ${CMAKE_CURRENT_LIST_DIR}/helper_request_fuzz.cpp
        LIBS qv_installerhelper_verbs qv_installerhelper qv_corefoundation)
