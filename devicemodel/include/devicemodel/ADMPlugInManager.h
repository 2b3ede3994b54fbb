#pragma once
// Finds the class that implements a protocol for a situation in the framework's plug-in bundles.
//
// Regular plug-ins are the bundles of the framework's built-in plug-ins folder ("PlugIns"); a bundle
// serves when its Info.plist matches the matching dictionary (every key present; an array holds the asked
// value) and its system-version limits ("DMSystemVersionEqualOrAbove", else "LSMinimumSystemVersion";
// "DMSystemVersionBelow") admit the running system. The first serving bundle, in folder order, whose
// "DMPlugInProtocol2ImplementorMap" names a class for the protocol is loaded and the class is cached.
//
// Mock plug-ins serve requests that name "DMMockScheme", from "DMF/MockPlugIns" in the local caches
// folder. They are code placed in a caches folder, so they are looked for only in the test mode that the
// setting "DMMockPlugInsEnabled" switches on (off by default); mock implementors registered by code
// (registerMockImplementors) serve in any mode. Code is only ever loaded from folders that pass the
// bundle loader's owner and mode rule (CFBundle.h), and a plug-in folder that fails it is not read.
//
// Lookups, the cache, folder scans and loading run under one process-wide lock; failures answer null or
// NO and are tried again, with a new scan, on the next request.

#include <devicemodel/ADMImplementorProtocols.h>

#include <foundation/NSObject.h>

class ADMPlugInManager : public NSObject {
    QV_OBJECT_CLASS(ADMPlugInManager)
public:
    // The one manager, made on first call. Not owned.
    static ADMPlugInManager* sharedManager();
    // Answers the existing manager (retained, after releasing the receiver) when there is one.
    ADMPlugInManager* init();

    // Null when either argument is null.
    const NSClass* implementorForProtocol(const NSProtocol* protocol, CFDictionaryRef matching);
    const NSClass* regularImplementorForProtocol(const NSProtocol* protocol, CFDictionaryRef matching);
    const NSClass* mockImplementorForProtocol(const NSProtocol* protocol, CFDictionaryRef matching);
    bool isMockPlugInRequested(CFDictionaryRef matching) const;

    // YES when at least one bundle was loaded: from the mock folder for mock requests, else from the
    // framework's plug-ins folder; loadPlugInForClass from the plug-ins folder of the class's bundle.
    bool loadPlugInMatching(CFDictionaryRef matching);
    bool loadPlugInForClass(const NSClass* cls, CFDictionaryRef matching);
    bool loadPlugInFromBaseDir(CFStringRef folder, CFDictionaryRef matching);
    // The serving bundles of a folder (autoreleased array of CFBundles), or null when there is none.
    CFArrayRef pluginsFromBaseDir(CFStringRef folder, CFDictionaryRef matching);

    // The class name a plug-in's Info.plist gives for the protocol (not owned), or null.
    CFStringRef implementorNameForProtocolRegular(const NSProtocol* protocol, CFDictionaryRef plugInInfo);
    CFStringRef implementorNameForProtocolMock(const NSProtocol* protocol, CFDictionaryRef plugInInfo);

    void registerMockImplementors(CFDictionaryRef plugInInfo);
    void unregisterMockImplementorsForScheme(CFStringRef scheme);

    // The running system's version (DMGetLocalSysVersionString) within the Info.plist's limits.
    bool allowedBySystemVersion(CFDictionaryRef plugInInfo) const;
    // The same for a given version text; versions compare part by part as numbers (10.10 is above 10.9).
    static bool allowedBySystemVersion(CFDictionaryRef plugInInfo, CFStringRef systemVersion);
    // "<local caches>/DMF/MockPlugIns" (autoreleased).
    CFStringRef mockPlugInsPath() const;
    // The framework's built-in plug-ins folder (autoreleased), or null.
    CFStringRef plugInsPath() const;

    ~ADMPlugInManager() override;
};
