// Message, operation and delayed-invocation queues, queue messages and observer holders.

#include <devicemodel/ADMDelayedInvocationQueue.h>
#include <devicemodel/ADMLogger.h>
#include <devicemodel/ADMMessageQueue.h>
#include <devicemodel/ADMOperationQueue.h>

#include <foundation/NSDate.h>
#include <foundation/NSException.h>
#include <foundation/NSThread.h>
#include <foundation/QVClock.h>

#include <qv_config.h>

#include "dm_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using dmtest::ReadFile;
using dmtest::S;
using dmtest::Text;
using dmtest::WriteFile;

namespace {

// The number is autoreleased, so the calling thread needs a pool. That is why the producer threads
// below make their own.
CFNumberRef Number(long v) {
    return static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberLongType, &v)));
}

long Value(id n) {
    long v = -1;
    CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberLongType, &v);
    return v;
}

// The client of a message queue.
class QueueClient : public NSObject {
    QV_OBJECT_CLASS(QueueClient)
public:
    // The three lists grow together, so one index names the value, thread and pass of a delivery.
    // The hook runs with the lock held: it may add to the queue, but must not take this lock,
    // which is not recursive.
    void messageQueueHasObject(ADMMessageQueue* queue, id object) {
        std::lock_guard<std::mutex> g(lock);
        got.push_back(Value(object));
        threads.push_back(std::this_thread::get_id());
        passes.push_back(pass);
        lastQueue = queue;
        if (onObject) {
            onObject(queue, Value(object));
        }
    }
    std::mutex lock;
    std::vector<long> got;
    std::vector<std::thread::id> threads;
    std::vector<int> passes;
    // Set by the test before it runs the loop, to tell in which run an object arrived.
    int pass = 0;
    ADMMessageQueue* lastQueue = nullptr;
    std::function<void(ADMMessageQueue*, long)> onObject;
};

} // namespace

// The queue is given the selector text, so this registration is what lets it find the method. A
// selector not listed here counts as one the client lacks.
const NSClass& QueueClient::classObject() {
    static const NSClass c = NSClass::make<QueueClient, NSObject>("QTQueueClient")
                                 .method<&QueueClient::messageQueueHasObject>("messageQueue:hasObject:");
    return c;
}

namespace {

// A message needs a name or an object. With neither, and so with plain init, there is no message;
// with one of them, the other reads as null.
TEST(QueueMessage, NameObjectOrBoth) {
    NSAutoreleasePool pool;
    EXPECT_EQ(ADMQueueMessage::alloc()->initWithName(nullptr, nullptr), nullptr);
    EXPECT_EQ(ADMQueueMessage::alloc()->init(), nullptr);
    ADMQueueMessage* m = ADMQueueMessage::queueMessageWithName(S("found"), Number(3));
    EXPECT_EQ(Text(m->name()), "found");
    EXPECT_EQ(Value(m->object()), 3);
    EXPECT_EQ(ADMQueueMessage::queueMessageWithObject(Number(1))->name(), nullptr);
    EXPECT_EQ(ADMQueueMessage::queueMessageWithName(S("x"))->object(), nullptr);
}

TEST(MessageQueue, ObjectsAddedBeforeTheRunLoopRunsArriveInOrderInOnePass) {
    NSAutoreleasePool pool;
    QueueClient* client = QueueClient::alloc();
    // The refusals in turn: no target, no selector, a selector that the client does not register,
    // and no invocation.
    EXPECT_EQ(ADMMessageQueue::messageQueueWithTarget(nullptr, QV_SEL("messageQueue:hasObject:")), nullptr);
    EXPECT_EQ(ADMMessageQueue::messageQueueWithTarget(NSId(client), nullptr), nullptr);
    EXPECT_EQ(ADMMessageQueue::messageQueueWithTarget(NSId(client), QV_SEL("noSuch:method:")), nullptr);
    EXPECT_EQ(ADMMessageQueue::alloc()->initWithInvocation(nullptr), nullptr);
    ADMMessageQueue* queue =
        ADMMessageQueue::alloc()->initWithTarget(NSId(client), QV_SEL("messageQueue:hasObject:"));
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(client->retainCount(), 1); // the target is not retained
    // The queue is in no run loop yet, so it has to keep these objects until it is scheduled.
    for (long v : {1, 2, 3}) {
        queue->addObject(Number(v));
    }
    // A null object is not queued: the client gets 1, 2, 3 and no fourth call.
    queue->addObject(nullptr);
    queue->scheduleInRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
    client->pass = 1;
    // The last argument makes the run return after one handled source. Three deliveries with pass
    // 1 therefore mean that one firing emptied the queue.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(client->got, (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(client->passes, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(client->lastQueue, queue);
    // An object added while one is handled is delivered too, in that pass or the next.
    client->onObject = [](ADMMessageQueue* q, long v) {
        // Just 4 adds another object, so the chain ends with 5. The client's lock is held here, so
        // the queue must store 5 and not deliver it from within addObject, which would lock again
        // on the same thread.
        if (v == 4) {
            q->addObject(Number(5));
        }
    };
    queue->addObject(Number(4));
    client->pass = 2;
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1, true);
    // The first run may return with 4 alone delivered; the second then fetches 5. If both came at
    // once, no further run is needed.
    if (client->got.size() < 5) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1, true);
    }
    EXPECT_EQ(client->got, (std::vector<long>{1, 2, 3, 4, 5}));
    // The description names the invocation and the run loops without going round in circles.
    std::string d = Text(queue->description());
    EXPECT_NE(d.find("<ADMMessageQueue: 0x"), std::string::npos) << d;
    EXPECT_NE(d.find("invocation"), std::string::npos) << d;
    EXPECT_NE(d.find("runLoops"), std::string::npos) << d;
    EXPECT_EQ(CFArrayGetCount(queue->runLoops()), 1);
    queue->scheduleInRunLoop(NSRunLoop::currentRunLoop(), CFSTR("other mode"));
    EXPECT_EQ(CFArrayGetCount(queue->runLoops()), 2); // one entry per scheduling
    queue->removeFromRunLoop(NSRunLoop::currentRunLoop(), CFSTR("other mode"));
    EXPECT_EQ(CFArrayGetCount(queue->runLoops()), 0); // every entry of that run loop
    // Invalidated: pending objects are dropped, later ones ignored, the source lets go of the queue.
    queue->addObject(Number(6));
    queue->invalidate();
    queue->addObject(Number(7));
    EXPECT_FALSE(queue->isValid());
    // 6 was pending when the queue was invalidated and 7 came after it, so neither is left to pop.
    EXPECT_EQ(queue->popFirstObject(), nullptr);
    EXPECT_NE(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(client->got.size(), 5u);
    // One reference remains, the test's own, so the release below is the last.
    EXPECT_EQ(queue->retainCount(), 1);
    queue->release();
    client->release();
}

// Four producers add 1,000 numbers while this thread runs the loop. The numbers are given out in
// the order of the adds, so the client must receive 0 to 999 in sequence, on this thread.
TEST(MessageQueue, ObjectsFromSeveralThreadsReachTheClientsRunLoopInTheOrderTheyWereAdded) {
    NSAutoreleasePool pool;
    QueueClient* client = QueueClient::alloc();
    ADMMessageQueue* queue =
        ADMMessageQueue::alloc()->initWithTarget(NSId(client), QV_SEL("messageQueue:hasObject:"));
    queue->scheduleInRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
    constexpr int kThreads = 4, kEach = 250;
    std::mutex order;
    long next = 0; // the global arrival order, taken together with the add
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                NSAutoreleasePool threadPool;
                // Taking the number and adding it form one step. Without the lock a thread could
                // take 5 and be overtaken by the one adding 6, and the order check would fail
                // though the queue kept its order. The pool drains after each add, so the queue
                // has to keep the number alive itself.
                std::lock_guard<std::mutex> g(order);
                queue->addObject(Number(next++));
            }
        });
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        {
            // The lock is held for this block alone. The run below delivers on this same thread
            // and takes the lock again, which would hang if it were still held.
            std::lock_guard<std::mutex> g(client->lock);
            if (client->got.size() == static_cast<size_t>(kThreads * kEach)) {
                break;
            }
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.5, true);
    }
    for (auto& p : producers) {
        p.join();
    }
    // Value equals index rules out lost, doubled and swapped objects together. The thread check
    // shows that delivery happened in the run loop and not in the producer's addObject.
    for (size_t i = 0; i < client->got.size(); ++i) {
        ASSERT_EQ(client->got[i], static_cast<long>(i));
        ASSERT_EQ(client->threads[i], std::this_thread::get_id());
    }
    queue->invalidate();
    queue->release();
    client->release();
}

// Both loops may take objects from the one queue. The test asks for the total and the order, not
// for which thread delivered.
TEST(MessageQueue, AQueueInTwoRunLoopsDeliversEachObjectOnce) {
    NSAutoreleasePool pool;
    QueueClient* client = QueueClient::alloc();
    ADMMessageQueue* queue =
        ADMMessageQueue::alloc()->initWithTarget(NSId(client), QV_SEL("messageQueue:hasObject:"));
    queue->scheduleInRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
    std::atomic<bool> done{false};
    std::promise<void> scheduled;
    std::thread other([&] {
        NSAutoreleasePool threadPool;
        queue->scheduleInRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
        scheduled.set_value();
        // Short runs let the thread notice the flag soon. It then takes its own run loop off the
        // queue before it ends.
        while (!done) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
        }
        queue->removeFromRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
    });
    // Waits until the second loop is scheduled, so that both compete from the first object on.
    scheduled.get_future().wait();
    constexpr long kObjects = 300;
    for (long v = 0; v < kObjects; ++v) {
        queue->addObject(Number(v));
        // At 0, 10, 20 and so on up to 290 this loop gets a millisecond, so that it takes part
        // while objects are still being added.
        if (v % 10 == 0) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.001, true);
        }
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        {
            std::lock_guard<std::mutex> g(client->lock);
            // At least, not exactly: a doubled object would push the count past 300, and the loop
            // must still end so that the exact check below can report it.
            if (client->got.size() >= static_cast<size_t>(kObjects)) {
                break;
            }
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
    }
    done = true;
    other.join();
    // One more run after the other thread has ended, so that an object delivered twice would still
    // show up in the count.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
    {
        std::lock_guard<std::mutex> g(client->lock);
        ASSERT_EQ(client->got.size(), static_cast<size_t>(kObjects));
        for (long v = 0; v < kObjects; ++v) {
            EXPECT_EQ(client->got[static_cast<size_t>(v)], v);
        }
    }
    queue->invalidate();
    queue->release();
    client->release();
}

// ---- operations ----
struct Timeline {
    // Operations write on the queue's thread and callbacks on the client's, while the test reads
    // in between, so each access takes the lock.
    std::mutex lock;
    std::vector<std::string> events;
    void add(const std::string& e) {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(e);
    }
    // Gives a copy and clears nothing, so a later call returns the whole history again. The size
    // comparison after invalidate depends on that.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> g(lock);
        return events;
    }
};

// The test fills in the fields before it schedules the operation; after that the queue's thread
// reads them. The canceled flag is atomic because the test sets it while that thread may be
// looking.
class TestOperation : public NSObject, public ADMQueueOperation {
    QV_OBJECT_CLASS(TestOperation)
public:
    bool isCanceled() override { return canceled.load(); }
    void cancel() override { canceled = true; }
    // Writes "start", waits at the gate if there is one, raises if told to, and otherwise writes
    // "end" and returns the callback. An operation that raises thus leaves a "start" with no "end"
    // and no callback.
    NSObject* performOperation() override {
        timeline->add("start " + name);
        if (gate) {
            gate->wait();
        }
        if (raise) {
            NSException::raise(NSGenericException, CFSTR("operation %s failed"), name.c_str());
        }
        // Makes the operation last long enough that two running at the same time would mix their
        // start and end lines.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        timeline->add("end " + name);
        // The callback sends operationDone: with this operation to the client.
        NSMethodSignature* sig = NSMethodSignatureForSelector(client, QV_SEL("operationDone:"));
        NSInvocation* inv = NSInvocation::invocationWithMethodSignature(sig);
        inv->setTarget(client);
        inv->setSelector(QV_SEL("operationDone:"));
        // Arguments 0 and 1 of an invocation are the target and the selector, so the first real
        // argument has index 2.
        inv->setArgument(NSId(this), 2);
        // The call is made later from another run loop. Retaining keeps the client and the
        // operation alive until then.
        inv->retainArguments();
        return ADMInvocationCallback::callbackWithInvocation(inv);
    }
    std::string name;
    Timeline* timeline = nullptr;
    id client = nullptr;
    std::shared_future<void>* gate = nullptr;
    bool raise = false;
    std::atomic<bool> canceled{false};
};

class OperationClient : public NSObject {
    QV_OBJECT_CLASS(OperationClient)
public:
    // Once a callback arrives on another thread, onMain stays false. The counter is a plain int
    // because RunUntil reads it on the thread where the callbacks are due.
    void operationDone(TestOperation* op) {
        timeline->add("callback " + op->name);
        onMain = onMain && std::this_thread::get_id() == main;
        ++callbacks;
    }
    Timeline* timeline = nullptr;
    // Taken when the client is created, so the test must create it on the thread whose run loop it
    // schedules.
    std::thread::id main = std::this_thread::get_id();
    bool onMain = true;
    int callbacks = 0;
};

} // namespace

// The log test looks for this registered name, which differs from the C++ name, in the description
// of the operation.
const NSClass& TestOperation::classObject() {
    static const NSClass c = NSClass::make<TestOperation, NSObject>("QTTestOperation");
    return c;
}

const NSClass& OperationClient::classObject() {
    static const NSClass c = NSClass::make<OperationClient, NSObject>("QTOperationClient")
                                 .method<&OperationClient::operationDone>("operationDone:");
    return c;
}

namespace {

// The result is autoreleased into the test's pool. It stays usable through a plain pointer until
// the test ends, also after the queue is done with it.
TestOperation* MakeOperation(const std::string& name, Timeline* timeline, OperationClient* client) {
    TestOperation* op = NSAutorelease(TestOperation::alloc());
    op->name = name;
    op->timeline = timeline;
    op->client = NSId(client);
    return op;
}

// Gives up silently after 30 seconds, so the checks that follow must state the expected result
// themselves. The condition is tested before each short run, and one that holds already runs
// nothing.
void RunUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
    }
}

TEST(OperationQueue, OperationsRunOneAtATimeInOrderAndTheirCallbacksReachTheClientsRunLoop) {
    NSAutoreleasePool pool;
    Timeline timeline;
    OperationClient* client = OperationClient::alloc();
    client->timeline = &timeline;
    ADMOperationQueue* queue = ADMOperationQueue::alloc()->init();
    queue->scheduleInRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
    // The state reads 0 until an operation is accepted, 1 from then on, and 2 once the thread has
    // ended after invalidate. Null and a plain object leave it at 0.
    EXPECT_EQ(queue->threadState(), 0);
    queue->scheduleOperation(nullptr);
    queue->scheduleOperation(NSObject::alloc()->autorelease()); // no operation: ignored
    EXPECT_EQ(queue->threadState(), 0);
    for (const char* name : {"a", "b", "c"}) {
        queue->scheduleOperation(MakeOperation(name, &timeline, client));
    }
    EXPECT_EQ(queue->threadState(), 1);
    RunUntil([&] { return client->callbacks == 3; });
    std::vector<std::string> events = timeline.take();
    // Each operation ends before the next starts; callbacks keep the order.
    std::vector<std::string> work, callbacks;
    // Work and callbacks are compared separately because they come from two threads: "callback a"
    // may fall before or after "start b", and both are right.
    for (const auto& e : events) {
        (e.rfind("callback", 0) == 0 ? callbacks : work).push_back(e);
    }
    EXPECT_EQ(work, (std::vector<std::string>{"start a", "end a", "start b", "end b", "start c", "end c"}));
    EXPECT_EQ(callbacks, (std::vector<std::string>{"callback a", "callback b", "callback c"}));
    EXPECT_TRUE(client->onMain);
    queue->invalidate();
    // The thread ends some time after invalidate returns, so the state is polled, for about three
    // seconds at the least before giving up.
    for (int i = 0; i < 3000 && queue->threadState() != 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(queue->threadState(), 2);
    EXPECT_FALSE(queue->isValid());
    queue->scheduleOperation(MakeOperation("late", &timeline, client));
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
    EXPECT_EQ(timeline.take().size(), events.size()); // nothing ran after invalidate
    queue->release();
    client->release();
}

TEST(OperationQueue, ACancelledOperationIsSkippedAndItsCallbackNeverSent) {
    NSAutoreleasePool pool;
    Timeline timeline;
    OperationClient* client = OperationClient::alloc();
    client->timeline = &timeline;
    ADMOperationQueue* queue = ADMOperationQueue::alloc()->init();
    queue->scheduleInRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
    std::promise<void> open;
    // The first operation waits on this gate until the promise is set, which holds the queue still
    // while the second is cancelled.
    std::shared_future<void> gate = open.get_future().share();
    TestOperation* first = MakeOperation("first", &timeline, client);
    first->gate = &gate;
    TestOperation* second = MakeOperation("second", &timeline, client);
    TestOperation* third = MakeOperation("third", &timeline, client);
    queue->scheduleOperation(first);
    queue->scheduleOperation(second);
    queue->scheduleOperation(third);
    // Waits for "start first", so that the first operation is known to be running and not merely
    // queued.
    for (int i = 0; i < 3000 && timeline.take().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The running operation still counts: one at the gate and two waiting make 3.
    EXPECT_EQ(CFArrayGetCount(queue->operations()), 3);
    // This has to come before the gate opens; otherwise the second operation could have started
    // already.
    second->cancel();
    open.set_value();
    RunUntil([&] { return client->callbacks == 2; });
    // The two callbacks expected have arrived. This run lasts its full tenth of a second, to give
    // a wrong third one time to appear.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, false);
    std::vector<std::string> events = timeline.take();
    EXPECT_EQ(std::count(events.begin(), events.end(), "start second"), 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), "callback second"), 0);
    EXPECT_EQ(client->callbacks, 2);
    queue->invalidate();
    queue->release();
    client->release();
}

// The exception must not end the queue's thread: "good" is scheduled behind "bad" and still has to
// run and call back.
TEST(OperationQueue, AnOperationThatRaisesIsLoggedAndTheNextOneRuns) {
    const std::string levelFile = std::string(QV_DMF_LOG_DIR) + "/DMFLogLevel";
    const std::string defaultLog = std::string(QV_DMF_LOG_DIR) + "/DMF_devicemodel_thread_tests.log";
    ::mkdir(QV_DMF_LOG_DIR, 0755);
    WriteFile(levelFile, "errors");
    // The log may hold text of earlier runs. Its size now marks where this test's lines begin, and
    // the substr below cuts the rest off.
    size_t before = ReadFile(defaultLog).size();
    NSAutoreleasePool pool;
    Timeline timeline;
    OperationClient* client = OperationClient::alloc();
    client->timeline = &timeline;
    ADMOperationQueue* queue = ADMOperationQueue::alloc()->init();
    queue->scheduleInRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
    TestOperation* bad = MakeOperation("bad", &timeline, client);
    bad->raise = true;
    queue->scheduleOperation(bad);
    queue->scheduleOperation(MakeOperation("good", &timeline, client));
    RunUntil([&] { return client->callbacks == 1; });
    // One callback is waited for, that of "good". The exact list shows that "bad" started, never
    // ended and sent nothing.
    EXPECT_EQ(timeline.take(),
              (std::vector<std::string>{"start bad", "start good", "end good", "callback good"}));
    std::string text = ReadFile(defaultLog).substr(before);
    EXPECT_NE(text.find("E  ["), std::string::npos) << text;
    // The line joins the formatted reason of the exception and the description of the operation;
    // the address after "0x" varies, so the search stops there.
    EXPECT_NE(text.find("] ADMOperationQueue: Exception operation bad failed while perform operation: "
                        "<QTTestOperation: 0x"),
              std::string::npos)
        << text;
    queue->invalidate();
    queue->release();
    client->release();
    // Removed so that the level set here does not carry over to later tests.
    std::remove(levelFile.c_str());
}

// ---- delayed invocations ----
class Recorder : public NSObject {
    QV_OBJECT_CLASS(Recorder)
public:
    void a() { record("a"); }
    void b() { record("b"); }
    void c() { record("c"); }
    void d() { record("d"); }
    void record(const char* what) {
        // The two lists share their index. The time comes from the virtual clock in the tests
        // below, so it can be compared exactly.
        calls.push_back(what);
        times.push_back(NSDate::timeIntervalSinceReferenceDate());
    }
    std::vector<std::string> calls;
    std::vector<double> times;
};

} // namespace

const NSClass& Recorder::classObject() {
    static const NSClass c = NSClass::make<Recorder, NSObject>("QTRecorder")
                                 .method<&Recorder::a>("a")
                                 .method<&Recorder::b>("b")
                                 .method<&Recorder::c>("c")
                                 .method<&Recorder::d>("d");
    return c;
}

namespace {

// The queue is scheduled in a mode of its own, where its timer is the one thing that can run. An
// empty mode then means that the timer is gone.
class DelayedQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        recorder_ = Recorder::alloc();
        queue_ = ADMDelayedInvocationQueue::alloc();
        queue_->scheduleInRunLoop(NSRunLoop::currentRunLoop(), CFSTR("delayed.test"));
    }
    void TearDown() override {
        queue_->invalidate();
        queue_->release();
        recorder_->release();
    }
    // Runs the test mode until the clock reaches the time (virtual: instantly).
    void RunFor(double seconds) {
        // A run can return before its time is over, so the rest is worked out anew on each turn.
        // If the mode is empty the loop stops early, and the clock may then be short of the end
        // time.
        CFAbsoluteTime end = NSDate::timeIntervalSinceReferenceDate() + seconds;
        while (NSDate::timeIntervalSinceReferenceDate() < end) {
            if (CFRunLoopRunInMode(CFSTR("delayed.test"), end - NSDate::timeIntervalSinceReferenceDate(),
                                   false) == kCFRunLoopRunFinished) {
                break; // nothing left in the mode: the queue's timer is gone
            }
        }
    }
    // Declared first, so it is in place before the other members are made and is taken away after
    // them. Expected times count from 5000.
    QVScopedVirtualClock clock_{5000.0};
    NSAutoreleasePool pool_;
    Recorder* recorder_ = nullptr;
    ADMDelayedInvocationQueue* queue_ = nullptr;
};

// At 5000, a is due at 5002, b and d at 5001, and c has no date. The order is therefore c, b, d,
// a; b goes before d because it was scheduled first.
TEST_F(DelayedQueueTest, WithoutADateFirstThenByDateAndEqualDatesInSchedulingOrder) {
    queue_->schedulePerformSelectorAfterDelay(QV_SEL("a"), NSId(recorder_), 2.0);
    queue_->schedulePerformSelectorAfterDelay(QV_SEL("b"), NSId(recorder_), 1.0);
    queue_->schedulePerformSelectorAfterDate(QV_SEL("c"), NSId(recorder_), nullptr);
    CFDateRef same = NSDate::dateWithTimeIntervalSinceNow(1.0); // another date object of b's time
    queue_->schedulePerformSelectorAfterDate(QV_SEL("d"), NSId(recorder_), same);
    EXPECT_TRUE(queue_->hasPendingPerformRequests());
    // One reference of the fixture and one for each of the four waiting invocations.
    EXPECT_EQ(recorder_->retainCount(), 5); // each invocation keeps its target
    RunFor(3.0);
    EXPECT_EQ(recorder_->calls, (std::vector<std::string>{"c", "b", "d", "a"}));
    EXPECT_EQ(recorder_->times, (std::vector<double>{5000.0, 5001.0, 5001.0, 5002.0}));
    EXPECT_FALSE(queue_->hasPendingPerformRequests());
    EXPECT_EQ(recorder_->retainCount(), 1); // the invocations that ran let go of it
}

// With nothing waiting, a runs at 5000. The clock then moves to 5000.5, so b and c are due at
// 5005.5; d has no time of its own and follows them at that same moment.
TEST_F(DelayedQueueTest, OnceThePreviousRequestsCompleteRunsAfterThemOrAtOnce) {
    queue_->schedulePerformSelectorOncePreviousPeformRequestsComplete(QV_SEL("a"), NSId(recorder_));
    RunFor(0.5);
    EXPECT_EQ(recorder_->calls, std::vector<std::string>{"a"});
    EXPECT_EQ(recorder_->times.back(), 5000.0);
    queue_->schedulePerformSelectorAfterDelay(QV_SEL("b"), NSId(recorder_), 5.0);
    queue_->schedulePerformSelectorAfterDelay(QV_SEL("c"), NSId(recorder_), 5.0);
    queue_->schedulePerformSelectorOncePreviousPeformRequestsComplete(QV_SEL("d"), NSId(recorder_));
    RunFor(6.0);
    EXPECT_EQ(recorder_->calls, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(recorder_->times.back(), 5005.5);
}

TEST_F(DelayedQueueTest, ExecutingRunsEverythingNowCancellingDropsItAndInvalidatedQueuesNeverFire) {
    queue_->schedulePerformSelectorAfterDelay(QV_SEL("a"), NSId(recorder_), 10.0);
    queue_->schedulePerformSelectorAfterDate(QV_SEL("b"), NSId(recorder_), nullptr);
    // Runs the waiting requests in queue order without waiting for their dates: b, which has none,
    // then a, ten seconds early. Both record 5000.
    queue_->executePreviousPerformRequests();
    EXPECT_EQ(recorder_->calls, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(recorder_->times, (std::vector<double>{5000.0, 5000.0}));
    EXPECT_FALSE(queue_->hasPendingPerformRequests());
    // Passes 5010, the original date of a, to show that it does not run a second time.
    RunFor(20.0);
    EXPECT_EQ(recorder_->calls.size(), 2u);

    queue_->schedulePerformSelectorAfterDelay(QV_SEL("c"), NSId(recorder_), 1.0);
    queue_->cancelPreviousPerformRequests();
    EXPECT_FALSE(queue_->hasPendingPerformRequests());
    RunFor(2.0);
    EXPECT_EQ(recorder_->calls.size(), 2u);

    // A selector the target lacks raises, and nothing is scheduled.
    EXPECT_THROW(queue_->schedulePerformSelectorAfterDelay(QV_SEL("missing"), NSId(recorder_), 1.0),
                 NSException);
    EXPECT_FALSE(queue_->hasPendingPerformRequests());
    // A null invocation is ignored without raising, unlike the missing selector above.
    queue_->schedulePerformInvocation(nullptr, nullptr);
    EXPECT_FALSE(queue_->hasPendingPerformRequests());

    queue_->schedulePerformSelectorAfterDelay(QV_SEL("d"), NSId(recorder_), 1.0);
    queue_->invalidate();
    EXPECT_FALSE(queue_->delayedInvocationTimer()->isValid());
    // The run finishes at once because the invalidated timer has left the mode, so d, due a second
    // later, is never called.
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("delayed.test"), 2.0, false), kCFRunLoopRunFinished);
    EXPECT_EQ(recorder_->calls.size(), 2u);
}

// A holder needs an object, a selector, and an object that answers it; "zz" is not registered for
// Recorder. The holder does not retain, so whoever uses it must keep the object alive.
TEST(ObserverHolder, HoldsAnObjectThatAnswersTheSelector) {
    NSAutoreleasePool pool;
    Recorder* r = Recorder::alloc();
    EXPECT_EQ(ADMObserverHolder::holderWithObject(nullptr, QV_SEL("a")), nullptr);
    EXPECT_EQ(ADMObserverHolder::holderWithObject(r, nullptr), nullptr);
    EXPECT_EQ(ADMObserverHolder::holderWithObject(r, QV_SEL("zz")), nullptr);
    ADMObserverHolder* h = ADMObserverHolder::holderWithObject(r, QV_SEL("b"));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->object(), r);
    EXPECT_EQ(h->selector(), QV_SEL("b"));
    EXPECT_EQ(r->retainCount(), 1); // not retained
    r->release();
}

} // namespace
