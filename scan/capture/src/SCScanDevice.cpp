// The scan device record.

#include <capturekit/SCScanDevice.h>

#include "SCMSupport.h"

// Describes one scan device by six strings and converts it to and from a property-list dictionary.
// initWithArchive and propertyListRepresentation share these keys, so a key changed here no longer
// finds values in dictionaries written before.
const CFStringRef kSCScanDeviceModelName = CFSTR("modelName");
const CFStringRef kSCScanDeviceURI = CFSTR("uri");
const CFStringRef kSCScanDeviceConnectionType = CFSTR("connectionType");
const CFStringRef kSCScanDeviceDeviceName = CFSTR("deviceName");
const CFStringRef kSCScanDeviceProductNumber = CFSTR("productNumber");
const CFStringRef kSCScanDeviceSerialNumber = CFSTR("serialNumber");

const CFStringRef kSCConnectionTypeUSB = CFSTR("USB");
const CFStringRef kSCConnectionTypeBonjour = CFSTR("Bonjour");
const CFStringRef kSCConnectionTypeRendezvous = CFSTR("Rendezvous");
const CFStringRef kSCConnectionTypeOther = CFSTR("--");

const NSClass& SCScanDevice::classObject() {
    static const NSClass c = NSClass::make<SCScanDevice, NSObject>("SCScanDevice");
    return c;
}
QV_REGISTER_CLASS(SCScanDevice);

// A missing or wrongly typed entry leaves its field null, and a null archive leaves them all null.
// The connection type is taken as any string, without a check against the constants above.
SCScanDevice* SCScanDevice::initWithArchive(CFDictionaryRef archive) {
    using qv::scm::StringFor;
    modelName_ = StringFor(archive, kSCScanDeviceModelName);
    uri_ = StringFor(archive, kSCScanDeviceURI);
    productNumber_ = StringFor(archive, kSCScanDeviceProductNumber);
    serialNumber_ = StringFor(archive, kSCScanDeviceSerialNumber);
    deviceName_ = StringFor(archive, kSCScanDeviceDeviceName);
    connectionType_ = StringFor(archive, kSCScanDeviceConnectionType);
    // These two have no key in the archive, so a device read from one starts without them.
    state_ = nullptr;
    icDeviceRep_ = nullptr;
    return this;
}

CFMutableDictionaryRef SCScanDevice::propertyListRepresentation() const {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 6, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    const std::pair<CFStringRef, CFStringRef> entries[] = {
        {kSCScanDeviceModelName, modelName_},           {kSCScanDeviceURI, uri_},
        {kSCScanDeviceConnectionType, connectionType_}, {kSCScanDeviceDeviceName, deviceName_},
        {kSCScanDeviceProductNumber, productNumber_},   {kSCScanDeviceSerialNumber, serialNumber_},
    };
    for (const auto& [key, value] : entries) {
        // The dictionary cannot hold null, so an unset field gets no entry, and initWithArchive
        // reads the missing entry back as null. The caller owns the dictionary.
        if (value != nullptr) {
            CFDictionarySetValue(d, key, value);
        }
    }
    return d;
}
