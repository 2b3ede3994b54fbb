#pragma once
// The "StatusReporting" thread: polls the device about every 2 seconds, posts every new status,
// keeps the device information up to date, cancels or aborts the job when the device says so, and
// holds the page path at its page gate while the device blocks the job.
#include "host/AMutex.h"
#include "host/ARDDeviceInfo.h"
#include "host/ARDStatusEvent.h"
#include "host/ARDStatusNotifier.h"
#include "host/AThread.h"
#include "host/IJobCancellingController.h"
#include "host/IStatusInterpreter.h"

#include <cstdint>
#include <functional>
#include <memory>

// The reporter's sense of time: the time of day and its delays, both in microseconds.
struct AStatusReporterClock {
    std::function<uint64_t()> now;
    std::function<void(uint64_t)> sleep;
    static AStatusReporterClock System();
};

class IStatusReporter {
public:
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // A new reference, or null.
    virtual ARDStatusEvent* GetStatusEvent() = 0;
    virtual bool EnterPageGate() = 0;
    virtual void LeavePageGate() = 0;
    virtual bool IsPageGateHeld() = 0;
    virtual void ReleaseAbortWait() = 0;
    virtual ~IStatusReporter() = default;
};

class AStatusReporter : public IStatusReporter, public IThreadBody {
public:
    static constexpr uint64_t kPollStepMicroseconds = 200000;
    static constexpr int kPollSteps = 10;
    static constexpr uint64_t kDeviceCancelDelayMicroseconds = 2000000;
    static constexpr uint64_t kRepeatMicroseconds = 1800000000;
    static constexpr uint64_t kGateSettleMicroseconds = 500000;

    // Null when the job, the interpreter or the notifier is missing.
    static AStatusReporter* Create(IJobCancellingController* job, IStatusInterpreter* interpreter,
                                   ARDStatusNotifier* notifier, ARDDeviceInfo* deviceInfo,
                                   AStatusReporterClock clock = AStatusReporterClock::System());
    ~AStatusReporter() override;

    void Start() override;
    void Stop() override;
    ARDStatusEvent* GetStatusEvent() override;
    bool EnterPageGate() override;
    void LeavePageGate() override;
    bool IsPageGateHeld() override;
    void ReleaseAbortWait() override;
    void Run() override;

    void HandleStatusEvent(ARDStatusEvent* event);
    void UpdateDeviceInfo();

private:
    AStatusReporter(IJobCancellingController* job, IStatusInterpreter* interpreter,
                    ARDStatusNotifier* notifier, ARDDeviceInfo* deviceInfo, AStatusReporterClock clock);
    bool IsStopping();
    // One poll step: the clock's sleep, except that the system clock's ends as soon as Stop asks.
    void SleepPollStep();

    IJobCancellingController* fJob;
    IStatusInterpreter* fInterpreter;
    // The lifecycle, abort and page gate locks come before the job-state lock, the event lock after
    // the interpreter's (the lock order is written down in AFilterJobState.h).
    AMutex fLifecycleLock;
    std::unique_ptr<AThread> fThread;
    std::atomic<bool> fStop{false};
    AMutex fStopWakeLock;
    ACondition fStopWake;
    AMutex fPollLock;
    AMutex fEventLock;
    std::atomic<bool> fFirstPollDone{false};
    uint64_t fRepeatDeadline = 0;
    std::atomic<bool> fPageGateHeld{false};
    AMutex fPageGateLock;
    ACondition fPageGateCondition;
    ARDStatusEventPtr fCurrentEvent;
    AMutex fAbortLock;
    ACondition fAbortCondition;
    bool fAbortReleased = false; // under the abort lock, so that a release before the wait counts
    ASharedPtr<ARDStatusNotifier> fNotifier;
    ASharedPtr<ARDDeviceInfo> fDeviceInfo;
    AStatusReporterClock fClock;
};
