#pragma once
// Service resolvers: find the device behind a service info within a time limit and report once, on the
// client's run loop, through the delegate's serviceResolverDidFinish: (the resolver).
//
// The registry hands out a resolver per connection type; ADMGenericServiceResolver serves every type
// without one of its own. The threaded resolver makes one attempt per second on a thread of its own
// until an attempt leaves no error, the time-out timer fires on the client's run loop or stop is
// called; exactly one of those ends the resolution, and after stop nothing is reported.

#include <devicemodel/ADMImplementorProtocols.h>
#include <devicemodel/ADMMessageQueue.h>

#include <foundation/NSObject.h>
#include <foundation/NSRunLoop.h>

#include <map>
#include <mutex>
#include <string>

// The resolver protocol (named "ADMServiceResolver", like the registry class).
class ADMServiceResolverProtocol {
public:
    static const NSProtocol& protocol();
    virtual ~ADMServiceResolverProtocol() = default;
    // The connection type the class resolves (the same for every instance of a class).
    virtual CFStringRef connectionType() const = 0;
    virtual NSObject* delegate() = 0;
    virtual void setDelegate(NSObject* delegate) = 0; // not retained
    // modes: an array of run-loop modes.
    virtual void resolveService(NSObject* serviceInfo, CFTimeInterval timeout, CFArrayRef parameters,
                                NSRunLoop* runLoop, CFArrayRef modes) = 0;
    virtual void stop() = 0;
    virtual CFDictionaryRef resolvedInfo() = 0; // a copy (autoreleased), or null
    virtual NSObject* resolvedDevice() = 0;     // an IDMDevice object, or null
    virtual CFDictionaryRef lastError() = 0;    // a copy (autoreleased) of the error dictionary, or null
};

class ADMBaseServiceResolver : public NSObject, public ADMServiceResolverProtocol {
    QV_OBJECT_CLASS(ADMBaseServiceResolver)
public:
    ADMBaseServiceResolver* init() { return this; }

    // Abstract here (raises the unrecognised-selector error).
    CFStringRef connectionType() const override;
    NSObject* delegate() override;
    void setDelegate(NSObject* delegate) override;
    // Clears the error, the resolved info and the device and keeps the arguments; no work of its own.
    void resolveService(NSObject* serviceInfo, CFTimeInterval timeout, CFArrayRef parameters,
                        NSRunLoop* runLoop, CFArrayRef modes) override;
    void stop() override;
    CFDictionaryRef resolvedInfo() override;
    NSObject* resolvedDevice() override;
    CFDictionaryRef lastError() override;

    CFTimeInterval timeout();
    void setTimeout(CFTimeInterval seconds);
    NSRunLoop* runLoop();
    void setRunLoop(NSRunLoop* runLoop);
    CFArrayRef modes();
    void setModes(CFArrayRef modes);
    CFArrayRef parameters();
    void setParameters(CFArrayRef parameters);
    bool isResolving();
    void setResolving(bool resolving);
    void setLastError(CFDictionaryRef error);
    // An attempt's outcome is kept only while resolving goes on: once the time-out has ended it, its
    // error is the one the delegate reads.
    void setAttemptError(CFDictionaryRef error);
    void setResolvedInfo(CFDictionaryRef info, NSObject* device);
    // A one-shot timer of timeout seconds in every mode (with a run loop and at least one mode).
    void setupTimer();
    void removeTimer();
    virtual void timeoutDidFire(NSTimer* timer);
    void lock() { lock_.lock(); }
    void unlock() { lock_.unlock(); }

    ~ADMBaseServiceResolver() override;

protected:
    void baseTimeoutDidFire();
    void baseStop();

private:
    NSObject* delegate_ = nullptr; // not retained
    NSRunLoop* runLoop_ = nullptr; // not retained
    NSRef<CFArrayRef> modes_;
    NSRef<CFDictionaryRef> resolvedInfo_;
    NSRef<NSObject*> device_;
    NSRef<CFDictionaryRef> lastError_;
    bool isResolving_ = false;
    CFTimeInterval timeout_ = 0;
    NSRef<CFArrayRef> parameters_;
    NSTimer* timer_ = nullptr; // kept by its run loop; the timer keeps the resolver while it can fire
    std::recursive_mutex lock_;
};

class ADMThreadedServiceResolver : public ADMBaseServiceResolver {
    QV_OBJECT_CLASS(ADMThreadedServiceResolver)
public:
    ADMThreadedServiceResolver* init();

    void resolveService(NSObject* serviceInfo, CFTimeInterval timeout, CFArrayRef parameters,
                        NSRunLoop* runLoop, CFArrayRef modes) override;
    void stop() override;
    void timeoutDidFire(NSTimer* timer) override;

    NSObject* serviceInfo();
    void setServiceInfo(NSObject* serviceInfo);
    bool isValid();
    // One attempt, on the resolving thread; an attempt that fails sets the last error.
    virtual void findService();
    void serviceResolving(id argument); // the resolving thread
    void messageQueueHasObject(ADMMessageQueue* queue, id object);

    ~ADMThreadedServiceResolver() override;

private:
    NSRef<NSObject*> serviceInfo_;
    bool isResolvingThreadSpawned_ = false;
    NSRef<ADMMessageQueue*> messageQueue_;
};

// Locates the device through the service info and reads the parameters asked for.
class ADMGenericServiceResolver : public ADMThreadedServiceResolver, public IDMDeviceHandler {
    QV_OBJECT_CLASS(ADMGenericServiceResolver)
public:
    CFStringRef connectionType() const override; // ""
    void findService() override;
    bool isCanceledForDevice(NSObject* device) override; // YES once the resolution is no longer running
};

// The registry of resolver classes by connection type.
class ADMServiceResolver : public NSObject {
    QV_OBJECT_CLASS(ADMServiceResolver)
public:
    // The one registry, made on first use with ADMGenericServiceResolver registered. Not owned.
    static ADMServiceResolver* sharedFactory();
    // Releases the receiver and answers the shared registry (retained) when there is one.
    ADMServiceResolver* init();
    // Stored under the class's connection type (a later class for a type replaces the earlier); null is
    // ignored. cls: a subclass of ADMBaseServiceResolver.
    void addResolverClass(const NSClass* cls);
    // A new resolver owned by the caller: the class of the type, else ADMGenericServiceResolver; null for
    // a null type.
    ADMBaseServiceResolver* newServiceResolverWithConnectionType(CFStringRef connectionType);

private:
    std::map<std::string, const NSClass*> resolvers_; // connection type (UTF-8) -> class
    std::mutex lock_;
};

// The finish signal the threaded resolver sends itself through its message queue.
constexpr int kDMServiceResolverFinishSignal = 5;
