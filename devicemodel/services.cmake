# Service URIs and service infos, the device base and device-ID functions, service resolvers,
# authentication records and the keychain.
set(QV_DMF_VENDOR_NAMES "qv-imaging,qv" CACHE STRING
    "The maker's vendor names (separated by ','), used while the installation settings name none")
target_sources(qv_devicemodel PRIVATE
  src/ADMAuthenticationInfo.cpp
  src/ADMDeviceBase.cpp
  src/ADMServiceInfoImp.cpp
  src/ADMServiceResolver.cpp
  src/ADMServiceURI.cpp
  src/DMVendorNames.cpp
)
set_source_files_properties(src/DMVendorNames.cpp PROPERTIES
  COMPILE_DEFINITIONS "QV_DMF_VENDOR_NAMES=\"${QV_DMF_VENDOR_NAMES}\"")
target_link_libraries(qv_devicemodel PUBLIC qv_security)
