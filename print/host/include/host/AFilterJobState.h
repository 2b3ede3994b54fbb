#pragma once
// The job's state as the threads of inkrender see it: how far the job has got and how strongly it
// has been cancelled. The recursive lock also makes the job's start-up steps atomic with respect to
// cancels.
//
// Lock order of inkrender, outermost first: a thread that holds one of these takes only locks
// further down the list.
//   1. the process registry (the signal thread holds it around every dispatch)
//   2. a process object's collect lock, then its field lock
//   3. the command sender's progress-observer lock (held while the job hears of progress)
//   4. the status reporter's lifecycle lock, its abort lock (held around its CancelJob), its page
//      gate
//   5. this job-state lock (CancelJob, the job's start-up steps, the start of each page)
//   6. the job's getter locks, the status reporter's first (printer information, job settings,
//      connection, notifier)
//   7. the status interpreter's lock (around each device-status query)
//   8. the connection's state lock, the command sender's queue lock, the reporter's event lock
//   9. the log lock, for one write
// Reading the progress state or the cancel level takes no lock, so code under a later lock (a
// device-status source that asks whether the job was cancelled) never waits for this one.
#include "host/AMutex.h"

#include <atomic>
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

    // Lock-free reads: see the lock order above.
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
    std::atomic<EJobProgressState> fProgressState{jpsIdle}; // written under the lock
    ACondition fCancelCondition;
    std::atomic<EJobCancelLevel> fCancelLevel{jclNone}; // written under the lock
};
