#pragma once
// The USB side of the framework's plug-ins: the maker's USB printers (by vendor id,
// QV_TREVIX_USB_VENDOR_ID) as libudev shows them, their device URIs
// ("usb://MANUFACTURER/PRODUCT?serial=SERIAL" with the device's USB strings, percent-escaped), their
// IEEE 1284 device IDs (the "ieee1284_id" attribute of the printer interface), arrivals and removals
// from udev's monitor, and sending bytes to a printer through the CUPS usb backend.
//
// The device ID carries the maker's own fields besides the standard ones: "FWVER" (the firmware
// revision) and "FWPATCH" (the patch version).

#include <corefoundation/CoreFoundation.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct udev_device;

namespace trevix {

struct USBPrinter {
    std::string syspath;
    unsigned vendorID = 0, productID = 0;
    std::string manufacturer, product, serial; // the USB strings ("" when the device has none)
    std::string deviceID;                      // IEEE 1284 device ID, "" when none is known
    std::string uri;

    // Its IEEE 1284 fields, keys in upper case with the long names folded into the short ones
    // ("MANUFACTURER" is "MFG", "MODEL" "MDL", "COMMAND SET" "CMD", "SERIALNUMBER" "SN").
    std::map<std::string, std::string> deviceIDFields() const;
    // The URI the CUPS usb backend knows it by: from the device ID's maker and model when it has both,
    // else the device's URI.
    std::string backendURI() const;
};

// "KEY:VALUE;..." fields as above.
std::map<std::string, std::string> DeviceIDFields(const std::string& deviceID);
std::string USBDeviceURI(const std::string& manufacturer, const std::string& product,
                         const std::string& serial);
// The form that every spelling of a device URI shares: percent escapes decoded, letters in lower case.
std::string CanonicalDeviceURI(const std::string& uri);
// The same device URI, spelt with other percent escapes or letter case.
bool SameDeviceURI(const std::string& a, const std::string& b);

// The maker's USB printers present now, in udev's order.
std::vector<USBPrinter> USBPrintersPresent();
// The one whose URI is uri (SameDeviceURI), if present.
bool USBPrinterWithURI(const std::string& uri, USBPrinter* out);

// Fills a device dictionary (the framework's keys) with what the device tells over USB.
void FillDeviceInformation(const USBPrinter& printer, CFMutableDictionaryRef info);

// Arrivals and removals of the maker's printers, on a thread of its own: the printers present at the
// start are reported first as arrivals. Reports come with no lock held.
class USBDiscovery {
public:
    using Report = std::function<void(const USBPrinter& printer, bool arrived)>;
    // Null when udev's monitor cannot be opened.
    static USBDiscovery* start(Report report);
    // Ends the discovery and frees it; called from a report, once that report has returned.
    virtual void stop() = 0;

protected:
    virtual ~USBDiscovery() = default;
};

// Sends the bytes to the printer as a job through the CUPS usb backend (its device URI in DEVICE_URI,
// the bytes on its standard input, a clean environment), telling progress after each block. Answers
// the framework's result: kTvxSuccess when the backend took everything and ended well, kTvxDeviceBusy
// when it asks to be tried again later (exit status 6 or 7), kTvxDeviceOffline when the printer is not
// present, kTvxDeviceFailure otherwise (another exit status, a backend that cannot be started, or one
// that takes nothing for stallSeconds).
using Progress = std::function<void(uint64_t written, uint64_t total)>;
int SendThroughBackend(const std::string& backendPath, const USBPrinter& printer, const uint8_t* bytes,
                       uint64_t length, const Progress& progress, double stallSeconds = 60);

} // namespace trevix
