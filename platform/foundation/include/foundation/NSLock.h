#pragma once
// A lock that threads of one process share, taken and given back by one thread at a time (not
// recursive). It keeps which thread holds it, so that a thread asking again for a lock it holds is
// told "no" by tryLock instead of blocking or corrupting the lock; lock() on a lock the thread holds
// waits forever, as on the platform. unlock() by a thread that does not hold it does nothing but say so
// on standard error.

#include <foundation/NSObject.h>

#include <condition_variable>
#include <mutex>
#include <thread>

class NSLock : public NSObject {
    QV_OBJECT_CLASS(NSLock)
public:
    NSLock* init() { return this; }

    void lock();
    void unlock();
    // YES when the lock was free and is now held by this thread.
    bool tryLock();
    // Waits until the date (by the clock in force); YES when the lock was taken before it.
    bool lockBeforeDate(CFDateRef limit);
    // Whether some thread holds it now (a snapshot).
    bool isLocked();
    // Whether the calling thread holds it.
    bool isHeldByCurrentThread();

    CFStringRef name(); // not owned; null when none
    void setName(CFStringRef name);

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    bool locked_ = false;
    std::thread::id owner_;
    NSRef<CFStringRef> name_;
};
