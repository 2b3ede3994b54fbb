// Service resolvers.

#include <devicemodel/ADMServiceInfoImp.h>
#include <devicemodel/ADMServiceResolver.h>
#include <devicemodel/DMConstants.h>

#include <foundation/NSDate.h>
#include <foundation/NSThread.h>

#include "DMSupport.h"

#include <algorithm>

namespace {

// The returned dictionary is autoreleased, so a caller needs a pool in place, and anything that
// keeps it must take its own copy, as setLastError does. The code is -1 for each error made here,
// so only the description tells one failure from another.
CFDictionaryRef ErrorDictionary(CFStringRef description) {
    int code = -1;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberIntType, &code);
    const void* keys[] = {kDMErrorCode, kDMErrorDescription};
    const void* values[] = {number, description};
    CFDictionaryRef d = CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                           &kCFTypeDictionaryValueCallBacks);
    // The dictionary's value callbacks retained the number, so the local reference can go.
    CFRelease(number);
    return static_cast<CFDictionaryRef>(CFAutorelease(d));
}

// Only the CFDictionaryRef form below has a body, so any other type fails at link time. Null in
// gives null out.
template <typename P> P CopyOf(P p);
template <> CFDictionaryRef CopyOf(CFDictionaryRef d) {
    return d ? static_cast<CFDictionaryRef>(CFAutorelease(CFDictionaryCreateCopy(nullptr, d))) : nullptr;
}

// A null delegate, or one that does not implement the selector, is skipped silently.
void TellFinished(NSObject* resolver, NSObject* delegate) {
    if (delegate == nullptr || !delegate->respondsToSelector(QV_SEL("serviceResolverDidFinish:"))) {
        return;
    }
    // Both objects are held across the call, because a delegate may well drop its last reference
    // to the resolver, or go away itself, while handling the message.
    NSRef<NSObject*> keepResolver(resolver);
    NSRef<NSObject*> keepDelegate(delegate);
    delegate->performSelector(QV_SEL("serviceResolverDidFinish:"), NSId(resolver));
}

} // namespace

const NSProtocol& ADMServiceResolverProtocol::protocol() {
    static const NSProtocol p(
        "ADMServiceResolver", {},
        {"delegate", "setDelegate:", "resolveService:withTimeout:parameters:onRunLoop:inModes:", "stop",
         "resolvedInfo", "resolvedDevice", "lastError"});
    return p;
}
QV_REGISTER_PROTOCOL(ADMServiceResolver, ADMServiceResolverProtocol::protocol());

// ---------------------------------------------------------------------------------------------------
// Base

const NSClass& ADMBaseServiceResolver::classObject() {
    // setupTimer names timeoutDidFire: as a selector string, so the string registered here has to
    // match it exactly.
    static const NSClass c = NSClass::make<ADMBaseServiceResolver, NSObject>("ADMBaseServiceResolver")
                                 .conformsTo(ADMServiceResolverProtocol::protocol())
                                 .method<&ADMBaseServiceResolver::timeoutDidFire>("timeoutDidFire:");
    return c;
}
QV_REGISTER_CLASS(ADMBaseServiceResolver);

ADMBaseServiceResolver::~ADMBaseServiceResolver() {
    // The threaded part of the object is already destroyed at this point, so only the base
    // clean-up is run: clear the flag and take down the timer.
    if (isResolving_) {
        baseStop();
    }
}

// Subclasses must override this. addResolverClass asks a class for its type through this method.
CFStringRef ADMBaseServiceResolver::connectionType() const {
    doesNotRecognizeSelector(QV_SEL("connectionType"));
}

NSObject* ADMBaseServiceResolver::delegate() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return delegate_;
}

void ADMBaseServiceResolver::setDelegate(NSObject* delegate) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    delegate_ = delegate;
}

// Resets the state for a new run and starts nothing: the threaded subclass calls this first, then
// sets up the timer and the worker. The service argument is ignored here. Both arrays are copied,
// so a caller may change or release its own afterwards.
void ADMBaseServiceResolver::resolveService(NSObject*, CFTimeInterval timeout, CFArrayRef parameters,
                                            NSRunLoop* runLoop, CFArrayRef modes) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    lastError_ = nullptr;
    isResolving_ = true;
    runLoop_ = runLoop;
    modes_ = modes ? NSRef<CFArrayRef>::adopt(CFArrayCreateCopy(nullptr, modes)) : nullptr;
    timeout_ = timeout;
    parameters_ = parameters ? NSRef<CFArrayRef>::adopt(CFArrayCreateCopy(nullptr, parameters)) : nullptr;
    resolvedInfo_ = nullptr;
    device_ = nullptr;
}

// Ends the run but leaves the last error, the resolved info and the device in place, so they can
// still be read after a stop.
void ADMBaseServiceResolver::baseStop() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    isResolving_ = false;
    removeTimer();
}

void ADMBaseServiceResolver::stop() {
    baseStop();
}

CFDictionaryRef ADMBaseServiceResolver::resolvedInfo() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Hands out an autoreleased copy, which stays valid for the caller even if the worker thread
    // replaces the stored dictionary once the lock is released.
    return CopyOf<CFDictionaryRef>(resolvedInfo_);
}

NSObject* ADMBaseServiceResolver::resolvedDevice() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return device_ ? NSAutorelease(device_->retain()) : nullptr;
}

CFDictionaryRef ADMBaseServiceResolver::lastError() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return CopyOf<CFDictionaryRef>(lastError_);
}

CFTimeInterval ADMBaseServiceResolver::timeout() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return timeout_;
}

// Affects the next run only: the timer's fire date is fixed in setupTimer, and the worker works
// out its deadline once when it starts.
void ADMBaseServiceResolver::setTimeout(CFTimeInterval seconds) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    timeout_ = seconds;
}

NSRunLoop* ADMBaseServiceResolver::runLoop() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return runLoop_;
}

void ADMBaseServiceResolver::setRunLoop(NSRunLoop* runLoop) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    runLoop_ = runLoop;
}

CFArrayRef ADMBaseServiceResolver::modes() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return modes_ ? static_cast<CFArrayRef>(CFAutorelease(CFRetain(modes_))) : nullptr;
}

// A timer that is already running stays in the modes it was added to; new modes count from the
// next setupTimer.
void ADMBaseServiceResolver::setModes(CFArrayRef modes) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    modes_ = modes;
}

CFArrayRef ADMBaseServiceResolver::parameters() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return parameters_ ? static_cast<CFArrayRef>(CFAutorelease(CFRetain(parameters_))) : nullptr;
}

void ADMBaseServiceResolver::setParameters(CFArrayRef parameters) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    parameters_ = parameters;
}

bool ADMBaseServiceResolver::isResolving() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return isResolving_;
}

void ADMBaseServiceResolver::setResolving(bool resolving) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    isResolving_ = resolving;
}

void ADMBaseServiceResolver::setLastError(CFDictionaryRef error) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    lastError_ = error ? NSRef<CFDictionaryRef>::adopt(CFDictionaryCreateCopy(nullptr, error)) : nullptr;
}

// Records the outcome of one attempt, but only while resolving is on. An attempt that fails late,
// after the time-out, therefore cannot replace the time-out error, and passing null cannot wipe
// it.
void ADMBaseServiceResolver::setAttemptError(CFDictionaryRef error) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (isResolving_) {
        setLastError(error);
    }
}

void ADMBaseServiceResolver::setResolvedInfo(CFDictionaryRef info, NSObject* device) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    resolvedInfo_ = info ? NSRef<CFDictionaryRef>::adopt(CFDictionaryCreateCopy(nullptr, info)) : nullptr;
    device_ = device;
}

// Does nothing without a run loop and at least one mode. Otherwise it replaces any earlier timer
// with a one-shot timer due timeout_ seconds from now.
void ADMBaseServiceResolver::setupTimer() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (runLoop_ == nullptr || !modes_ || CFArrayGetCount(modes_) == 0) {
        return;
    }
    removeTimer();
    NSTimer* timer =
        NSTimer::alloc()->initWithFireDate(NSDate::dateWithTimeIntervalSinceNow(timeout_), 0, NSId(this),
                                           QV_SEL("timeoutDidFire:"), nullptr, false);
    // The same timer is added under each mode, so it fires once in whichever of them the run loop
    // is in: with two modes there is still one timer and one call.
    for (CFIndex i = 0; i < CFArrayGetCount(modes_); ++i) {
        runLoop_->addTimer(timer, static_cast<CFStringRef>(CFArrayGetValueAtIndex(modes_, i)));
    }
    timer_ = timer;
    timer->release(); // the run loop keeps it
}

void ADMBaseServiceResolver::removeTimer() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    NSTimer* timer = timer_;
    // The field is emptied before the timer is invalidated, so a nested or repeated call finds
    // nothing left to do.
    timer_ = nullptr;
    if (timer != nullptr) {
        timer->invalidate();
    }
}

void ADMBaseServiceResolver::baseTimeoutDidFire() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A non-repeating timer invalidates itself after firing, so it is enough to forget it.
    timer_ = nullptr;
    setResolving(false);
    // This has to be setLastError: resolving was switched off just above, and setAttemptError
    // would drop the message.
    setLastError(ErrorDictionary(CFSTR("Resolving timed out.")));
}

void ADMBaseServiceResolver::timeoutDidFire(NSTimer*) {
    NSAutoreleasePool pool;
    baseTimeoutDidFire();
}

// ---------------------------------------------------------------------------------------------------
// Threaded

const NSClass& ADMThreadedServiceResolver::classObject() {
    static const NSClass c =
        NSClass::make<ADMThreadedServiceResolver, ADMBaseServiceResolver>("ADMThreadedServiceResolver")
            .method<&ADMThreadedServiceResolver::serviceResolving>("serviceResolving:")
            .method<&ADMThreadedServiceResolver::messageQueueHasObject>("messageQueue:hasObject:");
    return c;
}
QV_REGISTER_CLASS(ADMThreadedServiceResolver);

// Builds the queue that resolveService, the worker and stop use without a null check, so an
// instance must go through init before any of them is called.
ADMThreadedServiceResolver* ADMThreadedServiceResolver::init() {
    messageQueue_ = NSRef<ADMMessageQueue*>::adopt(
        ADMMessageQueue::alloc()->initWithTarget(NSId(this), QV_SEL("messageQueue:hasObject:")));
    return this;
}

ADMThreadedServiceResolver::~ADMThreadedServiceResolver() {
    // The queue is null in an object that was allocated but never initialised, such as the probe
    // in addResolverClass.
    if (messageQueue_) {
        messageQueue_->invalidate();
    }
}

NSObject* ADMThreadedServiceResolver::serviceInfo() {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    return serviceInfo_;
}

void ADMThreadedServiceResolver::setServiceInfo(NSObject* serviceInfo) {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    serviceInfo_ = serviceInfo;
}

// Reports whether a worker is marked as running, which differs from isResolving: after a time-out
// the worker may still be finishing its last attempt.
bool ADMThreadedServiceResolver::isValid() {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    return isResolvingThreadSpawned_;
}

// With a null run loop or no modes, the error is stored and the delegate is told at once, on the
// calling thread, before this returns. In the normal case the delegate hears later, through the
// message queue.
void ADMThreadedServiceResolver::resolveService(NSObject* serviceInfo, CFTimeInterval timeout,
                                                CFArrayRef parameters, NSRunLoop* runLoop, CFArrayRef modes) {
    NSAutoreleasePool pool;
    if (runLoop == nullptr || modes == nullptr || CFArrayGetCount(modes) == 0) {
        setLastError(ErrorDictionary(CFSTR("invalid run loop or mode parameters passed to "
                                           "[resolveService:withTimeout:parameters:onRunLoop:inModes:]")));
        TellFinished(this, delegate());
        return;
    }
    // Must come before the timer and the worker: it sets the resolving flag that both test, and
    // stores the run loop, modes and time-out that setupTimer reads.
    ADMBaseServiceResolver::resolveService(serviceInfo, timeout, parameters, runLoop, modes);
    for (CFIndex i = 0; i < CFArrayGetCount(modes); ++i) {
        // The queue is attached to the run loop before the worker starts, so a quick finish signal
        // already has somewhere to be delivered.
        messageQueue_->scheduleInRunLoop(runLoop, static_cast<CFStringRef>(CFArrayGetValueAtIndex(modes, i)));
    }
    setupTimer();
    setServiceInfo(serviceInfo);
    std::lock_guard<std::recursive_mutex> guard(monitor());
    // If a worker is already marked as running, no second one is detached; its next attempt reads
    // the service info stored just above.
    if (!isResolvingThreadSpawned_) {
        isResolvingThreadSpawned_ = true;
        NSThread::detachNewThreadSelector(QV_SEL("serviceResolving:"), NSId(this), nullptr);
    }
}

// Body of the worker thread: tries findService, pausing a second after each failure, until it
// succeeds, resolving ends or the deadline passes. A time-out of 5 gives a deadline 6 seconds
// after the start; a negative one counts as 0 and gives 1 second. At least one attempt is made in
// any case.
void ADMThreadedServiceResolver::serviceResolving(id) {
    // The time-out timer ends the attempts; the thread also gives up by its own clock a second after the
    // time-out, so that it never outlives a client whose run loop does not run.
    CFAbsoluteTime deadline = NSDate::timeIntervalSinceReferenceDate() + std::max(timeout(), 0.0) + 1.0;
    bool found = false;
    while (true) {
        // A pool for each attempt frees its autoreleased objects before the next, instead of
        // piling them up for the thread's lifetime.
        NSAutoreleasePool pool;
        // Success is read below as "no error", so the error of the previous attempt has to be
        // cleared first.
        setAttemptError(nullptr);
        findService();
        if (lastError() == nullptr) {
            found = true;
            break;
        }
        NSThread::sleepForTimeInterval(1.0);
        // Tested after the pause, so a stop or time-out during the sleep prevents another attempt.
        // Leaving can thus lag a stop by the current attempt plus a second.
        if (!isResolving() || NSDate::timeIntervalSinceReferenceDate() > deadline) {
            break;
        }
    }
    // The monitor is held from the test of the flag to its clearing, as in timeoutDidFire.
    // Whichever comes first clears it and posts the signal; the other finds it false and posts
    // nothing, so the delegate is not told twice.
    std::lock_guard<std::recursive_mutex> guard(monitor());
    if (found && isResolving()) {
        setResolving(false);
        int signal = kDMServiceResolverFinishSignal;
        CFNumberRef number = CFNumberCreate(nullptr, kCFNumberIntType, &signal);
        messageQueue_->addObject(number);
        CFRelease(number);
    }
    // Cleared on failure too, so that a later resolveService can detach a new worker.
    isResolvingThreadSpawned_ = false;
}

// Posts the same signal as a successful worker, so both outcomes reach the delegate through
// messageQueueHasObject. If the worker has already finished, only the timer is left to remove.
void ADMThreadedServiceResolver::timeoutDidFire(NSTimer*) {
    NSAutoreleasePool pool;
    std::lock_guard<std::recursive_mutex> guard(monitor());
    if (isResolving()) {
        baseTimeoutDidFire();
        int signal = kDMServiceResolverFinishSignal;
        CFNumberRef number = CFNumberCreate(nullptr, kCFNumberIntType, &signal);
        messageQueue_->addObject(number);
        CFRelease(number);
    } else {
        removeTimer();
    }
}

// Objects other than the finish number are ignored. The signal does not say how the run ended: the
// delegate learns that from lastError, which is null after a success.
void ADMThreadedServiceResolver::messageQueueHasObject(ADMMessageQueue*, id object) {
    if (object == nullptr || CFGetTypeID(object) != CFNumberGetTypeID()) {
        return;
    }
    int value = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(object), kCFNumberIntType, &value);
    if (value == kDMServiceResolverFinishSignal) {
        TellFinished(this, delegate());
    }
}

// Posts no finish signal, and does not wait for the worker, which notices the cleared flag after
// its current attempt and pause.
void ADMThreadedServiceResolver::stop() {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    baseStop();
    messageQueue_->invalidate();
    isResolvingThreadSpawned_ = false;
}

// Subclasses must override this. It runs on the worker thread and has to report failure through
// setAttemptError; returning without an error counts as success and ends the loop.
void ADMThreadedServiceResolver::findService() {
    doesNotRecognizeSelector(QV_SEL("findService"));
}

// ---------------------------------------------------------------------------------------------------
// Generic

const NSClass& ADMGenericServiceResolver::classObject() {
    // The protocol is needed because findService passes the resolver itself as the handler when
    // locating and querying the device.
    static const NSClass c =
        NSClass::make<ADMGenericServiceResolver, ADMThreadedServiceResolver>("ADMGenericServiceResolver")
            .conformsTo(IDMDeviceHandler::protocol());
    return c;
}
QV_REGISTER_CLASS(ADMGenericServiceResolver);

CFStringRef ADMGenericServiceResolver::connectionType() const {
    return CFSTR("");
}

// Missing or foreign service info, no device found, and an object that is not an IDMDevice all end
// in the same error, and the worker then tries again.
void ADMGenericServiceResolver::findService() {
    auto* info = dynamic_cast<ADMServiceInfoImp*>(serviceInfo());
    NSObject* device = info ? info->locateDeviceWithHandler(this) : nullptr;
    auto* d = device ? dynamic_cast<IDMDevice*>(device) : nullptr;
    if (d == nullptr) {
        setAttemptError(ErrorDictionary(CFSTR("Cannot resolve device under specified URI.")));
        return;
    }
    CFDictionaryRef answer = d->retrieveParameters(parameters(), this);
    // The query may outlast the run, so an answer that arrives after a stop or time-out is
    // dropped.
    if (isResolving()) {
        setResolvedInfo(answer, device);
    }
}

// Lets device code ask whether to give up: the answer turns true as soon as a stop or time-out
// clears the resolving flag.
bool ADMGenericServiceResolver::isCanceledForDevice(NSObject*) {
    return !isResolving();
}

// ---------------------------------------------------------------------------------------------------
// Registry

namespace {
ADMServiceResolver* gSharedResolverFactory = nullptr;
std::mutex gSharedResolverLock;
} // namespace

const NSClass& ADMServiceResolver::classObject() {
    static const NSClass c = NSClass::make<ADMServiceResolver, NSObject>("ADMServiceResolver");
    return c;
}
QV_REGISTER_CLASS(ADMServiceResolver);

ADMServiceResolver* ADMServiceResolver::sharedFactory() {
    bool made = false;
    {
        std::lock_guard<std::mutex> guard(gSharedResolverLock);
        if (gSharedResolverFactory == nullptr) {
            // Built without init on purpose: init calls sharedFactory, which would wait for the
            // non-recursive lock held here.
            auto* registry = new ADMServiceResolver();
            gSharedResolverFactory = registry; // kept for the process
            made = true;
        }
    }
    // Registration runs after the global lock is released, and only in the call that created the
    // factory.
    if (made) {
        NSAutoreleasePool pool;
        gSharedResolverFactory->addResolverClass(&ADMGenericServiceResolver::classObject());
    }
    return gSharedResolverFactory;
}

// Any instance other than the shared one is released and replaced by the shared one, retained for
// the caller. Callers must therefore use the returned pointer, not the one they allocated.
ADMServiceResolver* ADMServiceResolver::init() {
    ADMServiceResolver* shared = sharedFactory();
    if (shared == this) {
        return this;
    }
    release();
    return static_cast<ADMServiceResolver*>(shared->retain());
}

// Files a class under its connection type; a later class with the same type replaces the earlier
// one. Null and classes outside the ADMBaseServiceResolver family are ignored.
void ADMServiceResolver::addResolverClass(const NSClass* cls) {
    if (cls == nullptr || !cls->isSubclassOfClass(&ADMBaseServiceResolver::classObject())) {
        return;
    }
    // connectionType is an instance method, so a throwaway object is allocated to ask it. It is
    // never initialised, so an override must not depend on anything init sets up.
    NSObject* probe = cls->alloc();
    auto* resolver = probe ? dynamic_cast<ADMBaseServiceResolver*>(probe) : nullptr;
    CFStringRef type = resolver ? resolver->connectionType() : nullptr;
    if (type != nullptr) {
        std::lock_guard<std::mutex> guard(lock_);
        resolvers_[qv::dm::UTF8(type)] = cls;
    }
    NSRelease(probe);
}

// The caller owns the returned resolver and must release it. The result is null for a null type or
// if no resolver object can be made.
ADMBaseServiceResolver* ADMServiceResolver::newServiceResolverWithConnectionType(CFStringRef connectionType) {
    if (connectionType == nullptr) {
        return nullptr;
    }
    const NSClass* cls = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = resolvers_.find(qv::dm::UTF8(connectionType));
        cls = it != resolvers_.end() ? it->second : nullptr;
    }
    if (cls == nullptr) {
        // An unregistered type is no error: the lookup leaves cls null and the generic resolver is
        // used instead.
        cls = NSClassFromString(CFSTR("ADMGenericServiceResolver"));
    }
    NSObject* object = cls ? cls->alloc() : nullptr;
    auto* resolver = object ? dynamic_cast<ADMBaseServiceResolver*>(object) : nullptr;
    if (resolver == nullptr) {
        NSRelease(object);
        return nullptr;
    }
    // Calling init through the threaded type runs the version that creates the message queue,
    // without which resolveService cannot work.
    if (auto* threaded = dynamic_cast<ADMThreadedServiceResolver*>(resolver)) {
        return threaded->init();
    }
    return resolver->init();
}
