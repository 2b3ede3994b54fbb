#pragma once
// The device-services framework: numbered services (discovery, device information, firmware update)
// carried out by plug-in bundles ("NAME.TxPlugin") in the framework's folder
// "Versions/C/Resources/Plugins/<category>/", one folder per service category.
//
// A call names its service, its category and, in the parameters under kTvxPluginName, the plug-in's
// file name; without one the framework takes the category's default plug-in for the device of the
// parameters (TxCFReader.h). Results are written into the parameters. The framework itself is the
// shared library "QVTrevix.framework/Contents/MacOS/QVTrevix"; it takes the object runtime from the
// process that loads it (Core's library), as its plug-ins do.

#include <foundation/NSObject.h>

// ---- service categories: each value is the name of its plug-in folder ----
extern const CFStringRef kTvxServiceDeviceManagement; // "Device Management Services"
extern const CFStringRef kTvxServiceDeviceUpdate;     // "Device Update Services"

// ---- parameter and result keys ----
extern const CFStringRef kTvxPluginName;               // text: the plug-in's file name ("X.TxPlugin")
extern const CFStringRef kTvxDeviceURI;                // text: the device's URI
extern const CFStringRef kTvxConnectionStatus;         // boolean: YES while the device is on line
extern const CFStringRef kTvxModelName;                // text
extern const CFStringRef kTvxVendorName;               // text
extern const CFStringRef kTvxConnectionType;           // number: kTvxConnectionUSB or kTvxConnectionNetwork
extern const CFStringRef kTvxSerialNumber;             // text
extern const CFStringRef kTvxDeviceIP;                 // text: the device's address on the network
extern const CFStringRef kTvxDeviceCapabilitiesString; // text: the command languages the device speaks
extern const CFStringRef kTvxMulticastDNSServiceName;  // text: the device's DNS-SD service name
extern const CFStringRef kTvxUserData; // anything: the caller's own data in a device dictionary
extern const CFStringRef kTvxDevice;   // TxDevice: the device as an object
extern const CFStringRef kTvxKeyUpdateDataToDownload; // data: what service 9000 sends to the device
extern const CFStringRef kTvxKeyFirmwareRevision;     // text: the device's firmware revision (9003)
extern const CFStringRef kTvxKeyFirmwarePatchVersion; // text: the device's patch version (9005)
extern const CFStringRef kTvxCriticalSectionLock;     // "CriticalSectionLock": the callers' shared NSLock
// The transfer's progress dictionary (service 9000's callbacks): numbers.
extern const CFStringRef kTvxFirmwareDataLength; // "Firmware Data Length"
extern const CFStringRef kTvxBytesWritten;       // "Bytes Written"

// ---- services ----
enum : int {
    kTvxStartUSBDiscovery = 4009,
    kTvxStopUSBDiscovery = 4010,
    kTvxStartNetworkDiscovery = 4011,
    kTvxStopNetworkDiscovery = 4012,
    kTvxGetDeviceInformation = 4013,
    kTvxGetModelName = 4014,
    kTvxGetVendorName = 4015,
    kTvxGetConnectionType = 4016,
    kTvxGetSerialNumber = 4017,
    kTvxGetDeviceIP = 4018,
    kTvxGetCapabilitiesString = 4019,
    kTvxUpdateDevice = 9000,
    kTvxGetFirmwareRevision = 9003,
    kTvxGetFirmwarePatchVersion = 9005,
};

// ---- results ----
enum : int {
    kTvxSuccess = 0,
    kTvxDeviceBusy = 9000,      // the device is working on something else now
    kTvxDeviceOffline = -998,   // the device cannot be reached
    kTvxInvalidParameters = -1, // an unknown category, a missing or malformed parameter
    kTvxPluginUnavailable = -2, // no such plug-in, or it does not load
    kTvxServiceUnsupported = -3,
    kTvxDeviceUnsupported = -4, // the plug-in does not serve that kind of device
    kTvxDeviceFailure = -5,     // the device answered with an error, or not as it should
};

enum : int {
    kTvxConnectionUSB = 1,
    kTvxConnectionNetwork = 2,
};

// What every plug-in's principal class adopts (protocol "TxPlugin"). One instance of it serves the
// process: calls may come from any thread at the same time.
class ITxPlugin {
public:
    static const NSProtocol& protocol();
    virtual ~ITxPlugin();
    // params is never null here. Callbacks go to delegate through TxSendCallback.
    virtual int executeService(int service, CFStringRef category, CFMutableDictionaryRef params,
                               NSObject* delegate, SEL selector) = 0;
};

class QVTrevix : public NSObject {
    QV_OBJECT_CLASS(QVTrevix)
public:
    // Runs the service. params may be null (the results are then dropped); delegate and selector may
    // be null (no callbacks). A plug-in name with "/" or "..", or that does not end in ".TxPlugin", is
    // refused (kTvxInvalidParameters); a plug-in loads only from a folder no other user can write.
    static int executeService(int service, CFStringRef category, CFMutableDictionaryRef params,
                              NSObject* delegate, SEL selector);

    // The framework's bundle folder ("QVTrevix.framework") and its plug-in folder
    // ("<bundle>/Versions/C/Resources/Plugins/"); not owned.
    static CFStringRef frameworkPath();
    static CFStringRef pluginFolderPath();
};

// Sends a callback "a:b:c:" (category, service number, dictionary) to the delegate; nothing when the
// delegate or the selector is null, the selector does not take three arguments or the delegate does
// not answer it.
void TxSendCallback(NSObject* delegate, SEL selector, CFStringRef category, int service,
                    CFDictionaryRef info);

// The device of a device dictionary (kTvxDevice): an object answering "deviceName".
class TxDevice : public NSObject {
    QV_OBJECT_CLASS(TxDevice)
public:
    // A new device (owned by the caller).
    static TxDevice* newDevice(CFStringRef uri, CFStringRef deviceName, int connectionType);
    CFStringRef deviceName() const { return name_.get(); } // not owned; null when unknown
    CFStringRef uri() const { return uri_.get(); }
    int connectionType() const { return connectionType_; }
    CFStringRef copyDescription() const override;

private:
    NSRef<CFStringRef> uri_, name_;
    int connectionType_ = 0;
};
