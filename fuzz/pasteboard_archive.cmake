# The pasteboard archive of a drag's rows: drops from any program.
qv_fuzz(pasteboard_archive SOURCES ${CMAKE_CURRENT_LIST_DIR}/pasteboard_archive_fuzz.cpp LIBS qv_appkit)
