#pragma once
// The job creator bundle's principal class: is there a firmware bundle that should go onto this device,
// and if so, what is the update job? It collects the firmware bundles through the firmware locater (the
// hosting application's and, with online lookup, the maker's catalogue), keeps their firmware info, and
// lets the firmware updates filter choose for the device. Called from the pages' worker threads; several
// threads may ask one creator at once once its list is set (setFirmwareList).

#include <fwcommon/FUEngineBundles.h>

#include <foundation/NSLock.h>
#include <foundation/NSObject.h>

#include <atomic>
#include <cstdint>
#include <mutex>

class QVUpdateJobCreator : public NSObject, public FUUpdateJobCreating {
    QV_OBJECT_CLASS(QVUpdateJobCreator)
public:
    QVUpdateJobCreator* init();

    // The lock that every caller of the device-services framework shares (retained), or null.
    void setCriticalSectionLock(NSLock* lock) override;
    void setOnlineLookupEnabled(bool enabled) override { onlineLookup_ = enabled; }
    void setAllowsOnlyUpgrades(bool only) override { allowsOnlyUpgrades_ = only; }
    bool allowsOnlyUpgrades() const override { return allowsOnlyUpgrades_; }

    // Builds the list again and answers a copy of it (autoreleased), or null.
    CFArrayRef firmwareList() override;
    // Keeps a copy of the list (null leaves it empty).
    void setFirmwareList(CFArrayRef list) override;
    // The update job for the device (autoreleased), or null with the code in getLastErrorCode. device:
    // the device-services framework's keys, at least its URI.
    CFDictionaryRef updateJobForCandidate(CFDictionaryRef device) override;
    int32_t getLastErrorCode() const override { return lastError_.load(); }
    void cancelOperation() override;
    bool shouldCancelOperation() const override { return shouldCancel_.load(); }

    ~QVUpdateJobCreator() override;

private:
    // Builds the list from the locater's bundles (under listLock_).
    void populateAvailableFirmwaresList();
    CFDictionaryRef copyJobForCandidate(CFDictionaryRef device);

    std::mutex listLock_;
    NSRef<CFMutableArrayRef> firmwares_;
    std::atomic<int32_t> lastError_{0};
    std::atomic<bool> shouldCancel_{false};
    std::atomic<bool> onlineLookup_{false};
    std::atomic<bool> allowsOnlyUpgrades_{false};
    std::mutex lockLock_;
    NSRef<NSLock*> criticalSectionLock_;
};
