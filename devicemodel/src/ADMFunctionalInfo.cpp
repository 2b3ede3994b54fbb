// Typed views of functional interfaces, services, protocols and transports.

#include <devicemodel/ADMFunctionalInfo.h>
#include <devicemodel/DMConstants.h>

#include "DMSupport.h"

#include <string>

using qv::dm::Lowercased;

namespace {

// Accepts a null info and answers null, so the loops below can pass on the result of a failed
// infoNamedAtIndex without a check of their own.
CFStringRef Property(ADMInfo* info, CFStringRef name) {
    return info ? qv::dm::StringFor(info->properties(), name) : nullptr;
}

// The missing value is used only when the property is absent. Text that is present but holds no
// number gives 0 from CFStringGetIntValue: with a missing value of -1, no property gives -1, "2"
// gives 2 and "x" gives 0.
long IntegerProperty(ADMInfo* info, CFStringRef name, long missing) {
    CFStringRef text = Property(info, name);
    return text ? CFStringGetIntValue(text) : missing;
}

// Reads the text of a child node, not a property of the node itself. A null info and an absent
// child both give null.
CFStringRef ChildText(ADMInfo* info, CFStringRef name) {
    ADMInfo* child = info ? info->infoNamed(name) : nullptr;
    return child ? child->stringValue() : nullptr;
}

// The caller owns the result and must release, autorelease or adopt it. The type callbacks retain
// keys and values and compare keys by content; the caches below need both, for ownership and for
// finding an entry by an equal name string.
CFMutableDictionaryRef NewDictionary(CFIndex capacity) {
    return CFDictionaryCreateMutable(nullptr, capacity, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

} // namespace

// The class object is built on the first call and shared afterwards. C++ makes that first
// initialization thread-safe, so callers need no lock.
const NSClass& ADMProtocolInfo::classObject() {
    static const NSClass c = NSClass::make<ADMProtocolInfo, NSObject>("ADMProtocolInfo");
    return c;
}
QV_REGISTER_CLASS(ADMProtocolInfo);

const NSClass& ADMCommunicationInfo::classObject() {
    static const NSClass c = NSClass::make<ADMCommunicationInfo, NSObject>("ADMCommunicationInfo");
    return c;
}
QV_REGISTER_CLASS(ADMCommunicationInfo);

const NSClass& ADMFunctionalInfo::classObject() {
    static const NSClass c = NSClass::make<ADMFunctionalInfo, NSObject>("ADMFunctionalInfo");
    return c;
}
QV_REGISTER_CLASS(ADMFunctionalInfo);

const NSClass& ADMTransportInfo::classObject() {
    static const NSClass c = NSClass::make<ADMTransportInfo, NSObject>("ADMTransportInfo");
    return c;
}
QV_REGISTER_CLASS(ADMTransportInfo);

// ---- protocols ----
ADMProtocolInfo* ADMProtocolInfo::initWithInfo(ADMInfo* info) {
    // On failure the object gives up its own reference, which balances alloc. Callers must
    // therefore use the returned pointer and drop the one they called this on.
    if (info == nullptr) {
        release();
        return nullptr;
    }
    info_ = info;
    infoObject_ = DMInfoObject(info);
    return this;
}

CFStringRef ADMProtocolInfo::implementorClassName() {
    return ChildText(info_, kDMProtocolImplementorKey);
}

// Builds a new dictionary on each call, from feature name to text. Features without a name, or
// with neither children nor text, are left out, so the result can be smaller than the feature
// list.
CFDictionaryRef ADMProtocolInfo::supportedFeatures() {
    ADMInfo* list = info_->infoNamed(kDMFeaturesListKey);
    NSUInteger n = list ? list->count() : 0;
    CFMutableDictionaryRef features = NewDictionary(static_cast<CFIndex>(n));
    for (NSUInteger i = 0; i < n; ++i) {
        ADMInfo* feature = list->infoNamedAtIndex(kDMFeatureKey, i);
        // This check also covers a null feature, because Property then returns null. The code
        // below may dereference feature for that reason.
        CFStringRef name = Property(feature, kDMName);
        if (name == nullptr) {
            continue;
        }
        CFArrayRef children = feature->allInfos();
        // Children take precedence over the node's own text: such a feature gets a fixed entry
        // that only marks it as present, and its details come from supportedPropertiesForFeature.
        if (children != nullptr && CFArrayGetCount(children) > 0) {
            CFDictionarySetValue(features, name, CFSTR(""));
        } else if (CFStringRef text = feature->stringValue()) {
            CFDictionarySetValue(features, name, text);
        }
    }
    // An empty result is reported as null, so callers test for null and not for a zero count. The
    // dictionary has to be released here because it is not yet autoreleased.
    if (CFDictionaryGetCount(features) == 0) {
        CFRelease(features);
        return nullptr;
    }
    return static_cast<CFDictionaryRef>(CFAutorelease(features));
}

// Finds the feature by its name property, then collects the name and text of its property
// children. An unknown feature, a null name and a feature without usable properties all give null.
CFDictionaryRef ADMProtocolInfo::supportedPropertiesForFeature(CFStringRef featureName) {
    ADMInfo* list = info_->infoNamed(kDMFeaturesListKey);
    ADMInfo* feature =
        list && featureName ? list->infoNamedWithPropertyValue(kDMFeatureKey, featureName, kDMName) : nullptr;
    if (feature == nullptr) {
        return nullptr;
    }
    NSUInteger n = feature->count();
    CFMutableDictionaryRef properties = NewDictionary(static_cast<CFIndex>(n));
    for (NSUInteger i = 0; i < n; ++i) {
        ADMInfo* property = feature->infoNamedAtIndex(kDMPropertyKey, i);
        CFStringRef key = Property(property, kDMName);
        CFStringRef text = property ? property->stringValue() : nullptr;
        // Both parts must be present, since CFDictionarySetValue with these callbacks cannot take
        // a null key or value.
        if (key != nullptr && text != nullptr) {
            CFDictionarySetValue(properties, key, text);
        }
    }
    if (CFDictionaryGetCount(properties) == 0) {
        CFRelease(properties);
        return nullptr;
    }
    return static_cast<CFDictionaryRef>(CFAutorelease(properties));
}

// ---- services ----
ADMCommunicationInfo* ADMCommunicationInfo::initWithInfo(ADMInfo* info) {
    if (info == nullptr) {
        release();
        return nullptr;
    }
    info_ = info;
    infoObject_ = DMInfoObject(info);
    // Adopts the reference that NewDictionary returns, so no further retain is needed. The 10 is a
    // size hint and not a limit.
    protocolsCache_ = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary(10));
    return this;
}

ADMInfo* ADMCommunicationInfo::specificInfo() {
    return info_->infoNamed(kDMSpecificInfoKey);
}

CFStringRef ADMCommunicationInfo::implementorClassName() {
    return ChildText(info_, kDMClassNameKey);
}

// Returns the same object for the same name on later calls. The cache owns it, so the caller gets
// a borrowed pointer and must retain it to outlive this object. A name that is not found is not
// remembered and is searched for again next time.
ADMProtocolInfo* ADMCommunicationInfo::protocolInfoNamed(CFStringRef name) {
    if (name == nullptr) {
        return nullptr;
    }
    // Held over lookup, creation and insertion, so that two threads asking for one name cannot
    // create two objects. The mutex is not recursive: nothing called below may lock it again.
    std::lock_guard<std::mutex> guard(lock_);
    if (auto* cached = NSObjectCast<ADMProtocolInfo>(CFDictionaryGetValue(protocolsCache_, name))) {
        return cached;
    }
    ADMInfo* specific = specificInfo();
    ADMInfo* list = specific ? specific->infoNamed(kDMProtocolsListKey) : nullptr;
    ADMInfo* node = list ? list->infoNamedWithPropertyValue(kDMProtocolKey, name, kDMName) : nullptr;
    ADMProtocolInfo* made = node ? ADMProtocolInfo::alloc()->initWithInfo(node) : nullptr;
    if (made == nullptr) {
        return nullptr;
    }
    // The dictionary must retain the new object before the release below drops the alloc
    // reference; in the opposite order the object would be destroyed before it is stored.
    CFDictionarySetValue(protocolsCache_, name, NSId(made));
    made->release();
    return made;
}

// ---- functional interfaces ----
ADMFunctionalInfo* ADMFunctionalInfo::initWithInfo(ADMInfo* info, CFStringRef connectionType) {
    if (info == nullptr || connectionType == nullptr) {
        release();
        return nullptr;
    }
    info_ = info;
    infoObject_ = DMInfoObject(info);
    // Lowercased once here, so a type given as "USB" is searched for as "usb" in both connection
    // lists.
    connectionType_ = Lowercased(connectionType);
    communicationInfoCache_ = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary(3));
    return this;
}

ADMInfo* ADMFunctionalInfo::specificInfo() {
    return info_->infoNamed(kDMSpecificInfoKey);
}

// Expects the caller to hold lock_, as it reads and fills communicationInfoCache_ without locking.
// A null name is accepted, which lets the list builder pass on a missing name property.
ADMCommunicationInfo* ADMFunctionalInfo::communicationInfoNamedLocked(CFStringRef serviceName) {
    if (serviceName == nullptr) {
        return nullptr;
    }
    if (auto* cached =
            NSObjectCast<ADMCommunicationInfo>(CFDictionaryGetValue(communicationInfoCache_, serviceName))) {
        return cached;
    }
    ADMInfo* list = info_->infoNamed(kDMServiceListKey);
    ADMInfo* node = list ? list->infoNamedWithPropertyValue(kDMServiceKey, serviceName, kDMName) : nullptr;
    ADMCommunicationInfo* made = node ? ADMCommunicationInfo::alloc()->initWithInfo(node) : nullptr;
    if (made == nullptr) {
        return nullptr;
    }
    CFDictionarySetValue(communicationInfoCache_, serviceName, NSId(made));
    made->release();
    return made;
}

// The locking entry point to communicationInfoNamedLocked. The returned object is owned by the
// cache.
ADMCommunicationInfo* ADMFunctionalInfo::communicationInfoNamed(CFStringRef serviceName) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return communicationInfoNamedLocked(serviceName);
}

// The connection node only names services; each name is resolved against the service list of this
// interface. The result keeps the node's order, and a service named in two lists is the same
// object in both. If nothing resolves, the result is null.
CFArrayRef ADMFunctionalInfo::communicationInfoListForInterfacesList(ADMInfo* connection) {
    if (connection == nullptr) {
        return nullptr;
    }
    // The lock is recursive because communicationInfoList and the preferred lookup call this
    // method while they already hold it.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    NSUInteger n = connection->count();
    for (NSUInteger i = 0; i < n; ++i) {
        ADMInfo* service = connection->infoNamedAtIndex(kDMServiceKey, i);
        if (ADMCommunicationInfo* info = communicationInfoNamedLocked(Property(service, kDMName))) {
            CFArrayAppendValue(list, NSId(info));
        }
    }
    if (CFArrayGetCount(list) == 0) {
        CFRelease(list);
        return nullptr;
    }
    return static_cast<CFArrayRef>(CFAutorelease(list));
}

// Finds the connection whose type matches connectionType_ and resolves its services. The first
// list found is kept and returned from then on.
CFArrayRef ADMFunctionalInfo::communicationInfoList() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (communicationInfoList_) {
        return communicationInfoList_;
    }
    ADMInfo* connections = info_->infoNamed(kDMConnectionListKey);
    ADMInfo* connection =
        connections ? connections->infoNamedWithPropertyValue(kDMConnectionKey, connectionType_, kDMType)
                    : nullptr;
    CFArrayRef list = communicationInfoListForInterfacesList(connection);
    // Null is passed on but not stored, so an interface without a matching connection repeats the
    // search at each call.
    if (list != nullptr && CFArrayGetCount(list) > 0) {
        communicationInfoList_ = list;
    }
    return list;
}

// Looks for a service list specific to this protocol and connection type, and falls back to the
// general list of the connection when there is none. The result can still be null, when the
// general list is missing too.
CFArrayRef ADMFunctionalInfo::prefferedCommunicationInfosForProtocolName(CFStringRef protocol) {
    if (protocol == nullptr) {
        return nullptr;
    }
    CFArrayRef preferred = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // These arrays share the dictionary with the service objects. The suffix keeps the two
        // apart: protocol "abc" is stored under "abc_PreferredInfos", not under "abc".
        CFStringRef key = qv::dm::AutoString(qv::dm::UTF8(protocol) + "_PreferredInfos");
        preferred = static_cast<CFArrayRef>(CFDictionaryGetValue(communicationInfoCache_, key));
        if (preferred == nullptr) {
            ADMInfo* connections = info_->infoNamed(kDMProtocolSpecificConnectionList);
            ADMInfo* connection =
                connections
                    ? connections->infoNamedWithPropertyValue(kDMConnectionKey, connectionType_, kDMType)
                    : nullptr;
            ADMInfo* node = connection
                                ? connection->infoNamedWithPropertyValue(kDMProtocolKey, protocol, kDMName)
                                : nullptr;
            preferred = communicationInfoListForInterfacesList(node);
            // An empty array stands for "searched, nothing found". Null could not be stored, and
            // without an entry the search would run again at each call.
            if (preferred == nullptr) {
                preferred = static_cast<CFArrayRef>(
                    CFAutorelease(CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks)));
            }
            CFDictionarySetValue(communicationInfoCache_, key, preferred);
        }
    }
    // An empty array is the stored negative answer and is not handed out; it leads to the general
    // list.
    if (CFArrayGetCount(preferred) > 0) {
        return preferred;
    }
    return communicationInfoList();
}

// ---- transports ----
ADMTransportInfo* ADMTransportInfo::initWithInfo(ADMInfo* info) {
    if (info == nullptr) {
        release();
        return nullptr;
    }
    info_ = info;
    infoObject_ = DMInfoObject(info);
    return this;
}

CFArrayRef ADMTransportInfo::dot4Locations() {
    ADMInfo* locations = info_->infoNamed(CFSTR("Dot4Locations"));
    return locations ? locations->allInfos() : nullptr;
}

// The kind is matched against the name property of the channel nodes directly under this
// transport. The children of the match are what the readers below take as their channel argument.
CFArrayRef ADMTransportInfo::ioChannelInfos(CFStringRef kind) {
    ADMInfo* channel = kind ? info_->infoNamedWithPropertyValue(kDMIOChannelKey, kind, kDMName) : nullptr;
    return channel ? channel->allInfos() : nullptr;
}

// Absent or non-numeric text gives 0. The cast keeps the low 8 bits, so the property should lie
// within 0 to 255.
uint8_t ADMTransportInfo::usbClass(ADMInfo* channel) {
    return static_cast<uint8_t>(IntegerProperty(channel, CFSTR("class"), 0));
}

uint8_t ADMTransportInfo::usbSubclass(ADMInfo* channel) {
    return static_cast<uint8_t>(IntegerProperty(channel, CFSTR("subclass"), 0));
}

uint8_t ADMTransportInfo::usbProtocol(ADMInfo* channel) {
    return static_cast<uint8_t>(IntegerProperty(channel, CFSTR("protocol"), 0));
}

// Zero is a valid USB alternate setting, so an absent property is reported as -1.
int16_t ADMTransportInfo::usbAlternate(ADMInfo* channel) {
    return static_cast<int16_t>(IntegerProperty(channel, CFSTR("alternate"), -1));
}

// An absent port reads as 0, which callers can take as "not given"; "9100" gives 9100.
uint16_t ADMTransportInfo::port(ADMInfo* channel) {
    return static_cast<uint16_t>(IntegerProperty(channel, CFSTR("port"), 0));
}

// Does not return null for a missing property or channel: both give kDMPortOverrideNever, so
// callers can compare the result directly.
CFStringRef ADMTransportInfo::portOverride(ADMInfo* channel) {
    CFStringRef value = Property(channel, CFSTR("port-override"));
    return value ? value : kDMPortOverrideNever;
}

// Reads the same property as usbProtocol, but as text. Which of the two fits depends on the kind
// of channel: "tcp" is usable here and would be 0 there.
CFStringRef ADMTransportInfo::protocol(ADMInfo* channel) {
    return Property(channel, CFSTR("protocol"));
}

CFStringRef ADMTransportInfo::channel(ADMInfo* channel) {
    return Property(channel, CFSTR("channel"));
}

// The service name is the text of a child node, unlike the port and protocol, which are properties
// of the channel.
CFStringRef ADMTransportInfo::ianaService(ADMInfo* channel) {
    return ChildText(channel, CFSTR("IANAService"));
}

CFStringRef ADMTransportInfo::dnssdService(ADMInfo* channel) {
    return ChildText(channel, CFSTR("DNS-SD"));
}

uint16_t ADMTransportInfo::profileUUID(ADMInfo* channel) {
    return static_cast<uint16_t>(IntegerProperty(channel, CFSTR("profile"), 0));
}
