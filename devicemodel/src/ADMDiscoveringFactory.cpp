// The discovering factory: one engine, its callbacks turned into delegate calls and notifications.

#include <devicemodel/ADMBaseDiscovery.h>
#include <devicemodel/DMConstants.h>

#include <foundation/NSNotificationCenter.h>

// Lazily builds one discovery engine, hands settings and discovery calls to it, and stands as its
// delegate. Engine callbacks go through forward, which calls the user's delegate if it implements
// the method and then posts a notification with the factory as sender. The recursive lock_ guards
// the engine pointer, the delegate and its cached flags_. Settings live in the engine, not in the
// factory, so resetChannelNamesToDiscover copies them when it swaps one engine for another. A
// subclass has to supply channelNamesToDiscover before an engine is built on demand.
const CFStringRef kDMServiceInfoKey = QVCFStringMakeConstant("DMServiceInfoKey");

namespace {

// One bit for each optional delegate method. setDelegate works them out once and forward tests
// them, so a callback needs no respondsToSelector call of its own.
enum : unsigned {
    kWillStart = 1u << 0,
    kDidStop = 1u << 1,
    kDidFind = 1u << 2,
    kDidRemove = 1u << 3,
    kError = 1u << 4,
    kFilterDidChange = 1u << 5,
};

// A null service gives an empty dictionary, not null. The result is autoreleased, so the caller
// needs a pool that outlives its use.
CFDictionaryRef ServiceUserInfo(NSObject* service) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    if (service != nullptr) {
        CFDictionarySetValue(d, kDMServiceInfoKey, NSId(service));
    }
    return static_cast<CFDictionaryRef>(CFAutorelease(d));
}

} // namespace

const NSClass& ADMDiscoveringFactory::classObject() {
    static const NSClass c =
        NSClass::make<ADMDiscoveringFactory, ADMBaseFactory>("ADMDiscoveringFactory")
            .method<&ADMDiscoveringFactory::discoveryWillStart>("discoveryWillStart:")
            .method<&ADMDiscoveringFactory::discoveryDidStop>("discoveryDidStop:")
            .method<&ADMDiscoveringFactory::discoveryDidFindService>("discovery:didFindService:")
            .method<&ADMDiscoveringFactory::discoveryDidRemoveService>("discovery:didRemoveService:")
            .method<&ADMDiscoveringFactory::discoveryDidNotDiscover>("discovery:didNotDiscover:")
            .method<&ADMDiscoveringFactory::discoveryFilterDidChange>("discoveryFilterDidChange:");
    return c;
}
QV_REGISTER_CLASS(ADMDiscoveringFactory);

// Has no answer of its own: a subclass must override it, because discoveryModel calls it whenever
// it has to build an engine.
CFArrayRef ADMDiscoveringFactory::channelNamesToDiscover() {
    doesNotRecognizeSelector(QV_SEL("channelNamesToDiscover"));
}

// Creation happens under the lock, so two threads asking first at the same time share one engine.
// If the init fails the slot stays empty and the next call tries again.
ADMBaseDiscovery* ADMDiscoveringFactory::discoveryModel() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!discoveryModel_) {
        ADMBaseDiscovery* made = ADMBaseDiscovery::alloc()->initWithChannelNames(channelNamesToDiscover());
        if (made != nullptr) {
            made->setParameters(discoveryParameters());
            // Set last, so the factory is not yet the delegate while the engine is being
            // configured.
            made->setDelegate(this);
            // adopt takes over the reference that alloc and init returned, without adding another.
            discoveryModel_ = NSRef<ADMBaseDiscovery*>::adopt(made);
        }
    }
    return discoveryModel_;
}

// Swaps the engine for one with other channel names. A null or empty array leaves the slot empty,
// and the next call that needs an engine builds one from channelNamesToDiscover. A running
// discovery is not restarted on the new engine; just its settings and run loop are carried over.
void ADMDiscoveringFactory::resetChannelNamesToDiscover(CFArrayRef channelNames) {
    NSRef<ADMBaseDiscovery*> old;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // The move empties the slot but keeps the old engine alive, so its settings can be read
        // below and its teardown can wait until the lock is released.
        old = std::move(discoveryModel_);
        if (channelNames != nullptr && CFArrayGetCount(channelNames) > 0) {
            ADMBaseDiscovery* made = ADMBaseDiscovery::alloc()->initWithChannelNames(channelNames);
            if (made != nullptr) {
                discoveryModel_ = NSRef<ADMBaseDiscovery*>::adopt(made);
                if (old) {
                    made->setFilter(old->filter());
                    made->setRunLoop(old->runLoop(), old->runLoopModes());
                    made->setConnectionsParametersToResolve(old->connectionsParametersToResolve());
                    made->setParameters(old->parameters());
                }
                // Attached after the settings are copied, so that copying the filter is not
                // reported through this factory as a filter change.
                made->setDelegate(this);
            }
        }
    }
    // Detached outside the factory's lock: stopping its sessions waits for reports in flight, which may
    // be calling this factory.
    if (old) {
        // The delegate is cleared before invalidate, so the old engine no longer has this factory
        // to report to while it shuts down.
        old->setDelegate(nullptr);
        old->invalidate();
    }
}

NSObject* ADMDiscoveringFactory::delegate() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return delegate_;
}

void ADMDiscoveringFactory::setDelegate(NSObject* delegate) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Setting the same delegate again does not probe its methods a second time.
    if (delegate == delegate_) {
        return;
    }
    delegate_ = delegate;
    static const std::pair<unsigned, const char*> kSelectors[] = {
        {kWillStart, "discoveryWillStart:"},     {kDidStop, "discoveryDidStop:"},
        {kDidFind, "discovery:didFindService:"}, {kDidRemove, "discovery:didRemoveService:"},
        {kError, "discovery:didNotDiscover:"},   {kFilterDidChange, "discoveryFilterDidChange:"},
    };
    // Starts from zero so that no bit of the former delegate survives. A delegate with just
    // discoveryDidStop: and discovery:didFindService: ends up with 2 | 4 = 6; a null one ends up
    // with 0.
    flags_ = 0;
    for (const auto& [flag, name] : kSelectors) {
        if (delegate != nullptr && delegate->respondsToSelector(sel_registerName(name))) {
            flags_ |= flag;
        }
    }
}

// ---- the engine's callbacks ----

void ADMDiscoveringFactory::forward(unsigned flag, SEL selector, id object, CFStringRef notification,
                                    CFDictionaryRef userInfo) {
    // The flag and the pointer are read under one guard, so the bit tested belongs to the delegate
    // that gets the call. The guard ends before the call, so the delegate's code does not run
    // under it.
    NSObject* target = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if ((flags_ & flag) != 0) {
            target = delegate_;
        }
    }
    if (target != nullptr) {
        // Methods that take just the sender, such as discoveryWillStart:, come here with a null
        // object and are sent with one argument.
        if (object != nullptr) {
            target->performSelector(selector, NSId(this), object);
        } else {
            target->performSelector(selector, NSId(this));
        }
    }
    // Posted even if there is no delegate or it lacks the method, and after the delegate has been
    // called.
    NSNotificationCenter::defaultCenter()->postNotificationName(notification, NSId(this), userInfo);
}

// The engine passed in is ignored: delegate and observers see the factory as sender, so replacing
// the engine does not change whom they hear from.
void ADMDiscoveringFactory::discoveryWillStart(NSObject*) {
    forward(kWillStart, QV_SEL("discoveryWillStart:"), nullptr, kDMDiscoveryWillStartNotification, nullptr);
}

void ADMDiscoveringFactory::discoveryDidStop(NSObject*) {
    forward(kDidStop, QV_SEL("discoveryDidStop:"), nullptr, kDMDiscoveryDidStopNotification, nullptr);
}

void ADMDiscoveringFactory::discoveryDidFindService(NSObject*, NSObject* service) {
    // Drains the user info dictionary made below once forward returns. An observer that wants to
    // keep the dictionary must retain it.
    NSAutoreleasePool pool;
    forward(kDidFind, QV_SEL("discovery:didFindService:"), NSId(service),
            kDMDiscoveryDidFindServiceNotification, ServiceUserInfo(service));
}

void ADMDiscoveringFactory::discoveryDidRemoveService(NSObject*, NSObject* service) {
    NSAutoreleasePool pool;
    forward(kDidRemove, QV_SEL("discovery:didRemoveService:"), NSId(service),
            kDMDiscoveryDidRemoveServiceNotification, ServiceUserInfo(service));
}

void ADMDiscoveringFactory::discoveryDidNotDiscover(NSObject*, CFDictionaryRef error) {
    // The error dictionary serves both as the delegate's argument and as the user info itself,
    // whereas a service is wrapped under kDMServiceInfoKey.
    forward(kError, QV_SEL("discovery:didNotDiscover:"), error, kDMDiscoveryDidNotDiscoverNotification,
            error);
}

void ADMDiscoveringFactory::discoveryFilterDidChange(NSObject*) {
    forward(kFilterDidChange, QV_SEL("discoveryFilterDidChange:"), nullptr,
            kDMDiscoveryFilterDidChangeNotification, nullptr);
}

// ---- forwarded discovery calls ----

void ADMDiscoveringFactory::scheduleInRunLoop(NSRunLoop* runLoop, CFStringRef mode) {
    // Held over both the lookup and the call. Otherwise resetChannelNamesToDiscover could copy the
    // old engine's run loop in between, and this request would land on an engine already replaced.
    // The lock has to be recursive because discoveryModel takes it again.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (ADMBaseDiscovery* d = discoveryModel()) {
        d->scheduleInRunLoop(runLoop, mode);
    }
}

void ADMDiscoveringFactory::removeFromRunLoop(NSRunLoop* runLoop, CFStringRef mode) {
    // Held for the same reason as in scheduleInRunLoop: a removal must not fall between the copy
    // of the run loop and the swap.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (ADMBaseDiscovery* d = discoveryModel()) {
        d->removeFromRunLoop(runLoop, mode);
    }
}

NSObject* ADMDiscoveringFactory::filter() {
    // Even a getter builds the engine if there is none yet. Null means that no filter is set or
    // that no engine could be made.
    ADMBaseDiscovery* d = discoveryModel();
    return d ? d->filter() : nullptr;
}

void ADMDiscoveringFactory::setFilter(NSObject* filter) {
    // The filter is kept by the engine alone. It survives a reset to new channel names, which
    // copies it, but not a reset with a null array, which drops the engine holding it.
    if (ADMBaseDiscovery* d = discoveryModel()) {
        d->setFilter(filter);
    }
}

CFDictionaryRef ADMDiscoveringFactory::parameters() {
    ADMBaseDiscovery* d = discoveryModel();
    return d ? d->parameters() : nullptr;
}

void ADMDiscoveringFactory::setParameters(CFDictionaryRef parameters) {
    if (ADMBaseDiscovery* d = discoveryModel()) {
        // Takes the place of the discoveryParameters() value given to an engine built on demand.
        d->setParameters(parameters);
    }
}

CFDictionaryRef ADMDiscoveringFactory::connectionsParametersToResolve() {
    ADMBaseDiscovery* d = discoveryModel();
    return d ? d->connectionsParametersToResolve() : nullptr;
}

void ADMDiscoveringFactory::setConnectionsParametersToResolve(CFDictionaryRef map) {
    if (ADMBaseDiscovery* d = discoveryModel()) {
        d->setConnectionsParametersToResolve(map);
    }
}

void ADMDiscoveringFactory::setParametersToResolve(CFArrayRef parameters, CFStringRef connectionType) {
    if (ADMBaseDiscovery* d = discoveryModel()) {
        d->setParametersToResolve(parameters, connectionType);
    }
}

void ADMDiscoveringFactory::scheduleDiscovery() {
    if (ADMBaseDiscovery* d = discoveryModel()) {
        d->scheduleDiscovery();
    }
}

void ADMDiscoveringFactory::scheduleDiscoveryForConnectionTypes(CFArrayRef connectionTypes) {
    if (ADMBaseDiscovery* d = discoveryModel()) {
        d->scheduleDiscoveryForConnectionTypes(connectionTypes);
    }
}

// The engine is held for the call: a timed discovery blocks, and the factory may make a new engine meanwhile.
CFArrayRef ADMDiscoveringFactory::performDiscoveryWithTimeout(CFTimeInterval seconds) {
    NSRef<ADMBaseDiscovery*> d(discoveryModel());
    return d ? d->performDiscoveryWithTimeout(seconds) : nullptr;
}

CFArrayRef ADMDiscoveringFactory::performDiscoveryForConnectionTypes(CFArrayRef connectionTypes,
                                                                     CFTimeInterval seconds) {
    NSRef<ADMBaseDiscovery*> d(discoveryModel());
    return d ? d->performDiscoveryForConnectionTypes(connectionTypes, seconds) : nullptr;
}

void ADMDiscoveringFactory::stop() {
    if (ADMBaseDiscovery* d = discoveryModel()) {
        d->stop();
    }
}

void ADMDiscoveringFactory::invalidate() {
    if (ADMBaseDiscovery* d = discoveryModel()) {
        // The engine stays in its slot, so later calls reach this same invalidated engine until
        // resetChannelNamesToDiscover replaces it.
        d->invalidate();
    }
}

bool ADMDiscoveringFactory::isStarted() {
    ADMBaseDiscovery* d = discoveryModel();
    return d != nullptr && d->isStarted();
}

CFArrayRef ADMDiscoveringFactory::availableConnectionTypes() {
    ADMBaseDiscovery* d = discoveryModel();
    // Without an engine, the answer falls back to the list that ADMBaseDiscovery gives for the
    // class as a whole.
    return d ? d->availableConnectionTypes() : ADMBaseDiscovery::availableConnectionTypesToDiscover();
}

ADMDiscoveringFactory::~ADMDiscoveringFactory() {
    // Tests the member rather than calling discoveryModel, which would build an engine during
    // destruction. The delegate is cleared because someone else may still hold the engine, and it
    // would then point to a dead factory.
    if (discoveryModel_) {
        discoveryModel_->setDelegate(nullptr);
        discoveryModel_ = nullptr;
    }
}
