// The operation queue and the invocation callback.

#include <devicemodel/ADMLogger.h>
#include <devicemodel/ADMOperationQueue.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSDate.h>
#include <foundation/NSException.h>
#include <foundation/NSThread.h>

namespace {

// How long handing a callback to the client's run loop may wait for room.
constexpr CFTimeInterval kCallbackSendTimeout = 5.0;

// Gives null both for an id that NSObjectCast does not accept and for an object of another type,
// so callers need a single null test.
ADMQueueOperation* AsOperation(id object) {
    NSObject* o = NSObjectCast<NSObject>(object);
    return o ? dynamic_cast<ADMQueueOperation*>(o) : nullptr;
}

} // namespace

const NSProtocol& ADMCallback::protocol() {
    static const NSProtocol p("ADMCallback", {}, {"performCallback"});
    return p;
}
QV_REGISTER_PROTOCOL(ADMCallback, ADMCallback::protocol());

// ---- the invocation callback ----
const NSClass& ADMInvocationCallback::classObject() {
    static const NSClass c = NSClass::make<ADMInvocationCallback, NSObject>("ADMInvocationCallback")
                                 .method<&ADMInvocationCallback::performCallback>("performCallback")
                                 .conformsTo(ADMCallback::protocol());
    return c;
}
QV_REGISTER_CLASS(ADMInvocationCallback);

ADMInvocationCallback* ADMInvocationCallback::callbackWithInvocation(NSInvocation* invocation) {
    return NSAutorelease(alloc()->initWithInvocation(invocation));
}

// A null invocation gives up the reference from alloc and returns null, so performCallback can
// rely on invocation_ being set.
ADMInvocationCallback* ADMInvocationCallback::initWithInvocation(NSInvocation* invocation) {
    if (invocation == nullptr) {
        release();
        return nullptr;
    }
    invocation_ = invocation;
    return this;
}

void ADMInvocationCallback::performCallback() {
    invocation_->invoke();
}

// ---- the queue ----
const NSClass& ADMOperationQueue::classObject() {
    static const NSClass c = NSClass::make<ADMOperationQueue, NSObject>("ADMOperationQueue")
                                 .method<&ADMOperationQueue::operationQueueThread>("operationQueueThread:")
                                 .method<&ADMOperationQueue::invalidate>("invalidate");
    return c;
}
QV_REGISTER_CLASS(ADMOperationQueue);

ADMOperationQueue* ADMOperationQueue::init() {
    port_ = NSMachPort::port();
    port_->setDelegate(this);
    operations_ = NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 8, &kCFTypeArrayCallBacks));
    return this;
}

ADMOperationQueue::~ADMOperationQueue() {
    invalidate();
}

bool ADMOperationQueue::isValid() const {
    return port_ && port_->isValid();
}

int ADMOperationQueue::threadState() {
    std::lock_guard<std::mutex> guard(threadStateLock_);
    return threadState_;
}

// threadState_ is 1 once a worker has been started and 2 after its loop has ended. Holding the
// lock over both the launch and the assignment lets concurrent callers start just one worker. A
// worker that ends at once must wait to write its 2, so the 1 cannot overwrite it.
void ADMOperationQueue::startThread() {
    std::lock_guard<std::mutex> guard(threadStateLock_);
    if (threadState_ != 1) {
        NSThread::detachNewThreadSelector(QV_SEL("operationQueueThread:"), NSId(this), nullptr);
        threadState_ = 1;
        threadStateChanged_.notify_all();
    }
}

void ADMOperationQueue::scheduleOperation(NSObject* operation) {
    if (operation == nullptr || AsOperation(NSId(operation)) == nullptr || !isValid()) {
        return;
    }
    startThread();
    std::lock_guard<std::mutex> guard(operationsLock_);
    // New operations enter at index 0 and the worker takes the last index, which gives first in,
    // first out: after A, B, C the array is C, B, A and A runs first.
    CFArrayInsertValueAtIndex(operations_, 0, NSId(operation));
    operationsCondition_.notify_all();
}

void ADMOperationQueue::operationQueueThread(id) {
    NSAutoreleasePool outer;
    for (;;) {
        NSAutoreleasePool inner;
        NSRef<NSObject*> operation;
        {
            std::unique_lock<std::mutex> lock(operationsLock_);
            // Tested under operationsLock_, which invalidate also holds while it invalidates the
            // port. The change therefore comes either before this test or during the wait, where
            // its notify wakes the worker.
            if (!isValid()) {
                break;
            }
            if (CFArrayGetCount(operations_) == 0) {
                operationsCondition_.wait(lock);
            }
            CFIndex n = CFArrayGetCount(operations_);
            if (n > 0) {
                // The operation is read, not removed, so it stays in the array while it runs and
                // cancelAllOperations can still reach it. The reference held here keeps it alive
                // outside the lock.
                operation = NSObjectCast<NSObject>(CFArrayGetValueAtIndex(operations_, n - 1));
            }
        }
        if (operation) {
            // The cast succeeds because scheduleOperation lets in only ADMQueueOperation objects.
            ADMQueueOperation* op = dynamic_cast<ADMQueueOperation*>(operation.get());
            if (!op->isCanceled()) {
                // An exception derived from std::exception ends this operation only; the worker
                // goes on with the next one.
                try {
                    NSObject* callback = op->performOperation();
                    // Asked again because cancel may arrive while the operation runs; its callback
                    // is then dropped.
                    if (callback != nullptr && !op->isCanceled()) {
                        scheduleCallback(callback);
                    }
                } catch (const std::exception& e) {
                    if (DMIsLoggingEnabled()) {
                        const auto* ns = dynamic_cast<const NSException*>(&e);
                        CFStringRef what =
                            ns ? ns->description()
                               : static_cast<CFStringRef>(CFAutorelease(
                                     CFStringCreateWithCString(nullptr, e.what(), kCFStringEncodingUTF8)));
                        DMFLog(CFSTR("errors"),
                               CFSTR("ADMOperationQueue: Exception %@ while perform operation: %@"), what,
                               NSId(operation.get()));
                    }
                }
            }
            std::lock_guard<std::mutex> lock(operationsLock_);
            CFIndex n = CFArrayGetCount(operations_);
            if (n > 0) {
                CFArrayRemoveValueAtIndex(operations_, n - 1);
            }
        }
    }
    std::lock_guard<std::mutex> guard(threadStateLock_);
    threadState_ = 2;
    threadStateChanged_.notify_all();
}

void ADMOperationQueue::scheduleCallback(NSObject* callback) {
    if (callback == nullptr || dynamic_cast<ADMCallback*>(callback) == nullptr || !isValid()) {
        return;
    }
    {
        // Waits for an invalidate in progress, then lets the lock go before sending. The send may
        // take up to kCallbackSendTimeout and would otherwise block scheduleOperation for that
        // long.
        std::lock_guard<std::mutex> guard(operationsLock_);
        if (!isValid()) {
            return;
        }
    }
    // The message carries the callback itself (the array keeps one reference until it was performed or
    // the message was dropped), not a bare pointer.
    NSAutoreleasePool pool;
    const void* parts[1] = {NSId(callback)};
    CFArrayRef components = CFArrayCreate(nullptr, parts, 1, &kCFTypeArrayCallBacks);
    // Exceptions are caught here so that components is released on that path as well.
    try {
        NSPortMessage* message =
            NSAutorelease(NSPortMessage::alloc()->initWithSendPort(port_, nullptr, components));
        message->sendBeforeDate(NSDate::dateWithTimeIntervalSinceNow(kCallbackSendTimeout));
    } catch (const std::exception&) {
        // Not delivered; nothing else to do.
    }
    CFRelease(components);
}

void ADMOperationQueue::handlePortMessage(NSPortMessage* message) {
    CFArrayRef components = message ? message->components() : nullptr;
    CFIndex n = components ? CFArrayGetCount(components) : 0;
    if (n == 0) {
        return;
    }
    NSObject* object = NSObjectCast<NSObject>(CFArrayGetValueAtIndex(components, n - 1));
    auto* callback = object ? dynamic_cast<ADMCallback*>(object) : nullptr;
    if (callback != nullptr) {
        // Keeps the callback alive until performCallback returns, whatever happens to the message
        // meanwhile.
        NSRef<NSObject*> keep(object);
        callback->performCallback();
    }
}

// Marks the operations as canceled but leaves them in the array; the worker skips them as it gets
// to them. The loop uses a copy so that cancel() runs without operationsLock_, which is not
// recursive and would deadlock if cancel() called back into the queue.
void ADMOperationQueue::cancelAllOperations() {
    NSRef<CFArrayRef> copy;
    {
        std::lock_guard<std::mutex> guard(operationsLock_);
        if (!operations_) {
            return;
        }
        copy = NSRef<CFArrayRef>::adopt(CFArrayCreateCopy(nullptr, operations_));
    }
    for (CFIndex i = 0; i < CFArrayGetCount(copy); ++i) {
        if (ADMQueueOperation* op = AsOperation(CFArrayGetValueAtIndex(copy, i))) {
            op->cancel();
        }
    }
}

// A snapshot, newest first, that includes the operation now running.
CFArrayRef ADMOperationQueue::operations() {
    std::lock_guard<std::mutex> guard(operationsLock_);
    return static_cast<CFArrayRef>(CFAutorelease(CFArrayCreateCopy(nullptr, operations_)));
}

void ADMOperationQueue::scheduleInRunLoop(NSRunLoop* runLoop, CFStringRef mode) {
    if (runLoop != nullptr && mode != nullptr && port_) {
        runLoop->addPort(port_, mode);
    }
}

void ADMOperationQueue::removeFromRunLoop(NSRunLoop* runLoop, CFStringRef mode) {
    if (runLoop != nullptr && mode != nullptr && port_) {
        runLoop->removePort(port_, mode);
    }
}

// port_ stays set afterwards, so a later call, such as the destructor's, goes through the same
// steps again.
void ADMOperationQueue::invalidate() {
    if (!port_) {
        return;
    }
    cancelAllOperations();
    // Cleared before the port is invalidated, so a message still under way no longer reaches this
    // object.
    port_->setDelegate(nullptr);
    std::lock_guard<std::mutex> guard(operationsLock_);
    port_->invalidate();
    operationsCondition_.notify_all();
}
