// The umbrella framework's configure and HTTP service factories: each object is made by the Core
// implementor plug-in that serves the service info's connection type.

#include <qvdevicemodel/ADMConfigureFactory.h>
#include <qvdevicemodel/ADMCoreFactory.h>

#include <devicemodel/ADMPlugInManager.h>
#include <devicemodel/ADMServiceInfoImp.h>
#include <devicemodel/DMConstants.h>

#include <foundation/NSAutoreleasePool.h>

namespace {

// A new object (owned by the caller) of the implementor of the protocol for the service info's
// connection type, initialised with the service info; null when none serves it or it refuses.
NSObject* NewImplementor(const NSProtocol& protocol, NSObject* serviceInfo) {
    // Null, an object that DMServiceInfo does not recognise and one without the ADMDeviceInfo
    // interface all leave the type null, so they end in the same null answer as a device that
    // gives no connection type.
    auto* device = serviceInfo && DMServiceInfo(NSId(serviceInfo)) ? dynamic_cast<ADMDeviceInfo*>(serviceInfo) : nullptr;
    CFStringRef type = device ? device->connectionType() : nullptr;
    if (type == nullptr) {
        return nullptr;
    }
    const NSClass* cls = nullptr;
    {
        // The pool frees whatever the lookup autoreleases before the new object is made. The class
        // is declared outside this scope because it is needed after the pool is gone.
        NSAutoreleasePool pool;
        const void* key = kDMServiceConnectionType;
        const void* value = type;
        // The match has a single pair: for a device reached over IP it is kDMServiceConnectionType
        // with "IP". The dictionary holds its own references, and the one made here is given back
        // right after the lookup.
        CFDictionaryRef matching = CFDictionaryCreate(nullptr, &key, &value, 1, &kCFTypeDictionaryKeyCallBacks,
                                                      &kCFTypeDictionaryValueCallBacks);
        cls = ADMPlugInManager::sharedManager()->implementorForProtocol(&protocol, matching);
        CFRelease(matching);
    }
    NSObject* object = cls ? cls->alloc() : nullptr;
    auto* initialization = object ? dynamic_cast<ADMInterfaceInitialization*>(object) : nullptr;
    // An allocated object without the initialisation interface is still owned here and must be
    // released, or it would leak. With no class found the object is null and takes the same path.
    if (initialization == nullptr) {
        NSRelease(object);
        return nullptr;
    }
    // The initialiser's answer is passed on as it is. When it refuses with null nothing is
    // released here, so the initialiser has to dispose of the object itself.
    return initialization->initWithServiceInfo(serviceInfo);
}

// The interface T is reached by a cast across from NSObject, so both pointers are kept: the object
// one for releasing or autoreleasing, the interface one for the caller. An implementor lacking T
// is released and answered as null.
template <typename T> T* AutoreleasedImplementor(const NSProtocol& protocol, NSObject* serviceInfo) {
    NSObject* object = NewImplementor(protocol, serviceInfo);
    T* management = object ? dynamic_cast<T*>(object) : nullptr;
    if (management == nullptr) {
        NSRelease(object);
        return nullptr;
    }
    NSAutorelease(object);
    return management;
}

} // namespace

ADMConfigureFactory* ADMCoreFactory::newConfigureFactory() {
    return ADMConfigureFactory::alloc();
}

ADMHTTPServiceFactory* ADMCoreFactory::newHTTPServiceFactory() {
    return ADMHTTPServiceFactory::alloc();
}

const NSClass& ADMConfigureFactory::classObject() {
    static const NSClass c = NSClass::make<ADMConfigureFactory, NSObject>("ADMConfigureFactory");
    return c;
}
QV_REGISTER_CLASS(ADMConfigureFactory);

ADMIOManagement* ADMConfigureFactory::IOManagementWithServiceInfo(NSObject* serviceInfo) {
    return AutoreleasedImplementor<ADMIOManagement>(ADMIOManagement::protocol(), serviceInfo);
}

ADMCirrelManagement* ADMConfigureFactory::CirrelManagementWithServiceInfo(NSObject* serviceInfo) {
    return AutoreleasedImplementor<ADMCirrelManagement>(ADMCirrelManagement::protocol(), serviceInfo);
}

ADMFirmwareUpdateManagement* ADMConfigureFactory::firmwareUpdateManagementWithServiceInfo(NSObject* serviceInfo) {
    return AutoreleasedImplementor<ADMFirmwareUpdateManagement>(ADMFirmwareUpdateManagement::protocol(),
                                                                serviceInfo);
}

IDMDeviceConfiguration* ADMConfigureFactory::deviceConfigurationWithServiceInfo(NSObject* serviceInfo) {
    return AutoreleasedImplementor<IDMDeviceConfiguration>(IDMDeviceConfiguration::protocol(), serviceInfo);
}

const NSClass& ADMHTTPServiceFactory::classObject() {
    static const NSClass c = NSClass::make<ADMHTTPServiceFactory, NSObject>("ADMHTTPServiceFactory");
    return c;
}
QV_REGISTER_CLASS(ADMHTTPServiceFactory);

ADMHTTPAccessProvider* ADMHTTPServiceFactory::newHTTPAccessProviderWithServiceInfo(NSObject* serviceInfo,
                                                                                  CFStringRef channelName,
                                                                                  CFDictionaryRef parameters) {
    // Tested before an object exists, so this way out has nothing to release.
    if (channelName == nullptr) {
        return nullptr;
    }
    // NewImplementor is used directly, without the autoreleasing wrapper, because the caller owns
    // the provider.
    NSObject* object = NewImplementor(ADMHTTPAccessProvider::protocol(), serviceInfo);
    auto* provider = object ? dynamic_cast<ADMHTTPAccessProvider*>(object) : nullptr;
    if (provider == nullptr) {
        NSRelease(object);
        return nullptr;
    }
    // Both are set after initialisation and before the caller sees the provider. Null parameters
    // are passed on, unlike a null channel name.
    provider->setChannelName(channelName);
    provider->setParameters(parameters);
    return provider;
}
