// Run loops: modes, sources, timers, ports, nesting, stopping, waking from other threads.

#include <foundation/NSDate.h>
#include <foundation/NSException.h>
#include <foundation/NSPort.h>
#include <foundation/NSRunLoop.h>
#include <foundation/NSThread.h>
#include <foundation/QVClock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// A mode in which nothing runs unless a test adds it. Tests on one thread share that thread's run
// loop, so what they add must also be ended or removed.
const CFStringRef kOtherMode = CFSTR("test.other.mode");

// Entries can be added from timer callbacks while a test reads them, so both methods take the
// lock. take() also empties the list, so each check sees only what was logged since the last one.
struct Log {
    std::mutex lock;
    std::vector<std::string> entries;
    void add(std::string s) {
        std::lock_guard<std::mutex> g(lock);
        entries.push_back(std::move(s));
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> g(lock);
        return std::exchange(entries, {});
    }
};

// The timer's context carries a plain pointer to this and no retain callback, so the struct must
// outlive the timer's last firing.
struct TimerInfo {
    Log* log;
    std::string name;
    std::function<void(CFRunLoopTimerRef)> extra;
};

void TimerFired(CFRunLoopTimerRef timer, void* info) {
    auto* t = static_cast<TimerInfo*>(info);
    // Logged before extra runs, so what a nested run logs comes after the timer that started it.
    t->log->add(t->name);
    if (t->extra) {
        t->extra(timer);
    }
}

// An interval of 0 makes a one-shot timer. The caller owns the returned reference; adding the
// timer to a run loop does not use it up.
CFRunLoopTimerRef MakeTimer(TimerInfo* info, CFAbsoluteTime when, CFTimeInterval interval = 0) {
    CFRunLoopTimerContext ctx{};
    ctx.info = info;
    return CFRunLoopTimerCreate(nullptr, when, interval, 0, 0, &TimerFired, &ctx);
}

struct SourceInfo {
    std::atomic<int> performed{0};
    std::atomic<std::thread::id> thread{};
    std::function<void()> extra;
};

void SourcePerform(void* info) {
    auto* s = static_cast<SourceInfo*>(info);
    // Stored before the count goes up, so a thread that sees the new count also sees which thread
    // performed the source.
    s->thread = std::this_thread::get_id();
    s->performed++;
    if (s->extra) {
        s->extra();
    }
}

CFRunLoopSourceRef MakeSource(SourceInfo* info, CFIndex order = 0) {
    // Zeroing the context leaves the other callbacks null. Such a source does nothing until it is
    // signalled, and a sleeping run loop must be woken as well.
    CFRunLoopSourceContext ctx{};
    ctx.info = info;
    ctx.perform = &SourcePerform;
    return CFRunLoopSourceCreate(nullptr, order, &ctx);
}

TEST(RunLoop, AnEmptyModeFinishesAtOnce) {
    EXPECT_EQ(CFRunLoopRunInMode(kOtherMode, 10, false), kCFRunLoopRunFinished);
    // With the date in the distant future, only the empty mode can make this return.
    EXPECT_FALSE(NSRunLoop::currentRunLoop()->runModeBeforeDate(kOtherMode, NSDate::distantFuture()));
}

TEST(RunLoop, TimersFireInDateOrderOneShotsEndAndOnlyTheirModeRunsThem) {
    QVScopedVirtualClock scoped(100.0);
    Log log;
    TimerInfo late{&log, "late", nullptr}, early{&log, "early", nullptr}, other{&log, "other mode", nullptr};
    CFRunLoopTimerRef t2 = MakeTimer(&late, 102.0);
    CFRunLoopTimerRef t1 = MakeTimer(&early, 101.0);
    // Due before the other two, yet the next date of the default mode is 101.0, because a mode
    // counts only its own timers.
    CFRunLoopTimerRef t3 = MakeTimer(&other, 100.5);
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    // The later timer is added first, so the expected order can come only from the dates.
    CFRunLoopAddTimer(rl, t2, kCFRunLoopDefaultMode);
    CFRunLoopAddTimer(rl, t1, kCFRunLoopDefaultMode);
    CFRunLoopAddTimer(rl, t3, kOtherMode);
    EXPECT_EQ(CFRunLoopGetNextTimerFireDate(rl, kCFRunLoopDefaultMode), 101.0);

    // Both one-shot timers fire, in date order; then the mode is empty and the run finishes.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, false), kCFRunLoopRunFinished);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"early", "late"}));
    EXPECT_FALSE(CFRunLoopTimerIsValid(t1));
    EXPECT_FALSE(CFRunLoopTimerIsValid(t2));
    // The clock stands at the last firing, not at the ten-second limit of 110.0: the run ended
    // when its mode became empty.
    EXPECT_EQ(scoped.clock().now(), 102.0);
    // Its date of 100.5 has passed, but its mode has not run yet, so it is still valid and fires
    // in the run below.
    EXPECT_TRUE(CFRunLoopTimerIsValid(t3));
    EXPECT_EQ(CFRunLoopRunInMode(kOtherMode, 10, false), kCFRunLoopRunFinished);
    EXPECT_EQ(log.take(), std::vector<std::string>{"other mode"});
    for (CFRunLoopTimerRef t : {t1, t2, t3}) {
        CFRelease(t);
    }
}

TEST(RunLoop, ATimerWhoseCallbackRunsTheRunLoopIsNotFiredAgainByThatNestedRun) {
    QVScopedVirtualClock scoped(100.0);
    Log log;
    TimerInfo other{&log, "other", nullptr};
    // Falls inside the nested run, which starts at 101.0 and may last until 103.0, so it is this
    // timer that the nested run fires.
    CFRunLoopTimerRef second = MakeTimer(&other, 101.5);
    int depth = 0;
    TimerInfo outer{&log, "outer", [&](CFRunLoopTimerRef) {
                        // A modal run, or "run until a date", inside the callback (once: a timer
                        // fired again would otherwise nest without end).
                        if (++depth == 1) {
                            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 2.0, false);
                        }
                    }};
    CFRunLoopTimerRef once = MakeTimer(&outer, 101.0);
    int ticks = 0;
    TimerInfo ticking{&log, "repeat", [&](CFRunLoopTimerRef) {
                          if (++ticks == 1) {
                              // Lasts from 104.0 to 105.0, so the repeating timer's next dates,
                              // 104.5 and 105.0, pass while its callback is still running.
                              CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, false);
                          }
                      }};
    CFRunLoopTimerRef repeat = MakeTimer(&ticking, 104.0, 0.5);
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    CFRunLoopAddTimer(rl, once, kCFRunLoopDefaultMode);
    CFRunLoopAddTimer(rl, second, kCFRunLoopDefaultMode);
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 3.0, false);
    // The nested run fired the other timer, not the one whose callback it runs in.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"outer", "other"}));
    EXPECT_FALSE(CFRunLoopTimerIsValid(once));
    // A repeating timer does not fire inside its own callback either: once a pass, not once a tick.
    CFRunLoopAddTimer(rl, repeat, kCFRunLoopDefaultMode);
    // Makes the repeating timer due at once, so the following run of zero seconds fires it in a
    // single pass.
    scoped.clock().set(104.0);
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"repeat"}));
    // The timer would otherwise stay in the shared default mode and point at ticking after this
    // function has returned.
    CFRunLoopTimerInvalidate(repeat);
    for (CFRunLoopTimerRef t : {once, second, repeat}) {
        CFRelease(t);
    }
}

TEST(RunLoop, RepeatingTimersSkipMissedDatesAndHonourADateSetByTheirCallback) {
    QVScopedVirtualClock scoped(0.0);
    Log log;
    TimerInfo info{&log, "tick", nullptr};
    CFRunLoopTimerRef t = MakeTimer(&info, 1.0, 1.0);
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    CFRunLoopAddTimer(rl, t, kCFRunLoopDefaultMode);
    scoped.clock().set(4.5); // dates 1, 2, 3 and 4 passed unattended: one firing, next at 5
    // The repeating timer stays in the mode, so the run ends by its time limit and not as
    // finished.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);
    EXPECT_EQ(log.take().size(), 1u);
    EXPECT_EQ(CFRunLoopTimerGetNextFireDate(t), 5.0);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 2.0, false), kCFRunLoopRunTimedOut); // until 6.5
    EXPECT_EQ(log.take().size(), 2u);                                                        // at 5 and 6
    EXPECT_TRUE(CFRunLoopTimerDoesRepeat(t));

    // A new date set while the callback runs is kept instead of the interval's.
    info.extra = [](CFRunLoopTimerRef timer) { CFRunLoopTimerSetNextFireDate(timer, 100.0); };
    // Runs from 6.5 to 7.5, so the timer fires at 7. Without the date set in its callback the next
    // one would be 8.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, false), kCFRunLoopRunTimedOut);
    EXPECT_EQ(CFRunLoopTimerGetNextFireDate(t), 100.0);
    CFRunLoopTimerInvalidate(t);
    EXPECT_FALSE(CFRunLoopContainsTimer(rl, t, kCFRunLoopDefaultMode));
    CFRelease(t);
}

TEST(RunLoop, ASourceSignalledFromAnotherThreadIsPerformedOnTheRunLoopsThread) {
    SourceInfo info;
    CFRunLoopSourceRef s = MakeSource(&info);
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    CFRunLoopAddSource(rl, s, kCFRunLoopDefaultMode);
    EXPECT_TRUE(CFRunLoopContainsSource(rl, s, kCFRunLoopDefaultMode));
    std::thread signaller([&] {
        // Wait until the run loop sleeps, so the wake-up is what makes it run the source.
        while (!CFRunLoopIsWaiting(rl)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        CFRunLoopSourceSignal(s);
        CFRunLoopWakeUp(rl);
    });
    // The true argument ends the run after one handled source. The 30 seconds only keep a lost
    // wake-up from hanging the test.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 30, true), kCFRunLoopRunHandledSource);
    signaller.join();
    EXPECT_EQ(info.performed.load(), 1);
    EXPECT_EQ(info.thread.load(), std::this_thread::get_id());
    // Not signalled again: a short run times out.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true), kCFRunLoopRunTimedOut);
    // An invalidated source leaves the mode empty.
    CFRunLoopSourceInvalidate(s);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1, true), kCFRunLoopRunFinished);
    CFRelease(s);
}

TEST(RunLoop, StopEndsTheInnermostRunOnlyAndCanComeFromAnotherThread) {
    // Never signalled; it is there so that neither mode is empty, since a run in an empty mode
    // would finish before it could be stopped.
    SourceInfo keepAlive;
    CFRunLoopSourceRef s = MakeSource(&keepAlive);
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    CFRunLoopAddSource(rl, s, kCFRunLoopDefaultMode);
    CFRunLoopAddSource(rl, s, kOtherMode);

    // A callback of the default mode runs the other mode; stopping ends that nested run, and the
    // outer one goes on until stopped itself.
    Log log;
    TimerInfo nested{&log, "outer timer", nullptr};
    nested.extra = [&](CFRunLoopTimerRef) {
        // Waiting for the loop to sleep makes sure that the nested run is the one stopped. The
        // thread is detached, so it copies rl instead of referring to the callback's variables.
        std::thread([rl] {
            while (!CFRunLoopIsWaiting(rl)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            CFRunLoopStop(rl);
        }).detach();
        EXPECT_EQ(CFRunLoopRunInMode(kOtherMode, 30, false), kCFRunLoopRunStopped);
        log.add("nested stopped");
        // Started once the nested run has returned, so the loop next sleeps in the outer run. The
        // mode check confirms that before the stop.
        std::thread([rl] {
            while (!CFRunLoopIsWaiting(rl)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            CFStringRef mode = CFRunLoopCopyCurrentMode(rl);
            EXPECT_TRUE(CFEqual(mode, kCFRunLoopDefaultMode));
            CFRelease(mode);
            CFRunLoopStop(rl);
        }).detach();
    };
    // Due at once by the real clock; this test cannot use the virtual one for its sleeping loop
    // and real threads to meet.
    CFRunLoopTimerRef t = MakeTimer(&nested, CFAbsoluteTimeGetCurrent());
    CFRunLoopAddTimer(rl, t, kCFRunLoopDefaultMode);
    // Has no time limit: with the source keeping the mode filled, only the second stop ends it.
    CFRunLoopRun();
    EXPECT_EQ(log.take(), (std::vector<std::string>{"outer timer", "nested stopped"}));
    // Not running: a stop is ignored, and a later run is not ended by it.
    CFRunLoopStop(rl);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false), kCFRunLoopRunTimedOut);
    // Outside a run there is no current mode, so there is nothing to release.
    EXPECT_EQ(CFRunLoopCopyCurrentMode(rl), nullptr);
    CFRunLoopSourceInvalidate(s);
    CFRelease(s);
    CFRelease(t);
}

TEST(RunLoop, ASourceInTwoRunLoopsIsPerformedOnceAndSurvivesTheirThreads) {
    SourceInfo info;
    CFRunLoopSourceRef s = MakeSource(&info);
    std::promise<CFRunLoopRef> firstLoop;
    std::atomic<bool> done{false};
    std::thread first([&] {
        CFRunLoopRef rl = CFRunLoopGetCurrent();
        CFRunLoopAddSource(rl, s, kCFRunLoopDefaultMode);
        // The loop belongs to its thread and could go away when that ends. This reference keeps it
        // usable here until it is released after the join.
        CFRetain(rl);
        // Published only after the source is added, so the first signal already finds it in both
        // loops.
        firstLoop.set_value(rl);
        while (!done) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
        }
    });
    CFRunLoopRef rl1 = firstLoop.get_future().get();
    CFRunLoopRef rl2 = CFRunLoopGetCurrent();
    CFRunLoopAddSource(rl2, s, kCFRunLoopDefaultMode);
    for (int i = 0; i < 20; ++i) {
        CFRunLoopSourceSignal(s);
        CFRunLoopWakeUp(rl1);
        CFRunLoopWakeUp(rl2);
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
        // Signals sent before a source is performed merge into one, so each must be performed
        // before the next is sent. Otherwise twenty signals could give fewer than twenty
        // performances.
        while (info.performed.load() < i + 1) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
        }
    }
    done = true;
    first.join();
    // Twenty signals, twenty performances, whichever loop got them.
    EXPECT_EQ(info.performed.load(), 20);
    CFRelease(rl1); // the first thread's run loop goes away now; the source must not keep a dangling entry
    CFRunLoopSourceSignal(s);
    CFRunLoopSourceInvalidate(s);
    CFRelease(s);
}

TEST(RunLoop, PortMessagesFromSeveralThreadsArriveInEachSendersOrderOnTheRunLoopThread) {
    NSAutoreleasePool pool;
    struct Receiver : NSPortDelegate {
        std::vector<std::pair<int, int>> got; // (sender, sequence)
        std::thread::id thread;
        void handlePortMessage(NSPortMessage* m) override {
            // No lock is needed for these fields: messages are delivered on the run loop's thread,
            // which is also the one that reads them.
            thread = std::this_thread::get_id();
            CFDataRef d = static_cast<CFDataRef>(CFArrayGetValueAtIndex(m->components(), 0));
            int v[2];
            CFDataGetBytes(d, CFRangeMake(0, sizeof v), reinterpret_cast<UInt8*>(v));
            got.emplace_back(v[0], v[1]);
        }
    } receiver;
    NSMachPort* port = NSMachPort::port();
    port->setDelegate(&receiver);
    NSRunLoop* rl = NSRunLoop::currentRunLoop();
    rl->addPort(port, kCFRunLoopDefaultMode);
    constexpr int kSenders = 4, kEach = 200;
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([port, s] {
            // Autorelease pools belong to a thread, so each sender needs its own for the messages
            // and dates it makes.
            NSAutoreleasePool threadPool;
            for (int i = 0; i < kEach; ++i) {
                int v[2] = {s, i};
                CFDataRef d = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(v), sizeof v);
                CFArrayRef parts =
                    CFArrayCreate(nullptr, reinterpret_cast<const void**>(&d), 1, &kCFTypeArrayCallBacks);
                NSPortMessage* m =
                    NSAutorelease(NSPortMessage::alloc()->initWithSendPort(port, nullptr, parts));
                // The senders are faster than the receiver may be, so a send can find the port
                // full and wait for room, up to 30 seconds.
                EXPECT_TRUE(m->sendBeforeDate(NSDate::dateWithTimeIntervalSinceNow(30)));
                CFRelease(parts);
                CFRelease(d);
            }
        });
    }
    // Bounds the whole wait, so a lost message ends in a failed count below and not in an endless
    // loop.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (receiver.got.size() < static_cast<size_t>(kSenders * kEach) &&
           std::chrono::steady_clock::now() < deadline) {
        EXPECT_TRUE(rl->runModeBeforeDate(kCFRunLoopDefaultMode, NSDate::dateWithTimeIntervalSinceNow(1)));
    }
    for (auto& t : senders) {
        t.join();
    }
    ASSERT_EQ(receiver.got.size(), static_cast<size_t>(kSenders * kEach));
    EXPECT_EQ(receiver.thread, std::this_thread::get_id());
    std::vector<int> next(kSenders, 0);
    for (auto [sender, seq] : receiver.got) {
        // Senders may interleave, but each one's numbers must rise by one: (0,0), (1,0), (0,1)
        // passes, while (0,1) before (0,0) fails.
        EXPECT_EQ(seq, next[sender]++);
    }
    rl->removePort(port, kCFRunLoopDefaultMode);
    // With the port removed the mode is empty, so this answers false instead of waiting for its
    // date.
    EXPECT_FALSE(rl->runModeBeforeDate(kCFRunLoopDefaultMode, NSDate::dateWithTimeIntervalSinceNow(1)));
    port->invalidate();
}

TEST(RunLoop, AFullPortMakesSendersWaitUntilTheirDateAndAnInvalidPortRaises) {
    QVScopedVirtualClock scoped(0);
    NSAutoreleasePool pool;
    NSMachPort* port = NSMachPort::port();
    CFArrayRef parts = CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
    for (size_t i = 0; i < NSPort::kCapacity; ++i) {
        // Nothing is scheduled to receive yet, so the messages pile up until the port is exactly
        // full.
        ASSERT_TRUE(port->sendBeforeDate(NSDate::dateWithTimeIntervalSinceNow(5), parts, nullptr, 0));
    }
    EXPECT_FALSE(port->sendBeforeDate(NSDate::dateWithTimeIntervalSinceNow(5), parts, nullptr, 0));
    EXPECT_EQ(scoped.clock().now(), 5.0); // it waited its five seconds
    // Scheduling delivers what waited; then there is room again.
    struct Counter : NSPortDelegate {
        size_t n = 0;
        void handlePortMessage(NSPortMessage*) override { ++n; }
    } counter;
    port->setDelegate(&counter);
    // The delegate is set first, so it is in place when the waiting messages are delivered.
    port->scheduleInRunLoop(NSRunLoop::currentRunLoop(), kOtherMode);
    EXPECT_EQ(CFRunLoopRunInMode(kOtherMode, 1, true), kCFRunLoopRunHandledSource);
    // The run returns after one handled source, so one performance must have delivered the whole
    // queue.
    EXPECT_EQ(counter.n, NSPort::kCapacity);
    EXPECT_TRUE(port->sendBeforeDate(nullptr, parts, nullptr, 0));
    port->invalidate();
    EXPECT_FALSE(port->isValid());
    EXPECT_THROW(port->sendBeforeDate(nullptr, parts, nullptr, 0), NSException);
    // Invalidating took the port out of the mode, so the run finds it empty and finishes.
    EXPECT_EQ(CFRunLoopRunInMode(kOtherMode, 1, true), kCFRunLoopRunFinished);
    CFRelease(parts);
}

class TimerTarget : public NSObject {
    QV_OBJECT_CLASS(TimerTarget)
public:
    void timerFired(NSTimer* timer) {
        ++fired;
        // Keeps a plain pointer without retaining it, which suffices here because the test passes
        // a constant string.
        lastUserInfo = timer->userInfo();
    }
    int fired = 0;
    id lastUserInfo = nullptr;
};

} // namespace

// The listed "timerFired:" is what lets a timer reach the method by selector. The runtime name is
// "RLTimerTarget", not the C++ name.
const NSClass& TimerTarget::classObject() {
    static const NSClass c =
        NSClass::make<TimerTarget, NSObject>("RLTimerTarget").method<&TimerTarget::timerFired>("timerFired:");
    return c;
}
QV_REGISTER_CLASS(TimerTarget);

namespace {

TEST(RunLoop, ObjectTimersSendTheirSelectorAndHoldTheirTargetUntilInvalidated) {
    QVScopedVirtualClock scoped(0);
    NSAutoreleasePool pool;
    TimerTarget* target = TimerTarget::alloc();
    NSTimer* timer = NSTimer::scheduledTimerWithTimeInterval(2.0, NSId(target), QV_SEL("timerFired:"),
                                                             CFSTR("info"), true);
    // One reference from alloc and one held by the timer, which drops it again when invalidated.
    EXPECT_EQ(target->retainCount(), 2);
    // Runs from 0 to 5 on the virtual clock; the third date, 6, lies beyond it.
    NSRunLoop::currentRunLoop()->runUntilDate(NSDate::dateWithTimeIntervalSinceNow(5));
    EXPECT_EQ(target->fired, 2); // at 2 and 4
    EXPECT_EQ(target->lastUserInfo, CFSTR("info"));
    // Firing by hand sends the selector at once and, as the timer repeats, leaves it valid.
    timer->fire();
    EXPECT_EQ(target->fired, 3);
    EXPECT_TRUE(timer->isValid());
    timer->invalidate();
    EXPECT_EQ(target->retainCount(), 1);
    // A repeating timer of interval 0 keeps repeating (at the smallest interval).
    NSTimer* zero = NSTimer::timerWithTimeInterval(0, NSId(target), QV_SEL("timerFired:"), nullptr, true);
    EXPECT_GT(zero->timeInterval(), 0.0);
    // This timer holds the target as well, so it is invalidated before the test gives up its own
    // reference.
    zero->invalidate();
    target->release();
}

} // namespace
