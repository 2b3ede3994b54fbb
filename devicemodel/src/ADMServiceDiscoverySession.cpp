// Discovery sessions and providers: the part of the discovery base that the implementor plug-ins build on.

#include <devicemodel/ADMServiceDiscoveryBase.h>
#include <devicemodel/DMConstants.h>

namespace {

// The error dictionary {"DMErrorCode", "DMErrorDescription"} as the user information of an error whose
// code is the same status.
CFErrorRef NewStartError(CFIndex code, CFStringRef description) {
    CFMutableDictionaryRef info = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    // The number type has to match the type of code, since CFNumberCreate reads the value through
    // the pointer.
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberCFIndexType, &code);
    CFDictionarySetValue(info, kDMErrorCode, number);
    CFDictionarySetValue(info, kDMErrorDescription, description);
    CFErrorRef error = CFErrorCreate(nullptr, kCFErrorDomainOSStatus, code, info);
    // The dictionary retains the number and the error keeps its own user information, so both
    // local references end here. The error itself goes to the caller, who releases it.
    CFRelease(number);
    CFRelease(info);
    return error;
}

} // namespace

// ---- sessions ----

NSObject* ADMServiceDiscoveryBase::initWithServiceName(CFStringRef serviceName, CFStringRef connectionType,
                                                       CFDictionaryRef parameters) {
    if (serviceName == nullptr || connectionType == nullptr) {
        // A failed init consumes the object, so callers must go on with the returned pointer and
        // not with the one from alloc.
        release();
        return nullptr;
    }
    serviceName_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, serviceName));
    connectionType_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, connectionType));
    parameters_ = parameters;
    return this;
}

ADMServiceDiscoveryBase::~ADMServiceDiscoveryBase() {
    stop();
}

CFDictionaryRef ADMServiceDiscoveryBase::parameters() const {
    return parameters_ ? static_cast<CFDictionaryRef>(CFAutorelease(CFRetain(parameters_.get()))) : nullptr;
}

id ADMServiceDiscoveryBase::delegate() {
    std::lock_guard<std::recursive_mutex> guard(delegateLock_);
    return delegate_;
}

void ADMServiceDiscoveryBase::setDelegate(id delegate) {
    std::lock_guard<std::recursive_mutex> guard(delegateLock_);
    delegate_ = delegate;
}

void ADMServiceDiscoveryBase::setParametersToResolve(CFArrayRef parameters) {
    resolveParameters_ = parameters;
}

void ADMServiceDiscoveryBase::setDiscovery(ADMDiscoveryProvider* provider) {
    discovery_ = provider;
}

// Needs a provider from setDiscovery. The error is optional and owned by the caller; it carries
// the provider's status as its code, so status 5 gives code 5, while -1 marks a missing provider.
bool ADMServiceDiscoveryBase::startServiceDiscovery(CFErrorRef* error) {
    if (!discovery_) {
        if (error != nullptr) {
            *error = NewStartError(-1, CFSTR("Invalid discovery implementor (nil)."));
        }
        return false;
    }
    int32_t status = discovery_->startDiscovery(serviceName_, nullptr);
    if (status != 0) {
        if (error != nullptr) {
            *error = NewStartError(status, CFSTR("Failed to start service discovery."));
        }
        return false;
    }
    return true;
}

void ADMServiceDiscoveryBase::stop() {
    // Cleared before the provider stops, so that services it still reports on the way down reach
    // nobody. A session started again therefore needs its delegate set anew.
    setDelegate(nullptr);
    if (discovery_) {
        discovery_->stopDiscovery();
    }
}

void ADMServiceDiscoveryBase::announceService(NSObject* service, bool isRemoved) {
    // Held during the callback: setDelegate on another thread waits until the delegate has
    // returned, and after that the old delegate hears nothing more. The lock is recursive so that
    // the delegate may call stop or setDelegate from its own callback.
    std::lock_guard<std::recursive_mutex> guard(delegateLock_);
    NSObject* target = NSObjectCast<NSObject>(delegate_);
    if (target == nullptr || service == nullptr) {
        return;
    }
    SEL sel = isRemoved ? QV_SEL("serviceDiscovery:didDisappearService:")
                        : QV_SEL("serviceDiscovery:didFindService:");
    if (target->respondsToSelector(sel)) {
        target->performSelector(sel, NSId(this), NSId(service));
    }
}

// ---- providers ----

const NSClass& ADMDiscoveryProvider::classObject() {
    static const NSClass c = NSClass::make<ADMDiscoveryProvider, NSObject>("ADMDiscoveryProvider");
    return c;
}
QV_REGISTER_CLASS(ADMDiscoveryProvider);

ADMDiscoveryProvider* ADMDiscoveryProvider::initWithParent(ADMServiceDiscoveryBase* parent) {
    if (parent == nullptr) {
        release();
        return nullptr;
    }
    parent_ = parent;
    parent_->retainThread();
    // Set only once the thread is retained, so that the destructor gives back exactly what this
    // provider took.
    holdsThread_ = true;
    return this;
}

ADMDiscoveryProvider::~ADMDiscoveryProvider() {
    if (holdsThread_) {
        // The shared thread's count is the process's, whichever session takes or drops a reference.
        ADMServiceDiscoveryBase* any = ADMServiceDiscoveryBase::alloc();
        // An instance without init will do, since releaseThread touches only the shared state.
        // Dropping the last holder waits for the thread to end, so it must not happen on the
        // discovery thread.
        any->releaseThread();
        any->release();
    }
}

CFDictionaryRef ADMDiscoveryProvider::parameters() const {
    return parent_ ? parent_->parameters() : nullptr;
}

int32_t ADMDiscoveryProvider::startDiscovery(CFStringRef, CFStringRef) {
    doesNotRecognizeSelector(QV_SEL("startDiscovery:withScope:"));
}

// Providers have to override this as well as startDiscovery: a session's stop calls it whenever a
// provider is set, even if discovery was never started.
int32_t ADMDiscoveryProvider::stopDiscovery() {
    doesNotRecognizeSelector(QV_SEL("stopDiscovery"));
}

int32_t ADMDiscoveryProvider::initDiscovery(CFStringRef serviceName, CFStringRef) {
    if (serviceName == nullptr) {
        return 1;
    }
    service_ = serviceName;
    return 0;
}

void ADMDiscoveryProvider::resetDiscovery() {
    service_ = nullptr;
}

// The base knows no parameters: a well-formed request gets 6 and one with a null name or value
// gets 4, never 0, and value is left untouched.
int32_t ADMDiscoveryProvider::parameter(CFStringRef name, void* value, uint32_t*) {
    return name != nullptr && value != nullptr ? 6 : 4;
}

int32_t ADMDiscoveryProvider::setParameter(CFStringRef name, const void* value, uint32_t length) {
    return name != nullptr && value != nullptr && length != 0 ? 6 : 4;
}
