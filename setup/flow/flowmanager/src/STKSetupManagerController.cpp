// The setup flow's step list and Continue's checks of the device.

#include <flowmanager/STKSetupManagerController.h>
#include <flowmanager/STKSetupManagerInterface.h>

#include <installerplugin/DSConstants.h>
#include <installerplugin/STKConstants.h>
#include <installerplugin/STKDeviceSetupPlugin.h>
#include <installerplugin/STKLog.h>
#include <installerplugin/STKUtilities.h>

#include <appkit/NSAlert.h>
#include <appkit/NSApplication.h>

#include <foundation/Gestalt.h>
#include <foundation/NSAutoreleasePool.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

const CFStringRef kBundleIdentifier = CFSTR("com.qv.setup.flowmanager");
const CFStringRef kDeviceDetailsKey = CFSTR("Device Details");
const CFStringRef kSetupPluginsKey = CFSTR("Setup Plugins");

// Answers null for a null or non-dictionary container, so lookups can be nested without checks
// between them: a missing "DeviceDictionary" simply makes the inner lookup null too. The value is
// borrowed from the dictionary.
id Get(CFTypeRef d, CFStringRef key) {
    return d && CFGetTypeID(d) == CFDictionaryGetTypeID()
               ? CFDictionaryGetValue(static_cast<CFDictionaryRef>(d), key)
               : nullptr;
}

// As Get, but a value of another type also counts as absent. Property lists and models are data
// from outside, so the cast is made after the type test.
CFDictionaryRef DictAt(CFTypeRef d, CFStringRef key) {
    id v = Get(d, key);
    return v && CFGetTypeID(v) == CFDictionaryGetTypeID() ? static_cast<CFDictionaryRef>(v) : nullptr;
}

// The truth of a value as the platform's boolValue reads it: a boolean, a number other than 0, or a
// text that starts (after blanks and zeros) with Y, y, T, t or a digit 1 to 9.
bool BoolOf(id v) {
    if (v == nullptr) {
        return false;
    }
    CFTypeID t = CFGetTypeID(v);
    if (t == CFBooleanGetTypeID()) {
        return CFBooleanGetValue(static_cast<CFBooleanRef>(v));
    }
    if (t == CFNumberGetTypeID()) {
        double d = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberDoubleType, &d);
        return d != 0;
    }
    if (t == CFStringGetTypeID()) {
        auto s = static_cast<CFStringRef>(v);
        // Signs, blanks and zeros are passed over until some other character decides. " 010"
        // reaches the 1 and is true, "000" runs off the end and is false, and "-0.5" stops at the
        // point and is false, though the number -0.5 is true above.
        for (CFIndex i = 0; i < CFStringGetLength(s); ++i) {
            UniChar c = CFStringGetCharacterAtIndex(s, i);
            if (c == ' ' || c == '\t' || c == '+' || c == '-' || c == '0') {
                continue;
            }
            return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
        }
    }
    return false;
}

// The integer value of a number, a boolean or a text; 0 otherwise.
long IntOf(id v) {
    if (v == nullptr) {
        return 0;
    }
    CFTypeID t = CFGetTypeID(v);
    if (t == CFNumberGetTypeID()) {
        long n = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongType, &n);
        return n;
    }
    if (t == CFBooleanGetTypeID()) {
        return CFBooleanGetValue(static_cast<CFBooleanRef>(v)) ? 1 : 0;
    }
    if (t == CFStringGetTypeID()) {
        // Base 10, and parsing stops at the first character that is no digit: "7abc" gives 7,
        // "abc" gives 0. A 0 therefore cannot be told from an unreadable text.
        return std::strtol(qv::cf::UTF8(v).c_str(), nullptr, 10);
    }
    return 0;
}

// The type is tested before the comparison, and null is simply unequal. The title and plug-in
// tests below can therefore run on entries that lack the key.
bool StringIs(id v, CFStringRef s) {
    return v != nullptr && CFGetTypeID(v) == CFStringGetTypeID() && CFEqual(v, s);
}

bool TitleIs(CFDictionaryRef entry, CFStringRef title) {
    return StringIs(Get(entry, kSTKSetupStepTitle), title);
}

bool PluginIs(CFDictionaryRef entry, CFStringRef name) {
    return StringIs(Get(entry, kSTKSetupStepPluginName), name);
}

// Tests presence alone: a title of any type counts, even one that TitleIs can never match.
bool HasTitle(CFDictionaryRef entry) {
    return Get(entry, kSTKSetupStepTitle) != nullptr;
}

CFBundleRef OwnBundle() {
    return CFBundleGetBundleWithIdentifier(kBundleIdentifier);
}

// The bundle's text for key in the default table (the key itself without the bundle or the entry).
CFStringRef Localized(CFStringRef key) {
    CFBundleRef bundle = OwnBundle();
    if (bundle == nullptr || key == nullptr) {
        return key;
    }
    // The copied text belongs to the current autorelease pool, so a caller that keeps it must
    // store it in something that retains it before the pool drains.
    return static_cast<CFStringRef>(
        CFAutorelease(CFBundleCopyLocalizedString(bundle, key, nullptr, nullptr)));
}

// A mutable copy of the entry with its title localised (autoreleased).
CFMutableDictionaryRef LocalizedCopy(CFDictionaryRef entry) {
    // The entries of the property list are shared and immutable, so changes go to a copy. The copy
    // is shallow: nested values are still those of the original. A title that is not a text is
    // left as it is.
    CFMutableDictionaryRef copy = CFDictionaryCreateMutableCopy(nullptr, 0, entry);
    id title = Get(entry, kSTKSetupStepTitle);
    if (title != nullptr && CFGetTypeID(title) == CFStringGetTypeID()) {
        CFDictionarySetValue(copy, kSTKSetupStepTitle, Localized(static_cast<CFStringRef>(title)));
    }
    return static_cast<CFMutableDictionaryRef>(const_cast<void*>(CFAutorelease(copy)));
}

// A copy with "hasUI" and "needToLoad" both set to the value (autoreleased).
CFMutableDictionaryRef WithUIFlags(CFMutableDictionaryRef copy, bool value) {
    CFDictionarySetValue(copy, kSTKSetupStepHasUI, value ? kCFBooleanTrue : kCFBooleanFalse);
    CFDictionarySetValue(copy, kSTKSetupStepNeedToLoad, value ? kCFBooleanTrue : kCFBooleanFalse);
    return copy;
}

CFMutableDictionaryRef MutableCopy(CFDictionaryRef entry) {
    return static_cast<CFMutableDictionaryRef>(
        const_cast<void*>(CFAutorelease(CFDictionaryCreateMutableCopy(nullptr, 0, entry))));
}

CFDictionaryRef ImmutableCopy(CFDictionaryRef entry) {
    return static_cast<CFDictionaryRef>(CFAutorelease(CFDictionaryCreateCopy(nullptr, entry)));
}

// The adaptors of a "Wifi Adapter List" answer: the entries of a list, or of the device's
// "GetAdaptorListResponse" (its count, else its "AdaptorInfo" entries); another dictionary counts its
// entries.
CFIndex AdaptorCount(id answer) {
    if (answer == nullptr) {
        return 0;
    }
    if (CFGetTypeID(answer) == CFArrayGetTypeID()) {
        return CFArrayGetCount(static_cast<CFArrayRef>(answer));
    }
    if (CFGetTypeID(answer) != CFDictionaryGetTypeID()) {
        return 0;
    }
    // A missing level anywhere on this path makes response null, and the answer is then counted by
    // its own entries: an empty dictionary gives 0, one with three keys gives 3.
    CFDictionaryRef response =
        DictAt(DictAt(DictAt(answer, CFSTR("Wifi Command Response")), CFSTR("WiFiConfig")),
               CFSTR("GetAdaptorListResponse"));
    if (response == nullptr) {
        return CFDictionaryGetCount(static_cast<CFDictionaryRef>(answer));
    }
    // A stated length wins over the entries themselves: a length of 2 gives 2 without a look at
    // "AdaptorList". It may be a number or a text, since IntOf reads both.
    if (id length = Get(response, CFSTR("AdaptorListLength"))) {
        return IntOf(length);
    }
    id info = Get(DictAt(response, CFSTR("AdaptorList")), CFSTR("AdaptorInfo"));
    if (info == nullptr) {
        return 0;
    }
    // A single adaptor may come as a bare value instead of a list of one, hence the 1 for anything
    // that is not an array.
    return CFGetTypeID(info) == CFArrayGetTypeID() ? CFArrayGetCount(static_cast<CFArrayRef>(info)) : 1;
}

// Starts a request for the device setup plug-in. The plug-in writes its answer into the same
// dictionary, which is why it is mutable. The caller owns the result and must release it.
CFMutableDictionaryRef NewRequest(DSSettingsType type) {
    CFMutableDictionaryRef request = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                               &kCFTypeDictionaryValueCallBacks);
    // Four bytes are read from the address of type, so DSSettingsType has to stay a 32-bit type.
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &type);
    CFDictionarySetValue(request, kDSSettingsType, number);
    CFRelease(number);
    return request;
}

// Returns an owned property list of whatever type the file holds, so the caller checks the type
// and releases it. A path that gives no file name, a file that does not open and bytes that do not
// parse all end in null.
CFPropertyListRef ReadPlist(CFStringRef path) {
    std::optional<std::string> file = qv::cf::UTF8CString(path);
    if (!file) {
        return nullptr;
    }
    std::ifstream in(*file, std::ios::binary);
    if (!in) {
        return nullptr;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    CFRelease(data);
    return plist;
}

} // namespace

// The alert reports its end by selector, so the handler is registered under the very name that
// showDisabledFeaturesWarningSheet passes to the sheet. Change both together, or the flow will not
// go on after the warning.
const NSClass& STKSetupManagerController::classObject() {
    static const NSClass c = NSClass::make<STKSetupManagerController, NSObject>("STKSetupManagerController")
                                 .method<&STKSetupManagerController::disabledFeaturesWarningSheetDidEnd>(
                                     "disabledFeaturesWarningSheetDidEnd:returnCode:contextInfo:");
    return c;
}
QV_REGISTER_CLASS(STKSetupManagerController);
QV_REGISTER_CLASS_METHOD(STKSetupManagerController, canLoadPlugin, "canLoadPlugin");

// Call this before the first getPluginsList: the rule sets read the model copy and the property
// list set here, and a list already built is not cleared by a new model.
SInt32 STKSetupManagerController::setupModel(CFDictionaryRef model) {
    // The copy is shallow: keys set later stay in the copy, but nested dictionaries such as the
    // device's are shared with the host's model. Without a model an empty dictionary stands in, so
    // that setObject still has a place to write.
    model_ = NSRef<CFMutableDictionaryRef>::adopt(
        model ? CFDictionaryCreateMutableCopy(nullptr, 0, model)
              : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                          &kCFTypeDictionaryValueCallBacks));
    NSAutoreleasePool pool;
    id name = Get(DictAt(model_, CFSTR("DeviceDictionary")), CFSTR("Model Name"));
    CFStringRef path = name && CFGetTypeID(name) == CFStringGetTypeID()
                           ? getDeviceSpecificFilePathForModel(static_cast<CFStringRef>(name))
                           : nullptr;
    CFPropertyListRef plist = ReadPlist(path);
    // A readable file whose top level is an array or a text is treated like no file. The plist is
    // owned here, so it has to be released before the pointer is dropped.
    if (plist != nullptr && CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        CFRelease(plist);
        plist = nullptr;
    }
    // Adopting hands over the ownership from ReadPlist without another retain. A null replaces any
    // earlier property list, so the details of a previous model do not linger.
    plist_ = NSRef<CFDictionaryRef>::adopt(static_cast<CFDictionaryRef>(plist));
    Log("STKSetupManagerController: device setup file %@ %s", path, plist ? "read" : "not read");
    id pluginName = Get(DictAt(plist_, kDeviceDetailsKey), CFSTR("DeviceSetupPluginName"));
    // Without a name in the property list, a plug-in name that came with the host's model stays in
    // force.
    if (pluginName != nullptr) {
        CFDictionarySetValue(model_, kSTKDeviceSetupPluginKey, pluginName);
    }
    return 0;
}

// A null value removes the key, so callers can clear an entry without a second method. Before
// setupModel there is no model, and the write is silently dropped.
void STKSetupManagerController::setObject(id value, CFStringRef key) {
    if (model_ && key != nullptr) {
        if (value != nullptr) {
            CFDictionarySetValue(model_, key, value);
        } else {
            CFDictionaryRemoveValue(model_, key);
        }
    }
}

CFStringRef STKSetupManagerController::getDeviceSpecificFilePathForModel(CFStringRef modelName) {
    // A name with a path in it, hidden, or with a NUL names no file: the device reports it.
    return STKDeviceSetupFileReader::getDeviceSpecificFilePathForModel(modelName);
}

// The text is borrowed from the model copy. Null means that no device can be addressed, and the
// methods that need the address then answer NO or do nothing.
CFStringRef STKSetupManagerController::deviceURI() {
    id uri = Get(DictAt(model_, kSTKDeviceDictionary), kSTKDeviceURI);
    return uri && CFGetTypeID(uri) == CFStringGetTypeID() ? static_cast<CFStringRef>(uri) : nullptr;
}

// ---- entries ----

CFDictionaryRef STKSetupManagerController::getWiFiPluginEntry() {
    // Each call makes a new entry owned by the autorelease pool. It outlives the pool because the
    // step list retains what is appended to it.
    return static_cast<CFDictionaryRef>(
        CFAutorelease(STKCreateSetupStepEntry(CFSTR("Wireless Setup"), CFSTR("airjoin.plugin"), true, true)));
}

CFDictionaryRef STKSetupManagerController::getWebRegistrationPluginEntry() {
    return static_cast<CFDictionaryRef>(CFAutorelease(
        STKCreateSetupStepEntry(CFSTR("Web Registration"), CFSTR("webenrol.plugin"), true, true)));
}

// The order of the file decides, not the order of the names: with "netoptin.plugin" at index 2 and
// "CirrelSetup.plugin" at index 5, the entry at index 2 is returned whichever name is given first.
// The entry belongs to the property list.
CFDictionaryRef STKSetupManagerController::entryNamed(std::initializer_list<CFStringRef> pluginNames) {
    id entries = Get(plist_, kSetupPluginsKey);
    if (entries == nullptr || CFGetTypeID(entries) != CFArrayGetTypeID()) {
        return nullptr;
    }
    auto array = static_cast<CFArrayRef>(entries);
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        auto e = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(array, i));
        if (e == nullptr || CFGetTypeID(e) != CFDictionaryGetTypeID()) {
            continue;
        }
        for (CFStringRef name : pluginNames) {
            if (PluginIs(e, name)) {
                return e;
            }
        }
    }
    return nullptr;
}

CFDictionaryRef STKSetupManagerController::getFirmwareUpdatePluginEntry() {
    return entryNamed({CFSTR("fwupdate.plugin")});
}

CFDictionaryRef STKSetupManagerController::getWebServicesPluginEntry() {
    return entryNamed({CFSTR("CirrelSetup.plugin"), CFSTR("netoptin.plugin")});
}

// With UI the entry is returned exactly as the file has it, so its own flags apply and are not
// forced on. Without UI it is a changed copy, and the property list stays untouched for later
// lookups.
CFDictionaryRef STKSetupManagerController::getPrinterQueuePluginEntryWithUI(bool withUI) {
    CFDictionaryRef entry = entryNamed({CFSTR("queuesetup.plugin")});
    if (entry == nullptr || withUI) {
        return entry;
    }
    return ImmutableCopy(WithUIFlags(MutableCopy(entry), false));
}

// ---- the device ----

bool STKSetupManagerController::isDeviceSupportWirelessSetup() {
    NSAutoreleasePool pool;
    // This question carries the whole device dictionary rather than the address, so unlike the
    // password question it is also sent when the model has no address.
    CFMutableDictionaryRef request = NewRequest(kDSSettingsTypeWifiAdapterList);
    if (CFDictionaryRef device = DictAt(model_, kSTKDeviceDictionary)) {
        CFDictionarySetValue(request, kDSTrevixDetails, device);
    }
    STKSendDeviceSetupRequest(request, false); // the answer is what counts
    // The answer is read before the request is released, because it lives inside it. A request
    // that failed leaves no list, which counts as 0 adaptors and so as NO.
    bool yes = AdaptorCount(Get(request, kDSWifiAdapterList)) >= 1;
    CFRelease(request);
    return yes;
}

bool STKSetupManagerController::isAdminPasswordSet() {
    CFStringRef uri = deviceURI();
    if (uri == nullptr) {
        return false;
    }
    NSAutoreleasePool pool;
    CFMutableDictionaryRef request = NewRequest(kDSSettingsTypePasswordProtectionStatus);
    CFDictionarySetValue(request, kDSDeviceURI, uri);
    // Both parts are needed: a failed request must not pass for a protected device, and a request
    // that succeeds without a status reads as false. In either case populatePluginsList goes on to
    // rule set C.
    bool yes = STKSendDeviceSetupRequest(request, false) && BoolOf(Get(request, kDSPasswordProtectionStatus));
    CFRelease(request);
    return yes;
}

bool STKSetupManagerController::canLoadDirectPrintOptin() {
    CFStringRef uri = deviceURI();
    NSAutoreleasePool pool;
    // Makes a plug-in object for this one question and releases it below. Without an address, or
    // when no object comes back, the tests after it stop at the first part and the answer is NO.
    NSObject* plugin = uri ? STKNewDeviceSetupPlugin(STKDeviceSetupPluginClass(), uri) : nullptr;
    SEL question = QV_SEL("isDirectPrintOptinSupportedAndDisabled");
    bool yes = plugin && plugin->respondsToSelector(question) && BoolOf(plugin->performSelector(question));
    NSRelease(plugin);
    return yes;
}

bool STKSetupManagerController::canLoadCartridgeProtectionPlugin() {
    CFStringRef uri = deviceURI();
    NSAutoreleasePool pool;
    NSObject* plugin = uri ? STKNewDeviceSetupPlugin(STKDeviceSetupPluginClass(), uri) : nullptr;
    // Worked like canLoadDirectPrintOptin, with another selector. Asking respondsToSelector first
    // lets a device plug-in that lacks the question count as NO instead of failing on an unknown
    // selector.
    SEL question = QV_SEL("isCartridgeProtectionSupportedAndDisabled");
    bool yes = plugin && plugin->respondsToSelector(question) && BoolOf(plugin->performSelector(question));
    NSRelease(plugin);
    return yes;
}

bool STKSetupManagerController::shouldDisplayWidgetPanel() {
    SInt32 version = 0;
    if (Gestalt(gestaltSystemVersion, &version) != noErr) {
        version = 0;
    }
    // The version is coded in hexadecimal digits: 10.3.9 is 0x1039 and 10.4.0 is 0x1040, so
    // everything up to 0x103F is some 10.3 or older. A failed call leaves 0 and answers NO.
    return version > 0x103F;
}

// ---- the list ----

CFArrayRef STKSetupManagerController::getPluginsList() {
    // The test is for null, not for emptiness: a list without steps is kept and not rebuilt. After
    // Continue has shortened the list, later calls return the shortened one.
    if (!list_) {
        populatePluginsList();
    }
    return list_;
}

void STKSetupManagerController::populatePluginsList() {
    NSAutoreleasePool pool;
    list_ = nullptr;
    // Both flags start as false on each build, because the rule sets set them to true in some
    // branches but never back. Keep this ahead of the rule sets.
    setObject(kCFBooleanFalse, kSTKSkipWebServiceOptInKey);
    setObject(kCFBooleanFalse, kSTKPasswordProtectionStatus);
    CFStringRef identifier =
        CFBundleGetMainBundle() ? CFBundleGetIdentifier(CFBundleGetMainBundle()) : nullptr;
    // One identifier cannot equal both names, so at most one of the two flags is set. In a host
    // that is neither, rule sets B and C leave out the steps tied to a host, such as
    // "termsview.plugin".
    setupAssistant_ = StringIs(identifier, CFSTR("com.qv.SetupAssistant"));
    installerHost_ = StringIs(identifier, CFSTR("com.qv.Installer"));

    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    // A missing connection type reads as 0, which matches none of the kinds 1, 2 and 5: rule sets
    // B and C then take nothing from the property list.
    long deviceConn = IntOf(Get(DictAt(model_, CFSTR("DeviceDictionary")), kSTKConnectionType));
    // Presence and value are kept apart: any choice, even one that is not 7, stops the rule sets
    // from offering the wireless step on their own for connection 1.
    id chosen = Get(DictAt(model_, kSTKSetupSelectDeviceConnectionTypeKey), kSTKConnectionType);
    bool chosenPresent = chosen != nullptr;
    bool chosenWireless = chosenPresent && IntOf(chosen) == 7;

    // The option is a set of bits and 8 is the one tested: 12 & 8 is 8 and leads on to the longer
    // lists, 4 & 8 is 0 and gives the short list, as does a missing option. This test comes first,
    // so the password question is not sent from here for the short list.
    if (STKUtilities::isInstallerApp() && (IntOf(Get(model_, kSTKCustomInstallOption)) & 8) == 0) {
        Log("STKSetupManagerController: the installer's short list");
        applyRuleSetA(list, deviceConn, chosenPresent, chosenWireless);
    } else if (isAdminPasswordSet()) {
        Log("STKSetupManagerController: the list of a device with an administrator password");
        applyRuleSetB(list, deviceConn);
    } else {
        Log("STKSetupManagerController: the full list for connection %ld", deviceConn);
        applyRuleSetC(list, deviceConn, chosenPresent, chosenWireless);
    }
    // The finished list is an immutable copy. It retains the entries, which keeps the autoreleased
    // copies alive when the pool of this method drains.
    list_ = NSRef<CFArrayRef>::adopt(CFArrayCreateCopy(nullptr, list));
    CFRelease(list);
    Log("STKSetupManagerController: steps %@", list_.get());
}

void STKSetupManagerController::applyRuleSetA(CFMutableArrayRef list, long deviceConn, bool chosenPresent,
                                              bool chosenWireless) {
    bool wirelessAdded = false;
    if (chosenWireless && isDeviceSupportWirelessSetup()) {
        CFArrayAppendValue(list, getWiFiPluginEntry());
    }
    // Cannot run together with the block above, since a wireless choice is also a present one, so
    // the step is added once at most. The password is asked here because rule set A is chosen
    // before populatePluginsList gets to that question. The cheap tests stand first to spare the
    // device needless requests.
    if (deviceConn == 1 && !chosenPresent && isDeviceSupportWirelessSetup() && !isAdminPasswordSet()) {
        CFArrayAppendValue(list, getWiFiPluginEntry());
        wirelessAdded = true;
    }
    if (CFDictionaryRef queue = getPrinterQueuePluginEntryWithUI(deviceConn != 1 || wirelessAdded)) {
        CFArrayAppendValue(list, queue);
    }
    if (BoolOf(Get(model_, kSTKCirrelOfferSelectedKey))) {
        // Each lookup is checked because the property list may lack the entry, and a null must not
        // go into an array that retains its values. Firmware comes before the web services
        // whatever the order in the file.
        if (CFDictionaryRef firmware = getFirmwareUpdatePluginEntry()) {
            CFArrayAppendValue(list, firmware);
        }
        if (CFDictionaryRef services = getWebServicesPluginEntry()) {
            CFArrayAppendValue(list, services);
        }
    }
    // What counts is whether an answer is stored, not what it is: a stored false also keeps the
    // registration step out.
    if (Get(model_, kSTKWebRegistrationOptIn) == nullptr) {
        CFArrayAppendValue(list, getWebRegistrationPluginEntry());
    }
}

void STKSetupManagerController::applyRuleSetB(CFMutableArrayRef list, long deviceConn) {
    // Stands before the check of the property list, so the model records the password even when
    // there are no steps to walk.
    setObject(kCFBooleanTrue, kSTKPasswordProtectionStatus);
    id entries = Get(plist_, kSetupPluginsKey);
    if (entries == nullptr || CFGetTypeID(entries) != CFArrayGetTypeID()) {
        return;
    }
    auto array = static_cast<CFArrayRef>(entries);
    bool eligible = BoolOf(Get(model_, kSTKCanCheckEligibility));
    bool registrationKnown = Get(model_, kSTKWebRegistrationOptIn) != nullptr;
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        auto e = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(array, i));
        if (e == nullptr || CFGetTypeID(e) != CFDictionaryGetTypeID()) {
            continue;
        }
        if (deviceConn == 1) {
            if (TitleIs(e, CFSTR("Printer Queue"))) {
                // The flags go on the localised copy: over connection 1 the queue step stays in
                // the list with "hasUI" and "needToLoad" off. Over connection 2 below, the entry
                // is taken with the flags the file gives it.
                CFArrayAppendValue(list, WithUIFlags(LocalizedCopy(e), false));
            } else if (TitleIs(e, CFSTR("QV Albumique"))) {
                if (eligible) {
                    CFArrayAppendValue(list, LocalizedCopy(e));
                }
            } else if (TitleIs(e, CFSTR("Web Registration")) && !registrationKnown) {
                CFArrayAppendValue(list, e);
            } else if (PluginIs(e, CFSTR("termsview.plugin")) && setupAssistant_) {
                // Put in at the front wherever the file has it. Connection 1 does not ask for a
                // title in this walk, so an entry known by its plug-in name alone is found here,
                // while the branch for connection 2 passes over it.
                CFArrayInsertValueAtIndex(list, 0, e);
                setObject(kCFBooleanTrue, kSTKSkipWebServiceOptInKey);
            }
        } else if (deviceConn == 2) {
            if (!HasTitle(e)) {
                continue;
            }
            if (TitleIs(e, CFSTR("QV Albumique"))) {
                if (eligible) {
                    CFArrayAppendValue(list, LocalizedCopy(e));
                }
            } else if (TitleIs(e, CFSTR("Printer Queue"))) {
                CFArrayAppendValue(list, e);
            } else if (TitleIs(e, CFSTR("Web Registration")) && !registrationKnown) {
                CFArrayAppendValue(list, e);
            } else if (PluginIs(e, CFSTR("termsview.plugin")) && setupAssistant_) {
                CFArrayInsertValueAtIndex(list, 0, e);
                setObject(kCFBooleanTrue, kSTKSkipWebServiceOptInKey);
            }
        } else if (deviceConn == 5) {
            walkThirdKind(list, e);
        } else {
            return; // another connection lists nothing
        }
    }
}

// Shared by rule sets B and C, so a change here reaches devices with and without an administrator
// password. Two titles are accepted, and every other entry is left out by falling through both
// tests.
void STKSetupManagerController::walkThirdKind(CFMutableArrayRef list, CFDictionaryRef e) {
    if (!HasTitle(e)) {
        return;
    }
    if (TitleIs(e, CFSTR("Printer Queue"))) {
        CFArrayAppendValue(list, LocalizedCopy(e));
    } else if (TitleIs(e, CFSTR("QV Albumique")) && BoolOf(Get(model_, kSTKCanCheckEligibility))) {
        CFArrayAppendValue(list, LocalizedCopy(e));
    }
}

void STKSetupManagerController::applyRuleSetC(CFMutableArrayRef list, long deviceConn, bool chosenPresent,
                                              bool chosenWireless) {
    // Checked before the wireless step is considered: without a "Setup Plugins" array this rule
    // set lists nothing at all.
    id entries = Get(plist_, kSetupPluginsKey);
    if (entries == nullptr || CFGetTypeID(entries) != CFArrayGetTypeID()) {
        return;
    }
    bool wirelessAdded = false;
    if (chosenWireless && isDeviceSupportWirelessSetup()) {
        CFArrayAppendValue(list, getWiFiPluginEntry());
        wirelessAdded = true;
    }
    // Excludes the block above, because a wireless choice is a present choice. wirelessAdded then
    // tells walkUSB that a wireless step leads the list, and several steps there depend on it.
    if (deviceConn == 1 && !chosenPresent && isDeviceSupportWirelessSetup()) {
        CFArrayAppendValue(list, getWiFiPluginEntry());
        wirelessAdded = true;
    }
    // The wireless step may already be in the list at this point. With connection 0, a chosen type
    // of 7 and a device that has an adaptor, the list ends as that one step.
    if (deviceConn != 1 && deviceConn != 2 && deviceConn != 5) {
        return;
    }
    auto array = static_cast<CFArrayRef>(entries);
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        auto e = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(array, i));
        if (e == nullptr || CFGetTypeID(e) != CFDictionaryGetTypeID() || !HasTitle(e)) {
            continue;
        }
        if (deviceConn == 1) {
            walkUSB(list, e, wirelessAdded);
        } else if (deviceConn == 2) {
            walkNetwork(list, e);
        } else {
            walkThirdKind(list, e);
        }
    }
}

// The first matching test decides, and tests by plug-in name and by title are mixed: an entry with
// "fwupdate.plugin" and the title "Widget" is handled as firmware. An entry that matches nothing
// is appended at the end, so a new step that needs a condition needs its own branch before that.
void STKSetupManagerController::walkUSB(CFMutableArrayRef list, CFDictionaryRef e, bool wirelessAdded) {
    bool skipOffer = BoolOf(Get(model_, kSTKSkipCirrelOffer));
    // A step of the firmware or the web services: on the installer only with the user's yes to the
    // offer or to the option; elsewhere on the setup assistant; always after a wireless step.
    auto offerStep = [&](CFStringRef optIn) {
        // Both hosts need the wireless step here; over connection 1 without it, these steps stay
        // out. A missing option counts as no: on the installer with wirelessAdded set, the offer
        // unselected and the option "YES", the step goes in, and without the option it does not.
        if (installerHost_ && wirelessAdded) {
            id option = Get(model_, optIn);
            if (BoolOf(Get(model_, kSTKCirrelOfferSelectedKey)) || (option != nullptr && BoolOf(option))) {
                CFArrayAppendValue(list, e);
            }
        } else if (setupAssistant_ && wirelessAdded) {
            CFArrayAppendValue(list, e);
        }
    };
    if (PluginIs(e, CFSTR("termsview.plugin"))) {
        if (setupAssistant_ && !skipOffer) {
            // Inserting at the front reverses the order of the file and passes the wireless step.
            // With the wireless step listed, the terms entry gives terms, wireless; a later
            // "Cirrel Offer" then gives offer, terms, wireless.
            CFArrayInsertValueAtIndex(list, 0, e);
            if (!wirelessAdded) {
                setObject(kCFBooleanTrue, kSTKSkipWebServiceOptInKey);
            }
        }
    } else if (TitleIs(e, CFSTR("Cirrel Offer"))) {
        if (setupAssistant_ && wirelessAdded && !skipOffer) {
            CFArrayInsertValueAtIndex(list, 0, e);
        }
    } else if (PluginIs(e, CFSTR("hwguide.plugin"))) {
        if (installerHost_) {
            CFArrayAppendValue(list, e);
        }
    } else if (PluginIs(e, CFSTR("fwupdate.plugin")) || TitleIs(e, CFSTR("Cirrel Setup"))) {
        offerStep(kSTKAllowAutomaticDeviceUpdates);
    } else if (PluginIs(e, CFSTR("netoptin.plugin"))) {
        offerStep(kSTKWebServicesOptIn);
    } else if (TitleIs(e, CFSTR("Printer Queue"))) {
        // The queue step shows its page when a wireless step comes before it, and otherwise runs
        // with both flags off. The flags from the file are overwritten in either case.
        CFArrayAppendValue(list, WithUIFlags(LocalizedCopy(e), wirelessAdded));
    } else if (TitleIs(e, CFSTR("Sharvo"))) {
        // dropped
    } else if (TitleIs(e, CFSTR("Widget"))) {
        if (shouldDisplayWidgetPanel()) {
            CFArrayAppendValue(list, LocalizedCopy(e));
        }
    } else if (TitleIs(e, CFSTR("QV Albumique"))) {
        // The condition stands inside the branch on purpose of the result: joined to the title
        // test with "and", an ineligible entry would fall through to the last branch and be
        // appended after all. The same holds for the other nested conditions here.
        if (BoolOf(Get(model_, kSTKCanCheckEligibility))) {
            CFArrayAppendValue(list, LocalizedCopy(e));
        }
    } else if (TitleIs(e, CFSTR("Setup_Scan"))) {
        if (wirelessAdded) {
            CFArrayAppendValue(list, e);
        }
    } else if (PluginIs(e, CFSTR("directoptin.plugin"))) {
        // The device is asked when the file really has this entry, so models without it cost no
        // request while the list is built.
        if (canLoadDirectPrintOptin()) {
            CFArrayAppendValue(list, e);
        }
    } else if (PluginIs(e, CFSTR("supplylock.plugin"))) {
        if (canLoadCartridgeProtectionPlugin()) {
            CFArrayAppendValue(list, e);
        }
    } else if (TitleIs(e, CFSTR("Setup_Fax"))) {
        // dropped
    } else {
        CFArrayAppendValue(list, LocalizedCopy(e)); // "QV Discora" and every other step
    }
}

void STKSetupManagerController::walkNetwork(CFMutableArrayRef list, CFDictionaryRef e) {
    bool skipOffer = BoolOf(Get(model_, kSTKSkipCirrelOffer));
    auto offerStep = [&](CFStringRef optIn) {
        // Unlike walkUSB, no wireless step is required here: the setup assistant takes the step as
        // it is, and the installer asks for the offer or the step's own option.
        if (installerHost_) {
            id option = Get(model_, optIn);
            if (BoolOf(Get(model_, kSTKCirrelOfferSelectedKey)) || (option != nullptr && BoolOf(option))) {
                CFArrayAppendValue(list, e);
            }
        } else if (setupAssistant_) {
            CFArrayAppendValue(list, e);
        }
    };
    if (PluginIs(e, CFSTR("termsview.plugin")) || TitleIs(e, CFSTR("Cirrel Offer"))) {
        // Terms and offer share one rule here, and both go to the front, so of two such entries
        // the later one in the file comes first in the list. The key for skipping the web service
        // opt-in is not touched in this walk.
        if (setupAssistant_ && !skipOffer) {
            CFArrayInsertValueAtIndex(list, 0, e);
        }
    } else if (PluginIs(e, CFSTR("hwguide.plugin"))) {
        if (installerHost_) {
            CFArrayAppendValue(list, e);
        }
    } else if (PluginIs(e, CFSTR("fwupdate.plugin")) || TitleIs(e, CFSTR("Cirrel Setup"))) {
        offerStep(kSTKAllowAutomaticDeviceUpdates);
    } else if (PluginIs(e, CFSTR("netoptin.plugin"))) {
        offerStep(kSTKWebServicesOptIn);
    } else if (TitleIs(e, CFSTR("Widget"))) {
        if (shouldDisplayWidgetPanel()) {
            CFArrayAppendValue(list, LocalizedCopy(e));
        }
    } else if (TitleIs(e, CFSTR("QV Discora"))) {
        // dropped
    } else if (TitleIs(e, CFSTR("QV Albumique"))) {
        if (BoolOf(Get(model_, kSTKCanCheckEligibility))) {
            CFArrayAppendValue(list, LocalizedCopy(e));
        }
    } else if (PluginIs(e, CFSTR("directoptin.plugin"))) {
        if (canLoadDirectPrintOptin()) {
            CFArrayAppendValue(list, e);
        }
    } else if (PluginIs(e, CFSTR("supplylock.plugin"))) {
        if (canLoadCartridgeProtectionPlugin()) {
            CFArrayAppendValue(list, e);
        }
    } else if (TitleIs(e, CFSTR("Setup_Fax"))) {
        // dropped
    } else {
        // The default is to keep: a step the code does not know is listed with its title
        // localised. That is why the dropped titles above need empty branches of their own.
        CFArrayAppendValue(list, LocalizedCopy(e)); // "Printer Queue", "Setup_Scan", "Sharvo" and others
    }
}

// ---- Continue ----

bool STKSetupManagerController::showDisabledFeaturesWarningSheet() {
    NSAutoreleasePool pool;
    CFArrayRef none = CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
    // Emptied first, so that each early return below leaves an empty list in the model and not the
    // features of an earlier run.
    setObject(none, kSTKDeviceDisabledFeatures);
    CFRelease(none);
    CFStringRef uri = deviceURI();
    if (uri == nullptr) {
        return false;
    }
    // The features the steps need, one row of them an entry at most.
    const CFStringRef webPrinting[] = {CFSTR("CirrelOffer.plugin"), CFSTR("CirrelSetup.plugin"),
                                       CFSTR("netoptin.plugin")};
    auto isWebPrinting = [&](CFDictionaryRef e) {
        for (CFStringRef name : webPrinting) {
            if (PluginIs(e, name)) {
                return true;
            }
        }
        return false;
    };
    // Borrowed from list_, which is replaced further down. The old array may go at that moment, so
    // steps must not be read after the new list is adopted.
    CFArrayRef steps = getPluginsList();
    CFMutableArrayRef features = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFIndex i = 0; i < CFArrayGetCount(steps); ++i) {
        auto e = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(steps, i));
        if (!HasTitle(e)) {
            continue;
        }
        if (TitleIs(e, CFSTR("Setup_Fax"))) {
            CFArrayAppendValue(features, kSTKFaxDeviceFeature);
        } else if (TitleIs(e, CFSTR("Setup_Scan"))) {
            // One scan step stands for two features, as it serves two destinations. The answer for
            // both is needed below to decide whether the step still has a use.
            CFArrayAppendValue(features, kSTKScanToEmailFeature);
            CFArrayAppendValue(features, kSTKScanToNetworkFolderFeature);
        } else if (TitleIs(e, CFSTR("Wireless Setup"))) {
            CFArrayAppendValue(features, kSTKIOManagementWirelessFeature);
        } else if (isWebPrinting(e)) {
            CFArrayAppendValue(features, kSTKCirrelFeature);
        }
    }
    // Compares by content, since the arrays use the CFType callbacks, so a feature name made by
    // the plug-in matches the constant. A null array contains nothing.
    auto has = [](CFArrayRef a, CFStringRef name) {
        return a && CFArrayContainsValue(a, CFRangeMake(0, CFArrayGetCount(a)), name);
    };
    // The walks leave "Setup_Fax" out, so a device with a fax driver would not be asked about its
    // fax. The driver path adds the question, and the flag remembers that no step stands behind
    // it.
    bool faxFromDriver = false;
    if (Get(DictAt(plist_, kDeviceDetailsKey), CFSTR("FaxDriverPath")) != nullptr &&
        !has(features, kSTKFaxDeviceFeature)) {
        CFArrayAppendValue(features, kSTKFaxDeviceFeature);
        faxFromDriver = true;
    }
    const NSClass* cls = STKDeviceSetupPluginClass();
    // The question goes to the class, not to an object, and a plug-in without it ends the check
    // with the list unchanged. The features array has to be released on this way out too.
    if (cls == nullptr ||
        !QVClassRespondsToSelector(cls, QV_SEL("getDisabledFeaturesForDevice:withFeatures:"))) {
        CFRelease(features);
        return false;
    }
    id answer =
        QVPerformClassSelector(cls, QV_SEL("getDisabledFeaturesForDevice:withFeatures:"), uri, features);
    Log("STKSetupManagerController: features %@, disabled %@", features, answer);
    CFRelease(features);
    auto disabled =
        answer && CFGetTypeID(answer) == CFArrayGetTypeID() ? static_cast<CFArrayRef>(answer) : nullptr;
    // A wrong type, no answer and an empty list all mean that nothing is disabled: the steps and
    // the buttons stay as they are.
    if (disabled == nullptr || CFArrayGetCount(disabled) == 0) {
        return false;
    }
    if (principal_ != nullptr) {
        for (int b = 1; b <= 4; ++b) {
            principal_->setIsButtonEnabled(b, false);
        }
    }
    bool wirelessOff = has(disabled, kSTKIOManagementWirelessFeature);
    bool emailOff = has(disabled, kSTKScanToEmailFeature),
         folderOff = has(disabled, kSTKScanToNetworkFolderFeature);
    bool removed = false;
    CFMutableArrayRef kept = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFIndex i = 0; i < CFArrayGetCount(steps); ++i) {
        auto e = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(steps, i));
        bool scan = TitleIs(e, CFSTR("Setup_Scan"));
        bool drop = false;
        // The first test that fits decides. With e-mail and folder both off the scan step goes;
        // with e-mail off and the folder still on, the next branch keeps it.
        if (scan && emailOff && folderOff) {
            drop = true;
        } else if (scan && (emailOff || folderOff)) {
            drop = false; // one scan destination is still there
        } else if ((TitleIs(e, CFSTR("Wireless Setup")) || scan) && wirelessOff) {
            drop = true;
        } else if (isWebPrinting(e) && (wirelessOff || has(disabled, kSTKCirrelFeature))) {
            // Web printing steps go when either feature is disabled, the wireless one or their
            // own, so the answer need not name both.
            drop = true;
        }
        if (drop) {
            removed = true;
        } else {
            CFArrayAppendValue(kept, e);
        }
    }
    // No step is dropped for the fax driver, so the loop cannot notice it. Counting it as removed
    // brings up the warning even though the list keeps its length.
    if (!removed && faxFromDriver && has(disabled, kSTKFaxDeviceFeature)) {
        removed = true;
    }
    if (wirelessOff) {
        for (CFIndex i = 0; i < CFArrayGetCount(kept); ++i) {
            auto e = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(kept, i));
            if (TitleIs(e, CFSTR("Printer Queue"))) {
                CFArraySetValueAtIndex(kept, i, ImmutableCopy(WithUIFlags(MutableCopy(e), false)));
                break;
            }
        }
    }
    // Replaces the empty array from the start, and does so whether or not a step was dropped.
    setObject(disabled, kSTKDeviceDisabledFeatures);
    if (removed) {
        if (principal_ != nullptr) {
            // The progress sheet makes room for the warning; the end handler brings it back while
            // it talks to the device.
            principal_->hideProgressSheet();
        }
        NSAlert* alert =
            NSAlert::alertWithMessageText(Localized(CFSTR("DisableFeature_Warning_Title")), CFSTR("OK"),
                                          nullptr, nullptr, Localized(CFSTR("DisableFeature_Warning_Info")));
        NSWindow* window = principal_ ? NSObjectCast<NSWindow>(principal_->mainWindow()) : nullptr;
        if (window == nullptr) {
            window = NSApp->mainWindow();
        }
        list_ = NSRef<CFArrayRef>::adopt(CFArrayCreateCopy(nullptr, kept));
        CFRelease(kept);
        Log("STKSetupManagerController: steps after the disabled features %@", list_.get());
        if (principal_ != nullptr) {
            // Must be set before the alert starts: without a window the end handler runs inside
            // this method and clears the flag, and setting it afterwards would leave it up for
            // good.
            principal_->warningUp_ = true; // until the sheet's end
        }
        if (window != nullptr) {
            alert->beginSheetModalForWindow(
                window, NSId(this), QV_SEL("disabledFeaturesWarningSheetDidEnd:returnCode:contextInfo:"),
                nullptr);
        } else {
            // No window to hang it on: the alert on its own, then the same end.
            NSInteger code = alert->runModal();
            // The handler takes objects, so the code is wrapped in a number. It ignores the value,
            // and the number can be released as soon as the call returns.
            CFNumberRef number = CFNumberCreate(nullptr, kCFNumberLongType, &code);
            disabledFeaturesWarningSheetDidEnd(NSId(alert), number, nullptr);
            CFRelease(number);
        }
        // The end handler moves the flow on, and in the case without a window it has already done
        // so by now. The caller must not go to the next step itself on true.
        return true;
    }
    list_ = NSRef<CFArrayRef>::adopt(CFArrayCreateCopy(nullptr, kept));
    CFRelease(kept);
    return false;
}

void STKSetupManagerController::disabledFeaturesWarningSheetDidEnd(id alert, id, id) {
    // An alert's sheet is still on screen while its end handler runs. It is taken down here first,
    // so that the progress sheet does not come up behind it.
    if (auto* a = NSObjectCast<NSAlert>(alert)) {
        a->window()->orderOut(nullptr);
    }
    STKSetupManagerInterface* principal = principal_;
    if (principal != nullptr) {
        principal->warningUp_ = false;
        principal->showProgressSheet();
    }
    // The clock is set before the details are read, and both run between showing and hiding the
    // progress sheet, as each sends a request to the device.
    setSystemDate();
    readDeviceDetails();
    if (principal != nullptr) {
        principal->hideProgressSheet();
        // Stays last: the device details must be in the model copy and the progress sheet gone
        // before the flow leaves this step.
        principal->gotoNextPlugin(); // whichever button closed it, the flow goes on
    }
}

void STKSetupManagerController::setSystemDate() {
    NSAutoreleasePool pool;
    CFStringRef uri = deviceURI();
    if (uri == nullptr || STKDeviceSetupPluginClass() == nullptr) {
        return;
    }
    // The request names the setting and the device but holds no date, so the time is not chosen
    // here. The true in the call sets it apart from the reading requests, which pass false.
    CFMutableDictionaryRef request = NewRequest(kDSSettingsTypeSystemDate);
    CFDictionarySetValue(request, kDSDeviceURI, uri);
    STKSendDeviceSetupRequest(request, true); // not reported either way
    CFRelease(request);
}

void STKSetupManagerController::readDeviceDetails() {
    NSAutoreleasePool pool;
    CFStringRef uri = deviceURI();
    if (uri == nullptr || STKDeviceSetupPluginClass() == nullptr) {
        return;
    }
    CFMutableDictionaryRef request = NewRequest(kDSSettingsTypeDeviceInfo);
    CFDictionarySetValue(request, kDSDeviceURI, uri);
    STKSendDeviceSetupRequest(request, false);
    // The dictionary stored is the request itself, so the details also contain the settings type
    // and the address. The model retains it, and the release below gives up the reference from
    // NewRequest.
    setObject(request, kSTKDeviceDetails); // what the device added, or only the request
    CFRelease(request);
}
