#pragma once
// The factory of the umbrella device-model framework, through which setup plug-ins and firmware bundles
// reach the device-model core: service infos from device URIs.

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

    // Device configuration (qvdevicemodel/ADMConfigureFactory.h): a new configure factory and a new
    // HTTP service factory, each owned by the caller.
    static ADMConfigureFactory* newConfigureFactory();
    static ADMHTTPServiceFactory* newHTTPServiceFactory();
};
