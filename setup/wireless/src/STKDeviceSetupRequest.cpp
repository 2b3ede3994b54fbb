// Requests to the device setup plug-in.

#include <airjoin/Logging.h>
#include <airjoin/STKDeviceSetupRequest.h>
#include <airjoin/STKSecret.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSObject.h>
#include <foundation/NSRunLoop.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// A missing type, or one that is not a number, reads as 0.
DSSettingsType TypeOf(CFDictionaryRef request) {
    const void* v = CFDictionaryGetValue(request, kDSSettingsType);
    SInt32 type = 0;
    if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, &type);
    }
    return type;
}

// The principal class of the bundle at path, its code loaded; null when there is none.
const NSClass* PrincipalClass(CFStringRef path) {
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
    CFBundleRef bundle = url ? CFBundleCreate(nullptr, url) : nullptr;
    if (url != nullptr) {
        CFRelease(url);
    }
    if (bundle == nullptr) {
        return nullptr;
    }
    const NSClass* cls = nullptr;
    CFErrorRef error = nullptr;
    // The code has to be loaded before the lookup by name, since the bundle's classes are not
    // known until then. cls stays null when loading fails or the bundle names no principal class.
    if (CFBundleLoadExecutableAndReturnError(bundle, &error)) {
        const void* name = CFDictionaryGetValue(CFBundleGetInfoDictionary(bundle), CFSTR("NSPrincipalClass"));
        if (name != nullptr && CFGetTypeID(name) == CFStringGetTypeID()) {
            cls = NSClassFromString(static_cast<CFStringRef>(name));
        }
    } else {
        Logging::WriteToLog("The device setup plug-in cannot be loaded\n");
    }
    if (error != nullptr) {
        CFRelease(error);
    }
    // The loaded code stays: the bundle object is kept for the process.
    return cls;
}

} // namespace

// The caller owns the instance and has to release it. Null means there was no path, no loadable
// bundle or no class.
NSObject* STKCreateDeviceSetupPluginInstance(CFStringRef pluginPath) {
    const NSClass* cls = pluginPath ? PrincipalClass(pluginPath) : nullptr;
    NSObject* instance = cls ? cls->alloc() : nullptr;
    if (instance != nullptr && instance->respondsToSelector(QV_SEL("init"))) {
        // init may return another object or null, so its result replaces the allocated pointer.
        instance = NSObjectCast<NSObject>(instance->performSelector(QV_SEL("init")));
    }
    return instance;
}

// The caller owns the returned request. A null deviceDictionary gives a request without device
// details.
CFMutableDictionaryRef STKCreateDeviceSetupRequest(DSSettingsType type, CFDictionaryRef deviceDictionary) {
    CFMutableDictionaryRef request = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                               &kCFTypeDictionaryValueCallBacks);
    // CFNumberCreate reads 32 bits from the address, so DSSettingsType has to keep that width. The
    // dictionary retains the number, which is why it can be released after being set.
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &type);
    CFDictionarySetValue(request, kDSSettingsType, number);
    CFRelease(number);
    if (deviceDictionary != nullptr) {
        CFDictionarySetValue(request, kDSTrevixDetails, deviceDictionary);
    }
    return request;
}

namespace {
// The code of the latest request that reached the plug-in, 0 before the first. It is atomic
// because requests also run on worker threads.
std::atomic<long> gLastCode{0};
} // namespace

// Runs the request on a second thread while the calling thread goes on serving its run loop. The
// worker captures locals by reference, so it must be joined before this function returns.
STKDeviceSetupResult STKPerformDeviceSetupRequestKeepingLoop(CFStringRef pluginPath,
                                                             CFMutableDictionaryRef request) {
    std::atomic<bool> done{false};
    STKDeviceSetupResult result;
    CFRunLoopRef caller = CFRunLoopGetCurrent();
    std::thread worker([&] {
        result = STKPerformDeviceSetupRequest(pluginPath, request);
        // The release store follows the write of result; together with the acquire load it makes
        // the finished result visible to the waiting thread.
        done.store(true, std::memory_order_release);
        CFRunLoopStop(caller); // the wait reads the flag now, not at the end of its slice
    });
    while (!done.load(std::memory_order_acquire)) {
        // The call returns after one handled source or 0.25 seconds, so the flag is tested again
        // soon even if the stop arrives between two runs. A mode with no sources or timers returns
        // at once, and without the sleep the loop would spin.
        if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.25, true) == kCFRunLoopRunFinished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // nothing to serve
        }
    }
    worker.join();
    return result;
}

long STKLastDeviceSetupCode() {
    return gLastCode.load(std::memory_order_relaxed);
}

// Makes the request on the calling thread and merges the answer into the same dictionary.
// result.made is set only once the plug-in has been called; the early returns hand back the
// default result and leave gLastCode alone.
STKDeviceSetupResult STKPerformDeviceSetupRequest(CFStringRef pluginPath, CFMutableDictionaryRef request) {
    // A worker thread has no pool of its own, so objects autoreleased during the call are drained
    // here.
    NSAutoreleasePool pool;
    STKDeviceSetupResult result;
    if (pluginPath == nullptr || request == nullptr) {
        return result;
    }
    NSObject* instance = STKCreateDeviceSetupPluginInstance(pluginPath);
    DSSettingsType type = TypeOf(request);
    bool write = DSSettingsTypeIsWrite(type);
    SEL call = write ? QV_SEL("writeDeviceSettings:") : QV_SEL("readDeviceSettings:");
    if (instance == nullptr || !instance->respondsToSelector(call)) {
        Logging::WriteFormattedStringToLog("Device setup request %d not made: no device setup plug-in\n",
                                           static_cast<int>(type));
        if (instance != nullptr) {
            instance->release();
        }
        return result;
    }
    Logging::WriteFormattedStringToLog("Device setup request %d (%s):\n", static_cast<int>(type),
                                       write ? "write" : "read");
    // What is logged, here and after the answer, is the request with its STKSecret objects, not
    // the copy that holds their text.
    Logging::WriteNSObjectToLog(request);
    Logging::WriteToLog("\n");
    // The plug-in gets a copy with every secret as its text; its answer comes back into the request,
    // whose secrets stay secrets.
    CFTypeRef wire = STKCopyRevealedValue(request);
    auto wireRequest = static_cast<CFMutableDictionaryRef>(const_cast<void*>(wire));
    id error = instance->performSelector(call, wireRequest);
    result.made = true;
    CFIndex n = CFDictionaryGetCount(wireRequest);
    // The arrays hold borrowed pointers into the copy, so it is released only after the loop has
    // stored the values in the request.
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(wireRequest, keys.data(), values.data());
    for (CFIndex i = 0; i < n; ++i) {
        const void* mine = CFDictionaryGetValue(request, keys[i]);
        // A key whose value in the request is an STKSecret keeps it; other keys take the answer's
        // value, and new ones are added. A key the plug-in removed from its copy stays in the
        // request.
        if (NSObjectCast<STKSecret>(mine) == nullptr) {
            CFDictionarySetValue(request, keys[i], values[i]);
        }
    }
    CFRelease(wire);
    // The error is not owned here, so its code is taken before the instance is released and the
    // pool drains. Anything but a CFError leaves the default code.
    if (error != nullptr && CFGetTypeID(error) == CFErrorGetTypeID()) {
        result.code = CFErrorGetCode(static_cast<CFErrorRef>(const_cast<void*>(error)));
    }
    instance->release();
    gLastCode.store(result.code, std::memory_order_relaxed);
    Logging::WriteFormattedStringToLog("Device setup request %d answered with code %ld:\n",
                                       static_cast<int>(type), result.code);
    Logging::WriteNSObjectToLog(request);
    Logging::WriteToLog("\n");
    return result;
}
