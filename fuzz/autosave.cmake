# The autosave file's reader: the file a crash left, read back at the next start of scandesk.
qv_fuzz(autosave SOURCES ${CMAKE_CURRENT_LIST_DIR}/autosave_fuzz.cpp LIBS qv_scandesk)
if(TARGET fuzz_autosave)
  set_property(TARGET fuzz_autosave APPEND PROPERTY BUILD_RPATH ${QV_CAPTUREKIT_FRAMEWORK_DIR}/Contents/MacOS)
endif()
