// Loading an engine bundle.

#include <fwcommon/FUEngineBundles.h>

#include <foundation/NSAutoreleasePool.h>

#include <corefoundation/CFBundle.h>

NSObject* FUNewPrincipalObjectOfBundle(CFStringRef bundlePath) {
    if (bundlePath == nullptr) {
        return nullptr;
    }
    NSAutoreleasePool pool;
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, bundlePath, kCFURLPOSIXPathStyle, true);
    CFBundleRef bundle = url ? CFBundleCreate(nullptr, url) : nullptr;
    if (url != nullptr) {
        CFRelease(url);
    }
    // The bundle is kept for the life of the process: its code must stay.
    if (bundle == nullptr || !CFBundleLoadExecutable(bundle)) {
        return nullptr;
    }
    const void* name = CFDictionaryGetValue(CFBundleGetInfoDictionary(bundle), CFSTR("NSPrincipalClass"));
    const NSClass* cls = name && CFGetTypeID(name) == CFStringGetTypeID()
                             ? NSClassFromString(static_cast<CFStringRef>(name))
                             : nullptr;
    NSObject* made = cls ? cls->alloc() : nullptr;
    if (made == nullptr) {
        return nullptr;
    }
    // "init" as the class has it.
    NSObject* ready = NSObjectCast<NSObject>(made->performSelector(QV_SEL("init")));
    if (ready == nullptr) {
        made->release();
    }
    return ready;
}
