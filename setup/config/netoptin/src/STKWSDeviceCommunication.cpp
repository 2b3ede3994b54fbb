// The device side of the web services opt-in: requests packed by the facade, performed by the device
// class through the umbrella framework's management objects, answered through the callback delegate.

#include <netoptin/STKWSDeviceCommunication.h>

#include <qvdevicemodel/ADMConfigureFactory.h>
#include <qvdevicemodel/ADMCoreFactory.h>

#include <installerplugin/STKLog.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSRunLoop.h>
#include <foundation/NSThread.h>

#include <cstdlib>

// Changes a device's proxy settings, registers it for web services, checks it for product updates,
// reads its registration status and prints its instruction page. Each request travels as a mutable
// dictionary that carries the inputs and, for some operations, brings the answer back. If it names
// a delegate and selector, the result goes there; otherwise the operation blocks and returns an
// error code, 0 for none. The run loop operations lower a callback flag, attach the shared
// delegate, schedule the work and run the loop until a callback raises the flag or time runs out.
// Delegate callbacks may chain a further device call before they raise it.
const CFStringRef kSTKEErrorDomain = CFSTR("kSTKEErrorDomain");
const CFStringRef kSTKCheckProductUpdateDomain = CFSTR("CheckProductUpdateDomain");
// A run loop running in a custom mode serves only what was scheduled in that mode, so unrelated
// default-mode events stay pending meanwhile.
const CFStringRef kSTKCirrelRegisterRunLoopMode = CFSTR("CirrelRegisterRunLoopMode");

namespace {
// Atomic because detached worker threads read it while another thread may be setting it.
std::atomic<CFTimeInterval> gOperationLimit{kSTKWSOperationLimit};
}

CFTimeInterval STKWSOperationLimit() {
    return gOperationLimit;
}

// Affects waits that start afterwards: a running wait has already turned its limit into a fixed
// deadline. Zero or a negative value puts the deadline in the past, so a wait gives up after one
// pass.
void STKWSSetOperationLimit(CFTimeInterval seconds) {
    gOperationLimit = seconds;
}
const CFStringRef kSTKInstructionPageRunLoopMode = CFSTR("aMODE");
const CFStringRef kSTKProxyConfigurationRunLoopMode = CFSTR("ProxyConfigurationRunLoopMode");

namespace {

// Treats a null dictionary like a missing key. The result is borrowed from the dictionary and
// lives only as long as the entry does.
CFTypeRef Value(CFDictionaryRef d, CFStringRef key) {
    return d ? CFDictionaryGetValue(d, key) : nullptr;
}

// Accepts both ways a property list can hold a yes: a boolean, or a number other than zero. The
// number 2 is yes; null and the string "1" are no, since other types fall through to false.
bool IsYes(CFTypeRef v) {
    if (v && CFGetTypeID(v) == CFBooleanGetTypeID()) {
        return CFBooleanGetValue(static_cast<CFBooleanRef>(v));
    }
    if (v && CFGetTypeID(v) == CFNumberGetTypeID()) {
        long n = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongType, &n);
        return n != 0;
    }
    return false;
}

// Checks the type before the cast, so a value of another type reads as missing instead of being
// used as a string. Borrowed, like the result of Value.
CFStringRef StringIn(CFDictionaryRef d, CFStringRef key) {
    CFTypeRef v = Value(d, key);
    return v && CFGetTypeID(v) == CFStringGetTypeID() ? static_cast<CFStringRef>(v) : nullptr;
}

CFDictionaryRef DictIn(CFDictionaryRef d, CFStringRef key) {
    CFTypeRef v = Value(d, key);
    return v && CFGetTypeID(v) == CFDictionaryGetTypeID() ? static_cast<CFDictionaryRef>(v) : nullptr;
}

// Follows the Create rule: whoever calls this owns the error and must release it.
CFErrorRef NewError(CFStringRef domain, CFIndex code) {
    return CFErrorCreate(nullptr, domain, code, nullptr);
}

// The date is autoreleased, so the calling code needs a pool in place; RunOnce opens one for each
// pass.
CFDateRef DateAhead(CFTimeInterval seconds) {
    return static_cast<CFDateRef>(CFAutorelease(CFDateCreate(nullptr, CFAbsoluteTimeGetCurrent() + seconds)));
}

// One pass of the current run loop in the mode with a limit that far ahead.
void RunOnce(CFStringRef mode, CFTimeInterval limit) {
    NSAutoreleasePool pool;
    NSRunLoop::currentRunLoop()->runModeBeforeDate(mode, DateAhead(limit));
}

// Waits in the mode while the flag is down, the run loop has something to run and the deadline is
// ahead, one step at a time; answers whether the flag came up.
bool WaitFor(const std::atomic<bool>& flag, CFStringRef mode, CFTimeInterval limit, bool logRuns) {
    // Fixed once, so the passes below share one limit instead of each starting a new one. With a
    // limit of 30 begun at time 100, each pass gets 130 as its end.
    CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + limit;
    while (!flag) {
        // A pool per turn frees the date and whatever the callbacks autorelease, instead of
        // letting it pile up over a long wait.
        NSAutoreleasePool pool;
        CFDateRef until = static_cast<CFDateRef>(CFAutorelease(CFDateCreate(nullptr, deadline)));
        // A false result means the mode has no source or timer to run. Without the break the loop
        // would spin at full speed until the deadline.
        if (!NSRunLoop::currentRunLoop()->runModeBeforeDate(mode, until) ||
            CFAbsoluteTimeGetCurrent() >= deadline) {
            break;
        }
        // The pass above may have delivered the callback; leaving here avoids sitting through
        // another step for nothing.
        if (flag) {
            break;
        }
        if (logRuns) {
            Log("running runloop...");
        }
        // This extra pass is bounded by the step and not by the deadline, so the wait can overrun
        // its limit by about one step.
        RunOnce(mode, kSTKWSRunLoopStep);
    }
    // Read afresh, so a callback that arrived in the very pass that reached the deadline still
    // counts as received.
    return flag;
}

// The management object behind an interface.
template <typename T> NSObject* Object(T* management) {
    return ADMObjectOf(management);
}

} // namespace

// The caller owns the result. Its Cocoa domain tells it apart from failures raised by the device
// class, which use kSTKEErrorDomain with the same code, -1.
CFErrorRef STKCreateNoDeviceError() {
    return NewError(kCFErrorDomainCocoa, -1);
}

// ---- the callback delegate ----
const NSClass& STKCirrelDelegate::classObject() {
    static const NSClass c = NSClass::make<STKCirrelDelegate, NSObject>("STKCirrelDelegate");
    return c;
}
QV_REGISTER_CLASS(STKCirrelDelegate);

STKCirrelDelegate::~STKCirrelDelegate() = default;

CFErrorRef STKCirrelDelegate::lastError() const {
    std::lock_guard<std::mutex> hold(lock_);
    // Retained and autoreleased under the lock, so the error outlives a setLastError from another
    // thread that replaces it right after this returns.
    return NSAutorelease(NSRetain(lastError_.get()));
}
void STKCirrelDelegate::setLastError(CFErrorRef error) {
    std::lock_guard<std::mutex> hold(lock_);
    // Each callback stores its error here, null included, so a success wipes out an earlier
    // failure. Between operations nothing resets it.
    lastError_ = error;
}
CFDictionaryRef STKCirrelDelegate::proxyInfo() const {
    std::lock_guard<std::mutex> hold(lock_);
    return NSAutorelease(NSRetain(proxyInfo_.get()));
}
void STKCirrelDelegate::setProxyInfo(CFDictionaryRef info) {
    std::lock_guard<std::mutex> hold(lock_);
    proxyInfo_ = info;
}
NSObject* STKCirrelDelegate::delegate() const {
    std::lock_guard<std::mutex> hold(lock_);
    return delegate_.get();
}
void STKCirrelDelegate::setDelegate(NSObject* delegate) {
    std::lock_guard<std::mutex> hold(lock_);
    delegate_ = delegate;
}
SEL STKCirrelDelegate::selector() const {
    std::lock_guard<std::mutex> hold(lock_);
    return selector_;
}
void STKCirrelDelegate::setSelector(SEL selector) {
    std::lock_guard<std::mutex> hold(lock_);
    selector_ = selector;
}

// Tells the caller how an operation ended; a null error means it ended without one. Does nothing
// unless both a delegate and a selector are set.
void STKCirrelDelegate::reportToCaller(CFErrorRef error) {
    NSRef<NSObject*> caller;
    SEL sel = nullptr;
    {
        // Both are copied under one lock so they belong together, and the reference keeps the
        // caller alive during the call. The lock is dropped before calling out, because a caller
        // that set a new delegate from its selector would otherwise deadlock on this non-recursive
        // mutex.
        std::lock_guard<std::mutex> hold(lock_);
        caller = delegate_;
        sel = selector_;
    }
    if (!caller || sel == nullptr) {
        return;
    }
    if (NSThread::isMainThread()) {
        caller->performSelector(sel, error);
    } else {
        // The caller changes views and host buttons: on the main thread.
        NSThread::performOnMainThread(sel, NSId(caller.get()), error, false);
    }
}

// Common end of a callback chain. It raises the flag the waiting loop polls, detaches the
// management object and then reports. The last argument picks the flag: true for the CIRREL one,
// false for the IO management one.
void STKCirrelDelegate::finish(NSObject* management, CFErrorRef error, bool cirrel) {
    (cirrel ? isCIRRELCallBackReceived : isIOManagementCallBackReceived) = true;
    if (auto* m = dynamic_cast<ADMSchedulableManagement*>(management)) {
        // Only the default mode is undone here. The operations that schedule in a mode of their
        // own remove the management object from it after their wait.
        m->removeFromRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
        // With the delegate gone, a late answer from this management object no longer reaches us,
        // so the caller is not told twice.
        m->setDelegate(nullptr);
    }
    reportToCaller(error);
}

// First half of the proxy change: takes the settings the device returned, edits the ones it lets
// us write and sends the same object back. The flag stays down on success, since the update
// callback ends the operation.
void STKCirrelDelegate::IOManagementDidRetrieveProxyConfigurationSettings(
    NSObject* management, ADMProxyConfigurationSettings* aSettings, CFErrorRef error) {
    // A nested pass inside the callback: other default-mode sources can fire here, before the
    // settings are touched.
    RunOnce(kCFRunLoopDefaultMode, kSTKWSRunLoopStep);
    Log("\tWait 1 second before proceeding");
    // Blocks the thread, and the pause counts against the deadline of the wait that delivered this
    // callback.
    NSThread::sleepForTimeInterval(kSTKWSFirstCallbackPause);
    Log("\tWait is over");
    // The settings' description leaves the password out.
    Log("\tIOManagement:didRetrieveProxyConfigurationSettings: %@ error: %@", NSId(aSettings), error);
    setLastError(error);
    // Without settings read from the device there is nothing to edit, so the chain ends here and
    // no update is sent.
    if (error) {
        finish(management, error, false);
        return;
    }
    // Records what the device can do, not what is configured: supporting either the user name or
    // the password key is enough. It is set before the update is sent, so writeDeviceProxySettings
    // can pass it on even if the update fails.
    deviceUsesProxyAuthentication =
        aSettings && (aSettings->isKeySupported(kDMProxyConfigurationUserNameKey) ||
                      aSettings->isKeySupported(kDMProxyConfigurationPasswordKey));
    // Also false for null settings, which is what lets the code below call setters after this test
    // alone.
    auto writable = [aSettings](CFStringRef key) {
        return aSettings && aSettings->isKeySupported(key) && !aSettings->isKeyReadOnly(key);
    };
    // A supported range of length zero means the device takes no server names, even though the key
    // itself is writable. The null check on the settings comes from writable, so that test must
    // stay first.
    auto namesWritable = [&] {
        return writable(kDMProxyConfigurationServerNamesKey) &&
               aSettings->supportedRangeOfValuesForKey(kDMProxyConfigurationServerNamesKey).length != 0;
    };
    auto blankNames = [&] {
        if (namesWritable()) {
            const void* empty[] = {CFSTR("")};
            CFArrayRef names = CFArrayCreate(nullptr, empty, 1, &kCFTypeArrayCallBacks);
            aSettings->setProxyServerNames(names);
            CFRelease(names);
        }
    };
    CFDictionaryRef info = proxyInfo();
    // Clearing takes precedence: the new proxy values are not looked at when it is requested.
    if (aSettings && needToClearProxySettings) {
        blankNames();
        if (writable(kDMProxyConfigurationProxyTurnedOnKey)) {
            Log("\t\t [aSettings setProxyTurnedOn:NO]");
            aSettings->setProxyTurnedOn(false);
        } else {
            blankNames();
        }
    } else if (aSettings && info) {
        // A missing server leaves the names on the device as they are. The same holds for a
        // missing port below.
        CFStringRef server = StringIn(info, CFSTR("proxyServer"));
        if (namesWritable() && server) {
            const void* one[] = {server};
            CFArrayRef names = CFArrayCreate(nullptr, one, 1, &kCFTypeArrayCallBacks);
            aSettings->setProxyServerNames(names);
            CFRelease(names);
        }
        if (writable(kDMProxyConfigurationPortKey)) {
            CFTypeRef port = Value(info, CFSTR("proxyPort"));
            // The port may come as text or as a number. The string "8080" is parsed to 8080 and
            // wrapped in a number; text that does not start with a number gives 0.
            if (port && CFGetTypeID(port) == CFStringGetTypeID()) {
                long n = CFStringGetIntValue(static_cast<CFStringRef>(port));
                CFNumberRef number = CFNumberCreate(nullptr, kCFNumberLongType, &n);
                aSettings->setProxyPort(number);
                CFRelease(number);
            } else if (port && CFGetTypeID(port) == CFNumberGetTypeID()) {
                aSettings->setProxyPort(static_cast<CFNumberRef>(port));
            }
        }
        if (writable(kDMProxyConfigurationUserNameKey)) {
            // Unlike server and port, a missing user name is passed on as null instead of being
            // skipped. The password is handled the same way.
            aSettings->setUserName(StringIn(info, CFSTR("proxyUsername")));
        }
        if (writable(kDMProxyConfigurationPasswordKey)) {
            aSettings->setPassword(StringIn(info, CFSTR("proxyPassword")));
        }
        if (writable(kDMProxyConfigurationProxyTurnedOnKey)) {
            // A missing "proxyRequired" counts as no and turns the proxy off, so settings meant to
            // enable a proxy must include it.
            aSettings->setProxyTurnedOn(IsYes(Value(info, CFSTR("proxyRequired"))));
        }
    }
    Log("scheduleUpdateProxyConfigurationSettings...");
    if (auto* io = dynamic_cast<ADMIOManagement*>(management)) {
        // Sent even if no key was writable, because the update's callback is what finishes the
        // operation.
        io->scheduleUpdateProxyConfigurationSettings(aSettings);
    }
    Log("done scheduleUpdateProxyConfigurationSettings.");
}

// Second half of the proxy change. Success and failure both end here, and finish passes the error
// on as it is.
void STKCirrelDelegate::IOManagementDidUpdateProxyConfigurationSettings(
    NSObject* management, ADMProxyConfigurationSettings* settings, CFErrorRef error) {
    Log("\tIOManagement:didUpdateProxyConfigurationSettings: %@ error: %@", NSId(settings), error);
    setLastError(error);
    finish(management, error, false);
}

void STKCirrelDelegate::CirrelManagerDidRegisterToCIRRELServer(NSObject* management, CFErrorRef error) {
    Log("\tWait 1 second before proceeding");
    NSThread::sleepForTimeInterval(kSTKWSFirstCallbackPause);
    Log("\tWait is over");
    Log("\tCirrelManager:didRegisterToCIRRELServerWithError: %@", error);
    setLastError(error);
    // A successful registration call is not the end: the status is asked for next and the flag
    // stays down, so the same wait goes on until that answer arrives.
    if (error == nullptr) {
        if (auto* cirrel = dynamic_cast<ADMCirrelManagement*>(management)) {
            cirrel->scheduleRetrieveCIRRELRegistrationStatus();
        }
        return;
    }
    finish(management, error, true);
}

// Behaves in two ways. With a caller set, it keeps asking while the device is still registering
// and then reports. With none, a single answer ends the wait, whatever the status, and 1 marks the
// device as registered.
void STKCirrelDelegate::CirrelManagerDidRetrieveCIRRELRegistrationStatus(NSObject* management,
                                                                         CFNumberRef status,
                                                                         CFErrorRef error) {
    Log("\tCirrelManager:didRetrieveCIRRELRegistrationStatus: %@ error: %@", status, error);
    setLastError(error);
    if (error) {
        finish(management, error, true);
        return;
    }
    // A missing status counts as 0, which is neither "still registering" (3) nor "registered" (1).
    long value = 0;
    if (status) {
        CFNumberGetValue(status, kCFNumberLongType, &value);
    }
    if (delegate() && selector()) {
        if (value == 3) {
            // Still registering: asked again after a step, not in a loop as fast as the device answers.
            NSThread::sleepForTimeInterval(kSTKWSRunLoopStep);
            if (auto* cirrel = dynamic_cast<ADMCirrelManagement*>(management)) {
                cirrel->scheduleRetrieveCIRRELRegistrationStatus();
            }
            // The flag stays down, so the surrounding wait continues; its deadline is what limits
            // the number of repeats.
            return;
        }
        // The null error says only that registering is over without an error. The status value
        // itself is not passed to the caller.
        finish(management, nullptr, true);
        return;
    }
    // No finish here: the waiting operation takes the management object off its run loop itself,
    // and there is nobody to report to.
    isCIRRELCallBackReceived = true;
    if (value == 1) {
        isCIRRELRegistered = true;
    }
}

// Only ends the wait. The printing operation picks the error up from lastError and turns it into
// its return code.
void STKCirrelDelegate::CirrelManagerDidPrintCIRRELInstructionPage(NSObject*, CFErrorRef error) {
    Log("\tCirrelManager:didPrintCIRRELInstructionPageWithError: %@", error);
    setLastError(error);
    isCIRRELCallBackReceived = true;
}

// ---- the device class ----
namespace {
std::mutex gLastErrorLock;
// One slot for the whole process, shared by all device objects, so it holds the error of whichever
// operation wrote last. It owns a reference.
CFErrorRef gLastDMFError = nullptr;
} // namespace

const NSClass& STKWSDeviceCommunication::classObject() {
    // These two methods are started on new threads by selector name, so the strings must match the
    // QV_SEL names in enableWebServices and checkProductUpdate exactly, colon included.
    static const NSClass c =
        NSClass::make<STKWSDeviceCommunication, NSObject>("STKWSDeviceCommunication")
            .method<&STKWSDeviceCommunication::scheduleRegisterWithCIRRELServer>(
                "scheduleRegisterWithCIRRELServer:")
            .method<&STKWSDeviceCommunication::scheduleCheckProductUpdate>("scheduleCheckProductUpdate:");
    return c;
}
QV_REGISTER_CLASS(STKWSDeviceCommunication);

void STKWSDeviceCommunication::setLastDMFError(CFErrorRef error) {
    std::lock_guard<std::mutex> hold(gLastErrorLock);
    // Storing the same object again changes no counts. Otherwise the new error is retained and the
    // old one released, and null simply empties the slot.
    if (error != gLastDMFError) {
        if (error) {
            CFRetain(error);
        }
        if (gLastDMFError) {
            CFRelease(gLastDMFError);
        }
        gLastDMFError = error;
    }
}

CFErrorRef STKWSDeviceCommunication::lastDMFError() {
    std::lock_guard<std::mutex> hold(gLastErrorLock);
    return gLastDMFError;
}

// Consumes the object when there is no device dictionary, so callers must go on with the returned
// pointer. A dictionary without a URI still gives an object, but one with no service info, which
// the operations treat as having no device.
STKWSDeviceCommunication* STKWSDeviceCommunication::initWithDeviceInfo(CFDictionaryRef device) {
    if (device == nullptr) {
        release();
        return nullptr;
    }
    NSAutoreleasePool pool;
    CFStringRef uri = StringIn(device, kDSDeviceURI);
    if (uri) {
        // The factory's new method hands over a reference, so it is adopted and not retained
        // again.
        m_ServiceInfo = NSRef<ADMServiceInfoImp*>::adopt(ADMCoreFactory::newServiceInfoWithURI(uri));
    }
    if (m_ServiceInfo) {
        NSRef<ADMConfigureFactory*> factory =
            NSRef<ADMConfigureFactory*>::adopt(ADMCoreFactory::newConfigureFactory());
        m_DeviceConfiguration = Object(factory->deviceConfigurationWithServiceInfo(m_ServiceInfo.get()));
    }
    return this;
}

STKWSDeviceCommunication::~STKWSDeviceCommunication() = default;

// Created on first use and then shared by all operations of this object, along with its flags and
// last error. The threaded operations call it before they detach, so the new thread finds it
// already made.
STKCirrelDelegate* STKWSDeviceCommunication::cirrelDelegate() {
    if (!m_CirrelDelegate) {
        m_CirrelDelegate = NSRef<STKCirrelDelegate*>::adopt(STKCirrelDelegate::alloc());
    }
    return m_CirrelDelegate.get();
}

// Both parts are needed. A request with only a delegate or only a selector is treated as the
// blocking form.
bool STKWSDeviceCommunication::hasCaller(CFDictionaryRef request) const {
    return Value(request, kDSCirrelDelegate) != nullptr && StringIn(request, kDSCirrelSelector) != nullptr;
}

void STKWSDeviceCommunication::takeCaller(CFDictionaryRef request) {
    CFTypeRef caller = Value(request, kDSCirrelDelegate);
    CFStringRef name = StringIn(request, kDSCirrelSelector);
    if (caller && name) {
        cirrelDelegate()->setDelegate(NSObjectCast<NSObject>(caller));
        // Reverses what AddCaller did: the selector travels as a string, because a dictionary of
        // CF objects cannot hold a SEL.
        cirrelDelegate()->setSelector(NSSelectorFromString(name));
    }
}

// For failures no callback will bring, such as a missing management object or a timeout. Records
// the error for lastDMFError as well as telling the caller.
void STKWSDeviceCommunication::failToCaller(CFErrorRef error) {
    setLastDMFError(error);
    cirrelDelegate()->reportToCaller(error);
}

bool STKWSDeviceCommunication::isDeviceReachable() {
    return m_ServiceInfo && m_ServiceInfo->isReachable();
}

// Reads the settings from the device, lets the delegate edit them and waits for the update to be
// confirmed. Both forms block the calling thread. The blocking form returns the error code, while
// the caller form returns 0 and delivers errors through the selector.
int STKWSDeviceCommunication::writeDeviceProxySettings(CFMutableDictionaryRef request) {
    NSAutoreleasePool pool;
    // The proxy password is a secret by its key: the log masks it.
    Log("writeDeviceProxySettings:\n%@", static_cast<CFTypeRef>(request));
    CFDictionaryRef proxy = DictIn(request, kDSProxySettings);
    // A clear request needs the proxy dictionary too: without it nothing is sent and nobody is
    // called.
    if (proxy == nullptr) {
        return 0;
    }
    STKCirrelDelegate* d = cirrelDelegate();
    // Lowered before anything is scheduled. Left up from an earlier operation, it would end the
    // new wait at once.
    d->isIOManagementCallBackReceived = false;
    // The retrieve callback takes its new values from here, so they must be in place before the
    // request goes out.
    d->setProxyInfo(proxy);
    bool waitingForm = !hasCaller(request);
    takeCaller(request);
    d->needToClearProxySettings = IsYes(Value(request, kDSClearProxySetting));
    NSRef<ADMConfigureFactory*> factory =
        NSRef<ADMConfigureFactory*>::adopt(ADMCoreFactory::newConfigureFactory());
    ADMIOManagement* io = m_ServiceInfo ? factory->IOManagementWithServiceInfo(m_ServiceInfo.get()) : nullptr;
    if (io == nullptr) {
        Log("Error... ADMIOManagement not created.");
        CFErrorRef error = NewError(kSTKEErrorDomain, -1);
        if (waitingForm) {
            setLastDMFError(error);
        } else {
            failToCaller(error);
        }
        CFRelease(error);
        // With a caller the failure has already been delivered, so 0 avoids reporting it a second
        // time.
        return waitingForm ? -1 : 0;
    }
    // Holds the management object through the wait and the clean-up after it, also when a callback
    // has detached it meanwhile.
    NSRef<NSObject*> keep(Object(io));
    io->setDelegate(d);
    if (waitingForm) {
        io->scheduleInRunLoop(NSRunLoop::currentRunLoop(), kSTKProxyConfigurationRunLoopMode);
        io->scheduleRetrieveProxyConfigurationSettings();
        WaitFor(d->isIOManagementCallBackReceived, kSTKProxyConfigurationRunLoopMode, STKWSOperationLimit(),
                false);
        io->removeFromRunLoop(NSRunLoop::currentRunLoop(), kSTKProxyConfigurationRunLoopMode);
        CFErrorRef last = d->lastError();
        setLastDMFError(last);
        return last ? static_cast<int>(CFErrorGetCode(last)) : 0;
    }
    io->scheduleInRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
    Log("scheduleRetrieveProxyConfigurationSettings");
    io->scheduleRetrieveProxyConfigurationSettings();
    // Taken just before WaitFor computes its own deadline, so this one is no later. When that wait
    // ends for lack of time, the check below sees the time as passed too.
    CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + STKWSOperationLimit();
    WaitFor(d->isIOManagementCallBackReceived, kCFRunLoopDefaultMode, STKWSOperationLimit(), true);
    io->removeFromRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
    Log("stopped runloop.");
    // The answer goes back inside the request; proxyRequest reads it there once this method
    // returns.
    CFDictionarySetValue(request, kDSIsProxyAuthenticationSupported,
                         d->deviceUsesProxyAuthentication ? kCFBooleanTrue : kCFBooleanFalse);
    if (!d->isIOManagementCallBackReceived && CFAbsoluteTimeGetCurrent() >= deadline) {
        Log("Operation timed out...!");
        // Cut before the timeout is reported, so that an answer arriving late cannot reach the
        // caller as a second result.
        io->setDelegate(nullptr);
        CFErrorRef error = NewError(kSTKEErrorDomain, -1);
        failToCaller(error);
        CFRelease(error);
    } else {
        Log("We must have recieved callback and handled the error.");
    }
    Log("writeDeviceProxySettings: complete@");
    return 0;
}

// Without a caller it registers and waits on this thread, returning the error code. With one it
// starts a thread and returns 0 at once, which means only that the work has begun.
int STKWSDeviceCommunication::enableWebServices(CFMutableDictionaryRef request) {
    Log("enableWebServices:\n%@", static_cast<CFTypeRef>(request));
    if (!m_ServiceInfo) {
        return 0;
    }
    STKCirrelDelegate* d = cirrelDelegate();
    d->isCIRRELCallBackReceived = false;
    if (!hasCaller(request)) {
        // The waiting form.
        NSRef<ADMConfigureFactory*> factory =
            NSRef<ADMConfigureFactory*>::adopt(ADMCoreFactory::newConfigureFactory());
        ADMCirrelManagement* cirrel = factory->CirrelManagementWithServiceInfo(m_ServiceInfo.get());
        if (cirrel == nullptr) {
            Log("Error... CirrelManager not created.");
            return -1;
        }
        NSRef<NSObject*> keep(Object(cirrel));
        cirrel->setDelegate(d);
        cirrel->scheduleInRunLoop(NSRunLoop::currentRunLoop(), kSTKCirrelRegisterRunLoopMode);
        // The wait covers two device calls: the registration and the status request that its
        // callback sends on success.
        cirrel->scheduleRegisterWithCIRRELServer();
        WaitFor(d->isCIRRELCallBackReceived, kSTKCirrelRegisterRunLoopMode, STKWSOperationLimit(), false);
        cirrel->removeFromRunLoop(NSRunLoop::currentRunLoop(), kSTKCirrelRegisterRunLoopMode);
        CFErrorRef last = d->lastError();
        setLastDMFError(last);
        return last ? static_cast<int>(CFErrorGetCode(last)) : 0;
    }
    // Must precede the new thread, which ignores its request argument and finds the caller through
    // the delegate.
    takeCaller(request);
    Log("\tPerforming scheduleRegisterWithCIRRELServer in different thread");
    NSThread::detachNewThreadSelector(QV_SEL("scheduleRegisterWithCIRRELServer:"), NSId(this), request);
    return 0;
}

// Thread body for enableWebServices, which has already checked the service info, lowered the flag
// and stored the caller. A new thread has no autorelease pool, hence the one opened first.
void STKWSDeviceCommunication::scheduleRegisterWithCIRRELServer(CFMutableDictionaryRef) {
    NSAutoreleasePool pool;
    STKCirrelDelegate* d = cirrelDelegate();
    NSRef<ADMConfigureFactory*> factory =
        NSRef<ADMConfigureFactory*>::adopt(ADMCoreFactory::newConfigureFactory());
    ADMCirrelManagement* cirrel = factory->CirrelManagementWithServiceInfo(m_ServiceInfo.get());
    if (cirrel == nullptr) {
        Log("Error... CirrelManager not created.");
        CFErrorRef error = NewError(kSTKEErrorDomain, -1);
        failToCaller(error);
        CFRelease(error);
        return;
    }
    NSRef<NSObject*> keep(Object(cirrel));
    cirrel->setDelegate(d);
    // Each thread has its own run loop, so the scheduling has to happen here and not in the method
    // that starts the thread.
    cirrel->scheduleInRunLoop(NSRunLoop::currentRunLoop(), kSTKCirrelRegisterRunLoopMode);
    cirrel->scheduleRegisterWithCIRRELServer();
    CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + STKWSOperationLimit();
    WaitFor(d->isCIRRELCallBackReceived, kSTKCirrelRegisterRunLoopMode, STKWSOperationLimit(), false);
    cirrel->removeFromRunLoop(NSRunLoop::currentRunLoop(), kSTKCirrelRegisterRunLoopMode);
    // Only a wait that ran out of time reports here. After a callback the delegate has already
    // told the caller.
    if (!d->isCIRRELCallBackReceived && CFAbsoluteTimeGetCurrent() >= deadline) {
        Log("Operation timed out...!");
        cirrel->setDelegate(nullptr);
        CFErrorRef error = NewError(kSTKEErrorDomain, -1);
        failToCaller(error);
        CFRelease(error);
    }
}

int STKWSDeviceCommunication::checkProductUpdate(CFMutableDictionaryRef request) {
    Log("checkProductUpdate:\n%@", static_cast<CFTypeRef>(request));
    if (!m_ServiceInfo) {
        return 0;
    }
    STKCirrelDelegate* d = cirrelDelegate();
    d->isCIRRELCallBackReceived = false;
    // The blocking form asks once and does not poll: a device that is still checking also gives 0
    // here if there was no error.
    if (!hasCaller(request)) {
        NSRef<ADMConfigureFactory*> factory =
            NSRef<ADMConfigureFactory*>::adopt(ADMCoreFactory::newConfigureFactory());
        ADMFirmwareUpdateManagement* fw =
            factory->firmwareUpdateManagementWithServiceInfo(m_ServiceInfo.get());
        if (fw == nullptr) {
            Log("firmwareUpdateManagement creation failed");
            return -1;
        }
        CFErrorRef error = nullptr;
        ADMFirmwareUpdateStatus* status = fw->checkForUpdatesWithError(&error);
        Log("Product Update state: %@\nError:\n[%@]\n[%@]", status ? status->state() : nullptr,
            status ? status->errorCode() : nullptr, error);
        // The slot takes its own reference, so the error can be released below. Its code is read
        // before that.
        setLastDMFError(error);
        int code = error ? static_cast<int>(CFErrorGetCode(error)) : 0;
        if (error) {
            CFRelease(error);
        }
        return code;
    }
    takeCaller(request);
    Log("\tPerforming scheduleCheckProductUpdate in different thread");
    NSThread::detachNewThreadSelector(QV_SEL("scheduleCheckProductUpdate:"), NSId(this), request);
    return 0;
}

// Thread body for checkProductUpdate. Polls until the device has finished checking, then sends the
// outcome to the caller as the code of an error object.
void STKWSDeviceCommunication::scheduleCheckProductUpdate(CFMutableDictionaryRef) {
    NSAutoreleasePool pool;
    Log("scheduleCheckProductUpdate");
    // Stays -1 if no management object could be made or the device gave no status.
    CFIndex code = -1;
    NSRef<ADMConfigureFactory*> factory =
        NSRef<ADMConfigureFactory*>::adopt(ADMCoreFactory::newConfigureFactory());
    ADMFirmwareUpdateManagement* fw = factory->firmwareUpdateManagementWithServiceInfo(m_ServiceInfo.get());
    if (fw == nullptr) {
        Log("firmwareUpdateManagement creation failed");
    } else {
        NSRef<NSObject*> keep(Object(fw));
        CFErrorRef error = nullptr;
        NSRef<ADMFirmwareUpdateStatus*> status = fw->checkForUpdatesWithError(&error);
        // State 3 means the device is still checking. The loop ends when the state changes or no
        // status comes back.
        while (status && status->stateValue() == 3) {
            Log("Device is checking for product updates. Wait for 2 seconds..");
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, kSTKWSProductUpdatePoll, false);
            // The next call writes into the same variable, so the error of the previous round must
            // be released first or it would leak.
            if (error) {
                CFRelease(error);
                error = nullptr;
            }
            status = fw->firmwareUpdateStatusWithError(&error);
        }
        Log("Product Update state: %@\nError:\n[%@]\n[%@]", status ? status->state() : nullptr,
            status ? status->errorCode() : nullptr, error);
        setLastDMFError(error);
        if (error) {
            CFRelease(error);
        }
        if (status) {
            long state = status->stateValue();
            // These five states all mean an update is available and are folded into code 1, so
            // state 5 is reported as 1. Others pass unchanged: state 2 stays 2.
            if (state == 1 || state == 4 || state == 5 || state == 6 || state == 7) {
                Log("Update available. State: [%d]", static_cast<int>(state));
                code = 1;
            } else {
                code = state;
            }
        }
    }
    // An error object is sent even when the check went well. The receiver has to recognise the
    // domain and read the code instead of taking non-null as failure. A device error itself is
    // kept only in lastDMFError.
    CFErrorRef result = NewError(kSTKCheckProductUpdateDomain, code);
    cirrelDelegate()->reportToCaller(result);
    CFRelease(result);
}

// Puts the answer into the request as a boolean and returns the error code, so a caller must check
// for 0 before trusting the boolean.
int STKWSDeviceCommunication::readCIRRELWebServicesRegisterStatus(CFMutableDictionaryRef request) {
    NSAutoreleasePool pool;
    NSRef<ADMConfigureFactory*> factory =
        NSRef<ADMConfigureFactory*>::adopt(ADMCoreFactory::newConfigureFactory());
    ADMCirrelManagement* cirrel =
        m_ServiceInfo ? factory->CirrelManagementWithServiceInfo(m_ServiceInfo.get()) : nullptr;
    if (cirrel == nullptr) {
        // No management object reads as not registered, with no error.
        CFDictionarySetValue(request, kDSCIRRELWebServicesRegisterStatus, kCFBooleanFalse);
        return 0;
    }
    NSRef<NSObject*> keep(Object(cirrel));
    STKCirrelDelegate* d = cirrelDelegate();
    d->isCIRRELCallBackReceived = false;
    cirrel->setDelegate(d);
    cirrel->scheduleInRunLoop(NSRunLoop::currentRunLoop(), kSTKCirrelRegisterRunLoopMode);
    cirrel->scheduleRetrieveCIRRELRegistrationStatus();
    // An error left from an earlier operation of this object ends the wait at once.
    CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + kSTKWSStatusReadLimit;
    // Differs from WaitFor in that a stored error also stops it and the status read has a limit of
    // its own.
    while (d->lastError() == nullptr && !d->isCIRRELCallBackReceived) {
        NSAutoreleasePool inner;
        CFDateRef until = static_cast<CFDateRef>(CFAutorelease(CFDateCreate(nullptr, deadline)));
        if (!NSRunLoop::currentRunLoop()->runModeBeforeDate(kSTKCirrelRegisterRunLoopMode, until) ||
            CFAbsoluteTimeGetCurrent() >= deadline) {
            break;
        }
    }
    cirrel->removeFromRunLoop(NSRunLoop::currentRunLoop(), kSTKCirrelRegisterRunLoopMode);
    // Detached once the wait is over, so a late status answer cannot change the shared flags
    // during a later operation.
    cirrel->setDelegate(nullptr);
    CFErrorRef last = d->lastError();
    setLastDMFError(last);
    // Yes needs both a clean last error and the registered flag, which the status callback raises
    // for the value 1.
    CFDictionarySetValue(request, kDSCIRRELWebServicesRegisterStatus,
                         !last && d->isCIRRELRegistered ? kCFBooleanTrue : kCFBooleanFalse);
    return last ? static_cast<int>(CFErrorGetCode(last)) : 0;
}

// Blocks until the device confirms the print job or the limit passes. With no service info or no
// management object it returns 0 without printing.
int STKWSDeviceCommunication::printCIRRELInstructionPage(CFMutableDictionaryRef) {
    NSAutoreleasePool pool;
    if (!m_ServiceInfo) {
        return 0;
    }
    STKCirrelDelegate* d = cirrelDelegate();
    d->isCIRRELCallBackReceived = false;
    Log("\tSchedule to print Cirrel instruction page...");
    NSRef<ADMConfigureFactory*> factory =
        NSRef<ADMConfigureFactory*>::adopt(ADMCoreFactory::newConfigureFactory());
    ADMCirrelManagement* cirrel = factory->CirrelManagementWithServiceInfo(m_ServiceInfo.get());
    if (cirrel == nullptr) {
        return 0;
    }
    NSRef<NSObject*> keep(Object(cirrel));
    cirrel->setDelegate(d);
    cirrel->scheduleInRunLoop(NSRunLoop::currentRunLoop(), kSTKInstructionPageRunLoopMode);
    cirrel->schedulePrintCIRRELInstructionPage();
    WaitFor(d->isCIRRELCallBackReceived, kSTKInstructionPageRunLoopMode, STKWSOperationLimit(), false);
    cirrel->removeFromRunLoop(NSRunLoop::currentRunLoop(), kSTKInstructionPageRunLoopMode);
    cirrel->setDelegate(nullptr);
    CFErrorRef last = d->lastError();
    setLastDMFError(last);
    return last ? static_cast<int>(CFErrorGetCode(last)) : 0;
}

// Answers yes without asking the device, so canDoPrinterUpdateFromFrontPanel depends only on
// having a device object and a URI.
int STKWSDeviceCommunication::readCIRRELFrontPanelStatus(CFMutableDictionaryRef request) {
    CFDictionarySetValue(request, kDSCirrelFrontPanelStatus, kCFBooleanTrue);
    return 0;
}

// ---- the facade ----
const NSClass& STKWSDeviceCommunicationInterface::classObject() {
    static const NSClass c =
        NSClass::make<STKWSDeviceCommunicationInterface, NSObject>("STKWSDeviceCommunicationInterface");
    return c;
}
QV_REGISTER_CLASS(STKWSDeviceCommunicationInterface);

STKWSDeviceCommunicationInterface*
STKWSDeviceCommunicationInterface::initWithDeviceInfo(CFDictionaryRef device) {
    // A null device dictionary makes the inner init return null. The facade itself still exists
    // then, and its methods treat the empty member as no device.
    m_DevicePluginObject = NSRef<STKWSDeviceCommunication*>::adopt(
        STKWSDeviceCommunication::alloc()->initWithDeviceInfo(device));
    return this;
}

STKWSDeviceCommunicationInterface::~STKWSDeviceCommunicationInterface() = default;

namespace {

// The caller must release the result. The URI has to be non-null, which the public methods check
// first. A type of 0 leaves the settings type out of the request, as checkProductUpdate wants.
CFMutableDictionaryRef NewRequest(CFStringRef uri, int type) {
    CFMutableDictionaryRef r = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(r, kDSDeviceURI, uri);
    if (type != 0) {
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &type);
        CFDictionarySetValue(r, kDSSettingsType, n);
        CFRelease(n);
    }
    return r;
}

void AddCaller(CFMutableDictionaryRef r, NSObject* delegate, SEL selector) {
    CFDictionarySetValue(r, kDSCirrelDelegate, NSId(delegate));
    // Stored as a string so that the dictionary can retain it; takeCaller converts it back.
    CFDictionarySetValue(r, kDSCirrelSelector, NSStringFromSelector(selector));
}

} // namespace

// True means the calling method must stop. The delegate, if there is one, has then already been
// told, directly on the current thread and before this returns.
bool STKWSDeviceCommunicationInterface::noDevice(CFStringRef uri, NSObject* delegate, SEL selector) {
    if (m_DevicePluginObject && uri) {
        return false;
    }
    if (delegate && selector) {
        CFErrorRef error = STKCreateNoDeviceError();
        delegate->performSelector(selector, error);
        CFRelease(error);
    }
    return true;
}

// Shared by setting and clearing, which differ only in the clear flag. It returns after the device
// has answered or the wait has ended, so the calling thread is held that long.
void STKWSDeviceCommunicationInterface::proxyRequest(CFDictionaryRef settings, CFStringRef uri,
                                                     NSObject* delegate, SEL selector, bool clear) {
    if (noDevice(uri, delegate, selector)) {
        return;
    }
    NSAutoreleasePool pool;
    // Assumes authentication until the device says otherwise. The value stays true if the write
    // returns early without filling in the answer.
    cacheIsDeviceUseProxyAuthenticationInfo = true;
    CFMutableDictionaryRef r = NewRequest(uri, kDSSettingsTypeProxySettings);
    CFDictionarySetValue(r, kDSClearProxySetting, clear ? kCFBooleanTrue : kCFBooleanFalse);
    if (settings) {
        CFDictionarySetValue(r, kDSProxySettings, settings);
    }
    AddCaller(r, delegate, selector);
    m_DevicePluginObject->writeDeviceProxySettings(r);
    CFTypeRef auth = CFDictionaryGetValue(r, kDSIsProxyAuthenticationSupported);
    if (auth) {
        cacheIsDeviceUseProxyAuthenticationInfo = IsYes(auth);
    }
    CFRelease(r);
}

void STKWSDeviceCommunicationInterface::setProxySettings(CFDictionaryRef settings, CFStringRef uri,
                                                         NSObject* delegate, SEL selector) {
    proxyRequest(settings, uri, delegate, selector, false);
}

void STKWSDeviceCommunicationInterface::clearProxySettings(CFDictionaryRef settings, CFStringRef uri,
                                                           NSObject* delegate, SEL selector) {
    proxyRequest(settings, uri, delegate, selector, true);
}

void STKWSDeviceCommunicationInterface::enableWebServices(CFDictionaryRef, CFStringRef uri,
                                                          NSObject* delegate, SEL selector) {
    if (noDevice(uri, delegate, selector)) {
        return;
    }
    CFMutableDictionaryRef r = NewRequest(uri, kDSSettingsTypeEnableWebServices);
    AddCaller(r, delegate, selector);
    // Returns as soon as the worker thread is started; the result reaches the delegate later.
    m_DevicePluginObject->enableWebServices(r);
    CFRelease(r);
}

void STKWSDeviceCommunicationInterface::checkProductUpdate(CFDictionaryRef, CFStringRef uri,
                                                           NSObject* delegate, SEL selector) {
    if (noDevice(uri, delegate, selector)) {
        return;
    }
    CFMutableDictionaryRef r = NewRequest(uri, 0);
    AddCaller(r, delegate, selector);
    m_DevicePluginObject->checkProductUpdate(r);
    CFRelease(r);
}

// Does not contact the device; it looks only at the settings passed in.
void STKWSDeviceCommunicationInterface::checkInternetStatus(CFDictionaryRef settings, CFStringRef,
                                                            NSObject* delegate, SEL selector) {
    if (delegate == nullptr || selector == nullptr) {
        return;
    }
    // The presence of the key decides, not its value: an entry holding false also counts as
    // connected and gives a null error.
    if (settings && CFDictionaryGetValue(settings, kDSDeviceInternetStatus)) {
        delegate->performSelector(selector, nullptr);
        return;
    }
    CFErrorRef error = STKCreateNoDeviceError();
    delegate->performSelector(selector, error);
    CFRelease(error);
}

bool STKWSDeviceCommunicationInterface::canDoPrinterUpdateFromFrontPanel(CFStringRef uri) {
    if (!m_DevicePluginObject || uri == nullptr) {
        return false;
    }
    CFMutableDictionaryRef r = NewRequest(uri, kDSSettingsTypeFrontPanelUpdate);
    // The order matters: the call on the left fills in the entry that the right side reads.
    bool yes = m_DevicePluginObject->readCIRRELFrontPanelStatus(r) == 0 &&
               IsYes(CFDictionaryGetValue(r, kDSCirrelFrontPanelStatus));
    CFRelease(r);
    return yes;
}

// Can block while the device is asked. Any error code gives no, whatever status was written into
// the request.
bool STKWSDeviceCommunicationInterface::isQVWebServicesEnabled(CFStringRef uri) {
    if (!m_DevicePluginObject || uri == nullptr) {
        return false;
    }
    CFMutableDictionaryRef r = NewRequest(uri, kDSSettingsTypeWebServicesStatus);
    bool yes = m_DevicePluginObject->readCIRRELWebServicesRegisterStatus(r) == 0 &&
               IsYes(CFDictionaryGetValue(r, kDSCIRRELWebServicesRegisterStatus));
    CFRelease(r);
    return yes;
}

bool STKWSDeviceCommunicationInterface::printWSInfoSheet(CFStringRef uri) {
    if (!m_DevicePluginObject || uri == nullptr) {
        return false;
    }
    CFMutableDictionaryRef r = NewRequest(uri, kDSSettingsTypeWebServicesStatus);
    // Printing never sets the status: NO also after a page came out.
    bool yes = m_DevicePluginObject->printCIRRELInstructionPage(r) == 0 &&
               IsYes(CFDictionaryGetValue(r, kDSCIRRELWebServicesRegisterStatus));
    CFRelease(r);
    return yes;
}

bool STKWSDeviceCommunicationInterface::isDeviceReachable() {
    return m_DevicePluginObject && m_DevicePluginObject->isDeviceReachable();
}
