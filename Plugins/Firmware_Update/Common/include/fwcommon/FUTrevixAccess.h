/*
 * Finds the plug-in that serves a device and runs framework services through it to read firmware
 * versions and device facts. One mutable dictionary carries a request from end to end: resolving
 * writes the plug-in name into it, the service adds its results, and the answer is read back out
 * of it. Candidate paths come from the shared resolver's cache or, on a miss, from the framework's
 * reader for the device. A version read that starts from a bare URI runs the device information
 * service first, so that the second service has a filled dictionary. Two mutexes protect the
 * resolver itself, apart from the callers' lock.
 */
#pragma once
// Between the firmware engine and the device-services framework, written once for the classes that
// carry it under their own names: the plug-in resolver with its per-device cache, the firmware version
// reader, and the device information functions.
//
// Every call into the framework follows one pattern, resolve then run: under the callers' shared lock,
// the parameters' plug-in name is removed, the resolver is asked for the candidates of the service's
// category, and the first one's file name is put in; the lock is given back; then the service runs.
// The lock is never held while a service runs. A null lock is allowed (nothing is locked).

#include <fwcommon/FUActivityLogger.h>

#include <trevix/QVTrevix.h>
#include <trevix/TxCFReader.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSBundle.h>
#include <foundation/NSLock.h>
#include <foundation/NSObject.h>

#include <corefoundation/CFBundle.h>

#include <mutex>

namespace fwaccess {
// The last path component (autoreleased).
CFStringRef LastComponent(CFStringRef path);
// The callers here take null as "no such text" and do not release the answer; version() copies it
// before handing it on as owned.
CFStringRef StringValue(CFDictionaryRef d, CFStringRef key);
// A copy of a text, autoreleased; null for null.
CFStringRef AutoCopy(CFStringRef s);
} // namespace fwaccess

// The resolver: one shared instance per class per process. Its cache maps a device URI to
// (category -> full paths of the candidate plug-ins).
template <class Self, class Log> class TTrevixUtilities : public NSObject {
public:
    // The full paths of the category's candidate plug-ins for the device (autoreleased), or null; the
    // service number plays no part.
    static CFArrayRef getCandidatePluginsForService(int service, CFStringRef category,
                                                    CFDictionaryRef device) {
        (void)service;
        NSRef<Self*> shared = NSRef<Self*>(sharedQVTrevixUtilities());
        return shared->candidates(category, device);
    }
    // Releases the shared instance, and with it the cache.
    static void clearCacheData() { releaseSharedQVTrevixUtilities(); }
    // Made on first use; not owned.
    static Self* sharedQVTrevixUtilities() {
        std::lock_guard<std::mutex> hold(SharedLock());
        // The folder and the cache are set up while the lock is held and before the pointer is
        // stored, so a second thread waits and then gets a complete object.
        if (Shared() == nullptr) {
            Self* made = Self::template alloc<Self>();
            made->initTrevixPluginFolderPath();
            made->cache_ = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
                nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
            Shared() = made;
        }
        return Shared();
    }
    // The next request after this makes a new instance, which looks for the framework again and
    // starts with an empty cache.
    static void releaseSharedQVTrevixUtilities() {
        Self* old;
        {
            // The pointer is taken out under the lock but released after it, so the instance's
            // teardown does not run while other threads wait for the lock.
            std::lock_guard<std::mutex> hold(SharedLock());
            old = Shared();
            Shared() = nullptr;
        }
        if (old != nullptr) {
            old->release();
        }
    }

    // The category's name serves unchanged as the name of its subfolder; candidates() puts it
    // between the plug-in folder and the file name.
    CFStringRef getPluginFolderNameForServiceCategory(CFStringRef category) const { return category; }

    // Stores the list for one device and category, replacing an earlier one. A null argument
    // leaves the cache as it was, so a device without a URI is not cached. An empty list is stored
    // like any other.
    void cacheCandidatePlugins(CFArrayRef plugins, CFStringRef category, CFStringRef deviceURI) {
        if (plugins == nullptr || category == nullptr || deviceURI == nullptr) {
            return;
        }
        std::lock_guard<std::mutex> hold(cacheLock_);
        // Casting const away is valid because the inner dictionaries are created as mutable ones a
        // few lines below, the one place that adds them to the cache.
        auto entry = const_cast<CFMutableDictionaryRef>(
            static_cast<CFDictionaryRef>(CFDictionaryGetValue(cache_.get(), deviceURI)));
        if (entry == nullptr) {
            entry = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                              &kCFTypeDictionaryValueCallBacks);
            CFDictionarySetValue(cache_.get(), deviceURI, entry);
            // The cache has retained the new dictionary, so the pointer stays usable below after
            // this reference is given up.
            CFRelease(entry);
        }
        // A copy is stored because the caller passes a mutable array; later changes to that array
        // must not reach the cache.
        CFArrayRef copy = CFArrayCreateCopy(nullptr, plugins);
        CFDictionarySetValue(entry, category, copy);
        CFRelease(copy);
    }
    // Autoreleased, or null.
    CFArrayRef getCachedPluginPathsForServiceCategory(CFStringRef category, CFStringRef deviceURI) {
        if (category == nullptr || deviceURI == nullptr) {
            return nullptr;
        }
        std::lock_guard<std::mutex> hold(cacheLock_);
        auto entry = static_cast<CFDictionaryRef>(CFDictionaryGetValue(cache_.get(), deviceURI));
        CFTypeRef paths = entry ? CFDictionaryGetValue(entry, category) : nullptr;
        // Retained while the lock is still held: another thread may replace this list as soon as
        // the lock is free, and the answer has to outlive that. The caller needs an autorelease
        // pool in place.
        return paths ? static_cast<CFArrayRef>(CFAutorelease(CFRetain(paths))) : nullptr;
    }

    // The framework's bundle: by its identifier, else the bundle of the class QVTrevix, else
    // "QVTrevix.framework" in the main bundle's private frameworks. Owned by the caller.
    CFStringRef getTrevixPath() {
        NSAutoreleasePool pool;
        // All three places are looked up even when the first succeeds, because each result is
        // logged below. The third is just composed as text, without a check that the folder
        // exists.
        CFStringRef byIdentifier = PathOf(CFBundleGetBundleWithIdentifier(CFSTR("com.qv.qvio.Trevix64")));
        CFStringRef byClass = PathOf(NSBundleForClass(&QVTrevix::classObject()));
        CFStringRef inMain = nullptr;
        if (CFBundleRef main = CFBundleGetMainBundle()) {
            CFURLRef frameworks = CFBundleCopyPrivateFrameworksURL(main);
            CFStringRef folder =
                frameworks ? CFURLCopyFileSystemPath(frameworks, kCFURLPOSIXPathStyle) : nullptr;
            if (folder != nullptr) {
                inMain = static_cast<CFStringRef>(CFAutorelease(
                    CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@/QVTrevix.framework"), folder)));
                CFRelease(folder);
            }
            if (frameworks != nullptr) {
                CFRelease(frameworks);
            }
        }
        Log::WriteNSStringToLog("Trevix Path (bundleWithIdentifier) : [%@].\n", byIdentifier);
        Log::WriteNSStringToLog("Trevix Path (bundleForClass) : [%@].\n", byClass);
        Log::WriteNSStringToLog("Trevix Path (pTrevixPath) : [%@].\n", inMain);
        CFStringRef path = byIdentifier ? byIdentifier : byClass ? byClass : inMain;
        // The extra retain lets the path outlive the local pool, which releases the autoreleased
        // candidates on return.
        return path ? static_cast<CFStringRef>(CFRetain(path)) : nullptr;
    }
    CFStringRef trevixPluginFolderPath() const { return pluginFolder_.get(); }
    void initTrevixPluginFolderPath() {
        CFStringRef framework = getTrevixPath();
        // The text ends in a slash, and candidates() relies on that when it appends the category
        // directly.
        pluginFolder_ = NSRef<CFStringRef>::adopt(
            CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@/Versions/C/Resources/Plugins/"), framework));
        if (framework != nullptr) {
            CFRelease(framework);
        }
    }

private:
    // A static inside a template member exists once per instantiation, so each class built on this
    // template has its own instance and its own lock.
    static Self*& Shared() {
        static Self* shared = nullptr;
        return shared;
    }
    static std::mutex& SharedLock() {
        // Allocated and not deleted, so the mutex is still usable by code that runs during process
        // exit, after static objects are destroyed.
        static auto* lock = new std::mutex();
        return *lock;
    }
    // Autoreleased path of a bundle, or null.
    static CFStringRef PathOf(CFBundleRef bundle) {
        CFURLRef url = bundle ? CFBundleCopyBundleURL(bundle) : nullptr;
        CFStringRef path = url ? CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle) : nullptr;
        if (url != nullptr) {
            CFRelease(url);
        }
        return path ? static_cast<CFStringRef>(CFAutorelease(path)) : nullptr;
    }

    // Answers from the cache when it can; otherwise builds the paths from the reader's services
    // dictionary. The early null returns store nothing, so a failed lookup is tried afresh on the
    // next request. Cached lists are keyed by URI and category alone: a different model name under
    // the same URI still gets the earlier list until the cache is cleared.
    CFArrayRef candidates(CFStringRef category, CFDictionaryRef device) {
        CFStringRef uri = fwaccess::StringValue(device, kTvxDeviceURI);
        if (CFArrayRef cached = getCachedPluginPathsForServiceCategory(category, uri)) {
            return cached;
        }
        CFStringRef model = fwaccess::StringValue(device, kTvxModelName);
        TxCFReader* reader = model ? GetTxCFReaderForDevice(model) : nullptr;
        // The reader is sought from the most specific source to the least: model name, then URI,
        // then the default device. The URI is also tried when a model name is present but yields
        // no reader.
        if (reader == nullptr && uri != nullptr) {
            reader = GetTxCFReaderForDeviceWithURI(uri);
        }
        if (reader == nullptr) {
            reader = GetTxCFReaderForDevice(kTxDefaultDevice);
        }
        if (reader == nullptr) {
            Log::WriteNSStringToLog("QVTrevix_ServiceResolver::TxCFReader could not be initialized. Either "
                                    "Modelname/Device URI is absent in the io_Param.");
            return nullptr;
        }
        CFDictionaryRef services = reader->getServicesSupportedDictionary();
        if (services == nullptr) {
            Log::WriteNSStringToLog("QVTrevix_ServiceResolver::Services supported dictionary is nil");
            return nullptr;
        }
        CFTypeRef entry = category ? CFDictionaryGetValue(services, category) : nullptr;
        if (entry == nullptr || CFGetTypeID(entry) != CFDictionaryGetTypeID()) {
            Log::WriteNSStringToLog("QVTrevix_ServiceResolver::[%@] Service is not supported", category);
            return nullptr;
        }
        CFMutableArrayRef paths = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        CFStringRef folder = getPluginFolderNameForServiceCategory(category);
        // Entries that are missing or not text are skipped. With the folder "F/Plugins/", the
        // category "Cat" and the name "a.plugin", the path becomes "F/Plugins/Cat/a.plugin".
        auto add = [&](CFTypeRef name) {
            if (name != nullptr && CFGetTypeID(name) == CFStringGetTypeID()) {
                CFStringRef path = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@%@/%@"),
                                                            pluginFolder_.get(), folder, name);
                CFArrayAppendValue(paths, path);
                CFRelease(path);
            }
        };
        auto e = static_cast<CFDictionaryRef>(entry);
        // The default plug-in goes in first because FUResolvePlugin takes index 0. The rollback
        // plug-ins follow in their listed order, and the first of them takes that place if there
        // is no default.
        add(CFDictionaryGetValue(e, kTxDefaultPluginKey));
        CFTypeRef rollback = CFDictionaryGetValue(e, kTxRollbackPluginsKey);
        if (rollback != nullptr && CFGetTypeID(rollback) == CFArrayGetTypeID()) {
            for (CFIndex i = 0; i < CFArrayGetCount(static_cast<CFArrayRef>(rollback)); ++i) {
                add(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(rollback), i));
            }
        }
        if (uri != nullptr) {
            cacheCandidatePlugins(paths, category, uri);
        }
        CFAutorelease(paths);
        return CFArrayGetCount(paths) > 0 ? paths : nullptr;
    }

    // Guarded by cacheLock_, including the inner dictionaries.
    NSRef<CFMutableDictionaryRef> cache_;
    // Set before the shared instance is handed out and read without a lock afterwards.
    NSRef<CFStringRef> pluginFolder_;
    std::mutex cacheLock_;
};

// Resolve: under the lock, the first candidate's file name becomes the parameters' plug-in name (none
// is left in them without a candidate). Answers whether there was one.
template <class Utilities, class Log>
bool FUResolvePlugin(int service, CFStringRef category, CFMutableDictionaryRef params, NSLock* lock) {
    // Opened before the lock is taken, so it drains after the unlock, and the autoreleased paths
    // stay valid throughout.
    NSAutoreleasePool pool;
    if (lock != nullptr) {
        lock->lock();
    }
    // A dictionary may have been through another service already, as in byURI(); without this,
    // that service's plug-in name would remain when no candidate is found now.
    CFDictionaryRemoveValue(params, kTvxPluginName);
    CFArrayRef candidates = Utilities::getCandidatePluginsForService(service, category, params);
    // Both tests are needed: a freshly built empty list is answered as null, but the same list
    // comes back from the cache as an empty array.
    bool found = candidates != nullptr && CFArrayGetCount(candidates) > 0;
    if (found) {
        auto path = static_cast<CFStringRef>(CFArrayGetValueAtIndex(candidates, 0));
        Log::WriteNSStringToLog("Trevix Plugin Path: %@", path);
        CFDictionarySetValue(params, kTvxPluginName, fwaccess::LastComponent(path));
    }
    if (lock != nullptr) {
        lock->unlock();
    }
    return found;
}

// The firmware version reader (class methods; each answer is owned by the caller, or null).
template <class Utilities, class Log> class TDeviceFirmwareExtractor : public NSObject {
public:
    static CFStringRef copyFirmwareVersionForDeviceWithURI(CFStringRef uri, NSLock* lock) {
        Log::WriteNSStringToLog("Reading firmware version form the Trevix plugin...");
        return byURI(uri, lock, kTvxGetFirmwareRevision, kTvxKeyFirmwareRevision);
    }
    static CFStringRef copyFirmwarePatchVersionForDeviceWithURI(CFStringRef uri, NSLock* lock) {
        Log::WriteNSStringToLog("Getting firmware patch version");
        return byURI(uri, lock, kTvxGetFirmwarePatchVersion, kTvxKeyFirmwarePatchVersion);
    }
    static CFStringRef copyFirmwareVersionForDeviceWithInfo(CFDictionaryRef info, NSLock* lock) {
        Log::WriteNSStringToLog("Reading firmware version form the Trevix plugin...");
        return byInfo(info, lock, kTvxGetFirmwareRevision, kTvxKeyFirmwareRevision);
    }
    static CFStringRef copyFirmwarePatchVersionForDeviceWithInfo(CFDictionaryRef info, NSLock* lock) {
        Log::WriteNSStringToLog("Getting firmware patch version");
        return byInfo(info, lock, kTvxGetFirmwarePatchVersion, kTvxKeyFirmwarePatchVersion);
    }

private:
    // Runs two services on one dictionary: device information fills it from the URI, then
    // version() resolves again for the update category and reads the wanted value.
    static CFStringRef byURI(CFStringRef uri, NSLock* lock, int service, CFStringRef resultKey) {
        if (uri == nullptr) {
            return nullptr;
        }
        NSAutoreleasePool pool;
        CFMutableDictionaryRef params = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                  &kCFTypeDictionaryValueCallBacks);
        CFAutorelease(params);
        CFDictionarySetValue(params, kTvxDeviceURI, uri);
        // The answer is not checked here; without a candidate the service still runs, with no
        // plug-in name, and its result decides.
        FUResolvePlugin<Utilities, Log>(kTvxGetDeviceInformation, kTvxServiceDeviceManagement, params, lock);
        if (QVTrevix::executeService(kTvxGetDeviceInformation, kTvxServiceDeviceManagement, params, nullptr,
                                     nullptr) != kTvxSuccess) {
            return nullptr;
        }
        return version(params, lock, service, resultKey);
    }
    static CFStringRef byInfo(CFDictionaryRef info, NSLock* lock, int service, CFStringRef resultKey) {
        if (info == nullptr) {
            return nullptr;
        }
        NSAutoreleasePool pool;
        // Works on a copy, so the plug-in name and the service's results do not appear in the
        // caller's dictionary.
        CFMutableDictionaryRef params = CFDictionaryCreateMutableCopy(nullptr, 0, info);
        CFAutorelease(params);
        return version(params, lock, service, resultKey);
    }
    static CFStringRef version(CFMutableDictionaryRef params, NSLock* lock, int service,
                               CFStringRef resultKey) {
        // Here a missing plug-in ends the read before any service runs, unlike the device
        // information step in byURI().
        if (!FUResolvePlugin<Utilities, Log>(service, kTvxServiceDeviceUpdate, params, lock)) {
            Log::WriteNSStringToLog("Unsupported device: %@", fwaccess::StringValue(params, kTvxDeviceURI));
            return nullptr;
        }
        if (QVTrevix::executeService(service, kTvxServiceDeviceUpdate, params, nullptr, nullptr) !=
            kTvxSuccess) {
            return nullptr;
        }
        CFStringRef value = fwaccess::StringValue(params, resultKey);
        // The value belongs to the parameters, which go away with the calling method's pool, so
        // the caller gets a copy of its own.
        return value ? CFStringCreateCopy(nullptr, value) : nullptr;
    }
};

// The device information functions: a value present in the dictionary is answered as it is; when it
// is missing and fetch is set, the service runs on the dictionary (resolved without a lock) and its
// value is answered. Texts are not owned by the caller.
template <class Utilities, class Log> struct TDeviceInfoFunctions {
    // The text belongs to the dictionary, so a caller that keeps it beyond the dictionary, or past
    // a later fetch that may replace it, must retain it.
    static CFStringRef GetDeviceModelName(CFMutableDictionaryRef info, bool fetch) {
        return Text(info, kTvxModelName, kTvxGetModelName, fetch);
    }
    static CFStringRef GetDeviceVendorName(CFMutableDictionaryRef info, bool fetch) {
        return Text(info, kTvxVendorName, kTvxGetVendorName, fetch);
    }
    // Answers 0 when the value is missing, is not a number or could not be fetched, so 0 alone
    // does not tell these cases apart.
    static int GetDeviceConnectionType(CFMutableDictionaryRef info, bool fetch) {
        CFTypeRef v = Value(info, kTvxConnectionType, kTvxGetConnectionType, fetch, false);
        int type = 0;
        if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID()) {
            CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberIntType, &type);
        }
        return type;
    }
    static CFStringRef GetDeviceSerialNumber(CFMutableDictionaryRef info, bool fetch) {
        return Text(info, kTvxSerialNumber, kTvxGetSerialNumber, fetch);
    }
    static CFStringRef GetDeviceIP(CFMutableDictionaryRef info, bool fetch) {
        return Text(info, kTvxDeviceIP, kTvxGetDeviceIP, fetch);
    }
    static CFStringRef GetDeviceCapabilityString(CFMutableDictionaryRef info, bool fetch) {
        return Text(info, kTvxDeviceCapabilitiesString, kTvxGetCapabilitiesString, fetch);
    }
    // Fetched through the general device information service, whereas the other texts here each
    // have a service of their own.
    static CFStringRef GetMulticastDnsServiceName(CFMutableDictionaryRef info, bool fetch) {
        return Text(info, kTvxMulticastDNSServiceName, kTvxGetDeviceInformation, fetch);
    }
    // Fetching always asks the device.
    static bool GetDeviceConnectionStatus(CFMutableDictionaryRef info, bool fetch) {
        // False covers a failed service and a missing or non-boolean value as well as a device
        // that is not connected. Without fetch, this is whatever status the dictionary last held.
        CFTypeRef v = Value(info, kTvxConnectionStatus, kTvxGetDeviceInformation, fetch, true);
        return v != nullptr && CFGetTypeID(v) == CFBooleanGetTypeID() &&
               CFBooleanGetValue(static_cast<CFBooleanRef>(v));
    }
    static CFStringRef GetDeviceURI(CFDictionaryRef info) {
        return fwaccess::StringValue(info, kTvxDeviceURI);
    }
    static CFTypeRef GetUserDataAssociatedWithDeviceDictionary(CFDictionaryRef info) {
        return info ? CFDictionaryGetValue(info, kTvxUserData) : nullptr;
    }
    // Service 4013 on the dictionary; its result.
    static int UpdateDeviceInfoDictionary(CFMutableDictionaryRef info) {
        if (info == nullptr) {
            return kTvxInvalidParameters;
        }
        // Whether a plug-in was found is not reported separately; the caller sees the service's
        // own result code, which is not one of the firmware update codes.
        FUResolvePlugin<Utilities, Log>(kTvxGetDeviceInformation, kTvxServiceDeviceManagement, info, nullptr);
        return QVTrevix::executeService(kTvxGetDeviceInformation, kTvxServiceDeviceManagement, info, nullptr,
                                        nullptr);
    }

private:
    // With fetch off, the stored value is answered, even if null. With fetch on, a stored value
    // still ends the call unless always is set. Otherwise the service runs on the caller's own
    // dictionary, which changes its plug-in name and may change other entries.
    static CFTypeRef Value(CFMutableDictionaryRef info, CFStringRef key, int service, bool fetch,
                           bool always) {
        if (info == nullptr) {
            return nullptr;
        }
        CFTypeRef present = CFDictionaryGetValue(info, key);
        if (!fetch || (present != nullptr && !always)) {
            return present;
        }
        FUResolvePlugin<Utilities, Log>(service, kTvxServiceDeviceManagement, info, nullptr);
        if (QVTrevix::executeService(service, kTvxServiceDeviceManagement, info, nullptr, nullptr) !=
            kTvxSuccess) {
            // With always set, a failed service answers null even though an older value may still
            // be in the dictionary, so stale data is not passed off as fresh.
            return nullptr;
        }
        // Looked up again because the service writes its answer into the dictionary, and the
        // earlier pointer may no longer be valid.
        return CFDictionaryGetValue(info, key);
    }
    static CFStringRef Text(CFMutableDictionaryRef info, CFStringRef key, int service, bool fetch) {
        CFTypeRef v = Value(info, key, service, fetch, false);
        // A stored value of another type gives null without a fetch, since Value() looks at
        // presence and not at type.
        return v && CFGetTypeID(v) == CFStringGetTypeID() ? static_cast<CFStringRef>(v) : nullptr;
    }
};
