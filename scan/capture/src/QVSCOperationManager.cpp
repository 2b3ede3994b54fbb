// The serial operation manager.

#include <capturekit/QVSCOperationManager.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSThread.h>

// Runs queued operations one after another, each on a detached thread. addOperation appends under
// queueLock_ and starts an executor only when busy_ was clear; executeNextOperation takes the head
// of the queue, makes it current and executes it. The chain moves on when the current operation's
// end is reported to didEndOperationExecution, which detaches the next executor, until one finds
// the queue empty and clears busy_. Where both locks are held, queueLock_ is taken before
// currentLock_, and new code must keep that order.
const NSProtocol& SCOperationProtocol::protocol() {
    static const NSProtocol p("SCOperationProtocol", {}, {});
    return p;
}
QV_REGISTER_PROTOCOL(SCOperationProtocol, SCOperationProtocol::protocol());

const NSProtocol& SCOperationDelegateProtocol() {
    static const NSProtocol p("SCOperationDelegateProtocol", {}, {},
                              {"didBeginOperationExecution:", "didEndOperation:"});
    return p;
}
QV_REGISTER_PROTOCOL(SCOperationDelegateProtocol, SCOperationDelegateProtocol());

SCOperationProtocol* SCOperationOf(id object) {
    NSObject* o = NSObjectCast<NSObject>(object);
    return o ? dynamic_cast<SCOperationProtocol*>(o) : nullptr;
}

// startExecutor reaches executeNextOperation: by selector, so the entry here must keep the
// spelling used there.
const NSClass& QVSCOperationManager::classObject() {
    static const NSClass c =
        NSClass::make<QVSCOperationManager, NSObject>("QVSCOperationManager")
            .method<&QVSCOperationManager::executeNextOperation>("executeNextOperation:")
            .method<&QVSCOperationManager::addOperation>("addOperation:")
            .method<&QVSCOperationManager::didEndOperationExecution>("didEndOperationExecution:")
            .method<&QVSCOperationManager::didBeginOperationExecution>("didBeginOperationExecution:");
    return c;
}
QV_REGISTER_CLASS(QVSCOperationManager);

QVSCOperationManager* QVSCOperationManager::init() {
    // The type callbacks make the array retain its entries. Other methods use queue_ unchecked, so
    // init must run before them.
    queue_ = NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    return this;
}

QVSCOperationManager::~QVSCOperationManager() {
    NSRef<id> current;
    {
        std::lock_guard<std::mutex> guard(currentLock_);
        // The reference is copied out so that haltOperation runs with currentLock_ free; an end
        // report made from inside it would otherwise block on that lock.
        current = currentOperation_;
    }
    if (SCOperationProtocol* op = SCOperationOf(current)) {
        op->haltOperation();
    }
    {
        std::lock_guard<std::recursive_mutex> guard(queueLock_);
        CFArrayRemoveAllValues(queue_);
    }
    std::lock_guard<std::mutex> guard(currentLock_);
    currentOperation_ = nullptr;
}

id QVSCOperationManager::currentOperation() {
    std::lock_guard<std::mutex> guard(currentLock_);
    // Retained while the lock is held, because an executor may replace the field as soon as it is
    // released.
    return currentOperation_ ? NSAutorelease(NSRetain(currentOperation_.get())) : nullptr;
}

void QVSCOperationManager::startExecutor() {
    // The thread keeps the manager alive until its operation's executeOperation returns.
    NSThread::detachNewThreadSelector(QV_SEL("executeNextOperation:"), NSId(this), nullptr);
}

void QVSCOperationManager::addOperation(NSObject* operation) {
    if (SCOperationOf(NSId(operation)) == nullptr) {
        return;
    }
    bool start = false;
    {
        std::lock_guard<std::recursive_mutex> guard(queueLock_);
        CFArrayAppendValue(queue_, NSId(operation));
        // The decision to start belongs with the append: two additions start one executor.
        if (!busy_) {
            busy_ = true;
            start = true;
        }
    }
    if (start) {
        startExecutor();
    }
}

// Handles one operation per call and leaves busy_ set between operations. With A and B queued and
// both reporting their end, three executors run: one for A, one for B, and one that finds nothing
// and clears busy_.
void QVSCOperationManager::executeNextOperation(id) {
    NSAutoreleasePool pool;
    NSRef<id> next;
    {
        std::lock_guard<std::recursive_mutex> guard(queueLock_);
        if (CFArrayGetCount(queue_) > 0) {
            // The reference is taken before the removal, which makes the array give up its own.
            next = CFArrayGetValueAtIndex(queue_, 0);
            CFArrayRemoveValueAtIndex(queue_, 0);
        } else {
            busy_ = false;
        }
        std::lock_guard<std::mutex> currentGuard(currentLock_);
        currentOperation_ = next;
        endReported_ = false;
    }
    if (SCOperationProtocol* op = SCOperationOf(next)) {
        op->executeOperation();
    }
}

void QVSCOperationManager::didEndOperationExecution(NSObject* operation) {
    bool start = false;
    {
        std::lock_guard<std::recursive_mutex> guard(queueLock_);
        std::lock_guard<std::mutex> currentGuard(currentLock_);
        // Once per operation: a repeated end report must not start a second executor.
        if (operation != nullptr && currentOperation_ && currentOperation_.get() == NSId(operation) &&
            !endReported_) {
            endReported_ = true;
            start = true;
        }
    }
    if (start) {
        startExecutor();
    }
}

bool QVSCOperationManager::removeOperation(NSObject* operation) {
    std::lock_guard<std::recursive_mutex> guard(queueLock_);
    CFIndex n = CFArrayGetCount(queue_);
    // Walking backwards keeps the unvisited indexes valid after a removal, so an operation added
    // twice loses both entries. The running operation has already left the queue and is not
    // affected.
    for (CFIndex i = n - 1; i >= 0; --i) {
        if (CFArrayGetValueAtIndex(queue_, i) == NSId(operation)) {
            CFArrayRemoveValueAtIndex(queue_, i);
        }
    }
    return true;
}

bool QVSCOperationManager::isIdle() {
    std::lock_guard<std::recursive_mutex> guard(queueLock_);
    // An empty queue is not enough to be idle: busy_ stays set while the last operation runs and
    // until a later executor finds nothing to take.
    return !busy_;
}

bool QVSCOperationManager::removeAllOperations() {
    std::lock_guard<std::recursive_mutex> guard(queueLock_);
    // Only waiting entries go. busy_ is left alone, since the executor that follows the current
    // operation's end clears it.
    CFArrayRemoveAllValues(queue_);
    return true;
}

bool QVSCOperationManager::isScheduled(NSObject* operation) {
    std::lock_guard<std::recursive_mutex> guard(queueLock_);
    for (CFIndex i = 0; i < CFArrayGetCount(queue_); ++i) {
        if (CFArrayGetValueAtIndex(queue_, i) == NSId(operation)) {
            return true;
        }
    }
    return false;
}

bool QVSCOperationManager::removeScheduledOpearationsOfType(const NSClass* cls) {
    std::lock_guard<std::recursive_mutex> guard(queueLock_);
    for (CFIndex i = CFArrayGetCount(queue_) - 1; i >= 0; --i) {
        NSObject* o = NSObjectCast<NSObject>(CFArrayGetValueAtIndex(queue_, i));
        if (o != nullptr && o->isMemberOfClass(cls)) {
            CFArrayRemoveValueAtIndex(queue_, i);
        }
    }
    return true;
}
