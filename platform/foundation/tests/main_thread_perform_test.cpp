// Messages performed on the main thread from other threads, waiting or not.

#include <foundation/NSRunLoop.h>
#include <foundation/NSThread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Checks that work handed over from other threads runs on the main thread, with or without the
// caller waiting. A Recorder notes each value it receives and the kind of thread it came on. The
// test body itself is the main thread, so queued work moves only while RunMainUntil() turns the
// run loop.
class Recorder : public NSObject {
    QV_OBJECT_CLASS(Recorder)
public:
    void take(id value) {
        std::lock_guard<std::mutex> guard(lock);
        onMain.push_back(NSThread::isMainThread());
        values.push_back(value);
    }
    // Guards both vectors while messages arrive; the test reads them without it once all 50 are
    // in.
    std::mutex lock;
    std::vector<bool> onMain;
    std::vector<NSRef<id>> values;
};

// Binds the selector text "take:" to the method; the test must send exactly this text.
const NSClass& Recorder::classObject() {
    static const NSClass c =
        NSClass::make<Recorder, NSObject>("PerformTestRecorder").method<&Recorder::take>("take:");
    return c;
}

// Runs the main run loop until done() or about five seconds have passed.
bool RunMainUntil(const std::function<bool()>& done) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        // Returns after one handled source or 10 ms, so done() is asked again soon.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    }
    return true;
}

TEST(MainThreadPerform, QueuedMessagesArriveInOrderOnTheMainThread) {
    ASSERT_TRUE(NSThread::isMainThread());
    NSRef<Recorder*> r = NSRef<Recorder*>::adopt(Recorder::alloc());
    std::thread worker([&] {
        for (long i = 0; i < 50; ++i) {
            CFNumberRef n = CFNumberCreate(nullptr, kCFNumberLongType, &i);
            NSThread::performOnMainThread(QV_SEL("take:"), NSId(r.get()), n, false);
            CFRelease(n); // the queued message holds its own reference
        }
    });
    // Joining before the run loop turns works only because the sends don't wait; waiting ones
    // would block both threads for good.
    worker.join();
    ASSERT_TRUE(RunMainUntil([&] {
        std::lock_guard<std::mutex> g(r->lock);
        return r->values.size() == 50;
    }));
    for (long i = 0; i < 50; ++i) {
        // Starts at a value that was not sent, so a failed read cannot pass for 0.
        long v = -1;
        CFNumberGetValue(static_cast<CFNumberRef>(r->values[i].get()), kCFNumberLongType, &v);
        EXPECT_EQ(v, i);
        EXPECT_TRUE(r->onMain[i]);
    }
}

TEST(MainThreadPerform, WaitingCallerResumesAfterTheMainThreadRanIt) {
    std::atomic<bool> ran{false};
    std::atomic<bool> sawRan{false};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        NSThread::performOnMainThread([&] { ran = NSThread::isMainThread(); }, true);
        sawRan = ran.load();
        finished = true;
    });
    // The loop must run before the join, since the worker is blocked until the main thread has run
    // its block.
    ASSERT_TRUE(RunMainUntil([&] { return finished.load(); }));
    worker.join();
    EXPECT_TRUE(sawRan);
}

TEST(MainThreadPerform, WaitingOnTheMainThreadRunsAtOnceAndQueuedWaitsForTheRunLoop) {
    bool now = false;
    // Queueing this and then waiting would leave the main thread waiting for itself, so it has to
    // run directly.
    NSThread::performOnMainThread([&] { now = true; }, true);
    EXPECT_TRUE(now);
    bool later = false;
    NSThread::performOnMainThread([&] { later = true; }, false);
    EXPECT_FALSE(later);
    EXPECT_TRUE(RunMainUntil([&] { return later; }));
}

} // namespace
