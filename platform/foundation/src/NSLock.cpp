// Locks shared by the threads of one process.

#include <foundation/NSDate.h>
#include <foundation/NSLock.h>
#include <foundation/QVClock.h>

#include <cstdio>

// Provides a lock whose state is a flag and an owner thread, both guarded by a mutex that is held
// only for short moments. Waiters sleep on a condition variable until the flag clears, which
// allows waiting with a deadline as well as without one. Only the owning thread can unlock, and
// the lock is not recursive: a thread that calls lock twice waits for itself.
const NSClass& NSLock::classObject() {
    static const NSClass c = NSClass::make<NSLock, NSObject>("NSLock")
                                 .method<&NSLock::lock>("lock")
                                 .method<&NSLock::unlock>("unlock")
                                 .method<&NSLock::tryLock>("tryLock");
    return c;
}
QV_REGISTER_CLASS(NSLock);

void NSLock::lock() {
    std::unique_lock<std::mutex> hold(mutex_);
    // The predicate is checked again after each wake-up, since another thread may have taken the
    // lock first or the wake-up may be spurious.
    freed_.wait(hold, [this] { return !locked_; });
    locked_ = true;
    owner_ = std::this_thread::get_id();
}

void NSLock::unlock() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!locked_ || owner_ != std::this_thread::get_id()) {
            std::fprintf(stderr, "*** -[NSLock unlock]: lock (%p) unlocked when not locked by this thread\n",
                         static_cast<void*>(this));
            return;
        }
        locked_ = false;
        owner_ = std::thread::id();
    }
    // Notifying after the mutex is released spares the woken thread from blocking on it at once.
    // One waiter is enough, as only one can take the lock.
    freed_.notify_one();
}

bool NSLock::isHeldByCurrentThread() {
    std::lock_guard<std::mutex> hold(mutex_);
    return locked_ && owner_ == std::this_thread::get_id();
}

bool NSLock::tryLock() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (locked_) {
        return false;
    }
    locked_ = true;
    owner_ = std::this_thread::get_id();
    return true;
}

bool NSLock::lockBeforeDate(CFDateRef limit) {
    // A null limit means a deadline of now.
    CFAbsoluteTime deadline = limit ? CFDateGetAbsoluteTime(limit) : QVClock::current().now();
    std::unique_lock<std::mutex> hold(mutex_);
    if (!QVClock::current().waitUntil(hold, freed_, deadline, [this] { return !locked_; })) {
        return false;
    }
    locked_ = true;
    owner_ = std::this_thread::get_id();
    return true;
}

bool NSLock::isLocked() {
    std::lock_guard<std::mutex> hold(mutex_);
    return locked_;
}

CFStringRef NSLock::name() {
    std::lock_guard<std::mutex> hold(mutex_);
    return name_.get();
}

void NSLock::setName(CFStringRef name) {
    NSRef<CFStringRef> copy = NSRef<CFStringRef>::adopt(name ? CFStringCreateCopy(nullptr, name) : nullptr);
    std::lock_guard<std::mutex> hold(mutex_);
    name_ = copy;
}
