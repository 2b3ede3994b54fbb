# Core's service URIs and archived service infos: URI texts and archives from other programs.
qv_fuzz(service_uri SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_uri_fuzz.cpp LIBS qv_devicemodel)
