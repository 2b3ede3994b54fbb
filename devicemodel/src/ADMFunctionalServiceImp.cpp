// Schedulable operations and the functional-service base classes.

#include <devicemodel/ADMAuthenticationInfo.h>
#include <devicemodel/ADMFunctionalServiceImp.h>
#include <devicemodel/ADMServiceInfoImp.h>

#include <foundation/NSThread.h>

#include "DMServiceInfoAccess.h"

#include <mutex>

// Runs operations on behalf of a service, either in the background on a chosen run loop or
// synchronously on the calling thread. An operation carries its own state flags; the service hands
// it a run loop and modes, starts it, and for background work also sets itself as delegate and
// keeps the operation in a list until it is unscheduled. The synchronous path uses neither the
// list nor the delegate, and turns the current run loop until the operation reports that it is
// finished. Service state is guarded by one recursive monitor, and operations are started outside
// it.
const CFStringRef kDMSyncOperationRunLoopMode =
    QVCFStringMakeConstant("com.qv.dmf.runloop.mode.sync.operation");

namespace {

// The old value goes to the autorelease scope before the holder takes the new one.
template <typename P> void ReplaceLater(NSRef<P>& holder, P value) {
    // Setting the same object again must not touch the holder, or its reference would be given up
    // and taken again for nothing.
    if (holder.get() == value) {
        return;
    }
    // The holder hands over its reference without releasing it. A caller that read the old value a
    // moment ago can thus go on using it until the autorelease pool drains.
    P old = holder.release();
    holder = value;
    if (old != nullptr) {
        CFAutorelease(old);
    }
}

CFMutableArrayRef NewArray() {
    return CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
}

// Compares by content through the array's callbacks, so a mode string matches an equal string at
// another address. A null array gives -1, the same as not found.
CFIndex IndexOf(CFArrayRef array, id value) {
    return array ? CFArrayGetFirstIndexOfValue(array, CFRangeMake(0, CFArrayGetCount(array)), value) : -1;
}

// The index of that very object (not an equal one).
CFIndex IdentityIndex(CFArrayRef array, id value) {
    for (CFIndex i = 0, n = array ? CFArrayGetCount(array) : 0; i < n; ++i) {
        if (CFArrayGetValueAtIndex(array, i) == value) {
            return i;
        }
    }
    return -1;
}

const char* YesNo(bool b) {
    return b ? "YES" : "NO";
}

} // namespace

// ---- operations ----

const NSProtocol& IDMSchedulableOperation::protocol() {
    static const NSProtocol p("IDMSchedulableOperation", {},
                              {"scheduleInRunLoop:forMode:", "removeFromRunLoop:forMode:",
                               "scheduleOperation", "cancel", "isFinished"});
    return p;
}
QV_REGISTER_PROTOCOL(IDMSchedulableOperation, IDMSchedulableOperation::protocol());

const NSClass& ADMSchedulableOperation::classObject() {
    static const NSClass c =
        NSClass::make<ADMSchedulableOperation, NSObject>("ADMSchedulableOperation")
            .method<&ADMSchedulableOperation::initWithServiceInfo>("initWithServiceInfo:")
            .method<&ADMSchedulableOperation::scheduleOperation>("scheduleOperation")
            .method<&ADMSchedulableOperation::cancel>("cancel")
            .method<&ADMSchedulableOperation::isFinished>("isFinished")
            .conformsTo(IDMSchedulableOperation::protocol())
            .conformsTo(ADMInterfaceInitialization::protocol());
    return c;
}
QV_REGISTER_CLASS(ADMSchedulableOperation);

NSObject* ADMSchedulableOperation::initWithServiceInfo(NSObject* serviceInfo) {
    // A service info is mandatory. On null the object releases itself, and the caller must use the
    // returned null instead of its old pointer.
    if (serviceInfo == nullptr) {
        release();
        return nullptr;
    }
    serviceInfo_ = serviceInfo;
    return this;
}

// Plain init cannot supply a service info, so it takes the failure path on purpose: the object is
// released and null returned.
ADMSchedulableOperation* ADMSchedulableOperation::init() {
    initWithServiceInfo(nullptr);
    return nullptr;
}

void ADMSchedulableOperation::setUserInfo(id userInfo) {
    ReplaceLater(userInfo_, userInfo);
}

void ADMSchedulableOperation::setLimitDate(CFDateRef limitDate) {
    ReplaceLater(limitDate_, limitDate);
}

void ADMSchedulableOperation::setError(CFErrorRef error) {
    ReplaceLater(error_, error);
}

// A concrete operation must override this and removeFromRunLoop. Both service paths call them, and
// here they only report an unrecognized selector.
void ADMSchedulableOperation::scheduleInRunLoop(NSRunLoop*, CFStringRef) {
    doesNotRecognizeSelector(QV_SEL("scheduleInRunLoop:forMode:"));
}

void ADMSchedulableOperation::removeFromRunLoop(NSRunLoop*, CFStringRef) {
    doesNotRecognizeSelector(QV_SEL("removeFromRunLoop:forMode:"));
}

// Resets the state for a new run, so one object can be scheduled more than once. If finished_ were
// left over from an earlier run, performOperation would leave its loop at once.
void ADMSchedulableOperation::scheduleOperation() {
    active_ = true;
    finished_ = false;
    canceled_ = false;
    operationSucceed_ = false;
    setError(nullptr);
}

// Only records the request, and only while the operation is active. It does not set finished_, so
// a performOperation in progress goes on until the operation itself reports that it has finished.
void ADMSchedulableOperation::cancel() {
    if (active_) {
        canceled_ = true;
    }
}

CFStringRef ADMSchedulableOperation::copyDescription() const {
    // Catches temporaries made while formatting. The returned string is created with its own
    // reference, so it survives the pool and the caller must release it.
    NSAutoreleasePool pool;
    CFStringRef inherited = NSObject::copyDescription();
    CFStringRef text = CFStringCreateWithFormat(nullptr, nullptr,
                                                CFSTR("%@ { delegate = %@, userInfo = %@, error = %@, "
                                                      "isActive = %s, isFinished = %s, isSucceeded = %s, "
                                                      "isCanceled = %s"),
                                                inherited, delegate_ ? NSId(delegate_) : nullptr,
                                                userInfo_.get(), error_.get(), YesNo(active_),
                                                YesNo(finished_), YesNo(operationSucceed_), YesNo(canceled_));
    CFRelease(inherited);
    return text;
}

// ---- functional services ----

const NSClass& ADMFunctionalServiceImp::classObject() {
    static const NSClass c =
        NSClass::make<ADMFunctionalServiceImp, NSObject>("ADMFunctionalServiceImp")
            .method<&ADMFunctionalServiceImp::initWithServiceInfo>("initWithServiceInfo:")
            .method<&ADMFunctionalServiceImp::serviceInfo>("serviceInfo")
            .method<&ADMFunctionalServiceImp::isAvailable>("isAvailable")
            .conformsTo(ADMInterface::protocol())
            .conformsTo(ADMInterfaceInitialization::protocol());
    return c;
}
QV_REGISTER_CLASS(ADMFunctionalServiceImp);

NSObject* ADMFunctionalServiceImp::initWithServiceInfo(NSObject* serviceInfo) {
    if (serviceInfo == nullptr) {
        release();
        return nullptr;
    }
    serviceInfo_ = serviceInfo;
    return this;
}

ADMFunctionalServiceImp* ADMFunctionalServiceImp::init() {
    initWithServiceInfo(nullptr);
    return nullptr;
}

// Asks for the state at each call and stores nothing, so the answer can change between two calls.
bool ADMFunctionalServiceImp::isAvailable() const {
    return qv::dm::ServiceInfoState(serviceInfo_) == kDMServiceStateAvailable;
}

// Returns a copy made under the lock, so the caller can read it while another thread sets new
// parameters. The copy is autoreleased and is null when no parameters are set.
CFDictionaryRef ADMFunctionalServiceImp::parameters() const {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    return parameters_
               ? static_cast<CFDictionaryRef>(CFAutorelease(CFDictionaryCreateCopy(nullptr, parameters_)))
               : nullptr;
}

// Copies the dictionary, so later changes by the caller to a mutable one do not reach the service.
// Null clears the parameters.
void ADMFunctionalServiceImp::setParameters(CFDictionaryRef parameters) {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    parameters_ =
        NSRef<CFDictionaryRef>::adopt(parameters ? CFDictionaryCreateCopy(nullptr, parameters) : nullptr);
}

CFDictionaryRef ADMFunctionalServiceImp::lastError() const {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    return lastError_
               ? static_cast<CFDictionaryRef>(CFAutorelease(CFDictionaryCreateCopy(nullptr, lastError_)))
               : nullptr;
}

// Follows the same copy rule as setParameters; null clears the error.
void ADMFunctionalServiceImp::setLastError(CFDictionaryRef error) {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    lastError_ = NSRef<CFDictionaryRef>::adopt(error ? CFDictionaryCreateCopy(nullptr, error) : nullptr);
}

// ---- operation-based services ----

const NSClass& ADMOperationBasedFunctionalServiceImp::classObject() {
    static const NSClass c =
        NSClass::make<ADMOperationBasedFunctionalServiceImp, ADMFunctionalServiceImp>(
            "ADMOperationBasedFunctionalServiceImp")
            .method<&ADMOperationBasedFunctionalServiceImp::scheduleOperation>("scheduleOperation:")
            .method<&ADMOperationBasedFunctionalServiceImp::unscheduleOperation>("unscheduleOperation:")
            .method<&ADMOperationBasedFunctionalServiceImp::performOperation>("performOperation:");
    return c;
}
QV_REGISTER_CLASS(ADMOperationBasedFunctionalServiceImp);

// The service keeps one run loop with a set of modes. Operations already in the list are not
// attached here; scheduleOperation reads loop and modes when an operation is added.
void ADMOperationBasedFunctionalServiceImp::scheduleInRunLoop(NSRunLoop* runLoop, CFStringRef mode) {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    // Another loop starts with an empty mode list: after loop A with modes x and y, a call with
    // loop B and mode z leaves B with z alone. A null loop clears both.
    if (runLoop != runLoop_.get()) {
        runLoop_ = runLoop;
        runLoopModes_ = NSRef<CFMutableArrayRef>::adopt(NewArray());
    }
    if (runLoop_ && mode != nullptr) {
        if (!runLoopModes_) {
            runLoopModes_ = NSRef<CFMutableArrayRef>::adopt(NewArray());
        }
        // A mode is kept once, so that an operation is not attached twice to the same mode.
        if (IndexOf(runLoopModes_, mode) < 0) {
            CFArrayAppendValue(runLoopModes_, mode);
        }
    }
}

void ADMOperationBasedFunctionalServiceImp::removeFromRunLoop(NSRunLoop* runLoop, CFStringRef mode) {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    if (runLoop == nullptr || runLoop != runLoop_.get() || mode == nullptr || !runLoopModes_) {
        return;
    }
    CFIndex i = IndexOf(runLoopModes_, mode);
    if (i >= 0) {
        CFArrayRemoveValueAtIndex(runLoopModes_, i);
    }
    // With its last mode gone the loop is dropped too. With modes x and y, removing x keeps the
    // loop and removing y clears it; operations scheduled after that are not attached to a loop.
    if (CFArrayGetCount(runLoopModes_) == 0) {
        runLoop_ = nullptr;
    }
}

NSRunLoop* ADMOperationBasedFunctionalServiceImp::runLoop() const {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    return runLoop_;
}

// A snapshot that is not null: without modes it is an empty array. Changes made to the modes later
// do not show in it.
CFArrayRef ADMOperationBasedFunctionalServiceImp::runLoopModes() const {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    return static_cast<CFArrayRef>(
        CFAutorelease(runLoopModes_ ? CFArrayCreateCopy(nullptr, runLoopModes_) : NewArray()));
}

NSObject* ADMOperationBasedFunctionalServiceImp::delegate() const {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    return delegate_;
}

void ADMOperationBasedFunctionalServiceImp::setDelegate(NSObject* delegate) {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    delegate_ = delegate;
}

// Created on first use, under the lock, so that concurrent callers share one context. adopt takes
// over the alloc reference. If the initializer returns null, nothing is kept and the next call
// tries again.
NSObject* ADMOperationBasedFunctionalServiceImp::authenticationContext() {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    if (!authenticationContext_) {
        authenticationContext_ = NSRef<NSObject*>::adopt(
            ADMAuthenticationContextImpl::alloc()->initWithServiceInfo(serviceInfo()));
    }
    return authenticationContext_;
}

// Does not look for duplicates: an operation added twice is held twice and needs two removals.
void ADMOperationBasedFunctionalServiceImp::addOperation(ADMSchedulableOperation* operation) {
    if (operation == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(monitor());
    if (!mutableOperations_) {
        mutableOperations_ = NSRef<CFMutableArrayRef>::adopt(NewArray());
    }
    CFArrayAppendValue(mutableOperations_, NSId(operation));
}

// Goes by identity, so an equal but different operation stays in the list. An operation that is
// not in the list is ignored.
void ADMOperationBasedFunctionalServiceImp::removeOperation(ADMSchedulableOperation* operation) {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    CFIndex i = IdentityIndex(mutableOperations_, NSId(operation));
    if (i >= 0) {
        CFArrayRemoveValueAtIndex(mutableOperations_, i);
    }
}

// Returns a copy, so callers can walk it while operations are removed, as unscheduleAllOperations
// does.
CFArrayRef ADMOperationBasedFunctionalServiceImp::operations() const {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    return static_cast<CFArrayRef>(
        CFAutorelease(mutableOperations_ ? CFArrayCreateCopy(nullptr, mutableOperations_) : NewArray()));
}

// Order matters: the delegate is set and the run loop attached before the start, so early events
// have somewhere to go. The operation is also listed before it starts, so one that finishes during
// the start can already be found and unscheduled.
void ADMOperationBasedFunctionalServiceImp::scheduleOperation(ADMSchedulableOperation* operation) {
    if (operation == nullptr) {
        return;
    }
    // Holds the operation for the whole call, even if its start leads to its removal from the list
    // and so to the loss of the list's reference.
    NSRef<ADMSchedulableOperation*> keep(operation);
    operation->setDelegate(this);
    {
        std::lock_guard<std::recursive_mutex> guard(monitor());
        if (runLoop_ && runLoopModes_) {
            for (CFIndex i = 0, n = CFArrayGetCount(runLoopModes_); i < n; ++i) {
                operation->scheduleInRunLoop(
                    runLoop_, static_cast<CFStringRef>(CFArrayGetValueAtIndex(runLoopModes_, i)));
            }
        }
        addOperation(operation);
    }
    // Called after the monitor is released, so a start that takes long or waits for another thread
    // does not block the other users of this service.
    operation->scheduleOperation();
}

// Detaches the operation but does not cancel it. Clearing the delegate first cuts its link to this
// service before the rest is taken down.
void ADMOperationBasedFunctionalServiceImp::unscheduleOperation(ADMSchedulableOperation* operation) {
    if (operation == nullptr) {
        return;
    }
    // Removing the operation from the list may drop its last other reference, so it is held until
    // the end.
    NSRef<ADMSchedulableOperation*> keep(operation);
    operation->setDelegate(nullptr);
    std::lock_guard<std::recursive_mutex> guard(monitor());
    if (runLoop_ && runLoopModes_) {
        for (CFIndex i = 0, n = CFArrayGetCount(runLoopModes_); i < n; ++i) {
            operation->removeFromRunLoop(runLoop_,
                                         static_cast<CFStringRef>(CFArrayGetValueAtIndex(runLoopModes_, i)));
        }
    }
    removeOperation(operation);
}

void ADMOperationBasedFunctionalServiceImp::unscheduleAllOperations() {
    // Releases the snapshot, and the references it holds to the operations, before this method
    // returns. That matters when the destructor is the caller.
    NSAutoreleasePool pool;
    CFArrayRef all = operations();
    for (CFIndex i = 0, n = CFArrayGetCount(all); i < n; ++i) {
        unscheduleOperation(NSObjectCast<ADMSchedulableOperation>(CFArrayGetValueAtIndex(all, i)));
    }
}

// Blocks the calling thread until isFinished is true; no time limit is applied here. It attaches
// the operation to the current thread's run loop and not to the loop set by scheduleInRunLoop.
void ADMOperationBasedFunctionalServiceImp::performOperation(ADMSchedulableOperation* operation) {
    if (operation == nullptr) {
        return;
    }
    NSRef<ADMSchedulableOperation*> keep(operation);
    NSRunLoop* current = NSRunLoop::currentRunLoop();
    CFStringRef mode = runLoopMode();
    operation->scheduleInRunLoop(current, mode);
    operation->scheduleOperation();
    while (!operation->isFinished()) {
        // One pool per turn keeps autoreleased objects from piling up during a long wait.
        NSAutoreleasePool pool;
        // Runs the mode for one quantum and does not return after the first source, so the
        // finished flag is tested between slices. A mode without sources or timers returns at
        // once, and the short sleep then limits the loop to about 100 turns a second.
        if (CFRunLoopRunInMode(mode, runQuantum(), false) == kCFRunLoopRunFinished) {
            // Nothing of the operation's is in the mode (yet): wait a little instead of spinning.
            NSThread::sleepForTimeInterval(0.01);
        }
    }
    operation->removeFromRunLoop(current, mode);
}

ADMOperationBasedFunctionalServiceImp::~ADMOperationBasedFunctionalServiceImp() {
    // Done while the members still exist, since it needs the monitor, the list and the run loop.
    // It also clears the delegate of each listed operation, so one that is held elsewhere does not
    // keep a pointer to the destroyed service.
    unscheduleAllOperations();
    delegate_ = nullptr;
}
