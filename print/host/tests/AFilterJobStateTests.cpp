/*
 * Checks the state that a print job shares between threads: a progress value and a cancel level
 * that can rise but not fall. The first tests stay on one thread and fix the starting values and
 * the result of each raise. The others use a second thread, or a time-out, to check that the lock
 * excludes other threads and that a wait ends on reaching its level or running out of time.
 */
#include "host/AFilterJobState.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(AFilterJobState, StartsIdleAndUncancelled) {
    AFilterJobState state;
    EXPECT_EQ(state.GetProgressState(), jpsIdle);
    EXPECT_EQ(state.GetCancelLevel(), jclNone);
    state.SetProgressState(jpsPageBegun);
    EXPECT_EQ(state.GetProgressState(), jpsPageBegun);
}

TEST(AFilterJobState, CancelLevelOnlyRises) {
    struct Step {
        EJobCancelLevel raise;
        bool changed;
        EJobCancelLevel after;
    };
    // The steps run on one state, so each row starts from the level the previous row left. After
    // jclAbort, for example, raising to jclCancel reports no change and the level stays jclAbort.
    const Step steps[] = {
        {jclNone, false, jclNone},
        {jclCancel, true, jclCancel},
        {jclCancel, false, jclCancel},
        {jclAbort, true, jclAbort},
        {jclCancel, false, jclAbort},
        {jclConfirmed, true, jclConfirmed},
        {jclAwaitingConfirmation, false, jclConfirmed},
    };
    AFilterJobState state;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "raise to " << step.raise);
        EXPECT_EQ(state.RaiseCancelLevel(step.raise), step.changed);
        EXPECT_EQ(state.GetCancelLevel(), step.after);
    }
}

TEST(AFilterJobState, LockIsRecursiveForTheOwningThread) {
    AFilterJobState state;
    // Held to the end of the test. With a lock that is not recursive, the calls below would
    // deadlock on their own thread.
    auto locker = state.Lock();
    // The job's cancel runs under the lock and reads the state again.
    EXPECT_TRUE(state.RaiseCancelLevel(jclCancel));
    EXPECT_EQ(state.GetCancelLevel(), jclCancel);
}

TEST(AFilterJobState, LockKeepsOtherThreadsOut) {
    AFilterJobState state;
    bool raised = false;
    // Declared outside the block so that the join comes after the lock is released. Joining while
    // holding it would deadlock, as the thread needs the lock to finish.
    std::thread other;
    {
        auto locker = state.Lock();
        other = std::thread([&] { raised = state.RaiseCancelLevel(jclCancel); });
        // Gives the thread time to reach the lock. If it starts later than that, the check below
        // still passes, so a slow machine cannot cause a false failure.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(state.GetCancelLevel(), jclNone);
    }
    other.join();
    EXPECT_TRUE(raised);
    EXPECT_EQ(state.GetCancelLevel(), jclCancel);
}

TEST(AFilterJobState, WaitReturnsWhenAnotherThreadRaisesTheLevel) {
    AFilterJobState state;
    std::thread raiser([&] {
        // This rise falls short of the awaited level, so a waiter that it wakes has to check the
        // level and go on waiting.
        state.RaiseCancelLevel(jclAwaitingConfirmation);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state.RaiseCancelLevel(jclConfirmed);
    });
    state.WaitForCancelLevel(jclConfirmed);
    EXPECT_EQ(state.GetCancelLevel(), jclConfirmed);
    raiser.join();
}

TEST(AFilterJobState, TimedWaitEndsAtOnceWhenTheLevelIsReached) {
    AFilterJobState state;
    state.RaiseCancelLevel(jclConfirmed);
    // A time-out far beyond the test's own limit: returning at all shows it did not wait.
    state.WaitForCancelLevelWithTimeout(jclConfirmed, 3600ull * 1000000);
    // A level above the requested one counts as reached too: the state is at jclConfirmed and the
    // wait asks for jclCancel.
    state.WaitForCancelLevelWithTimeout(jclCancel, 3600ull * 1000000);
    EXPECT_EQ(state.GetCancelLevel(), jclConfirmed);
}

TEST(AFilterJobState, TimedWaitGivesUpAfterTheTimeout) {
    AFilterJobState state;
    state.RaiseCancelLevel(jclAwaitingConfirmation);
    const auto start = std::chrono::steady_clock::now();
    // The time-out is in microseconds, so this is 50 ms. Just the lower bound is checked below,
    // because the scheduler may return to this thread later.
    state.WaitForCancelLevelWithTimeout(jclConfirmed, 50000);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::microseconds(50000));
    EXPECT_EQ(state.GetCancelLevel(), jclAwaitingConfirmation);
}

TEST(AFilterJobState, TimedWaitWakesOnTheRise) {
    AFilterJobState state;
    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state.RaiseCancelLevel(jclConfirmed);
    });
    // The time-out is 3,600,000,000 microseconds, or one hour, so a prompt return means that the
    // rise woke the waiter.
    state.WaitForCancelLevelWithTimeout(jclConfirmed, 3600ull * 1000000);
    EXPECT_EQ(state.GetCancelLevel(), jclConfirmed);
    raiser.join();
}

TEST(AFilterJobState, ZeroTimeoutDoesNotWait) {
    AFilterJobState state;
    state.WaitForCancelLevelWithTimeout(jclConfirmed, 0);
    EXPECT_EQ(state.GetCancelLevel(), jclNone);
}

} // namespace
