#pragma once
// Functional services: one function of a device reached through a service info. ADMFunctionalServiceImp
// holds the service info, parameters and the last error; ADMOperationBasedFunctionalServiceImp runs the
// service's work as schedulable operations on the client's run loop, or synchronously on the calling
// thread's run loop.

#include <devicemodel/ADMSchedulableOperation.h>

#include <functional>

// The run-loop mode of synchronous operations.
extern const CFStringRef kDMSyncOperationRunLoopMode;

class ADMFunctionalServiceImp : public NSObject, public ADMInterface, public ADMInterfaceInitialization {
    QV_OBJECT_CLASS(ADMFunctionalServiceImp)
public:
    // Null (after releasing the receiver) for a null service info; the service info is retained.
    NSObject* initWithServiceInfo(NSObject* serviceInfo) override;
    ADMFunctionalServiceImp* init(); // hence null

    NSObject* serviceInfo() const { return serviceInfo_; }
    // The service info was found (its state is 1).
    bool isAvailable() const;
    // Copies (autoreleased), null when unset; under the object's monitor.
    CFDictionaryRef parameters() const;
    void setParameters(CFDictionaryRef parameters);
    CFDictionaryRef lastError() const;
    void setLastError(CFDictionaryRef error);

private:
    NSRef<NSObject*> serviceInfo_;
    NSRef<CFDictionaryRef> parameters_;
    NSRef<CFDictionaryRef> lastError_;
};

class ADMOperationBasedFunctionalServiceImp : public ADMFunctionalServiceImp {
    QV_OBJECT_CLASS(ADMOperationBasedFunctionalServiceImp)
public:
    // A run loop other than the kept one replaces it and empties the modes; then the mode (when given)
    // is added. Operations already scheduled stay where they are.
    void scheduleInRunLoop(NSRunLoop* runLoop, CFStringRef mode);
    // The kept run loop loses the mode, and is dropped with its last mode.
    void removeFromRunLoop(NSRunLoop* runLoop, CFStringRef mode);
    NSRunLoop* runLoop() const;
    CFArrayRef runLoopModes() const; // autoreleased copy
    NSObject* delegate() const;
    void setDelegate(NSObject* delegate); // not retained

    // The service's authentication context (an ADMAuthenticationContextImpl), made on first use for the
    // service info.
    NSObject* authenticationContext();

    // Asynchronous: the service becomes the operation's delegate, the operation is scheduled in the kept
    // run loop for every kept mode, listed and started. Null is ignored.
    void scheduleOperation(ADMSchedulableOperation* operation);
    void unscheduleOperation(ADMSchedulableOperation* operation);
    void unscheduleAllOperations();
    // Synchronous: runs the calling thread's run loop in kDMSyncOperationRunLoopMode, runQuantum seconds
    // at a time, until the operation has finished. The operation is neither listed nor given a delegate.
    void performOperation(ADMSchedulableOperation* operation);
    CFArrayRef operations() const; // autoreleased copy
    void addOperation(ADMSchedulableOperation* operation);
    void removeOperation(ADMSchedulableOperation* operation);

    virtual CFStringRef runLoopMode() const { return kDMSyncOperationRunLoopMode; }
    virtual CFTimeInterval runQuantum() const { return 0.5; }
    virtual CFTimeInterval timeout() const { return 0; }

    ~ADMOperationBasedFunctionalServiceImp() override;

private:
    NSObject* delegate_ = nullptr;
    NSRef<NSRunLoop*> runLoop_;
    NSRef<CFMutableArrayRef> runLoopModes_;
    NSRef<CFMutableArrayRef> mutableOperations_;
    NSRef<NSObject*> authenticationContext_;
};
