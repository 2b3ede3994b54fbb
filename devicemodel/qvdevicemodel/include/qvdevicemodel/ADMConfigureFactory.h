#pragma once
// The umbrella framework's configure factory and HTTP service factory: the objects through which setup
// plug-ins read and change a device's configuration. Each object comes from the implementor plug-in of
// Core that serves the service info's connection type (devicemodel/ADMConfigurationProtocols.h says
// what each one does and how it answers); a connection type that no plug-in serves gives null.

#include <devicemodel/ADMConfigurationProtocols.h>

#include <foundation/NSObject.h>

class ADMConfigureFactory : public NSObject {
    QV_OBJECT_CLASS(ADMConfigureFactory)
public:
    // Management objects for one device (autoreleased), or null.
    ADMIOManagement* IOManagementWithServiceInfo(NSObject* serviceInfo);
    ADMCirrelManagement* CirrelManagementWithServiceInfo(NSObject* serviceInfo);
    ADMFirmwareUpdateManagement* firmwareUpdateManagementWithServiceInfo(NSObject* serviceInfo);
    IDMDeviceConfiguration* deviceConfigurationWithServiceInfo(NSObject* serviceInfo);
};

// The object behind a management or provider interface (to retain, release or autorelease it).
template <typename T> NSObject* ADMObjectOf(T* management) {
    return management ? dynamic_cast<NSObject*>(management) : nullptr;
}

class ADMHTTPServiceFactory : public NSObject {
    QV_OBJECT_CLASS(ADMHTTPServiceFactory)
public:
    // A new access provider (owned by the caller) for the named channel of the device, or null.
    ADMHTTPAccessProvider* newHTTPAccessProviderWithServiceInfo(NSObject* serviceInfo, CFStringRef channelName,
                                                                CFDictionaryRef parameters);
};
