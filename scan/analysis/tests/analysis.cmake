# Tests of the scan image analysis: the engine and object detection on hand-made bitmaps, the
# analysis entry on synthetic scans with known truth, and a JSON driver over the shared library.
find_program(QV_PYTHON3 python3 REQUIRED)

add_library(qv_analysis_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/synthetic_scan.cpp
                                            ${CMAKE_CURRENT_LIST_DIR}/analysis_json.cpp
                                            ${CMAKE_CURRENT_LIST_DIR}/deskewed_page.cpp
                                            ${CMAKE_CURRENT_LIST_DIR}/card_sheet.cpp)
target_include_directories(qv_analysis_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qv_analysis_test_support PUBLIC qv_scan_analysis_usage PRIVATE qv_warnings)

qv_test(analysis_engine_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_test.cpp ${CMAKE_CURRENT_LIST_DIR}/object_detection_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/cvcompat_test.cpp
  LIBS qv_analysis_test_support qv_scan_analysis)
qv_test(analysis_lid_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lid_test.cpp
  LIBS qv_analysis_test_support qv_scan_analysis)
qv_test(analysis_deskew_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/deskew_test.cpp
  LIBS qv_analysis_test_support qv_scan_analysis)
qv_test(analysis_rotation_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rotation_test.cpp
  LIBS qv_analysis_test_support qv_scan_analysis)
qv_test(analysis_card_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/business_card_test.cpp
  LIBS qv_analysis_test_support qv_scan_analysis)
qv_test(analysis_thread_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/threads_test.cpp
  LIBS qv_analysis_test_support qv_scan_analysis
  LABELS tsan)
# Text pages typeset and rendered at test time (pdflatex, pdftoppm), unpaper as the peer.
qv_test(analysis_skew_page_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/skew_pages_test.cpp
  LIBS qv_analysis_test_support qv_scan_analysis)
qv_test(analysis_interface_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/interface_test.cpp
  LIBS qv_analysis_test_support qv_scan_analysis)

# Prints the analysis of image files as JSON; makes synthetic scans with their truth.
add_executable(shapefinder_driver ${CMAKE_CURRENT_LIST_DIR}/shapefinder_driver.cpp)
target_link_libraries(shapefinder_driver PRIVATE shapefinder qv_analysis_test_support qv_warnings)
if(QV_BUILD_TESTS)
  add_test(NAME shapefinder_driver_json
           COMMAND ${QV_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/driver_check.py $<TARGET_FILE:shapefinder_driver>)
  set_tests_properties(shapefinder_driver_json PROPERTIES TIMEOUT 300)
endif()

# Photo detection over a table of scans that PIL makes at test time (lid greys, sensor noise, lid
# shading, PNG and JPEG, 150 to 600 dpi); a failed case leaves a picture of truth and result. It
# needs a python3 with PIL and numpy (python3-pil, python3-numpy).
if(QV_BUILD_TESTS)
  set(QV_SCAN_TABLE_PYTHON "")
  foreach(candidate ${QV_PYTHON3} /usr/bin/python3)
    execute_process(COMMAND ${candidate} -c "import PIL, numpy" RESULT_VARIABLE pil_missing
                    OUTPUT_QUIET ERROR_QUIET)
    if(pil_missing EQUAL 0)
      set(QV_SCAN_TABLE_PYTHON ${candidate})
      break()
    endif()
  endforeach()
  if(NOT QV_SCAN_TABLE_PYTHON)
    message(FATAL_ERROR "The scan table test needs python3 with PIL and numpy: run scripts/setup.sh")
  endif()
  add_test(NAME shapefinder_scan_table
           COMMAND ${QV_SCAN_TABLE_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/scan_table.py $<TARGET_FILE:shapefinder_driver>
                   --failures ${CMAKE_CURRENT_BINARY_DIR}/analysis-failures/scan-table)
  set_tests_properties(shapefinder_scan_table PROPERTIES TIMEOUT 600 PROCESSORS 3)
endif()
