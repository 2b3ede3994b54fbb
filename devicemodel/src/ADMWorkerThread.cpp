// Worker threads, the run-loop thread and the timer invalidation helper.

#include <devicemodel/ADMLogger.h>
#include <devicemodel/ADMWorkerThread.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSDate.h>
#include <foundation/NSException.h>

#include <cerrno>
#include <exception>

// ---- worker threads ----
const NSClass& ADMWorkerThread::classObject() {
    // Built on the first call and shared afterwards; C++ makes that initialisation happen once
    // even when several threads arrive together.
    static const NSClass c = NSClass::make<ADMWorkerThread, NSObject>("ADMWorkerThread")
                                 .method<&ADMWorkerThread::signalForStop>("signalForStop");
    return c;
}
QV_REGISTER_CLASS(ADMWorkerThread);

ADMWorkerThread::~ADMWorkerThread() {
    joinEnded();
}

// Has to come before start(): in detached mode start(), stop() and both signals use sync_, which
// exists only after this call. A repeated call keeps the existing semaphore.
void ADMWorkerThread::setRunDetached() {
    runDetached_ = true;
    if (!sync_) {
        // Taken by one thread and given back by another: a semaphore, not a mutex.
        sync_ = NSRef<IDMLock*>::adopt(ADMSemaphore::newSemaphore());
    }
}

void ADMWorkerThread::joinEnded() {
    // A joinable thread that ended without being stopped is joined here, so that its resources go.
    if (joinPending_ && !running_.load(std::memory_order_acquire)) {
        pthread_join(handle_, nullptr);
        joinPending_ = false;
    }
}

// Returns 0 on success, -1 when the thread is already running or its attributes can't be set up,
// and otherwise the error code from pthread_create. A joinable start returns at once; a detached
// one returns only after signalStarted().
int ADMWorkerThread::start() {
    if (running_.load(std::memory_order_acquire)) {
        return -1;
    }
    joinEnded();
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return -1;
    }
    result_.store(nullptr, std::memory_order_release);
    shouldStop_.store(false, std::memory_order_release);
    startSignalled_.store(false, std::memory_order_release);
    finishSignalled_.store(false, std::memory_order_release);
    // Set before the thread exists, because a short run() could reach clearRunning() before
    // pthread_create returns, and a later store here would mark an ended thread as running.
    running_.store(true, std::memory_order_release);
    int status;
    pthread_t thread;
    if (runDetached_) {
        // The semaphore's count goes 1 to 0 here. The second lock() waits until signalStarted()
        // raises it to 1 and takes it back to 0, where it stays while the thread works.
        // signalFinished() makes it 1 again, which is what stop() waits for.
        sync_->lock();
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        status = pthread_create(&thread, &attr, &ADMWorkerThread_ThreadProc, this);
        if (status != 0) {
            running_.store(false, std::memory_order_release);
            // No thread will give the semaphore back, so it is returned here; otherwise the next
            // start() would block on its first lock().
            sync_->unlock();
        } else {
            sync_->lock(); // given back once the thread has begun
        }
    } else {
        status = pthread_create(&thread, &attr, &ADMWorkerThread_ThreadProc, this);
        if (status != 0) {
            running_.store(false, std::memory_order_release);
        } else {
            handle_ = thread;
            joinPending_ = true;
        }
    }
    pthread_attr_destroy(&attr);
    return status;
}

// Blocks until the thread has ended. Detached threads can't be joined, so their answer comes from
// result_, while a joinable thread hands its answer over through pthread_join.
void* ADMWorkerThread::stop() {
    signalForStop();
    if (runDetached_) {
        sync_->lock(); // the finish signal
        sync_->unlock();
        return result();
    }
    // Nothing to join: the thread was never started, or was joined already. Joining the same
    // handle twice is undefined.
    if (!joinPending_) {
        return nullptr;
    }
    void* exitValue = nullptr;
    pthread_join(handle_, &exitValue);
    joinPending_ = false;
    return exitValue;
}

void ADMWorkerThread::signalForStop() {
    shouldStop_.store(true, std::memory_order_release);
}

void* ADMWorkerThread::run() {
    doesNotRecognizeSelector(QV_SEL("run"));
}

void ADMWorkerThread::signalStarted() {
    // The exchange lets the signal through once per start, so the exception path can call this
    // without knowing whether it was given already. A second unlock() would raise the count too
    // far, and a later lock() would no longer wait.
    if (runDetached_ && !startSignalled_.exchange(true)) {
        sync_->unlock();
    }
}

void ADMWorkerThread::signalFinished() {
    if (runDetached_ && !finishSignalled_.exchange(true)) {
        sync_->unlock();
    }
}

void* ADMWorkerThread::threadEntry() {
    signalStarted();
    void* answer = run();
    // The result is stored before the finish signal, since stop() reads it as soon as it gets the
    // semaphore.
    setResult(answer);
    clearRunning();
    signalFinished(); // the object may be gone once this is given
    return answer;
}

void* ADMWorkerThread_ThreadProc(void* argument) {
    auto* worker = static_cast<ADMWorkerThread*>(argument);
    void* answer = nullptr;
    NSAutoreleasePool* pool = new NSAutoreleasePool();
    try {
        answer = worker->threadEntry();
    } catch (const std::exception& e) {
        if (DMIsLoggingEnabled()) {
            const auto* ns = dynamic_cast<const NSException*>(&e);
            CFStringRef what = ns ? ns->description()
                                  : static_cast<CFStringRef>(CFAutorelease(
                                        CFStringCreateWithCString(nullptr, e.what(), kCFStringEncodingUTF8)));
            DMFLog(CFSTR("errors"), CFSTR("ADMWorkerThread: NSException thrown. %@..."), what);
        }
        // The thread still ends properly: start() and stop() must not wait for a hand-over that run()
        // never reached.
        worker->clearRunning();
        worker->signalStarted();
        worker->signalFinished();
        answer = nullptr;
    }
    // The worker may already be destroyed here, so only locals are used from this point on. The
    // pool goes last because the exception text above is autoreleased into it.
    delete pool;
    return answer;
}

// ---- the run-loop thread ----
namespace {

struct ActionRecord {
    void* arg;
    NSRef<IDMLock*> completion; // held until the action ran and the lock was given back
    ADMDiscoveryThread* thread;
    ADMDiscoveryThread::Action action;
};

} // namespace

const NSClass& ADMDiscoveryThread::classObject() {
    static const NSClass c = NSClass::make<ADMDiscoveryThread, ADMWorkerThread>("ADMDiscoveryThread");
    return c;
}
QV_REGISTER_CLASS(ADMDiscoveryThread);

// On failure the object releases itself and null is returned, so the caller must use the returned
// pointer and not release the old one.
ADMDiscoveryThread* ADMDiscoveryThread::init() {
    // Recursive because actions run with this lock held and may call lock() again on the same
    // thread.
    ADMPOSIXMutex* mutex = ADMPOSIXMutex::newRecursiveMutex();
    if (mutex == nullptr) {
        release();
        return nullptr;
    }
    lock_ = NSRef<IDMLock*>::adopt(mutex);
    setRunDetached();
    if (start() != 0) {
        release();
        return nullptr;
    }
    return this;
}

// Null until run() has published its loop, and null again once that loop has ended.
CFRunLoopRef ADMDiscoveryThread::runLoop() const {
    std::lock_guard<std::mutex> guard(runLoopLock_);
    return runLoop_;
}

int ADMDiscoveryThread::lock() {
    return lock_->lock();
}

int ADMDiscoveryThread::unlock() {
    return lock_->unlock();
}

void* ADMDiscoveryThread::threadEntry() {
    // run() gives the start signal itself once its run loop is ready.
    void* answer = run();
    setResult(answer);
    clearRunning();
    signalFinished(); // the object may be gone once this is given
    return answer;
}

void* ADMDiscoveryThread::run() {
    // A timer long due that repeats every 1000 seconds keeps the run loop from running out of sources.
    CFRunLoopTimerRef timer =
        CFRunLoopTimerCreate(nullptr, 1000.0, 1000.0, 0, 0, &ADMDiscoveryThread_DummyCallback, nullptr);
    if (timer == nullptr) {
        // The start signal is due even on this path, as start() is blocked waiting for it.
        // runLoop_ stays null, so performAction() then returns null.
        signalStarted();
        return nullptr;
    }
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    {
        std::lock_guard<std::mutex> guard(runLoopLock_);
        runLoop_ = rl;
    }
    // The timer must be in place before CFRunLoopRun(), which returns at once when the mode has no
    // sources or timers. The start signal follows the publishing of runLoop_, so performAction()
    // can find the loop as soon as start() returns.
    CFRunLoopAddTimer(rl, timer, kCFRunLoopDefaultMode);
    signalStarted();
    CFRunLoopRun();
    CFRunLoopTimerInvalidate(timer);
    CFRelease(timer);
    {
        std::lock_guard<std::mutex> guard(runLoopLock_);
        runLoop_ = nullptr;
    }
    return nullptr;
}

// Queues the action on the run loop's thread and returns without waiting. The caller owns the
// returned semaphore: lock() on it waits for the action, then unlock() and release() dispose of
// it, as signalForStop() does. Null means that nothing was queued.
IDMLock* ADMDiscoveryThread::performAction(Action action, void* arg) {
    if (action == nullptr) {
        return nullptr;
    }
    NSRef<CFRunLoopRef> rl(runLoop());
    if (!rl) {
        return nullptr;
    }
    ADMSemaphore* completion = ADMSemaphore::newSemaphore();
    auto* record = new ActionRecord{arg, NSRef<IDMLock*>(completion), this, action};
    // Taken before the timer is added, so the caller's own lock() can succeed only after the
    // callback's unlock().
    completion->lock();
    CFRunLoopTimerContext context{};
    context.info = record;
    // Due now with an interval of 0, so it fires once and then becomes invalid by itself. The
    // context has no retain or release callbacks; the record is freed by the action callback.
    CFRunLoopTimerRef timer = CFRunLoopTimerCreate(nullptr, NSDate::timeIntervalSinceReferenceDate(), 0, 0, 0,
                                                   &ADMDiscoveryThread_ActionCallback, &context);
    if (timer == nullptr) {
        delete record;
        completion->unlock();
        completion->release();
        return nullptr;
    }
    CFRunLoopAddTimer(rl, timer, kCFRunLoopDefaultMode);
    // The run loop keeps its own reference to the timer.
    CFRelease(timer);
    return completion;
}

void ADMDiscoveryThread_ActionCallback(CFRunLoopTimerRef, void* info) {
    auto* record = static_cast<ActionRecord*>(info);
    record->thread->lock();
    record->action(record->arg);
    record->thread->unlock();
    // Comes after the thread's lock is given back, because a waiter may go on to destroy the
    // thread object. From here on the record's thread pointer is not used.
    record->completion->unlock();
    delete record;
}

void ADMDiscoveryThread_StopRunLoop(void* runLoop) {
    if (runLoop != nullptr) {
        CFRunLoopStop(static_cast<CFRunLoopRef>(runLoop));
    }
}

void ADMDiscoveryThread_DummyCallback(CFRunLoopTimerRef, void*) {}

void ADMDiscoveryThread::signalForStop() {
    ADMWorkerThread::signalForStop();
    NSRef<CFRunLoopRef> rl(runLoop());
    // On the loop's own thread, waiting for a queued action would block the very thread that has
    // to run it, so the loop is stopped directly.
    if (rl && CFRunLoopGetCurrent() == rl.get()) {
        CFRunLoopStop(rl);
        return;
    }
    IDMLock* done = performAction(&ADMDiscoveryThread_StopRunLoop, rl.get());
    if (done == nullptr) {
        return;
    }
    // The destructor holds the lock; the stop action needs it while this thread waits.
    bool held = stoppingWithLock_;
    if (held) {
        lock_->unlock();
    }
    // Waits until the stop action has run. The thread itself may still be finishing; stop() waits
    // for that separately.
    done->lock();
    if (held) {
        lock_->lock();
    }
    done->unlock();
    done->release();
}

ADMDiscoveryThread::~ADMDiscoveryThread() {
    // The lock is missing when init() failed to create the mutex and released the object.
    if (lock_) {
        lock_->lock();
        if (isRunning()) {
            stoppingWithLock_ = true;
            // Stopping has to happen in this destructor: once the base destructor runs, a virtual
            // call no longer reaches this class's signalForStop(), and the run loop would not be
            // stopped.
            stop();
        }
        lock_->unlock();
    }
}

// ---- invalidating a timer on its own thread ----
const NSClass& ADMInvalidateHelper::classObject() {
    static const NSClass c = NSClass::make<ADMInvalidateHelper, NSObject>("ADMInvalidateHelper")
                                 .method<&ADMInvalidateHelper::invalidateCallback>("invalidateCallback");
    return c;
}
QV_REGISTER_CLASS(ADMInvalidateHelper);

ADMInvalidateHelper* ADMInvalidateHelper::init() {
    // Taken here and given back on the run loop's thread: a semaphore.
    lock_ = NSRef<IDMLock*>::adopt(ADMSemaphore::newSemaphore());
    return this;
}

// Blocks until the timer has been invalidated on the thread that runs the given loop, so it must
// be called from another thread, and the loop must run in the given mode. The callback releases
// one reference to the timer, which the caller gives up. Returns false for a null argument or
// while another timer is being handled.
bool ADMInvalidateHelper::invalidateTimer(CFRunLoopTimerRef timer, CFRunLoopRef runLoop, CFStringRef mode) {
    if (timer == nullptr || runLoop == nullptr || mode == nullptr) {
        return false;
    }
    CFRunLoopTimerRef expected = nullptr;
    // timer_ doubles as the busy marker: only a null slot can be claimed, and it is cleared again
    // before the semaphore is given back.
    if (!timer_.compare_exchange_strong(expected, timer)) {
        return false;
    }
    lock_->lock();
    CFRunLoopTimerContext context{};
    context.info = this;
    CFRunLoopTimerRef oneShot = CFRunLoopTimerCreate(nullptr, NSDate::timeIntervalSinceReferenceDate(), 0, 0,
                                                     0, &ADMInvalidateHelper_InvalidateCallback, &context);
    if (oneShot != nullptr) {
        CFRunLoopAddTimer(runLoop, oneShot, mode);
        CFRelease(oneShot);
        lock_->lock(); // until the callback ran on the run loop's thread
    }
    timer_.store(nullptr);
    lock_->unlock();
    return true;
}

void ADMInvalidateHelper::invalidateCallback() {
    CFRunLoopTimerRef timer = timer_.load();
    if (timer != nullptr) {
        CFRunLoopTimerInvalidate(timer);
        CFRelease(timer);
    }
    // Wakes invalidateTimer(), which waits in its second lock(). This comes last so that the timer
    // is already invalid when that call returns.
    lock_->unlock();
}

void ADMInvalidateHelper_InvalidateCallback(CFRunLoopTimerRef, void* info) {
    static_cast<ADMInvalidateHelper*>(info)->invalidateCallback();
}
