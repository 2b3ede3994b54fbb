#pragma once
// A scan device record: a scanner as the device list, the user's saved choice, hand-over files and
// print queues name it. Its property-list form holds the six string properties that are set.

#include <imagecapture/ICDevice.h>

// The property-list keys (also the property names).
extern const CFStringRef kSCScanDeviceModelName;
extern const CFStringRef kSCScanDeviceURI;
extern const CFStringRef kSCScanDeviceConnectionType;
extern const CFStringRef kSCScanDeviceDeviceName;
extern const CFStringRef kSCScanDeviceProductNumber;
extern const CFStringRef kSCScanDeviceSerialNumber;

// Connection types.
extern const CFStringRef kSCConnectionTypeUSB;        // "USB"
extern const CFStringRef kSCConnectionTypeBonjour;    // "Bonjour": an image-capture device on TCP/IP
extern const CFStringRef kSCConnectionTypeRendezvous; // "Rendezvous": a print queue on "dnssd" or "mdns"
extern const CFStringRef kSCConnectionTypeOther;      // "--": an image-capture device on another transport

class SCScanDevice : public NSObject {
    QV_OBJECT_CLASS(SCScanDevice)
public:
    SCScanDevice* init() { return this; }
    // From the property-list form; keys that are missing or no strings leave their property null.
    SCScanDevice* initWithArchive(CFDictionaryRef archive);
    // A new dictionary (owned by the caller) with the set string properties.
    CFMutableDictionaryRef propertyListRepresentation() const;

    CFStringRef modelName() const { return modelName_; }
    void setModelName(CFStringRef v) { modelName_ = v; }
    CFStringRef uri() const { return uri_; }
    void setUri(CFStringRef v) { uri_ = v; }
    CFNumberRef state() const { return state_; }
    void setState(CFNumberRef v) { state_ = v; }
    CFStringRef productNumber() const { return productNumber_; }
    void setProductNumber(CFStringRef v) { productNumber_ = v; }
    CFStringRef serialNumber() const { return serialNumber_; }
    void setSerialNumber(CFStringRef v) { serialNumber_ = v; }
    CFStringRef deviceName() const { return deviceName_; }
    void setDeviceName(CFStringRef v) { deviceName_ = v; }
    ICDevice* icDeviceRep() const { return icDeviceRep_; }
    void setIcDeviceRep(ICDevice* v) { icDeviceRep_ = v; }
    CFStringRef connectionType() const { return connectionType_; }
    void setConnectionType(CFStringRef v) { connectionType_ = v; }

private:
    NSRef<CFStringRef> modelName_;
    NSRef<CFStringRef> uri_;
    NSRef<CFNumberRef> state_;
    NSRef<CFStringRef> productNumber_;
    NSRef<CFStringRef> serialNumber_;
    NSRef<CFStringRef> deviceName_;
    NSRef<ICDevice*> icDeviceRep_;
    NSRef<CFStringRef> connectionType_;
};
