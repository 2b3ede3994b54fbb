#pragma once
// The operations that talk to scanners: finding a device record's live scanner again (discovery),
// reading a scanner's capabilities, and the scan job itself; the default scan device; the cached
// capabilities.
//
// Every wait for a scanner's answer has a limit: the preferences key "DeviceWaitLimit" (seconds,
// 60 when missing); a scan pass waits that long after its last page. A scanner that goes away
// while an operation waits ends the wait.

#include <capturekit/QVSCOperationManager.h>
#include <capturekit/SCMPreset.h>
#include <capturekit/SCScanDevice.h>

#include <imagecapture/ICScannerDevice.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

// ---- capabilities dictionary ----
extern const CFStringRef kSCCapabilityFlatBed;              // "FlatBed"
extern const CFStringRef kSCCapabilityDocumentFeeder;       // "DocumentFeeder"
extern const CFStringRef kSCCapabilitySupportedScanSources; // "supportedScanSources"
extern const CFStringRef kSCCapabilitySupports3D;           // "supports3DObjectScan"
extern const CFStringRef kSCCapabilityResolutions;          // "resolutions"
extern const CFStringRef kSCCapabilityModes;                // "modes"
extern const CFStringRef kSCCapabilityPhysicalSize;         // "physicalSize"
extern const CFStringRef kSCCapabilityDuplexSupported;      // "duplexSupported"
extern const CFStringRef kSCDeviceWaitLimitKey;             // "DeviceWaitLimit"

// The wait limit in seconds.
double SCMDeviceWaitLimit();
// A size in the platform's text form ("{8.5, 11}"), autoreleased; and back (false when it is none).
CFStringRef SCMStringFromSize(NSSize size);
bool SCMSizeFromString(CFStringRef text, NSSize* size);

// A completion flag under a lock: cleared before a request, set by the answer.
class SCMCompletion {
public:
    void clear();
    void complete();
    // false when the limit passed first.
    bool wait(double seconds);

private:
    std::mutex lock_;
    std::condition_variable cv_;
    bool done_ = false;
};

// What discovery tells its delegate (QVDeviceDiscoveryUpdates): didFindDevice:forScanDevice: with
// the live device (or null) and the record.
const NSProtocol& QVDeviceDiscoveryUpdatesProtocol();

class QVDeviceDiscoveryOperation : public NSObject, public SCOperationProtocol {
    QV_OBJECT_CLASS(QVDeviceDiscoveryOperation)
public:
    bool executeOperation() override; // starts the search on a thread of its own
    void haltOperation() override { shouldHalt_ = true; }
    bool executionResult(CFErrorRef* error) override;
    id delegate() const override { return delegate_.load(); }
    void setDelegate(id d) override { delegate_.store(d); }

    SCScanDevice* device() const { return device_; }
    void setDevice(SCScanDevice* d) { device_ = d; }
    ICDevice* icDevice() const { return icDevice_; }

    // The search itself, on the calling thread.
    void run();

private:
    std::atomic<id> delegate_{nullptr};
    NSRef<SCScanDevice*> device_;
    NSRef<ICDevice*> icDevice_;
    std::atomic<bool> shouldHalt_{false};
};

class QVDeviceCapabilitiesFetchOperation : public NSObject,
                                           public SCOperationProtocol,
                                           public ICScannerDeviceDelegate {
    QV_OBJECT_CLASS(QVDeviceCapabilitiesFetchOperation)
public:
    QVDeviceCapabilitiesFetchOperation();
    bool executeOperation() override;
    void haltOperation() override { halt_ = true; }
    bool executionResult(CFErrorRef* error) override;
    id delegate() const override { return delegate_.load(); }
    void setDelegate(id d) override { delegate_.store(d); }

    SCScanDevice* device() const { return device_; }
    void setDevice(SCScanDevice* d) { device_ = d; }
    // The capabilities read last (not owned).
    CFDictionaryRef deviceCapabilities() const { return capabilities_; }

    void run();

    // ICScannerDeviceDelegate
    void deviceDidOpenSessionWithError(ICScannerDevice*, CFErrorRef error) override;
    void deviceDidCloseSessionWithError(ICScannerDevice*, CFErrorRef error) override;
    void didRemoveDevice(ICScannerDevice*) override;
    void scannerDeviceDidSelectFunctionalUnit(ICScannerDevice*, ICScannerFunctionalUnit* unit,
                                              CFErrorRef error) override;

private:
    bool shouldStop();
    void record(CFErrorRef error);
    bool waitForAnswer();

    std::atomic<id> delegate_{nullptr};
    NSRef<SCScanDevice*> device_;
    NSRef<ICScannerDevice*> scanner_;
    std::mutex errorLock_;
    NSRef<CFErrorRef> error_;
    std::atomic<bool> halt_{false};
    std::atomic<bool> isOnline_{true};
    std::atomic<bool> isSessionOpen_{false};
    NSRef<CFMutableDictionaryRef> capabilities_;
    SCMCompletion completion_;
};

// The last capabilities delivered, under "ScanDeviceCapabilities" of the preferences file.
class SCPresetDefaults : public NSObject {
    QV_OBJECT_CLASS(SCPresetDefaults)
public:
    CFDictionaryRef defaultProperties(); // autoreleased; null when missing
    bool setDefaultProperties(CFDictionaryRef properties);
};

// The scan job: a device record and a preset in, page files to the delegate, the job's status out.
class SCMICScanOperation : public NSObject, public SCOperationProtocol, public ICScannerDeviceDelegate {
    QV_OBJECT_CLASS(SCMICScanOperation)
public:
    SCMICScanOperation();
    ~SCMICScanOperation() override;
    bool executeOperation() override;
    void haltOperation() override;
    bool executionResult(CFErrorRef* error) override;
    id delegate() const override { return delegate_.load(); }
    void setDelegate(id d) override { delegate_.store(d); }

    SCScanDevice* scannerDevice() const { return scannerDevice_; }
    void setScannerDevice(SCScanDevice* d) { scannerDevice_ = d; }
    SCMPreset* currentPreset() const { return currentPreset_; }
    void setCurrentPreset(SCMPreset* p) { currentPreset_ = p; }
    SInt32 scanJobStatus() const { return scanJobStatus_.load(); }
    SInt64 scanPageCount() const { return scanPageCount_.load(); }
    // The job's outcome, stored before its end is reported; whether it was asked to stop.
    bool result() const { return result_.load(); }
    bool isHalted() const { return halt_.load(); }

    // The answer of the two-sided instruction (YES: continue with the backs). Asked on the main
    // thread; hosts and tests replace it. Null: the localised dialog of the host's alert layer is
    // not available here, so the answer is to stop.
    using DuplexPrompt = bool (*)(void* context);
    void setDuplexPrompt(DuplexPrompt prompt, void* context) {
        prompt_ = prompt;
        promptContext_ = context;
    }

    // The image analysis of one page finished (from any thread).
    void scanImageAnalysisCompleteNotification(id notification);

    // ICScannerDeviceDelegate (main thread)
    void deviceDidOpenSessionWithError(ICScannerDevice*, CFErrorRef error) override;
    void deviceDidCloseSessionWithError(ICScannerDevice*, CFErrorRef error) override;
    void deviceDidEncounterError(ICScannerDevice*, CFErrorRef error) override;
    void didRemoveDevice(ICScannerDevice*) override;
    void scannerDeviceDidSelectFunctionalUnit(ICScannerDevice*, ICScannerFunctionalUnit*,
                                              CFErrorRef error) override;
    void scannerDeviceDidScanToURL(ICScannerDevice*, CFURLRef url) override;
    void scannerDeviceDidReadPage(ICScannerDevice*, int page, double fraction) override;
    void scannerDeviceDidCompleteScanWithError(ICScannerDevice*, CFErrorRef error) override;
    // From discovery.
    void didFindDevice(id icDevice, id scanDevice);

    // Choices the job makes, visible for tests.
    static SInt32 documentTypeForCropSize(CFStringRef cropSize);
    static SInt32 pixelDataTypeFor(SInt32 scanMode, const std::vector<UInt32>& depths);
    static UInt32 bitDepthFor(SInt32 pixelDataType, SInt32 scanMode, const std::vector<UInt32>& depths);

private:
    bool scanSequence();
    SInt32 chooseFunctionalUnit();
    void prepareAndScan();
    bool shouldHalt();
    bool waitForAnswer(bool pass = false);
    void storeReplacing(CFErrorRef error);
    void storeIfNone(CFErrorRef error);

    std::atomic<id> delegate_{nullptr};
    NSRef<SCScanDevice*> scannerDevice_;
    NSRef<SCMPreset*> currentPreset_;
    NSRef<QVDeviceDiscoveryOperation*> discovery_;
    NSRef<ICScannerDevice*> icScannerDevice_;
    std::mutex errorLock_;
    NSRef<CFErrorRef> error_;
    std::atomic<bool> halt_{false};
    std::atomic<bool> isOnline_{true};
    std::atomic<bool> isSessionOpen_{false};
    std::atomic<bool> result_{true};
    std::atomic<SInt64> numberOfImagesUnderProcess_{0};
    std::atomic<SInt32> scanJobStatus_{7};
    std::atomic<SInt64> scanPageCount_{0};
    std::atomic<SInt64> lastProgress_{0};   // pages and parts of pages seen, for the pass's limit
    std::atomic<SInt64> pagesDelivered_{0}; // in both passes, for the progress window
    SCMCompletion completion_;
    DuplexPrompt prompt_ = nullptr;
    void* promptContext_ = nullptr;
};

// The device to show first: a hand-over entry for this host, the stored default, or a local print
// queue of a model the maker's scanner module drives.
class SCDeviceDefaults : public NSObject {
    QV_OBJECT_CLASS(SCDeviceDefaults)
public:
    id delegate() const { return delegate_; }
    void setDelegate(id d) { delegate_ = d; } // not retained; receives didSelectScanDevice:
    SCScanDevice* defaultDeviceForScan();     // autoreleased or null
    bool setDefaultDevice(SCScanDevice* device);
    void didFindDevice(id icDevice, id scanDevice);

    // The print-queue choice alone (autoreleased or null), and the model test.
    SCScanDevice* defaultScanner();
    bool isScaningDevice(CFStringRef makeAndModel);
    // The folders of the hand-over file and of the model lists (tests point them elsewhere).
    static CFStringRef handOverFilePath();
    static CFStringRef localLibraryFolder();

    ~SCDeviceDefaults() override;

private:
    id delegate_ = nullptr;
    NSRef<QVDeviceDiscoveryOperation*> discovery_;
};
