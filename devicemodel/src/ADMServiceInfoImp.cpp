// Service infos.

#include <devicemodel/ADMBaseDiscovery.h>
#include <devicemodel/ADMImplementorProtocols.h>
#include <devicemodel/ADMLogger.h>
#include <devicemodel/ADMModelInfoImp.h>
#include <devicemodel/ADMModelInfoManager.h>
#include <devicemodel/ADMPlugInManager.h>
#include <devicemodel/ADMServiceInfoImp.h>
#include <devicemodel/ADMServiceResolver.h>
#include <devicemodel/ADMServiceURI.h>
#include <devicemodel/DMConstants.h>
#include <devicemodel/DMExtensions.h>

#include "DMSupport.h"
#include "DMVendorNames.h"

#include <atomic>
#include <vector>

using qv::dm::Lowercased;
using qv::dm::StringFor;

namespace {

// Keeps the description of one service in a dictionary, container_, and answers questions about
// it, filling gaps on demand from the URI, the model database or the device. An info starts from a
// URI, a description or archived data; resolving hands it to a resolver, whose finish call merges
// the findings, sets the state and tells the delegate. lock_ guards the description, delegate,
// resolver and scheduling, and deviceLock_ the device. Both are recursive, since methods call one
// another while holding them. Where both are needed, lock_ comes first.
CFMutableDictionaryRef NewDictionary(CFIndex capacity) {
    return CFDictionaryCreateMutable(nullptr, capacity, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

// The extra autoreleased reference keeps a value usable after the lock is released, even if
// another thread then replaces the entry in the container. Null passes through.
template <typename P> P Keep(P p) {
    return p ? static_cast<P>(CFAutorelease(CFRetain(p))) : nullptr;
}

// A query of one pair for the plug-in manager. The value must not be null, as the dictionary
// retains it, so callers test it beforehand.
CFDictionaryRef Matching(CFStringRef key, CFTypeRef value) {
    const void* k = key;
    const void* v = value;
    return static_cast<CFDictionaryRef>(CFAutorelease(CFDictionaryCreate(
        nullptr, &k, &v, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks)));
}

// Two missing values count as equal, while a missing and a present one differ. CFEqual must not be
// given null, hence the tests before it.
bool SameOrBothMissing(CFTypeRef a, CFTypeRef b) {
    return (a == nullptr && b == nullptr) || (a != nullptr && b != nullptr && CFEqual(a, b));
}

// Entries of from replace those with the same key, so the order of calls decides which source
// wins: {a: 1, b: 2} with {b: 3} added becomes {a: 1, b: 3}. A null source adds nothing.
void AddEntries(CFMutableDictionaryRef to, CFDictionaryRef from) {
    if (from == nullptr) {
        return;
    }
    CFIndex n = CFDictionaryGetCount(from);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(from, keys.data(), values.data());
    for (CFIndex i = 0; i < n; ++i) {
        CFDictionarySetValue(to, keys[static_cast<size_t>(i)], values[static_cast<size_t>(i)]);
    }
}

bool IsString(CFTypeRef v) {
    return v != nullptr && CFGetTypeID(v) == CFStringGetTypeID();
}

// What an archived description may hold: the description's keys with texts, "params" with the connection
// parameters.
const CFStringRef* SpecTextKeys(size_t* n) {
    static const CFStringRef* keys = [] {
        // The count handed out below is a literal 7 and has to change together with this list, or
        // the loop in SanitizedSpec misses a key or reads past the end.
        static CFStringRef k[] = {kURIProp,       kDeviceClassProp, kServiceNameProp,   kDeviceNameProp,
                                  kModelNameProp, kVendorNameProp,  kConnectionTypeProp};
        return k;
    }();
    *n = 7;
    return keys;
}

CFDictionaryRef SanitizedParams(CFDictionaryRef params) {
    // Works from a list of accepted keys: an unknown key or a value of the wrong type is dropped
    // without failing the rest. A port given as a number is left out, for example, because ports
    // are accepted only as text, while the USB values may be either.
    CFMutableDictionaryRef out = NewDictionary(8);
    const CFStringRef texts[] = {kIPAddressParam,          kIPPortParam,
                                 kHostNameParam,           kInterfaceNumberParam,
                                 kMACAddressParam,         kSerialNumberParam,
                                 kBonjourDomainNameParam,  kBonjourServiceNameParam,
                                 kBonjourServiceTypeParam, kBonjourServiceDomainParam,
                                 kRendezvousAddressParam,  kAppleTalkZoneParam};
    for (CFStringRef key : texts) {
        CFTypeRef v = CFDictionaryGetValue(params, key);
        if (IsString(v)) {
            CFDictionarySetValue(out, key, v);
        }
    }
    const CFStringRef numbers[] = {kUSBVendorIDParam, kUSBProductIDParam, kUSBLocationIDParam};
    for (CFStringRef key : numbers) {
        CFTypeRef v = CFDictionaryGetValue(params, key);
        if (v != nullptr && (CFGetTypeID(v) == CFNumberGetTypeID() || IsString(v))) {
            CFDictionarySetValue(out, key, v);
        }
    }
    CFTypeRef all = CFDictionaryGetValue(params, kAllIPAddressesParam);
    if (all != nullptr && CFGetTypeID(all) == CFArrayGetTypeID()) {
        auto array = static_cast<CFArrayRef>(all);
        // The list is taken whole or not at all: a single entry that is not text drops it, while
        // an empty list passes. Readers may thus rely on finding only texts in it.
        bool texts = true;
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
            texts = texts && IsString(CFArrayGetValueAtIndex(array, i));
        }
        if (texts) {
            CFDictionarySetValue(out, kAllIPAddressesParam, array);
        }
    }
    return static_cast<CFDictionaryRef>(CFAutorelease(out));
}

// The description's own keys and value types from any dictionary (autoreleased).
CFMutableDictionaryRef SanitizedSpec(CFDictionaryRef spec) {
    CFMutableDictionaryRef out = NewDictionary(8);
    size_t n = 0;
    const CFStringRef* keys = SpecTextKeys(&n);
    for (size_t i = 0; i < n; ++i) {
        CFTypeRef v = CFDictionaryGetValue(spec, keys[i]);
        if (IsString(v)) {
            CFDictionarySetValue(out, keys[i], v);
        }
    }
    // Parameters that are not a dictionary are left out. Code that reads a sanitized description
    // may therefore cast a present value without testing its type again.
    CFTypeRef params = CFDictionaryGetValue(spec, kParamsProp);
    if (params != nullptr && CFGetTypeID(params) == CFDictionaryGetTypeID()) {
        CFDictionarySetValue(out, kParamsProp, SanitizedParams(static_cast<CFDictionaryRef>(params)));
    }
    return static_cast<CFMutableDictionaryRef>(const_cast<void*>(CFAutorelease(out)));
}

// The device interface is separate from NSObject, so it takes a dynamic cast to reach it. Objects
// that do not implement it give null.
IDMDevice* DeviceOf(NSObject* object) {
    return object ? dynamic_cast<IDMDevice*>(object) : nullptr;
}

// Calls the delegate's method with the delegate kept alive during the call.
void Tell(NSObject* delegate, SEL selector, NSObject* info, id argument, bool twoArguments) {
    if (delegate == nullptr) {
        return;
    }
    NSRef<NSObject*> kept(delegate);
    if (twoArguments) {
        delegate->performSelector(selector, NSId(info), argument);
    } else {
        delegate->performSelector(selector, NSId(info));
    }
}

// A new IDMDevice object (autoreleased) for the description: the provider's class, else the plug-in's for the
// description's connection type.
NSObject* LocateDevice(IDMDeviceHandler* handler, CFDictionaryRef deviceSpec, NSObject* provider) {
    if (deviceSpec == nullptr) {
        return nullptr;
    }
    const NSClass* cls = nullptr;
    if (provider != nullptr) {
        // A given provider decides alone: if it is no ADMIOProvider or names no class, no device
        // is made, and the plug-in manager is not asked instead.
        auto* io = dynamic_cast<ADMIOProvider*>(provider);
        cls = io ? io->implementorClassForProtocolWithName(CFSTR("IDMDevice")) : nullptr;
    } else {
        CFStringRef type = StringFor(deviceSpec, kConnectionTypeProp);
        cls = type ? ADMPlugInManager::sharedManager()->implementorForProtocol(
                         &IDMDevice::protocol(), Matching(kDMServiceConnectionType, type))
                   : nullptr;
    }
    NSObject* object = cls ? cls->alloc() : nullptr;
    IDMDevice* device = DeviceOf(object);
    // A plug-in's class may turn out not to be a device. The object is still owned here at this
    // point, so it has to be released before giving up.
    if (device == nullptr) {
        NSRelease(object);
        return nullptr;
    }
    // The init method may return another object or null, so only its result is used from here on.
    return NSAutorelease(device->initFromInfo(deviceSpec, handler));
}

} // namespace

const NSProtocol& ADMDeviceInfo::protocol() {
    static const NSProtocol p("ADMDeviceInfo", {},
                              {"deviceName", "deviceClass", "supportedDeviceClasses", "modelName",
                               "vendorName", "connectionType", "connectionParams", "modelInfo",
                               "isEqualToDeviceInfo:", "isReachable", "copyWithZone:"});
    return p;
}
QV_REGISTER_PROTOCOL(ADMDeviceInfo, ADMDeviceInfo::protocol());

const NSProtocol& ADMServiceInfo::protocol() {
    static const NSProtocol p("ADMServiceInfo", {&ADMDeviceInfo::protocol()},
                              {"uri", "universalURIWithScheme:", "serviceName",
                               "isEqualToServiceInfo:", "dataRepresentation", "serviceState", "delegate",
                               "setDelegate:", "scheduleInRunLoop:forMode:", "removeFromRunLoop:forMode:",
                               "resolveWithTimeout:", "resolveServiceWithParameters:timeout:", "stop"});
    return p;
}
QV_REGISTER_PROTOCOL(ADMServiceInfo, ADMServiceInfo::protocol());

const NSProtocol& IDMCoreServiceInfo::protocol() {
    static const NSProtocol p("IDMCoreServiceInfo", {}, {"setResolvedSpec:", "device", "setDevice:"});
    return p;
}
QV_REGISTER_PROTOCOL(IDMCoreServiceInfo, IDMCoreServiceInfo::protocol());

const NSClass& ADMServiceInfoImp::classObject() {
    static const NSClass c =
        NSClass::make<ADMServiceInfoImp, NSObject>("ADMServiceInfoImp")
            .conformsTo(ADMServiceInfo::protocol())
            .conformsTo(IDMCoreServiceInfo::protocol())
            .method<&ADMServiceInfoImp::serviceResolverDidFinish>("serviceResolverDidFinish:")
            // What the setup and firmware plug-ins ask of the service infos they are handed, by name.
            .method<&ADMServiceInfoImp::isReachable>("isReachable")
            .method<&ADMServiceInfoImp::uri>("uri")
            .method<&ADMServiceInfoImp::modelName>("modelName")
            .method<&ADMServiceInfoImp::connectionParams>("connectionParams");
    return c;
}
QV_REGISTER_CLASS(ADMServiceInfoImp);

ADMServiceInfoImp::ADMServiceInfoImp()
    : runLoopModes_(
          NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks))),
      stubPort_(NSRef<NSPort*>::adopt(NSPort::alloc())),
      container_(NSRef<CFMutableDictionaryRef>::adopt(NewDictionary(8))) {}

ADMServiceInfoImp::~ADMServiceInfoImp() {
    {
        // The resolver is detached while the members are still whole, so that it no longer has
        // this object as its delegate. Then the port leaves each mode it was added for, and only
        // after that is it invalidated.
        std::lock_guard<std::recursive_mutex> guard(lock_);
        stopLocked();
        if (runLoop_ != nullptr) {
            for (CFIndex i = 0; i < CFArrayGetCount(runLoopModes_); ++i) {
                runLoop_->removePort(stubPort_,
                                     static_cast<CFStringRef>(CFArrayGetValueAtIndex(runLoopModes_, i)));
            }
        }
    }
    stubPort_->invalidate();
}

ADMServiceInfoImp* ADMServiceInfoImp::serviceInfoWithURI(CFStringRef uri, CFStringRef deviceClass) {
    return NSAutorelease(alloc()->initWithURI(uri, deviceClass));
}

ADMServiceInfoImp* ADMServiceInfoImp::serviceInfoWithData(CFDataRef data) {
    return NSAutorelease(alloc()->initWithData(data));
}

CFStringRef ADMServiceInfoImp::deviceClassForServiceName(CFStringRef serviceName) {
    // Only the two scan names give the scanner class; any other name, and a missing one, counts as
    // a printer.
    if (serviceName != nullptr &&
        (CFEqual(serviceName, kDMScanChannelName) || CFEqual(serviceName, CFSTR("QV-Scorvel")))) {
        return kScannerDeviceClass;
    }
    return kPrinterDeviceClass;
}

ADMServiceInfoImp* ADMServiceInfoImp::init() {
    return this;
}

// Needs both texts, and either a URI that parses or a provider that takes charge of it; otherwise
// the object is released and null returned. A provider passed in is used as it is, without a
// search among the plug-ins.
ADMServiceInfoImp* ADMServiceInfoImp::initWithURI(CFStringRef uri, CFStringRef deviceClass,
                                                  NSObject* ioProvider) {
    if (uri == nullptr || deviceClass == nullptr) {
        if (DMIsLoggingEnabled()) {
            DMFLog(
                CFSTR("debug"),
                CFSTR("ServiceInfo: cannot create a service info with unknown URI or device class (URI '%@', "
                      "device class '%@')"),
                uri, deviceClass);
        }
        release();
        return nullptr;
    }
    NSAutoreleasePool pool;
    ioProvider_ = ioProvider;
    CFDictionarySetValue(container_, kURIProp, uri);
    CFDictionarySetValue(container_, kDeviceClassProp, deviceClass);
    NSRef<ADMServiceURIParser*> parser =
        NSRef<ADMServiceURIParser*>::adopt(ADMServiceURIParser::alloc()->initWithURI(uri));
    bool parsed = parser->parse();
    if (parsed) {
        // Added after the two entries above, so a URI or device class among the parser's
        // components would replace the caller's.
        AddEntries(container_, parser->components());
    }
    // A scheme that is not standard may belong to a plug-in. The plug-in manager is asked for a
    // provider class by the scheme in lower case, and the new object is kept only if it really is
    // a provider.
    if (!ioProvider_ && !parser->isStandardURI()) {
        NSRef<CFURLRef> url = NSRef<CFURLRef>::adopt(CFURLCreateWithString(nullptr, uri, nullptr));
        NSRef<CFStringRef> scheme = url ? NSRef<CFStringRef>::adopt(CFURLCopyScheme(url)) : nullptr;
        const NSClass* cls =
            scheme ? ADMPlugInManager::sharedManager()->implementorForProtocol(
                         &ADMIOProvider::protocol(), Matching(kDMMockScheme, Lowercased(scheme)))
                   : nullptr;
        NSObject* provider = cls ? cls->alloc() : nullptr;
        if (provider != nullptr && dynamic_cast<ADMIOProvider*>(provider) != nullptr) {
            ioProvider_ = NSRef<NSObject*>::adopt(provider);
        } else {
            NSRelease(provider);
        }
    }
    // A URI that does not parse is still accepted when there is a provider. The container then
    // holds just the URI and the device class.
    if (!ioProvider_ && !parsed) {
        release();
        return nullptr;
    }
    return this;
}

// Takes the description as given, without the filter used for archives. A device class in it wins;
// without one it follows from the service name, so a null description ends up with the printer
// class.
ADMServiceInfoImp* ADMServiceInfoImp::initWithSpec(CFDictionaryRef spec) {
    AddEntries(container_, spec);
    if (!CFDictionaryContainsKey(container_, kDeviceClassProp)) {
        CFDictionarySetValue(container_, kDeviceClassProp,
                             deviceClassForServiceName(StringFor(container_, kServiceNameProp)));
    }
    return this;
}

ADMServiceInfoImp* ADMServiceInfoImp::initWithData(CFDataRef data) {
    if (data == nullptr) {
        release();
        return nullptr;
    }
    deserializeFromData(data);
    return this;
}

// ---- accessors ----

CFStringRef ADMServiceInfoImp::specString(CFStringRef key) const {
    // Callers hold lock_. An entry that is not text is treated as missing, which lets the
    // accessors go on to their fallbacks.
    CFTypeRef v = CFDictionaryGetValue(container_, key);
    return IsString(v) ? Keep(static_cast<CFStringRef>(v)) : nullptr;
}

CFStringRef ADMServiceInfoImp::deviceName() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    CFStringRef name = specString(kDeviceNameProp);
    // The fallback can reach far: modelName asks for the model info, which may in turn ask the
    // device itself. A call for a plain name can therefore take as long as the device does.
    return name ? name : modelName();
}

CFStringRef ADMServiceInfoImp::modelName() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    CFStringRef name = specString(kModelNameProp);
    if (name != nullptr) {
        return name;
    }
    // Without a stored name, modelInfo may first fetch the description from the device. The name
    // then comes from the model database entry and not straight from the container.
    ADMModelInfoImp* info = modelInfo();
    return info ? Keep(info->modelName()) : nullptr;
}

CFStringRef ADMServiceInfoImp::vendorName() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    CFStringRef name = specString(kVendorNameProp);
    if (name != nullptr) {
        return name;
    }
    ADMModelInfoImp* info = modelInfo();
    return info ? Keep(info->vendorName()) : nullptr;
}

CFStringRef ADMServiceInfoImp::deviceClass() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return specString(kDeviceClassProp);
}

CFStringRef ADMServiceInfoImp::connectionType() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return specString(kConnectionTypeProp);
}

CFStringRef ADMServiceInfoImp::serviceName() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return specString(kServiceNameProp);
}

CFDictionaryRef ADMServiceInfoImp::connectionParams() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    CFTypeRef v = CFDictionaryGetValue(container_, kParamsProp);
    if (v == nullptr || CFGetTypeID(v) != CFDictionaryGetTypeID()) {
        return nullptr;
    }
    // A copy, so that a caller who keeps it sees no later change and can read it without the lock.
    return static_cast<CFDictionaryRef>(
        CFAutorelease(CFDictionaryCreateCopy(nullptr, static_cast<CFDictionaryRef>(v))));
}

CFDictionaryRef ADMServiceInfoImp::spec() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return static_cast<CFDictionaryRef>(CFAutorelease(CFDictionaryCreateCopy(nullptr, container_)));
}

CFStringRef ADMServiceInfoImp::uri() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    CFStringRef stored = specString(kURIProp);
    if (stored != nullptr) {
        return stored;
    }
    NSRef<ADMServiceURIGenerator*> generator =
        NSRef<ADMServiceURIGenerator*>::adopt(ADMServiceURIGenerator::alloc());
    // Reached only when no URI is stored. The generator is given this object and the lock is held
    // meanwhile, so the accessors it uses must be able to take the lock again.
    CFStringRef generated = generator->generateURIForServiceInfo(this);
    if (generated != nullptr) {
        // Stored, so the URI stays the same from now on: connection parameters set later do not
        // change it.
        CFDictionarySetValue(container_, kURIProp, generated);
    }
    return generated;
}

CFArrayRef ADMServiceInfoImp::supportedDeviceClasses() {
    CFMutableArrayRef names = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    // Walks from the model info to its table, then to the features entry, and collects the names
    // of that entry's children. If any link is missing the result is an empty array, not null.
    ADMModelInfoImp* info = modelInfo();
    ADMInfo* root = info ? info->infoFromTable(kDMFTableName) : nullptr;
    ADMInfo* classes = root ? root->infoNamed(kDMFFeaturesKey) : nullptr;
    CFArrayRef children = classes ? classes->allInfos() : nullptr;
    for (CFIndex i = 0; children != nullptr && i < CFArrayGetCount(children); ++i) {
        ADMInfo* child = DMInfo(CFArrayGetValueAtIndex(children, i));
        if (child != nullptr && child->name() != nullptr) {
            CFArrayAppendValue(names, child->name());
        }
    }
    CFArrayRef copy = CFArrayCreateCopy(nullptr, names);
    CFRelease(names);
    return static_cast<CFArrayRef>(CFAutorelease(copy));
}

ADMModelInfoImp* ADMServiceInfoImp::modelInfo() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Kept until the model name is set or an archive is read. A lookup that finds nothing is not
    // remembered, so the next call tries again.
    if (modelInfo_) {
        return modelInfo_;
    }
    CFStringRef name = specString(kModelNameProp);
    if (name == nullptr) {
        IDMDevice* device = DeviceOf(this->device());
        if (device != nullptr) {
            // Asking the device for its description has a side effect: setResolvedSpec also sets
            // the service state, to unavailable if the answer is null or names another vendor.
            // Only an accepted answer can supply the model name.
            setResolvedSpec(device->retrieveParameters(nullptr, nullptr));
            name = specString(kModelNameProp);
        }
    }
    if (name == nullptr) {
        return nullptr;
    }
    modelInfo_ = ADMModelInfoManager::sharedManager()->modelInfoWithModelName(name);
    return modelInfo_;
}

int ADMServiceInfoImp::serviceState() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return static_cast<int>(flags_.state);
}

NSObject* ADMServiceInfoImp::ioProvider() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return ioProvider_;
}

// ---- setters ----

void ADMServiceInfoImp::setSpecString(CFStringRef key, CFStringRef value) {
    // Null means no change, so the setters built on this cannot erase a value. applySpecLocked
    // relies on it: a description that lacks a name leaves the present one standing.
    if (value == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(lock_);
    CFDictionarySetValue(container_, key, value);
}

void ADMServiceInfoImp::setDeviceName(CFStringRef name) {
    setSpecString(kDeviceNameProp, name);
}

void ADMServiceInfoImp::setModelName(CFStringRef name) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The info belongs to the old name, so it is dropped, even when name is null and the stored
    // name stays. An info given through setModelInfo is lost too, so set it after the name.
    modelInfo_ = nullptr;
    setSpecString(kModelNameProp, name);
}

void ADMServiceInfoImp::setVendorName(CFStringRef name) {
    setSpecString(kVendorNameProp, name);
}

void ADMServiceInfoImp::setConnectionParams(CFDictionaryRef params) {
    if (params == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Merged into a new dictionary, because the present one may be immutable. New values win and
    // the others stay: {host: a, port: 1} with {port: 2} gives {host: a, port: 2}.
    CFMutableDictionaryRef merged = NewDictionary(8);
    CFTypeRef present = CFDictionaryGetValue(container_, kParamsProp);
    if (present != nullptr && CFGetTypeID(present) == CFDictionaryGetTypeID()) {
        AddEntries(merged, static_cast<CFDictionaryRef>(present));
    }
    AddEntries(merged, params);
    CFDictionarySetValue(container_, kParamsProp, merged);
    CFRelease(merged);
}

void ADMServiceInfoImp::setModelInfo(ADMModelInfoImp* modelInfo) {
    if (modelInfo == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(lock_);
    modelInfo_ = modelInfo;
}

void ADMServiceInfoImp::setServiceState(int state) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The state is cut to three bits, so 0 to 7 are kept as they are, while 9 would become 1 and
    // -1 would become 7.
    flags_.state = static_cast<unsigned>(state) & 7u;
}

void ADMServiceInfoImp::setDevice(NSObject* device) {
    // Null keeps the present device. serviceResolverDidFinish relies on this when a resolver
    // succeeds without a device, and clears device_ directly after a failure.
    if (device == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(deviceLock_);
    device_ = device;
}

NSObject* ADMServiceInfoImp::delegate() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return delegate_;
}

void ADMServiceInfoImp::setDelegate(NSObject* delegate) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    delegate_ = delegate;
    // The answers are asked once here and kept, so a delegate must be able to respond to its
    // methods by the time it is set. With a null delegate the old flags remain, and the null test
    // in Tell stops the call.
    if (delegate != nullptr) {
        flags_.isWillResolveSelector = delegate->respondsToSelector(QV_SEL("serviceInfoWillResolve:"));
        flags_.isDidResolveSelector = delegate->respondsToSelector(QV_SEL("serviceInfoDidResolve:"));
        flags_.isNotResolveSelector = delegate->respondsToSelector(QV_SEL("serviceInfo:didNotResolve:"));
    }
}

// Runs with lock_ held. Goes through the setters and not into the container directly, so that the
// model info is dropped, the parameters are merged with those present, and missing names change
// nothing.
void ADMServiceInfoImp::applySpecLocked(CFDictionaryRef spec) {
    setModelName(StringFor(spec, kModelNameProp));
    setVendorName(StringFor(spec, kVendorNameProp));
    CFTypeRef params = CFDictionaryGetValue(spec, kParamsProp);
    if (params != nullptr && CFGetTypeID(params) == CFDictionaryGetTypeID()) {
        setConnectionParams(static_cast<CFDictionaryRef>(params));
    }
    setDeviceName(StringFor(spec, kDeviceNameProp));
}

void ADMServiceInfoImp::setResolvedSpec(CFDictionaryRef spec) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Only a description with a maker's vendor name is taken over. A null one or another vendor's
    // just marks the service unavailable, and what was known before stays in the container.
    if (spec != nullptr && qv::dm::IsMakerVendorName(StringFor(spec, kVendorNameProp))) {
        flags_.state = kDMServiceStateAvailable;
        applySpecLocked(spec);
    } else {
        flags_.state = kDMServiceStateUnavailable;
    }
}

// ---- data form ----

void ADMServiceInfoImp::serializeToData(CFMutableDataRef data) {
    if (data == nullptr) {
        return;
    }
    NSAutoreleasePool pool;
    CFDictionaryRef clean = nullptr;
    {
        // The lock covers only the making of the filtered copy; the property list is written from
        // that copy without holding up other threads.
        std::lock_guard<std::recursive_mutex> guard(lock_);
        clean = SanitizedSpec(container_);
    }
    CFDataRef bytes = CFPropertyListCreateData(nullptr, clean, kCFPropertyListBinaryFormat_v1_0, 0, nullptr);
    if (bytes != nullptr) {
        // Appended, so bytes already in the caller's buffer stay in front. If the property list
        // cannot be made, the buffer is left unchanged.
        CFDataAppendBytes(data, CFDataGetBytePtr(bytes), CFDataGetLength(bytes));
        CFRelease(bytes);
    }
}

CFDataRef ADMServiceInfoImp::dataRepresentation() {
    CFMutableDataRef data = CFDataCreateMutable(nullptr, 0);
    serializeToData(data);
    // Nothing was written, which is reported as null so that callers such as copy need not tell an
    // empty archive from a real one.
    if (CFDataGetLength(data) == 0) {
        CFRelease(data);
        return nullptr;
    }
    return static_cast<CFDataRef>(CFAutorelease(data));
}

bool ADMServiceInfoImp::deserializeFromData(CFDataRef data) {
    if (data == nullptr) {
        return false;
    }
    NSAutoreleasePool pool;
    CFPropertyListRef plist =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    // Well-formed data may still hold an array or a text at the top. Nothing has been changed at
    // this point, so a refused archive leaves the description as it was.
    if (plist == nullptr || CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        NSRelease(plist);
        return false;
    }
    CFMutableDictionaryRef spec = SanitizedSpec(static_cast<CFDictionaryRef>(plist));
    CFRelease(plist);
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Replaces the whole description and does not merge, so entries from before are gone. The
    // cached model info goes with them, since the model may differ.
    container_ = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutableCopy(nullptr, 8, spec));
    modelInfo_ = nullptr;
    CFStringRef uri = specString(kURIProp);
    if (uri != nullptr) {
        NSRef<ADMServiceURIParser*> parser =
            NSRef<ADMServiceURIParser*>::adopt(ADMServiceURIParser::alloc()->initWithURI(uri));
        // What the URI gives fills in what the archive lacks; the archive's own values win, so that a
        // copy keeps its description (all the addresses discovery found, for example).
        CFDictionaryRef fromURI = parser->parse() ? parser->components() : nullptr;
        if (fromURI != nullptr) {
            // Just these three names and the parameters below are filled in from the URI. A
            // missing device class, service name or connection type stays missing.
            for (CFStringRef key : {kModelNameProp, kVendorNameProp, kDeviceNameProp}) {
                if (!CFDictionaryContainsKey(container_, key)) {
                    setSpecString(key, StringFor(fromURI, key));
                }
            }
            CFTypeRef params = CFDictionaryGetValue(fromURI, kParamsProp);
            if (params != nullptr && CFGetTypeID(params) == CFDictionaryGetTypeID()) {
                // Starts from the URI's parameters and lays the archive's over them: {host: a,
                // port: 1} from the URI with {host: b} from the archive gives {host: b, port: 1}.
                CFMutableDictionaryRef merged =
                    CFDictionaryCreateMutableCopy(nullptr, 8, static_cast<CFDictionaryRef>(params));
                CFTypeRef own = CFDictionaryGetValue(container_, kParamsProp);
                if (own != nullptr) {
                    AddEntries(merged, static_cast<CFDictionaryRef>(own));
                }
                CFDictionarySetValue(container_, kParamsProp, merged);
                CFRelease(merged);
            }
        }
    }
    return true;
}

// Copies by writing and reading the archive form, so the copy holds the filtered description only.
// State, delegate, device, provider, scheduling and a running resolver do not come along. The
// caller owns the result.
NSObject* ADMServiceInfoImp::copy() {
    NSAutoreleasePool pool;
    CFDataRef data = dataRepresentation();
    // Allocated through the object's own class, so that a subclass copies to the same subclass and
    // isEqual, which compares classes, can hold.
    ADMServiceInfoImp* other = static_cast<ADMServiceInfoImp*>(objcClass()->alloc());
    return other && data ? other->initWithData(data) : (NSRelease(other), nullptr);
}

// ---- equality ----

bool ADMServiceInfoImp::isEqual(id other) const {
    auto* o = NSObjectCast<ADMServiceInfoImp>(other);
    // The constness is cast away because comparing reads the URI, and uri may generate it and
    // store it.
    return o != nullptr && o->objcClass() == objcClass() &&
           const_cast<ADMServiceInfoImp*>(this)->isEqualToServiceInfo(o);
}

bool ADMServiceInfoImp::isEqualToServiceInfo(ADMServiceInfo* other) {
    if (other == nullptr) {
        return false;
    }
    if (other == static_cast<ADMServiceInfo*>(this)) {
        return true;
    }
    NSAutoreleasePool pool;
    // The accessors take and release each object's lock in turn, so both locks are never held
    // together here. Two threads comparing the same pair in opposite order thus do not block each
    // other.
    CFStringRef a = uri();
    CFStringRef b = other->uri();
    // Letter case in the URI does not count, while in the service name it does. Two infos that
    // both lack a URI go on to the name.
    if (!SameOrBothMissing(a ? Lowercased(a) : nullptr, b ? Lowercased(b) : nullptr)) {
        return false;
    }
    return SameOrBothMissing(serviceName(), other->serviceName());
}

CFHashCode ADMServiceInfoImp::hash() const {
    NSAutoreleasePool pool;
    CFStringRef u = const_cast<ADMServiceInfoImp*>(this)->uri();
    // Built from the same lowercased URI that the comparison uses, so equal infos hash alike. The
    // service name is left out, which means that infos differing only in it share a hash.
    return u ? static_cast<CFHashCode>(com_qv_dmf_MD5Hash(Lowercased(u))) : 0;
}

bool ADMServiceInfoImp::isEqualToDeviceInfo(ADMDeviceInfo* other) {
    if (other == nullptr) {
        return false;
    }
    if (other == static_cast<ADMDeviceInfo*>(this)) {
        return true;
    }
    NSAutoreleasePool pool;
    CFStringRef modelA = modelName();
    CFStringRef modelB = other->modelName();
    // Unlike the other properties, the model name is required: two infos without one are not taken
    // for the same device.
    if (modelA == nullptr || modelB == nullptr || !CFEqual(modelA, modelB)) {
        return false;
    }
    if (!SameOrBothMissing(connectionType(), other->connectionType())) {
        return false;
    }
    CFDictionaryRef pa = connectionParams();
    CFDictionaryRef pb = other->connectionParams();
    auto both = [&](CFStringRef key, CFTypeRef* a, CFTypeRef* b) {
        *a = pa ? CFDictionaryGetValue(pa, key) : nullptr;
        *b = pb ? CFDictionaryGetValue(pb, key) : nullptr;
        // True only if both sides have the key. A parameter known to one side alone says nothing
        // about the device and is skipped, so a serial number on one side does not make the two
        // differ.
        return *a != nullptr && *b != nullptr;
    };
    CFTypeRef a = nullptr, b = nullptr;
    if (both(kSerialNumberParam, &a, &b) && !CFEqual(a, b)) {
        return false;
    }
    if (both(kAllIPAddressesParam, &a, &b)) {
        if (CFGetTypeID(a) != CFArrayGetTypeID() || CFGetTypeID(b) != CFArrayGetTypeID()) {
            return false;
        }
        auto listA = static_cast<CFArrayRef>(a);
        auto listB = static_cast<CFArrayRef>(b);
        bool shared = false;
        // One common address is enough, since a device may have several and discovery may have
        // seen different ones: {A, B} and {B, C} match, {A} and {C} do not.
        for (CFIndex i = 0; !shared && i < CFArrayGetCount(listA); ++i) {
            shared = CFArrayContainsValue(listB, CFRangeMake(0, CFArrayGetCount(listB)),
                                          CFArrayGetValueAtIndex(listA, i));
        }
        if (!shared) {
            return false;
        }
    }
    if (both(kMACAddressParam, &a, &b) && !CFEqual(a, b)) {
        return false;
    }
    return true;
}

// ---- devices ----

NSObject* ADMServiceInfoImp::locateDeviceWithHandler(IDMDeviceHandler* handler) {
    return locateDeviceWithHandler(handler, spec());
}

NSObject* ADMServiceInfoImp::locateDeviceWithHandler(IDMDeviceHandler* handler, CFDictionaryRef deviceSpec) {
    // Makes a new device object on each call and does not keep it, unlike device(), which stores
    // the one it makes.
    return LocateDevice(handler, deviceSpec, ioProvider());
}

// The device lock is never held while the lock is taken: the description and the provider are read first.
NSObject* ADMServiceInfoImp::device() {
    CFDictionaryRef copy = spec();
    // Holds its own reference, as the lock that guards the provider is free again by the time the
    // provider is used.
    NSRef<NSObject*> provider(ioProvider());
    std::lock_guard<std::recursive_mutex> guard(deviceLock_);
    // Tested and filled under one lock, so threads that arrive together get the same object. If no
    // device can be made nothing is stored, and the next call tries again.
    if (!device_) {
        device_ = LocateDevice(nullptr, copy, provider);
    }
    return device_;
}

bool ADMServiceInfoImp::isReachable() {
    NSAutoreleasePool pool;
    NSRef<NSObject*> known;
    {
        std::lock_guard<std::recursive_mutex> guard(deviceLock_);
        // A reference is taken under the lock and the question is asked without it, so a device
        // that answers slowly does not hold up others, and replacing device_ meanwhile does not
        // free the one in use.
        known = device_;
    }
    // A device object is made for an address without asking it (the IP connection's is): whether it
    // answers is always its own answer, also right after it was located.
    if (!known) {
        known = device();
    }
    IDMDevice* d = known ? DeviceOf(known) : nullptr;
    return d != nullptr && d->isReachable();
}

bool ADMServiceInfoImp::hasStandardURI() {
    NSAutoreleasePool pool;
    CFStringRef u = uri();
    if (u == nullptr) {
        return false;
    }
    NSRef<ADMServiceURIParser*> parser =
        NSRef<ADMServiceURIParser*>::adopt(ADMServiceURIParser::alloc()->initWithURI(u));
    // A URI that does not parse counts as not standard. The parser is asked for the kind only
    // after parsing has succeeded.
    return parser->parse() && parser->isStandardURI();
}

CFStringRef ADMServiceInfoImp::universalURIWithScheme(CFStringRef scheme) {
    if (scheme == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The generator works from this object, so missing parameters are first taken from the stored
    // URI. The parser's components then replace entries with the same key, and they stay in the
    // container after the call.
    if (!CFDictionaryContainsKey(container_, kParamsProp)) {
        CFStringRef u = specString(kURIProp);
        NSRef<ADMServiceURIParser*> parser =
            NSRef<ADMServiceURIParser*>::adopt(ADMServiceURIParser::alloc()->initWithURI(u));
        if (u != nullptr && parser->parse()) {
            AddEntries(container_, parser->components());
        }
    }
    NSRef<ADMServiceURIGenerator*> generator =
        NSRef<ADMServiceURIGenerator*>::adopt(ADMServiceURIGenerator::alloc());
    return generator->generateUniversalURIForServiceInfo(this, scheme);
}

// ---- scheduling and resolving ----

void ADMServiceInfoImp::scheduleInRunLoop(NSRunLoop* runLoop, CFStringRef mode) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // An info is on one run loop at a time, in any number of modes. Moving to another loop first
    // takes the port out of all modes of the old one and forgets them.
    if (runLoop_ != nullptr && runLoop != runLoop_) {
        for (CFIndex i = 0; i < CFArrayGetCount(runLoopModes_); ++i) {
            runLoop_->removePort(stubPort_,
                                 static_cast<CFStringRef>(CFArrayGetValueAtIndex(runLoopModes_, i)));
        }
        CFArrayRemoveAllValues(runLoopModes_);
    }
    // Null means the run loop of the calling thread, so it matters which thread makes such a call.
    runLoop_ = runLoop ? runLoop : NSRunLoop::currentRunLoop();
    CFStringRef m = mode ? mode : kCFRunLoopDefaultMode;
    // Each mode is listed once, so that removeFromRunLoop can take it off with a single removal.
    if (!CFArrayContainsValue(runLoopModes_, CFRangeMake(0, CFArrayGetCount(runLoopModes_)), m)) {
        CFArrayAppendValue(runLoopModes_, m);
    }
    runLoop_->addPort(stubPort_, m);
}

void ADMServiceInfoImp::removeFromRunLoop(NSRunLoop* runLoop, CFStringRef mode) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A request for a loop or mode that the info is not scheduled on is ignored. Null is not
    // replaced by a default here, unlike in scheduleInRunLoop.
    if (runLoop == nullptr || runLoop != runLoop_ || mode == nullptr) {
        return;
    }
    CFIndex at =
        CFArrayGetFirstIndexOfValue(runLoopModes_, CFRangeMake(0, CFArrayGetCount(runLoopModes_)), mode);
    if (at == kCFNotFound) {
        return;
    }
    runLoop_->removePort(stubPort_, mode);
    CFArrayRemoveValueAtIndex(runLoopModes_, at);
    if (CFArrayGetCount(runLoopModes_) == 0) {
        // Without modes the info counts as unscheduled, so the next resolve puts it on the run
        // loop of the thread that asks.
        runLoop_ = nullptr;
    }
}

void ADMServiceInfoImp::resolveServiceWithParameters(CFArrayRef parameters, CFTimeInterval seconds) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // One resolver at a time: while it runs a further call does nothing, and its parameters and
    // timeout are not used. Call stop first to begin again with others.
    if (resolver_) {
        return;
    }
    NSAutoreleasePool pool;
    if (runLoop_ == nullptr) {
        scheduleInRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
    }
    if (flags_.isWillResolveSelector) {
        Tell(delegate_, QV_SEL("serviceInfoWillResolve:"), this, nullptr, false);
    }
    NSRef<ADMBaseServiceResolver*> resolver = NSRef<ADMBaseServiceResolver*>::adopt(
        ADMServiceResolver::sharedFactory()->newServiceResolverWithConnectionType(connectionType()));
    if (!resolver) {
        return;
    }
    // Stored before it is started, so that a resolver which finishes within resolveService is
    // already in place for stop to clear. The local reference keeps it alive until the call
    // returns.
    resolver_ = resolver.get();
    resolver->setDelegate(this);
    // The resolver gets a copy, so later scheduling changes do not alter the list it was started
    // with.
    CFArrayRef modes = CFArrayCreateCopy(nullptr, runLoopModes_);
    resolver->resolveService(this, seconds, parameters, runLoop_, modes);
    CFRelease(modes);
}

void ADMServiceInfoImp::resolveWithTimeout(CFTimeInterval seconds) {
    NSAutoreleasePool pool;
    CFStringRef type = connectionType();
    // Asks for the parameters listed for this connection type. A missing type, or an entry that is
    // not an array, passes null on to the resolver.
    CFTypeRef parameters =
        type ? CFDictionaryGetValue(ADMBaseDiscovery::connectionTypeToParametersMap(), type) : nullptr;
    resolveServiceWithParameters(parameters && CFGetTypeID(parameters) == CFArrayGetTypeID()
                                     ? static_cast<CFArrayRef>(parameters)
                                     : nullptr,
                                 seconds);
}

void ADMServiceInfoImp::stopLocked() {
    if (!resolver_) {
        return;
    }
    // Callers hold lock_. The member is cleared before the resolver is stopped, so a nested call
    // finds nothing left to stop, and the local reference keeps the resolver alive until it has
    // stopped. Its delegate goes first, so that stopping reports nothing here.
    NSRef<NSObject*> resolver = resolver_;
    resolver_ = nullptr;
    if (auto* r = dynamic_cast<ADMBaseServiceResolver*>(resolver.get())) {
        r->setDelegate(nullptr);
        r->stop();
    }
}

void ADMServiceInfoImp::stop() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    stopLocked();
}

void ADMServiceInfoImp::serviceResolverDidFinish(NSObject* resolverObject) {
    auto* resolver = dynamic_cast<ADMBaseServiceResolver*>(resolverObject);
    if (resolver == nullptr) {
        return;
    }
    // stop below lets go of resolver_, which may be the last reference, and the results are still
    // to be read from the object.
    NSRef<NSObject*> keep(resolverObject);
    NSAutoreleasePool pool;
    // Clears resolver_ before the delegate is told, so that the delegate can start a new resolve
    // from its callback without being turned away.
    stop();
    CFDictionaryRef error = resolver->lastError();
    CFDictionaryRef info = resolver->resolvedInfo();
    NSObject* device = resolver->resolvedDevice();
    NSRef<NSObject*> delegate;
    bool tell = false;
    CFStringRef u = nullptr;
    // A resolver without an error still counts as failed if it gives no description or one from
    // another vendor. The delegate then gets serviceInfo:didNotResolve: with a null error.
    bool failed =
        error != nullptr || !qv::dm::IsMakerVendorName(info ? StringFor(info, kVendorNameProp) : nullptr);
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        u = specString(kURIProp);
        if (failed) {
            flags_.state = kDMServiceStateUnavailable;
            std::lock_guard<std::recursive_mutex> deviceGuard(deviceLock_);
            // A device that did not resolve is dropped, so the next call of device() makes a new
            // one from the current description.
            device_ = nullptr;
            tell = flags_.isNotResolveSelector;
        } else {
            setResolvedSpec(info);
            setDevice(device);
            tell = flags_.isDidResolveSelector;
        }
        // Taken together with its flag under one lock, so the two belong to the same delegate. The
        // reference keeps it alive for the call, which is made after this lock has been given up.
        delegate = delegate_;
    }
    if (failed) {
        if (tell) {
            Tell(delegate, QV_SEL("serviceInfo:didNotResolve:"), this, error, true);
        }
        if (DMIsLoggingEnabled()) {
            DMFLog(CFSTR("debug"),
                   CFSTR("ServiceInfo: cannot resolve service info for device '%@' (error %@)"), u, error);
        }
    } else {
        if (tell) {
            Tell(delegate, QV_SEL("serviceInfoDidResolve:"), this, nullptr, false);
        }
        if (DMIsLoggingEnabled()) {
            DMFLog(CFSTR("debug"), CFSTR("ServiceInfo: resolved service info for device '%@' device"), u);
        }
    }
}

CFStringRef ADMServiceInfoImp::copyDescription() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Reads the container directly and not through uri(), so that printing an info never generates
    // a URI or changes the description. The caller owns the text.
    CFTypeRef u = CFDictionaryGetValue(container_, kURIProp);
    return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("<ADMServiceInfoImp: %@>"),
                                    u ? u : CFSTR("no URI"));
}
