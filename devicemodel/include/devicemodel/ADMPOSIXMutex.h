#pragma once
// The lock protocol IDMLock and its implementations: a POSIX mutex (normal or recursive) and, for the
// hand-overs where one thread takes a lock and another releases it, a binary semaphore.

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
    // hand-over between threads needs ADMBinarySemaphore.
    int lock() override;
    int unlock() override;
    int trylock() override;

    ~ADMPOSIXMutex() override;

private:
    pthread_mutex_t* mutex_ = nullptr;
};

// A lock that any thread may release: lock waits until it is free and takes it, unlock frees it.
class ADMBinarySemaphore : public IDMLock {
    QV_OBJECT_CLASS(ADMBinarySemaphore)
public:
    static ADMBinarySemaphore* newSemaphore(); // free; owned by the caller

    int lock() override;
    int unlock() override; // 0, also when it was free
    int trylock() override; // EBUSY when taken

private:
    std::mutex mutex_;
    std::condition_variable free_;
    bool taken_ = false;
};
