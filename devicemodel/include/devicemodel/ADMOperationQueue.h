#pragma once
// Operations run one at a time, in the order they were scheduled, on a thread of the queue's own; the
// callback an operation answers is performed on the thread of a run loop in which the queue is
// scheduled (normally the client's). The worker thread holds the queue until invalidate: every owner
// invalidates its queue before letting go of it.

#include <foundation/NSInvocation.h>
#include <foundation/NSPort.h>

#include <condition_variable>
#include <mutex>

// What an operation's completion answers (a protocol of the platform; objects that adopt it are
// NSObjects too).
class ADMCallback {
public:
    static const NSProtocol& protocol();
    virtual void performCallback() = 0;

protected:
    ~ADMCallback() = default;
};

// What the queue runs: an NSObject that also adopts this.
class ADMQueueOperation {
public:
    virtual bool isCanceled() = 0;
    virtual void cancel() = 0;
    // Runs on the queue's thread; answers an NSObject that adopts ADMCallback, or null.
    virtual NSObject* performOperation() = 0;

protected:
    ~ADMQueueOperation() = default;
};

// A callback that invokes an invocation.
class ADMInvocationCallback : public NSObject, public ADMCallback {
    QV_OBJECT_CLASS(ADMInvocationCallback)
public:
    static ADMInvocationCallback* callbackWithInvocation(NSInvocation* invocation); // autoreleased, or null
    ADMInvocationCallback* initWithInvocation(NSInvocation* invocation);            // null for null
    NSInvocation* invocation() const { return invocation_; }
    void performCallback() override;

private:
    NSRef<NSInvocation*> invocation_;
};

class ADMOperationQueue : public NSObject, public NSPortDelegate {
    QV_OBJECT_CLASS(ADMOperationQueue)
public:
    ADMOperationQueue* init();

    // Ignored for null, for an object that does not adopt ADMQueueOperation, and after invalidate.
    void scheduleOperation(NSObject* operation);
    void cancelAllOperations();
    CFArrayRef operations(); // autoreleased copy of the pending operations, newest first
    void scheduleInRunLoop(NSRunLoop* runLoop, CFStringRef mode);
    void removeFromRunLoop(NSRunLoop* runLoop, CFStringRef mode);
    // Cancels everything, ends the worker thread; nothing runs or is delivered from now on.
    void invalidate();
    bool isValid() const;

    // The worker thread's state: 0 never started, 1 running, 2 ended.
    int threadState();

    // The machinery: the worker thread, the hand-over of callbacks and their delivery.
    void startThread();
    void operationQueueThread(id argument);
    void scheduleCallback(NSObject* callback);
    void handlePortMessage(NSPortMessage* message) override;

    ~ADMOperationQueue() override;

private:
    NSRef<NSMachPort*> port_;
    NSRef<CFMutableArrayRef> operations_;
    std::mutex operationsLock_; // with operationsCondition_, the platform's condition
    std::condition_variable operationsCondition_;
    std::mutex threadStateLock_;
    std::condition_variable threadStateChanged_;
    int threadState_ = 0;
};
