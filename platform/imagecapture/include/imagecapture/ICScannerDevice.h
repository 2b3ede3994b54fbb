#pragma once
// Scanners over SANE: each scanner of the device list is an ICScannerDevice with functional units
// (the flatbed, the document feeder) made from the SANE device's "source" option. Every SANE call
// runs on one worker thread of the process; requests return at once and their answers arrive on the
// main thread through the device's delegate, as the platform's scanner devices do.
//
// Only scanners of the model file are listed (an allow-list of SANE backends and models, which also
// gives the model names, icons and whether the module offers three-dimensional object scans);
// entries marked for development (SANE's "test" and "pnm" backends, our simulated scanner) count
// only when QV_SCAN_DEVELOPMENT is "1".

#include <foundation/NSGeometry.h>
#include <imagecapture/ICDevice.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

enum ICScannerFunctionalUnitType : SInt32 {
    ICScannerFunctionalUnitTypeFlatbed = 0,
    ICScannerFunctionalUnitTypePositiveTransparency = 1,
    ICScannerFunctionalUnitTypeNegativeTransparency = 2,
    ICScannerFunctionalUnitTypeDocumentFeeder = 3,
};
enum ICScannerPixelDataType : SInt32 {
    ICScannerPixelDataTypeBW = 0,
    ICScannerPixelDataTypeGray = 1,
    ICScannerPixelDataTypeRGB = 2,
};
enum ICScannerMeasurementUnit : SInt32 {
    ICScannerMeasurementUnitInches = 0,
    ICScannerMeasurementUnitCentimeters = 1,
    ICScannerMeasurementUnitPicas = 2,
    ICScannerMeasurementUnitPoints = 3,
    ICScannerMeasurementUnitTwips = 4,
    ICScannerMeasurementUnitPixels = 5,
};
enum ICScannerTransferMode : SInt32 {
    ICScannerTransferModeFileBased = 0,
    ICScannerTransferModeMemoryBased = 1
};

// The error domains of scanner answers: SANE statuses (code = the SANE_Status value, description
// its text), and the platform's own codes (a cancelled scan is -9924 there).
extern const CFStringRef ICScannerSANEErrorDomain; // "org.sane-project.status"
extern const CFStringRef ICScannerErrorDomain;     // "com.qv.imagecapture"
constexpr CFIndex ICReturnScanOperationCanceled = -9924;
// The feeder was empty at the first start of a pass (no sensor told it before).
constexpr CFIndex ICReturnFeederEmpty = -9933;
// The device did not answer within its limit.
constexpr CFIndex ICReturnCommunicationTimedOut = -9923;
// The device was removed.
constexpr CFIndex ICReturnDeviceRemoved = -9928;

// An enumeration feature of a unit (the content type): values are the indexes of the option's
// choices.
struct ICScannerFeatureEnumeration {
    std::string name;
    std::vector<std::string> choices;
    SInt32 currentValue = 0;
};

class ICScannerFunctionalUnit : public NSObject {
    QV_OBJECT_CLASS(ICScannerFunctionalUnit)
public:
    ICScannerFunctionalUnitType type = ICScannerFunctionalUnitTypeFlatbed;
    // What the unit supports (ascending), as read from the option descriptors.
    std::vector<UInt32> supportedResolutions;
    std::vector<UInt32> supportedBitDepths;
    UInt32 nativeResolution = 0;
    ICScannerMeasurementUnit measurementUnit = ICScannerMeasurementUnitInches;
    NSSize physicalSize{0, 0}; // in measurementUnit
    // The settings of the next scan.
    UInt32 resolution = 0;
    UInt32 bitDepth = 8;
    ICScannerPixelDataType pixelDataType = ICScannerPixelDataTypeRGB;
    NSRect scanArea{{0, 0}, {0, 0}}; // in measurementUnit
    SInt32 scanAreaOrientation = 1;  // EXIF orientation of flatbed pages
    std::vector<ICScannerFeatureEnumeration> vendorFeatures;
    // Document feeder only.
    bool documentLoaded = false;
    bool supportsDuplexScanning = false;
    bool duplexScanningEnabled = false;
    SInt32 documentType = 0;
    SInt32 oddPageOrientation = 1;
    SInt32 evenPageOrientation = 1;

    bool scanInProgress() const { return scanInProgress_.load(); }
    bool overviewScanInProgress() const { return false; }

    std::atomic<bool> scanInProgress_{false};
    // The SANE source value this unit is, and the two-sided one when there is one.
    std::string source;
    std::string duplexSource;
    bool hasLoadedSensor = false;
};

// The model file's entry for a SANE device (backend = the part of its name before ':', model =
// SANE's model text); false when it is not allowed. An empty model text matches nothing.
struct ICScannerModel {
    std::string modelName; // empty when the entry gives none
    std::string icon;
    bool supports3D = false;
    // SANE options the entry fixes, set at every session open ("Options": name to value text).
    std::vector<std::pair<std::string, std::string>> options;
};
class ICScannerDevice;

// What a scanner device tells its delegate, on the main thread. Errors are not owned (null: none).
class ICScannerDeviceDelegate {
public:
    virtual void deviceDidOpenSessionWithError(ICScannerDevice*, CFErrorRef) {}
    virtual void deviceDidCloseSessionWithError(ICScannerDevice*, CFErrorRef) {}
    virtual void deviceDidEncounterError(ICScannerDevice*, CFErrorRef) {}
    virtual void didRemoveDevice(ICScannerDevice*) {}
    virtual void scannerDeviceDidSelectFunctionalUnit(ICScannerDevice*, ICScannerFunctionalUnit*,
                                                      CFErrorRef) {}
    virtual void scannerDeviceDidScanToURL(ICScannerDevice*, CFURLRef) {}
    // While a page is read: its number in the pass (from 1) and the part of it read so far (0 to
    // 1; 0 when the device does not say how long the page is), at its start and at each further
    // fiftieth.
    virtual void scannerDeviceDidReadPage(ICScannerDevice*, int page, double fraction) {
        (void)page;
        (void)fraction;
    }
    virtual void scannerDeviceDidCompleteScanWithError(ICScannerDevice*, CFErrorRef) {}

protected:
    ~ICScannerDeviceDelegate() = default;
};

class ICScannerDevice : public ICDevice {
    QV_OBJECT_CLASS(ICScannerDevice)
public:
    // ICDevice
    CFStringRef transportType() const override { return transport_; }
    CFStringRef name() const override { return name_; }
    UInt32 usbLocationID() const override { return locationID_; }
    CFStringRef ipAddress() const override { return ip_; }
    CFStringRef iconPath() const override { return icon_; }
    CFStringRef modulePath() const override { return module_; }
    CFStringRef persistentIDString() const override { return persistentID_; }

    // Not retained; read on the main thread when each answer is delivered.
    ICScannerDeviceDelegate* delegate() const { return delegate_.load(); }
    void setDelegate(ICScannerDeviceDelegate* d) { delegate_.store(d); }

    void requestOpenSession();
    void requestCloseSession();
    bool hasOpenSession() const { return sessionOpen_.load(); }
    // The unit types the device has (flatbed 0, feeder 3).
    std::vector<SInt32> availableFunctionalUnitTypes() const;
    // Not owned; null before the first selection.
    ICScannerFunctionalUnit* selectedFunctionalUnit() const;
    void requestSelectFunctionalUnit(SInt32 type);
    // Scans with the selected unit's settings: one page from the flatbed, pages until the feeder is
    // empty. Pages are written into downloadsDirectory under documentName.
    void requestScan();
    void cancelScan();

    ICScannerTransferMode transferMode = ICScannerTransferModeFileBased;
    std::string downloadsDirectory = "/tmp";
    std::string documentName = "Scan";
    std::string documentUTI = "public.png"; // or "public.jpeg"

    // The SANE device name ("test:0") and whether the model file offers 3D object scans.
    const std::string& saneName() const { return saneName_; }
    bool supports3DObjectScan() const { return supports3D_; }
    bool isRemoved() const { return removed_.load(); }

    // Made by the device browser from SANE's device entry: named by the model file, else by SANE's
    // vendor and model texts; USB for a "libusb" device, the network for the net, escl and airscan
    // backends (with the address the backend names).
    static ICScannerDevice* create(const std::string& saneName, const std::string& saneVendor,
                                   const std::string& saneModel, const ICScannerModel& model);
    // The name SANE's vendor and model texts give ("QV Astra 300"): the vendor is left out when SANE
    // knows none or the model starts with it.
    static std::string nameFromSANE(const std::string& vendor, const std::string& model);
    // The address of a network scanner its SANE device name gives: the host of "net:HOST:...", of an
    // escl device's URL, or of an airscan device's URL in airscan.conf; empty when none is known.
    static std::string addressFromSANE(const std::string& saneName);
    void markRemoved();

    ~ICScannerDevice() override;

private:
    friend struct ScannerWorkerAccess;
    NSRef<CFStringRef> transport_;
    NSRef<CFStringRef> name_;
    NSRef<CFStringRef> ip_;
    NSRef<CFStringRef> icon_;
    NSRef<CFStringRef> module_;
    NSRef<CFStringRef> persistentID_;
    UInt32 locationID_ = 0;
    std::string saneName_;
    std::string saneModel_;
    bool supports3D_ = false;
    std::atomic<ICScannerDeviceDelegate*> delegate_{nullptr};
    std::atomic<bool> sessionOpen_{false};
    std::atomic<bool> cancel_{false};
    std::atomic<bool> removed_{false};
    mutable std::mutex unitsLock_;
    std::vector<NSRef<ICScannerFunctionalUnit*>> units_; // read from the device at session open
    NSRef<ICScannerFunctionalUnit*> selected_;
    void* handle_ = nullptr; // the SANE handle (worker thread only)
};

class ICDeviceBrowser;

// What the browser tells its delegate, on the main thread.
class ICDeviceBrowserDelegate {
public:
    virtual void deviceBrowserDidAddDevice(ICDeviceBrowser*, ICScannerDevice*, bool moreComing) = 0;
    virtual void deviceBrowserDidRemoveDevice(ICDeviceBrowser*, ICScannerDevice*, bool moreGoing) = 0;

protected:
    ~ICDeviceBrowserDelegate() = default;
};

// The list of scanners of the process: polled on the worker thread every pollInterval seconds and
// at once on a USB event of udev.
class ICDeviceBrowser : public NSObject {
    QV_OBJECT_CLASS(ICDeviceBrowser)
public:
    // The one browser of the process (made on first use, not started).
    static ICDeviceBrowser* shared();
    void setDelegate(ICDeviceBrowserDelegate* d) { delegate_.store(d); }
    void start();
    void stop();
    // Polls once now; done is called on the main thread when the list was updated.
    void refresh(std::function<void()> done = nullptr);
    // YES until the first poll's additions were delivered (or while held).
    bool isFetchingDevices() const { return fetching_.load() || holdFetching_.load(); }
    // Tests: keep answering YES; add a device that no backend lists (it stays until removed).
    void holdFetching(bool hold) { holdFetching_ = hold; }
    void addExtraDevice(ICScannerDevice* device);
    void removeExtraDevices();
    // The listed devices (retained copies), in list order; main thread.
    std::vector<NSRef<ICScannerDevice*>> devices() const;
    // Seconds between two polls of the list.
    double pollInterval() const { return pollInterval_.load(); }
    void setPollInterval(double seconds) { pollInterval_.store(seconds); }

    ~ICDeviceBrowser() override;

private:
    friend struct ScannerWorkerAccess;
    void poll();
    std::atomic<ICDeviceBrowserDelegate*> delegate_{nullptr};
    std::atomic<bool> fetching_{true};
    std::atomic<bool> holdFetching_{false};
    std::atomic<double> pollInterval_{5.0};
    std::vector<NSRef<ICScannerDevice*>> extra_;
    std::atomic<bool> running_{false};
    mutable std::mutex lock_;
    std::vector<NSRef<ICScannerDevice*>> devices_;
};

bool ICScannerModelFor(const std::string& saneName, const std::string& saneModel, ICScannerModel* out);
// The model file in use: QV_SCANNER_MODELS when set, else the built-in path.
std::string ICScannerModelFilePath();

// Runs body on the SANE worker thread (in order, one at a time).
void ICScannerRunOnWorker(std::function<void()> body);
