#pragma once
// Typed views of the parts of a model description:
//   ADMFunctionalInfo: one functional interface for one connection type ("SpecificInfo";
//     "ConnectionList"/"Connection"[type]/"Service"[name]; "ProtocolSpecificConnectionList"/
//     "Connection"[type]/"Protocol"[name]/"Service"[name]; "ServiceList"/"Service"[name]);
//   ADMCommunicationInfo: one service of it ("ClassName"; "SpecificInfo"/"ProtocolsList"/"Protocol"[name]);
//   ADMProtocolInfo: one protocol of a service ("ImplementorClass"; "FeaturesList"/"Feature"[name]);
//   ADMTransportInfo: transport and I/O channel details ("Dot4Locations"; "IOChannel"[name]), with the
//     readers of I/O channel nodes.
// Lists and dictionaries answered are autoreleased; caches are guarded by each object's own lock.

#include <devicemodel/ADMInfo.h>

#include <cstdint>
#include <mutex>

class ADMProtocolInfo : public NSObject {
    QV_OBJECT_CLASS(ADMProtocolInfo)
public:
    ADMProtocolInfo* initWithInfo(ADMInfo* info); // null for null
    ADMInfo* info() const { return info_; }
    CFStringRef implementorClassName();
    // Feature name -> its text ("" for a feature with children); null when there is none.
    CFDictionaryRef supportedFeatures();
    // Property name -> text of the feature's "Property" nodes; null when none or no such feature.
    CFDictionaryRef supportedPropertiesForFeature(CFStringRef feature);

private:
    ADMInfo* info_ = nullptr;
    NSRef<id> infoObject_;
};

class ADMCommunicationInfo : public NSObject {
    QV_OBJECT_CLASS(ADMCommunicationInfo)
public:
    ADMCommunicationInfo* initWithInfo(ADMInfo* info); // null for null
    ADMInfo* info() const { return info_; }
    ADMInfo* specificInfo();
    ADMProtocolInfo* protocolInfoNamed(CFStringRef name); // cached
    CFStringRef implementorClassName();

private:
    ADMInfo* info_ = nullptr;
    NSRef<id> infoObject_;
    NSRef<CFMutableDictionaryRef> protocolsCache_;
    std::mutex lock_;
};

class ADMFunctionalInfo : public NSObject {
    QV_OBJECT_CLASS(ADMFunctionalInfo)
public:
    // Null for a null info or type; the type is kept in lower case.
    ADMFunctionalInfo* initWithInfo(ADMInfo* info, CFStringRef connectionType);
    ADMInfo* info() const { return info_; }
    CFStringRef connectionType() const { return connectionType_; }
    ADMInfo* specificInfo();
    // The services of the connection type (cached when there are any), or null.
    CFArrayRef communicationInfoList();
    // The services listed for the protocol on the connection type, else communicationInfoList.
    CFArrayRef prefferedCommunicationInfosForProtocolName(CFStringRef protocol);
    ADMCommunicationInfo* communicationInfoNamed(CFStringRef serviceName);
    // The services that a "Connection" node names, in its order, or null.
    CFArrayRef communicationInfoListForInterfacesList(ADMInfo* connection);

private:
    ADMCommunicationInfo* communicationInfoNamedLocked(CFStringRef serviceName);

    NSRef<CFStringRef> connectionType_;
    ADMInfo* info_ = nullptr;
    NSRef<id> infoObject_;
    NSRef<CFArrayRef> communicationInfoList_;
    NSRef<CFMutableDictionaryRef> communicationInfoCache_;
    std::recursive_mutex lock_;
};

class ADMTransportInfo : public NSObject {
    QV_OBJECT_CLASS(ADMTransportInfo)
public:
    ADMTransportInfo* initWithInfo(ADMInfo* info); // null for null
    ADMInfo* info() const { return info_; }
    CFArrayRef dot4Locations();                  // the children of "Dot4Locations"
    CFArrayRef ioChannelInfos(CFStringRef kind); // the children of "IOChannel"[name = kind]

    // Readers of an I/O channel node.
    static uint8_t usbClass(ADMInfo* channel);         // "class", 0 when missing
    static uint8_t usbSubclass(ADMInfo* channel);      // "subclass"
    static uint8_t usbProtocol(ADMInfo* channel);      // "protocol"
    static int16_t usbAlternate(ADMInfo* channel);     // "alternate", -1 when missing
    static uint16_t port(ADMInfo* channel);            // "port"
    static CFStringRef portOverride(ADMInfo* channel); // "port-override", "never" when missing
    static CFStringRef protocol(ADMInfo* channel);     // "protocol" as text
    static CFStringRef channel(ADMInfo* channel);      // "channel"
    static CFStringRef ianaService(ADMInfo* channel);  // text of "IANAService"
    static CFStringRef dnssdService(ADMInfo* channel); // text of "DNS-SD"
    static uint16_t profileUUID(ADMInfo* channel);     // "profile"

private:
    ADMInfo* info_ = nullptr;
    NSRef<id> infoObject_;
};
