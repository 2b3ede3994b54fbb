/*
 * Polls the status interpreter on a thread of its own and passes the results to the notifier, the
 * device info and the page path. HandleStatusEvent filters repeated events, posts the others and
 * keeps the last one as the current event. EnterPageGate reads that event and holds a page back
 * while it blocks the job. An aborting event cancels the job first and is posted only after
 * ReleaseAbortWait has been called. Stop sets the stop flag, wakes the waits and joins the thread;
 * the destructor calls it too.
 */
#include "host/AStatusReporter.h"

#include "host/DriverCoreValues.h"

#include <drivercore/DCConstants.h>

#include <pthread.h>
#include <sys/time.h>
#include <time.h>

namespace {

void SystemSleep(uint64_t microseconds) {
    struct timespec delay = {static_cast<time_t>(microseconds / 1000000u),
                             static_cast<long>(microseconds % 1000000u) * 1000};
    // nanosleep stores the time left in delay, so a sleep cut short by a signal continues with the
    // rest only. 1500000 microseconds start as 1 s and 500000000 ns.
    while (nanosleep(&delay, &delay) != 0) {
    }
}

} // namespace

AStatusReporterClock AStatusReporterClock::System() {
    AStatusReporterClock clock;
    clock.now = [] {
        struct timeval now = {};
        gettimeofday(&now, nullptr);
        return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_usec);
    };
    // SleepPollStep compares the stored target with SystemSleep to choose its interruptible wait,
    // so this must stay a plain function pointer; a lambda around it would not be recognised.
    clock.sleep = &SystemSleep;
    return clock;
}

AStatusReporter* AStatusReporter::Create(IJobCancellingController* job, IStatusInterpreter* interpreter,
                                         ARDStatusNotifier* notifier, ARDDeviceInfo* deviceInfo,
                                         AStatusReporterClock clock) {
    if (!job || !interpreter || !notifier)
        return nullptr;
    return new (std::nothrow) AStatusReporter(job, interpreter, notifier, deviceInfo, std::move(clock));
}

AStatusReporter::AStatusReporter(IJobCancellingController* job, IStatusInterpreter* interpreter,
                                 ARDStatusNotifier* notifier, ARDDeviceInfo* deviceInfo,
                                 AStatusReporterClock clock)
    : fJob(job), fInterpreter(interpreter), fNotifier(notifier, true), fDeviceInfo(deviceInfo, true),
      fClock(std::move(clock)) {}

AStatusReporter::~AStatusReporter() {
    Stop();
}

bool AStatusReporter::IsStopping() {
    return fStop.load();
}

// The lifecycle lock keeps Start and Stop apart. The wait at the end also watches fStop, because a
// first status that aborts sets this flag and then waits for ReleaseAbortWait, before
// fFirstPollDone is set.
void AStatusReporter::Start() {
    AMutexLocker lock(fLifecycleLock);
    if (fThread && fThread->IsStarted())
        return;
    if (!fThread)
        fThread = std::make_unique<AThread>(this);
    if (!fThread->Start())
        return;
    // Return with a first status already handled.
    while (!fFirstPollDone.load() && !fStop.load())
        AThread::Sleep(10);
}

void AStatusReporter::Stop() {
    AMutexLocker lock(fLifecycleLock);
    if (!fThread)
        return;
    if (fThread->IsStarted()) {
        // Set before the wake-ups, so that a thread they wake sees the flag and leaves its loop.
        fStop = true;
        {
            // The poll step in progress ends now rather than up to 200 ms later, at the end of
            // every job.
            AMutexLocker wake(fStopWakeLock);
            fStopWake.Broadcast();
        }
        // A reporter that waits to post an abort would otherwise never let the join finish.
        ReleaseAbortWait();
        {
            AMutexLocker gate(fPageGateLock);
            fPageGateCondition.Broadcast();
        }
        fThread->Join();
    }
    fThread.reset();
}

// The reference is taken under the lock, so the event outlives a replacement by HandleStatusEvent
// on the other thread. The caller has to release it.
ARDStatusEvent* AStatusReporter::GetStatusEvent() {
    AMutexLocker lock(fEventLock);
    ARDStatusEvent* event = fCurrentEvent.Get();
    if (event)
        event->Retain();
    return event;
}

// On true the page gate lock stays held and the caller must pair this with LeavePageGate; on false
// it is not held. Because the lock is kept for the whole page, HandleStatusEvent cannot take the
// gate for a blocking status until the page is finished.
bool AStatusReporter::EnterPageGate() {
    if (IsStopping())
        return false;
    fPageGateLock.Lock();
    // Wait for as long as the device blocks the job; a non-blocking status or Stop wakes us.
    for (;;) {
        ARDStatusEventPtr current(GetStatusEvent());
        if (!current || !current->BlocksJob() || IsStopping())
            break;
        fPageGateCondition.Wait(fPageGateLock, ACondition::kWaitForever);
    }
    ARDStatusEventPtr current(GetStatusEvent());
    if (IsStopping() || (current && current->AbortsJob())) {
        fPageGateHeld = false;
        fPageGateLock.Unlock();
        return false;
    }
    fPageGateHeld = true;
    return true;
}

void AStatusReporter::LeavePageGate() {
    fPageGateHeld = false;
    fPageGateLock.Unlock();
}

bool AStatusReporter::IsPageGateHeld() {
    return fPageGateHeld.load();
}

// The flag stays set, so a release that comes before the abort is not lost: the wait in
// HandleStatusEvent then ends at once.
void AStatusReporter::ReleaseAbortWait() {
    AMutexLocker lock(fAbortLock);
    fAbortReleased = true;
    fAbortCondition.Broadcast();
}

void AStatusReporter::Run() {
    pthread_setname_np(pthread_self(), "StatusReporting");
    while (!IsStopping()) {
        ARDStatusEventPtr event(fInterpreter->GetStatusEvent());
        if (event) {
            HandleStatusEvent(event.Get());
            UpdateDeviceInfo();
            // A cancel at the device is passed on to the job only if the job is not cancelled yet.
            // The event has been through HandleStatusEvent by then, and fStop ends the polling.
            if (event->IsJobState(kDCCSJobStateCanceled) && !fJob->IsJobCanceled()) {
                fClock.sleep(kDeviceCancelDelayMicroseconds);
                fJob->CancelJob(kJobCancelByDevice);
                fStop = true;
            }
        }
        // Set even if there was no event, otherwise Start would keep waiting for a device that
        // reports nothing.
        fFirstPollDone = true;
        if (IsStopping())
            break;
        for (int step = 0; step < kPollSteps && !IsStopping(); ++step) {
            AMutexLocker lock(fPollLock);
            SleepPollStep();
        }
    }
}

// Only the system sleep is replaced by a wait that Stop can interrupt. Any other clock gets its
// own sleep called, so that it keeps control of the time.
void AStatusReporter::SleepPollStep() {
    using SleepFunction = void (*)(uint64_t);
    const SleepFunction* sleep = fClock.sleep.target<SleepFunction>();
    if (!sleep || *sleep != &SystemSleep) {
        fClock.sleep(kPollStepMicroseconds);
        return;
    }
    // The stop flag is checked under the wake lock, which Stop takes before it wakes us: a stop
    // between the check and the wait is not missed.
    AMutexLocker lock(fStopWakeLock);
    if (!IsStopping())
        fStopWake.Wait(fStopWakeLock, kPollStepMicroseconds);
}

void AStatusReporter::UpdateDeviceInfo() {
    if (!fDeviceInfo)
        return;
    AArray keys = fDeviceInfo->KeysToObserve();
    ADictionary values;
    for (CFIndex i = 0; i < keys.GetCount(); ++i) {
        CFTypeRef key = keys.GetValueAt(i);
        // Keys that are not strings, have no status value or cannot be converted are left out; the
        // others go out together in one update.
        if (!key || CFGetTypeID(key) != CFStringGetTypeID())
            continue;
        AQVString name(static_cast<CFStringRef>(key));
        std::optional<ADCValue> value = fInterpreter->GetStatusValue(UTF8String(name));
        if (!value)
            continue;
        if (CFTypeRef platformValue = CreateCFValue(*value)) {
            values.SetValue(name, platformValue);
            CFRelease(platformValue);
        }
    }
    if (values.GetCount() > 0)
        fDeviceInfo->UpdateDeviceInfo(values);
}

void AStatusReporter::HandleStatusEvent(ARDStatusEvent* event) {
    if (!event)
        return;
    ARDStatusEventPtr current(GetStatusEvent());
    uint64_t now = fClock.now();
    // Identical blocking or aborting statuses are posted again only every 30 minutes.
    if (event->IsEqual(current.Get()) && (event->BlocksJob() || event->AbortsJob())) {
        if (fRepeatDeadline == 0 || now < fRepeatDeadline)
            return;
    }
    // Each event that gets past the repeat test moves the deadline. A blocking event handled at
    // time T is therefore dropped, while it stays the same, until T + kRepeatMicroseconds.
    fRepeatDeadline = now + kRepeatMicroseconds;

    bool nb = event->BlocksJob();
    bool na = event->AbortsJob();
    bool cb = current && current->BlocksJob();
    bool ca = current && current->AbortsJob();
    // An abort stays reported.
    if (ca && !nb && !na)
        return;
    // The prefix n stands for the new event and c for the current one. If the current event blocks
    // and the new one does not, cb is true and nb false: the gate is then broadcast below, and a
    // waiting EnterPageGate looks at the status again.
    bool unblocking = (cb && !nb) || (ca && na);

    if (na) {
        // The abort lock is taken before the page gate lock. The stop flag is set before the job
        // is cancelled, so from then on EnterPageGate refuses new pages.
        fAbortLock.Lock();
        fStop = true;
        fJob->CancelJob(kJobCancelAbort);
    }
    bool gateLocked = false;
    if (nb || na || unblocking) {
        // Read before locking, because Lock returns only after a page inside the gate has left,
        // and LeavePageGate has cleared the flag by then.
        bool held = fPageGateHeld.load();
        fPageGateLock.Lock();
        gateLocked = true;
        if (held && !unblocking)
            fClock.sleep(kGateSettleMicroseconds);
    }
    if (na) {
        // The page path must not wait behind us while we wait for the job's clean-up: with the stop
        // flag set it is refused at the gate instead.
        if (gateLocked) {
            fPageGateCondition.Broadcast();
            fPageGateLock.Unlock();
            gateLocked = false;
        }
        while (!fAbortReleased)
            fAbortCondition.Wait(fAbortLock, ACondition::kWaitForever);
        fAbortLock.Unlock();
    }
    fNotifier->NotifyEvent(event);
    {
        // For a blocking event the gate lock is still held here, so the next page cannot enter
        // before the new event is in place. The event lock is taken inside the gate lock, the same
        // order as in EnterPageGate.
        AMutexLocker lock(fEventLock);
        fCurrentEvent.Reset(event, true);
    }
    if (gateLocked) {
        if (unblocking)
            fPageGateCondition.Broadcast();
        fPageGateLock.Unlock();
    }
}
