#pragma once
// The process objects: the state machine shared by the job and its child filters, and the
// starting, watching, signalling and reaping of a process.
#include "host/AMutex.h"

#include <cstdint>
#include <sys/resource.h>
#include <sys/types.h>

enum EProcessState : int32_t {
    pstaReady = 0,
    pstaStarting = 1,
    pstaRunning = 2,
    pstaTerminating = 3,
    pstaFinished = 4,
};

class AProcess {
public:
    AProcess();
    AProcess(const AProcess&) = delete;
    AProcess& operator=(const AProcess&) = delete;

    // False when the process could not be started; it is then finished with a non-zero reason.
    virtual bool Start(int32_t input, int32_t output, int32_t error);
    virtual void Wait();
    virtual void Terminate(int32_t signal);
    virtual bool HasPID(pid_t pid);
    // From the "SignalHandling" thread, with the registry lock held.
    virtual void OnSignal(int32_t signal);
    virtual ~AProcess();
    virtual pid_t GetPID() = 0;

    // A wait status in the POSIX encoding; only once finished.
    int32_t GetExitReason();
    struct rusage GetResourceUsage();
    void ConfirmState(int32_t state);
    int32_t GetState();

protected:
    virtual bool Launch();
    virtual void WaitForExit();
    virtual void SendSignal(int32_t signal);
    virtual void CollectExit(int32_t status);
    virtual void UpdateExitReason();
    virtual void EnterSignalSection();
    virtual void LeaveSignalSection();
    virtual void Register();
    virtual void Unregister();

    void SetState(int32_t state);
    void SetExitReason(int32_t reason);
    // The stored reason, without UpdateExitReason.
    int32_t GetStoredExitReason();
    void SetResourceUsage(const struct rusage& usage);
    // Stores a status and usage that a wait really collected; later signals do not replace it.
    void StoreCollectedExit(int32_t status, const struct rusage& usage);

    int32_t GetInputDescriptor() const { return fInput; }
    int32_t GetOutputDescriptor() const { return fOutput; }
    int32_t GetErrorDescriptor() const { return fError; }

    // The process's wait: collects the status of pid, blocking or not. False when nothing was
    // collected (not ended yet). Raises the wait's exceptions.
    static bool Collect(pid_t pid, bool block, int32_t& status, struct rusage& usage);

private:
    // Guards the fields below against the main and the "SignalHandling" threads; held only while
    // they are read or stored, never while calling out.
    AMutex fFieldLock;
    // Held while a non-blocking wait reaps the child and its status is stored; a wait that finds
    // the child reaped already waits on it. Order: the registry lock, this lock, the field lock.
    AMutex fCollectLock;
    int32_t fState = pstaReady;
    int32_t fExitReason = 0;
    struct rusage fResourceUsage = {};
    bool fExitCollected = false;
    int32_t fInput = 0;
    int32_t fOutput = 1;
    int32_t fError = 2;
};
