#pragma once
// The factory of the umbrella device-model framework, through which setup plug-ins and firmware bundles
// reach the device-model core: service infos from device URIs, and data-channel factories that
// discover devices.

#include <devicemodel/ADMChannelFactoryImp.h>
#include <devicemodel/ADMServiceInfoImp.h>

#include <foundation/NSObject.h>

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

    // Device configuration (qvdevicemodel/ADMConfigureFactory.h): a new configure factory and a new
    // HTTP service factory, each owned by the caller.
    static ADMConfigureFactory* newConfigureFactory();
    static ADMHTTPServiceFactory* newHTTPServiceFactory();
};
