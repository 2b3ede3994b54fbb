#include "host/AProcess.h"

#include "host/AQVException.h"
#include "host/SignalHandling.h"

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Blocks the registry's signals for the calling thread for one scope, also when it raises.
class ASignalSection {
public:
    ASignalSection() { ::EnterSignalSection(); }
    ~ASignalSection() { ::LeaveSignalSection(); }
    ASignalSection(const ASignalSection&) = delete;
    ASignalSection& operator=(const ASignalSection&) = delete;
};

const char* ForbiddenTransition(int32_t from, int32_t to) {
    if (from == pstaFinished && to < pstaFinished)
        return "pstaFinished -> <any>: transition not allowed";
    if (from == pstaStarting && to == pstaReady)
        return "pstaStarting->pstaReady: transition not allowed";
    if (from == pstaRunning && to == pstaReady)
        return "pstaRunning->pstaReady: transition not allowed";
    if (from == pstaRunning && to == pstaStarting)
        return "pstaRunning->pstaStarting: transition not allowed";
    if (from == pstaTerminating && to == pstaReady)
        return "pstaTerminating->pstaReady: transition not allowed";
    if (from == pstaTerminating && to == pstaStarting)
        return "pstaTerminating->pstaStarting: transition not allowed";
    if (from == pstaTerminating && to == pstaRunning)
        return "pstaTerminating->pstaRunning: transition not allowed";
    return nullptr;
}

} // namespace

AProcess::AProcess() = default;

AProcess::~AProcess() {
    Unregister();
}

void AProcess::SetState(int32_t state) {
    ASignalSection section;
    int32_t old;
    {
        AMutexLocker lock(fFieldLock);
        old = fState;
        if (old == state)
            return;
        if (const char* message = ForbiddenTransition(old, state))
            throw AQVInternalException(message);
        // Stored before the side effects, so that a concurrent transition sees the new state;
        // the object enters the registry only after it is Running.
        fState = state;
    }
    if (old == pstaReady && state == pstaStarting)
        EnterSignalSection();
    if ((old == pstaReady || old == pstaStarting) && state == pstaRunning)
        Register();
    if (old == pstaStarting && (state == pstaRunning || state == pstaTerminating || state == pstaFinished))
        LeaveSignalSection();
    if ((old == pstaStarting || old == pstaRunning || old == pstaTerminating) && state == pstaFinished)
        Unregister();
}

int32_t AProcess::GetState() {
    AMutexLocker lock(fFieldLock);
    return fState;
}

void AProcess::ConfirmState(int32_t state) {
    if (GetState() != state)
        throw AQVNotReadyException("State confirmatin failed");
}

int32_t AProcess::GetExitReason() {
    if (GetState() != pstaFinished)
        throw AQVNotReadyException("GetExitReason called on not finished process.");
    {
        // Finished by the signal thread, which may still be storing what it collected.
        AMutexLocker barrier(fCollectLock);
    }
    UpdateExitReason();
    return GetStoredExitReason();
}

struct rusage AProcess::GetResourceUsage() {
    if (GetState() != pstaFinished)
        throw AQVNotReadyException("GetResourceUsage called on not finished process.");
    AMutexLocker lock(fFieldLock);
    return fResourceUsage;
}

void AProcess::SetExitReason(int32_t reason) {
    AMutexLocker lock(fFieldLock);
    fExitReason = reason;
}

int32_t AProcess::GetStoredExitReason() {
    AMutexLocker lock(fFieldLock);
    return fExitReason;
}

void AProcess::SetResourceUsage(const struct rusage& usage) {
    AMutexLocker lock(fFieldLock);
    fResourceUsage = usage;
}

void AProcess::StoreCollectedExit(int32_t status, const struct rusage& usage) {
    AMutexLocker lock(fFieldLock);
    fExitReason = status;
    fResourceUsage = usage;
    fExitCollected = true;
}

bool AProcess::Start(int32_t input, int32_t output, int32_t error) {
    SetState(pstaStarting);
    {
        AMutexLocker lock(fFieldLock);
        fInput = input;
        fOutput = output;
        fError = error;
    }
    bool running = true;
    try {
        SetState(pstaRunning);
    } catch (const AQVException&) {
        running = false;
    }
    if (running && Launch())
        return true;
    SetState(pstaFinished);
    // The stored reason: a chain's own would raise for a filter that never started.
    AMutexLocker lock(fFieldLock);
    if (fExitReason == 0)
        fExitReason = 1;
    return false;
}

bool AProcess::Launch() {
    SetState(pstaRunning);
    return true;
}

void AProcess::Wait() {
    WaitForExit();
    SetState(pstaFinished);
}

void AProcess::Terminate(int32_t signal) {
    SetState(pstaTerminating);
    SendSignal(signal);
}

bool AProcess::HasPID(pid_t pid) {
    return pid == GetPID();
}

void AProcess::OnSignal(int32_t signal) {
    // Collected before it is finished: whoever sees it finished reads the child's own status. The
    // state change takes the registry lock, so the collect lock must not be held across it.
    CollectExit(signal);
    SetState(pstaFinished);
}

bool AProcess::Collect(pid_t pid, bool block, int32_t& status, struct rusage& usage) {
    int rawStatus = 0;
    pid_t result;
    do {
        result = wait4(pid, &rawStatus, block ? 0 : WNOHANG, &usage);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        if (errno == EFAULT)
            throw AQVBadParameterException(
                "'System::Process::Collect()' - params 'reason' or 'rusage' point to an illegal address");
        throw AQVNotFoundException("'System::Process::Collect()' - no existing unwaited-for child process");
    }
    if (result == 0)
        return false;
    status = rawStatus;
    return true;
}

void AProcess::WaitForExit() {
    pid_t pid = GetPID();
    struct rusage usage = {};
    if (pid == getpid()) {
        getrusage(RUSAGE_SELF, &usage);
        SetResourceUsage(usage);
        return;
    }
    if (pid == 0) {
        getrusage(RUSAGE_CHILDREN, &usage);
        SetResourceUsage(usage);
        return;
    }
    if (pid == 1)
        return;
    try {
        int32_t status = 0;
        if (Collect(pid, true, status, usage))
            StoreCollectedExit(status, usage);
    } catch (const AQVException&) {
        // Already reaped by the signal thread, which may still be storing what it collected:
        // wait for it to finish.
        AMutexLocker barrier(fCollectLock);
    }
}

void AProcess::CollectExit(int32_t status) {
    // Reaping and storing are one step for a concurrent Wait (see WaitForExit).
    AMutexLocker collecting(fCollectLock);
    {
        AMutexLocker lock(fFieldLock);
        // A status a wait already collected is the truth; a late signal must not replace it.
        if (fExitCollected)
            return;
        fExitReason = status;
    }
    pid_t pid = GetPID();
    // Never the "any child" forms: they would reap another object's child.
    if (pid <= 1 || pid == getpid())
        return;
    try {
        struct rusage usage = {};
        int32_t collected = 0;
        if (Collect(pid, false, collected, usage))
            StoreCollectedExit(collected, usage);
    } catch (const AQVException&) {
    }
}

void AProcess::UpdateExitReason() {}

void AProcess::SendSignal(int32_t signal) {
    pid_t pid = GetPID();
    // Never pid 1; nor 0 or below, which would signal a whole group.
    if (pid <= 1)
        return;
    if (kill(pid, signal) == 0)
        return;
    if (errno == EPERM)
        throw AQVException(AQVTimeoutException::kCode, "'System::Process::Signal()' - unable to send signal");
    if (errno == EINVAL)
        throw AQVBadParameterException("'System::Process::Signal()' - param 'who' is invalid");
    throw AQVNotFoundException("'System::Process::Signal()' - no such process");
}

void AProcess::EnterSignalSection() {
    ::EnterSignalSection();
}

void AProcess::LeaveSignalSection() {
    ::LeaveSignalSection();
}

void AProcess::Register() {
    RegisterProcess(this);
}

void AProcess::Unregister() {
    UnregisterProcess(this);
}
