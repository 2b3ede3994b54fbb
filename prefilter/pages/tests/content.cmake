# The content interpreter: the builder's operator tables, drawing state, state and mode
# trackers, resources, fonts, graphics-state parameters, XObjects and forms; the painting operators
# of the corpus are traced and compared with mutool's trace of the same pages.
qv_test(pages_content_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../../pdf/tests/document_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/content_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/content_builder_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/content_state_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/content_resources_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/content_forms_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/content_trace_test.cpp
  LIBS qv_prefilter_pages_content)
target_include_directories(pages_content_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../pdf/tests)

# The trace as a program: pages_content_trace FILE prints the engine's view of every painting.
if(QV_BUILD_TESTS)
  add_executable(pages_content_trace
    ${CMAKE_CURRENT_LIST_DIR}/content_trace_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/content_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../../pdf/tests/document_support.cpp)
  target_include_directories(pages_content_trace PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../pdf/tests)
  target_link_libraries(pages_content_trace PRIVATE qv_prefilter_pages_content qv_warnings GTest::gtest)
endif()
