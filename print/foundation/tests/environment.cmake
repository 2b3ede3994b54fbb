# The filter environment. The test program sits in a folder of its own beside a link to the sample
# product descriptions, so that its main bundle's resources hold "XMLData" as an installed filter's do.
qv_test(host_environment_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AFilterEnvironmentTests.cpp
  LIBS qv_print_foundation host_printer_test_data)
if(TARGET host_environment_tests)
  set(host_environment_dir ${CMAKE_CURRENT_BINARY_DIR}/environment-tests)
  file(MAKE_DIRECTORY ${host_environment_dir})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/tests/data/XMLData ${host_environment_dir}/XMLData SYMBOLIC)
  set_target_properties(host_environment_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${host_environment_dir})
endif()
