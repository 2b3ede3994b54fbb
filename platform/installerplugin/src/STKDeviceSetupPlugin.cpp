// The device setup plug-in: its class, its instances and one request.

#include <installerplugin/DSConstants.h>
#include <installerplugin/STKDeviceSetupPlugin.h>
#include <installerplugin/STKLog.h>
#include <installerplugin/STKUtilities.h>

#include <foundation/NSAutoreleasePool.h>

#include <mutex>

// Goes from path to URL to bundle to principal class and gives null as soon as a stage fails.
// Nothing is cached here, so each call walks the whole way; the static mutex lets one thread at a
// time do so.
const NSClass* STKDeviceSetupPluginClass() {
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    CFStringRef path = STKUtilities::deviceSetupDMFPluginPath();
    CFURLRef url = path ? CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true) : nullptr;
    CFBundleRef bundle = url ? CFBundleCreate(nullptr, url) : nullptr;
    if (url != nullptr) {
        CFRelease(url);
    }
    if (bundle == nullptr) {
        return nullptr;
    }
    // The bundle object is kept: the code it loaded stays.
    CFErrorRef error = nullptr;
    const NSClass* cls = nullptr;
    if (CFBundleLoadExecutableAndReturnError(bundle, &error)) {
        const void* name = CFDictionaryGetValue(CFBundleGetInfoDictionary(bundle), CFSTR("NSPrincipalClass"));
        // A property list value can be of another type, so it is checked before the cast to a
        // string.
        if (name != nullptr && CFGetTypeID(name) == CFStringGetTypeID()) {
            cls = NSClassFromString(static_cast<CFStringRef>(name));
        }
    } else {
        Log("The device setup plug-in cannot be loaded: %@", error);
    }
    if (error != nullptr) {
        CFRelease(error);
    }
    return cls;
}

// The URI chooses the initializer: initWithDeviceURL: with one, plain init without. A null class
// gives null.
NSObject* STKNewDeviceSetupPlugin(const NSClass* cls, CFStringRef deviceURI) {
    NSObject* instance = cls ? cls->alloc() : nullptr;
    if (instance == nullptr) {
        return nullptr;
    }
    SEL init = deviceURI ? QV_SEL("initWithDeviceURL:") : QV_SEL("init");
    if (!instance->respondsToSelector(init)) {
        // The reference from alloc is still held here and has to be given back.
        instance->release();
        return nullptr;
    }
    // An initializer may return another object or null, so its result is used from here on, not
    // the allocated instance.
    id made = deviceURI ? instance->performSelector(init, deviceURI) : instance->performSelector(init);
    return NSObjectCast<NSObject>(made);
}

// The mutable request also carries the answer, which is why it is logged again after the call. A
// null error object means success.
bool STKSendDeviceSetupRequest(CFMutableDictionaryRef request, bool write) {
    NSAutoreleasePool pool;
    NSObject* instance = STKNewDeviceSetupPlugin(STKDeviceSetupPluginClass());
    SEL call = write ? QV_SEL("writeDeviceSettings:") : QV_SEL("readDeviceSettings:");
    if (instance == nullptr || !instance->respondsToSelector(call)) {
        Log("Device setup request not sent: no device setup plug-in");
        if (instance != nullptr) {
            instance->release();
        }
        return false;
    }
    Log("Device setup request: %@", request);
    id error = instance->performSelector(call, request);
    instance->release();
    Log("Device setup answer (error %@): %@", error, request);
    return error == nullptr;
}
