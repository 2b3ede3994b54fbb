/*
 * Runs a body object on a POSIX thread, with a started flag that refuses a second Start until Join
 * has cleared it.
 */
#include "host/AThread.h"

#include <foundation/NSAutoreleasePool.h>

#include <unistd.h>

bool AThread::Start() {
    if (fStarted)
        return false;
    // The new thread works through this object, which must therefore outlive it.
    if (pthread_create(&fHandle, nullptr, &AThread::Entry, this) == 0)
        fStarted = true;
    return fStarted;
}

void AThread::Join() {
    if (!fStarted)
        return;
    pthread_join(fHandle, nullptr);
    fStarted = false;
}

void AThread::Sleep(uint32_t microseconds) {
    usleep(microseconds);
}

void* AThread::Entry(void* argument) {
    AThread* thread = static_cast<AThread*>(argument);
    if (thread->fBody) {
        // Platform objects made on this thread go when the body returns.
        NSAutoreleasePool pool;
        thread->fBody->Run();
    }
    return nullptr;
}
