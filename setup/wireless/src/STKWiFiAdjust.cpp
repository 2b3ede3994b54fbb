// Finding the configured device again: device URIs, discovery through Core, the Wi-Fi adjust pane.

#include <airjoin/STKWiFiAdjust.h>

#include <airjoin/Logging.h>
#include <airjoin/NetworkIPSettingPlugin.h>
#include <airjoin/STKDeviceSetupRequest.h>
#include <airjoin/STKJoinPaneViews.h>
#include <airjoin/STKSetupWiFiInterface.h>
#include <airjoin/STKUnicodeUtility.h>
#include <installerplugin/DSConstants.h>

#include <devicemodel/ADMChannelFactoryImp.h>
#include <devicemodel/ADMServiceInfoImp.h>
#include <devicemodel/DMConstants.h>
#include <installerplugin/STKConstants.h>
#include <installerplugin/STKUtilities.h>
#include <qvdevicemodel/ADMCoreFactory.h>

#include <foundation/NSAutoreleasePool.h>

#include <qv_config.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Looks for a device on the network by its expected model name and IP address, and moves the setup
// on once it is found. Asking the pane for its view starts a search in the controller, which runs
// a Bonjour discovery and a two-second timer side by side. Finds arrive through NewDeviceCallback
// and are compared with the expected values. If the timer fires or the discovery sends its final
// report, the device is asked for by IP address; failing that, an alert offers to retry or go
// back. The controller keeps its own copy of the model and writes changes to the pane's as well.
const NSClass& STKDeviceURIHandler::classObject() {
    static const NSClass c = NSClass::make<STKDeviceURIHandler, NSObject>("STKDeviceURIHandler");
    return c;
}
QV_REGISTER_CLASS(STKDeviceURIHandler);

// The selector names are part of the wiring: startBonjourDiscovery schedules its timer with
// "noDeviceFound:" and makes this object the factory's delegate, so a renamed entry would no
// longer be reached.
const NSClass& BonjourDeviceDiscovery::classObject() {
    static const NSClass c =
        NSClass::make<BonjourDeviceDiscovery, NSObject>("BonjourDeviceDiscovery")
            .method<&BonjourDeviceDiscovery::noDeviceFound>("noDeviceFound:")
            .method<&BonjourDeviceDiscovery::discoveryDidFindService>("discovery:didFindService:")
            .method<&BonjourDeviceDiscovery::discoveryDidRemoveService>("discovery:didRemoveService:");
    return c;
}
QV_REGISTER_CLASS(BonjourDeviceDiscovery);

// "timerFired:" has to be registered under this name, as startSearch hands the same selector to
// its timer.
const NSClass& STKWiFiAdjustController::classObject() {
    static const NSClass c = NSClass::make<STKWiFiAdjustController, NSObject>("STKWiFiAdjustController")
                                 .method<&STKWiFiAdjustController::timerFired>("timerFired:");
    return c;
}
QV_REGISTER_CLASS(STKWiFiAdjustController);

const NSClass& STKWiFiAdjustInterface::classObject() {
    static const NSClass c = NSClass::make<STKWiFiAdjustInterface, STKWiFiHandler>("STKWiFiAdjustInterface");
    return c;
}
QV_REGISTER_CLASS(STKWiFiAdjustInterface);

namespace {

using qv::cf::UTF8;

// The result is autoreleased: do not release it, and retain it or store it in a collection to keep
// it past the current pool.
CFStringRef Auto(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
}

// A null or wrongly typed dict and a value that is no string give null, just as a missing key
// does. The string is borrowed from the dictionary, so it must not be released and may go when its
// entry is replaced.
CFStringRef StringAt(CFTypeRef dict, CFStringRef key) {
    if (dict == nullptr || CFGetTypeID(dict) != CFDictionaryGetTypeID()) {
        return nullptr;
    }
    CFTypeRef v = CFDictionaryGetValue(static_cast<CFDictionaryRef>(dict), key);
    return v && CFGetTypeID(v) == CFStringGetTypeID() ? static_cast<CFStringRef>(v) : nullptr;
}

// URL escapes for what a URL cannot hold as it is (UTF-8 bytes), as the platform adds them.
std::string Escaped(const std::string& s) {
    static const char* const illegal = "\"%<>[\\]^`{|} ";
    std::string out;
    char hex[4];
    for (unsigned char c : s) {
        // The percent sign is in the list, so text that is already escaped would be escaped twice:
        // pass plain text. A space becomes "%20", and a two-byte UTF-8 character becomes two
        // escapes.
        if (c < 0x21 || c >= 0x7f || std::strchr(illegal, c) != nullptr) {
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void LowerFirst(std::string* s, const std::string& what, const std::string& with) {
    size_t at = s->find(what);
    if (at != std::string::npos) {
        s->replace(at, what.size(), with);
    }
}

// The system's version as 0xMMmm (10.6 -> 0x1060), from the system version file.
unsigned SystemVersion() {
    std::ifstream in(QV_SYSTEM_VERSION_PLIST, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // This value stands when the version string does not give at least a major and a minor number.
    unsigned version = 0x1060;
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    CFRelease(data);
    std::string v = UTF8(StringAt(plist, CFSTR("ProductVersion")));
    unsigned major = 0, minor = 0, patch = 0;
    if (std::sscanf(v.c_str(), "%u.%u.%u", &major, &minor, &patch) >= 2) {
        // The major number takes two decimal digits, minor and patch four bits each: 10.15.7 gives
        // 0x10F7 and 11.2 gives 0x1120. Minor and patch are capped at 15 so that a larger one
        // cannot spill into the field above.
        version =
            ((major / 10) << 12) | ((major % 10) << 8) | (std::min(minor, 15u) << 4) | std::min(patch, 15u);
    }
    // Released this late because StringAt borrowed its string from the plist; v now holds its own
    // copy.
    if (plist != nullptr) {
        CFRelease(plist);
    }
    return version;
}

CFMutableDictionaryRef NewDictionary() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

bool IsNonEmptyDictionary(CFTypeRef v) {
    return v != nullptr && CFGetTypeID(v) == CFDictionaryGetTypeID() &&
           CFDictionaryGetCount(static_cast<CFDictionaryRef>(v)) > 0;
}

} // namespace

// ---- device URIs ----

STKDeviceURIHandler* STKDeviceURIHandler::initWithDeviceInfo(CFDictionaryRef device) {
    // Type 1 picks the USB scheme and any other number the network one. A missing or non-numeric
    // type leaves the scheme as it was, and with no scheme getDeviceURI returns null.
    CFTypeRef type = device ? CFDictionaryGetValue(device, kSTKConnectionType) : nullptr;
    if (type != nullptr && CFGetTypeID(type) == CFNumberGetTypeID()) {
        int t = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(type), kCFNumberIntType, &t);
        mDeviceScheme = t == 1 ? kSTKUSBScheme : kSTKNetworkScheme;
    }
    mDeviceVendorName = StringAt(device, kSTKVendorName);
    mDeviceModelName = StringAt(device, kSTKModelName);
    mDeviceHostName = StringAt(device, kSTKServiceName);
    mDeviceSerialNumber = StringAt(device, kSTKSerialNumber);
    return this;
}

CFStringRef STKDeviceURIHandler::getDeviceURI() {
    if (!mDeviceScheme) {
        return nullptr;
    }
    std::string uri;
    if (CFEqual(mDeviceScheme.get(), kSTKUSBScheme)) {
        uri = UTF8(mDeviceScheme.get()) + "://" + UTF8(mDeviceVendorName.get()) + "/" +
              Escaped(UTF8(mDeviceModelName.get())) + "?serial=" + UTF8(mDeviceSerialNumber.get());
    } else {
        // A service named "Lab [2]" becomes "Lab%20%5B2%5D" and then "Lab%20%5b2%5d". The first
        // bracket of each kind gets the lower-case form, while further ones stay as Escaped wrote
        // them.
        std::string name = Escaped(UTF8(mDeviceHostName.get()));
        LowerFirst(&name, "%5B", "%5b");
        LowerFirst(&name, "%5D", "%5d");
        // Systems before 10.6 get "mdns" and later ones "dnssd". An unreadable version counts as
        // 10.6 and so gives "dnssd".
        uri = std::string(SystemVersion() < 0x1060 ? "mdns" : "dnssd") + "://" + name +
              "._pdl-datastream._tcp.local./?bidi";
    }
    return Auto(uri);
}

// ---- discovery through Core ----

BonjourDeviceDiscovery::~BonjourDeviceDiscovery() {
    stopBonjourDiscovery();
}

int BonjourDeviceDiscovery::setBonjourDiscoveryCallback(void* caller, BonjourDeviceListCallback callback) {
    // A null callback is ignored and leaves the earlier pair in place. Set the pair after a
    // running search has been stopped: startBonjourDiscovery begins with a stop, which wipes the
    // pair if a search is still running.
    if (callback != nullptr) {
        mCalleridentification = caller;
        mBonjourDeviceListCallback = callback;
    }
    return 0;
}

int BonjourDeviceDiscovery::startBonjourDiscovery() {
    stopBonjourDiscovery();
    mCurrentBrowsedDeviceIndex = 0;
    bIsRunningDeviceDiscovery = true;
    mFactory = NSRef<ADMDataChannelFactory*>::adopt(ADMDataChannelFactory::alloc()->init());
    mFactory->setDelegate(this);
    mFactory->scheduleInRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
    CFStringRef type = kRendezvousConnectionType;
    CFStringRef channel = CFSTR("Print");
    CFArrayRef types =
        CFArrayCreate(nullptr, reinterpret_cast<const void**>(&type), 1, &kCFTypeArrayCallBacks);
    CFArrayRef channels =
        CFArrayCreate(nullptr, reinterpret_cast<const void**>(&channel), 1, &kCFTypeArrayCallBacks);
    mFactory->scheduleDiscoveryForConnectionTypes(types, channels);
    CFRelease(types);
    CFRelease(channels);
    // A one-shot timer on the current run loop: if no service turns up within two seconds,
    // noDeviceFound sends the final report. The first service found cancels it.
    mDeviceNotFoundTimer =
        NSTimer::scheduledTimerWithTimeInterval(2.0, NSId(this), QV_SEL("noDeviceFound:"), nullptr, false);
    return 0;
}

int BonjourDeviceDiscovery::stopBonjourDiscovery() {
    // Each part is tested before it is taken down, so a second call, such as the one from the
    // destructor after an earlier stop, finds nothing left to do.
    if (mDeviceNotFoundTimer) {
        mDeviceNotFoundTimer->invalidate();
        mDeviceNotFoundTimer = nullptr;
    }
    if (bIsRunningDeviceDiscovery) {
        bIsRunningDeviceDiscovery = false;
        mCalleridentification = nullptr; // later reports go nowhere
        mBonjourDeviceListCallback = nullptr;
    }
    if (mFactory) {
        // Off the run loop, its queue closed and stopped: nothing of it outlives the search.
        mFactory->setDelegate(nullptr);
        mFactory->invalidate();
        mFactory = nullptr;
    }
    return 0;
}

void BonjourDeviceDiscovery::report(CFDictionaryRef device) {
    // Both pointers are read anew for each report, because a callback may itself stop the
    // discovery, and later reports must then be dropped.
    if (mBonjourDeviceListCallback != nullptr && mCalleridentification != nullptr) {
        mBonjourDeviceListCallback(mCalleridentification, device);
    }
}

void BonjourDeviceDiscovery::noDeviceFound(NSTimer*) {
    // The timer does not repeat and has just fired, so the reference is dropped without
    // invalidating it.
    mDeviceNotFoundTimer = nullptr;
    CFMutableDictionaryRef d = NewDictionary();
    // This flag marks the end of the search and not a device. deviceStatusChanged looks for it
    // once an entry has failed to match.
    CFDictionarySetValue(d, kSTKIsFinalDevice, kCFBooleanTrue);
    for (CFStringRef key : {kSTKModelName, kSTKVendorName, kSTKDeviceIP, kSTKServiceName}) {
        CFDictionarySetValue(d, key, CFSTR(""));
    }
    int two = 2;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &two);
    CFDictionarySetValue(d, kSTKConnectionType, n);
    CFRelease(n);
    CFDictionarySetValue(d, kSTKConnectionStatusOfDevice, kCFBooleanTrue);
    report(d);
    CFRelease(d);
}

void BonjourDeviceDiscovery::discoveryDidFindService(id, id service) {
    NSAutoreleasePool pool;
    ADMServiceInfo* info = DMServiceInfo(service);
    if (info == nullptr) {
        return;
    }
    ++mCurrentBrowsedDeviceIndex;
    // Any service with usable info cancels the final report, even one that is not the wanted
    // device or is dropped below for lack of a name. From then on it is the controller's own timer
    // that ends a search without a match.
    if (mDeviceNotFoundTimer) {
        mDeviceNotFoundTimer->invalidate();
        mDeviceNotFoundTimer = nullptr;
    }
    CFDictionaryRef params = info->connectionParams();
    CFStringRef name = StringAt(params, kBonjourServiceNameParam); // the service's own name
    if (name == nullptr || CFStringGetLength(name) == 0) {
        return;
    }
    CFMutableDictionaryRef d = NewDictionary();
    if (CFStringRef model = info->modelName()) {
        CFDictionarySetValue(d, kSTKModelName, model);
    }
    // "product" is "(MAKER MODEL)": the maker is what lies between the parenthesis and the first space.
    CFTypeRef txt = params ? CFDictionaryGetValue(params, CFSTR("TXTRecord")) : nullptr;
    std::string product = UTF8(StringAt(txt, CFSTR("product")));
    size_t space = product.find(' ');
    // In "(MAKER MODEL)" the space is at 6, so substr(1, 5) gives "MAKER". A space at 0 or 1 would
    // leave an empty name, and the vendor is then not set.
    if (product.size() > 1 && space != std::string::npos && space > 1) {
        CFDictionarySetValue(d, kSTKVendorName, Auto(product.substr(1, space - 1)));
    }
    CFStringRef address = StringAt(params, kIPAddressParam);
    if (address != nullptr) {
        CFDictionarySetValue(d, kSTKDeviceIP, address);
    }
    CFTypeRef all = params ? CFDictionaryGetValue(params, kAllIPAddressesParam) : nullptr;
    if (all != nullptr && CFGetTypeID(all) == CFArrayGetTypeID()) {
        CFDictionarySetValue(d, kSTKIPAddresses, all);
    }
    CFDictionarySetValue(d, kSTKServiceName, name);
    if (CFStringRef host = StringAt(params, kHostNameParam)) {
        CFDictionarySetValue(d, kSTKHostName, host);
    }
    int two = 2;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &two);
    CFDictionarySetValue(d, kSTKConnectionType, n);
    CFRelease(n);
    CFDictionarySetValue(d, kSTKConnectionStatusOfDevice, kCFBooleanTrue);
    NSRef<STKDeviceURIHandler*> uri = NSRef<STKDeviceURIHandler*>::adopt(STKDeviceURIHandler::alloc());
    // The URI is built from d itself, so the service name and connection type must already be in
    // it: type 2 leads to the network scheme, which uses the service name. An entry for which no
    // URI comes back is not reported.
    uri->initWithDeviceInfo(d);
    if (CFStringRef u = uri->getDeviceURI()) {
        CFDictionarySetValue(d, kSTKDeviceURI, u);
        report(d);
    }
    CFRelease(d);
}

void BonjourDeviceDiscovery::discoveryDidRemoveService(id, id service) {
    ADMServiceInfo* info = DMServiceInfo(service);
    CFStringRef name = info ? StringAt(info->connectionParams(), kBonjourServiceNameParam) : nullptr;
    if (name == nullptr) {
        return;
    }
    CFMutableDictionaryRef d = NewDictionary();
    CFDictionarySetValue(d, kSTKServiceName, name);
    int two = 2;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &two);
    CFDictionarySetValue(d, kSTKConnectionType, n);
    CFRelease(n);
    // False marks a departure. deviceStatusChanged matches present devices alone and finds no
    // final flag here, so it takes no action on such an entry.
    CFDictionarySetValue(d, kSTKConnectionStatusOfDevice, kCFBooleanFalse);
    report(d);
    CFRelease(d);
}

// The discovery knows its caller as a bare pointer. The controller's destructor therefore calls
// stopSearch, which makes a running discovery forget that pointer. The pool here frees what the
// handling of one report leaves autoreleased.
void NewDeviceCallback(void* caller, CFDictionaryRef device) {
    if (caller == nullptr || device == nullptr) {
        return;
    }
    NSAutoreleasePool pool;
    static_cast<STKWiFiAdjustController*>(caller)->deviceStatusChanged(device);
}

// ---- the controller ----

STKWiFiAdjustController::~STKWiFiAdjustController() {
    stopSearch();
    if (mModelDict != nullptr) {
        CFRelease(mModelDict);
    }
}

// The controller works on a copy, so its later changes stay out of the caller's dictionary. A null
// model gives an empty dictionary, which leaves mModelDict usable by setInBoth.
void STKWiFiAdjustController::setupOriginalModelDict(CFMutableDictionaryRef model) {
    if (mModelDict != nullptr) {
        CFRelease(mModelDict);
    }
    mModelDict = model ? CFDictionaryCreateMutableCopy(nullptr, 0, model) : NewDictionary();
}

// Keeps the controller's copy and the pane's model in step; without a pane just the copy changes.
// mModelDict must have been set up, and value must not be null.
void STKWiFiAdjustController::setInBoth(id value, CFStringRef key) {
    CFDictionarySetValue(mModelDict, key, value);
    if (mPluginObject) {
        mPluginObject->setModelObject(value, key);
    }
}

void STKWiFiAdjustController::showSearching(bool on) {
    // The configuring pane's page stays on screen while this pane, which has no view, searches: it
    // says what is going on.
    STKSetupWiFiInterface* principal = mPluginObject ? mPluginObject->panelController() : nullptr;
    auto* configuring = principal ? NSObjectCast<NetworkIPSettingPluginController>(
                                        principal->paneAtIndex(kSTKPaneDeviceConfiguration))
                                  : nullptr;
    // If the panel, the pane or its handler is missing there is no page to write on, and the
    // search goes on without a message.
    if (configuring == nullptr || configuring->handler() == nullptr) {
        return;
    }
    CFStringRef text = nullptr;
    if (on) {
        CFStringRef shown = networkName();
        CFMutableStringRef t =
            CFStringCreateMutableCopy(nullptr, 0, STKWiFiHandler::localizedString(CFSTR("SEARCHING_DEVICE")));
        CFStringFindAndReplace(t, CFSTR("<%Nw SSID%>"), shown ? shown : CFSTR(""),
                               CFRangeMake(0, CFStringGetLength(t)), 0);
        text = static_cast<CFStringRef>(CFAutorelease(t));
    }
    configuring->handler()->setStatusText(text);
}

CFStringRef STKWiFiAdjustController::networkName() const {
    CFTypeRef network =
        mPluginObject ? mPluginObject->pluginDataStoreObjectForKey(kSTKWiFiNetworkInfo) : nullptr;
    CFStringRef raw = StringAt(network, kSTKWiFiNetworkSSID);
    if (raw == nullptr) {
        return nullptr;
    }
    // The name is stored in its XML form, so "A&amp;B" has to be decoded to "A&B" for display. If
    // that gives null, the stored text is shown.
    CFStringRef ssid = STKUnicodeUtility::unicodeStringFromXMLString(raw);
    return ssid ? ssid : raw;
}

// Ends both halves of a search, the timer and the discovery. The helper object is kept, so that a
// retry can start it again.
void STKWiFiAdjustController::stopSearch() {
    if (mTimer) {
        mTimer->invalidate();
        mTimer = nullptr;
    }
    if (mBonjourDeviceDiscoveryHelper) {
        mBonjourDeviceDiscoveryHelper->stopBonjourDiscovery();
    }
}

void STKWiFiAdjustController::startSearch() {
    showSearching(true);
    // Runs beside the discovery's own timer of the same length. Whichever acts first cancels the
    // other: timerFired stops the discovery, and the final report makes deviceStatusChanged call
    // stopSearch.
    mTimer = NSTimer::scheduledTimerWithTimeInterval(2.0, NSId(this), QV_SEL("timerFired:"), nullptr, false);
    // Set before the start, so that no find comes in without a receiver.
    mBonjourDeviceDiscoveryHelper->setBonjourDiscoveryCallback(this, &NewDeviceCallback);
    mBonjourDeviceDiscoveryHelper->startBonjourDiscovery();
}

int STKWiFiAdjustController::setupModel(CFMutableDictionaryRef model) {
    mOriginalModelDict = model;
    if (mModelDict != nullptr) {
        CFRelease(mModelDict);
    }
    mModelDict = model ? CFDictionaryCreateMutableCopy(nullptr, 0, model) : NewDictionary();
    CFTypeRef device = CFDictionaryGetValue(mModelDict, kSTKDeviceDictionary);
    CFTypeRef config =
        mPluginObject ? mPluginObject->pluginDataStoreObjectForKey(kSTKWiFiDeviceConfigInfo) : nullptr;
    mModelName = StringAt(device, kSTKModelName);
    mIPAddress = StringAt(config, CFSTR("IPAddress"));
    // Without both dictionaries there is nothing to compare a find with, so no search starts and
    // the buttons stay as they are.
    if (device == nullptr || config == nullptr) {
        return 0;
    }
    // The entry is filled when a match replaces the device. Go Back in alertCallback sets it to an
    // empty dictionary, so the next visit searches again.
    if (IsNonEmptyDictionary(CFDictionaryGetValue(mModelDict, kSTKModelSetupWiFiAdjustOldDict))) {
        return 0; // the device was replaced on an earlier visit
    }
    if (mPluginObject) {
        mPluginObject->setIsButton1Enabled(false);
        mPluginObject->setIsButton2Enabled(false);
    }
    mShouldLoadNotFoundAlert = true;
    mIsQuitAlertLoaded = false;
    mBonjourDeviceDiscoveryHelper = NSRef<BonjourDeviceDiscovery*>::adopt(BonjourDeviceDiscovery::alloc());
    startSearch();
    return 0;
}

void STKWiFiAdjustController::deviceStatusChanged(CFDictionaryRef device) {
    // Keeps the controller alive to the end of the method, even if a call such as gotoNextPlugin
    // drops the last other reference to it.
    NSRef<STKWiFiAdjustController*> keep(this);
    CFTypeRef status = CFDictionaryGetValue(device, kSTKConnectionStatusOfDevice);
    bool present = status != nullptr && CFGetTypeID(status) == CFBooleanGetTypeID() &&
                   CFBooleanGetValue(static_cast<CFBooleanRef>(status));
    CFStringRef model = StringAt(device, kSTKModelName);
    CFStringRef ip = StringAt(device, kSTKDeviceIP);
    // Model name and IP address must both be equal to the expected ones. The same model at another
    // address does not match, and nothing matches while an expected value is missing.
    bool match = present && model && mModelName && CFEqual(model, mModelName.get()) && ip && mIPAddress &&
                 CFEqual(ip, mIPAddress.get());
    if (match) {
        // The current device goes under the old key before its entry is overwritten below;
        // alertCallback reads it from there when the user goes back.
        CFTypeRef old = CFDictionaryGetValue(mModelDict, kSTKDeviceDictionary);
        if (old != nullptr) {
            setInBoth(old, kSTKModelSetupWiFiAdjustOldDict);
        }
        // device is the mutable dictionary the discovery has built, so the models get a fixed copy
        // instead.
        CFDictionaryRef copy = CFDictionaryCreateCopy(nullptr, device);
        setInBoth(copy, kSTKDeviceDictionary);
        CFRelease(copy);
        // Comes before the reachability check and the change of pane, so that neither the timer
        // nor another find can act on a search that is already decided. device stays usable, as
        // the discovery releases it after the callback returns.
        stopSearch();
        CFStringRef uri = StringAt(device, kSTKDeviceURI);
        ADMServiceInfoImp* info = uri ? ADMCoreFactory::newServiceInfoWithURI(uri) : nullptr;
        bool reachable = info != nullptr && info->isReachable();
        if (info != nullptr) {
            info->release();
        }
        if (reachable) {
            Logging::WriteNSStringToLog(CFSTR("Device found on bonjour and reachable."));
            if (mPluginObject) {
                mPluginObject->setModelObject(kCFBooleanTrue, kSTKModelIsWiFiConfigurationSuccess);
                showSearching(false);
                mPluginObject->gotoNextPlugin();
            }
        } else {
            Logging::WriteNSStringToLog(CFSTR("Device found on bonjour but is not reachable."));
            showDeviceNotFoundAlert();
        }
        return;
    }
    // An entry that neither matches nor is final is passed over, and the search goes on until the
    // timer fires.
    CFTypeRef final = CFDictionaryGetValue(device, kSTKIsFinalDevice);
    if (final != nullptr && CFGetTypeID(final) == CFBooleanGetTypeID() &&
        CFBooleanGetValue(static_cast<CFBooleanRef>(final))) {
        stopSearch();
        if (isDeviceFoundThroughIP()) {
            if (mPluginObject) {
                showSearching(false);
                mPluginObject->gotoNextPlugin();
            }
        } else {
            showDeviceNotFoundAlert();
        }
    }
}

void STKWiFiAdjustController::timerFired(NSTimer*) {
    NSRef<STKWiFiAdjustController*> keep(this);
    mTimer = nullptr;
    Logging::WriteNSStringToLog(CFSTR("Discovery timeout reached."));
    if (mBonjourDeviceDiscoveryHelper) {
        // Stopped before the request by IP address, which keeps the run loop turning: a late find
        // could otherwise come in while that request is still waiting.
        mBonjourDeviceDiscoveryHelper->stopBonjourDiscovery();
    }
    if (isDeviceFoundThroughIP()) {
        if (mPluginObject) {
            showSearching(false);
            mPluginObject->gotoNextPlugin();
        }
    } else {
        showDeviceNotFoundAlert();
    }
}

bool STKWiFiAdjustController::isDeviceFoundThroughIP() {
    Logging::WriteNSStringToLog(CFSTR("In method: isDeviceFoundThroughIP"));
    // The pane supplies the path of the setup plugin, and name and address make up the query.
    // Without one of them no request is made and the device counts as not found.
    if (!mPluginObject || !mModelName || !mIPAddress) {
        return false;
    }
    CFMutableDictionaryRef request = STKCreateDeviceSetupRequest(kDSSettingsTypeDiscoverByIP, nullptr);
    // Held here because the pane, from which the path comes, can go away while the run loop turns
    // during the request.
    NSRef<CFStringRef> path(mPluginObject->deviceSetupPluginPath());
    CFMutableDictionaryRef params = NewDictionary();
    CFDictionarySetValue(params, CFSTR("Model Name"), mModelName.get());
    CFDictionarySetValue(params, CFSTR("ipAddress"), mIPAddress.get());
    int two = 2;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &two);
    CFDictionarySetValue(params, CFSTR("Connection Type"), n);
    CFRelease(n);
    CFDictionarySetValue(request, kDSDiscoveryParameters, params);
    CFRelease(params);
    // The window stays drawn (and its spinner turning) while the device takes its time.
    STKDeviceSetupResult r = STKPerformDeviceSetupRequestKeepingLoop(path.get(), request);
    Logging::WriteFormattedStringToLog("error: [%ld]", r.code);
    if (!mPluginObject) {
        CFRelease(request);
        return false; // the pane went while the device was asked
    }
    bool found = false;
    // The answer is read from the same request dictionary that was sent. Success without a device
    // dictionary in it still counts as not found.
    CFTypeRef info = r.succeeded() ? CFDictionaryGetValue(request, kDSDeviceInfo) : nullptr;
    if (info != nullptr && CFGetTypeID(info) == CFDictionaryGetTypeID()) {
        CFMutableDictionaryRef device = NewDictionary();
        CFDictionarySetValue(device, kSTKConnectionStatusOfDevice, kCFBooleanTrue);
        struct Map {
            CFStringRef from, to;
        } const map[] = {{CFSTR("DMF ServiceInfo"), kSTKServiceInfo},
                         {CFSTR("Device URI"), kSTKDeviceURI},
                         {CFSTR("Model Name"), kSTKModelName},
                         {CFSTR("Connection Type"), kSTKConnectionType},
                         {CFSTR("ipAddress"), kSTKDeviceIP},
                         {CFSTR("Host Name"), kSTKHostName},
                         {CFSTR("Bonjour Service Name"), kSTKServiceName},
                         {CFSTR("All IP Addresses"), kSTKIPAddresses},
                         {CFSTR("Serial Number"), kSTKSerialNumber}};
        // Renames the keys of the answer to those the model uses. A key the answer does not have
        // is left out, so readers of the device entry must expect gaps.
        for (const Map& m : map) {
            if (CFTypeRef v = CFDictionaryGetValue(static_cast<CFDictionaryRef>(info), m.from)) {
                CFDictionarySetValue(device, m.to, v);
            }
        }
        mPluginObject->setModelObject(device, kSTKDeviceDictionary);
        CFDictionarySetValue(mModelDict, kSTKDeviceDictionary, device);
        CFRelease(device);
        Logging::WriteNSStringToLog(CFSTR("WiFi: Discovered the device"));
        found = true;
    }
    CFRelease(request);
    return found;
}

void STKWiFiAdjustController::showDeviceNotFoundAlert() {
    showSearching(false);
    // While the quit sheet is up the alert is put off: mAlertDue notes it, and quitSheetCanceled
    // shows it later.
    if (mIsQuitAlertLoaded) {
        mAlertDue = true;
        return;
    }
    CFStringRef ssid = networkName();
    CFMutableStringRef text =
        CFStringCreateMutableCopy(nullptr, 0, STKWiFiHandler::localizedString(CFSTR("CHECK_MAC_NW_ACCESS")));
    // A plain replacement and not formatting, so a percent sign in a network name has no special
    // effect. An unknown name is shown as "wireless".
    CFStringFindAndReplace(text, CFSTR("%@"), ssid ? ssid : CFSTR("wireless"),
                           CFRangeMake(0, CFStringGetLength(text)), 0);
    mAlertText = static_cast<CFStringRef>(CFAutorelease(text));
    mAlertShown = true;
    if (mPluginObject && STKGetJoinPaneViews().notFoundSheet != nullptr) {
        STKGetJoinPaneViews().notFoundSheet(mPluginObject);
    }
}

void STKWiFiAdjustController::quitSheetCanceled() {
    // Reset before the alert is shown, or showDeviceNotFoundAlert would put it off once more.
    mIsQuitAlertLoaded = false;
    if (mAlertDue) {
        mAlertDue = false;
        showDeviceNotFoundAlert();
    }
}

void STKWiFiAdjustController::alertCallback(int returnCode) {
    NSRef<STKWiFiAdjustController*> keep(this);
    mAlertShown = false;
    if (returnCode == 1) { // Retry
        // A retry looks for the same name and address as before and uses the existing helper again
        // if there is one. Return codes other than 1 are handled as Go Back.
        if (!mBonjourDeviceDiscoveryHelper) {
            mBonjourDeviceDiscoveryHelper =
                NSRef<BonjourDeviceDiscovery*>::adopt(BonjourDeviceDiscovery::alloc());
        }
        startSearch();
        return;
    }
    // Go Back: the device as it was before this pane replaced it.
    CFDictionaryRef empty = NewDictionary();
    // An empty dictionary stands for "nothing stored", since setInBoth cannot store null.
    // IsNonEmptyDictionary reads it that way, both here and in setupModel.
    if (IsNonEmptyDictionary(CFDictionaryGetValue(mModelDict, kSTKModelSetupWiFiAdjustOldDict))) {
        // Holds its own reference, because the entry it was read from is replaced two lines
        // further down.
        NSRef<CFTypeRef> old(CFDictionaryGetValue(mModelDict, kSTKModelSetupWiFiAdjustOldDict));
        setInBoth(old.get(), kSTKDeviceDictionary);
        setInBoth(empty, kSTKModelSetupWiFiAdjustOldDict);
    }
    if (IsNonEmptyDictionary(CFDictionaryGetValue(mModelDict, kSTKModelSetupSelectDeviceConnectionType))) {
        setInBoth(empty, kSTKModelSetupSelectDeviceConnectionType);
    }
    CFRelease(empty);
    if (!mPluginObject) {
        return;
    }
    // Outside the installer the device picker is loaded. In the installer the welcome page is
    // loaded instead and gotoNextPlugin is called, after the device has been marked as not
    // connected in the original model.
    if (!STKUtilities::isInstallerApp()) {
        mPluginObject->loadPluginNamed(CFSTR("devicepick.plugin"));
    } else {
        CFTypeRef device = CFDictionaryGetValue(mModelDict, kSTKDeviceDictionary);
        if (device != nullptr && CFGetTypeID(device) == CFDictionaryGetTypeID()) {
            // The status is changed in a copy that goes to the original model, so the entry in the
            // controller's own dictionary keeps its value.
            CFMutableDictionaryRef gone =
                CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(device));
            CFDictionarySetValue(gone, kSTKConnectionStatusOfDevice, kCFBooleanFalse);
            mPluginObject->setObjectToOriginalModelforKey(gone, kSTKDeviceDictionary);
            CFRelease(gone);
        }
        mPluginObject->loadPluginNamed(CFSTR("welcomepage.plugin"));
        mPluginObject->gotoNextPlugin();
    }
}

// ---- the pane ----

STKWiFiHandler* STKWiFiAdjustInterface::initWithDevice(CFStringRef deviceURI,
                                                       STKSetupWiFiInterface* panelController) {
    // The base class comes first, and if it fails no controller is made. pluginView uses the
    // controller without testing it, so it needs an init that succeeded.
    if (STKWiFiHandler::initWithDevice(deviceURI, panelController, nullptr) == nullptr) {
        return nullptr;
    }
    mWiFiAdjustController = NSRef<STKWiFiAdjustController*>::adopt(STKWiFiAdjustController::alloc());
    mWiFiAdjustController->setPluginInterfaceObject(this);
    mWiFiAdjustController->setupOriginalModelDict(panelController ? panelController->originalModel()
                                                                  : nullptr);
    return this;
}

// The pane has no view of its own and returns null; being asked for one is what starts the search.
// The controller gets its pane before setupModel runs, because setupModel reads the device
// configuration through it.
id STKWiFiAdjustInterface::pluginView() {
    mWiFiAdjustController->setPluginInterfaceObject(this);
    // The base class is named on purpose: the override below would return the controller's
    // dictionary and not the pane's own model.
    CFDictionaryRef m = STKWiFiHandler::model();
    CFMutableDictionaryRef copy = m ? CFDictionaryCreateMutableCopy(nullptr, 0, m) : nullptr;
    mWiFiAdjustController->setupModel(copy);
    if (copy != nullptr) {
        CFRelease(copy);
    }
    return nullptr;
}

CFDictionaryRef STKWiFiAdjustInterface::model() const {
    return isPluginValid() ? mWiFiAdjustController->modelDictionary() : nullptr;
}

bool STKWiFiAdjustInterface::performButton1Action() {
    // Clears the flag that deviceStatusChanged sets when a matching device is found and reachable,
    // so an earlier success does not linger.
    setModelObject(kCFBooleanFalse, kSTKModelIsWiFiConfigurationSuccess);
    return isPluginValid();
}
