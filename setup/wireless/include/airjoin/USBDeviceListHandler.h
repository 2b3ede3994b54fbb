#pragma once
// Tells its caller when one of the maker's USB devices is plugged in or leaves USB, from udev's
// device events. Devices already present when discovery starts are reported at once as arrivals.
// Reports are delivered on the run loop of the thread that started discovery (default mode), one
// device at a time, so the callback may touch interface objects. One registration per process.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>

// The caller and a fresh device dictionary: "idVendor", "idProduct", kSTKModelName and
// kSTKServiceName (the product name), kSTKVendorName, kSTKSerialNumber, kSTKConnectionType (1),
// kSTKConnectionStatusOfDevice (YES arrived, NO left) and kSTKDeviceURI.
typedef void (*USBDeviceListCallback)(void* caller, CFDictionaryRef device);

constexpr int kUSBDiscoveryNoContext = -2000; // no udev context
constexpr int kUSBDiscoveryNoMonitor = -1999; // no monitor of USB devices

class USBDeviceListHandler : public NSObject {
    QV_OBJECT_CLASS(USBDeviceListHandler)
public:
    ~USBDeviceListHandler() override;
    // Sets both when a function is given; a null function keeps the earlier pair. Answers 0.
    int setUSBDiscoveryCallback(void* caller, USBDeviceListCallback callback);
    void* callerIdentification() const { return mCalleridentification; }
    USBDeviceListCallback usbDeviceListCallback() const { return mUSBDeviceListCallback; }
    // Stops an earlier registration first. 0, or one of the codes above.
    int startUSBDiscovery();
    // Answers 0.
    int stopUSBDiscovery();

    // Reports one device (used by the registration; any thread's run loop that started it).
    void report(CFDictionaryRef device);

private:
    void* mCalleridentification = nullptr; // not retained
    USBDeviceListCallback mUSBDeviceListCallback = nullptr;
};

// "usb://VENDOR/PRODUCT?serial=SERIAL" with every byte outside letters, digits and "-._~"
// percent-escaped (an empty serial part without a serial number); null without vendor or product
// names. Autoreleased.
CFStringRef STKUSBDeviceURI(CFStringRef vendorName, CFStringRef productName, CFStringRef serialNumber);
