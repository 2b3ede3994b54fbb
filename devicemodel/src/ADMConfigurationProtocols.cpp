// The device configuration side's protocols, constants and value objects.

#include <devicemodel/ADMConfigurationProtocols.h>

#include <corefoundation/CFRedaction.h>

// Supplies the names, protocol descriptions and small value objects with which device settings are
// read and changed. Protocols and classes are built on first use and registered by name.
// ADMProxyConfigurationSettings keeps capabilities, current values and pending changes apart, and
// its getters look at the changes first. The other objects carry a feature's state, a firmware
// update's state, or an HTTP request and its response. DMCreateConfigurationError wraps a failure
// and can nest the HTTP status inside it.
const CFStringRef kDMConfigurationErrorDomain = CFSTR("DMConfigurationErrorDomain");
// The same string as kCFErrorUnderlyingErrorKey, so general CFError code can find the nested
// cause.
const CFStringRef kDMUnderlyingErrorKey = CFSTR("NSUnderlyingError");
const CFStringRef kDMHTTPStatusErrorDomain = CFSTR("DMHTTPStatusErrorDomain");

const CFStringRef kDMDirectPrintFeature = CFSTR("DirectPrint");
const CFStringRef kDMDirectPrintSecurityFeature = CFSTR("DirectPrintSecurity");
const CFStringRef kDMSupplyAntiTheftFeature = CFSTR("SupplyAntiTheft");
const CFStringRef kDMCirrelFeature = CFSTR("Cirrel");

// These keys index the current values as well as the pending changes, which is what lets a change
// cover a value.
const CFStringRef kDMProxyConfigurationServerNamesKey = CFSTR("ServerNames");
const CFStringRef kDMProxyConfigurationPortKey = CFSTR("Port");
const CFStringRef kDMProxyConfigurationUserNameKey = CFSTR("UserName");
const CFStringRef kDMProxyConfigurationPasswordKey = CFSTR("Password");
const CFStringRef kDMProxyConfigurationProxyTurnedOnKey = CFSTR("ProxyOn");

const CFStringRef kDMHTTPGetMethod = CFSTR("GET");
const CFStringRef kDMHTTPPutMethod = CFSTR("PUT");
const CFStringRef kDMHTTPPostMethod = CFSTR("POST");
const CFStringRef kDMHTTPHeadMethod = CFSTR("HEAD");

// ---- protocols ----
const NSProtocol& ADMIOManagement::protocol() {
    // A function-local static exists as soon as anyone asks for it, even during another file's
    // static initialization. The listed strings are selectors, so each colon stands for one
    // argument and must match the method.
    static const NSProtocol p("ADMIOManagement", {&ADMInterface::protocol()},
                              {"scheduleRetrieveProxyConfigurationSettings",
                               "scheduleUpdateProxyConfigurationSettings:"});
    return p;
}
QV_REGISTER_PROTOCOL(ADMIOManagement, ADMIOManagement::protocol());

const NSProtocol& ADMCirrelManagement::protocol() {
    static const NSProtocol p("ADMCirrelManagement", {&ADMInterface::protocol()},
                              {"scheduleRegisterWithCIRRELServer", "scheduleRetrieveCIRRELRegistrationStatus"});
    return p;
}
QV_REGISTER_PROTOCOL(ADMCirrelManagement, ADMCirrelManagement::protocol());

const NSProtocol& ADMFirmwareUpdateManagement::protocol() {
    static const NSProtocol p("ADMFirmwareUpdateManagement", {&ADMInterface::protocol()},
                              {"checkForUpdatesWithError:", "firmwareUpdateStatusWithError:"});
    return p;
}
QV_REGISTER_PROTOCOL(ADMFirmwareUpdateManagement, ADMFirmwareUpdateManagement::protocol());

const NSProtocol& IDMDeviceConfiguration::protocol() {
    static const NSProtocol p("IDMDeviceConfiguration", {&ADMInterface::protocol()},
                              {"scheduleRetrieveSettingsForFeatureWithName:", "scheduleChangeFeatureSettings:"});
    return p;
}
QV_REGISTER_PROTOCOL(IDMDeviceConfiguration, IDMDeviceConfiguration::protocol());

const NSProtocol& ADMHTTPAccessProvider::protocol() {
    static const NSProtocol p("ADMHTTPAccessProvider", {&ADMInterface::protocol()},
                              {"setParameters:", "performRequest:error:"});
    return p;
}
QV_REGISTER_PROTOCOL(ADMHTTPAccessProvider, ADMHTTPAccessProvider::protocol());

namespace {

CFMutableDictionaryRef NewDictionary() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

// Accepts a CFBoolean or a CFNumber, where any nonzero integer is true. A missing key, a null
// dictionary or another type gives false, so the string "true" reads as false.
bool BoolIn(CFDictionaryRef d, CFStringRef key) {
    CFTypeRef v = d ? CFDictionaryGetValue(d, key) : nullptr;
    if (v && CFGetTypeID(v) == CFBooleanGetTypeID()) {
        return CFBooleanGetValue(static_cast<CFBooleanRef>(v));
    }
    if (v && CFGetTypeID(v) == CFNumberGetTypeID()) {
        long n = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongType, &n);
        return n != 0;
    }
    return false;
}

// Each capability is itself a dictionary stored under the setting's key. An entry of any other
// type is treated as absent, and the result is borrowed from the outer dictionary.
CFDictionaryRef CapabilityOf(CFDictionaryRef capabilities, CFStringRef key) {
    CFTypeRef v = capabilities && key ? CFDictionaryGetValue(capabilities, key) : nullptr;
    return v && CFGetTypeID(v) == CFDictionaryGetTypeID() ? static_cast<CFDictionaryRef>(v) : nullptr;
}

} // namespace

// Returns an error the caller must release. An httpStatus of 0 means there was no HTTP answer and
// adds no cause. With code 7 and status 404, the outer error has code 7 in the configuration
// domain, and under it sits an error with code 404 in the HTTP status domain.
CFErrorRef DMCreateConfigurationError(CFIndex code, CFStringRef description, long httpStatus) {
    CFMutableDictionaryRef info = NewDictionary();
    if (description) {
        CFDictionarySetValue(info, kCFErrorLocalizedDescriptionKey, description);
    }
    if (httpStatus != 0) {
        CFMutableDictionaryRef underInfo = NewDictionary();
        CFStringRef text = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("The device answered HTTP %ld"), httpStatus);
        CFDictionarySetValue(underInfo, kCFErrorLocalizedDescriptionKey, text);
        // The dictionary holds its own reference to the text, so the local one is dropped. The
        // same goes for the nested error below.
        CFRelease(text);
        CFErrorRef under = CFErrorCreate(nullptr, kDMHTTPStatusErrorDomain, httpStatus, underInfo);
        CFRelease(underInfo);
        CFDictionarySetValue(info, kDMUnderlyingErrorKey, under);
        CFRelease(under);
    }
    CFErrorRef error = CFErrorCreate(nullptr, kDMConfigurationErrorDomain, code, info);
    CFRelease(info);
    return error;
}

// ---- ADMProxyConfigurationSettings ----
const NSClass& ADMProxyConfigurationSettings::classObject() {
    static const NSClass c =
        NSClass::make<ADMProxyConfigurationSettings, NSObject>("ADMProxyConfigurationSettings");
    return c;
}
QV_REGISTER_CLASS(ADMProxyConfigurationSettings);

// Works on copies, so later changes to the caller's dictionaries do not show here. Null arguments
// become empty dictionaries, which means nothing is supported and no value is known.
ADMProxyConfigurationSettings* ADMProxyConfigurationSettings::initWithCapabilities(CFDictionaryRef capabilities,
                                                                                   CFDictionaryRef values) {
    capabilities_ = NSRef<CFDictionaryRef>::adopt(
        capabilities ? CFDictionaryCreateCopy(nullptr, capabilities) : NewDictionary());
    values_ = NSRef<CFMutableDictionaryRef>::adopt(
        values ? CFDictionaryCreateMutableCopy(nullptr, 0, values) : NewDictionary());
    // A password that came with the current values is dropped, which leaves changes_ as the place
    // where one can appear.
    CFDictionaryRemoveValue(values_, kDMProxyConfigurationPasswordKey);
    changes_ = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary());
    return this;
}

// A key with no capability entry counts as unsupported.
bool ADMProxyConfigurationSettings::isKeySupported(CFStringRef key) const {
    return BoolIn(CapabilityOf(capabilities_, key), CFSTR("Supported"));
}

// A key with no entry is not read-only either, so false alone does not mean the setting can be
// changed; isKeySupported has to be asked too.
bool ADMProxyConfigurationSettings::isKeyReadOnly(CFStringRef key) const {
    return BoolIn(CapabilityOf(capabilities_, key), CFSTR("ReadOnly"));
}

// The range starts at 0. A numeric RangeLength decides its length; without one, a supported key
// gets 1 and any other key 0. So RangeLength 65536 gives the values 0 to 65535, and a negative
// length such as -5 becomes the empty range {0, 0}.
CFRange ADMProxyConfigurationSettings::supportedRangeOfValuesForKey(CFStringRef key) const {
    CFDictionaryRef c = CapabilityOf(capabilities_, key);
    CFTypeRef v = c ? CFDictionaryGetValue(c, CFSTR("RangeLength")) : nullptr;
    long length = c && isKeySupported(key) ? 1 : 0;
    if (v && CFGetTypeID(v) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongType, &length);
    }
    return CFRangeMake(0, length < 0 ? 0 : length);
}

// A pending change hides the current value. The result is borrowed and may go away when the key is
// changed again.
CFTypeRef ADMProxyConfigurationSettings::valueFor(CFStringRef key) const {
    CFTypeRef v = changes_ ? CFDictionaryGetValue(changes_, key) : nullptr;
    return v ? v : (values_ ? CFDictionaryGetValue(values_, key) : nullptr);
}

// Null withdraws the pending change and does not clear the setting. With a current port of 80,
// changing to 8080 and then to null makes the getter answer 80 again. values_ itself stays as it
// was.
void ADMProxyConfigurationSettings::change(CFStringRef key, CFTypeRef value) {
    if (value) {
        CFDictionarySetValue(changes_, key, value);
    } else {
        CFDictionaryRemoveValue(changes_, key);
    }
}

void ADMProxyConfigurationSettings::setProxyServerNames(CFArrayRef names) {
    change(kDMProxyConfigurationServerNamesKey, names);
}
void ADMProxyConfigurationSettings::setProxyPort(CFNumberRef port) {
    change(kDMProxyConfigurationPortKey, port);
}
void ADMProxyConfigurationSettings::setUserName(CFStringRef name) {
    change(kDMProxyConfigurationUserNameKey, name);
}
void ADMProxyConfigurationSettings::setPassword(CFStringRef password) {
    change(kDMProxyConfigurationPasswordKey, password);
}
void ADMProxyConfigurationSettings::setProxyTurnedOn(bool on) {
    // Turning the proxy off is stored as an explicit false. Passing null instead would let a true
    // in the current values show through.
    change(kDMProxyConfigurationProxyTurnedOnKey, on ? kCFBooleanTrue : kCFBooleanFalse);
}

CFArrayRef ADMProxyConfigurationSettings::proxyServerNames() const {
    CFTypeRef v = valueFor(kDMProxyConfigurationServerNamesKey);
    // The current values come from outside and may hold another type, which reads as no value. The
    // getters below test their types in the same way.
    return v && CFGetTypeID(v) == CFArrayGetTypeID() ? static_cast<CFArrayRef>(v) : nullptr;
}
CFNumberRef ADMProxyConfigurationSettings::proxyPort() const {
    CFTypeRef v = valueFor(kDMProxyConfigurationPortKey);
    return v && CFGetTypeID(v) == CFNumberGetTypeID() ? static_cast<CFNumberRef>(v) : nullptr;
}
CFStringRef ADMProxyConfigurationSettings::userName() const {
    CFTypeRef v = valueFor(kDMProxyConfigurationUserNameKey);
    return v && CFGetTypeID(v) == CFStringGetTypeID() ? static_cast<CFStringRef>(v) : nullptr;
}
bool ADMProxyConfigurationSettings::isProxyTurnedOn() const {
    CFTypeRef v = valueFor(kDMProxyConfigurationProxyTurnedOnKey);
    // Only a real CFBoolean counts as on; a number 1, which BoolIn would accept, reads as off.
    return v && CFGetTypeID(v) == CFBooleanGetTypeID() && CFBooleanGetValue(static_cast<CFBooleanRef>(v));
}

// Needs initWithCapabilities to have run, as both dictionaries are used without a null test. The
// caller owns the returned string.
CFStringRef ADMProxyConfigurationSettings::copyDescription() const {
    // Changes are laid over a temporary copy, so describing the object does not merge them into
    // values_.
    CFMutableDictionaryRef all = CFDictionaryCreateMutableCopy(nullptr, 0, values_);
    CFDictionaryApplyFunction(
        changes_,
        [](const void* k, const void* v, void* context) {
            // The callback is a plain C function and cannot capture anything, so the target
            // dictionary travels as the context argument.
            CFDictionarySetValue(static_cast<CFMutableDictionaryRef>(context), k, v);
        },
        all);
    // The password is named a secret by its key: masked.
    CFStringRef d = CFRedactionCopyDescription(all);
    CFRelease(all);
    return d;
}

// ---- ADMFeatureSettings ----
const NSClass& ADMFeatureSettings::classObject() {
    static const NSClass c = NSClass::make<ADMFeatureSettings, NSObject>("ADMFeatureSettings");
    return c;
}
QV_REGISTER_CLASS(ADMFeatureSettings);

ADMFeatureSettings* ADMFeatureSettings::initWithFeatureName(CFStringRef name, bool supported, bool enabled) {
    name_ = name;
    supported_ = supported;
    enabled_ = enabled;
    return this;
}

// Drops any earlier passphrase whichever way the feature is switched, so an old one cannot stay
// attached to a later plain change.
void ADMFeatureSettings::setEnabled(bool enabled) {
    enabled_ = enabled;
    passphrase_ = nullptr;
}

// A passphrase implies enabling; disabling goes through setEnabled. A null passphrase has the same
// effect as setEnabled(true).
void ADMFeatureSettings::setEnabledWithPassphrase(CFStringRef passphrase) {
    enabled_ = true;
    passphrase_ = passphrase;
}

// Tells only whether a passphrase is set. The mask has a fixed width, so it does not give away the
// length either.
CFStringRef ADMFeatureSettings::copyDescription() const {
    return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("<ADMFeatureSettings %@: %s, %s%s>"),
                                    name_ ? name_.get() : CFSTR("?"), supported_ ? "supported" : "not supported",
                                    enabled_ ? "enabled" : "disabled", passphrase_ ? ", passphrase ********" : "");
}

// ---- ADMFirmwareUpdateStatus ----
const NSClass& ADMFirmwareUpdateStatus::classObject() {
    static const NSClass c = NSClass::make<ADMFirmwareUpdateStatus, NSObject>("ADMFirmwareUpdateStatus");
    return c;
}
QV_REGISTER_CLASS(ADMFirmwareUpdateStatus);

// The state is held both as a plain long and as a CFNumber, so code that changes one must change
// the other. adopt takes over the reference from CFNumberCreate, which is why nothing is released
// here.
ADMFirmwareUpdateStatus* ADMFirmwareUpdateStatus::initWithState(long state, long errorCode) {
    stateValue_ = state;
    state_ = NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberLongType, &state));
    errorCode_ = NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberLongType, &errorCode));
    return this;
}

CFStringRef ADMFirmwareUpdateStatus::copyDescription() const {
    // get() is needed because the format function takes C variable arguments, which want the bare
    // pointer and not the NSRef object.
    return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("<ADMFirmwareUpdateStatus state %@ error %@>"),
                                    state_.get(), errorCode_.get());
}

// ---- ADMHTTPRequest, ADMHTTPResponse ----
const NSClass& ADMHTTPRequest::classObject() {
    static const NSClass c = NSClass::make<ADMHTTPRequest, NSObject>("ADMHTTPRequest");
    return c;
}
QV_REGISTER_CLASS(ADMHTTPRequest);

// A request needs both a method and a URL. On failure the object releases itself and returns null,
// so the caller must use the result and must not release the original pointer.
ADMHTTPRequest* ADMHTTPRequest::initWithMethod(CFStringRef method, CFStringRef url) {
    if (method == nullptr || url == nullptr) {
        release();
        return nullptr;
    }
    method_ = method;
    url_ = url;
    return this;
}

// Body and content type are replaced together, so a new body cannot keep the type of the old one.
// Null for both clears them.
void ADMHTTPRequest::setBody(CFDataRef body, CFStringRef contentType) {
    body_ = body;
    contentType_ = contentType;
}

const NSClass& ADMHTTPResponse::classObject() {
    static const NSClass c = NSClass::make<ADMHTTPResponse, NSObject>("ADMHTTPResponse");
    return c;
}
QV_REGISTER_CLASS(ADMHTTPResponse);

// Takes any status and accepts null data or content type, so unlike the request's initializer it
// does not fail.
ADMHTTPResponse* ADMHTTPResponse::initWithStatusCode(long status, CFDataRef data, CFStringRef contentType) {
    status_ = status;
    data_ = data;
    contentType_ = contentType;
    return this;
}
