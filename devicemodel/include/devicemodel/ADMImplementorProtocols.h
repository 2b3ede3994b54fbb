#pragma once
// What the framework asks of its implementor plug-ins: the protocols it finds them by (through the
// plug-in manager, by protocol and a matching dictionary) and the calls it makes on them.
//
// Each protocol is a descriptor registered by name (for conformance and for the plug-ins' maps of protocol
// names to class names) and a C++ interface that an implementor class adopts beside NSObject, its first
// base; the framework reaches the interface from the object it made with dynamic_cast. Service infos are
// passed as objects that conform to the service-info protocol.
//
// clang-format off
// | protocol             | found by                          | the framework calls, in order              |
// |----------------------|-----------------------------------|--------------------------------------------|
// | IDMServiceDiscovery  | {"DMServiceConnectionType": type} | alloc, initWithServiceName:connectionType: |
// |                      |                                   | parameters:, setParametersToResolve:,      |
// |                      |                                   | setDelegate:, startServiceDiscovery:;      |
// |                      |                                   | later stop                                 |
// | ADMDuplexDataChannel | {"DMServiceConnectionType": type},| alloc, initWithServiceInfo:channelName:    |
// |                      | or a mock I/O provider            |                                            |
// | IDMDevice            | {"DMServiceConnectionType": type},| alloc, initFromInfo:withHandler:; then     |
// |                      | or a mock I/O provider            | retrieveParameters:withHandler:,           |
// |                      |                                   | newRetrievedDeviceIDWithTimeout:,          |
// |                      |                                   | isReachable                                |
// | ADMIOProvider        | {"DMMockScheme": scheme}          | new, implementorClassForProtocolWithName:  |
// | IDMDeviceSetup       | {"DMServiceConnectionType": type} | alloc, init; readDeviceSettings:,          |
// |                      |                                   | writeDeviceSettings:                       |
// | any ADMInterface     | {"DMMockScheme": scheme}          | alloc, initWithServiceInfo:                |
// | protocol             |                                   | (ADMInterfaceInitialization)               |
// clang-format on
//
// The connection and discovery providers that channels and discovery sessions make are subclasses of the
// framework's provider base classes, not looked up here.

#include <foundation/NSObject.h>

// Functional interfaces of a device (configuration, status, ...): a marker protocol; mock factories
// make them with initWithServiceInfo:.
class ADMInterface {
public:
    static const NSProtocol& protocol();
    virtual ~ADMInterface() = default;
};

// Made for one service info. Listed on the class as the method "initWithServiceInfo:", so that the
// framework can tell that instances answer it.
class ADMInterfaceInitialization {
public:
    static const NSProtocol& protocol();
    virtual ~ADMInterfaceInitialization() = default;
    // The initialised object, or null after releasing the receiver.
    virtual NSObject* initWithServiceInfo(NSObject* serviceInfo) = 0;
};

// A mock scheme's provider of implementor classes, made with new.
class ADMIOProvider {
public:
    static const NSProtocol& protocol();
    virtual ~ADMIOProvider() = default;
    // The class that implements the named protocol for the scheme, or null.
    virtual const NSClass* implementorClassForProtocolWithName(CFStringRef protocolName) = 0;
};

// A discovery session of one connection type. Found and lost services go to the delegate as
// serviceDiscovery:didFindService: and serviceDiscovery:didDisappearService:.
class IDMServiceDiscovery {
public:
    static const NSProtocol& protocol();
    virtual ~IDMServiceDiscovery() = default;
    // Null (after releasing the receiver) for a session that cannot be made.
    virtual NSObject* initWithServiceName(CFStringRef serviceName, CFStringRef connectionType,
                                          CFDictionaryRef parameters) = 0;
    virtual void setParametersToResolve(CFArrayRef parameters) = 0;
    virtual void setDelegate(id delegate) = 0; // not retained
    // YES when started; *error (when asked, owned by the caller) on failure.
    virtual bool startServiceDiscovery(CFErrorRef* error) = 0;
    virtual void stop() = 0;
};

// A duplex data channel of one connection type for a named channel of a service.
class ADMDuplexDataChannel {
public:
    static const NSProtocol& protocol();
    virtual ~ADMDuplexDataChannel() = default;
    virtual NSObject* initWithServiceInfo(NSObject* serviceInfo, CFStringRef channelName) = 0;
};

// Asked by a device while it works whether its caller has given up.
class IDMDeviceHandler {
public:
    static const NSProtocol& protocol();
    virtual ~IDMDeviceHandler() = default;
    virtual bool isCanceledForDevice(NSObject* device) = 0;
};

// A physical device on one connection.
class IDMDevice {
public:
    static const NSProtocol& protocol();
    virtual ~IDMDevice() = default;
    // info: the description dictionary of a service info ("URI", "connectionType", "params", ...).
    virtual NSObject* initFromInfo(CFDictionaryRef info, IDMDeviceHandler* handler) = 0;
    // The values of the named connection parameters (service-info keys such as "vendorName"), or null.
    // Not owned by the caller.
    virtual CFDictionaryRef retrieveParameters(CFArrayRef parameterNames, IDMDeviceHandler* handler) = 0;
    // A new device-ID string owned by the caller, or null.
    virtual CFStringRef newRetrievedDeviceIDWithTimeout(CFTimeInterval seconds) = 0;
    virtual bool isReachable() = 0;
};

// Reads and writes a device's settings for the setup plug-ins: one request dictionary per call, which
// receives the answer in place. Found by {"DMServiceConnectionType": type}; made with alloc and init
// (also as the principal class of its bundle); the methods are sent by selector and block until the
// device answered. Each answers its error (not owned by the caller), null on success.
class IDMDeviceSetup {
public:
    static const NSProtocol& protocol();
    virtual ~IDMDeviceSetup() = default;
    virtual CFErrorRef readDeviceSettings(CFMutableDictionaryRef request) = 0;
    virtual CFErrorRef writeDeviceSettings(CFMutableDictionaryRef request) = 0;
};
