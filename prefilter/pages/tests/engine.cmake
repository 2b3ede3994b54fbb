# The page engine's geometry, PDF functions, colour spaces and colour conversion; the conversions
# are checked against pdftoppm's and mutool's renderings of the same patches.
qv_test(pages_engine_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../../pdf/tests/document_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine_geometry_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine_function_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine_colorspace_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine_conversion_test.cpp
  LIBS qv_prefilter_pages_content)
target_include_directories(pages_engine_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../pdf/tests)
