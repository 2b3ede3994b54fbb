#pragma once
// The job creator bundle's principal class: is there a firmware bundle that should go onto this device,
// and if so, what is the update job? It collects the firmware bundles through the firmware locater (the
// hosting application's and, with online lookup, the maker's catalogue), keeps their firmware info, and
// lets the firmware updates filter choose for the device. Called from the pages' worker threads; several
// threads may ask one creator at once once its list is set (setFirmwareList).

#include <foundation/NSLock.h>
#include <foundation/NSObject.h>

#include <atomic>
#include <cstdint>
#include <mutex>

class QVUpdateJobCreator : public NSObject {
    QV_OBJECT_CLASS(QVUpdateJobCreator)
public:
    QVUpdateJobCreator* init();

    // The lock that every caller of the device-services framework shares (retained), or null.
    void setCriticalSectionLock(NSLock* lock);
    void setOnlineLookupEnabled(bool enabled) { onlineLookup_ = enabled; }
    void setAllowsOnlyUpgrades(bool only) { allowsOnlyUpgrades_ = only; }
    bool allowsOnlyUpgrades() const { return allowsOnlyUpgrades_; }

    // Builds the list again and answers a copy of it (autoreleased), or null.
    CFArrayRef firmwareList();
    // Keeps a copy of the list (null leaves it empty).
    void setFirmwareList(CFArrayRef list);
    // The update job for the device (autoreleased), or null with the code in getLastErrorCode. device:
    // the device-services framework's keys, at least its URI.
    CFDictionaryRef updateJobForCandidate(CFDictionaryRef device);
    int32_t getLastErrorCode() const { return lastError_.load(); }
    void cancelOperation();
    bool shouldCancelOperation() const { return shouldCancel_.load(); }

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
