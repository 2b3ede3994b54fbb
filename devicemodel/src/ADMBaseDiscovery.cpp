// The discovery engine.

#include <devicemodel/ADMBaseDiscovery.h>
#include <devicemodel/ADMImplementorProtocols.h>
#include <devicemodel/ADMLogger.h>
#include <devicemodel/ADMPlugInManager.h>
#include <devicemodel/DMConstants.h>

#include <foundation/NSDate.h>
#include <foundation/NSThread.h>

#include "DMServiceInfoAccess.h"

#include <mutex>

namespace {

CFMutableArrayRef NewArray(CFIndex capacity = 0) {
    return CFArrayCreateMutable(nullptr, capacity, &kCFTypeArrayCallBacks);
}

// Keys and values are retained by the dictionary, so callers release their own reference after
// storing something.
CFMutableDictionaryRef NewDictionary() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

// Values are compared with CFEqual through the array's callbacks, not by address, so two separate
// strings with the same text count as one. A null array or a null value gives false, which lets
// callers pass an optional array without a check.
bool Contains(CFArrayRef a, id v) {
    return a != nullptr && v != nullptr && CFArrayContainsValue(a, CFRangeMake(0, CFArrayGetCount(a)), v);
}

// The caller owns the result: it either keeps it for the life of the process in a static or
// releases it once a container has retained it.
CFArrayRef Strings(std::initializer_list<CFStringRef> items) {
    CFMutableArrayRef a = NewArray();
    for (CFStringRef s : items) {
        CFArrayAppendValue(a, s);
    }
    return a; // owned
}

// {"DMErrorDescription": text}, autoreleased.
CFDictionaryRef ErrorWithDescription(CFStringRef text) {
    // The result lives as long as the caller's autorelease pool, so a caller that passes it on
    // must do so before that pool goes.
    CFMutableDictionaryRef d = NewDictionary();
    CFDictionarySetValue(d, kDMErrorDescription, text);
    return static_cast<CFDictionaryRef>(CFAutorelease(d));
}

void Log(CFStringRef level, CFStringRef format, ...) {
    if (!DMIsLoggingEnabled()) {
        return;
    }
    va_list args;
    va_start(args, format);
    DMFLogv(level, format, args);
    va_end(args);
}

// Runs the current run loop in the timed discovery's mode without waiting while it has work.
void DrainPerformMode() {
    // A timeout of 0 handles what is already pending and then returns. An empty mode or one with
    // nothing ready gives another result code and ends the loop, while the cap of 10000 passes
    // keeps a source that signals itself again and again from holding the caller for ever.
    for (int i = 0;
         i < 10000 && CFRunLoopRunInMode(kDMDiscoveryPerformMode, 0, true) == kCFRunLoopRunHandledSource;
         ++i) {
    }
}

} // namespace

const NSClass& ADMBaseDiscovery::classObject() {
    // The selector strings must match the ones used with QV_SEL: "performDiscovery:" is the entry
    // point of the start thread and "messageQueue:hasObject:" is the callback given to the message
    // queue. Discovery sessions have the engine as their delegate and report through the two
    // "serviceDiscovery:" methods.
    static const NSClass c =
        NSClass::make<ADMBaseDiscovery, NSObject>("ADMBaseDiscovery")
            .method<&ADMBaseDiscovery::serviceDiscoveryDidFindService>("serviceDiscovery:didFindService:")
            .method<&ADMBaseDiscovery::serviceDiscoveryDidDisappearService>(
                "serviceDiscovery:didDisappearService:")
            .method<&ADMBaseDiscovery::performDiscovery>("performDiscovery:")
            .method<&ADMBaseDiscovery::messageQueueHasObject>("messageQueue:hasObject:")
            .method<&ADMBaseDiscovery::isStarted>("isStarted")
            .method<&ADMBaseDiscovery::stop>("stop");
    return c;
}
QV_REGISTER_CLASS(ADMBaseDiscovery);

// ---- tables ----

CFArrayRef ADMBaseDiscovery::availableConnectionTypesToDiscover() {
    // Built on the first call and never released, so callers get a shared array that they do not
    // own.
    static CFArrayRef types = Strings(
        {kUSBConnectionType, kRendezvousConnectionType, kSocketConnectionType, kBluetoothConnectionType});
    return types;
}

CFDictionaryRef ADMBaseDiscovery::connectionTypeToParametersMap() {
    // USB has no entry, so by default its sessions get a null list of parameters to resolve. The
    // table itself is shared; each engine changes a mutable copy made in its initializer.
    static CFDictionaryRef map = [] {
        CFMutableDictionaryRef d = NewDictionary();
        CFArrayRef nameAndSerial = Strings({kDeviceNameProp, kSerialNumberParam});
        CFArrayRef qvip =
            Strings({kDeviceNameProp, kSerialNumberParam, kInterfaceNumberParam, kMACAddressParam});
        CFArrayRef bluetooth = Strings({kDeviceNameProp, kMACAddressParam});
        CFDictionarySetValue(d, kRendezvousConnectionType, nameAndSerial);
        CFDictionarySetValue(d, kQVIPConnectionType, qvip);
        CFDictionarySetValue(d, kSocketConnectionType, nameAndSerial);
        CFDictionarySetValue(d, kBluetoothConnectionType, bluetooth);
        // The dictionary has retained the three arrays, so the references from Strings are given
        // up here.
        CFRelease(nameAndSerial);
        CFRelease(qvip);
        CFRelease(bluetooth);
        return static_cast<CFDictionaryRef>(d);
    }();
    return map;
}

CFStringRef ADMBaseDiscovery::channelNameForProtocol(CFStringRef protocol) {
    if (protocol == nullptr) {
        return nullptr;
    }
    if (CFEqual(protocol, kDMDiscoveryEWSProtocolName)) {
        return kDMDiscoveryEWSChannelName;
    }
    // Four protocols share the print channel, so several protocols can map to one channel name. A
    // protocol that is not in the table is returned unchanged and serves as its own channel name.
    for (CFStringRef p : {kDMDiscoveryHDTProtocolName, kDMDiscoveryVRLProtocolName,
                          kDMDiscoveryPrintProtocolName, kDMDiscoveryVstatusProtocolName}) {
        if (CFEqual(protocol, p)) {
            return kDMDiscoveryPrintChannelName;
        }
    }
    return protocol;
}

// ---- set-up ----

ADMBaseDiscovery* ADMBaseDiscovery::initWithChannelNames(CFArrayRef channelNames) {
    if (channelNames == nullptr) {
        // A failed initializer gives up the object it was called on, so the caller must use the
        // returned null and not the pointer from alloc.
        release();
        return nullptr;
    }
    // Duplicates are dropped and the first order is kept: {A, B, A} becomes {A, B}.
    // performDiscovery files sessions by name, so a repeated name would replace the earlier
    // session in its dictionary and stop could no longer reach it.
    CFMutableArrayRef distinct = NewArray();
    for (CFIndex i = 0, n = CFArrayGetCount(channelNames); i < n; ++i) {
        id name = CFArrayGetValueAtIndex(channelNames, i);
        if (!Contains(distinct, name)) {
            CFArrayAppendValue(distinct, name);
        }
    }
    channelNames_ = NSRef<CFArrayRef>::adopt(distinct);
    messageQueue_ = NSRef<ADMMessageQueue*>::adopt(
        ADMMessageQueue::alloc()->initWithTarget(NSId(this), QV_SEL("messageQueue:hasObject:")));
    // A private mutable copy lets setParametersToResolve change one engine without touching the
    // shared default table.
    connectionParameters_ = NSRef<CFMutableDictionaryRef>::adopt(
        CFDictionaryCreateMutableCopy(nullptr, 0, connectionTypeToParametersMap()));
    runLoopModes_ = NSRef<CFMutableArrayRef>::adopt(NewArray());
    return this;
}

ADMBaseDiscovery::~ADMBaseDiscovery() {
    // No delegate call from a dying engine: an invocation would hold on to it.
    setDelegate(nullptr);
    {
        std::lock_guard<std::mutex> fields(fieldsLock_);
        runLoop_ = nullptr;
    }
    stop();
    // An object released by a failed initializer has no queue yet.
    if (messageQueue_) {
        messageQueue_->invalidate();
    }
}

CFStringRef ADMBaseDiscovery::copyDescription() const {
    return NSObject::copyDescription();
}

// ---- run loop ----

void ADMBaseDiscovery::setRunLoop(NSRunLoop* runLoop, CFArrayRef modes) {
    // Replaces the whole binding: the queue leaves the old run loop in each recorded mode before
    // it enters the new one. A null run loop leaves the queue unbound, and null modes are stored
    // as an empty list.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (runLoop_) {
        for (CFIndex i = 0, n = CFArrayGetCount(runLoopModes_); i < n; ++i) {
            messageQueue_->removeFromRunLoop(
                runLoop_, static_cast<CFStringRef>(CFArrayGetValueAtIndex(runLoopModes_, i)));
        }
    }
    {
        // Written under both locks. Methods that hold lock_ can read runLoop_ directly, while
        // runLoop() needs just fieldsLock_, so the start thread can queue delegate calls even
        // while stopLocked holds lock_ and waits for that thread.
        std::lock_guard<std::mutex> fields(fieldsLock_);
        runLoop_ = runLoop;
    }
    runLoopModes_ =
        NSRef<CFMutableArrayRef>::adopt(modes ? CFArrayCreateMutableCopy(nullptr, 0, modes) : NewArray());
    if (runLoop_) {
        for (CFIndex i = 0, n = CFArrayGetCount(runLoopModes_); i < n; ++i) {
            messageQueue_->scheduleInRunLoop(
                runLoop_, static_cast<CFStringRef>(CFArrayGetValueAtIndex(runLoopModes_, i)));
        }
    }
}

NSRunLoop* ADMBaseDiscovery::runLoop() {
    std::lock_guard<std::mutex> guard(fieldsLock_);
    return runLoop_;
}

CFArrayRef ADMBaseDiscovery::runLoopModes() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A copy, because the stored list changes when modes are added or removed.
    return static_cast<CFArrayRef>(CFAutorelease(CFArrayCreateCopy(nullptr, runLoopModes_)));
}

void ADMBaseDiscovery::scheduleInRunLoop(NSRunLoop* runLoop, CFStringRef mode) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (mode == nullptr) {
        Log(CFSTR("debug"), CFSTR("Discovery: attempt to schedule discovery in unknown mode."));
        return;
    }
    // A null run loop removes the existing binding in all its modes, whatever mode was passed.
    if (runLoop == nullptr) {
        setRunLoop(nullptr, nullptr);
        return;
    }
    // On the run loop already bound, a new mode is added to the others, and a mode already listed
    // is left alone so that the queue is not scheduled in it twice.
    if (runLoop == runLoop_.get()) {
        if (!Contains(runLoopModes_, mode)) {
            CFArrayAppendValue(runLoopModes_, mode);
            messageQueue_->scheduleInRunLoop(runLoop_, mode);
        }
        return;
    }
    // A different run loop replaces the binding and does not add to it: an engine bound to loop A
    // in modes {x, y} and then scheduled in loop B for mode z ends up in B with {z}. setRunLoop
    // copies the array, hence the release.
    CFArrayRef one = CFArrayCreate(nullptr, reinterpret_cast<const void**>(&mode), 1, &kCFTypeArrayCallBacks);
    setRunLoop(runLoop, one);
    CFRelease(one);
}

void ADMBaseDiscovery::removeFromRunLoop(NSRunLoop* runLoop, CFStringRef mode) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A run loop other than the bound one is ignored, as the engine is bound to one at a time.
    if (runLoop == nullptr || runLoop != runLoop_.get() || mode == nullptr) {
        return;
    }
    CFIndex i =
        CFArrayGetFirstIndexOfValue(runLoopModes_, CFRangeMake(0, CFArrayGetCount(runLoopModes_)), mode);
    // Removing the last mode keeps runLoop_ set but leaves the list empty, and scheduleLocked then
    // refuses to start.
    if (i >= 0) {
        CFArrayRemoveValueAtIndex(runLoopModes_, i);
        // The queue leaves the run loop in every mode; it goes back into the modes that are left.
        messageQueue_->removeFromRunLoop(runLoop_, mode);
        for (CFIndex j = 0, n = CFArrayGetCount(runLoopModes_); j < n; ++j) {
            messageQueue_->scheduleInRunLoop(
                runLoop_, static_cast<CFStringRef>(CFArrayGetValueAtIndex(runLoopModes_, j)));
        }
    }
}

// ---- accessors ----

NSObject* ADMBaseDiscovery::delegate() {
    std::lock_guard<std::mutex> guard(fieldsLock_);
    return delegate_;
}

void ADMBaseDiscovery::setDelegate(NSObject* delegate) {
    std::lock_guard<std::mutex> guard(fieldsLock_);
    delegate_ = delegate;
}

NSObject* ADMBaseDiscovery::filter() {
    std::lock_guard<std::mutex> guard(fieldsLock_);
    return filter_;
}

void ADMBaseDiscovery::setFilter(NSObject* filter) {
    // Holds the previous filter past the locked block, so it can still be described in the log and
    // its release does not happen under fieldsLock_.
    NSRef<NSObject*> old;
    {
        // The lock must be free before the notification below: notifyDelegateWithSelector takes
        // fieldsLock_ again through delegate(), and a std::mutex cannot be locked twice by one
        // thread.
        std::lock_guard<std::mutex> guard(fieldsLock_);
        if (filter == filter_.get()) {
            return;
        }
        old = filter_;
        filter_ = filter;
    }
    Log(CFSTR("debug"), CFSTR("Discovery: discovery %@ did change filter %@  to filter '%@'"), NSId(this),
        old ? old->description() : nullptr, filter ? filter->description() : nullptr);
    notifyDelegateWithSelector(QV_SEL("discoveryFilterDidChange:"), nullptr);
}

CFDictionaryRef ADMBaseDiscovery::parameters() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return parameters_;
}

void ADMBaseDiscovery::setParameters(CFDictionaryRef parameters) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The copy shields the engine from later changes to the caller's dictionary. A running
    // discovery keeps the parameters it was started with; new ones count from the next start.
    parameters_ =
        NSRef<CFDictionaryRef>::adopt(parameters ? CFDictionaryCreateCopy(nullptr, parameters) : nullptr);
}

CFDictionaryRef ADMBaseDiscovery::connectionsParametersToResolve() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return static_cast<CFDictionaryRef>(
        CFAutorelease(CFDictionaryCreateCopy(nullptr, connectionParameters_)));
}

void ADMBaseDiscovery::setConnectionsParametersToResolve(CFDictionaryRef map) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Null means an empty map, not the default table, so after it each connection type gets a null
    // list until something is set.
    connectionParameters_ = NSRef<CFMutableDictionaryRef>::adopt(
        map ? CFDictionaryCreateMutableCopy(nullptr, 0, map) : NewDictionary());
}

void ADMBaseDiscovery::setParametersToResolve(CFArrayRef parameters, CFStringRef connectionType) {
    if (connectionType == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A null list removes the entry for the type; an empty array stays as an entry and reaches the
    // sessions as such.
    if (parameters == nullptr) {
        CFDictionaryRemoveValue(connectionParameters_, connectionType);
    } else {
        CFDictionarySetValue(connectionParameters_, connectionType, parameters);
    }
}

// ---- condition ----

void ADMBaseDiscovery::setCondition(int64_t value) {
    // The value changes under the mutex that waiters use for their test, so a thread about to wait
    // cannot miss the wake-up.
    std::lock_guard<std::mutex> guard(conditionLock_);
    condition_ = value;
    conditionChanged_.notify_all();
}

// The start thread makes and starts the sessions only, so it ends soon after it began.
void ADMBaseDiscovery::waitForCondition(int64_t value) {
    std::unique_lock<std::mutex> guard(conditionLock_);
    conditionChanged_.wait(guard, [&] { return condition_ == value; });
}

// ---- delegate calls ----

void ADMBaseDiscovery::notifyDelegateWithSelector(SEL selector, id object) {
    // Delivery depends on the binding. With no run loop the delegate is called at once on the
    // calling thread; with one, the call is packed into an invocation and queued for that run
    // loop. A delegate that does not implement the selector is skipped, so its methods are
    // optional.
    NSObject* target = delegate();
    if (target == nullptr || !target->respondsToSelector(selector)) {
        return;
    }
    NSRunLoop* bound = runLoop();
    if (bound == nullptr) {
        if (object != nullptr) {
            target->performSelector(selector, NSId(this), object);
        } else {
            target->performSelector(selector, NSId(this));
        }
        return;
    }
    NSAutoreleasePool pool;
    NSInvocation* invocation =
        NSInvocation::invocationWithMethodSignature(NSMethodSignatureForSelector(NSId(target), selector));
    invocation->setTarget(NSId(target));
    invocation->setSelector(selector);
    // Indexes 0 and 1 belong to the target and the selector, so the engine goes to 2. For
    // "discovery:didFindService:" the service goes to 3; "discoveryWillStart:" has no such slot,
    // which is why the argument count is checked.
    invocation->setArgument(NSId(this), 2);
    if (object != nullptr && sel_getArgumentCount(selector) > 1) {
        invocation->setArgument(object, 3);
    }
    // An invocation does not retain its arguments by default, and this one runs after the caller
    // has returned and its autorelease pool has drained.
    invocation->retainArguments();
    messageQueue_->addObject(NSId(invocation));
}

void ADMBaseDiscovery::messageQueueHasObject(ADMMessageQueue*, id object) {
    // Receiving end of the queue filled by notifyDelegateWithSelector; the delegate is called from
    // here when the engine has a run loop.
    if (auto* invocation = NSObjectCast<NSInvocation>(object)) {
        invocation->invoke();
    }
}

// ---- scheduled discovery ----

void ADMBaseDiscovery::scheduleDiscovery() {
    scheduleDiscoveryForConnectionTypes(nullptr);
}

void ADMBaseDiscovery::scheduleDiscoveryForConnectionTypes(CFArrayRef connectionTypes) {
    // Keeps the autoreleased refusal alive until the delegate has been told; a queued invocation
    // retains it beyond that.
    NSAutoreleasePool pool;
    // A refusal reaches the delegate after the engine's lock is released: without a run loop the
    // delegate (the factory) is called at once, and the factory's lock comes before the engine's.
    CFDictionaryRef refusal = scheduleLocked(connectionTypes);
    if (refusal != nullptr) {
        notifyDelegateWithSelector(QV_SEL("discovery:didNotDiscover:"), refusal);
    }
}

CFDictionaryRef ADMBaseDiscovery::scheduleLocked(CFArrayRef connectionTypes) {
    // Returns null when the discovery was started, otherwise an autoreleased error dictionary for
    // the caller to report. It reports nothing itself, because lock_ is held here.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (isStarted_.load()) {
        Log(CFSTR("warnings"), CFSTR("Discovery: Attempt to schedule alredy runned discovery %@."),
            NSId(this));
        return ErrorWithDescription(CFSTR("Discovery running allready"));
    }
    if (!runLoop_ || CFArrayGetCount(runLoopModes_) == 0) {
        Log(CFSTR("warnings"),
            CFSTR("Discovery:  discovery %@ is not started because run loop or modes are nil (run loop %p, "
                  "modes %@)."),
            NSId(this), static_cast<void*>(runLoop_.get()), runLoopModes_.get());
        return ErrorWithDescription(CFSTR("Discovery is not scheduled in any run loop or mode"));
    }
    CFArrayRef types = connectionTypes ? connectionTypes : availableConnectionTypes();
    // Reset before the thread exists, so that nobody waiting for the sessions can pass on a value
    // left from an earlier run.
    setCondition(kDMDiscoverySessionsNotStarted);
    isStarted_.store(true);
    Log(CFSTR("debug"), CFSTR("Discovery: discovery %@ will start."), NSId(this));
    // A run loop is bound here, so this only queues the call; it comes before any report of the start
    // thread.
    notifyDelegateWithSelector(QV_SEL("discoveryWillStart:"), nullptr);
    // The start thread gets its settings in this dictionary and does not read the members, so it
    // needs no lock_ and setters called meanwhile do not affect the run.
    CFMutableDictionaryRef arguments = NewDictionary();
    CFDictionarySetValue(arguments, CFSTR("connectionTypes"), types);
    CFDictionaryRef parametersCopy = CFDictionaryCreateCopy(nullptr, connectionParameters_);
    CFDictionarySetValue(arguments, CFSTR("connectionParameters"), parametersCopy);
    CFRelease(parametersCopy);
    if (parameters_) {
        CFDictionarySetValue(arguments, CFSTR("parameters"), parameters_);
    }
    NSThread::detachNewThreadSelector(QV_SEL("performDiscovery:"), NSId(this), arguments);
    CFRelease(arguments);
    return nullptr;
}

void ADMBaseDiscovery::performDiscovery(CFDictionaryRef arguments) {
    // Runs on the start thread and builds a map from connection type to a map from channel name to
    // session. Two types and two channel names give at most four sessions. It must not take lock_:
    // stopLocked holds that lock while it waits for the condition set at the end, and both threads
    // would block.
    NSAutoreleasePool pool;
    auto types = static_cast<CFArrayRef>(CFDictionaryGetValue(arguments, CFSTR("connectionTypes")));
    auto connectionParameters =
        static_cast<CFDictionaryRef>(CFDictionaryGetValue(arguments, CFSTR("connectionParameters")));
    CFMutableDictionaryRef sessions = NewDictionary();
    auto sessionParameters =
        static_cast<CFDictionaryRef>(CFDictionaryGetValue(arguments, CFSTR("parameters")));
    // stopLocked clears isStarted_ before it waits, so both loops end early and the stop does not
    // have to wait for the remaining sessions.
    for (CFIndex t = 0, nt = types ? CFArrayGetCount(types) : 0; t < nt && isStarted_.load(); ++t) {
        auto type = static_cast<CFStringRef>(CFArrayGetValueAtIndex(types, t));
        CFMutableDictionaryRef matching = NewDictionary();
        CFDictionarySetValue(matching, kDMServiceConnectionType, type);
        const NSClass* cls = ADMPlugInManager::sharedManager()->implementorForProtocol(
            &IDMServiceDiscovery::protocol(), matching);
        CFRelease(matching);
        // A type without a plug-in is skipped and leaves no entry in the result.
        if (cls == nullptr) {
            continue;
        }
        CFMutableDictionaryRef byName = NewDictionary();
        for (CFIndex c = 0, nc = CFArrayGetCount(channelNames_); c < nc && isStarted_.load(); ++c) {
            auto name = static_cast<CFStringRef>(CFArrayGetValueAtIndex(channelNames_, c));
            NSObject* made = cls->alloc();
            auto* session = dynamic_cast<IDMServiceDiscovery*>(made);
            if (session == nullptr) {
                // alloc gave an owned object that no initializer will take over, so it has to be
                // released here.
                NSRelease(NSId(made));
                continue;
            }
            NSObject* object = session->initWithServiceName(name, type, sessionParameters);
            if (object == nullptr) {
                continue;
            }
            // Takes over the reference from the initializer. The dictionary retains a started
            // session for itself; one that did not start goes away at the end of the pass.
            NSRef<NSObject*> held = NSRef<NSObject*>::adopt(object);
            // An initializer may return an object other than the one from alloc, so the interface
            // pointer is taken again from the result.
            session = dynamic_cast<IDMServiceDiscovery*>(object);
            session->setParametersToResolve(
                connectionParameters
                    ? static_cast<CFArrayRef>(CFDictionaryGetValue(connectionParameters, type))
                    : nullptr);
            // Set before the start, so that a service reported while the session is starting
            // already reaches the engine.
            session->setDelegate(NSId(this));
            if (session->startServiceDiscovery(nullptr)) {
                Log(CFSTR("debug"),
                    CFSTR("Discovery: started the discovery session for '%@' connection, service '%@'"), type,
                    name);
                CFDictionarySetValue(byName, name, NSId(object));
            } else {
                session->setDelegate(nullptr);
            }
        }
        if (CFDictionaryGetCount(byName) > 0) {
            CFDictionarySetValue(sessions, type, byName);
        }
        CFRelease(byName);
    }
    {
        // Sessions and condition change under one lock, so a waiter that sees the condition also
        // sees the sessions. It must happen even when nothing was started or the loops were cut
        // short, since stopLocked waits for it without a timeout.
        std::lock_guard<std::mutex> guard(conditionLock_);
        discoverySessions_ = NSRef<CFDictionaryRef>::adopt(sessions);
        condition_ = kDMDiscoverySessionsAreStarted;
        conditionChanged_.notify_all();
    }
}

// ---- reports ----

bool ADMBaseDiscovery::accepts(NSObject* service) {
    // The reference keeps the filter alive during the call even if another thread replaces it.
    // Without a filter each service passes; with one, a null answer counts as a refusal.
    NSRef<NSObject*> f(filter());
    if (!f) {
        return true;
    }
    id answer = f->performSelector(QV_SEL("isAcceptedService:"), NSId(service));
    return answer != nullptr && CFEqual(answer, kCFBooleanTrue);
}

void ADMBaseDiscovery::serviceDiscoveryDidFindService(NSObject*, NSObject* service) {
    addService(service);
}

void ADMBaseDiscovery::serviceDiscoveryDidDisappearService(NSObject*, NSObject* service) {
    removeService(service);
}

void ADMBaseDiscovery::addService(NSObject* service) {
    if (service == nullptr || !accepts(service)) {
        return;
    }
    NSAutoreleasePool pool;
    qv::dm::SetServiceInfoState(service, 1);
    {
        std::lock_guard<std::mutex> guard(serviceLock_);
        // services_ exists during a timed discovery; otherwise nothing is collected and the
        // delegate is the one way to learn of a service.
        if (services_ && !Contains(services_, NSId(service))) {
            CFArrayAppendValue(services_, NSId(service));
        }
        // Set for a service already in the list as well, so a repeated report also prolongs the
        // wait of a timed discovery.
        lastServiceComeDate_ = NSDate::date();
    }
    Log(CFSTR("debug"), CFSTR("Discovery: discovery %@ did find service %@ for device '%@'"), NSId(this),
        NSId(service), qv::dm::ServiceInfoURI(service));
    // Sent after serviceLock_ is released, because without a run loop the delegate runs right here
    // and may call back into the engine.
    notifyDelegateWithSelector(QV_SEL("discovery:didFindService:"), NSId(service));
}

void ADMBaseDiscovery::removeService(NSObject* service) {
    if (service == nullptr || !accepts(service)) {
        return;
    }
    NSAutoreleasePool pool;
    // Mirrors addService, but leaves lastServiceComeDate_ alone: a service that goes away does not
    // prolong a timed discovery.
    qv::dm::SetServiceInfoState(service, 2);
    {
        std::lock_guard<std::mutex> guard(serviceLock_);
        if (services_) {
            CFIndex i = CFArrayGetFirstIndexOfValue(services_, CFRangeMake(0, CFArrayGetCount(services_)),
                                                    NSId(service));
            if (i >= 0) {
                CFArrayRemoveValueAtIndex(services_, i);
            }
        }
    }
    Log(CFSTR("debug"), CFSTR("Discovery: discovery %@ did remove service %@ for device '%@'"), NSId(this),
        NSId(service), qv::dm::ServiceInfoURI(service));
    notifyDelegateWithSelector(QV_SEL("discovery:didRemoveService:"), NSId(service));
}

// ---- stop ----

void ADMBaseDiscovery::stop() {
    // discoveryDidStop is told after the engine's lock is released (see scheduleDiscovery).
    if (stopLocked()) {
        notifyDelegateWithSelector(QV_SEL("discoveryDidStop:"), nullptr);
    }
}

// Blocks until the start thread has published its sessions, so it must not run on that thread.
// Holding lock_ throughout keeps a new discovery from being scheduled before the old sessions are
// stopped.
bool ADMBaseDiscovery::stopLocked() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!isStarted_.load()) {
        return false;
    }
    isStarted_.store(false);
    NSRef<CFDictionaryRef> sessions;
    {
        std::unique_lock<std::mutex> wait(conditionLock_);
        conditionChanged_.wait(wait, [&] { return condition_ == kDMDiscoverySessionsAreStarted; });
        condition_ = kDMDiscoverySessionsNotStarted;
        // Moved out so that the sessions are stopped without conditionLock_ held. The local
        // reference also keeps the raw pointers collected below valid.
        sessions = std::move(discoverySessions_);
    }
    NSAutoreleasePool pool;
    if (sessions) {
        CFIndex n = CFDictionaryGetCount(sessions);
        std::vector<const void*> byType(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(sessions, nullptr, byType.data());
        for (const void* v : byType) {
            auto names = static_cast<CFDictionaryRef>(v);
            CFIndex m = CFDictionaryGetCount(names);
            std::vector<const void*> list(static_cast<size_t>(m));
            CFDictionaryGetKeysAndValues(names, nullptr, list.data());
            for (const void* s : list) {
                if (auto* session = dynamic_cast<IDMServiceDiscovery*>(NSObjectCast<NSObject>(s))) {
                    session->stop();
                }
            }
        }
    }
    // Released while the pool above still exists, so whatever the sessions autorelease on their
    // way out is freed with it.
    sessions = nullptr;
    Log(CFSTR("debug"), CFSTR("Discovery: discovery %@ did stop"), NSId(this));
    return true;
}

void ADMBaseDiscovery::invalidate() {
    // Unbinding comes first, so the discoveryDidStop: sent by stop() reaches the delegate directly
    // instead of going to a queue that has been invalidated.
    setRunLoop(nullptr, nullptr);
    messageQueue_->invalidate();
    stop();
}

// ---- timed discovery ----

CFArrayRef ADMBaseDiscovery::performDiscoveryWithTimeout(CFTimeInterval seconds) {
    return performDiscoveryForConnectionTypes(availableConnectionTypes(), seconds);
}

CFArrayRef ADMBaseDiscovery::performDiscoveryForConnectionTypes(CFArrayRef connectionTypes,
                                                                CFTimeInterval seconds) {
    // Blocks the caller and runs its run loop in a private mode. A refused start returns null,
    // whereas a run that found nothing returns an empty array.
    NSRef<NSRunLoop*> rememberedLoop;
    NSRef<CFArrayRef> rememberedModes;
    CFDictionaryRef refusal = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (isStarted_.load()) {
            Log(CFSTR("warnings"), CFSTR("Discovery: attempt to perform alredy runned discovery %@."),
                NSId(this));
            refusal = ErrorWithDescription(CFSTR("Discovery running allready"));
        }
    }
    if (refusal != nullptr) {
        notifyDelegateWithSelector(QV_SEL("discovery:didNotDiscover:"), refusal);
        return nullptr;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        {
            std::lock_guard<std::mutex> services(serviceLock_);
            // A list that is not null makes addService start collecting.
            services_ = NSRef<CFMutableArrayRef>::adopt(NewArray(20));
        }
        // The caller's binding is saved because setRunLoop replaces both the run loop and the
        // modes; it is put back after the run.
        rememberedLoop = runLoop();
        rememberedModes = NSRef<CFArrayRef>::adopt(CFArrayCreateCopy(nullptr, runLoopModes_));
        CFStringRef mode = kDMDiscoveryPerformMode;
        CFArrayRef one =
            CFArrayCreate(nullptr, reinterpret_cast<const void**>(&mode), 1, &kCFTypeArrayCallBacks);
        // Queued delegate calls now arrive on the calling thread, and just while it runs the
        // private mode, so unrelated sources of the caller's other modes do not run meanwhile.
        setRunLoop(NSRunLoop::currentRunLoop(), one);
        CFRelease(one);
        refusal = scheduleLocked(connectionTypes); // none: the run loop is bound and nothing runs
    }
    if (refusal != nullptr) {
        // The old binding returns before the delegate is told, so the refusal takes the route the
        // caller had set up.
        setRunLoop(rememberedLoop, rememberedModes);
        notifyDelegateWithSelector(QV_SEL("discovery:didNotDiscover:"), refusal);
        return nullptr;
    }
    waitForCondition(kDMDiscoverySessionsAreStarted);

    // Time spent starting the sessions does not count: the clock begins once they have all been
    // started.
    CFAbsoluteTime last = CFAbsoluteTimeGetCurrent();
    {
        std::lock_guard<std::mutex> guard(serviceLock_);
        lastServiceComeDate_ = NSRef<CFDateRef>::adopt(CFDateCreate(nullptr, last));
    }
    // The timeout measures quiet time since the last service, not total time. With seconds = 5 and
    // one service after 3 s, the first pass runs until 5, last becomes 3, left is 3 + 5 - 5 = 3,
    // and the loop ends at about 8.
    while (CFAbsoluteTimeGetCurrent() - last < seconds) {
        NSAutoreleasePool pool;
        CFTimeInterval left = last + seconds - CFAbsoluteTimeGetCurrent();
        if (CFRunLoopRunInMode(kDMDiscoveryPerformMode, left, false) == kCFRunLoopRunFinished) {
            NSThread::sleepForTimeInterval(std::min(left, 0.01)); // nothing in the mode: do not spin
        }
        // Taken anew in each pass and not held while the run loop runs, because addService needs
        // the same lock to record a service.
        std::lock_guard<std::mutex> guard(serviceLock_);
        last = CFDateGetAbsoluteTime(lastServiceComeDate_);
    }

    // The engine's lock is not held while the queued calls are delivered: they reach the factory.
    stop();
    // The calls queued up to the stop are delivered here, before the queue leaves this run loop's
    // mode: unbound from it, they would wait for a later scheduling, or for ever.
    DrainPerformMode();
    setRunLoop(rememberedLoop, rememberedModes);
    DrainPerformMode();
    std::lock_guard<std::mutex> guard(serviceLock_);
    lastServiceComeDate_ = nullptr;
    // The caller gets an immutable copy. Clearing services_ afterwards ends the collecting, so
    // later reports go to the delegate alone.
    CFArrayRef found = services_ ? CFArrayCreateCopy(nullptr, services_)
                                 : CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
    services_ = nullptr;
    return static_cast<CFArrayRef>(CFAutorelease(found));
}
