#include "host/ARasterFilter.h"

#include "DriverCoreValues.h"
#include "host/AConnection.h"
#include "host/AImager.h"
#include "host/AQVException.h"
#include "host/ARasterizer.h"
#include "host/AStatusInterpreter.h"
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
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

std::string StringOf(CFTypeRef value) {
    if (!value || CFGetTypeID(value) != CFStringGetTypeID())
        return {};
    return UTF8String(AQVString(static_cast<CFStringRef>(value)));
}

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

ssize_t ReadSome(int descriptor, char* buffer, size_t length) {
    for (;;) {
        ssize_t got = ::read(descriptor, buffer, length);
        if (got < 0 && errno == EINTR)
            continue;
        return got;
    }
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
    if (fDeviceInfo)
        fDeviceInfo->SetDeviceInfoObserver(nullptr);
    fRenderer.Reset();
    fFilterChain.reset();
}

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

IJobSettingsServer* ARasterFilter::GetJobSettings(int32_t* failureReason) {
    if (failureReason)
        *failureReason = 0;
    IPrinterInformation* printer = GetPrinterInformation();
    AMutexLocker lock(fJobSettingsLock);
    if (!fJobSettings && printer)
        fJobSettings.Reset(AJobSettingsServer::Create(GetEnvironment(), printer, failureReason));
    return fJobSettings.Get();
}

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
    if (fDeviceInfo)
        fDeviceInfo->SetDeviceInfoObserver(fRenderer.Get());
    return fDeviceInfo.Get();
}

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
        fRenderer->SetPrintProgressObserver(this);
        fRenderer->SetRendererEventObserver(this);
        if (fDeviceInfo)
            fDeviceInfo->SetDeviceInfoObserver(fRenderer.Get());
    } else if (ARDStatusNotifier* notifier = GetStatusNotifier()) {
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
    return event && (event->IsJobState(kDCCSJobStateProcessing) || event->BlocksJob());
}

bool ARasterFilter::IsDeviceBlocking() {
    IStatusInterpreter* interpreter = GetStatusInterpreter();
    ARDStatusEventPtr event(interpreter ? interpreter->GetStatusEvent() : nullptr);
    return event && event->BlocksJob();
}

int32_t ARasterFilter::GetDeviceDisposition() {
    IStatusInterpreter* interpreter = GetStatusInterpreter();
    ARDStatusEventPtr event(interpreter ? interpreter->GetStatusEvent() : nullptr);
    if (!event)
        return 0;
    if (event->BlocksJob())
        return 1;
    return event->AbortsJob() ? 2 : 0;
}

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
    AMutexLocker lock = fJobState.Lock();
    if (kind == kJobCancelByCUPS) {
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
        AMutexLocker connectionLock(fConnectionLock);
        connection = fConnection.Get();
    }
    if (connection && connection->ShouldAbortJob())
        target = jclAbort;
    if (target == jclNone || !fJobState.RaiseCancelLevel(target))
        return;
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
    if (ARDStatusNotifier* notifier = GetStatusNotifier())
        notifier->NotifyProcessingPageNumberCopies(pageNumber, 1);
    reporter->LeavePageGate();
}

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
    if (GetErrorDescriptor() != 2) {
        savedError = ::dup(2);
        ::dup2(GetErrorDescriptor(), 2);
    }
    bool result = false;
    try {
        NSAutoreleasePool pool;
        result = RunJob();
    } catch (...) {
        result = false;
    }
    if (savedError >= 0) {
        ::dup2(savedError, 2);
        ::close(savedError);
    }
    return result;
}

bool ARasterFilter::RunJob() {
    bool result = true;
    if (!StartJob()) {
        result = false;
    } else if (IsJobCanceledChecked(true)) {
        Cleanup();
    } else if (!OpenInput()) {
        result = false;
        Cleanup();
    } else if (IsJobCanceledChecked(true)) {
        Finish();
        Cleanup();
    } else if (!BeginJob()) {
        result = false;
        Finish();
        Cleanup();
    } else {
        bool more = true;
        while (more && !IsJobCanceledChecked(true)) {
            NSAutoreleasePool pagePool;
            more = NextPage();
            if (more) {
                RenderPage();
                EndPage();
            }
        }
        EndJob();
        Finish();
        Cleanup();
    }
    Wait();
    return result;
}

bool ARasterFilter::StartJob() {
    setlocale(LC_MESSAGES, "");
    int32_t failureReason = 0;
    IPrinterInformation* printer = GetPrinterInformation();
    if (!printer || !GetJobSettings(&failureReason)) {
        if (ARDStatusNotifier* notifier = GetStatusNotifier())
            notifier->NotifyIncorrectlyInstalledDriverError();
        return false;
    }
    int64_t timeout = printer->GetCompleteCancelingSequenceTimeout();
    {
        AMutexLocker lock = fJobState.Lock();
        fCancelTimeout = timeout > 0 ? static_cast<uint32_t>(timeout) : 0;
        fCancelEventParameters = printer->GetInternalEventParameters(AQVString("kJobCancelingInternalError"));
    }
    if (IConnection* connection = GetConnection()) {
        connection->SetState(kOpeningPrinterConnectionInternalError);
        if (failureReason != 0)
            connection->SetState(failureReason);
        ClearIPPReasons(true);
        fJobState.SetProgressState(jpsStarted);
    }
    return true;
}

bool ARasterFilter::OpenInput() {
    if (IStatusReporter* reporter = GetStatusReporter())
        reporter->Start();
    bool deviceOpen = false;
    try {
        {
            AMutexLocker lock = fJobState.Lock();
            IRenderer* renderer = GetRenderer();
            if (!renderer)
                return false;
            ADictionary deviceInfo;
            if (CFArrayRef keys = renderer->CopyInitialDeviceInfoKeys()) {
                if (ARDDeviceInfo* info = GetDeviceInfo())
                    deviceInfo = info->DeviceInfoForKeys(keys);
                CFRelease(keys);
            }
            ApplyInstalledPens(deviceInfo);
            if (IsJobCanceled())
                return false;
            CFDictionaryRef deviceInfoRef =
                deviceInfo.GetCount() > 0 ? deviceInfo.GetCFDictionary() : nullptr;
            if (!renderer->OpenDevice(MakeIOParameters(), deviceInfoRef))
                return false;
            deviceOpen = true;
            fJobState.SetProgressState(jpsDeviceOpen);
        }
        if (!StartChain()) {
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
    return parameters;
}

bool ARasterFilter::StartChain() {
    IPrinterInformation* printer = GetPrinterInformation();
    IJobSettingsServer* settings = GetJobSettings(nullptr);
    if (!printer || !settings)
        return false;
    SpoolInput();
    bool withoutPreFilter = false;
    for (;;) {
        std::unique_ptr<AFilterChain> chain(BuildChain(withoutPreFilter));
        if (!chain)
            return false;
        chain->Prepare(settings, printer, fRenderer ? fRenderer->GetRenderingInfo() : nullptr);
        if (!chain->Start(GetInputDescriptor(), GetOutputDescriptor(), GetErrorDescriptor()))
            return false;
        std::unique_ptr<AFilterChain> replaced;
        {
            AMutexLocker lock = fJobState.Lock();
            replaced = std::move(fFilterChain);
            fFilterChain = std::move(chain);
            if (IsJobCanceled())
                TerminateChain(SIGTERM);
        }
        replaced.reset();
        ARasterStream* source = GetRasterSource();
        // pdftoraster answers an empty input with a raster of no pages, so behind a pre-filter only a
        // first page shows that the chain works.
        if ((source && source->Open() && (withoutPreFilter || source->PeekFirstPage())) ||
            IsJobCanceledChecked(true))
            return true;
        LogMessage(2, "DEBUG: ", "Unable to open CUPS raster for reading.");
        if (withoutPreFilter)
            break;
        LogMessage(2, "DEBUG: ", "Restarting chain w/o pre-filter");
        fFilterChain->Wait();
        withoutPreFilter = true;
        // A fresh raster source reads the new chain's output.
        fRasterSource.Reset();
    }
    fNoConfirmation = true;
    CancelJob(kJobCancelAbort);
    return false;
}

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

void ARasterFilter::SpoolInput() {
    if (!GetFileArgument().IsEmpty())
        return;
    char name[1024] = {};
    int descriptor = cupsTempFd(name, sizeof name);
    AQVString path;
    if (descriptor >= 0) {
        char buffer[4096];
        bool ended = false;
        bool failed = false;
        for (;;) {
            ssize_t got = ReadSome(GetInputDescriptor(), buffer, sizeof buffer);
            if (got == 0)
                ended = true;
            if (got <= 0)
                break;
            if (!WriteAll(descriptor, buffer, static_cast<size_t>(got))) {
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
    while (IsDeviceBlocking()) {
        if (IsJobCanceled() || IsReporterBlocking())
            break;
        Sleep(10000);
    }
    while (!IsJobCanceled() && IsReporterBlocking())
        Sleep(10000);
}

bool ARasterFilter::BeginJob() {
    AMutexLocker lock = fJobState.Lock();
    ARasterStream* source = GetRasterSource();
    if (!source || !source->PeekFirstPage() || !fRenderer)
        return false;
    GetJobSettings(nullptr)->SetPageSettings(source);
    bool result = fRenderer->BeginJob();
    fJobState.SetProgressState(jpsJobBegun);
    return result;
}

bool ARasterFilter::NextPage() {
    AMutexLocker lock = fJobState.Lock();
    ARasterStream* source = GetRasterSource();
    if (!source || !source->NextPage())
        return false;
    GetJobSettings(nullptr)->SetPageSettings(source);
    bool result = fRenderer->BeginPage(source);
    fJobState.SetProgressState(jpsPageBegun);
    return result;
}

bool ARasterFilter::RenderPage() {
    bool rendered = fRenderer->RenderPage();
    if (!rendered && !IsJobCanceled())
        fPageFailed = true;
    return rendered;
}

void ARasterFilter::EndPage() {
    if (ARasterStream* source = GetRasterSource())
        source->ClosePageDump();
    GetJobSettings(nullptr)->ClearPageSettings();
    fRenderer->EndPage(IsJobCanceledChecked(true));
    fJobState.SetProgressState(jpsPageEnded);
}

void ARasterFilter::EndJob() {
    ClearIPPReasons(false);
    fRenderer->EndJob();
    fJobState.SetProgressState(jpsJobEnded);
}

void ARasterFilter::Finish() {
    try {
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
        if (connection && !connection->ShouldAbortJob())
            WaitForDevice();
    } catch (...) {
    }
    if (fDeviceInfo)
        fDeviceInfo->SetDeviceInfoObserver(nullptr);
    fRenderer.Reset();
}

void ARasterFilter::WaitForDevice() {
    try {
        IStatusInterpreter* interpreter = GetStatusInterpreter();
        if (!interpreter || !interpreter->IsStatusAvailable())
            return;
        int counter = 30;
        while (!IsJobCanceled() && counter > 0 && IsDeviceProcessing()) {
            bool blocking = IsDeviceBlocking();
            Sleep(1000000);
            counter = blocking ? 30 : counter - 1;
        }
    } catch (...) {
    }
}

void ARasterFilter::Cleanup() {
    if (IsJobCanceledChecked(true))
        TerminateChain(SIGTERM);
    char buffer[4096];
    while (ReadSome(GetInputDescriptor(), buffer, sizeof buffer) > 0) {
    }
    if (IStatusReporter* reporter = GetStatusReporter()) {
        // The reporter may wait to post an abort: let it go before anything waits for it.
        bool confirm = fJobState.GetCancelLevel() == jclAbort && !fNoConfirmation;
        reporter->ReleaseAbortWait();
        if (confirm && fJobState.RaiseCancelLevel(jclAwaitingConfirmation))
            fJobState.WaitForCancelLevelWithTimeout(jclConfirmed, kConfirmationMicroseconds);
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
        if (fDeviceInfo)
            fDeviceInfo->SaveToStorage();
        ASharedPtr<IConnection> connection;
        {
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
    if (fFilterChain)
        fFilterChain->Wait();
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    SetResourceUsage(usage);
    SetExitReason(0);
    SetState(pstaFinished);
    CollectExit(0);
}

void ARasterFilter::SendSignal(int32_t signal) {
    TerminateChain(signal);
}

void ARasterFilter::UpdateExitReason() {
    if (fFilterChain) {
        try {
            int32_t reason = fFilterChain->GetExitReason();
            bool failedExit = WIFEXITED(reason) && WEXITSTATUS(reason) != 0;
            bool failedSignal =
                WIFSIGNALED(reason) && WTERMSIG(reason) != SIGKILL && WTERMSIG(reason) != SIGTERM;
            if (failedExit || failedSignal)
                SetExitReason(reason);
        } catch (...) {
        }
    }
    if (GetStoredExitReason() == 0 && (fJobState.GetCancelLevel() > jclCancel || fPageFailed))
        SetExitReason(1);
}
