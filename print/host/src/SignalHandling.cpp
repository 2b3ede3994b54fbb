/*
 * Moves the work on signals out of the handlers: these write a small record to a pipe, and a
 * dedicated thread reads it and calls OnSignal on the registered process with that pid.
 * InstallSignalHandling creates pipe, thread and handlers; a full RemoveSignalHandling takes them
 * down and ends the thread by closing the write end. The registry is guarded by a recursive lock,
 * so OnSignal may unregister its process during dispatch. Signal sections block SIGTERM, SIGCHLD
 * and SIGUSR1 for the calling thread and can be nested.
 */
#include "host/SignalHandling.h"

#include "host/AProcess.h"
#include "host/LogMessage.h"

#include <foundation/NSAutoreleasePool.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The handlers read only this atomic; everything else belongs to installer and thread.
std::atomic<int> gPipeWrite{-1};
int gPipeRead = -1;
bool gInstalled = false;
pthread_t gThread;
bool gThreadStarted = false;
void (*gSavedTermDisposition)(int) = SIG_DFL;
bool gHasSavedTermDisposition = false;

pthread_mutex_t gRegistryLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
std::vector<AProcess*>& Registry() {
    // Allocated once and not deleted, so the registry remains usable while static objects are
    // destroyed at exit.
    static std::vector<AProcess*>* registry = new std::vector<AProcess*>();
    return *registry;
}

// The section is per thread: the mask it changes is the calling thread's own.
thread_local int64_t tSectionDepth = 0;
thread_local sigset_t tSavedMask;
thread_local bool tHasSavedMask = false;

class ARegistryLocker {
public:
    ARegistryLocker() { pthread_mutex_lock(&gRegistryLock); }
    ~ARegistryLocker() { pthread_mutex_unlock(&gRegistryLock); }
    ARegistryLocker(const ARegistryLocker&) = delete;
    ARegistryLocker& operator=(const ARegistryLocker&) = delete;
};

// Runs inside a signal handler, so it keeps to an atomic load and write, and restores errno for
// the code it interrupted. A pipe takes a record this small whole or not at all: when the pipe is
// full the record is dropped, and the reader never sees half of one.
void WriteRecord(int32_t pid, int32_t signal) {
    int savedErrno = errno;
    int descriptor = gPipeWrite.load(std::memory_order_relaxed);
    if (descriptor >= 0) {
        ASignalRecord record{1, pid, signal};
        ssize_t written = write(descriptor, &record, sizeof record);
        (void)written;
    }
    errno = savedErrno;
}

void ChildHandler(int signal, siginfo_t* info, void*) {
    WriteRecord(info ? info->si_pid : 0, signal);
}

void OwnProcessHandler(int signal, siginfo_t*, void*) {
    // Records our own pid, not the sender's, so Dispatch looks for a registered process whose
    // HasPID accepts this process's id.
    WriteRecord(getpid(), signal);
}

void AlarmHandler(int, siginfo_t*, void*) {
    // _exit ends the process at once, without exit handlers or flushing of streams.
    _exit(0);
}

void InstallHandler(int signal, void (*handler)(int, siginfo_t*, void*), std::initializer_list<int> blocked) {
    struct sigaction action = {};
    action.sa_sigaction = handler;
    sigemptyset(&action.sa_mask);
    for (int other : blocked)
        sigaddset(&action.sa_mask, other);
    // SA_NOCLDSTOP keeps children that merely stop from raising SIGCHLD, and SA_RESTART lets many
    // interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_SIGINFO | SA_NOCLDSTOP | SA_RESTART;
    sigaction(signal, &action, nullptr);
}

void ResetToDefault(int signal) {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// A child that has ended and not been waited for yet, seen without reaping it.
bool HasEnded(pid_t pid) {
    if (pid <= 1)
        return false;
    siginfo_t info = {};
    // WNOWAIT leaves the child waitable, so its exit status can still be collected later. With
    // WNOHANG the call also succeeds when nothing has ended; si_pid is then 0, hence the
    // comparison.
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

void Dispatch(const ASignalRecord& record) {
    ARegistryLocker lock;
    int savedErrno = errno;
    std::vector<AProcess*>& registry = Registry();
    auto found = std::find_if(registry.begin(), registry.end(),
                              [&](AProcess* process) { return process->HasPID(record.pid); });
    if (found != registry.end()) {
        // An exception must not leave the signal thread, as that would terminate the whole
        // program.
        try {
            (*found)->OnSignal(record.signal);
        } catch (...) {
        }
    }
    // If children 100 and 200 end together and only a record for 100 arrives, the lookup above
    // serves 100 and this scan finds 200 through HasEnded.
    if (record.signal == SIGCHLD) {
        // Children that end together may raise one SIGCHLD: look for others that ended too.
        for (size_t index = 0; index < registry.size();) {
            AProcess* process = registry[index];
            pid_t pid = process->GetPID();
            if (pid != record.pid && HasEnded(pid)) {
                try {
                    process->OnSignal(SIGCHLD);
                } catch (...) {
                }
                // OnSignal unregisters a finished process: look at the same index again.
                if (index < registry.size() && registry[index] == process)
                    ++index;
                continue;
            }
            ++index;
        }
    }
    errno = savedErrno;
}

// A read may return only part of a record, so got counts the bytes until it is complete. End of
// file, which comes once the write end is closed, and errors other than EINTR return false and end
// the thread.
bool ReadRecord(int descriptor, ASignalRecord& record) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&record);
    size_t got = 0;
    while (got < sizeof record) {
        ssize_t count = read(descriptor, bytes + got, sizeof record - got);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        got += size_t(count);
    }
    return true;
}

void* SignalThread(void*) {
    {
        NSAutoreleasePool pool;
        pthread_setname_np(pthread_self(), "SignalHandling");
    }
    for (;;) {
        NSAutoreleasePool pool;
        ASignalRecord record;
        if (!ReadRecord(gPipeRead, record) || record.tag != 1)
            break;
        LogMessage(2, "DEBUG: ", "Intercepted signal: %d for PID: %d", int(record.signal), int(record.pid));
        Dispatch(record);
    }
    close(gPipeRead);
    gPipeRead = -1;
    return nullptr;
}

} // namespace

// Only the outermost enter saves the mask. Two enters and two leaves take the depth through 1, 2,
// 1, 0, and the mask comes back with the last leave.
void EnterSignalSection() {
    if (++tSectionDepth == 1) {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        sigaddset(&blocked, SIGCHLD);
        sigaddset(&blocked, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &blocked, &tSavedMask);
        tHasSavedMask = true;
    }
}

void LeaveSignalSection(bool force) {
    if (!force) {
        // An unmatched leave must not let a later enter skip the blocking.
        if (tSectionDepth > 0)
            --tSectionDepth;
        if (tSectionDepth > 0)
            return;
    }
    if (tHasSavedMask)
        pthread_sigmask(SIG_SETMASK, &tSavedMask, nullptr);
}

// Inside a section this is the mask saved on entry, not the blocking one. With a null set,
// pthread_sigmask changes nothing and just reports the current mask.
void GetSignalMaskOutsideSection(sigset_t* mask) {
    if (tSectionDepth > 0 && tHasSavedMask)
        *mask = tSavedMask;
    else
        pthread_sigmask(SIG_SETMASK, nullptr, mask);
}

void RegisterProcess(AProcess* process) {
    ARegistryLocker lock;
    Registry().push_back(process);
}

void UnregisterProcess(AProcess* process) {
    ARegistryLocker lock;
    std::vector<AProcess*>& registry = Registry();
    auto found = std::find(registry.begin(), registry.end(), process);
    if (found != registry.end())
        registry.erase(found);
}

void InstallSignalHandling() {
    if (gInstalled)
        return;
    EnterSignalSection();
    int descriptors[2];
    // Close-on-exec matters for the write end: a copy inherited by a launched program would keep
    // the reader from seeing end of file.
    if (pipe2(descriptors, O_CLOEXEC) != 0) {
        LeaveSignalSection();
        return;
    }
    // A full pipe must never stall a handler.
    fcntl(descriptors[1], F_SETFL, fcntl(descriptors[1], F_GETFL) | O_NONBLOCK);
    gPipeRead = descriptors[0];
    gPipeWrite.store(descriptors[1]);
    // Started inside the section, the thread keeps the three signals blocked for its whole life.
    gThreadStarted = pthread_create(&gThread, nullptr, &SignalThread, nullptr) == 0;
    {
        ARegistryLocker lock;
        Registry().reserve(10);
    }
    InstallHandler(SIGCHLD, &ChildHandler, {SIGTERM, SIGUSR1});
    // This call is made for its return value, the previous disposition, which a full removal
    // restores. The next InstallHandler for SIGTERM replaces SIG_IGN.
    gSavedTermDisposition = signal(SIGTERM, SIG_IGN);
    gHasSavedTermDisposition = true;
    InstallHandler(SIGTERM, &OwnProcessHandler, {SIGCHLD, SIGUSR1});
    InstallHandler(SIGUSR1, &OwnProcessHandler, {SIGTERM, SIGCHLD});
    InstallHandler(SIGALRM, &AlarmHandler, {});
    // Writing to a pipe without a reader then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    gInstalled = true;
    LeaveSignalSection();
}

// The handlers go first, so that none is started while the pipe is taken down. Without full, only
// the dispositions are reset; pipe, thread and registry stay.
void RemoveSignalHandling(bool full) {
    EnterSignalSection();
    for (int signal : {SIGCHLD, SIGUSR1, SIGTERM, SIGALRM, SIGPIPE})
        ResetToDefault(signal);
    if (full && gInstalled) {
        {
            ARegistryLocker lock;
            // Emptied before the thread is joined, so records still in the pipe no longer find a
            // process to call.
            Registry().clear();
        }
        if (gHasSavedTermDisposition) {
            signal(SIGTERM, gSavedTermDisposition);
            gHasSavedTermDisposition = false;
        }
        // The descriptor leaves the atomic before it is closed, so a handler that loads it later
        // gets -1. Closing it lets the thread read what is left, meet end of file and finish,
        // which the join below relies on.
        int descriptor = gPipeWrite.exchange(-1);
        if (descriptor >= 0)
            close(descriptor);
        if (gThreadStarted) {
            pthread_join(gThread, nullptr);
            gThreadStarted = false;
        } else if (gPipeRead >= 0) {
            // The thread closes the read end itself when it finishes, so this is needed only if it
            // was never started.
            close(gPipeRead);
            gPipeRead = -1;
        }
        gInstalled = false;
    }
    LeaveSignalSection();
}
