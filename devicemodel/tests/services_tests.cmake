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
