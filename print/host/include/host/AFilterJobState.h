#pragma once
// The job's state as the threads of inkrender see it: how far the job has got and how strongly it
// has been cancelled. The recursive lock also makes the job's start-up steps atomic with respect to
// cancels.
#include "host/AMutex.h"

#include <cstdint>

// Progress states, in the order the job's main thread sets them; 4 and 5 alternate once per page.
enum EJobProgressState : int32_t {
    jpsIdle = 0,
    jpsStarted = 1,
    jpsDeviceOpen = 2,
    jpsJobBegun = 3,
    jpsPageBegun = 4,
    jpsPageEnded = 5,
    jpsJobEnded = 6,
    jpsCleanedUp = 7,
};

// Cancel levels; the level only ever rises.
enum EJobCancelLevel : int32_t {
    jclNone = 0,
    jclCancel = 1,               // by CUPS (SIGTERM) or the device; stop at the next check
    jclAbort = 2,                // the job must be aborted; the exit status becomes 1
    jclAwaitingConfirmation = 3, // the abort is reported, CUPS's SIGTERM is awaited
    jclConfirmed = 4,            // that SIGTERM arrived
};

class AFilterJobState {
public:
    AFilterJobState() = default;
    AFilterJobState(const AFilterJobState&) = delete;
    AFilterJobState& operator=(const AFilterJobState&) = delete;

    // Holds the job-state lock until the locker goes out of scope.
    [[nodiscard]] AMutexLocker Lock() { return AMutexLocker(fLock); }

    EJobProgressState GetProgressState();
    // Also wakes every waiter on the progress condition.
    void SetProgressState(EJobProgressState state);

    EJobCancelLevel GetCancelLevel();
    // True when the level was below the given one and now is it; false, and nothing changes,
    // otherwise. Callers act only on a true result.
    bool RaiseCancelLevel(EJobCancelLevel level);
    // Waits without limit until the level is at least the given one.
    void WaitForCancelLevel(EJobCancelLevel level);
    // Waits until the level is at least the given one or the time-out (in microseconds) has passed.
    void WaitForCancelLevelWithTimeout(EJobCancelLevel level, uint64_t timeoutMicroseconds);

private:
    AMutex fLock{true};
    ACondition fProgressCondition;
    EJobProgressState fProgressState = jpsIdle;
    ACondition fCancelCondition;
    EJobCancelLevel fCancelLevel = jclNone;
};
