# The KRX and resource-manager PCL servers, with the fake resource manager library.

qv_test(render_krxpcl_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/krxpcl_server_tests.cpp
        LIBS qv_print_render qv_resourcemgr ${CMAKE_DL_LIBS})
if(TARGET render_krxpcl_tests)
  add_dependencies(render_krxpcl_tests qv_fake_resourcemgr)
  target_include_directories(render_krxpcl_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/resourcemgr/tests)
  target_compile_definitions(render_krxpcl_tests PRIVATE
    QV_FAKE_RESOURCEMGR_PATH="$<TARGET_FILE:qv_fake_resourcemgr>"
    QV_TEST_PPD="${PROJECT_SOURCE_DIR}/tests/data/ppd/qv-sample-4200.ppd")
endif()
