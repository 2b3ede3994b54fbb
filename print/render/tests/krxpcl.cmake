# The KRX and resource-manager PCL servers, with the fake resource manager library.
# The resource-manager server calls the loader library; the render library needs it linked.
target_link_libraries(qv_print_render PUBLIC qv_resourcemgr)
# The PCL servers and the smoothing converter are found by name at run time: nothing refers to
# their objects, so every program of the render library asks the linker to keep them.
target_link_options(qv_print_render INTERFACE
  "LINKER:--undefined=_ZN13AKRXPCLServer12CreateSharedEv"
  "LINKER:--undefined=_ZN12ARMPCLServer12CreateSharedEv"
  "LINKER:--undefined=_ZN22AVelkorRasterConverter6CreateEv")

qv_test(render_krxpcl_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/krxpcl_server_tests.cpp
        LIBS qv_print_render qv_resourcemgr ${CMAKE_DL_LIBS})
if(TARGET render_krxpcl_tests)
  add_dependencies(render_krxpcl_tests qv_fake_resourcemgr)
  target_include_directories(render_krxpcl_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/resourcemgr/tests)
  target_compile_definitions(render_krxpcl_tests PRIVATE
    QV_FAKE_RESOURCEMGR_PATH="$<TARGET_FILE:qv_fake_resourcemgr>"
    QV_TEST_PPD="${PROJECT_SOURCE_DIR}/tests/data/ppd/qv-sample-4200.ppd")
endif()
