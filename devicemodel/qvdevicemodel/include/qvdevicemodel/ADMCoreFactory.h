#pragma once
// The factory of the umbrella device-model framework, through which setup plug-ins and firmware bundles
// reach the device-model core: service infos from device URIs, data-channel factories that discover
// devices, and status factories.

#include <devicemodel/ADMChannelFactoryImp.h>
#include <devicemodel/ADMServiceInfoImp.h>

#include <foundation/NSObject.h>

// What a device tells of its state; so far its product number (the maker's model id).
class ADMDeviceStatus {
public:
    static const NSProtocol& protocol();
    virtual ~ADMDeviceStatus() = default;
    // Not owned; null when the device has none.
    virtual CFStringRef productNumber() = 0;
};

// Hands out a device's status interfaces.
class ADMStatusFactory : public NSObject {
    QV_OBJECT_CLASS(ADMStatusFactory)
public:
    ADMStatusFactory* init() { return this; }
    // The object (autoreleased) that serves the protocol for the service info, or null when the protocol
    // is not served or there is no service info. ADMDeviceStatus: the product number is the model id of
    // the service info's model.
    NSObject* interfaceForProtocol(const NSProtocol* protocol, ADMServiceInfoImp* serviceInfo);
};
class ADMConfigureFactory;
class ADMHTTPServiceFactory;

class ADMCoreFactory : public NSObject {
    QV_OBJECT_CLASS(ADMCoreFactory)
public:
    // A new service info (owned by the caller) for a device URI, of the device class its service name
    // gives (a printer unless it is a scan service); null for a URI that cannot be read.
    static ADMServiceInfoImp* newServiceInfoWithURI(CFStringRef uri);
    // A new data-channel factory (an ADMChannelFactoryImp, owned by the caller). Its discovery
    // (scheduleInRunLoop, setDelegate, scheduleDiscoveryForConnectionTypes with the channel names,
    // stop) reports to the delegate on the scheduled run loop: "discoveryWillStart:",
    // "discovery:didFindService:", "discovery:didRemoveService:", "discovery:didNotDiscover:" (an error
    // dictionary) and "discoveryDidStop:", each with the factory as the discovery object.
    static ADMDataChannelFactory* newDataChannelFactory();
    // A new status factory (owned by the caller).
    static ADMStatusFactory* newStatusFactory();

    // Device configuration (qvdevicemodel/ADMConfigureFactory.h): a new configure factory and a new
    // HTTP service factory, each owned by the caller.
    static ADMConfigureFactory* newConfigureFactory();
    static ADMHTTPServiceFactory* newHTTPServiceFactory();
};
