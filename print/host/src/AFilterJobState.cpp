/*
 * Keeps the job's progress state and cancel level for several threads. Both can be read without
 * the lock, but are changed under it and followed by a broadcast, so that a waiter cannot miss a
 * change between its test and its wait.
 */
#include "host/AFilterJobState.h"

#include <chrono>

EJobProgressState AFilterJobState::GetProgressState() {
    return fProgressState.load();
}

void AFilterJobState::SetProgressState(EJobProgressState state) {
    AMutexLocker locker(fLock);
    fProgressState = state;
    fProgressCondition.Broadcast();
}

EJobCancelLevel AFilterJobState::GetCancelLevel() {
    return fCancelLevel.load();
}

// True only for the call that really raised the level; repeating it or asking for a lower one
// changes nothing.
bool AFilterJobState::RaiseCancelLevel(EJobCancelLevel level) {
    AMutexLocker locker(fLock);
    if (fCancelLevel >= level)
        return false;
    fCancelLevel = level;
    fCancelCondition.Broadcast();
    return true;
}

void AFilterJobState::WaitForCancelLevel(EJobCancelLevel level) {
    AMutexLocker locker(fLock);
    while (fCancelLevel < level)
        fCancelCondition.Wait(fLock, ACondition::kWaitForever);
}

void AFilterJobState::WaitForCancelLevelWithTimeout(EJobCancelLevel level, uint64_t timeoutMicroseconds) {
    AMutexLocker locker(fLock);
    // A steady clock, so that a change of the system time neither cuts nor stretches the wait.
    const auto start = std::chrono::steady_clock::now();
    while (fCancelLevel < level) {
        const auto elapsed = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                .count());
        if (elapsed >= timeoutMicroseconds)
            break;
        // Waits only for the rest: woken after 200000 of 500000 microseconds, it waits another
        // 300000.
        fCancelCondition.Wait(fLock, timeoutMicroseconds - elapsed);
    }
}
