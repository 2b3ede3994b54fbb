# The image-enhancement stage: AImage and the modifier in process, the plug-in search over bundles
# of the test enhancer, and the pagesmith program with the plug-in, checked with pdfimages, pdftoppm
# and qpdf.
find_package(OpenCV REQUIRED COMPONENTS core imgcodecs)
find_package(ZLIB REQUIRED)

# The test enhancer (it inverts images): a plug-in's shared object that leaves the runtime and the
# image class to the program that loads it. Built with the tests only.
add_library(pages_test_enhancer MODULE ${CMAKE_CURRENT_LIST_DIR}/image_enhancer_plugin.cpp)
target_include_directories(pages_test_enhancer PRIVATE
  $<TARGET_PROPERTY:qv_prefilter_pages_image,INTERFACE_INCLUDE_DIRECTORIES>
  $<TARGET_PROPERTY:qv_foundation,INTERFACE_INCLUDE_DIRECTORIES>
  $<TARGET_PROPERTY:qv_coregraphics,INTERFACE_INCLUDE_DIRECTORIES>
  $<TARGET_PROPERTY:qv_corefoundation,INTERFACE_INCLUDE_DIRECTORIES>
  $<TARGET_PROPERTY:qv_prefilter_pdf,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(pages_test_enhancer PRIVATE qv_warnings)

set(QV_IMAGE_TEST_SUPPORT
  ${CMAKE_CURRENT_LIST_DIR}/../../pdf/tests/document_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/content_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pagesmith_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_support.cpp)

foreach(name pages_image_tests pages_image_job_tests)
  if(name STREQUAL pages_image_tests)
    set(source ${CMAKE_CURRENT_LIST_DIR}/image_stage_test.cpp)
  else()
    set(source ${CMAKE_CURRENT_LIST_DIR}/image_job_test.cpp)
  endif()
  qv_test(${name}
    SOURCES ${QV_IMAGE_TEST_SUPPORT} ${source}
    LIBS qv_prefilter_pages_image opencv_core opencv_imgcodecs ZLIB::ZLIB)
  if(TARGET ${name})
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../pdf/tests)
    target_include_directories(${name} SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
    target_compile_definitions(${name} PRIVATE
      QV_TEST_ENHANCER_MODULE="$<TARGET_FILE:pages_test_enhancer>"
      QV_PAGESMITH_PROGRAM="$<TARGET_FILE:pagesmith>"
      QV_PAGESMITH_INFO_PLIST="$<TARGET_FILE_DIR:pagesmith>/../Info.plist")
    # The plug-ins loaded in process use this program's runtime, as they use pagesmith's.
    set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
    add_dependencies(${name} pages_test_enhancer pagesmith)
  endif()
endforeach()
