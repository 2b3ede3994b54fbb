#pragma once
// The base of discovery sessions and providers.
//
// A session (ADMServiceDiscoveryBase, adopting IDMServiceDiscovery) looks for one channel name on one
// connection type; its provider (an ADMDiscoveryProvider subclass, set by the session's subclass) does
// the work and the session reports found and lost services to its delegate with
// serviceDiscovery:didFindService: and serviceDiscovery:didDisappearService:, on the calling thread.
//
// Sessions and providers share the one discovery thread per process. It exists from the first
// retainThread to the releaseThread that drops the last reference; a later retainThread makes a new one.
// The process-wide lock behind this is taken before any thread lock, never after one.

#include <devicemodel/ADMImplementorProtocols.h>
#include <devicemodel/ADMWorkerThread.h>

#include <mutex>

class ADMDiscoveryProvider;

class ADMServiceDiscoveryBase : public NSObject, public IDMServiceDiscovery {
    QV_OBJECT_CLASS(ADMServiceDiscoveryBase)
public:
    // Null (after releasing the receiver) when the service name or connection type is null.
    NSObject* initWithServiceName(CFStringRef serviceName, CFStringRef connectionType,
                                  CFDictionaryRef parameters) override;
    CFStringRef serviceName() const { return serviceName_; }
    CFStringRef connectionType() const { return connectionType_; }
    CFDictionaryRef parameters() const; // autoreleased
    id delegate();
    void setDelegate(id delegate) override; // not retained
    void setParametersToResolve(CFArrayRef parameters) override;
    CFArrayRef resolveParameters() const { return resolveParameters_; }
    // NO without a provider ({-1, "Invalid discovery implementor (nil)."}) or when the provider does not
    // start ({status, "Failed to start service discovery."}); *error, when asked, is owned by the caller.
    bool startServiceDiscovery(CFErrorRef* error) override;
    // Clears the delegate and stops the provider.
    void stop() override;
    // For subclasses: reports to the delegate at once, on the calling thread.
    void announceService(NSObject* service, bool isRemoved);
    ADMDiscoveryProvider* discovery() const { return discovery_; }
    void setDiscovery(ADMDiscoveryProvider* provider);

    void retainThread();
    void releaseThread();
    // Of the shared thread in existence at the time of the call.
    CFRunLoopRef runloop() const; // null when there is no shared thread
    int lock();                   // -1 when there is no shared thread
    int unlock();                 // -1 when there is no shared thread
    IDMLock* lockObject() const;  // null when there is no shared thread
    IDMLock* performAction(ADMDiscoveryThread::Action action, void* arg);

    ~ADMServiceDiscoveryBase() override;

private:
    id delegate_ = nullptr;
    NSRef<ADMDiscoveryProvider*> discovery_;
    NSRef<CFStringRef> serviceName_;
    NSRef<CFStringRef> connectionType_;
    NSRef<CFArrayRef> resolveParameters_;
    std::recursive_mutex delegateLock_;
    NSRef<CFDictionaryRef> parameters_;
};

// The worker of a session; subclasses implement startDiscovery and stopDiscovery (status 0 for success).
class ADMDiscoveryProvider : public NSObject {
    QV_OBJECT_CLASS(ADMDiscoveryProvider)
public:
    // Null (after releasing the receiver) for a null parent; takes a reference on the shared discovery
    // thread, dropped when the provider is freed.
    ADMDiscoveryProvider* initWithParent(ADMServiceDiscoveryBase* parent);
    ADMServiceDiscoveryBase* parent() const { return parent_; }
    CFDictionaryRef parameters() const; // the parent's
    // Abstract: the base raises and answers 1.
    virtual int32_t startDiscovery(CFStringRef serviceName, CFStringRef scope);
    virtual int32_t stopDiscovery();
    // 0 after keeping the name; 1 for a null name.
    int32_t initDiscovery(CFStringRef serviceName, CFStringRef scope);
    void resetDiscovery();
    CFStringRef service() const { return service_; }
    // The base supports no parameter: 6 when the arguments are given, else 4.
    virtual int32_t parameter(CFStringRef name, void* value, uint32_t* length);
    virtual int32_t setParameter(CFStringRef name, const void* value, uint32_t length);

    ~ADMDiscoveryProvider() override;

private:
    ADMServiceDiscoveryBase* parent_ = nullptr; // not retained
    NSRef<CFStringRef> service_;
    NSRef<CFDictionaryRef> parameters_;
    bool holdsThread_ = false;
};
