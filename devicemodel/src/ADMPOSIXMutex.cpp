// POSIX mutexes and semaphores behind the lock protocol.

#include <devicemodel/ADMPOSIXMutex.h>

#include <cerrno>
#include <cstdlib>
#include <new>

// Offers two kinds of lock behind one interface whose calls return 0 on success or an error
// number. ADMPOSIXMutex wraps a heap-allocated pthread mutex, plain or recursive, while
// ADMSemaphore counts free places with a standard mutex and condition variable. A pthread mutex
// must be unlocked by the thread that locked it, but the semaphore has no owner and can be raised
// from another thread. The factory methods return a reference the caller owns.
const NSProtocol& IDMLock::protocol() {
    static const NSProtocol p("IDMLock", {}, {"lock", "unlock", "trylock"});
    return p;
}
QV_REGISTER_PROTOCOL(IDMLock, IDMLock::protocol());

const NSClass& IDMLock::classObject() {
    static const NSClass c = NSClass::make<IDMLock, NSObject>("IDMLock").conformsTo(IDMLock::protocol());
    return c;
}

const NSClass& ADMPOSIXMutex::classObject() {
    static const NSClass c = NSClass::make<ADMPOSIXMutex, IDMLock>("ADMPOSIXMutex");
    return c;
}
QV_REGISTER_CLASS(ADMPOSIXMutex);

const NSClass& ADMSemaphore::classObject() {
    static const NSClass c = NSClass::make<ADMSemaphore, IDMLock>("ADMSemaphore");
    return c;
}
QV_REGISTER_CLASS(ADMSemaphore);

ADMPOSIXMutex* ADMPOSIXMutex::newMutex() {
    return alloc()->initRecursive(false);
}

ADMPOSIXMutex* ADMPOSIXMutex::newRecursiveMutex() {
    return alloc()->initRecursive(true);
}

ADMPOSIXMutex* ADMPOSIXMutex::initRecursive(bool recursive) {
    mutex_ = static_cast<pthread_mutex_t*>(std::malloc(sizeof(pthread_mutex_t)));
    if (mutex_ == nullptr) {
        release();
        return nullptr;
    }
    pthread_mutexattr_t attr;
    bool ok = pthread_mutexattr_init(&attr) == 0;
    if (ok && recursive) {
        ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0;
    }
    if (ok) {
        // Null attributes give a default mutex, which its holder must not lock again; the
        // recursive kind needs one unlock per lock.
        ok = pthread_mutex_init(mutex_, recursive ? &attr : nullptr) == 0;
        pthread_mutexattr_destroy(&attr);
    }
    if (!ok) {
        std::free(mutex_);
        // Cleared before release(), because the destructor would otherwise destroy a mutex that
        // was not initialised and free it twice.
        mutex_ = nullptr;
        release();
        return nullptr;
    }
    return this;
}

ADMPOSIXMutex::~ADMPOSIXMutex() {
    if (mutex_ != nullptr) {
        pthread_mutex_destroy(mutex_);
        std::free(mutex_);
    }
}

int ADMPOSIXMutex::lock() {
    return pthread_mutex_lock(mutex_);
}

int ADMPOSIXMutex::unlock() {
    return pthread_mutex_unlock(mutex_);
}

int ADMPOSIXMutex::trylock() {
    return pthread_mutex_trylock(mutex_);
}

ADMSemaphore* ADMSemaphore::newSemaphore() {
    return alloc();
}

int ADMSemaphore::lock() {
    std::unique_lock<std::mutex> guard(mutex_);
    // The predicate is tested again after a wake-up, so a waiter that loses the place to another
    // thread goes on waiting.
    free_.wait(guard, [this] { return count_ > 0; });
    --count_;
    return 0;
}

int ADMSemaphore::unlock() {
    // Woken under the mutex: a waiter that then frees the semaphore finds nobody still inside it.
    std::lock_guard<std::mutex> guard(mutex_);
    ++count_;
    free_.notify_one();
    return 0;
}

int ADMSemaphore::trylock() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (count_ <= 0) {
        // The same code pthread_mutex_trylock gives for a held mutex, so callers test one value
        // for both kinds.
        return EBUSY;
    }
    --count_;
    return 0;
}
