#pragma once
// One piece of a functional service's work that runs on a run loop: the subclass attaches its sources
// and timers in scheduleInRunLoop, starts its work in scheduleOperation and ends it by setting finished
// (and operationSucceed, or an error). Its limitDate is the date by which it is to have finished; the
// subclass enforces it (a timer at that date, for example).
//
// An operation takes no lock: it is used on the thread of the run loop it is scheduled in.

#include <devicemodel/ADMImplementorProtocols.h>

#include <foundation/NSRunLoop.h>

class IDMSchedulableOperation {
public:
    static const NSProtocol& protocol();
    virtual ~IDMSchedulableOperation() = default;
    virtual void scheduleInRunLoop(NSRunLoop* runLoop, CFStringRef mode) = 0;
    virtual void removeFromRunLoop(NSRunLoop* runLoop, CFStringRef mode) = 0;
    virtual void scheduleOperation() = 0;
    virtual void cancel() = 0;
    virtual bool isFinished() const = 0;
};

class ADMSchedulableOperation : public NSObject,
                                public IDMSchedulableOperation,
                                public ADMInterfaceInitialization {
    QV_OBJECT_CLASS(ADMSchedulableOperation)
public:
    // Null (after releasing the receiver) for a null service info; the service info is retained.
    NSObject* initWithServiceInfo(NSObject* serviceInfo) override;
    ADMSchedulableOperation* init(); // hence null

    NSObject* serviceInfo() const { return serviceInfo_; }
    NSObject* delegate() const { return delegate_; }
    void setDelegate(NSObject* delegate) { delegate_ = delegate; } // not retained
    id userInfo() const { return userInfo_; }
    CFDateRef limitDate() const { return limitDate_; }
    CFErrorRef error() const { return error_; }
    // The old value is let go only when the current autorelease scope ends, so a value read just before
    // stays valid.
    void setUserInfo(id userInfo);
    void setLimitDate(CFDateRef limitDate);
    void setError(CFErrorRef error);
    bool isActive() const { return active_; }
    void setActive(bool active) { active_ = active; }
    bool isFinished() const override { return finished_; }
    void setFinished(bool finished) { finished_ = finished; }
    bool isOperationSucceed() const { return operationSucceed_; }
    void setOperationSucceed(bool succeed) { operationSucceed_ = succeed; }
    bool isCanceled() const { return canceled_; }
    void setCanceled(bool canceled) { canceled_ = canceled; }
    NSObject* authenticationContext() const { return authenticationContext_; }
    void setAuthenticationContext(NSObject* context) { authenticationContext_ = context; }

    // Abstract: the subclass attaches its sources and timers.
    void scheduleInRunLoop(NSRunLoop* runLoop, CFStringRef mode) override;
    void removeFromRunLoop(NSRunLoop* runLoop, CFStringRef mode) override;
    // Active, and every other flag and the error cleared. Subclasses extend it to start their work.
    void scheduleOperation() override;
    // Only while active.
    void cancel() override;

    CFStringRef copyDescription() const override;

private:
    NSRef<NSObject*> serviceInfo_;
    NSObject* delegate_ = nullptr;
    NSRef<id> userInfo_;
    NSRef<CFDateRef> limitDate_;
    NSRef<CFErrorRef> error_;
    bool active_ = false;
    bool finished_ = false;
    bool operationSucceed_ = false;
    bool canceled_ = false;
    NSRef<NSObject*> authenticationContext_;
};
