// The device-services framework: its constants, the plug-in loader and the service call.

#include <trevix/QVTrevix.h>
#include <trevix/TxCFReader.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSBundle.h>

#include <map>
#include <mutex>
#include <string>

// Turns a service call into a call on a plug-in object. QVTrevix::executeService checks the
// category, settles the plug-in's file name (the caller's, else what TxDefaultPluginForDevice
// finds) and has PluginAt load or look up the instance for that path, which then runs the service.
// Calling threads share the table of instances; LoaderLock guards it while a bundle is looked up
// or loaded, not while a service runs. Plug-ins report back through TxSendCallback, which finds
// the delegate's method by selector, and can hand out devices as TxDevice objects.
const CFStringRef kTvxServiceDeviceManagement = CFSTR("Device Management Services");
const CFStringRef kTvxServiceDeviceUpdate = CFSTR("Device Update Services");

const CFStringRef kTvxPluginName = CFSTR("TvxPluginName");
const CFStringRef kTvxDeviceURI = CFSTR("TvxDeviceURI");
const CFStringRef kTvxConnectionStatus = CFSTR("TvxConnectionStatus");
const CFStringRef kTvxModelName = CFSTR("TvxModelName");
const CFStringRef kTvxVendorName = CFSTR("TvxVendorName");
const CFStringRef kTvxConnectionType = CFSTR("TvxConnectionType");
const CFStringRef kTvxSerialNumber = CFSTR("TvxSerialNumber");
const CFStringRef kTvxDeviceIP = CFSTR("TvxDeviceIP");
const CFStringRef kTvxDeviceCapabilitiesString = CFSTR("TvxDeviceCapabilitiesString");
const CFStringRef kTvxMulticastDNSServiceName = CFSTR("TvxMulticastDNSServiceName");
const CFStringRef kTvxUserData = CFSTR("TvxUserData");
const CFStringRef kTvxDevice = CFSTR("TvxDevice");
const CFStringRef kTvxKeyUpdateDataToDownload = CFSTR("TvxKeyUpdateDataToDownload");
const CFStringRef kTvxKeyFirmwareRevision = CFSTR("TvxKeyFirmwareRevision");
const CFStringRef kTvxKeyFirmwarePatchVersion = CFSTR("TvxKeyFirmwarePatchVersion");
const CFStringRef kTvxCriticalSectionLock = CFSTR("CriticalSectionLock");
const CFStringRef kTvxFirmwareDataLength = CFSTR("Firmware Data Length");
const CFStringRef kTvxBytesWritten = CFSTR("Bytes Written");

namespace {

CFStringRef NewString(const std::string& s) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                   static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false);
}

// The category becomes a folder name in the plug-in's path, so just the two known names pass; null
// and other CF types are refused before CFEqual sees them.
bool IsCategory(CFStringRef category) {
    return category != nullptr && CFGetTypeID(category) == CFStringGetTypeID() &&
           (CFEqual(category, kTvxServiceDeviceManagement) || CFEqual(category, kTvxServiceDeviceUpdate));
}

// A file name of a plug-in bundle in its category's folder: nothing that leads elsewhere.
bool IsPluginFileName(const std::string& name) {
    const std::string suffix = ".TxPlugin";
    // The name must be longer than the suffix's 9 characters: "X.TxPlugin" (10) passes,
    // ".TxPlugin" alone does not. A NUL is refused because a C path would end there, short of the
    // suffix just checked.
    return name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Loaded plug-ins by path, for the life of the process (their discovery sessions live in them).
std::mutex& LoaderLock() {
    // On the heap and not freed, like the table below, so a thread that still calls while the
    // process exits does not meet a destroyed object.
    static std::mutex* lock = new std::mutex();
    return *lock;
}
std::map<std::string, NSObject*>& Loaded() {
    static auto* loaded = new std::map<std::string, NSObject*>();
    return *loaded;
}

// The plug-in's one instance, or null when the bundle is missing, does not load or has no principal
// class that adopts the protocol.
ITxPlugin* PluginAt(const std::string& path) {
    // Held through the whole load, so two threads asking for one path cannot make two instances.
    // The mutex is not recursive: code that runs during the load, such as a plug-in's
    // initialisers, must not call a service on this thread.
    std::lock_guard<std::mutex> hold(LoaderLock());
    auto found = Loaded().find(path);
    // A null entry stands for a load that failed and is answered as null at once, without another
    // try.
    if (found != Loaded().end()) {
        return found->second ? dynamic_cast<ITxPlugin*>(found->second) : nullptr;
    }
    NSAutoreleasePool pool;
    NSObject* instance = nullptr;
    CFStringRef p = NewString(path);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, p, kCFURLPOSIXPathStyle, true);
    CFRelease(p);
    CFBundleRef bundle = url ? CFBundleCreate(nullptr, url) : nullptr;
    if (url != nullptr) {
        CFRelease(url);
    }
    // The code is loaded before the class is looked up by name, since the class comes with it. The
    // bundle reference is kept, as the instance's code lives in the bundle.
    if (bundle != nullptr && CFBundleLoadExecutable(bundle)) {
        const void* name = CFDictionaryGetValue(CFBundleGetInfoDictionary(bundle), CFSTR("NSPrincipalClass"));
        const NSClass* cls = name && CFGetTypeID(name) == CFStringGetTypeID()
                                 ? NSClassFromString(static_cast<CFStringRef>(name))
                                 : nullptr;
        if (cls != nullptr && cls->conformsToProtocol(&ITxPlugin::protocol())) {
            instance = cls->alloc();
            // Conforming is what the class declares; the cast asks whether the object really
            // derives from ITxPlugin, without which its executeService could not be called.
            if (instance != nullptr && dynamic_cast<ITxPlugin*>(instance) == nullptr) {
                instance->release();
                instance = nullptr;
            }
        }
    }
    // A bundle that did not load is not tried again: the process would only be refused again.
    Loaded()[path] = instance;
    return instance ? dynamic_cast<ITxPlugin*>(instance) : nullptr;
}

} // namespace

ITxPlugin::~ITxPlugin() = default;

const NSProtocol& ITxPlugin::protocol() {
    // Made at the first call, so the registration below and PluginAt get the same object whatever
    // the order of static initialisers.
    static const NSProtocol p(
        "TxPlugin", {}, {"executeService:inServiceCategory:withParams:forDelegate:withServiceSelector:"});
    return p;
}
QV_REGISTER_PROTOCOL(TxPlugin, ITxPlugin::protocol());

const NSClass& QVTrevix::classObject() {
    static const NSClass c = NSClass::make<QVTrevix, NSObject>("QVTrevix");
    return c;
}
QV_REGISTER_CLASS(QVTrevix);

CFStringRef QVTrevix::frameworkPath() {
    static CFStringRef path = [] {
        // Looked up by class because the process's main bundle is the program that loaded this
        // library. The copied path is kept for the life of the process, so callers must not
        // release it.
        CFBundleRef bundle = NSBundleForClass(&QVTrevix::classObject());
        CFURLRef url = bundle ? CFBundleCopyBundleURL(bundle) : nullptr;
        CFStringRef p = url ? CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle) : nullptr;
        if (url != nullptr) {
            CFRelease(url);
        }
        return p ? p : CFSTR("");
    }();
    return path;
}

CFStringRef QVTrevix::pluginFolderPath() {
    // Ends with a slash because executeService appends the category directly.
    static CFStringRef path = CFStringCreateWithFormat(
        nullptr, nullptr, CFSTR("%@/Versions/C/Resources/Plugins/"), frameworkPath());
    return path;
}

int QVTrevix::executeService(int service, CFStringRef category, CFMutableDictionaryRef params,
                             NSObject* delegate, SEL selector) {
    NSAutoreleasePool pool;
    if (!IsCategory(category)) {
        return kTvxInvalidParameters;
    }
    NSRef<CFMutableDictionaryRef> scratch;
    if (params == nullptr) {
        // scratch owns the dictionary until this method returns, so the plug-in can write results
        // as usual and they go away with it.
        scratch = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        params = scratch.get();
    }
    CFTypeRef named = CFDictionaryGetValue(params, kTvxPluginName);
    CFStringRef name = nullptr;
    if (named != nullptr) {
        if (CFGetTypeID(named) != CFStringGetTypeID()) {
            return kTvxInvalidParameters;
        }
        name = static_cast<CFStringRef>(named);
    } else {
        // A missing default is answered with kTvxPluginUnavailable, while a name of the wrong type
        // from the caller is kTvxInvalidParameters.
        name = TxDefaultPluginForDevice(params, category);
    }
    std::string file = qv::cf::UTF8(name);
    if (name == nullptr) {
        return kTvxPluginUnavailable;
    }
    // Names from the property lists pass the same check as the caller's, since both end up in the
    // path.
    if (!IsPluginFileName(file)) {
        return kTvxInvalidParameters;
    }
    // With category "Device Update Services" and file "X.TxPlugin" the path ends in
    // "Plugins/Device Update Services/X.TxPlugin"; this string is also the key of the table of
    // instances.
    ITxPlugin* plugin = PluginAt(qv::cf::UTF8(pluginFolderPath()) + qv::cf::UTF8(category) + "/" + file);
    if (plugin == nullptr) {
        return kTvxPluginUnavailable;
    }
    // The loader's lock is free again here, so services run side by side and a plug-in may itself
    // call executeService.
    return plugin->executeService(service, category, params, delegate, selector);
}

void TxSendCallback(NSObject* delegate, SEL selector, CFStringRef category, int service,
                    CFDictionaryRef info) {
    // The argument count has to be 3 because the method is called with an array of exactly three
    // values.
    if (delegate == nullptr || selector == nullptr || sel_getArgumentCount(selector) != 3) {
        return;
    }
    NSMethodImp imp = delegate->objcClass()->methodForSelector(selector);
    if (imp == nullptr) {
        return;
    }
    NSAutoreleasePool pool;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberIntType, &service);
    id args[3] = {category, number, info};
    // The call is made on the caller's thread and has returned before the number is released; a
    // delegate that keeps the number must retain it.
    imp(delegate, args);
    CFRelease(number);
}

const NSClass& TxDevice::classObject() {
    static const NSClass c =
        NSClass::make<TxDevice, NSObject>("TxDevice").method<&TxDevice::deviceName>("deviceName");
    return c;
}
QV_REGISTER_CLASS(TxDevice);

TxDevice* TxDevice::newDevice(CFStringRef uri, CFStringRef deviceName, int connectionType) {
    TxDevice* d = alloc();
    // Copies, so a mutable string changed later by the caller does not change the device. Null
    // stays null and shows as "?" or "unnamed" in the description.
    d->uri_ = NSRef<CFStringRef>::adopt(uri ? CFStringCreateCopy(nullptr, uri) : nullptr);
    d->name_ = NSRef<CFStringRef>::adopt(deviceName ? CFStringCreateCopy(nullptr, deviceName) : nullptr);
    d->connectionType_ = connectionType;
    return d;
}

CFStringRef TxDevice::copyDescription() const {
    return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("<TxDevice: %@ (%@)>"),
                                    uri_ ? uri_.get() : CFSTR("?"), name_ ? name_.get() : CFSTR("unnamed"));
}
