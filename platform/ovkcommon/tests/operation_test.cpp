// Background operations: main() on a thread of its own, the did-end callback on the main thread, and
// no callback for an operation cancelled before its end was reported.

#include "ovk_test_util.h"

#include <ovkcommon/OVKOperation.h>

#include <foundation/NSRunLoop.h>
#include <foundation/NSThread.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class Work : public OVKOperation {
    QV_OBJECT_CLASS(Work)
public:
    std::atomic<bool> ranOnMain{true};
    std::atomic<bool> go{false};
    std::atomic<int> polls{0};
    void main() override {
        ranOnMain = NSThread::isMainThread();
        while (!go && !isCancelled()) {
            ++polls;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

class Target : public NSObject {
    QV_OBJECT_CLASS(Target)
public:
    int ends = 0;
    bool onMain = false;
    id last = nullptr;
    void ended(id operation) {
        ++ends;
        onMain = NSThread::isMainThread();
        last = operation;
    }
};

const NSClass& Work::classObject() {
    static const NSClass c = NSClass::make<Work, OVKOperation>("OperationTestWork");
    return c;
}
const NSClass& Target::classObject() {
    static const NSClass c =
        NSClass::make<Target, NSObject>("OperationTestTarget").method<&Target::ended>("ended:");
    return c;
}

void Drain(double seconds) {
    CFAbsoluteTime end = CFAbsoluteTimeGetCurrent() + seconds;
    while (CFAbsoluteTimeGetCurrent() < end) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    }
}

} // namespace

TEST(Operation, RunsOnItsThreadAndReportsItsEndOnTheMainThread) {
    NSAutoreleasePool pool;
    NSRef<Work*> work = NSRef<Work*>::adopt(Work::alloc());
    NSRef<Target*> target = NSRef<Target*>::adopt(Target::alloc());
    work->setDidEndCallback(QV_SEL("ended:"), NSId(target.get()));
    work->start();
    work->start(); // once
    EXPECT_TRUE(work->isExecuting() || work->isFinished());
    work->go = true;
    work->waitUntilFinished();
    EXPECT_TRUE(work->isFinished());
    EXPECT_FALSE(work->ranOnMain);
    EXPECT_EQ(target->ends, 0); // not before the main thread's turn
    Drain(0.2);
    EXPECT_EQ(target->ends, 1);
    EXPECT_TRUE(target->onMain);
    EXPECT_EQ(target->last, NSId(work.get()));
}

TEST(Operation, ACancelledOperationReportsNoEnd) {
    NSAutoreleasePool pool;
    // Cancelled while it runs: main() sees it and returns.
    NSRef<Work*> running = NSRef<Work*>::adopt(Work::alloc());
    NSRef<Target*> target = NSRef<Target*>::adopt(Target::alloc());
    running->setDidEndCallback(QV_SEL("ended:"), NSId(target.get()));
    running->start();
    while (running->polls == 0) {
        std::this_thread::yield();
    }
    running->cancel();
    running->waitUntilFinished();
    // Ended, then cancelled before its end reached the main thread.
    NSRef<Work*> ended = NSRef<Work*>::adopt(Work::alloc());
    ended->setDidEndCallback(QV_SEL("ended:"), NSId(target.get()));
    ended->go = true;
    ended->start();
    ended->waitUntilFinished();
    ended->cancel();
    Drain(0.2);
    EXPECT_EQ(target->ends, 0);
    // Never started: waiting returns at once.
    NSRef<Work*> idle = NSRef<Work*>::adopt(Work::alloc());
    idle->waitUntilFinished();
    EXPECT_FALSE(idle->isFinished());
}
