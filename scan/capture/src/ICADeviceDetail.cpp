// USB device strings through libudev.

#include <capturekit/ICADeviceDetail.h>
#include <imagecapture/ICDevice.h>

#include "SCMSupport.h"

#include <libudev.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef QV_SCAN_USB_VENDOR_ID
#define QV_SCAN_USB_VENDOR_ID 0x3c4f
#endif

const SInt32 kQVDeviceVendorID = QV_SCAN_USB_VENDOR_ID;

namespace {

// A string attribute as the kernel gives it; null when missing, empty or only NUL characters.
CFStringRef CopyAttribute(udev_device* device, const char* name) {
    // The returned text belongs to the udev device and goes away with it, so the value is copied
    // into a string of its own, which the caller must release.
    const char* value = udev_device_get_sysattr_value(device, name);
    if (value == nullptr) {
        return nullptr;
    }
    std::string s(value);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\0')) {
        s.pop_back();
    }
    if (s.empty()) {
        return nullptr;
    }
    // Answers null for bytes that are not valid UTF-8: a lone 0xE9 fails here and becomes "é"
    // through the Latin-1 attempt below.
    CFStringRef out = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                              static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false);
    if (out == nullptr) {
        // Not UTF-8: the bytes as Latin-1 rather than nothing.
        out = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                      static_cast<CFIndex>(s.size()), kCFStringEncodingISOLatin1, false);
    }
    return out;
}

// Builds the location number from the bus number and port path, to be compared with the one the
// caller asks for; 0 when either attribute is missing.
UInt32 LocationOf(udev_device* device) {
    const char* bus = udev_device_get_sysattr_value(device, "busnum");
    const char* devpath = udev_device_get_sysattr_value(device, "devpath");
    if (bus == nullptr || devpath == nullptr) {
        return 0;
    }
    char* end = nullptr;
    // Parsing stops at the first character that is no digit, so "3\n" gives 3. The port path is
    // passed on as text and has to be trimmed first.
    unsigned long busNumber = std::strtoul(bus, &end, 10);
    std::string path(devpath);
    while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) {
        path.pop_back();
    }
    return QVUSBLocationID(static_cast<unsigned>(busNumber), path);
}

} // namespace

const NSClass& ICADeviceDetail::classObject() {
    static const NSClass c = NSClass::make<ICADeviceDetail, NSObject>("ICADeviceDetail");
    return c;
}
QV_REGISTER_CLASS(ICADeviceDetail);

// Fills the three strings from the device of this vendor at this location. With no match, or
// without a udev context, they keep their earlier values.
void ICADeviceDetail::deviceDetailsforthevendor(SInt32 vendorID, SInt32 locationID) {
    udev* context = udev_new();
    if (context == nullptr) {
        return;
    }
    udev_enumerate* e = udev_enumerate_new(context);
    char vendor[8];
    // The attribute is matched as text, so the number takes the kernel's form of four lower-case
    // hex digits: 0x3F0 becomes "03f0".
    std::snprintf(vendor, sizeof vendor, "%04x", static_cast<unsigned>(vendorID) & 0xffff);
    udev_enumerate_add_match_subsystem(e, "usb");
    // Leaves out the interfaces, which the usb subsystem lists alongside whole devices.
    udev_enumerate_add_match_property(e, "DEVTYPE", "usb_device");
    udev_enumerate_add_match_sysattr(e, "idVendor", vendor);
    udev_enumerate_scan_devices(e);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
        udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        // A device unplugged since the scan can no longer be opened.
        if (device == nullptr) {
            continue;
        }
        // Compared unsigned, so a location with the top bit set, negative as SInt32, still
        // matches.
        if (LocationOf(device) == static_cast<UInt32>(locationID)) {
            // A later match would overwrite these, as every matching device is visited.
            productName_ = NSRef<CFStringRef>::adopt(CopyAttribute(device, "product"));
            vendorName_ = NSRef<CFStringRef>::adopt(CopyAttribute(device, "manufacturer"));
            serialNumber_ = NSRef<CFStringRef>::adopt(CopyAttribute(device, "serial"));
        }
        udev_device_unref(device);
    }
    // The list entries belong to the enumeration, so it is released only after the loop.
    udev_enumerate_unref(e);
    udev_unref(context);
}
