// Mutexes and semaphores, worker threads, the discovery thread and the shared one, timer invalidation.

#include <devicemodel/ADMLogger.h>
#include <devicemodel/ADMPOSIXMutex.h>
#include <devicemodel/ADMServiceDiscoveryBase.h>
#include <devicemodel/ADMWorkerThread.h>

#include <foundation/NSException.h>

#include <qv_config.h>

#include "dm_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using dmtest::ReadFile;
using dmtest::S;
using dmtest::WriteFile;

namespace {

// Checks the locks, worker threads, discovery threads and timer helper by using them from real
// threads. TestWorker gives the worker tests bodies that end in different ways, and start() and
// stop() are judged by the pointer or null that comes back. The discovery tests post actions
// through performAction, which hands back a lock: taking it waits for the action, and the caller
// then unlocks and releases it. Most results are read only after such a wait, because the bodies
// and actions write them on other threads.
TEST(POSIXMutex, NormalAndRecursiveMutexesAnswerPOSIXStatuses) {
    ADMPOSIXMutex* normal = ADMPOSIXMutex::newMutex();
    ADMPOSIXMutex* recursive = ADMPOSIXMutex::newRecursiveMutex();
    ASSERT_NE(normal, nullptr);
    ASSERT_NE(recursive, nullptr);
    EXPECT_TRUE(normal->conformsToProtocol(&IDMLock::protocol()));
    EXPECT_EQ(normal->lock(), 0);
    // The owner asks with trylock because a second lock() on a normal mutex would block this
    // thread on itself.
    EXPECT_EQ(normal->trylock(), EBUSY);
    EXPECT_EQ(normal->unlock(), 0);
    EXPECT_EQ(normal->trylock(), 0);
    EXPECT_EQ(normal->unlock(), 0);
    EXPECT_EQ(recursive->lock(), 0);
    EXPECT_EQ(recursive->lock(), 0);
    EXPECT_EQ(recursive->trylock(), 0);
    // The probe needs a thread of its own: the owner's trylock would simply succeed again.
    std::thread other([recursive] { EXPECT_EQ(recursive->trylock(), EBUSY); });
    other.join();
    // Taken three times (lock, lock, trylock), so three unlocks are needed before another thread
    // could have it.
    EXPECT_EQ(recursive->unlock(), 0);
    EXPECT_EQ(recursive->unlock(), 0);
    EXPECT_EQ(recursive->unlock(), 0);
    ADMPOSIXMutex* plain = ADMPOSIXMutex::alloc()->init();
    EXPECT_EQ(plain->lock(), 0);
    EXPECT_EQ(plain->unlock(), 0);
    plain->release();
    normal->release();
    recursive->release();
}

TEST(Semaphore, OneThreadTakesItAnotherGivesItBackAndNoReleaseIsLost) {
    ADMSemaphore* s = ADMSemaphore::newSemaphore();
    // The first take succeeds with no unlock before it, so a new semaphore starts with one unit;
    // the trylock after it finds none left.
    EXPECT_EQ(s->lock(), 0);
    EXPECT_EQ(s->trylock(), EBUSY);
    std::atomic<bool> released{false};
    std::thread giver([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Set before the unlock, so that a lock() which returns on account of that unlock is sure
        // to see it.
        released = true;
        s->unlock();
    });
    EXPECT_EQ(s->lock(), 0); // waits for the other thread
    EXPECT_TRUE(released.load());
    giver.join();
    // Two releases before the next take: both count (the worker's start and finish signals).
    EXPECT_EQ(s->unlock(), 0);
    EXPECT_EQ(s->unlock(), 0);
    // The count was zero after the waiting lock(), and two unlocks made it two. Two trylocks
    // succeed and the third gets EBUSY; a lock with only a free and a taken state would have
    // failed the second.
    EXPECT_EQ(s->trylock(), 0);
    EXPECT_EQ(s->trylock(), 0);
    EXPECT_EQ(s->trylock(), EBUSY);
    s->release();
}

// A worker whose run answers a fixed value, raises, or waits for its stop.
class TestWorker : public ADMWorkerThread {
    QV_OBJECT_CLASS(TestWorker)
public:
    // The mode is a plain field read on the worker's thread, so the tests change it only before a
    // start or once the earlier run has ended.
    enum Mode { Answer, Raise, RaiseStd, WaitForStop };
    Mode mode = Answer;
    std::atomic<bool> began{false};
    std::atomic<int> runs{0};
    // Each way out has its own mark: 7 for a body that waited, 42 for one that answered at once,
    // and no result when it throws.
    void* run() override {
        began = true;
        ++runs;
        switch (mode) {
        // No break is needed here: raise leaves by exception, so RaiseStd is not reached from this
        // case.
        case Raise:
            NSException::raise(NSGenericException, CFSTR("the body failed"));
        case RaiseStd:
            throw std::runtime_error("plain failure");
        case WaitForStop:
            // Polls shouldStop() every millisecond; the limit of 100000 rounds, at least 100
            // seconds, keeps a worker nobody stops from running on for ever.
            for (int i = 0; i < 100000 && !shouldStop(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return reinterpret_cast<void*>(7);
        case Answer:
            break;
        }
        return reinterpret_cast<void*>(42);
    }
};

} // namespace

const NSClass& TestWorker::classObject() {
    // The class is registered under "TTTestWorker", which is not its C++ name.
    static const NSClass c = NSClass::make<TestWorker, ADMWorkerThread>("TTTestWorker");
    return c;
}

namespace {

TEST(WorkerThread, ADetachedWorkerStartsOnlyOnceHandsOverAndAnswersItsResult) {
    TestWorker* w = TestWorker::alloc();
    w->setRunDetached();
    w->mode = TestWorker::WaitForStop;
    EXPECT_EQ(w->start(), 0);
    // Either sign will do: the thread may be running already without having reached the line that
    // sets began.
    EXPECT_TRUE(w->began.load() || w->isRunning()); // start returned after the thread began
    EXPECT_EQ(w->start(), -1);                      // one runs already
    EXPECT_EQ(w->stop(), reinterpret_cast<void*>(7));
    EXPECT_FALSE(w->isRunning());
    // A body that returns at once: stop still passes the hand-over and answers the stored result.
    w->mode = TestWorker::Answer;
    EXPECT_EQ(w->start(), 0);
    // Waits up to 5000 rounds for the body to end by itself, so that stop() below meets a finished
    // run and not a running one.
    for (int i = 0; i < 5000 && w->isRunning(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(w->stop(), reinterpret_cast<void*>(42));
    // A detached worker keeps its result, so a second stop() answers 42 again; a joinable one
    // answers null once it has been joined.
    EXPECT_EQ(w->stop(), reinterpret_cast<void*>(42));
    // One run waited and one answered. The refused start() in between ran no body, or this would
    // be 3.
    EXPECT_EQ(w->runs.load(), 2);
    w->release();
}

TEST(WorkerThread, AJoinableWorkerIsJoinedByStopAndCanRunAgain) {
    TestWorker* w = TestWorker::alloc();
    w->mode = TestWorker::WaitForStop;
    EXPECT_EQ(w->start(), 0);
    EXPECT_EQ(w->start(), -1);
    EXPECT_EQ(w->stop(), reinterpret_cast<void*>(7));
    EXPECT_EQ(w->stop(), nullptr); // nothing left to join
    w->mode = TestWorker::Answer;
    EXPECT_EQ(w->start(), 0);
    EXPECT_EQ(w->stop(), reinterpret_cast<void*>(42));
    // Ended without stop: a new start joins the old thread first.
    EXPECT_EQ(w->start(), 0);
    // The run must be over before the next start(), which would otherwise answer -1 as it does
    // above.
    for (int i = 0; i < 5000 && w->isRunning(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(w->start(), 0);
    EXPECT_EQ(w->stop(), reinterpret_cast<void*>(42));
    w->release();
}

// Tries both kinds of exception with both kinds of thread, four fresh workers in all. The
// exception must stay inside the worker's thread, since one that escapes a thread's function ends
// the whole process.
TEST(WorkerThread, TheBaseRunRaisesAndAWorkerThatRaisesStillEndsItsHandOver) {
    for (TestWorker::Mode mode : {TestWorker::Raise, TestWorker::RaiseStd}) {
        for (bool detached : {true, false}) {
            TestWorker* w = TestWorker::alloc();
            w->mode = mode;
            if (detached) {
                w->setRunDetached();
            }
            EXPECT_EQ(w->start(), 0);
            // Without the finish signal on the error path this would wait for ever.
            auto done = std::async(std::launch::async, [w] { return w->stop(); });
            // stop() runs on another thread so that this one can put a time limit on it.
            ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
            // Null stands for a run that threw; it cannot be mistaken for the 7 or 42 of a body
            // that returned.
            EXPECT_EQ(done.get(), nullptr);
            EXPECT_FALSE(w->isRunning());
            // And it can start again.
            w->mode = TestWorker::Answer;
            EXPECT_EQ(w->start(), 0);
            EXPECT_EQ(w->stop(), reinterpret_cast<void*>(42));
            w->release();
        }
    }
    // The plain worker does not know what to run.
    ADMWorkerThread* base = ADMWorkerThread::alloc()->init();
    // Called directly, run() throws to its caller. Through start() the same exception stays on the
    // worker's thread and stop() answers null.
    EXPECT_THROW(base->run(), NSException);
    base->setRunDetached();
    EXPECT_EQ(base->start(), 0);
    EXPECT_EQ(base->stop(), nullptr);
    base->release();
}

TEST(WorkerThread, TheRaisedExceptionIsLogged) {
    const std::string levelFile = std::string(QV_DMF_LOG_DIR) + "/DMFLogLevel";
    // The worker's thread has no logger of its own: its message goes to the default file.
    const std::string defaultLog = std::string(QV_DMF_LOG_DIR) + "/DMF_devicemodel_thread_tests.log";
    ::mkdir(QV_DMF_LOG_DIR, 0755);
    // The level has to be in place before the worker raises, so that its error is written.
    WriteFile(levelFile, "errors");
    // The log may hold text from earlier runs. Only what follows this size is examined: with 300
    // bytes there before, the check starts at offset 300.
    size_t before = ReadFile(defaultLog).size();
    TestWorker* w = TestWorker::alloc();
    w->mode = TestWorker::Raise;
    w->setRunDetached();
    EXPECT_EQ(w->start(), 0);
    // Waits for the run to end; the log is read only after that.
    w->stop();
    w->release();
    std::string text = ReadFile(defaultLog).substr(before);
    // rfind with position 0 matches only at the start, so the error entry must be the first thing
    // added to the log.
    EXPECT_EQ(text.rfind("E  [", 0), 0u) << text;
    EXPECT_NE(text.find("] ADMWorkerThread: NSException thrown. the body failed...\n"), std::string::npos)
        << text;
    std::remove(levelFile.c_str());
}

// Shared between the test and the actions on the discovery thread. The mutex guards both vectors,
// and heldByOthers counts probes that got the thread's lock during an action, so it must stay 0.
// The thread pointer is borrowed and set before the first action is posted.
struct ActionLog {
    std::mutex lock;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    ADMDiscoveryThread* thread = nullptr;
    std::atomic<int> heldByOthers{0};
};

struct ActionArg {
    ActionLog* log;
    int index;
};

// Runs on the discovery thread. The probe is a separate thread because a recursive lock would let
// its holder in again, and it is joined before the action returns so that it tests the lock only
// while the action runs.
void RecordAction(void* arg) {
    auto* a = static_cast<ActionArg*>(arg);
    // The thread's lock is held while an action runs: another thread cannot take it now.
    std::thread probe([a] {
        if (a->log->thread->lockObject()->trylock() == 0) {
            a->log->thread->lockObject()->unlock();
            a->log->heldByOthers++;
        }
    });
    probe.join();
    std::lock_guard<std::mutex> g(a->log->lock);
    a->log->order.push_back(a->index);
    a->log->threads.push_back(std::this_thread::get_id());
}

TEST(DiscoveryThread, ActionsRunInOrderOnItsRunLoopUnderItsLock) {
    ADMDiscoveryThread* t = ADMDiscoveryThread::alloc()->init();
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->runLoop(), nullptr); // ready when init returns
    EXPECT_EQ(t->performAction(nullptr, nullptr), nullptr);
    ActionLog log;
    log.thread = t;
    std::vector<ActionArg> args;
    // The vector is filled before any address is taken from it: a later push_back could move the
    // elements and leave posted actions with dangling pointers.
    for (int i = 0; i < 20; ++i) {
        args.push_back(ActionArg{&log, i});
    }
    std::vector<IDMLock*> waits;
    for (auto& a : args) {
        IDMLock* done = t->performAction(&RecordAction, &a);
        ASSERT_NE(done, nullptr);
        waits.push_back(done);
    }
    for (IDMLock* done : waits) {
        // Taking the lock waits for its action; it is then given back and released, as the caller
        // owns it.
        done->lock();
        done->unlock();
        done->release();
    }
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i) {
        expected.push_back(i);
    }
    // Read without the log's mutex, since every action has been waited for by now.
    EXPECT_EQ(log.order, expected);
    EXPECT_EQ(log.heldByOthers.load(), 0);
    for (auto id : log.threads) {
        EXPECT_NE(id, std::this_thread::get_id());
        EXPECT_EQ(id, log.threads.front());
    }
    // Another thread takes the lock: the next action waits for it.
    EXPECT_EQ(t->lock(), 0);
    std::atomic<bool> ran{false};
    IDMLock* done =
        t->performAction([](void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }, &ran);
    // Gives the action time to run if the lock did not hold it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(ran.load());
    // Must come before done->lock(): the action needs this lock, and waiting for it while holding
    // the lock would never end.
    EXPECT_EQ(t->unlock(), 0);
    done->lock();
    done->unlock();
    done->release();
    EXPECT_TRUE(ran.load());
    // Freeing stops the run loop and waits for the thread.
    t->release();
}

TEST(SharedDiscoveryThread, LivesFromTheFirstHolderToTheLast) {
    NSAutoreleasePool pool;
    ADMServiceDiscoveryBase* a = ADMServiceDiscoveryBase::alloc();
    ADMServiceDiscoveryBase* b = ADMServiceDiscoveryBase::alloc();
    // Without a hold on the shared thread each call is refused, with -1 or null, and performAction
    // leaves no lock to release.
    EXPECT_EQ(a->lock(), -1);
    EXPECT_EQ(a->unlock(), -1);
    EXPECT_EQ(a->runloop(), nullptr);
    EXPECT_EQ(a->lockObject(), nullptr);
    EXPECT_EQ(a->performAction(&ADMDiscoveryThread_StopRunLoop, nullptr), nullptr);
    a->retainThread();
    CFRunLoopRef first = a->runloop();
    ASSERT_NE(first, nullptr);
    b->retainThread();
    EXPECT_EQ(b->runloop(), first); // one thread for both
    EXPECT_EQ(b->lock(), 0);
    EXPECT_EQ(a->lock(), 0); // recursive, same caller thread
    EXPECT_EQ(a->unlock(), 0);
    EXPECT_EQ(b->unlock(), 0);
    a->releaseThread();
    EXPECT_EQ(b->runloop(), first); // still running for b
    std::atomic<int> hits{0};
    IDMLock* done = b->performAction([](void* n) { ++*static_cast<std::atomic<int>*>(n); }, &hits);
    ASSERT_NE(done, nullptr);
    done->lock();
    done->unlock();
    done->release();
    EXPECT_EQ(hits.load(), 1);
    b->releaseThread();
    EXPECT_EQ(b->runloop(), nullptr); // stopped with the last holder
    // The holders went 0, 1, 2, 1, 0. This extra release must not take the count below zero, or
    // the retain that follows would not start a new thread.
    b->releaseThread();               // nothing left to drop
    a->retainThread();
    EXPECT_NE(a->runloop(), nullptr); // a new thread
    a->releaseThread();
    a->release();
    b->release();
}

void TimerNeverFires(CFRunLoopTimerRef, void*) {}

TEST(InvalidateHelper, InvalidatesATimerOnTheThreadOfItsRunLoop) {
    ADMDiscoveryThread* t = ADMDiscoveryThread::alloc()->init();
    ASSERT_NE(t, nullptr);
    ADMInvalidateHelper* helper = ADMInvalidateHelper::alloc()->init();
    // Due in a million seconds, over eleven days, so the timer can only become invalid through the
    // helper.
    CFRunLoopTimerRef timer =
        CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + 1e6, 0, 0, 0, &TimerNeverFires, nullptr);
    CFRunLoopAddTimer(t->runLoop(), timer, kCFRunLoopDefaultMode);
    CFRetain(timer); // ours; the helper takes over the other
    // With the timer, run loop or mode missing the helper answers false, leaves the timer valid
    // and takes over no reference.
    EXPECT_FALSE(helper->invalidateTimer(nullptr, t->runLoop(), kCFRunLoopDefaultMode));
    EXPECT_FALSE(helper->invalidateTimer(timer, nullptr, kCFRunLoopDefaultMode));
    EXPECT_FALSE(helper->invalidateTimer(timer, t->runLoop(), nullptr));
    EXPECT_TRUE(CFRunLoopTimerIsValid(timer));
    EXPECT_TRUE(helper->invalidateTimer(timer, t->runLoop(), kCFRunLoopDefaultMode));
    EXPECT_FALSE(CFRunLoopTimerIsValid(timer));
    EXPECT_FALSE(CFRunLoopContainsTimer(t->runLoop(), timer, kCFRunLoopDefaultMode));
    // Creation gave one reference, the run loop added its own and CFRetain a third. Invalidation
    // drops the run loop's and the helper gives up the one it took over, which leaves ours.
    EXPECT_EQ(CFGetRetainCount(timer), 1);
    CFRelease(timer);
    helper->release();
    t->release();
}

} // namespace
