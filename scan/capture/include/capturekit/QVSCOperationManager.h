#pragma once
// Operations of one scan controller run one at a time, first in, first out, each on a background
// thread of its own. The next operation starts only after the current one has reported its end (its
// delegate, the controller, passes that on with didEndOperationExecution:), not when its
// executeOperation returns: an operation may finish on threads of its own.

#include <foundation/NSObject.h>

#include <mutex>

// What every operation answers. Operations are NSObjects that also derive from this.
class SCOperationProtocol {
public:
    static const NSProtocol& protocol(); // "SCOperationProtocol"
    // Runs the operation; called on a background thread.
    virtual bool executeOperation() = 0;
    // Asks the operation to stop as soon as it can.
    virtual void haltOperation() = 0;
    // YES when it succeeded; otherwise NO and *error (not owned; null when there is none).
    virtual bool executionResult(CFErrorRef* error) = 0;
    virtual id delegate() const = 0;
    virtual void setDelegate(id delegate) = 0;

protected:
    ~SCOperationProtocol() = default;
};

// What an operation's delegate may answer (all optional), sent by the operation on the main thread
// without waiting: didBeginOperationExecution: when it starts executing, didEndOperation: once it has
// stored its result.
const NSProtocol& SCOperationDelegateProtocol();

// The operation behind an object, or null when it is no operation.
SCOperationProtocol* SCOperationOf(id object);

class QVSCOperationManager : public NSObject {
    QV_OBJECT_CLASS(QVSCOperationManager)
public:
    QVSCOperationManager* init();

    // The waiting operations, oldest first (not owned; read under queueLock()).
    CFMutableArrayRef queue() const { return queue_; }
    std::recursive_mutex& queueLock() { return queueLock_; }
    // Made with the manager and exposed; the manager itself does not take it.
    std::recursive_mutex& opeartionLock() { return opeartionLock_; }
    // The operation taken from the queue last; null while the manager is idle. Autoreleased copy.
    id currentOperation();

    // Queues the operation (ignored when it is no operation); starts it when the manager is idle.
    void addOperation(NSObject* operation);
    // Runs on an executor's background thread: takes the head of the queue and executes it.
    void executeNextOperation(id unused);
    // From the controller when an operation reported its end: the next one starts when it was the
    // current one; a stale or unknown operation starts nothing.
    void didEndOperationExecution(NSObject* operation);
    void didBeginOperationExecution(NSObject*) {}
    bool removeOperation(NSObject* operation);
    bool removeAllOperations();
    // Whether this very object waits in the queue (the current one no longer does).
    bool isScheduled(NSObject* operation);
    // Removes the waiting operations whose class is exactly cls (not a subclass); the current one is
    // not touched.
    bool removeScheduledOpearationsOfType(const NSClass* cls);
    // Nothing queued, current or about to start: the last executor has looked and found the queue
    // empty (a program that ends waits for this before its statics go).
    bool isIdle();

    ~QVSCOperationManager() override;

private:
    void startExecutor();

    NSRef<CFMutableArrayRef> queue_;
    std::recursive_mutex queueLock_;
    std::recursive_mutex opeartionLock_;
    std::mutex currentLock_; // the atomic property's own lock
    NSRef<id> currentOperation_;
    bool busy_ = false;        // an executor was started or an operation is current (under queueLock_)
    bool endReported_ = false; // the current operation's end was passed on (under queueLock_)
};
