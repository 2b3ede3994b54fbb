# Service URIs, service infos, the device base, resolvers. Some check log lines, so they share the log's
# lock.
qv_test(devicemodel_service_tests
  SOURCES
    device_base_test.cpp
    service_info_test.cpp
    service_uri_test.cpp
  LIBS qv_devicemodel
  RESOURCE_LOCK qv_dmf_log
  LABELS tsan
)

# Authentication and the keychain: in its memory store, and in the Secret Service of a D-Bus session
# with gnome-keyring of the test's own.
qv_test(devicemodel_keychain_tests
  SOURCES authentication_test.cpp
  LIBS qv_devicemodel
  RESOURCE_LOCK qv_dmf_log
)
add_test(NAME devicemodel_keychain_secret_service
         COMMAND ${PROJECT_SOURCE_DIR}/platform/security/tests/run_secret_service_test.sh
                 $<TARGET_FILE:devicemodel_keychain_tests> "AuthenticationTest.*")
set_tests_properties(devicemodel_keychain_secret_service PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120
                     RESOURCE_LOCK qv_dmf_log)

# Service infos over the fixture model database, through the test copy of the framework.
qv_test(devicemodel_service_model_tests
  SOURCES service_model_test.cpp
  LIBS CoreTest
  RESOURCE_LOCK qv_dmf_log
)
target_compile_definitions(devicemodel_service_model_tests PRIVATE QV_TEST_FIXTURE_DIR="${QV_DM_FIXTURE_DIR}")
add_dependencies(devicemodel_service_model_tests devicemodel_fixture_database)
