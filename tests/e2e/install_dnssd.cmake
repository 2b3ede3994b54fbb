# The installed Core framework finds a published printer service inside a network namespace of the
# test's own and tells whether it is reachable.
add_executable(core_dnssd_driver ${CMAKE_CURRENT_LIST_DIR}/core_dnssd_driver.cpp)
target_link_libraries(core_dnssd_driver PRIVATE Core qv_warnings ${CMAKE_DL_LIBS})
find_program(QV_E2E_NSENTER nsenter)
find_program(QV_E2E_AVAHI_PUBLISH avahi-publish)
if(QV_E2E_NSENTER AND QV_E2E_AVAHI_PUBLISH)
  add_test(NAME install_dnssd
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_dnssd.sh ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR}
            $<TARGET_FILE:core_dnssd_driver> ${PROJECT_SOURCE_DIR}/devicemodel/tests/dnssd/netns_avahi.sh "${QV_ROOT_PREFIX}")
  set_tests_properties(install_dnssd PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
endif()
