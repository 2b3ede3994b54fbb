#pragma once
// A thread that reads the device ID every few seconds and tells its delegate, on the main thread,
// when the device stops answering (pause), answers again (continue), or stayed away longer than the
// time-out, or at once without one (not reachable). A device that answers with another model or
// serial number than it first had counts as away.

#include <ovkcommon/OVKInfo.h>

#include <condition_variable>
#include <mutex>

class OVKReachabilityChecker : public NSObject {
    QV_OBJECT_CLASS(OVKReachabilityChecker)
public:
    OVKReachabilityChecker();
    // "PollingInterval" (below 1, or none, is 2) and, on a network connection (type 2),
    // "TimeoutInterval" of the info (which may be null).
    OVKReachabilityChecker* initWithPrinterConnection(NSObject* connection, OVKInfo* config);

    // The delegate (not retained) is sent notifyAboutPauseUpdatingUI, notifyAboutContinueUpdatingUI
    // and notifyAboutDeviceIsNotReachable when it answers them.
    void setDelegate(NSObject* delegate);
    NSObject* delegate();
    // Both block the calling thread until the thread has started or ended.
    void startChecking();
    void stopChecking();
    void setStateTriggerTo(int trigger);
    int stateTrigger();
    bool isChecking(); // the thread runs

    void checkerThreadEntry(id argument);
    void checkReachabilityResult(bool reachable);
    void notifyAboutDeviceIsNotReachable();
    void notifyAboutPauseUpdatingUI();
    void notifyAboutContinueUpdatingUI();

    CFDictionaryRef cachedInfo(); // autoreleased copy, null when none
    void setCachedInfo(CFDictionaryRef info);
    static CFStringRef modelNameFromDeviceID(CFStringRef deviceID); // autoreleased; null without ";MDL:"
    CFStringRef serialNumber();                                     // autoreleased, null when unknown
    void cacheInfoWithDeviceID(CFStringRef deviceID);

    double pollingInterval() const { return pollingInterval_; }
    double timeoutInterval() const { return timeoutInterval_; }

protected:
    ~OVKReachabilityChecker() override;

private:
    void setCondition(int condition);
    void waitForCondition(int condition);
    void notifyOnMainThread(SEL selector);

    NSObject* delegate_ = nullptr; // not retained
    NSRef<NSObject*> printerConnection_;
    // The condition lock: 1 no checker thread, 0 it runs.
    std::mutex stateLock_;
    std::condition_variable stateChanged_;
    int condition_ = 1;
    double pollingInterval_ = 2;
    double timeoutInterval_ = 0;
    std::recursive_mutex lock_; // guards delegate_ and stateTrigger_
    int stateTrigger_ = 1;
    // The checker thread's own (and cachedInfo's accessors, under cacheLock_).
    bool unavailable_ = false;
    CFAbsoluteTime unavailabilityStartDate_ = 0;
    std::mutex cacheLock_;
    NSRef<CFDictionaryRef> cachedInfo_;
    // Wakes the thread's sleep between rounds when it is told to stop.
    std::mutex sleepLock_;
    std::condition_variable sleepWake_;
};
