#pragma once
// The manufacturer, product and serial-number strings of a USB device, read from the device's udev
// record (the strings the kernel read from the device's string descriptors).

#include <foundation/NSObject.h>

// The maker's USB vendor id (a build setting).
extern const SInt32 kQVDeviceVendorID;

class ICADeviceDetail : public NSObject {
    QV_OBJECT_CLASS(ICADeviceDetail)
public:
    // Fills the strings from the USB device of the vendor at the location (see QVUSBLocationID); a
    // string the device does not report, or every string when no device matches, stays null.
    void deviceDetailsforthevendor(SInt32 vendorID, SInt32 locationID);

    CFStringRef vendorName() const { return vendorName_; }
    CFStringRef productName() const { return productName_; }
    CFStringRef serialNumber() const { return serialNumber_; }

private:
    NSRef<CFStringRef> vendorName_;
    NSRef<CFStringRef> productName_;
    NSRef<CFStringRef> serialNumber_;
};
