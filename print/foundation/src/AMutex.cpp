/*
 * Wraps pthread mutexes and conditions so that they are set up and destroyed with their C++
 * objects. The caller of Wait must hold the mutex, which is released while the thread sleeps and
 * held again on return. Wake-ups can be spurious, so the caller has to test its own condition
 * again afterwards.
 */
#include "host/AMutex.h"

#include <cerrno>
#include <cstring>
#include <sys/time.h>

AMutex::AMutex(bool recursive) {
    std::memset(&fMutex, 0, sizeof(fMutex));
    if (recursive) {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&fMutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    } else {
        pthread_mutex_init(&fMutex, nullptr);
    }
}

AMutex::~AMutex() {
    pthread_mutex_destroy(&fMutex);
}

bool AMutex::Lock() {
    return pthread_mutex_lock(&fMutex) == 0;
}

int AMutex::Unlock() {
    return pthread_mutex_unlock(&fMutex);
}

ACondition::ACondition() {
    std::memset(&fCondition, 0, sizeof(fCondition));
    pthread_cond_init(&fCondition, nullptr);
}

ACondition::~ACondition() {
    pthread_cond_destroy(&fCondition);
}

bool ACondition::Wait(AMutex& mutex, uint64_t timeoutMicroseconds) {
    // A deadline beyond any job's life would overflow the time fields: treat it as no limit.
    constexpr uint64_t kLongestTimeout = uint64_t(100) * 365 * 24 * 3600 * 1000000;
    if (timeoutMicroseconds == 0 || timeoutMicroseconds == kWaitForever ||
        timeoutMicroseconds > kLongestTimeout) {
        pthread_cond_wait(&fCondition, mutex.GetNativeMutex());
        return false;
    }
    struct timeval now;
    if (gettimeofday(&now, nullptr) != 0)
        return false;
    // Carries whole seconds out of the microsecond sum, as tv_nsec must stay below one second. At
    // tv_usec 900000, a timeout of 1250000 gives 1150000 here: two seconds are added and tv_nsec
    // is 150000000.
    uint64_t microseconds = static_cast<uint64_t>(now.tv_usec) + timeoutMicroseconds % 1000000;
    struct timespec deadline;
    deadline.tv_sec =
        now.tv_sec + static_cast<time_t>(timeoutMicroseconds / 1000000 + microseconds / 1000000);
    deadline.tv_nsec = static_cast<long>((microseconds % 1000000) * 1000);
    int result;
    // The deadline is absolute, so going round again does not lengthen the wait.
    do {
        result = pthread_cond_timedwait(&fCondition, mutex.GetNativeMutex(), &deadline);
    } while (result == EINTR);
    return result == 0;
}

void ACondition::Signal() {
    pthread_cond_signal(&fCondition);
}

void ACondition::Broadcast() {
    pthread_cond_broadcast(&fCondition);
}
