// Background operations.

#include <ovkcommon/OVKOperation.h>

#include <foundation/NSThread.h>

// Runs main on a detached thread and then reports the end to a target on the main thread. start,
// run and cancel share the started and finished flags and the callback under lock_. The callback
// has to be set before the run ends, since run takes the target out then.
const NSClass& OVKOperation::classObject() {
    static const NSClass c = NSClass::make<OVKOperation, NSObject>("OVKOperation");
    return c;
}
QV_REGISTER_CLASS(OVKOperation);

OVKOperation::OVKOperation() = default;
OVKOperation::~OVKOperation() = default;

void OVKOperation::setDidEndCallback(SEL selector, id target) {
    std::lock_guard<std::mutex> guard(lock_);
    didEnd_ = selector;
    target_ = target;
}

void OVKOperation::cancel() {
    cancelled_ = true;
    // A cancelled operation reports no end: it lets go of the target (which may own it) at once.
    NSRef<id> target;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Moved out under the lock but released after it, so a target whose destructor calls back
        // into this operation meets no held mutex.
        target = std::move(target_);
    }
}

void OVKOperation::start() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (started_) {
            return;
        }
        started_ = true;
    }
    // The closure holds a reference, so the operation lives until run returns even if its creator
    // lets go.
    NSRef<OVKOperation*> self(this);
    NSThread::detachNewThread([self] { self->run(); });
}

void OVKOperation::run() {
    if (!isCancelled()) {
        main();
    }
    SEL selector;
    NSRef<id> target;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Set even when main was skipped by a cancel, so waiters wake either way.
        finished_ = true;
        selector = didEnd_;
        target = std::move(target_);
    }
    finishedCondition_.notify_all();
    if (selector == nullptr || !target) {
        return;
    }
    NSRef<OVKOperation*> self(this);
    NSThread::performOnMainThread(
        [self, selector, target] {
            // cancel can come after run has taken the target but before the main thread gets here,
            // so the flag is read again.
            if (self->isCancelled()) {
                return;
            }
            if (auto* object = NSObjectCast<NSObject>(target.get());
                object && object->respondsToSelector(selector)) {
                object->performSelector(selector, NSId(self.get()));
            }
        },
        false);
}

bool OVKOperation::isExecuting() const {
    std::lock_guard<std::mutex> guard(lock_);
    return started_ && !finished_;
}

bool OVKOperation::isFinished() const {
    std::lock_guard<std::mutex> guard(lock_);
    return finished_;
}

void OVKOperation::waitUntilFinished() {
    std::unique_lock<std::mutex> guard(lock_);
    // An operation that was never started returns at once instead of blocking for ever.
    finishedCondition_.wait(guard, [this] { return !started_ || finished_; });
}
