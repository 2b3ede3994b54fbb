#pragma once
// Worker threads: ADMWorkerThread runs a subclass's run() on a POSIX thread of its own (joinable, or
// detached with a start and finish hand-over); ADMDiscoveryThread runs a run loop on which actions are
// performed under its lock; ADMInvalidateHelper invalidates a timer on the thread of its run loop.
//
// The waits in start, stop, signalForStop and invalidateTimer block the calling thread: none of them may
// be called on the thread they wait for.

#include <devicemodel/ADMPOSIXMutex.h>

#include <foundation/NSRunLoop.h>

#include <atomic>
#include <pthread.h>

class ADMWorkerThread : public NSObject {
    QV_OBJECT_CLASS(ADMWorkerThread)
public:
    ADMWorkerThread* init() { return this; }
    // The thread is made detached and start/stop hand over through a semaphore. Before start.
    void setRunDetached();
    // 0 when the thread was made; -1 when one runs already or the thread attributes cannot be made;
    // else the error of the thread creation. A detached worker's start returns after its thread began.
    int start();
    // Asks the thread to stop and waits for it; answers what run() answered.
    void* stop();
    // Sets shouldStop; subclasses wake their thread too and call this one.
    virtual void signalForStop();
    // The thread's work; the base raises (subclasses override it and test shouldStop as they go).
    virtual void* run();
    // Runs on the new thread: run() between the hand-over steps.
    virtual void* threadEntry();

    bool shouldStop() const { return shouldStop_.load(std::memory_order_acquire); }
    bool isRunning() const { return running_.load(std::memory_order_acquire); }
    bool runsDetached() const { return runDetached_; }
    void* result() const { return result_.load(std::memory_order_acquire); }

    ~ADMWorkerThread() override;

protected:
    // The hand-over of a detached worker: the thread lets start() return, and later tells stop() that
    // run() has returned. Each is given at most once per start.
    void signalStarted();
    void signalFinished();
    void setResult(void* result) { result_.store(result, std::memory_order_release); }
    void clearRunning() { running_.store(false, std::memory_order_release); }

private:
    friend void* ADMWorkerThread_ThreadProc(void* worker);
    void joinEnded();

    std::atomic<bool> running_{false}; // a thread runs for the object (cleared by the thread after run)
    pthread_t handle_{};               // of a joinable thread not joined yet
    bool joinPending_ = false;
    NSRef<IDMLock*> sync_; // the hand-over of a detached worker
    std::atomic<void*> result_{nullptr};
    bool runDetached_ = false;
    std::atomic<bool> shouldStop_{false};
    std::atomic<bool> startSignalled_{false};
    std::atomic<bool> finishSignalled_{false};
};

// The POSIX thread function of every worker.
void* ADMWorkerThread_ThreadProc(void* worker);

// A detached worker that runs a run loop. Actions performed on it run on its thread, in order, while its
// recursive lock is held.
class ADMDiscoveryThread : public ADMWorkerThread {
    QV_OBJECT_CLASS(ADMDiscoveryThread)
public:
    typedef void (*Action)(void* arg);

    // Starts the thread; when init returns, the run loop runs. Null when the thread cannot start.
    ADMDiscoveryThread* init();

    CFRunLoopRef runLoop() const; // null before the loop is ready and after it ended
    int lock();
    int unlock();
    IDMLock* lockObject() const { return lock_; }

    // Queues the action on the thread's run loop. Answers the completion lock (owned by the caller), which
    // is free once the action ran: lock it to wait, then unlock and release it. Null for a null action or
    // when something cannot be made; nothing is queued then.
    IDMLock* performAction(Action action, void* arg);

    void signalForStop() override;
    void* run() override;
    void* threadEntry() override;

    ~ADMDiscoveryThread() override;

private:
    NSRef<IDMLock*> lock_;
    mutable std::mutex runLoopLock_;
    NSRef<CFRunLoopRef> runLoop_;
    bool stoppingWithLock_ = false; // the destructor stops the thread while it holds lock_
};

void ADMDiscoveryThread_ActionCallback(CFRunLoopTimerRef timer, void* info);
void ADMDiscoveryThread_StopRunLoop(void* runLoop); // nothing for null
void ADMDiscoveryThread_DummyCallback(CFRunLoopTimerRef timer, void* info);

// Invalidates (and releases) a timer on the thread of the run loop it is in.
class ADMInvalidateHelper : public NSObject {
    QV_OBJECT_CLASS(ADMInvalidateHelper)
public:
    ADMInvalidateHelper* init();
    // Returns when the timer was invalidated and released on the run loop's thread (the helper takes
    // over one reference to the timer). NO, with nothing done, when an argument is missing or another
    // invalidation through this helper is under way.
    bool invalidateTimer(CFRunLoopTimerRef timer, CFRunLoopRef runLoop, CFStringRef mode);
    void invalidateCallback();

private:
    NSRef<IDMLock*> lock_;
    std::atomic<CFRunLoopTimerRef> timer_{nullptr};
};

void ADMInvalidateHelper_InvalidateCallback(CFRunLoopTimerRef timer, void* info);
