/*
 * Runs one print job as a CUPS filter: child filters turn the PDF into raster, and the renderer
 * sends its pages to the device. Launch wraps RunJob, which goes through StartJob, OpenInput,
 * BeginJob, a page loop, EndJob, Finish, Cleanup and Wait, and skips to the later steps on failure
 * or cancel. Cancels may come from other threads; they meet the main thread in fJobState, whose
 * lock, cancel level and progress state decide what has to be stopped. Failures are kept in flags
 * that UpdateExitReason turns into the final wait status.
 */
#include "host/ARasterFilter.h"

#include "host/AConnection.h"
#include "host/AImager.h"
#include "host/AQVException.h"
#include "host/ARasterizer.h"
#include "host/AStatusInterpreter.h"
#include "host/DriverCoreValues.h"
#include "host/DumpFile.h"
#include "host/LogMessage.h"

#include <drivercore/ADCCSDeviceInfoStorage.h>
#include <drivercore/ADCCUPSEnvironment.h>
#include <drivercore/ADCPPDUpdatingManager.h>
#include <drivercore/DCConstants.h>
#include <foundation/Foundation.h>
#include <render/ARasterStream.h>
#include <render/ARenderer.h>

#include <cups/cups.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Anything but a string, null included, gives an empty text.
std::string StringOf(CFTypeRef value) {
    if (!value || CFGetTypeID(value) != CFStringGetTypeID())
        return {};
    return UTF8String(AQVString(static_cast<CFStringRef>(value)));
}

// A write may take only part of the data: if 1000 of 4096 bytes go out, the loop carries on with
// the other 3096. On failure errno is left as write set it, and SpoolInput uses it for its
// message.
bool WriteAll(int descriptor, const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t written = ::write(descriptor, bytes, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// Repeats a read that a signal interrupted, so a caller sees just data, 0 at the end of the input,
// or a negative result with errno set.
ssize_t ReadSome(int descriptor, char* buffer, size_t length) {
    for (;;) {
        ssize_t got = ::read(descriptor, buffer, length);
        if (got < 0 && errno == EINTR)
            continue;
        return got;
    }
}

std::string BaseName(const AQVString& path) {
    std::string text = UTF8String(path);
    size_t slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// How a child that failed ended, for its ERROR line.
std::string DescribeEnd(int32_t reason) {
    // The reason is a raw wait status, not an exit code: 256 reads as "exited with status 1",
    // while 9 begins "was killed by signal 9".
    if (WIFEXITED(reason))
        return "exited with status " + std::to_string(WEXITSTATUS(reason));
    if (WIFSIGNALED(reason)) {
        int signal = WTERMSIG(reason);
        const char* name = strsignal(signal);
        std::string text = "was killed by signal " + std::to_string(signal);
        if (name)
            text += std::string(" (") + name + ")";
        if (WCOREDUMP(reason))
            text += ", core dumped";
        return text;
    }
    return "ended with wait status " + std::to_string(reason);
}

// Backends that forward the job only once their input has ended.
bool IsForwardingBackend(const AQVString& uri) {
    std::string text = UTF8String(uri);
    return text.starts_with("ipp:") || text.starts_with("lpd:") ||
           text.find("_ipp._tcp") != std::string::npos || text.find("_printer._tcp") != std::string::npos;
}

} // namespace

ARasterFilter::ARasterFilter(IFilterEnvironment* environment)
    : AFilter(environment, environment ? environment->GetProcessPath() : AQVString()) {
    // The connection's status comes from our interpreter.
    AStatusInterpreter::InstallAsConnectionInterpreter();
}

ARasterFilter::~ARasterFilter() {
    // The reporter calls back into this object: stop it before anything else goes.
    fStatusReporter.reset();
    // The observer is the renderer, so it is detached before the renderer is released.
    if (fDeviceInfo)
        fDeviceInfo->SetDeviceInfoObserver(nullptr);
    fRenderer.Reset();
    fFilterChain.reset();
}

// The job runs in this very process, so the process object stands for itself.
// AProcess::CollectExit sees its own PID and returns before it would wait for a child.
pid_t ARasterFilter::GetPID() {
    return getpid();
}

void ARasterFilter::Sleep(uint64_t microseconds) {
    fClock.sleep(microseconds);
}

// ---- Collaborators, made on first use ----

IPrinterInformation* ARasterFilter::GetPrinterInformation() {
    AMutexLocker lock(fPrinterInformationLock);
    if (!fPrinterInformation && GetEnvironment())
        fPrinterInformation.Reset(GetEnvironment()->GetPrinterInformation(), true);
    return fPrinterInformation.Get();
}

// The failure reason is filled only by the call that makes the settings; once they exist, later
// calls leave it at 0. StartJob therefore passes its variable on its first call. The printer is
// fetched before the settings lock is taken, so the two locks are not nested.
IJobSettingsServer* ARasterFilter::GetJobSettings(int32_t* failureReason) {
    if (failureReason)
        *failureReason = 0;
    IPrinterInformation* printer = GetPrinterInformation();
    AMutexLocker lock(fJobSettingsLock);
    if (!fJobSettings && printer)
        fJobSettings.Reset(AJobSettingsServer::Create(GetEnvironment(), printer, failureReason));
    return fJobSettings.Get();
}

// While no connection exists each call tries again to make one, and each failed try is reported.
// The notifier is called after the connection lock has been let go, so that lock is not held
// during the report.
IConnection* ARasterFilter::GetConnection() {
    IPrinterInformation* printer = GetPrinterInformation();
    IJobSettingsServer* settings = GetJobSettings(nullptr);
    bool failed = false;
    {
        AMutexLocker lock(fConnectionLock);
        if (!fConnection) {
            IFilterEnvironment* environment = GetEnvironment();
            IProcessInfo* info = environment ? environment->GetProcessInfo() : nullptr;
            if (info) {
                // The driver core wants the job's arguments and variables as standard containers.
                // They are copied from the process information to find the storage that belongs to
                // this job's queue.
                std::vector<std::string> arguments;
                const AArray& argumentArray = info->GetArguments();
                for (CFIndex i = 0; i < argumentArray.GetCount(); ++i)
                    arguments.push_back(StringOf(argumentArray.GetValueAt(i)));
                std::map<std::string, std::string, std::less<>> variables;
                const ADictionary& environmentDictionary = info->GetEnvironment();
                AArray keys, values;
                environmentDictionary.GetKeysAndValues(keys, values);
                for (CFIndex i = 0; i < keys.GetCount(); ++i)
                    variables[StringOf(keys.GetValueAt(i))] = StringOf(values.GetValueAt(i));
                ADCCUPSEnvironment cupsEnvironment(std::move(arguments), std::move(variables));
                std::shared_ptr<ADCCSDeviceInfoStorage> storage =
                    ADCCSDeviceInfoStorage::StorageWithCUPSEnvironment(cupsEnvironment);
                fConnection.Reset(
                    AConnection::Create(environment->GetDeviceURI(), printer, settings, storage));
            }
            failed = !fConnection;
        }
    }
    if (failed) {
        if (ARDStatusNotifier* notifier = GetStatusNotifier())
            notifier->NotifyIncorrectlyInstalledDriverError();
    }
    AMutexLocker lock(fConnectionLock);
    return fConnection.Get();
}

IStatusInterpreter* ARasterFilter::GetStatusInterpreter() {
    IConnection* connection = GetConnection();
    return connection ? connection->GetStatusInterpreter() : nullptr;
}

ARDStatusNotifier* ARasterFilter::GetStatusNotifier() {
    AMutexLocker lock(fStatusNotifierLock);
    if (!fStatusNotifier)
        fStatusNotifier.Reset(
            ARDStatusNotifier::StatusNotifierWithEnvironment(GetEnvironment(), GetErrorDescriptor()));
    return fStatusNotifier.Get();
}

ARDDeviceInfo* ARasterFilter::GetDeviceInfo() {
    if (fDeviceInfo)
        return fDeviceInfo.Get();
    IConnection* connection = GetConnection();
    if (!connection)
        return nullptr;
    fDeviceInfo.Reset(ARDDeviceInfo::DeviceInfoWithStorage(connection->GetDeviceInfoStorage()));
    // The renderer may not exist yet and the observer is then null. GetRenderer sets it once the
    // renderer is made, so the two are linked whichever comes first.
    if (fDeviceInfo)
        fDeviceInfo->SetDeviceInfoObserver(fRenderer.Get());
    return fDeviceInfo.Get();
}

// Makes the reporter but does not start it; OpenInput and IsJobCanceledChecked do that. The
// callbacks that must not create one read fStatusReporter under the lock instead of calling this.
IStatusReporter* ARasterFilter::GetStatusReporter() {
    AMutexLocker lock(fStatusReporterLock);
    if (!fStatusReporter) {
        IStatusInterpreter* interpreter = GetStatusInterpreter();
        ARDStatusNotifier* notifier = GetStatusNotifier();
        ARDDeviceInfo* deviceInfo = GetDeviceInfo();
        fStatusReporter.reset(AStatusReporter::Create(this, interpreter, notifier, deviceInfo, fClock));
    }
    return fStatusReporter.get();
}

IRenderer* ARasterFilter::GetRenderer() {
    if (fRenderer)
        return fRenderer.Get();
    IPrinterInformation* printer = GetPrinterInformation();
    IJobSettingsServer* settings = GetJobSettings(nullptr);
    IConnection* connection = GetConnection();
    int32_t failureReason = 0;
    fRenderer.Reset(ARenderer::Create(printer, settings, connection, &failureReason));
    if (fRenderer) {
        // This object receives the renderer's callbacks: OnPageProgress, OnPageDone and
        // OnRendererEvent.
        fRenderer->SetPrintProgressObserver(this);
        fRenderer->SetRendererEventObserver(this);
        if (fDeviceInfo)
            fDeviceInfo->SetDeviceInfoObserver(fRenderer.Get());
    } else if (ARDStatusNotifier* notifier = GetStatusNotifier()) {
        // Reason 1 has event parameters of its own in the printer information; every other failure
        // is reported as a wrongly installed driver.
        if (failureReason == 1 && printer) {
            ARDStatusEventPtr event(
                ARDStatusEvent::StatusEventWithParameters(printer->GetRendererEventParameters(1)));
            notifier->NotifyPermanentEvent(event.Get());
        } else {
            notifier->NotifyIncorrectlyInstalledDriverError();
        }
    }
    return fRenderer.Get();
}

// Made once and then kept. StartChain drops it before a second attempt, so that the next call
// reads from the new chain.
ARasterStream* ARasterFilter::GetRasterSource() {
    if (!fRasterSource) {
        IJobSettingsServer* settings = GetJobSettings(nullptr);
        bool dumpRaw = settings && settings->IsDumpRawImage();
        fRasterSource.Reset(
            ARasterStream::Create(static_cast<int>(GetJobID()), GetInputDescriptor(), dumpRaw));
    }
    return fRasterSource.Get();
}

// ---- Small queries ----

bool ARasterFilter::IsDeviceProcessing() {
    IStatusInterpreter* interpreter = GetStatusInterpreter();
    ARDStatusEventPtr event(interpreter ? interpreter->GetStatusEvent() : nullptr);
    // A blocked device counts as processing too, since the job on it is not over. WaitForDevice
    // relies on this to keep waiting through a block.
    return event && (event->IsJobState(kDCCSJobStateProcessing) || event->BlocksJob());
}

bool ARasterFilter::IsDeviceBlocking() {
    IStatusInterpreter* interpreter = GetStatusInterpreter();
    ARDStatusEventPtr event(interpreter ? interpreter->GetStatusEvent() : nullptr);
    return event && event->BlocksJob();
}

// Gives 0 to go on, 1 for a blocked job and 2 for an aborted one. A device without a status counts
// as 0, so missing information does not stop the job.
int32_t ARasterFilter::GetDeviceDisposition() {
    IStatusInterpreter* interpreter = GetStatusInterpreter();
    ARDStatusEventPtr event(interpreter ? interpreter->GetStatusEvent() : nullptr);
    if (!event)
        return 0;
    if (event->BlocksJob())
        return 1;
    return event->AbortsJob() ? 2 : 0;
}

// Asks what the reporter has seen, where IsDeviceBlocking asks the interpreter; the two can differ
// for a while, and WaitWhileBlocked uses both. It makes no reporter when there is none.
bool ARasterFilter::IsReporterBlocking() {
    IStatusReporter* reporter;
    {
        AMutexLocker lock(fStatusReporterLock);
        reporter = fStatusReporter.get();
    }
    ARDStatusEventPtr event(reporter ? reporter->GetStatusEvent() : nullptr);
    return event && event->BlocksJob();
}

void ARasterFilter::ClearIPPReasons(bool includingErrors) {
    IStatusInterpreter* interpreter = GetStatusInterpreter();
    ARDStatusNotifier* notifier = GetStatusNotifier();
    if (interpreter && notifier)
        notifier->ClearIPPReasons(interpreter->GetIPPReasons(includingErrors));
}

// Exceptions are swallowed because ending a process that is already finished or gone raises, and a
// cancel has to carry on all the same.
void ARasterFilter::TerminateChain(int32_t signal) {
    try {
        if (fFilterChain)
            fFilterChain->Terminate(signal);
    } catch (...) {
    }
}

AQVString ARasterFilter::GetSpoolPath() {
    AMutexLocker lock = fJobState.Lock();
    return fSpoolPath;
}

// An empty path means that there was no spool file or that CancelJob has already removed it.
// Clearing the path under the lock keeps the two from unlinking the same name twice.
void ARasterFilter::RemoveSpoolFile() {
    AMutexLocker lock = fJobState.Lock();
    if (fSpoolPath.IsEmpty())
        return;
    ::unlink(UTF8String(fSpoolPath).c_str());
    fSpoolPath = AQVString();
}

// ---- Cancellation, progress and renderer events ----

void ARasterFilter::CancelJob(int32_t kind) {
    // Armed before the lock is taken: a main thread that waits for the device while it holds the
    // lock must not keep a CUPS cancel from ending the process.
    if (kind == kJobCancelByCUPS)
        alarm(fCancelTimeout.load());
    // Held to the end, so the renderer used below cannot be released by Finish in the meantime and
    // the progress state cannot change between the test and the action.
    AMutexLocker lock = fJobState.Lock();
    if (kind == kJobCancelByCUPS) {
        // Makes Cleanup skip its wait for a confirmation.
        fNoConfirmation = true;
        if (ARDStatusNotifier* notifier = GetStatusNotifier()) {
            ARDStatusEventPtr event(ARDStatusEvent::StatusEventWithParameters(fCancelEventParameters));
            notifier->NotifyEvent(event.Get());
        }
        // The time-out ends the process without clean-up: the spool file must not outlive it.
        // The children have opened it or are being ended, so it can go now.
        if (!fSpoolPath.IsEmpty()) {
            ::unlink(UTF8String(fSpoolPath).c_str());
            fSpoolPath = AQVString();
        }
    }
    EJobCancelLevel target = jclNone;
    int32_t argument = kRendererCancelByCUPS;
    switch (kind) {
    case kJobCancelByCUPS:
        target = jclCancel;
        break;
    case kJobCancelByDevice:
        target = jclCancel;
        argument = kRendererCancelByDevice;
        break;
    case kJobCancelAbort:
        target = jclAbort;
        argument = kRendererCancelAbort;
        break;
    default:
        break;
    }
    IConnection* connection;
    {
        // Looks only at an existing connection; GetConnection could start making one in the middle
        // of a cancel.
        AMutexLocker connectionLock(fConnectionLock);
        connection = fConnection.Get();
    }
    // A connection that wants the job aborted turns a mere cancel into an abort.
    if (connection && connection->ShouldAbortJob())
        target = jclAbort;
    // When the level is not raised, as for a cancel that brings nothing new, the chain and the
    // renderer are left alone.
    if (target == jclNone || !fJobState.RaiseCancelLevel(target))
        return;
    // With the device open but the job not begun, the main thread may be waiting for raster, so
    // the children are ended. From the beginning to the end of the job the renderer is told
    // instead. In other states the raised level is enough, because the main thread tests it
    // between its steps.
    EJobProgressState progress = fJobState.GetProgressState();
    if (progress == jpsDeviceOpen) {
        TerminateChain(SIGTERM);
    } else if (progress >= jpsJobBegun && progress <= jpsJobEnded) {
        if (fRenderer)
            fRenderer->Cancel(argument);
    }
}

bool ARasterFilter::IsJobCanceled() {
    return IsJobCanceledChecked(false);
}

// With checkDevice set, a device that has aborted the job also counts. The reporter gets some time
// to notice and raise the level itself, which lets it report the abort; after that the job is
// aborted from here. Without the flag only the stored level is read.
bool ARasterFilter::IsJobCanceledChecked(bool checkDevice) {
    if (checkDevice && fJobState.GetCancelLevel() == jclNone && GetDeviceDisposition() == 2) {
        if (IStatusReporter* reporter = GetStatusReporter()) {
            reporter->Start();
            fJobState.WaitForCancelLevelWithTimeout(jclAbort, kAbortNoticeMicroseconds);
        }
        // The reporting thread did not act on the abort in time (the device may have left that state
        // before its next poll): abort all the same rather than print on.
        if (fJobState.GetCancelLevel() == jclNone)
            CancelJob(kJobCancelAbort);
    }
    return fJobState.GetCancelLevel() != jclNone;
}

void ARasterFilter::OnSignal(int32_t signal) {
    if (signal != SIGTERM)
        return;
    // While Cleanup waits for a confirmation, SIGTERM is that confirmation and wakes it. At any
    // other time it is a cancel by CUPS.
    if (fJobState.GetCancelLevel() == jclAwaitingConfirmation && fJobState.RaiseCancelLevel(jclConfirmed))
        return;
    CancelJob(kJobCancelByCUPS);
}

void ARasterFilter::OnPageProgress(uint64_t pageNumber, uint64_t percentage) {
    IStatusReporter* reporter;
    {
        AMutexLocker lock(fStatusReporterLock);
        reporter = fStatusReporter.get();
    }
    // Progress is dropped rather than delayed when there is no reporter or its gate cannot be
    // entered. Each successful EnterPageGate must be matched by LeavePageGate, so no return may be
    // put between them.
    if (!reporter || reporter->IsPageGateHeld() || !reporter->EnterPageGate())
        return;
    if (ARDStatusNotifier* notifier = GetStatusNotifier())
        notifier->NotifyProcessingPageNumberPercentage(pageNumber, percentage);
    reporter->LeavePageGate();
}

void ARasterFilter::OnPageDone(uint64_t pageNumber) {
    IStatusReporter* reporter;
    {
        AMutexLocker lock(fStatusReporterLock);
        reporter = fStatusReporter.get();
    }
    if (!reporter || reporter->IsPageGateHeld() || !reporter->EnterPageGate())
        return;
    // Each finished page is counted as one copy, so page 3 is written as "PAGE: 3 1".
    if (ARDStatusNotifier* notifier = GetStatusNotifier())
        notifier->NotifyProcessingPageNumberCopies(pageNumber, 1);
    reporter->LeavePageGate();
}

// Just the two rejections are reported, as permanent events with texts from the printer
// information. Other codes are ignored.
void ARasterFilter::OnRendererEvent(int32_t code) {
    if (code != kRendererEventBrisaPrintingRejected && code != kRendererEventUserImageAdjustmentRejected)
        return;
    IPrinterInformation* printer = GetPrinterInformation();
    ARDStatusNotifier* notifier = GetStatusNotifier();
    if (!printer || !notifier)
        return;
    ARDStatusEventPtr event(
        ARDStatusEvent::StatusEventWithParameters(printer->GetRendererEventParameters(code)));
    notifier->NotifyPermanentEvent(event.Get());
}

// ---- The job run ----

bool ARasterFilter::Launch() {
    int savedError = -1;
    // Messages here go to descriptor 2, so the job's error descriptor is put in its place for the
    // run. The former one is kept in savedError and restored on every way out, since the
    // exceptions are caught before that point.
    if (GetErrorDescriptor() != 2) {
        savedError = ::dup(2);
        ::dup2(GetErrorDescriptor(), 2);
    }
    bool result = false;
    try {
        NSAutoreleasePool pool;
        result = RunJob();
    } catch (const std::exception& error) {
        ReportError(std::string("The print job stopped: ") + error.what());
        result = false;
    } catch (...) {
        ReportError("The print job stopped on an internal error");
        result = false;
    }
    if (savedError >= 0) {
        ::dup2(savedError, 2);
        ::close(savedError);
    }
    return result;
}

bool ARasterFilter::RunJob() {
    // A cancelled job leaves this true: being cancelled is not a failure of the filter. The final
    // exit status is worked out separately in UpdateExitReason.
    bool result = true;
    if (!StartJob()) {
        result = false;
    } else if (IsJobCanceledChecked(true)) {
        Cleanup();
    } else if (!OpenInput()) {
        // A CUPS cancel that stopped the opening is a clean end, not a failure.
        if (fErrorReported || fJobState.GetCancelLevel() != jclCancel)
            result = false;
        Cleanup();
    } else if (IsJobCanceledChecked(true)) {
        Finish();
        Cleanup();
    } else if (!BeginJob()) {
        // A raster without a page is a failure, unless the job was cancelled on the way.
        ReportRasterFailure();
        if (!IsCancelNoticed()) {
            result = false;
            if (!fErrorReported)
                ReportError("The rasteriser gave no page for the job");
        }
        Finish();
        Cleanup();
    } else {
        // The first page that does not reach the device whole ends the printing: the job has failed.
        bool more = true;
        while (more && !fPageFailed && !IsJobCanceledChecked(true)) {
            // A pool for each page frees its temporary objects at the end of the round; otherwise
            // they would pile up until the job ends.
            NSAutoreleasePool pagePool;
            more = NextPage();
            if (more) {
                // The result is not needed here: RenderPage leaves its message in fPendingFailure,
                // and ReportRasterFailure below turns that into fPageFailed, which ends the loop.
                // EndPage has to run in either case because the page was begun.
                RenderPage();
                EndPage();
            }
            ReportRasterFailure();
        }
        EndJob();
        Finish();
        Cleanup();
    }
    // The exit line that Wait writes tells the status the process ends with.
    if (!result)
        fJobFailed = true;
    Wait();
    return result;
}

// Checks everything the job cannot do without before a child is started: printer, settings, a
// writable output and a connection. Each failure is reported and sets fJobFailed; RunJob then goes
// straight to Wait, without Finish or Cleanup.
bool ARasterFilter::StartJob() {
    setlocale(LC_MESSAGES, "");
    int32_t failureReason = 0;
    IPrinterInformation* printer = GetPrinterInformation();
    IJobSettingsServer* settings = printer ? GetJobSettings(&failureReason) : nullptr;
    if (!printer || !settings) {
        IFilterEnvironment* environment = GetEnvironment();
        // A problem found while the environment was set up is the more exact cause, so it takes
        // precedence over the general messages.
        AQVString problem = environment ? environment->GetSetUpProblem() : AQVString();
        if (!problem.IsEmpty())
            ReportError(UTF8String(problem));
        else if (!printer)
            ReportError("The printer's product description cannot be read");
        else
            ReportError("The job's settings cannot be made from the PPD file");
        fJobFailed = true;
        if (ARDStatusNotifier* notifier = GetStatusNotifier())
            notifier->NotifyIncorrectlyInstalledDriverError();
        return false;
    }
    // Descriptors the job was started without are on "/dev/null", standard output read-only.
    int outputFlags = fcntl(GetOutputDescriptor(), F_GETFL);
    // The access mode is masked out of the flags, since other bits such as O_APPEND may be set. A
    // job that sends nothing to the device may do without a writable output.
    if (!settings->IsDontSendPCL() && (outputFlags < 0 || (outputFlags & O_ACCMODE) == O_RDONLY)) {
        ReportError("Standard output is closed or cannot be written: the job has nowhere to print");
        fJobFailed = true;
        return false;
    }
    int64_t timeout = printer->GetCompleteCancelingSequenceTimeout();
    {
        AMutexLocker lock = fJobState.Lock();
        // CancelJob passes this to alarm, where 0 sets no alarm, so a printer without a positive
        // time-out leaves a cancelled job without a time limit.
        fCancelTimeout = timeout > 0 ? static_cast<uint32_t>(timeout) : 0;
        fCancelEventParameters = printer->GetInternalEventParameters(AQVString("kJobCancelingInternalError"));
    }
    IConnection* connection = GetConnection();
    if (!connection) {
        IFilterEnvironment* environment = GetEnvironment();
        bool noURI = !environment || environment->GetDeviceURI().IsEmpty();
        ReportError(noURI ? "The job has no device (DEVICE_URI is not set)"
                          : "The connection to the device cannot be made");
        fJobFailed = true;
        return false;
    }
    connection->SetState(kOpeningPrinterConnectionInternalError);
    // The settings can exist and still carry a failure reason; it then replaces the opening state
    // set just before.
    if (failureReason != 0)
        connection->SetState(failureReason);
    ClearIPPReasons(true);
    fJobState.SetProgressState(jpsStarted);
    return true;
}

bool ARasterFilter::OpenInput() {
    // The reporter runs before the device is opened, so a block or an abort that is already there
    // gets noticed during the steps that follow.
    if (IStatusReporter* reporter = GetStatusReporter())
        reporter->Start();
    bool deviceOpen = false;
    try {
        {
            // Held until the progress state says that the device is open. A cancel from another
            // thread comes either before, and IsJobCanceled below sees it, or after, and then
            // CancelJob finds a state in which it ends the chain.
            AMutexLocker lock = fJobState.Lock();
            IRenderer* renderer = GetRenderer();
            if (!renderer) {
                ReportError("The printer's renderer cannot be made from its product description");
                return false;
            }
            ADictionary deviceInfo;
            if (CFArrayRef keys = renderer->CopyInitialDeviceInfoKeys()) {
                if (ARDDeviceInfo* info = GetDeviceInfo())
                    deviceInfo = info->DeviceInfoForKeys(keys);
                CFRelease(keys);
            }
            // Done before OpenDevice, so that the renderer opens with the pens that are really
            // installed.
            ApplyInstalledPens(deviceInfo);
            if (IsJobCanceled())
                return false;
            CFDictionaryRef deviceInfoRef =
                deviceInfo.GetCount() > 0 ? deviceInfo.GetCFDictionary() : nullptr;
            if (!renderer->OpenDevice(MakeIOParameters(), deviceInfoRef)) {
                ReportError("The device cannot be opened for writing");
                return false;
            }
            deviceOpen = true;
            fDeviceOpened = true;
            fJobState.SetProgressState(jpsDeviceOpen);
        }
        // The device is open by now, so a chain that does not start still needs the stream ended
        // and the device closed, in this order.
        if (!StartChain()) {
            EndJobIfOpened();
            fRenderer->CloseDevice();
            return false;
        }
        WaitWhileBlocked();
        return true;
    } catch (...) {
        if (deviceOpen && fRenderer)
            fRenderer->CloseDevice();
        return false;
    }
}

// Changes the settings only when the device names a pen configuration that differs from the chosen
// one. A missing or empty name leaves them as they are.
void ARasterFilter::ApplyInstalledPens(const ADictionary& deviceInfo) {
    ADictionary pens;
    if (!deviceInfo.GetDictionary(MakeQVString(kDCCSInstalledPensConfigurationKey), pens))
        return;
    AQVString name;
    if (!pens.GetString(MakeQVString(kDCCSCodeNameKey), name) || name.IsEmpty())
        return;
    IJobSettingsServer* settings = GetJobSettings(nullptr);
    if (!settings || UTF8String(name) == UTF8String(settings->GetPenConfigName()))
        return;
    ADictionary values;
    values.SetValue(MakeQVString(kDCJSPenConfigName), name);
    settings->ApplySettingValues(values);
}

ADictionary ARasterFilter::MakeIOParameters() {
    ADictionary parameters;
    IJobSettingsServer* settings = GetJobSettings(nullptr);
    // When nothing is to be sent, the renderer still gets a valid descriptor, on "/dev/null", and
    // two-way communication is turned off. The dump file is a separate output, and -1 stands for
    // none.
    bool dontSend = settings && settings->IsDontSendPCL();
    int32_t output = GetOutputDescriptor();
    if (dontSend)
        output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    parameters.SetInteger(AQVString("write-to-device-fd"), output);
    int32_t dump = (settings && settings->IsPrintToDisk()) ? OpenPCLDumpFile() : -1;
    parameters.SetInteger(AQVString("dump-to-file-fd"), dump);
    IPrinterInformation* printer = GetPrinterInformation();
    parameters.SetBoolean(AQVString("bidi-needed"),
                          !dontSend && printer && printer->NeedsBidiCommunication());
    // How long the device may take nothing: a setting of the queue's environment ("SetEnv" in
    // cupsd.conf), else a bound generous enough for a printer busy with a slow page.
    int64_t stallSeconds = int64_t(kDefaultDeviceStallSeconds);
    if (IFilterEnvironment* environment = GetEnvironment()) {
        if (IProcessInfo* info = environment->GetProcessInfo()) {
            std::string text = UTF8String(info->GetEnvironmentValue(CFSTR("QV_DEVICE_STALL_TIMEOUT")));
            char* end = nullptr;
            long long value = std::strtoll(text.c_str(), &end, 10);
            // The text must be a whole number from 1 to 86400 with nothing after it. "120" is
            // taken; "120s", "0" and an empty text leave the default in place.
            if (!text.empty() && end && *end == '\0' && value > 0 && value <= 86400)
                stallSeconds = value;
        }
    }
    parameters.SetInteger(AQVString("device-stall-timeout"), stallSeconds);
    return parameters;
}

bool ARasterFilter::StartChain() {
    IPrinterInformation* printer = GetPrinterInformation();
    IJobSettingsServer* settings = GetJobSettings(nullptr);
    if (!printer || !settings)
        return false;
    // The input can be read only once, but CheckInput looks into it and a second chain may need it
    // again, so it goes to a file first.
    SpoolInput();
    if (IsJobCanceled())
        return false;
    std::string refusal = CheckInput();
    if (!refusal.empty()) {
        ReportError(refusal);
        fJobFailed = true;
        return false;
    }
    bool withoutPreFilter = false;
    // Runs at most twice: first with the pre-filter, then without it if no page came. BuildChain
    // sets the flag itself when there is no pre-filter, which saves a second round with the same
    // chain.
    for (;;) {
        std::unique_ptr<AFilterChain> chain(BuildChain(withoutPreFilter));
        if (!chain) {
            ReportError("The rasteriser cannot be set up");
            fJobFailed = true;
            return false;
        }
        chain->Prepare(settings, printer, fRenderer ? fRenderer->GetRenderingInfo() : nullptr);
        if (!chain->Start(GetInputDescriptor(), GetOutputDescriptor(), GetErrorDescriptor())) {
            // The filters started before the one that failed are ended and reaped, not left behind.
            std::string failed;
            for (size_t index = 0; index < chain->GetFilterCount(); ++index) {
                AFilter* filter = chain->GetFilter(index);
                // A PID of 1 or less marks a filter that never started. The first of these is
                // named in the error; the others have run and are ended and waited for.
                if (filter->GetPID() <= 1) {
                    if (failed.empty())
                        failed = BaseName(filter->GetPath());
                    continue;
                }
                try {
                    filter->Terminate(SIGTERM);
                } catch (...) {
                }
                try {
                    filter->Wait();
                } catch (...) {
                }
            }
            ReportError("The filter " + (failed.empty() ? std::string("chain") : failed) +
                        " cannot be started");
            fJobFailed = true;
            return false;
        }
        std::unique_ptr<AFilterChain> replaced;
        {
            AMutexLocker lock = fJobState.Lock();
            replaced = std::move(fFilterChain);
            fFilterChain = std::move(chain);
            // A cancel that came before the new chain was stored had nothing to terminate, so the
            // level is tested again under the same lock.
            if (IsJobCanceled())
                TerminateChain(SIGTERM);
        }
        // The former chain is destroyed after the lock has been let go, so a cancel does not have
        // to wait for it.
        replaced.reset();
        ARasterStream* source = GetRasterSource();
        // pdftoraster answers an empty input with a raster of no pages, so behind a pre-filter only a
        // first page shows that the chain works.
        if ((source && source->Open() && (withoutPreFilter || source->PeekFirstPage())) ||
            IsJobCanceledChecked(true))
            return true;
        LogMessage(2, "DEBUG: ", "Unable to open CUPS raster for reading.");
        if (withoutPreFilter) {
            std::string end = DescribeRasteriserEnd();
            ReportError("No raster came from the rasteriser" + (end.empty() ? std::string() : ": " + end));
            break;
        }
        LogMessage(2, "DEBUG: ", "Restarting chain w/o pre-filter");
        // The first chain is waited for before the second is built, so the two do not run at the
        // same time.
        fFilterChain->Wait();
        withoutPreFilter = true;
        // A fresh raster source reads the new chain's output.
        fRasterSource.Reset();
    }
    // The failure arose here and not at the device, so the abort is not to wait for a confirmation
    // in Cleanup.
    fNoConfirmation = true;
    CancelJob(kJobCancelAbort);
    return false;
}

// The flag goes both ways: the caller asks for a chain without the pre-filter, or learns that none
// could be made. The rasteriser is always appended last, and DescribeRasteriserEnd depends on
// that. The caller owns the chain; null means that there is no rasteriser.
AFilterChain* ARasterFilter::BuildChain(bool& withoutPreFilter) {
    auto chain = std::make_unique<AFilterChain>();
    if (!withoutPreFilter) {
        if (AImager* imager = AImager::Create(GetEnvironment()))
            chain->AppendFilter(imager);
        else
            withoutPreFilter = true;
    }
    ARasterizer* rasterizer = ARasterizer::Create(GetEnvironment());
    if (!rasterizer)
        return nullptr;
    chain->AppendFilter(rasterizer);
    chain->SetFile(GetFileArgument());
    return chain.release();
}

// Does nothing when the job names a file. On failure the file argument stays empty and
// fSpoolProblem holds the reason, which CheckInput returns as the refusal.
void ARasterFilter::SpoolInput() {
    if (!GetFileArgument().IsEmpty())
        return;
    char name[1024] = {};
    int descriptor = cupsTempFd(name, sizeof name);
    if (descriptor < 0)
        fSpoolProblem =
            std::string("No temporary file can be made for the job's input: ") + std::strerror(errno);
    AQVString path;
    if (descriptor >= 0) {
        char buffer[4096];
        bool ended = false;
        bool failed = false;
        for (;;) {
            ssize_t got = ReadSome(GetInputDescriptor(), buffer, sizeof buffer);
            // Only a proper end of the input makes the file usable. After a read or write error it
            // is removed, so that a document cut short is not printed.
            if (got == 0)
                ended = true;
            if (got < 0)
                fSpoolProblem = std::string("The job's input cannot be read: ") + std::strerror(errno);
            if (got <= 0)
                break;
            if (!WriteAll(descriptor, buffer, static_cast<size_t>(got))) {
                fSpoolProblem = std::string("The job's input cannot be saved to a temporary file: ") +
                                std::strerror(errno);
                failed = true;
                break;
            }
        }
        ::close(descriptor);
        if (ended && !failed)
            path = AQVString(name);
        else
            ::unlink(name);
    }
    if (!path.IsEmpty()) {
        LogMessage(2, "DEBUG: ", "Saving spool stream to %s", path.GetUTF8String());
        SetFileArgument(path);
        AMutexLocker lock = fJobState.Lock();
        fSpoolPath = path;
        // A cancel during the spooling found no file to remove.
        if (fJobState.GetCancelLevel() != jclNone) {
            ::unlink(name);
            fSpoolPath = AQVString();
        }
    } else {
        LogMessage(2, "DEBUG: ", "Failed saving spool stream to %s", "");
    }
}

void ARasterFilter::WaitWhileBlocked() {
    {
        AMutexLocker lock(fStatusReporterLock);
        if (!fStatusReporter)
            return;
    }
    // Waits in two stages, looking every 10 milliseconds. The first lasts until the device is free
    // or the reporter has seen the block too; the second lasts until the reporter sees it gone. A
    // cancel ends either stage.
    while (IsDeviceBlocking()) {
        if (IsJobCanceled() || IsReporterBlocking())
            break;
        Sleep(10000);
    }
    while (!IsJobCanceled() && IsReporterBlocking())
        Sleep(10000);
}

// False means that the raster has no page or that the renderer refused. Under the lock, a cancel
// finds the state either before jpsJobBegun, and ends the chain, or after it, and stops the
// renderer.
bool ARasterFilter::BeginJob() {
    AMutexLocker lock = fJobState.Lock();
    ARasterStream* source = GetRasterSource();
    if (!source || !source->PeekFirstPage() || !fRenderer)
        return false;
    // The renderer begins the job with the settings of the first page, which is only looked at
    // here; NextPage takes it.
    GetJobSettings(nullptr)->SetPageSettings(source);
    bool result = fRenderer->BeginJob();
    fJobState.SetProgressState(jpsJobBegun);
    return result;
}

// False stands both for the end of the raster and for a page that cannot be read or printed.
// RunJob tells them apart through ReportRasterFailure, which finds a text only after a failure.
bool ARasterFilter::NextPage() {
    AMutexLocker lock = fJobState.Lock();
    ARasterStream* source = GetRasterSource();
    if (!source || !source->NextPage())
        return false;
    if (!source->GetRasterFormat()) {
        // Begun, such a page would come out blank.
        const cups_page_header2_t& header = source->GetPageHeader();
        fPendingFailure = UTF8String(AQVString::Format(
            CFSTR(
                "Raster page %d cannot be printed: no conversion takes its colour space %u, colour order %u "
                "and %u bits per colour"),
            source->GetPageNumber(), unsigned(header.cupsColorSpace), unsigned(header.cupsColorOrder),
            header.cupsBitsPerColor));
        return false;
    }
    GetJobSettings(nullptr)->SetPageSettings(source);
    bool result = fRenderer->BeginPage(source);
    fJobState.SetProgressState(jpsPageBegun);
    return result;
}

bool ARasterFilter::RenderPage() {
    // Called without the job-state lock, so that CancelJob can get in from another thread and stop
    // the renderer in the middle of a page.
    bool rendered = fRenderer->RenderPage();
    // A page broken off by a cancel is no failure, so nothing is noted for it.
    if (!rendered && !IsJobCanceled()) {
        ARasterStream* source = GetRasterSource();
        fPendingFailure = "Page " + std::to_string(source ? source->GetPageNumber() : 0) +
                          " cannot be converted for the printer";
    }
    return rendered;
}

void ARasterFilter::EndPage() {
    if (ARasterStream* source = GetRasterSource())
        source->ClosePageDump();
    GetJobSettings(nullptr)->ClearPageSettings();
    // The renderer is told whether the job has been cancelled, and the device is asked once more
    // for that.
    fRenderer->EndPage(IsJobCanceledChecked(true));
    fJobState.SetProgressState(jpsPageEnded);
}

void ARasterFilter::EndJob() {
    ClearIPPReasons(false);
    fRenderer->EndJob();
    // Keeps EndJobIfOpened, which Finish calls next, from ending the stream a second time.
    fJobEnded = true;
    fJobState.SetProgressState(jpsJobEnded);
}

void ARasterFilter::EndJobIfOpened() {
    // An abort has closed the connection: nothing more reaches the device.
    if (!fRenderer || !fDeviceOpened || fJobEnded || fJobState.GetCancelLevel() >= jclAbort)
        return;
    fRenderer->EndJob();
    fJobEnded = true;
}

// Closes the device, waits for it and lets the renderer go. An exception in the first part is
// dropped so that the renderer is still detached and released.
void ARasterFilter::Finish() {
    try {
        // A stream that was begun is ended, also when the job never began or was cancelled early.
        EndJobIfOpened();
        // Everything queued, the end-of-job bytes included, is written before standard output
        // may be closed for a forwarding backend.
        if (fRenderer)
            fRenderer->CloseDevice();
        IFilterEnvironment* environment = GetEnvironment();
        if (environment && IsForwardingBackend(environment->GetDeviceURI()))
            ::close(GetOutputDescriptor());
        IConnection* connection;
        {
            AMutexLocker lock(fConnectionLock);
            connection = fConnection.Get();
        }
        // There is no point in waiting for a device whose connection wants the job aborted.
        if (connection && !connection->ShouldAbortJob())
            WaitForDevice();
    } catch (...) {
    }
    if (fDeviceInfo)
        fDeviceInfo->SetDeviceInfoObserver(nullptr);
    // A cancel from another thread calls the renderer under the job-state lock: it is let go under
    // the lock too, and destroyed after it.
    ASharedPtr<IRenderer> released;
    {
        AMutexLocker lock = fJobState.Lock();
        released = fRenderer;
        fRenderer.Reset();
    }
    released.Reset();
}

void ARasterFilter::WaitForDevice() {
    try {
        IStatusInterpreter* interpreter = GetStatusInterpreter();
        if (!interpreter || !interpreter->IsStatusAvailable())
            return;
        // Allows 30 rounds of one second without a block. After 10 such rounds the counter is at
        // 20; a blocked round puts it back to 30, so the time someone needs to refill paper is not
        // counted.
        int counter = 30;
        while (!IsJobCanceled() && counter > 0 && IsDeviceProcessing()) {
            bool blocking = IsDeviceBlocking();
            Sleep(1000000);
            counter = blocking ? 30 : counter - 1;
        }
    } catch (...) {
    }
}

// Ends what is still running and saves what was learned, in a fixed order: children, reporter,
// device values, connection, spool file. The progress state is set last.
void ARasterFilter::Cleanup() {
    if (IsJobCanceledChecked(true))
        TerminateChain(SIGTERM);
    char buffer[4096];
    // The rest of the input is read and thrown away, so that a program writing to it through a
    // pipe can finish.
    while (ReadSome(GetInputDescriptor(), buffer, sizeof buffer) > 0) {
    }
    if (IStatusReporter* reporter = GetStatusReporter()) {
        // The reporter may wait to post an abort: let it go before anything waits for it.
        // Nobody confirms the abort of a device that is gone.
        IConnection* connection;
        {
            AMutexLocker lock(fConnectionLock);
            connection = fConnection.Get();
        }
        auto* impl = dynamic_cast<IConnectionImpl*>(connection);
        bool deviceLost = impl && impl->IsDeviceLost();
        // Only an abort that did not start with CUPS or in StartChain, on a device that is still
        // there, waits for confirmation. The wait ends when OnSignal raises the level on SIGTERM
        // or when the time is up.
        bool confirm = fJobState.GetCancelLevel() == jclAbort && !fNoConfirmation && !deviceLost;
        reporter->ReleaseAbortWait();
        if (confirm && fJobState.RaiseCancelLevel(jclAwaitingConfirmation))
            fJobState.WaitForCancelLevelWithTimeout(jclConfirmed, kConfirmationMicroseconds);
        // Must come before the connection is released below, because it writes into that
        // connection's storage, which is saved afterwards.
        UpdatePPDValues();
        reporter->Stop();
        AMutexLocker lock(fStatusReporterLock);
        fStatusReporter.reset();
    }
    bool hadConnection;
    {
        AMutexLocker lock(fConnectionLock);
        hadConnection = bool(fConnection);
    }
    if (hadConnection) {
        // The cached values go into the storage first, so that the Save below takes them along.
        if (fDeviceInfo)
            fDeviceInfo->SaveToStorage();
        ASharedPtr<IConnection> connection;
        {
            // The pointer is moved out under the lock and dropped later without it, so other
            // threads see either a whole connection or none while the storage is being saved.
            AMutexLocker lock(fConnectionLock);
            connection = fConnection;
            fConnection.Reset();
        }
        if (std::shared_ptr<ADCCSDeviceInfoStorage> storage = connection->GetDeviceInfoStorage())
            storage->Save();
        connection.Reset();
        ClearIPPReasons(false);
    }
    RemoveSpoolFile();
    fJobState.SetProgressState(jpsCleanedUp);
}

// Returns the reason why the input cannot be printed, or an empty text when it can. It runs before
// any child is started, so a bad file costs no process.
std::string ARasterFilter::CheckInput() {
    std::string path = UTF8String(GetFileArgument());
    if (path.empty())
        return fSpoolProblem.empty() ? "The job's input cannot be saved to a temporary file" : fSpoolProblem;
    bool spooled = !GetSpoolPath().IsEmpty();
    std::string what = spooled ? std::string("The job's input") : "The job's file \"" + path + "\"";
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        // Said here, once: the children would each meet the same file and say so in their words.
        return what + " cannot be opened: " + std::strerror(errno);
    }
    // A PDF header may come after up to 1024 bytes of other data.
    char head[1024];
    size_t length = 0;
    ssize_t got = 0;
    // One read may give less than asked for, so it is repeated until the buffer is full or the
    // file ends; a short file simply gives a smaller length.
    while (length < sizeof head && (got = ReadSome(descriptor, head + length, sizeof head - length)) > 0)
        length += static_cast<size_t>(got);
    // Kept at once, because close may change errno before the message is made.
    int readError = errno;
    ::close(descriptor);
    if (got < 0)
        return what + " cannot be read: " + std::strerror(readError);
    if (length == 0)
        return what + " is empty";
    // The mark may stand anywhere in the bytes read, not only at the start. The length is passed
    // because the data can contain zero bytes and has no terminator.
    if (!memmem(head, length, "%PDF-", 5))
        return what + " is not a PDF document";
    return std::string();
}

// The flag keeps later steps, WaitForExit among them, from adding a general message to one that
// already gave the cause.
void ARasterFilter::ReportError(const std::string& text) {
    LogMessage(2, "ERROR: ", "%s", text.c_str());
    fErrorReported = true;
}

// When a job is cancelled, the children can fail before the signal has been handled here. A short
// wait gives the cancel time to show, so that its effects are not reported as errors.
bool ARasterFilter::IsCancelNoticed() {
    if (fJobState.GetCancelLevel() == jclNone)
        fJobState.WaitForCancelLevelWithTimeout(jclCancel, kCancelNoticeMicroseconds);
    return fJobState.GetCancelLevel() != jclNone;
}

void ARasterFilter::ReportPageFailure(const std::string& text) {
    if (IsCancelNoticed()) {
        // The end of a cancelled job: no error.
        LogMessage(2, "DEBUG: ", "%s (the job was cancelled)", text.c_str());
        return;
    }
    ReportError(text);
    // Ends the page loop in RunJob and makes the exit status a failure.
    fPageFailed = true;
}

// The raster source's own failure comes first, as it lies closer to the cause; the noted one is
// used only without it. The note is cleared in both cases, so it is not reported again after the
// next page.
void ARasterFilter::ReportRasterFailure() {
    std::string failure;
    if (fRasterSource)
        failure = UTF8String(fRasterSource->TakeFailure());
    if (failure.empty())
        failure = fPendingFailure;
    fPendingFailure.clear();
    if (!failure.empty())
        ReportPageFailure(failure);
}

std::string ARasterFilter::DescribeRasteriserEnd() {
    // Takes the last filter, the place where BuildChain puts the rasteriser. The result is empty
    // when it was never started.
    size_t count = fFilterChain ? fFilterChain->GetFilterCount() : 0;
    AFilter* rasteriser = count > 0 ? fFilterChain->GetFilter(count - 1) : nullptr;
    if (!rasteriser || rasteriser->GetPID() <= 1)
        return std::string();
    std::string name = "the filter " + BaseName(rasteriser->GetPath()) + " (PID " +
                       std::to_string(rasteriser->GetPID()) + ")";
    // A rasteriser that closed its output without a raster ends at once; its end is the reason.
    for (int step = 0; step < 200 && rasteriser->GetState() != pstaFinished; ++step)
        ::usleep(10000);
    // The loop above waits at most 200 times 10 milliseconds, that is 2 seconds. If the child is
    // still not finished, GetExitReason raises and the text says that it still runs.
    int32_t reason = 0;
    try {
        reason = rasteriser->GetExitReason();
    } catch (...) {
        return name + " still runs";
    }
    // Remembered so that ReportChildFailures does not report the same end again.
    fDescribedChild = rasteriser->GetPID();
    if (reason != 0 && (WIFEXITED(reason) || WIFSIGNALED(reason)))
        fChildFailure = reason;
    return name + " " + DescribeEnd(reason);
}

// Needs the chain to have been waited for: GetExitReason raises for a child that is not finished,
// and such a child is passed over. Children with status 0, never started or already described are
// skipped too.
void ARasterFilter::ReportChildFailures() {
    if (!fFilterChain)
        return;
    for (size_t index = 0; index < fFilterChain->GetFilterCount(); ++index) {
        AFilter* filter = fFilterChain->GetFilter(index);
        int32_t reason = 0;
        try {
            reason = filter->GetExitReason();
        } catch (...) {
            continue;
        }
        if (reason == 0 || filter->GetPID() <= 1 || filter->GetPID() == fDescribedChild)
            continue;
        // SIGTERM and SIGKILL are what a cancel uses, so they are no failure if one is noticed.
        // Without a cancel, somebody else ended the child, and that is reported.
        if (WIFSIGNALED(reason) && (WTERMSIG(reason) == SIGTERM || WTERMSIG(reason) == SIGKILL) &&
            IsCancelNoticed())
            continue; // ended by the cancel
        if (!WIFEXITED(reason) && !WIFSIGNALED(reason))
            continue;
        ReportError("The filter " + BaseName(filter->GetPath()) + " (PID " +
                    std::to_string(filter->GetPID()) + ") " + DescribeEnd(reason));
        // With several failed children the last one decides the exit status, though each has its
        // own line.
        fChildFailure = reason;
    }
}

// Copies the updating values for this queue into the device storage, and only those that are
// strings. Nothing happens when the device cannot report a status.
void ARasterFilter::UpdatePPDValues() {
    IStatusInterpreter* interpreter = GetStatusInterpreter();
    IFilterEnvironment* environment = GetEnvironment();
    if (!interpreter || !environment || !interpreter->IsStatusSupported())
        return;
    IConnection* connection = GetConnection();
    std::shared_ptr<ADCCSDeviceInfoStorage> storage =
        connection ? connection->GetDeviceInfoStorage() : nullptr;
    if (!storage)
        return;
    ADCValue::Dictionary values = ADCPPDUpdatingManager::SharedInstance().PPDUpdatingValuesForQueueWithName(
        UTF8String(environment->GetPrinterName()), UTF8String(environment->GetDeviceURI()));
    for (const auto& [key, value] : values) {
        if (const std::string* text = value.AsString())
            storage->SetStringForKey(*text, key);
    }
}

// ---- Process object ----

void ARasterFilter::WaitForExit() {
    // The chain comes first, because the failures of the children are only known once they have
    // ended and they go into the status worked out below.
    if (fFilterChain)
        fFilterChain->Wait();
    ReportChildFailures();
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    SetResourceUsage(usage);
    // Starts from 0 so that UpdateExitReason judges the flags as they are now and not an earlier
    // result.
    SetExitReason(0);
    UpdateExitReason();
    int32_t reason = GetStoredExitReason();
    // A device abort is posted by the reporter; every other failure says here what failed.
    if (reason != 0 && !fErrorReported && fJobState.GetCancelLevel() == jclNone)
        ReportError("The print job failed");
    // AProcess::Wait sets the same state again afterwards, which SetState ignores because nothing
    // changes.
    SetState(pstaFinished);
    CollectExit(reason);
}

// The signal goes to the children and not to this process, which is the one that GetPID names.
void ARasterFilter::SendSignal(int32_t signal) {
    TerminateChain(signal);
}

// A child that exited with 2 has the status 512, which is passed on unchanged; one killed by
// signal 11 gives 256, that is exit code 1. Without a failed child, a failed page, a failed job or
// a cancel level above jclCancel gives 256 as well. A plain cancel keeps status 0.
void ARasterFilter::UpdateExitReason() {
    // Every child counts, not only the last: a pre-filter that dies leaves the rasteriser a document
    // cut short, which it may well print "successfully".
    // The filter exits, it is not killed: a child's signal becomes status 1.
    if (fChildFailure != 0)
        SetExitReason(WIFEXITED(fChildFailure) ? fChildFailure : 1 << 8);
    // Exit code 1, as a wait status.
    if (GetStoredExitReason() == 0 && (fJobState.GetCancelLevel() > jclCancel || fPageFailed || fJobFailed))
        SetExitReason(1 << 8);
}
