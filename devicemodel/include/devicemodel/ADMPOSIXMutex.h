#pragma once
// The lock protocol IDMLock and its implementations: a POSIX mutex (normal or recursive) and, for the
// hand-overs where one thread takes a lock and another releases it, a semaphore.

#include <foundation/NSObject.h>

#include <condition_variable>
#include <mutex>
#include <pthread.h>

// lock, unlock, trylock answer 0 on success, else a POSIX error number. (A protocol of the platform; here
// the abstract class the lock objects derive from.)
class IDMLock : public NSObject {
    QV_OBJECT_CLASS(IDMLock)
public:
    static const NSProtocol& protocol();
    virtual int lock() = 0;
    virtual int unlock() = 0;
    virtual int trylock() = 0;
};

class ADMPOSIXMutex : public IDMLock {
    QV_OBJECT_CLASS(ADMPOSIXMutex)
public:
    static ADMPOSIXMutex* newMutex();          // owned by the caller
    static ADMPOSIXMutex* newRecursiveMutex(); // owned by the caller
    ADMPOSIXMutex* init() { return initRecursive(false); }
    // Null when the mutex cannot be made.
    ADMPOSIXMutex* initRecursive(bool recursive);

    // The mutex's own calls; unlocking a mutex the calling thread does not hold is an error here, so a
    // hand-over between threads needs ADMSemaphore.
    int lock() override;
    int unlock() override;
    int trylock() override;

    ~ADMPOSIXMutex() override;

private:
    pthread_mutex_t* mutex_ = nullptr;
};

// A lock that any thread may release: a semaphore that starts free (a count of one). lock waits for a
// count and takes it, unlock gives one back. A hand-over whose two releases may both come before the
// taker waits again (a thread that starts and ends at once) keeps both, so none is lost.
class ADMSemaphore : public IDMLock {
    QV_OBJECT_CLASS(ADMSemaphore)
public:
    static ADMSemaphore* newSemaphore(); // free; owned by the caller

    int lock() override;
    int unlock() override;  // always 0
    int trylock() override; // EBUSY when none is free

private:
    std::mutex mutex_;
    std::condition_variable free_;
    long count_ = 1;
};
