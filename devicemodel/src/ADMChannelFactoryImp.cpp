// The data-channel factory.

#include <devicemodel/ADMChannelFactoryImp.h>
#include <devicemodel/ADMPlugInManager.h>
#include <devicemodel/DMConstants.h>

#include "DMServiceInfoAccess.h"

namespace {

// Gives callers one class to ask for data channels and does the work in another:
// ADMDataChannelFactory answers requests by raising, while its init swaps a plain instance for an
// ADMChannelFactoryImp. That object keeps the wanted channel names, the run loop and its modes
// under its lock. The discovery calls that take names first store them, then hand over to
// ADMDiscoveringFactory. Channels are made by finding an implementing class, from the service info
// or else from the plug-in manager, and checking the object at each step.
CFMutableArrayRef NewArray() {
    return CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
}

// A null array contains nothing. Arrays made by NewArray compare with CFEqual, so equal strings
// match even when they are different objects.
bool Contains(CFArrayRef a, id v) {
    return a != nullptr && CFArrayContainsValue(a, CFRangeMake(0, CFArrayGetCount(a)), v);
}

// Keeps the first occurrence of each value in order, so {A, B, A} becomes {A, B}. A null input
// gives an empty array, not null, and the caller has to release the result.
CFArrayRef Distinct(CFArrayRef names) {
    CFMutableArrayRef out = NewArray();
    for (CFIndex i = 0, n = names ? CFArrayGetCount(names) : 0; i < n; ++i) {
        id v = CFArrayGetValueAtIndex(names, i);
        if (!Contains(out, v)) {
            CFArrayAppendValue(out, v);
        }
    }
    return out; // owned
}

// Order is ignored and null counts as empty. Equal counts plus a one-way search prove equality
// only when neither list has duplicates: {A, A} against {A, B} would pass. Lists must therefore go
// through Distinct first.
bool SameSet(CFArrayRef a, CFArrayRef b) {
    CFIndex n = a ? CFArrayGetCount(a) : 0;
    if (n != (b ? CFArrayGetCount(b) : 0)) {
        return false;
    }
    for (CFIndex i = 0; i < n; ++i) {
        if (!Contains(b, CFArrayGetValueAtIndex(a, i))) {
            return false;
        }
    }
    return true;
}

} // namespace

// ---- the front ----

const NSClass& ADMDataChannelFactory::classObject() {
    static const NSClass c =
        NSClass::make<ADMDataChannelFactory, ADMDiscoveringFactory>("ADMDataChannelFactory");
    return c;
}
QV_REGISTER_CLASS(ADMDataChannelFactory);

CFStringRef ADMDataChannelFactory::interfaceID() {
    return CFSTR("DATA_CHANNEL");
}

// The test is for the exact class, so an instance of a subclass passes through unchanged. Callers
// must go on with the returned pointer, since the receiver may have been released.
ADMDataChannelFactory* ADMDataChannelFactory::init() {
    if (objcClass() != &ADMDataChannelFactory::classObject()) {
        return this;
    }
    // The placeholder is given up here, so nothing after this line may touch its members.
    release();
    return ADMChannelFactoryImp::alloc()->init();
}

// There is no return statement: this and the similar methods below rely on
// doesNotRecognizeSelector not coming back.
ADMDuplexDataChannelBase* ADMDataChannelFactory::newDuplexDataChannelWithServiceInfo(NSObject*, CFStringRef) {
    doesNotRecognizeSelector(QV_SEL("newDuplexDataChannelWithServiceInfo:channelName:"));
}

CFArrayRef ADMDataChannelFactory::supportedChannelNames() {
    doesNotRecognizeSelector(QV_SEL("supportedChannelNames"));
}

void ADMDataChannelFactory::setServiceNamesToDiscover(CFArrayRef) {
    doesNotRecognizeSelector(QV_SEL("setServiceNamesToDiscover:"));
}

void ADMDataChannelFactory::scheduleDiscoveryForServiceNames(CFArrayRef) {
    doesNotRecognizeSelector(QV_SEL("scheduleDiscoveryForServiceNames:"));
}

void ADMDataChannelFactory::scheduleDiscoveryForConnectionTypes(CFArrayRef, CFArrayRef) {
    doesNotRecognizeSelector(QV_SEL("scheduleDiscoveryForConnectionTypes:serviceNames:"));
}

CFArrayRef ADMDataChannelFactory::performDiscoveryWithTimeout(CFTimeInterval, CFArrayRef) {
    doesNotRecognizeSelector(QV_SEL("performDiscoveryWithTimeout:serviceNames:"));
}

CFArrayRef ADMDataChannelFactory::performDiscoveryForConnectionTypes(CFArrayRef, CFTimeInterval, CFArrayRef) {
    doesNotRecognizeSelector(QV_SEL("performDiscoveryForConnectionTypes:withTimeout:serviceNames:"));
}

// ---- the implementation ----

const NSClass& ADMChannelFactoryImp::classObject() {
    static const NSClass c =
        NSClass::make<ADMChannelFactoryImp, ADMDataChannelFactory>("ADMChannelFactoryImp");
    return c;
}
QV_REGISTER_CLASS(ADMChannelFactoryImp);

CFArrayRef ADMChannelFactoryImp::supportedChannelNames() {
    // Built once on the first call and kept for the life of the process. Callers borrow it and
    // must not release it.
    static CFArrayRef names = [] {
        CFMutableArrayRef a = NewArray();
        for (CFStringRef s : {kDMPrintChannelName, kDMConfigUploadChannelName, kDMConfigDownloadChannelName,
                              kDMScanChannelName, kDMEchoChannelName, kDMEWSChannelName}) {
            CFArrayAppendValue(a, s);
        }
        return static_cast<CFArrayRef>(a);
    }();
    return names;
}

// The caller must hold the lock. Until a list has been set, the supported names stand in for it,
// so the default is to look for all of them.
CFArrayRef ADMChannelFactoryImp::channelNamesLocked() {
    if (!channelNames_) {
        channelNames_ = NSRef<CFArrayRef>::adopt(Distinct(supportedChannelNames()));
    }
    return channelNames_;
}

CFArrayRef ADMChannelFactoryImp::channelNamesToDiscover() {
    lock();
    // Retained and autoreleased while still locked, so the array outlives a reset on another
    // thread that replaces channelNames_ right after the unlock.
    CFArrayRef names = static_cast<CFArrayRef>(CFAutorelease(CFRetain(channelNamesLocked())));
    unlock();
    return names;
}

// Passes a list to the base class only when the set of names really changes; a new order or
// repeated names do not count. A null list becomes an empty one and does not bring back the
// default, because channelNames_ is then set.
void ADMChannelFactoryImp::resetChannelNamesToDiscover(CFArrayRef names) {
    lock();
    NSRef<CFArrayRef> wanted = NSRef<CFArrayRef>::adopt(Distinct(names));
    if (!SameSet(wanted, channelNamesLocked())) {
        channelNames_ = wanted;
        ADMDiscoveringFactory::resetChannelNamesToDiscover(wanted);
    }
    unlock();
}

// The names go in before discovery is scheduled, so that it starts with the new list. The three
// methods below keep the same order.
void ADMChannelFactoryImp::scheduleDiscoveryForServiceNames(CFArrayRef names) {
    resetChannelNamesToDiscover(names);
    scheduleDiscovery();
}

void ADMChannelFactoryImp::scheduleDiscoveryForConnectionTypes(CFArrayRef connectionTypes, CFArrayRef names) {
    resetChannelNamesToDiscover(names);
    ADMDiscoveringFactory::scheduleDiscoveryForConnectionTypes(connectionTypes);
}

CFArrayRef ADMChannelFactoryImp::performDiscoveryWithTimeout(CFTimeInterval seconds, CFArrayRef names) {
    resetChannelNamesToDiscover(names);
    return ADMDiscoveringFactory::performDiscoveryWithTimeout(seconds);
}

CFArrayRef ADMChannelFactoryImp::performDiscoveryForConnectionTypes(CFArrayRef connectionTypes,
                                                                    CFTimeInterval seconds,
                                                                    CFArrayRef names) {
    resetChannelNamesToDiscover(names);
    return ADMDiscoveringFactory::performDiscoveryForConnectionTypes(connectionTypes, seconds);
}

void ADMChannelFactoryImp::scheduleInRunLoop(NSRunLoop* runLoop, CFStringRef mode) {
    lock();
    // Modes belong to one run loop. Moving from a loop with modes {x, y} to another with mode z
    // leaves only {z} on record.
    if (runLoop != runLoop_.get()) {
        runLoop_ = runLoop;
        modes_ = NSRef<CFMutableArrayRef>::adopt(NewArray());
    }
    // Needed when the first call passes a null run loop: it equals the unset runLoop_, so the
    // branch above has not made the array.
    if (!modes_) {
        modes_ = NSRef<CFMutableArrayRef>::adopt(NewArray());
    }
    if (mode != nullptr && !Contains(modes_, mode)) {
        CFArrayAppendValue(modes_, mode);
    }
    ADMDiscoveringFactory::scheduleInRunLoop(runLoop, mode);
    unlock();
}

// The record changes only for the run loop it was made for, but the base class is told in either
// case.
void ADMChannelFactoryImp::removeFromRunLoop(NSRunLoop* runLoop, CFStringRef mode) {
    lock();
    if (runLoop != nullptr && runLoop == runLoop_.get() && modes_) {
        CFIndex i = CFArrayGetFirstIndexOfValue(modes_, CFRangeMake(0, CFArrayGetCount(modes_)), mode);
        if (i >= 0) {
            CFArrayRemoveValueAtIndex(modes_, i);
        }
    }
    ADMDiscoveringFactory::removeFromRunLoop(runLoop, mode);
    unlock();
}

// Returns an object the caller owns, or null if an argument is missing, no class is found, or the
// object made is of the wrong kind.
ADMDuplexDataChannelBase* ADMChannelFactoryImp::newDuplexDataChannelWithServiceInfo(NSObject* serviceInfo,
                                                                                    CFStringRef channelName) {
    if (serviceInfo == nullptr || channelName == nullptr) {
        return nullptr;
    }
    NSAutoreleasePool pool;
    const NSClass* cls = qv::dm::ServiceInfoImplementorClass(serviceInfo, CFSTR("ADMDuplexDataChannel"));
    if (cls == nullptr) {
        // The service info names no class of its own, so the connection type becomes the criterion
        // for asking the plug-in manager.
        CFStringRef type = qv::dm::ServiceInfoConnectionType(serviceInfo);
        if (type == nullptr) {
            return nullptr;
        }
        CFMutableDictionaryRef matching = CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(matching, kDMServiceConnectionType, type);
        cls = ADMPlugInManager::sharedManager()->implementorForProtocol(&ADMDuplexDataChannel::protocol(),
                                                                        matching);
        CFRelease(matching);
    }
    if (cls == nullptr) {
        return nullptr;
    }
    NSObject* made = cls->alloc();
    // A class found by lookup is not known to fit at compile time. One without the channel
    // protocol is released before its initializer is called.
    auto* channel = dynamic_cast<ADMDuplexDataChannel*>(made);
    if (channel == nullptr) {
        NSRelease(NSId(made));
        return nullptr;
    }
    // An initializer may return another object or null, so only its result is used from here on.
    NSObject* ready = channel->initWithServiceInfo(serviceInfo, channelName);
    auto* base = dynamic_cast<ADMDuplexDataChannelBase*>(ready);
    // An initialized object that is not an ADMDuplexDataChannelBase cannot be returned, so its
    // reference is dropped here; a null result leaves nothing to release.
    if (base == nullptr && ready != nullptr) {
        ready->release();
    }
    return base;
}
