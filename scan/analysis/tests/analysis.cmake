# Tests of the scan image analysis: the engine and object detection on hand-made bitmaps, the
# analysis entry on synthetic scans with known truth, and a JSON driver over the shared library.
find_program(QV_PYTHON3 python3 REQUIRED)

add_library(qv_analysis_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/synthetic_scan.cpp
                                            ${CMAKE_CURRENT_LIST_DIR}/analysis_json.cpp)
target_include_directories(qv_analysis_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qv_analysis_test_support PUBLIC qv_scan_analysis_usage PRIVATE qv_warnings)

qv_test(analysis_engine_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_test.cpp ${CMAKE_CURRENT_LIST_DIR}/object_detection_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/cvcompat_test.cpp
  LIBS qv_scan_analysis qv_analysis_test_support)
qv_test(analysis_interface_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/interface_test.cpp
  LIBS qv_scan_analysis qv_analysis_test_support)

# Prints the analysis of image files as JSON; makes synthetic scans with their truth.
add_executable(shapefinder_driver ${CMAKE_CURRENT_LIST_DIR}/shapefinder_driver.cpp)
target_link_libraries(shapefinder_driver PRIVATE shapefinder qv_analysis_test_support qv_warnings)
if(QV_BUILD_TESTS)
  add_test(NAME shapefinder_driver_json
           COMMAND ${QV_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/driver_check.py $<TARGET_FILE:shapefinder_driver>)
  set_tests_properties(shapefinder_driver_json PROPERTIES TIMEOUT 120)
endif()
