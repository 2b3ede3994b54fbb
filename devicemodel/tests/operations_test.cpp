// Schedulable operations and the functional-service base classes: flags, run-loop bindings, the
// synchronous run in run quanta and an operation that ends at its limit date.

#include "dm_test_util.h"

#include <devicemodel/ADMAuthenticationInfo.h>
#include <devicemodel/ADMFunctionalServiceImp.h>
#include <devicemodel/ADMServiceInfoImp.h>
#include <devicemodel/DMConstants.h>

#include <foundation/NSDate.h>
#include <foundation/NSException.h>
#include <foundation/NSThread.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using dmtest::S;
using dmtest::Text;

namespace {

// The steady clock does not move when the system time is set, so the time bounds checked below
// hold for real elapsed time.
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The caller owns the returned reference and must adopt or release it, as the fixture's info
// member does.
NSObject* NewServiceInfo() {
    return ADMServiceInfoImp::alloc()->initWithURI(CFSTR("socket://192.0.2.7/?bidi"), kPrinterDeviceClass);
}

// An operation whose work takes workSeconds; a limit date ends it earlier with a time-out error.
class TestTimedOperation : public ADMSchedulableOperation {
    QV_OBJECT_CLASS(TestTimedOperation)
public:
    // Read once, in scheduleOperation(), so it has to be set before the operation is scheduled.
    double workSeconds = 0;
    // A log of every binding ever made. removeFromRunLoop() leaves it alone, so a test can still
    // see where the operation ran after the run is over.
    std::vector<std::pair<NSRunLoop*, std::string>> scheduledIn;

    void scheduleInRunLoop(NSRunLoop* runLoop, CFStringRef mode) override {
        scheduledIn.emplace_back(runLoop, Text(mode));
        // The bindings have to be in place before scheduleOperation(), because addTimer() puts
        // each new timer only into the bindings it finds at that moment.
        bindings_.emplace_back(runLoop, mode);
    }
    void removeFromRunLoop(NSRunLoop* runLoop, CFStringRef mode) override {
        for (auto it = bindings_.begin(); it != bindings_.end(); ++it) {
            if (it->first == runLoop && CFEqual(it->second, mode)) {
                // The timers leave this one mode only; they stay valid and can still fire through
                // another binding.
                for (auto& t : timers_) {
                    CFRunLoopRemoveTimer(runLoop, t, mode);
                }
                // Erasing makes the iterator invalid, so the loop has to stop here. One call
                // therefore undoes one binding.
                bindings_.erase(it);
                break;
            }
        }
    }
    void scheduleOperation() override {
        // The base goes first: it clears the finished and succeeded flags and the error of an
        // earlier run and marks the operation active. finish() depends on the cleared finished
        // flag, since it returns at once when the flag is set.
        ADMSchedulableOperation::scheduleOperation();
        // With workSeconds 0 the fire time is already reached, yet the work still ends only when a
        // bound run loop next runs in a bound mode, not inside this call.
        addTimer(CFAbsoluteTimeGetCurrent() + workSeconds, &WorkDone);
        // Both timers may be pending together. With 30 seconds of work and a limit 0.7 seconds
        // away, LimitReached fires first and finish() then cancels the work timer.
        if (limitDate() != nullptr) {
            addTimer(CFDateGetAbsoluteTime(limitDate()), &LimitReached);
        }
    }
    // The timers hold a bare pointer to this object, so they must be made invalid before it goes,
    // or a run loop that still holds one would call into freed memory.
    ~TestTimedOperation() override {
        for (auto& t : timers_) {
            CFRunLoopTimerInvalidate(t);
        }
    }

private:
    void addTimer(CFAbsoluteTime at, CFRunLoopTimerCallBack callback) {
        // The null retain and release callbacks mean that a timer does not keep the operation
        // alive; whoever schedules the operation must hold it for as long as it should run.
        CFRunLoopTimerContext context{0, this, nullptr, nullptr, nullptr};
        // The interval of 0 makes a timer that fires once. Adopting takes over the reference from
        // the Create call.
        NSRef<CFRunLoopTimerRef> timer =
            NSRef<CFRunLoopTimerRef>::adopt(CFRunLoopTimerCreate(nullptr, at, 0, 0, 0, callback, &context));
        // One timer is shared by all the bindings, so it fires once, in whichever of the modes is
        // running first. Core Foundation lets a timer be in several modes, but of one run loop
        // only.
        for (auto& b : bindings_) {
            CFRunLoopAddTimer(b.first, timer, b.second);
        }
        timers_.push_back(timer);
    }
    // The single way to end for both timers; ok tells whether the work was done or the limit came
    // first.
    void finish(bool ok) {
        // The first ending wins. Without this check a second callback could turn a success into a
        // time-out or the reverse.
        if (isFinished()) {
            return;
        }
        if (!ok) {
            setError(static_cast<CFErrorRef>(const_cast<void*>(
                CFAutorelease(CFErrorCreate(nullptr, kCFErrorDomainPOSIX, 60 /* ETIMEDOUT */, nullptr)))));
        }
        // The error and the result are set before the finished flag, so code that waits for the
        // flag finds the final values.
        setOperationSucceed(ok);
        setFinished(true);
        setActive(false);
        // This stops the timer that lost the race as well as the one now firing; making a timer
        // invalid more than once does no harm.
        for (auto& t : timers_) {
            CFRunLoopTimerInvalidate(t);
        }
    }
    static void WorkDone(CFRunLoopTimerRef, void* info) {
        // info is the object pointer that addTimer() stored in the timer's context.
        static_cast<TestTimedOperation*>(info)->finish(true);
    }
    static void LimitReached(CFRunLoopTimerRef, void* info) {
        static_cast<TestTimedOperation*>(info)->finish(false);
    }

    std::vector<std::pair<NSRunLoop*, NSRef<CFStringRef>>> bindings_;
    std::vector<NSRef<CFRunLoopTimerRef>> timers_;
};

const NSClass& TestTimedOperation::classObject() {
    // Built on the first call and kept for the life of the process; the language makes this first
    // construction happen once even when threads race for it.
    static const NSClass c = NSClass::make<TestTimedOperation, ADMSchedulableOperation>("TestTimedOperation");
    return c;
}
QV_REGISTER_CLASS(TestTimedOperation);

struct Operations : ::testing::Test {
    // Declared before info, so it is destroyed after it: releasing the service info still has a
    // pool to work with.
    NSAutoreleasePool pool;
    NSRef<NSObject*> info = NSRef<NSObject*>::adopt(NewServiceInfo());

    // The reference from alloc goes to the returned NSRef, so the operation lives as long as the
    // test keeps that.
    NSRef<TestTimedOperation*> NewOperation(double work) {
        auto* op = static_cast<TestTimedOperation*>(TestTimedOperation::alloc()->initWithServiceInfo(info));
        op->workSeconds = work;
        return NSRef<TestTimedOperation*>::adopt(op);
    }
    NSRef<ADMOperationBasedFunctionalServiceImp*> NewService() {
        return NSRef<ADMOperationBasedFunctionalServiceImp*>::adopt(
            static_cast<ADMOperationBasedFunctionalServiceImp*>(
                ADMOperationBasedFunctionalServiceImp::alloc()->initWithServiceInfo(info)));
    }
};

TEST_F(Operations, MadeOnlyForAServiceInfoAndFlagsFollowTheirRules) {
    EXPECT_EQ(ADMSchedulableOperation::alloc()->init(), nullptr);
    EXPECT_EQ(ADMSchedulableOperation::alloc()->initWithServiceInfo(nullptr), nullptr);
    EXPECT_EQ(ADMFunctionalServiceImp::alloc()->init(), nullptr);

    NSRef<TestTimedOperation*> op = NewOperation(0);
    // cancel() takes effect only on an active operation; the same call further down, after
    // scheduling, does set the flag.
    op->cancel(); // never scheduled
    EXPECT_FALSE(op->isCanceled());
    // The error and the two flags are given leftover values here so that the checks after
    // scheduling prove they were cleared, not merely never set.
    op->setError(static_cast<CFErrorRef>(
        const_cast<void*>(CFAutorelease(CFErrorCreate(nullptr, kCFErrorDomainPOSIX, 1, nullptr)))));
    op->setFinished(true);
    op->setOperationSucceed(true);
    // The qualified name calls the base version directly. The override would also create timers;
    // here only the flag rules matter.
    op->ADMSchedulableOperation::scheduleOperation();
    EXPECT_TRUE(op->isActive());
    EXPECT_FALSE(op->isFinished());
    EXPECT_FALSE(op->isOperationSucceed());
    EXPECT_EQ(op->error(), nullptr);
    op->cancel();
    EXPECT_TRUE(op->isCanceled());

    // A value read before it is replaced stays valid until the scope ends.
    {
        // This pool is drained before the value is read back, so from then on the creator's
        // reference is gone and the operation's own hold has to keep the string alive.
        NSAutoreleasePool inner;
        op->setUserInfo(
            CFAutorelease(CFStringCreateWithCString(nullptr, "first job", kCFStringEncodingUTF8)));
    }
    CFStringRef before = static_cast<CFStringRef>(op->userInfo());
    {
        NSAutoreleasePool inner;
        op->setUserInfo(S("second job"));
        EXPECT_EQ(Text(before), "first job");
    }
    EXPECT_EQ(Text(static_cast<CFStringRef>(op->userInfo())), "second job");

    std::string text = Text(op->description());
    // The text shows that cancel() leaves isActive at YES and isFinished at NO: cancelling marks
    // the operation but does not end it.
    EXPECT_NE(
        text.find(" { delegate = (null), userInfo = second job, error = (null), isActive = YES, isFinished = "
                  "NO, isSucceeded = NO, isCanceled = YES"),
        std::string::npos)
        << text;
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // without fixing the address that follows.
    EXPECT_EQ(text.rfind("<TestTimedOperation: 0x", 0), 0u) << text;

    // The base's run-loop methods are for subclasses.
    NSRef<ADMSchedulableOperation*> base = NSRef<ADMSchedulableOperation*>::adopt(
        static_cast<ADMSchedulableOperation*>(ADMSchedulableOperation::alloc()->initWithServiceInfo(info)));
    // This is why TestTimedOperation overrides both run-loop methods without calling the base.
    EXPECT_THROW(base->scheduleInRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode), NSException);
}

TEST_F(Operations, PerformRunsRunQuantaUntilTheOperationFinishes) {
    NSRef<ADMOperationBasedFunctionalServiceImp*> service = NewService();
    NSRef<TestTimedOperation*> op = NewOperation(1.2);
    auto start = std::chrono::steady_clock::now();
    // The call blocks and drives the current run loop itself. The finished flag is looked at
    // between quanta of 0.5 seconds, so work of 1.2 seconds ends in the third quantum and the call
    // returns at about 1.5.
    service->performOperation(op);
    double took = Seconds(start);
    EXPECT_TRUE(op->isFinished());
    EXPECT_TRUE(op->isOperationSucceed());
    EXPECT_GE(took, 1.2);
    EXPECT_LT(took, 1.5 + 0.4); // three quanta, with room for a loaded machine
    ASSERT_EQ(op->scheduledIn.size(), 1u);
    EXPECT_EQ(op->scheduledIn[0].first, NSRunLoop::currentRunLoop());
    // The operation is bound to a mode kept for synchronous runs, so sources of the default mode
    // are not served while the caller waits.
    EXPECT_EQ(op->scheduledIn[0].second, "com.qv.dmf.runloop.mode.sync.operation");
    EXPECT_EQ(op->delegate(), nullptr); // neither delegated nor listed
    EXPECT_EQ(CFArrayGetCount(service->operations()), 0);
}

TEST_F(Operations, AnOperationWithALimitDateEndsAtIt) {
    NSRef<ADMOperationBasedFunctionalServiceImp*> service = NewService();
    NSRef<TestTimedOperation*> op = NewOperation(30);
    // The limit has to be set before the run, because the timer for it is created when the
    // operation is scheduled.
    op->setLimitDate(NSDate::dateWithTimeIntervalSinceNow(0.7));
    auto start = std::chrono::steady_clock::now();
    service->performOperation(op);
    double took = Seconds(start);
    EXPECT_TRUE(op->isFinished());
    EXPECT_FALSE(op->isOperationSucceed());
    ASSERT_NE(op->error(), nullptr);
    EXPECT_EQ(CFErrorGetCode(op->error()), 60);
    // Slightly less than 0.7, because the clock is started after the limit date was computed and
    // the two use different clocks.
    EXPECT_GE(took, 0.65);
    // The limit, plus at most one quantum before the finished flag is noticed, plus room for a
    // loaded machine.
    EXPECT_LT(took, 0.7 + 0.5 + 0.4);
}

TEST_F(Operations, ScheduledOperationsRunOnTheServicesRunLoopInEveryMode) {
    NSRef<ADMOperationBasedFunctionalServiceImp*> service = NewService();
    NSRunLoop* here = NSRunLoop::currentRunLoop();
    // The service is bound to both modes first; scheduling an operation then passes each of them
    // on, which gives the two entries checked below.
    service->scheduleInRunLoop(here, kCFRunLoopDefaultMode);
    service->scheduleInRunLoop(here, CFSTR("TestMode"));
    service->scheduleOperation(nullptr); // ignored
    NSRef<TestTimedOperation*> op = NewOperation(0.2);
    service->scheduleOperation(op);
    EXPECT_EQ(op->delegate(), static_cast<NSObject*>(service.get()));
    ASSERT_EQ(op->scheduledIn.size(), 2u);
    EXPECT_EQ(op->scheduledIn[1].second, "TestMode");
    // One entry, not two: the null operation above was not listed.
    EXPECT_EQ(CFArrayGetCount(service->operations()), 1);
    auto start = std::chrono::steady_clock::now();
    while (!op->isFinished() && Seconds(start) < 5) {
        // Running only the second mode is enough, since the work timer was added to both. The 5
        // second cap keeps a failure from hanging the test.
        CFRunLoopRunInMode(CFSTR("TestMode"), 0.1, false);
    }
    EXPECT_TRUE(op->isOperationSucceed());

    service->unscheduleOperation(op);
    EXPECT_EQ(op->delegate(), nullptr);
    EXPECT_EQ(CFArrayGetCount(service->operations()), 0);

    // Freeing the service unschedules what is still listed.
    NSRef<TestTimedOperation*> pending = NewOperation(30);
    service->scheduleOperation(pending);
    // This drops the last reference to the service while the test still holds the operation. A
    // delegate left in place would then point to a freed object.
    service = nullptr;
    EXPECT_EQ(pending->delegate(), nullptr);
}

TEST_F(Operations, ANewRunLoopForgetsTheOldOneAndTheLastModeForgetsTheRunLoop) {
    NSRef<ADMOperationBasedFunctionalServiceImp*> service = NewService();
    NSRunLoop* a = NSRunLoop::currentRunLoop();
    NSRunLoop* b = nullptr;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    NSThread::detachNewThread([&] {
        std::unique_lock<std::mutex> lk(m);
        b = NSRunLoop::currentRunLoop();
        // A run loop belongs to its thread and may go away when the thread ends, so it is retained
        // here, on that thread, and keepB takes the reference over.
        b->retain();
        done = true;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lk(m);
        // The predicate covers the case where the thread has already signalled before the wait
        // begins.
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return done; }));
    }
    NSRef<NSRunLoop*> keepB = NSRef<NSRunLoop*>::adopt(b);

    service->scheduleInRunLoop(a, CFSTR("A1"));
    service->scheduleInRunLoop(a, CFSTR("A2"));
    EXPECT_EQ(CFArrayGetCount(service->runLoopModes()), 2);
    // Binding to another run loop replaces the old binding as a whole: A1 and A2 are dropped, so
    // one mode is left and not three.
    service->scheduleInRunLoop(b, CFSTR("B1"));
    EXPECT_EQ(service->runLoop(), b);
    ASSERT_EQ(CFArrayGetCount(service->runLoopModes()), 1);
    EXPECT_EQ(Text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(service->runLoopModes(), 0))), "B1");
    service->removeFromRunLoop(a, CFSTR("B1")); // not the kept run loop
    EXPECT_EQ(service->runLoop(), b);
    // B1 is the only mode left, so removing it also clears the run loop.
    service->removeFromRunLoop(b, CFSTR("B1"));
    EXPECT_EQ(service->runLoop(), nullptr);
    EXPECT_EQ(CFArrayGetCount(service->runLoopModes()), 0);
}

TEST_F(Operations, ParametersAndLastErrorAreCopies) {
    NSRef<ADMOperationBasedFunctionalServiceImp*> service = NewService();
    EXPECT_EQ(service->parameters(), nullptr);
    EXPECT_EQ(service->lastError(), nullptr);
    CFMutableDictionaryRef p = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(p, CFSTR("k"), CFSTR("v"));
    service->setParameters(p);
    // Added after the call: the service's dictionary still has one entry, which shows that it was
    // copied and not just retained.
    CFDictionarySetValue(p, CFSTR("later"), CFSTR("x"));
    EXPECT_EQ(CFDictionaryGetCount(service->parameters()), 1);
    EXPECT_NE(service->parameters(), static_cast<CFDictionaryRef>(p));
    CFDictionarySetValue(p, kDMErrorDescription, CFSTR("failed"));
    service->setLastError(p);
    // The entries k and later plus the error description; the source dictionary kept growing while
    // the parameters stayed at one.
    EXPECT_EQ(CFDictionaryGetCount(service->lastError()), 3);
    CFRelease(p);
    // Unlike the two dictionaries, the service info is the same object and not a copy.
    EXPECT_EQ(service->serviceInfo(), info.get());
}

TEST_F(Operations, AvailabilityFollowsTheServiceInfosStateAndTheContextIsMadeOnce) {
    NSRef<ADMOperationBasedFunctionalServiceImp*> service = NewService();
    // The cast is valid because NewServiceInfo() makes exactly this class. The service reads the
    // state at each call, so changes made here show at once.
    auto* serviceInfo = static_cast<ADMServiceInfoImp*>(info.get());
    EXPECT_FALSE(service->isAvailable()); // state 0: not determined
    serviceInfo->setServiceState(1);
    EXPECT_TRUE(service->isAvailable());
    serviceInfo->setServiceState(2);
    EXPECT_FALSE(service->isAvailable());

    NSObject* context = service->authenticationContext();
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(context->isKindOfClass(&ADMAuthenticationContextImpl::classObject()));
    // The second call has to return the same object, so whatever is stored in the context is there
    // for later callers.
    EXPECT_EQ(service->authenticationContext(), context);
}

} // namespace
