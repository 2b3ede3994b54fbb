// The reachability checker's thread.

#include <statusmonitor/OVKReachabilityChecker.h>

#include <ovkcommon/OVKConstants.h>
#include <ovkcommon/OVKPrinterConnection.h>
#include <ovkcommon/OVKStatus.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSThread.h>
#include <foundation/QVClock.h>

namespace {
const CFStringRef kCachedModelNameKey = CFSTR("CachedModelNameKey");
const CFStringRef kCachedSerialNumberKey = CFSTR("CachedSerialNumberKey");

// A missing config, entry or number all give 0, so callers can treat 0 as "not configured".
// Integers are converted to double by CFNumberGetValue.
double NumberOf(OVKInfo* config, CFStringRef name) {
    OVKInfo* info = config ? config->infoNamed(name) : nullptr;
    CFNumberRef n = info ? info->numberValue() : nullptr;
    double v = 0;
    if (n != nullptr) {
        CFNumberGetValue(n, kCFNumberDoubleType, &v);
    }
    return v;
}
} // namespace

const NSClass& OVKReachabilityChecker::classObject() {
    // The thread start and the main-thread notices go through selectors, so the names registered
    // here must match the QV_SEL strings used below.
    static const NSClass c =
        NSClass::make<OVKReachabilityChecker, NSObject>("OVKReachabilityChecker")
            .method<&OVKReachabilityChecker::checkerThreadEntry>("checkerThreadEntry:")
            .method<&OVKReachabilityChecker::notifyAboutDeviceIsNotReachable>(
                "notifyAboutDeviceIsNotReachable")
            .method<&OVKReachabilityChecker::notifyAboutPauseUpdatingUI>("notifyAboutPauseUpdatingUI")
            .method<&OVKReachabilityChecker::notifyAboutContinueUpdatingUI>("notifyAboutContinueUpdatingUI");
    return c;
}
QV_REGISTER_CLASS(OVKReachabilityChecker);

OVKReachabilityChecker::OVKReachabilityChecker() = default;

OVKReachabilityChecker::~OVKReachabilityChecker() = default;

// Both states start at 1: condition_ 1 means no checker thread is running, stateTrigger_ nonzero
// means a thread should end.
OVKReachabilityChecker* OVKReachabilityChecker::initWithPrinterConnection(NSObject* connection,
                                                                          OVKInfo* config) {
    printerConnection_ = connection;
    condition_ = 1;
    stateTrigger_ = 1;
    double polling = NumberOf(config, CFSTR("PollingInterval"));
    OVKPrinterConnectionProtocol* c = OVKPrinterConnection(connection);
    // The grace period applies to network connections. With 0, checkReachabilityResult reports the
    // first failed round at once.
    timeoutInterval_ = c != nullptr && c->connectionType() == kOVKConnectionTypeNetwork
                           ? NumberOf(config, CFSTR("TimeoutInterval"))
                           : 0;
    // A PollingInterval under one second, or none at all, becomes 2 seconds: 0.5 gives 2, while 5
    // stays 5.
    pollingInterval_ = polling < 1 ? 2 : polling;
    return this;
}

void OVKReachabilityChecker::setDelegate(NSObject* delegate) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    delegate_ = delegate;
}

NSObject* OVKReachabilityChecker::delegate() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return delegate_;
}

// The trigger is stored under lock_, which is released before sleepLock_ is taken. The sleeping
// thread holds sleepLock_ while its predicate takes lock_, so nesting the two here the other way
// round could deadlock.
void OVKReachabilityChecker::setStateTriggerTo(int trigger) {
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        stateTrigger_ = trigger;
    }
    // Holding sleepLock_ keeps this notify from falling between the thread's test of the trigger
    // and its sleep, where it would be lost and the stop would wait out the whole interval.
    std::lock_guard<std::mutex> guard(sleepLock_);
    sleepWake_.notify_all();
}

int OVKReachabilityChecker::stateTrigger() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return stateTrigger_;
}

bool OVKReachabilityChecker::isChecking() {
    std::lock_guard<std::mutex> guard(stateLock_);
    return condition_ == 0;
}

void OVKReachabilityChecker::setCondition(int condition) {
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        condition_ = condition;
    }
    stateChanged_.notify_all();
}

void OVKReachabilityChecker::waitForCondition(int condition) {
    std::unique_lock<std::mutex> guard(stateLock_);
    // The predicate covers a condition set before the wait began as well as spurious wakeups.
    stateChanged_.wait(guard, [&] { return condition_ == condition; });
}

// Does nothing when a thread is already running or the connection is absent or offline. Otherwise
// it returns once the thread has reported that it runs.
void OVKReachabilityChecker::startChecking() {
    OVKPrinterConnectionProtocol* connection = OVKPrinterConnection(printerConnection_.get());
    if (isChecking() || connection == nullptr || !connection->isOnline()) {
        return;
    }
    // Reset before the thread exists, because from then on checkReachabilityResult changes this
    // flag on the checker thread without a lock.
    unavailable_ = false;
    // The trigger has to be 0 before the thread is detached, or its loop would see the old 1 and
    // end without a round.
    setStateTriggerTo(0);
    NSThread::detachNewThreadSelector(QV_SEL("checkerThreadEntry:"), NSId(this), nullptr);
    waitForCondition(0);
}

// Blocks until the checker thread has left its loop. The sleep is cut short, but a device query in
// progress is finished first, so the caller may wait that long.
void OVKReachabilityChecker::stopChecking() {
    if (!isChecking()) {
        return;
    }
    setStateTriggerTo(1);
    waitForCondition(1);
}

void OVKReachabilityChecker::checkerThreadEntry(id) {
    // The outer pool serves the whole thread, the inner one a single round. Without the inner
    // pool, the autoreleased model names would pile up until checking stops.
    NSAutoreleasePool outer;
    setCondition(0);
    // Each round asks for the device ID and compares model and serial number with the cached pair,
    // so a different device answering over the same connection counts as unreachable.
    OVKPrinterConnectionProtocol* connection = OVKPrinterConnection(printerConnection_.get());
    while (stateTrigger() == 0) {
        NSAutoreleasePool round;
        CFStringRef deviceID = connection != nullptr ? connection->deviceIDString() : nullptr;
        bool reachable = false;
        if (deviceID != nullptr) {
            NSRef<CFDictionaryRef> cache;
            {
                std::lock_guard<std::mutex> guard(cacheLock_);
                // Taking a reference under the lock keeps this dictionary alive for the round even
                // if setCachedInfo replaces it meanwhile.
                cache = cachedInfo_;
            }
            if (!cache) {
                // The first device ID received sets the identity for later rounds and counts as
                // reachable. If model or serial number is missing nothing is cached, and the next
                // round tries again.
                cacheInfoWithDeviceID(deviceID);
                reachable = true;
            } else {
                CFStringRef model = modelNameFromDeviceID(deviceID);
                CFStringRef serial = serialNumber();
                id cachedModel = CFDictionaryGetValue(cache, kCachedModelNameKey);
                id cachedSerial = CFDictionaryGetValue(cache, kCachedSerialNumberKey);
                // All four values are tested first because CFEqual must not be given null. A
                // device that stops giving its serial number therefore counts as unreachable.
                reachable = model != nullptr && serial != nullptr && cachedModel != nullptr &&
                            cachedSerial != nullptr && CFEqual(model, cachedModel) &&
                            CFEqual(serial, cachedSerial);
            }
        }
        checkReachabilityResult(reachable);
        // Sleeps the interval, or less when told to stop.
        std::unique_lock<std::mutex> guard(sleepLock_);
        QVClock::current().waitUntil(guard, sleepWake_, QVClock::current().now() + pollingInterval_,
                                     [this] { return stateTrigger() != 0; });
    }
    // This releases stopChecking, so it has to stay the last step that uses the checker's state.
    setCondition(1);
}

// With a timeout of 10 and rounds every 2 seconds, a failure at 100 asks for a pause, those at 102
// to 108 send nothing, and at 110 the elapsed 10 reaches the timeout and the device is reported. A
// success in between sends the continue notice instead.
void OVKReachabilityChecker::checkReachabilityResult(bool reachable) {
    CFAbsoluteTime now = QVClock::current().now();
    if (timeoutInterval_ > 0) {
        if (reachable && unavailable_) {
            unavailable_ = false;
            notifyOnMainThread(QV_SEL("notifyAboutContinueUpdatingUI"));
        } else if (!reachable && !unavailable_) {
            unavailable_ = true;
            unavailabilityStartDate_ = now;
            notifyOnMainThread(QV_SEL("notifyAboutPauseUpdatingUI"));
        } else if (!reachable && now - unavailabilityStartDate_ >= timeoutInterval_) {
            // Clearing the flag ends this outage. If checking went on, the next failure would
            // begin a new one with its own pause notice and start time.
            unavailable_ = false;
            notifyOnMainThread(QV_SEL("notifyAboutDeviceIsNotReachable"));
        }
    } else if (!reachable) {
        notifyOnMainThread(QV_SEL("notifyAboutDeviceIsNotReachable"));
    }
}

// The last argument asks not to wait for the main thread. Waiting would deadlock with
// stopChecking, which may hold the main thread until this one ends.
void OVKReachabilityChecker::notifyOnMainThread(SEL selector) {
    NSThread::performOnMainThread(selector, NSId(this), nullptr, false);
}

namespace {
// Runs when the queued notice is delivered. The trigger and delegate are passed by reference so
// that their current values are read under the lock, and a notice queued before a stop is dropped
// after it.
void SendToDelegate(std::recursive_mutex& lock, const int& trigger, NSObject* const& delegate, SEL selector) {
    NSObject* target = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (trigger != 0 || delegate == nullptr || !delegate->respondsToSelector(selector)) {
            return;
        }
        target = delegate;
    }
    // Called with the lock released: the delegate may call stopChecking, which waits for the
    // checker thread, and that thread needs the same lock to read the trigger.
    target->performSelector(selector);
}
} // namespace

void OVKReachabilityChecker::notifyAboutDeviceIsNotReachable() {
    SendToDelegate(lock_, stateTrigger_, delegate_, QV_SEL("notifyAboutDeviceIsNotReachable"));
}

void OVKReachabilityChecker::notifyAboutPauseUpdatingUI() {
    SendToDelegate(lock_, stateTrigger_, delegate_, QV_SEL("notifyAboutPauseUpdatingUI"));
}

void OVKReachabilityChecker::notifyAboutContinueUpdatingUI() {
    SendToDelegate(lock_, stateTrigger_, delegate_, QV_SEL("notifyAboutContinueUpdatingUI"));
}

// Returns an autoreleased copy, so the caller doesn't own it and later cache changes don't affect
// it.
CFDictionaryRef OVKReachabilityChecker::cachedInfo() {
    std::lock_guard<std::mutex> guard(cacheLock_);
    return cachedInfo_
               ? static_cast<CFDictionaryRef>(CFAutorelease(CFDictionaryCreateCopy(nullptr, cachedInfo_)))
               : nullptr;
}

// Passing null empties the cache, after which the next device ID sets a new identity.
void OVKReachabilityChecker::setCachedInfo(CFDictionaryRef info) {
    std::lock_guard<std::mutex> guard(cacheLock_);
    cachedInfo_ = info ? NSRef<CFDictionaryRef>::adopt(CFDictionaryCreateCopy(nullptr, info)) : nullptr;
}

// In "MFG:A;MDL:X100;SN:7;" the key is found at 5 with length 5, so the name starts at 10 and ends
// before the semicolon at 14, giving "X100". Without a closing semicolon the name runs to the end.
// The key needs its leading semicolon, so an ID that begins with "MDL:" gives null.
CFStringRef OVKReachabilityChecker::modelNameFromDeviceID(CFStringRef deviceID) {
    if (deviceID == nullptr) {
        return nullptr;
    }
    CFRange start = CFStringFind(deviceID, CFSTR(";MDL:"), 0);
    if (start.location == kCFNotFound) {
        return nullptr;
    }
    CFIndex from = start.location + start.length;
    CFIndex length = CFStringGetLength(deviceID);
    CFRange rest = CFRangeMake(from, length - from);
    CFRange end;
    CFIndex to = CFStringFindWithOptions(deviceID, CFSTR(";"), rest, 0, &end) ? end.location : length;
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithSubstring(nullptr, deviceID, CFRangeMake(from, to - from))));
}

// The connection's own serial number is preferred. The device status is built and asked for the
// serial number feature when the connection has none.
CFStringRef OVKReachabilityChecker::serialNumber() {
    OVKPrinterConnectionProtocol* connection = OVKPrinterConnection(printerConnection_.get());
    if (connection == nullptr) {
        return nullptr;
    }
    if (CFStringRef serial = connection->serialNumber()) {
        return serial;
    }
    OVKDeviceStatus* status =
        OVKDeviceStatusFactory::deviceStatusWithPrinterConnection(printerConnection_.get());
    id feature = status ? status->queryInterface(&OVKDeviceSerialNumberFeature::protocol()) : nullptr;
    auto* serial = NSObjectCast<OVKDeviceSerialNumberFeature>(feature);
    return serial ? serial->serialNumber() : nullptr;
}

void OVKReachabilityChecker::cacheInfoWithDeviceID(CFStringRef deviceID) {
    CFStringRef model = modelNameFromDeviceID(deviceID);
    CFStringRef serial = serialNumber();
    // The dictionary's CFType callbacks retain their values and can't take null, and half an
    // identity could not match in later rounds anyway.
    if (model == nullptr || serial == nullptr) {
        return;
    }
    const void* keys[] = {kCachedModelNameKey, kCachedSerialNumberKey};
    const void* values[] = {model, serial};
    NSRef<CFDictionaryRef> info = NSRef<CFDictionaryRef>::adopt(CFDictionaryCreate(
        nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    setCachedInfo(info);
}
