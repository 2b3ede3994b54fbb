// The update job creator.

#include "QVUpdateJobCreator.h"
#include "QVFUJCActivityLogger.h"
#include "QVFUJCFirmwareBundleAccessor.h"
#include "QVFirmwareLocater.h"
#include "QVFirmwareUpdatesFilter.h"

#include <fwcommon/FUCancelOperation.h>
#include <fwcommon/FUFormats.h>

#include <foundation/NSAutoreleasePool.h>

using Log = QVFUJCActivityLogger;

// Gathers firmware info from the bundles the locater finds, caches it in firmwares_ and has a
// filter choose the job for one device. copyJobForCandidate fills an empty cache, copies it under
// listLock_ and filters the copy unlocked, so requests can overlap. The creator is the locater's
// delegate during a search; cancelOperation raises the flag that shouldCancelOperation reports.
// The last error is one value shared by all calls on the object.
const NSClass& QVUpdateJobCreator::classObject() {
    static const NSClass c = NSClass::make<QVUpdateJobCreator, NSObject>("QVUpdateJobCreator")
                                 .conformsTo(STKFUCancelOperation)
                                 .method<&QVUpdateJobCreator::init>("init")
                                 .method<&QVUpdateJobCreator::shouldCancelOperation>("shouldCancelOperation");
    return c;
}
QV_REGISTER_CLASS(QVUpdateJobCreator);

QVUpdateJobCreator* QVUpdateJobCreator::init() {
    Log::WriteNSStringToLog(".........:: Initializing QVUpdateJobCreator ::.........\n");
    return this;
}

QVUpdateJobCreator::~QVUpdateJobCreator() = default;

void QVUpdateJobCreator::setCriticalSectionLock(NSLock* lock) {
    // A mutex of its own, so setting the lock need not wait for a search running under listLock_.
    std::lock_guard<std::mutex> hold(lockLock_);
    criticalSectionLock_ = lock;
}

void QVUpdateJobCreator::cancelOperation() {
    Log::WriteNSStringToLog("UpdateJobCreator: Cancelling firmware discovery...\n");
    // Only raises a flag. The next firmwareList or job request clears it, so a cancel made before
    // that request does not carry over.
    shouldCancel_ = true;
}

void QVUpdateJobCreator::populateAvailableFirmwaresList() {
    NSAutoreleasePool pool;
    Log::WriteNSStringToLog(
        "populateAvailableFirmwaresList -> Processes the list of available Firmware bundles "
        "and sorts it based on the devices it supports. It removes the duplicate and "
        "retains the latest.");
    NSRef<QVFirmwareLocater*> locater = NSRef<QVFirmwareLocater*>::adopt(QVFirmwareLocater::alloc()->init());
    locater->setOnlineLookupEnabled(onlineLookup_.load());
    locater->setDelegate(this);
    CFArrayRef paths = locater->availableFirmwareBundles();
    // The delegate is set only for the search, and cleared before the locater goes away.
    locater->setDelegate(nullptr);
    // Kept even when paths were found, since an online lookup can fail while local bundles turn
    // up.
    lastError_ = locater->lastError();
    Log::WriteNSStringToLog("Firmware bundle paths ->\n%@", paths);
    if (paths == nullptr || CFArrayGetCount(paths) == 0) {
        // An empty cache makes the next job request search again.
        firmwares_ = nullptr;
        return;
    }
    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    NSRef<QVFUJCFirmwareBundleAccessor*> accessor =
        NSRef<QVFUJCFirmwareBundleAccessor*>::adopt(QVFUJCFirmwareBundleAccessor::alloc()->init());
    for (CFIndex i = 0; i < CFArrayGetCount(paths); ++i) {
        accessor->setBundleAtPath(static_cast<CFStringRef>(CFArrayGetValueAtIndex(paths, i)));
        CFDictionaryRef info = accessor->copyFwInfo();
        // The list retains the info it accepts; the release below balances copyFwInfo whether or
        // not it was accepted.
        if (info != nullptr && FUIsSupportedBundleVersion(accessor->firmwareBundleVersion())) {
            CFArrayAppendValue(list, info);
        }
        if (info != nullptr) {
            CFRelease(info);
        }
    }
    firmwares_ = NSRef<CFMutableArrayRef>::adopt(list);
    Log::WriteNSStringToLog("populateAvailableFirmwaresList ->\n%@", list);
}

CFArrayRef QVUpdateJobCreator::firmwareList() {
    lastError_ = 0;
    shouldCancel_ = false;
    std::lock_guard<std::mutex> hold(listLock_);
    populateAvailableFirmwaresList();
    return firmwares_ ? static_cast<CFArrayRef>(CFAutorelease(CFArrayCreateCopy(nullptr, firmwares_.get())))
                      : nullptr;
}

void QVUpdateJobCreator::setFirmwareList(CFArrayRef list) {
    std::lock_guard<std::mutex> hold(listLock_);
    firmwares_ = NSRef<CFMutableArrayRef>::adopt(list ? CFArrayCreateMutableCopy(nullptr, 0, list) : nullptr);
}

CFDictionaryRef QVUpdateJobCreator::updateJobForCandidate(CFDictionaryRef device) {
    CFDictionaryRef job = copyJobForCandidate(device);
    return job ? static_cast<CFDictionaryRef>(CFAutorelease(job)) : nullptr;
}

CFDictionaryRef QVUpdateJobCreator::copyJobForCandidate(CFDictionaryRef device) {
    NSAutoreleasePool pool;
    lastError_ = 0;
    shouldCancel_ = false;
    NSRef<CFArrayRef> list;
    int32_t lookupError = 0;
    {
        std::lock_guard<std::mutex> hold(listLock_);
        if (!firmwares_ || CFArrayGetCount(firmwares_.get()) == 0) {
            populateAvailableFirmwaresList();
            // Saved at once, because other calls can overwrite lastError_ once this block is left.
            lookupError = lastError_.load();
        }
        if (firmwares_) {
            list = NSRef<CFArrayRef>::adopt(CFArrayCreateCopy(nullptr, firmwares_.get()));
        }
    }
    if (device == nullptr || !list) {
        // A lookup error is already in lastError_ and says more than a missing bundle, so it is
        // left there.
        if (lookupError == 0) {
            lastError_ = kFUNoFirmwareBundle;
        }
        return nullptr;
    }
    // A failed online lookup still leaves the local bundles to choose from.
    NSRef<NSLock*> lock;
    {
        std::lock_guard<std::mutex> hold(lockLock_);
        lock = criticalSectionLock_;
    }
    NSRef<QVFirmwareUpdatesFilter*> filter = NSRef<QVFirmwareUpdatesFilter*>::adopt(
        QVFirmwareUpdatesFilter::alloc()->initWithFirmwareUpdates(list.get()));
    CFErrorRef error = nullptr;
    CFDictionaryRef job =
        filter->updateForDeviceWithInfo(device, !allowsOnlyUpgrades_.load(), lock.get(), &error);
    if (error != nullptr) {
        auto code = static_cast<int32_t>(CFErrorGetCode(error));
        CFRelease(error);
        // The lookup error replaces only "no bundle"; any other code from the filter stands.
        lastError_ = code == kFUNoFirmwareBundle && lookupError != 0 ? lookupError : code;
        return nullptr;
    }
    // Wipes a lookup error that did not matter in the end. A null job with code 0 means that the
    // filter gave no job and no error.
    lastError_ = 0;
    // The retain carries the job past the local pool; updateJobForCandidate then autoreleases it
    // for its caller.
    return job ? static_cast<CFDictionaryRef>(CFRetain(job)) : nullptr;
}
