// The serial operation manager: one operation at a time, in order, the next only after the current
// one reported its end on the main thread; time-outs, cancels and stale end reports.

#include <capturekit/QVSCOperationManager.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSRunLoop.h>
#include <foundation/NSThread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Shared by the test and every thread that runs or ends an operation. The mutex guards events,
// while the two counters are atomic and can be read without it.
struct Journal {
    std::mutex lock;
    std::vector<std::string> events;
    std::atomic<int> running{0};
    // The highest value running has reached. It keeps an overlap on record even if it was over
    // before the test looked.
    std::atomic<int> mostRunning{0};
    void add(const std::string& e) {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(e);
    }
    // Returns a snapshot, so the test can compare it while other threads go on adding.
    std::vector<std::string> copy() {
        std::lock_guard<std::mutex> g(lock);
        return events;
    }
    bool has(const std::string& e) {
        std::lock_guard<std::mutex> g(lock);
        for (const std::string& x : events) {
            if (x == e) {
                return true;
            }
        }
        return false;
    }
};

enum class Ends {
    atOnce,                 // reports its end from executeOperation
    onItsOwnThread,         // executeOperation returns at once; another thread reports the end later
    whenReleased,           // waits until the test releases it (or it is halted)
    ownThreadUntilReleased, // executeOperation returns at once; another thread waits as whenReleased
    afterTimeOut,           // waits for an answer that never comes, gives up after a time-out
};

class TestOperation : public NSObject, public SCOperationProtocol {
    QV_OBJECT_CLASS(TestOperation)
public:
    // The operation is autoreleased, so the calling thread needs a pool, and whoever uses the
    // operation after that pool is gone must hold it. The journal is only borrowed and has to
    // outlive every thread still running the operation.
    template <typename T = TestOperation>
    static T* make(const std::string& name, Ends ends, Journal* journal) {
        T* op = NSAutorelease(T::template alloc<T>());
        op->name_ = name;
        op->ends_ = ends;
        op->journal_ = journal;
        return op;
    }

    bool executeOperation() override {
        int now = ++journal_->running;
        // Raises the maximum without a lock. If another thread changes it in between, the failed
        // exchange loads the new value into most: with now at 2 and a stored 3, the loop simply
        // ends and 3 stays.
        int most = journal_->mostRunning.load();
        while (now > most && !journal_->mostRunning.compare_exchange_weak(most, now)) {
        }
        journal_->add("start " + name_);
        NSThread::performOnMainThread(QV_SEL("didBeginOperationExecution:"), delegate_, NSId(this), false);
        switch (ends_) {
        case Ends::atOnce:
            finish(true);
            break;
        // The reference held by the lambda keeps the operation alive, since nothing waits for the
        // detached thread. The 50 ms leave a gap between the return of executeOperation and the
        // end: a manager that went on at the return would log "start B" before "end A".
        case Ends::onItsOwnThread: {
            NSRef<TestOperation*> self(this);
            std::thread([self] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                self->finish(true);
            }).detach();
            break;
        }
        case Ends::whenReleased:
            waitForRelease();
            break;
        case Ends::ownThreadUntilReleased: {
            NSRef<TestOperation*> self(this);
            std::thread([self] { self->waitForRelease(); }).detach();
            break;
        }
        case Ends::afterTimeOut: {
            std::unique_lock<std::mutex> g(lock_);
            // Only released_ is looked at, so haltOperation wakes this wait but doesn't end it.
            // Without a release it lasts the full 800 ms and gives false.
            bool answered = wake_.wait_for(g, std::chrono::milliseconds(800), [&] { return released_; });
            // finish locks the same mutex, which is not recursive, so it has to be free before the
            // call.
            g.unlock();
            journal_->add(answered ? "answer " + name_ : "time-out " + name_);
            finish(false);
            break;
        }
        }
        // Says nothing about success: it is true even after a time-out. The outcome comes from
        // executionResult.
        return true;
    }
    // The flag is set under the lock and stays set, so a halt that comes before the operation
    // starts to wait is not lost.
    void haltOperation() override {
        std::lock_guard<std::mutex> g(lock_);
        halted_ = true;
        wake_.notify_all();
    }
    // The result is false until finish has stored one. No error object is ever made, but a
    // caller's variable is always cleared.
    bool executionResult(CFErrorRef* error) override {
        if (error != nullptr) {
            *error = nullptr;
        }
        std::lock_guard<std::mutex> g(lock_);
        return result_;
    }
    id delegate() const override { return delegate_; }
    void setDelegate(id d) override { delegate_ = d; }

    void release_() {
        std::lock_guard<std::mutex> g(lock_);
        released_ = true;
        wake_.notify_all();
    }
    const std::string& name() const { return name_; }

private:
    // Blocks the thread it is called on: the executor's for whenReleased, a separate one for
    // ownThreadUntilReleased. If the operation was both released and halted, the halt wins and the
    // result is false.
    void waitForRelease() {
        std::unique_lock<std::mutex> g(lock_);
        wake_.wait(g, [&] { return released_ || halted_; });
        bool halted = halted_;
        g.unlock();
        if (halted) {
            journal_->add("halted " + name_);
        }
        finish(!halted);
    }
    // The order is what the tests rest on. The count goes down and "end" is logged before the
    // report, because the report may start the next operation at once; done later, the journal
    // could show "start B" before "end A", and mostRunning could reach 2 without a real overlap.
    void finish(bool result) {
        {
            std::lock_guard<std::mutex> g(lock_);
            result_ = result;
        }
        --journal_->running;
        journal_->add("end " + name_);
        // The result is stored before the end is reported, on the main thread, without waiting.
        NSThread::performOnMainThread(QV_SEL("didEndOperation:"), delegate_, NSId(this), false);
    }

    std::string name_;
    Ends ends_ = Ends::atOnce;
    Journal* journal_ = nullptr;
    // A holding reference, so the controller is still there when a detached thread reports late.
    NSRef<id> delegate_;
    // Guards released_, halted_ and result_, which are set and read on different threads.
    std::mutex lock_;
    std::condition_variable wake_;
    bool released_ = false;
    bool halted_ = false;
    bool result_ = false;
};

const NSClass& TestOperation::classObject() {
    static const NSClass c =
        NSClass::make<TestOperation, NSObject>("TestOperation").conformsTo(SCOperationProtocol::protocol());
    return c;
}

// An operation of another class (a subclass), for the removal by class.
class OtherOperation : public TestOperation {
    // Behaves exactly like its base and differs only in its class object, so only a comparison of
    // the exact class can tell the two apart.
    QV_OBJECT_CLASS(OtherOperation)
};

const NSClass& OtherOperation::classObject() {
    static const NSClass c = NSClass::make<OtherOperation, TestOperation>("OtherOperation");
    return c;
}

// The scan controller's part: the delegate of every operation, passing their ends on.
class Controller : public NSObject {
    QV_OBJECT_CLASS(Controller)
public:
    void didBeginOperationExecution(NSObject* op) {
        if (!NSThread::isMainThread()) {
            offMain = true;
        }
        (void)op;
    }
    // The end is counted before the manager is looked at, so it still counts after a test has let
    // the manager go. Passing it on is what allows the manager to start the next operation.
    void didEndOperation(NSObject* op) {
        if (!NSThread::isMainThread()) {
            offMain = true;
        }
        ++ends;
        if (!manager) {
            return;
        }
        manager->didEndOperationExecution(op);
        // Repeats the report for the same operation, which by then is no longer the current one.
        // It is still counted as one end.
        if (reportTwice) {
            manager->didEndOperationExecution(op);
        }
    }
    NSRef<QVSCOperationManager*> manager;
    std::atomic<int> ends{0};
    bool offMain = false;
    bool reportTwice = false;
};

// The selector strings must match those the operations send to their delegate; otherwise no end
// would reach the manager and the queue would stop after its first operation.
const NSClass& Controller::classObject() {
    static const NSClass c =
        NSClass::make<Controller, NSObject>("OperationTestController")
            .method<&Controller::didBeginOperationExecution>("didBeginOperationExecution:")
            .method<&Controller::didEndOperation>("didEndOperation:");
    return c;
}

// Serves the main run loop until done() holds, at most ten seconds.
bool RunMainUntil(const std::function<bool()>& done, double seconds = 10) {
    auto limit = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (!done()) {
        if (Clock::now() > limit) {
            return false;
        }
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.005, true);
    }
    return true;
}

class OperationManager : public ::testing::Test {
protected:
    void SetUp() override {
        // The ends are delivered to the main thread, and the tests serve that thread's run loop
        // themselves. From another thread they would wait in vain.
        ASSERT_TRUE(NSThread::isMainThread());
        // adopt takes over the reference from alloc without adding one. The controller therefore
        // holds the manager's only lasting reference, and the checks for a retain count of 1
        // depend on that.
        controller = NSRef<Controller*>::adopt(Controller::alloc());
        controller->manager = NSRef<QVSCOperationManager*>::adopt(QVSCOperationManager::alloc()->init());
    }
    void TearDown() override {
        // The executor threads hold the manager until they have run; let them end before the test
        // (and at last the process, with the class objects) goes away.
        if (controller && controller->manager) {
            // Empty queue and no current operation are not enough: a count of 1 shows that the
            // last executor has let go as well.
            RunMainUntil([&] { return idle() && manager()->retainCount() == 1; });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The delegate is set before the operation is added, because it can start and report at once.
    TestOperation* op(const std::string& name, Ends ends) {
        TestOperation* o = TestOperation::make(name, ends, &journal);
        o->setDelegate(NSId(controller.get()));
        return o;
    }
    QVSCOperationManager* manager() { return controller->manager; }
    // Weaker than the manager's own isIdle, which is still false while an executor is on its way,
    // even with nothing queued or current.
    bool idle() {
        return manager()->currentOperation() == nullptr && CFArrayGetCount(manager()->queue()) == 0;
    }

    NSAutoreleasePool pool;
    Journal journal;
    NSRef<Controller*> controller;
};

// A and C end on their own threads and B within its call, so the manager has to wait for the
// report in both cases and not for the return.
TEST_F(OperationManager, RunsInOrderEachAfterThePreviousReportedItsEnd) {
    EXPECT_TRUE(manager()->isIdle());
    manager()->addOperation(op("A", Ends::onItsOwnThread));
    EXPECT_FALSE(manager()->isIdle()) << "an executor is on its way";
    manager()->addOperation(op("B", Ends::atOnce));
    manager()->addOperation(op("C", Ends::onItsOwnThread));
    ASSERT_TRUE(RunMainUntil([&] { return controller->ends == 3; }));
    EXPECT_EQ(journal.copy(),
              (std::vector<std::string>{"start A", "end A", "start B", "end B", "start C", "end C"}));
    EXPECT_EQ(journal.mostRunning.load(), 1);
    EXPECT_FALSE(controller->offMain);
    EXPECT_TRUE(RunMainUntil([&] { return idle(); }));
    EXPECT_TRUE(RunMainUntil([&] { return manager()->isIdle(); })) << "the last executor found nothing";
}

TEST_F(OperationManager, AnOperationThatEndedBeforeTheNextIsQueued) {
    manager()->addOperation(op("A", Ends::atOnce));
    // Waits for the idle state as well as the end, so that B really meets an empty manager and is
    // not just next in a running queue.
    ASSERT_TRUE(RunMainUntil([&] { return controller->ends == 1 && idle(); }));
    // Idle again: the next addition starts a new executor.
    manager()->addOperation(op("B", Ends::atOnce));
    ASSERT_TRUE(RunMainUntil([&] { return controller->ends == 2; }));
    EXPECT_EQ(journal.copy(), (std::vector<std::string>{"start A", "end A", "start B", "end B"}));
}

TEST_F(OperationManager, LaterOperationsWaitForOneThatEndsOnlyAtItsTimeOut) {
    TestOperation* a = op("A", Ends::afterTimeOut);
    TestOperation* b = op("B", Ends::atOnce);
    manager()->addOperation(a);
    manager()->addOperation(b);
    ASSERT_TRUE(RunMainUntil([&] { return journal.has("start A"); }));
    // While A waits for its answer, B stays queued and A is current (and no longer queued).
    RunMainUntil([] { return false; }, 0.15);
    EXPECT_FALSE(journal.has("start B"));
    EXPECT_TRUE(manager()->isScheduled(b));
    EXPECT_FALSE(manager()->isScheduled(a));
    EXPECT_EQ(manager()->currentOperation(), NSId(a));
    ASSERT_TRUE(RunMainUntil([&] { return controller->ends == 2; }));
    EXPECT_EQ(journal.copy(),
              (std::vector<std::string>{"start A", "time-out A", "end A", "start B", "end B"}));
    // Starts with a pointer that is not null, so the null found afterwards can only come from
    // executionResult.
    CFErrorRef error = reinterpret_cast<CFErrorRef>(1);
    EXPECT_FALSE(a->executionResult(&error));
    EXPECT_EQ(error, nullptr);
}

TEST_F(OperationManager, CancelledQueuedOperationsNeverRun) {
    TestOperation* a = op("A", Ends::whenReleased);
    TestOperation* b = op("B", Ends::atOnce);
    TestOperation* c = op("C", Ends::atOnce);
    OtherOperation* other = TestOperation::make<OtherOperation>("O", Ends::atOnce, &journal);
    other->setDelegate(NSId(controller.get()));
    TestOperation* d = op("D", Ends::atOnce);
    for (NSObject* o : std::vector<NSObject*>{a, b, c, other, d}) {
        manager()->addOperation(o);
    }
    // A has to be running before anything is removed: still in the queue, it would be of the
    // removed class and go with C and D.
    ASSERT_TRUE(RunMainUntil([&] { return journal.has("start A"); }));
    EXPECT_TRUE(manager()->removeOperation(b));
    EXPECT_FALSE(manager()->isScheduled(b));
    // By exact class: the test operations go, the one of the other class stays; the current one runs on.
    EXPECT_TRUE(manager()->removeScheduledOpearationsOfType(&TestOperation::classObject()));
    EXPECT_FALSE(manager()->isScheduled(c));
    EXPECT_FALSE(manager()->isScheduled(d));
    EXPECT_TRUE(manager()->isScheduled(other));
    EXPECT_EQ(manager()->currentOperation(), NSId(a));
    a->release_();
    // Two ends, those of A and O. B, C and D were taken out before they started, so they report
    // nothing.
    ASSERT_TRUE(RunMainUntil([&] { return controller->ends == 2 && idle(); }));
    EXPECT_EQ(journal.copy(), (std::vector<std::string>{"start A", "end A", "start O", "end O"}));
}

TEST_F(OperationManager, StaleAndRepeatedEndReportsStartNothingMore) {
    TestOperation* a = op("A", Ends::whenReleased);
    TestOperation* stale = op("S", Ends::atOnce);
    manager()->addOperation(a);
    manager()->addOperation(op("B", Ends::whenReleased));
    manager()->addOperation(op("C", Ends::atOnce));
    ASSERT_TRUE(RunMainUntil([&] { return journal.has("start A"); }));
    // An operation that was never added, and then none at all. Neither is the current one, so A
    // has to keep its place and B must not start.
    manager()->didEndOperationExecution(stale);
    manager()->didEndOperationExecution(nullptr);
    RunMainUntil([] { return false; }, 0.1);
    EXPECT_FALSE(journal.has("start B"));
    // A's end reported twice: still one executor, so C waits for B.
    controller->reportTwice = true;
    a->release_();
    ASSERT_TRUE(RunMainUntil([&] { return journal.has("start B"); }));
    // C ends at once when started, so a second executor set off by the repeated report would show
    // in the journal within this time.
    RunMainUntil([] { return false; }, 0.1);
    EXPECT_FALSE(journal.has("start C"));
    EXPECT_EQ(journal.mostRunning.load(), 1);
    // B was added without keeping a pointer, so it is fetched from the manager, where it is now
    // the current operation.
    NSObjectCast<TestOperation>(manager()->currentOperation())->release_();
    ASSERT_TRUE(RunMainUntil([&] { return controller->ends == 3 && idle(); }));
    EXPECT_EQ(journal.mostRunning.load(), 1);
}

TEST_F(OperationManager, AdditionsFromManyThreadsRunOneAtATime) {
    constexpr int kThreads = 8, kEach = 10;
    std::vector<std::thread> adders;
    std::atomic<int> ready{0};
    for (int t = 0; t < kThreads; ++t) {
        adders.emplace_back([&, t] {
            // Operations made here are autoreleased on this thread and the pool ends with it, so
            // from then on the manager's references keep the waiting ones alive.
            NSAutoreleasePool threadPool;
            ++ready;
            // Holds each thread until all eight are running, so their additions really collide.
            while (ready < kThreads) {
            }
            for (int i = 0; i < kEach; ++i) {
                manager()->addOperation(op(std::to_string(t) + "." + std::to_string(i), Ends::atOnce));
            }
        });
    }
    for (std::thread& t : adders) {
        t.join();
    }
    // The main loop was not served during the joins, so most operations run only now. That makes 8
    // * 10 = 80 ends, with 30 seconds to reach them.
    ASSERT_TRUE(RunMainUntil([&] { return controller->ends == kThreads * kEach && idle(); }, 30));
    EXPECT_EQ(journal.mostRunning.load(), 1);
    std::vector<std::string> events = journal.copy();
    ASSERT_EQ(events.size(), static_cast<size_t>(2 * kThreads * kEach));
    // The order between the threads is open, so only the pairs are checked: "start 3.7" must be
    // followed directly by "end 3.7".
    for (size_t i = 0; i + 1 < events.size(); i += 2) {
        EXPECT_EQ(events[i].substr(0, 6), "start ");
        EXPECT_EQ(events[i + 1], "end " + events[i].substr(6));
    }
}

TEST_F(OperationManager, ReleasingTheManagerHaltsTheCurrentOperation) {
    TestOperation* a = op("A", Ends::ownThreadUntilReleased);
    TestOperation* b = op("B", Ends::atOnce);
    manager()->addOperation(a);
    manager()->addOperation(b);
    ASSERT_TRUE(RunMainUntil([&] { return journal.has("start A"); }));
    // A's executeOperation has returned; once its executor lets go, the last reference is the
    // controller's, and releasing it halts A and drops B.
    NSRef<TestOperation*> heldA(a);
    // An executor still holding the manager would keep it alive past the next line, and nothing
    // would be halted then. A waits on its own thread so that the executor can finish.
    ASSERT_TRUE(RunMainUntil([&] { return manager()->retainCount() == 1; }));
    controller->manager = nullptr;
    ASSERT_TRUE(RunMainUntil([&] { return journal.has("end A"); }));
    // Gives B the time to show up if it had been started instead of dropped.
    RunMainUntil([] { return false; }, 0.1);
    EXPECT_EQ(journal.copy(), (std::vector<std::string>{"start A", "halted A", "end A"}));
    CFErrorRef error = nullptr;
    EXPECT_FALSE(heldA->executionResult(&error));
}

} // namespace
