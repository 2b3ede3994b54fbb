# The colour-patching stage: the colour state tracker, the stage's ranges and rewrite, the analyzers
# against the documented rules, and the replacement colour against the rasteriser's rule and
# pdftoppm.
qv_test(pages_patching_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../../pdf/tests/document_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/content_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/patching_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/patching_stage_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/patching_analyzers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/patching_color_test.cpp
  LIBS qv_prefilter_pages_patching)
target_include_directories(pages_patching_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../pdf/tests)
