#pragma once
// Mutexes, a scoped locker and a condition variable over POSIX threads.
#include <cstdint>
#include <pthread.h>

class AMutex {
public:
    explicit AMutex(bool recursive = false);
    ~AMutex();
    AMutex(const AMutex&) = delete;
    AMutex& operator=(const AMutex&) = delete;

    bool Lock();
    int Unlock();

    pthread_mutex_t* GetNativeMutex() { return &fMutex; }

private:
    pthread_mutex_t fMutex;
};

class AMutexLocker {
public:
    explicit AMutexLocker(AMutex& mutex) : fMutex(&mutex) { fMutex->Lock(); }
    explicit AMutexLocker(AMutex* mutex) : fMutex(mutex) {
        if (fMutex)
            fMutex->Lock();
    }
    ~AMutexLocker() { Unlock(); }
    AMutexLocker(const AMutexLocker&) = delete;
    AMutexLocker& operator=(const AMutexLocker&) = delete;

    // Unlocks before the end of the scope; the destructor then does nothing.
    void Unlock() {
        if (fMutex) {
            fMutex->Unlock();
            fMutex = nullptr;
        }
    }

private:
    AMutex* fMutex;
};

class ACondition {
public:
    ACondition();
    ~ACondition();
    ACondition(const ACondition&) = delete;
    ACondition& operator=(const ACondition&) = delete;

    static constexpr uint64_t kWaitForever = ~uint64_t(0);

    // The caller holds the mutex. A timeout of 0 or kWaitForever waits without limit and answers
    // false; otherwise answers true when woken before the timeout (in microseconds) ran out.
    // Callers re-check their own state after every wake-up.
    bool Wait(AMutex& mutex, uint64_t timeoutMicroseconds);
    void Signal();
    void Broadcast();

private:
    pthread_cond_t fCondition;
};
