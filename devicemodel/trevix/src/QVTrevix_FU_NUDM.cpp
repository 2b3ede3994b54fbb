// The device-update plug-in "QVTrevix_FU_NUDM.TxPlugin": sends a firmware image (or any bytes a
// firmware asks for) to a printer (service 9000) and reads its firmware revision (9003) and patch
// version (9005). Network printers take the image on their data port over Core's IP data channel; USB
// printers through the CUPS usb backend, and tell their versions in their IEEE 1284 device ID.

#include "TxPluginSupport.h"

#include <txnetwork/TxNetwork.h>

#include <trevix/QVTrevix.h>
#include <trevix/TxUSB.h>

#include <foundation/NSAutoreleasePool.h>

using namespace trevix;

namespace {

// Sends firmware images to printers and reads two version fields from their device ID.
// executeService picks the work by category and service number, and Update and Version then choose
// USB or network by the device URI. The params dictionary carries the input and, for versions,
// also the answer, while the returned status tells success or failure. During a transfer
// TellProgress turns each byte count into a callback to the delegate.
void TellProgress(NSObject* delegate, SEL selector, uint64_t written, uint64_t total) {
    NSAutoreleasePool pool;
    CFMutableDictionaryRef status = NewDictionary();
    // The CFNumber type used here is a signed 64-bit one, so the unsigned counts are converted
    // first.
    long long w = static_cast<long long>(written), t = static_cast<long long>(total);
    CFNumberRef length = CFNumberCreate(nullptr, kCFNumberLongLongType, &t);
    CFNumberRef done = CFNumberCreate(nullptr, kCFNumberLongLongType, &w);
    CFDictionarySetValue(status, kTvxFirmwareDataLength, length);
    CFDictionarySetValue(status, kTvxBytesWritten, done);
    CFRelease(length);
    CFRelease(done);
    TxSendCallback(delegate, selector, kTvxServiceDeviceUpdate, kTvxUpdateDevice, status);
    CFRelease(status);
}

int Update(CFMutableDictionaryRef params, NSObject* delegate, SEL selector) {
    std::string uri = StringParam(params, kTvxDeviceURI);
    CFTypeRef data = CFDictionaryGetValue(params, kTvxKeyUpdateDataToDownload);
    // The order matters: CFGetTypeID must not be given null, and CFDataGetLength may be asked only
    // once the value is known to be a CFData. An empty image is refused before any device is
    // looked up.
    if (uri.empty() || data == nullptr || CFGetTypeID(data) != CFDataGetTypeID() ||
        CFDataGetLength(static_cast<CFDataRef>(data)) == 0) {
        return kTvxInvalidParameters;
    }
    // Points into the CFData, not to a copy, so the data must stay alive and unchanged until the
    // send returns.
    auto bytes = CFDataGetBytePtr(static_cast<CFDataRef>(data));
    auto length = static_cast<uint64_t>(CFDataGetLength(static_cast<CFDataRef>(data)));
    // The delegate is captured as a plain pointer with no retain; the caller must keep it alive
    // during the update.
    auto progress = [delegate, selector](uint64_t written, uint64_t total) {
        TellProgress(delegate, selector, written, total);
    };
    if (IsUSBURI(uri)) {
        USBPrinter printer;
        if (!USBPrinterWithURI(uri, &printer)) {
            return kTvxDeviceOffline;
        }
        return SendThroughBackend(QV_TREVIX_USB_BACKEND, printer, bytes, length, progress);
    }
    Endpoint endpoint;
    if (!ResolveEndpoint(static_cast<CFStringRef>(CFDictionaryGetValue(params, kTvxDeviceURI)), &endpoint)) {
        return kTvxDeviceOffline;
    }
    return SendImage(endpoint, bytes, length, progress);
}

// The device ID field as the result under resultKey.
int Version(CFMutableDictionaryRef params, const char* field, CFStringRef resultKey) {
    std::string uri = StringParam(params, kTvxDeviceURI);
    if (uri.empty()) {
        return kTvxInvalidParameters;
    }
    // Both branches only fill this string; finding the field is the same for USB and network from
    // there on.
    std::string deviceID;
    if (IsUSBURI(uri)) {
        USBPrinter printer;
        if (!USBPrinterWithURI(uri, &printer)) {
            return kTvxDeviceOffline;
        }
        deviceID = printer.deviceID;
    } else {
        Endpoint endpoint;
        if (!ResolveEndpoint(static_cast<CFStringRef>(CFDictionaryGetValue(params, kTvxDeviceURI)),
                             &endpoint)) {
            return kTvxDeviceOffline;
        }
        // The failure is passed on as it is, so a caller can tell an offline printer from one that
        // answered badly.
        int r = QueryDeviceID(endpoint, &deviceID);
        if (r != kTvxSuccess) {
            return r;
        }
    }
    auto fields = DeviceIDFields(deviceID);
    auto found = fields.find(field);
    // A missing field and an empty one count alike. A device ID without FWPATCH makes service 9005
    // answer kTvxDeviceFailure, and params gets no result key.
    if (found == fields.end() || found->second.empty()) {
        return kTvxDeviceFailure;
    }
    PutString(params, resultKey, found->second);
    return kTvxSuccess;
}

} // namespace

// Keeps no state between calls: all a service needs comes in through its arguments.
class QVTrevixFUNUDM : public NSObject, public ITxPlugin {
    QV_OBJECT_CLASS(QVTrevixFUNUDM)
public:
    int executeService(int service, CFStringRef category, CFMutableDictionaryRef params, NSObject* delegate,
                       SEL selector) override {
        // Checked before the number, so a known service number under another category is still
        // refused.
        if (!CFEqual(category, kTvxServiceDeviceUpdate)) {
            return kTvxServiceUnsupported;
        }
        switch (service) {
        case kTvxUpdateDevice:
            return Update(params, delegate, selector);
        // The version services make no callback; delegate and selector are used by the update
        // alone.
        case kTvxGetFirmwareRevision:
            return Version(params, "FWVER", kTvxKeyFirmwareRevision);
        case kTvxGetFirmwarePatchVersion:
            return Version(params, "FWPATCH", kTvxKeyFirmwarePatchVersion);
        default:
            return kTvxServiceUnsupported;
        }
    }
};

const NSClass& QVTrevixFUNUDM::classObject() {
    static const NSClass c =
        NSClass::make<QVTrevixFUNUDM, NSObject>("QVTrevixFUNUDM").conformsTo(ITxPlugin::protocol());
    return c;
}
QV_REGISTER_CLASS(QVTrevixFUNUDM);
