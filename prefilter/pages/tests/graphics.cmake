# Graphic objects and their trackers, and the page walk: objects and areas against the documented
# rules, the object dump of the corpus against mutool's trace, and the walk against qpdf's pages.
qv_test(pages_graphics_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../../pdf/tests/document_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/content_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/graphics_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/graphics_objects_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/graphics_trackers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/graphics_dump_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/graphics_processor_test.cpp
  LIBS qv_prefilter_pages_graphics)
target_include_directories(pages_graphics_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../pdf/tests)
