#pragma once
// The job executor bundle's principal class: it carries out one update job on one device. It checks the
// job, gets the firmware image (from the bundle, or downloaded and checked), drives the device into
// reflash mode when the firmware asks for it, sends the image through the device-services framework,
// waits for the device to go off and come back, and checks the version it then reports. Its delegate
// hears of every step (progress dictionaries, "executionDidProgress:") on the thread that runs the job,
// and every job ends with one host action carrying the result code.
//
// executeJob blocks its thread and runs that thread's run loop meanwhile; cancelJobs may come from any
// thread. The waits run on the engine's clock (fwcommon/FUClock.h).

#include <fwcommon/FUEngineBundles.h>

#include <foundation/NSLock.h>
#include <foundation/NSObject.h>

#include <atomic>
#include <cstdint>

class ADMDataChannelFactory;
class ADMServiceInfoImp;

class QVUpdateJobExecutor : public NSObject, public FUUpdateJobExecuting {
    QV_OBJECT_CLASS(QVUpdateJobExecutor)
public:
    QVUpdateJobExecutor* init();

    // Kept (not retained) only when it answers "executionDidProgress:".
    void setDelegate(NSObject* delegate) override;
    NSObject* delegate() const override { return delegate_; }
    void setCriticalSectionLock(NSLock* lock) override { lock_ = lock; }

    // YES only when the device reported the firmware's version afterwards.
    bool executeJob(CFDictionaryRef job) override;
    int32_t getLastErrorCode() const override { return lastError_.load(); }
    void cancelJobs() override { cancelJob_ = true; }
    bool executeJobs(CFArrayRef) override { return false; }
    void test() override;

    // The reflash-mode discovery's delegate.
    void discoveryWillStart(id discovery);
    void discoveryDidStop(id discovery);
    void discoveryDidNotDiscover(id discovery, id error);
    void discoveryDidFindService(id discovery, id service);
    void discoveryDidRemoveService(id discovery, id service);
    // The transfer's progress from the device-services framework.
    void deviceUpdateCallback(id category, id service, id statusInfo);

    ~QVUpdateJobExecutor() override;

private:
    // The job's steps; YES when the device runs the new firmware.
    bool run(CFDictionaryRef job);
    // Reads the image into image_; the last error tells a failure.
    void getFirmwareImage();
    // Downloads the image archive and reads the image; sets the last error on failure.
    void downloadFirmwareImage(CFMutableDictionaryRef fileInfo, CFStringRef bundlePath);
    bool readImageFile(CFStringRef path);
    void enterReflashMode();
    int32_t transferFirmware();
    bool verifyFirmwareWithTimeoutDate(double deadline);
    void stopDiscovery();
    // Device-services result -> firmware update result, kept as the last error.
    void setLastErrorCode(int serviceResult);

    void notify(CFDictionaryRef progress);
    void sendStep(CFStringRef titleKey, int progress, int showCancel = -1);
    void sendHostAction(int32_t status, CFDictionaryRef deviceDetails = nullptr);
    CFStringRef localized(CFStringRef key); // autoreleased
    // "%.2f %@ of %.2f %@" of the localised format, done and total amounts in their units (autoreleased).
    CFStringRef amountTitle(CFStringRef formatKey, double done, double total);
    CFDictionaryRef copyDeviceDetailsAfterUpdate();

    NSObject* delegate_ = nullptr;
    NSRef<CFDictionaryRef> jobInfo_;
    CFDictionaryRef firmwareInfo_ = nullptr; // the job's "QV Firmware Details", not retained
    NSRef<CFStringRef> deviceURI_;
    NSRef<CFStringRef> reflashDeviceURI_;
    NSRef<ADMDataChannelFactory*> discovery_;
    NSRef<ADMServiceInfoImp*> serviceInfo_;
    NSRef<CFDataRef> image_;
    std::atomic<int32_t> lastError_{0};
    std::atomic<bool> cancelJob_{false};
    bool isTransferring_ = false;
    bool deviceCameOnline_ = false;
    bool passedValidation_ = false;
    NSRef<NSLock*> lock_;
};
