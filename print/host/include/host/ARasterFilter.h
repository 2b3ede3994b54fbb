#pragma once
// One print job of inkrender: a filter process object whose process is inkrender itself. Its
// Launch runs the whole job: the collaborators, the chain of child filters with its one rebuild,
// the renderer from device open to close, the waits for the device, the clean-up and the exit
// reason. The other threads reach it through the three callback interfaces.
#include "host/AFilter.h"
#include "host/AFilterChain.h"
#include "host/AFilterJobState.h"
#include "host/AJobSettingsServer.h"
#include "host/AMutex.h"
#include "host/APrinterInformation.h"
#include "host/ARDDeviceInfo.h"
#include "host/ARDStatusNotifier.h"
#include "host/AStatusReporter.h"
#include "host/IJobCancellingController.h"
#include "host/IPrintProgressObserver.h"

#include <render/IRendererEventObserver.h>

#include <atomic>
#include <memory>
#include <string>

class IConnection;
class IRenderer;
class ARasterStream;

class ARasterFilter : public AFilter,
                      public IJobCancellingController,
                      public IPrintProgressObserver,
                      public IRendererEventObserver {
public:
    // How long the job waits for the reporting thread to act on an aborting device state that
    // it has seen itself; then the job aborts on its own.
    static constexpr uint64_t kAbortNoticeMicroseconds = 5000000;
    static constexpr uint64_t kConfirmationMicroseconds = 10000000;
    // CUPS ends a cancelled job's whole process group: a child may die of its SIGTERM, and the
    // raster end, a moment before the signal thread hands this job its own. So long a failure that
    // may be such a cancel waits for it before it counts.
    static constexpr uint64_t kCancelNoticeMicroseconds = 500000;
    // How long a device may take nothing before the job fails, unless "QV_DEVICE_STALL_TIMEOUT"
    // (seconds) says otherwise.
    static constexpr uint32_t kDefaultDeviceStallSeconds = 300;

    explicit ARasterFilter(IFilterEnvironment* environment);
    ~ARasterFilter() override;

    // Tests give the job and its reporter their own sense of time.
    void SetClock(AStatusReporterClock clock) { fClock = std::move(clock); }

    void OnSignal(int32_t signal) override;
    pid_t GetPID() override;

    void CancelJob(int32_t kind) override;
    bool IsJobCanceled() override;
    void OnPageProgress(uint64_t pageNumber, uint64_t percentage) override;
    void OnPageDone(uint64_t pageNumber) override;
    void OnRendererEvent(int32_t code) override;

    bool IsJobCanceledChecked(bool checkDevice);
    AFilterJobState& GetJobState() { return fJobState; }
    AQVString GetSpoolPath();

    // Made on first use; null when they cannot be made (tried again next time).
    IPrinterInformation* GetPrinterInformation();
    IJobSettingsServer* GetJobSettings(int32_t* failureReason);
    IConnection* GetConnection();
    IStatusInterpreter* GetStatusInterpreter();
    ARDStatusNotifier* GetStatusNotifier();
    ARDDeviceInfo* GetDeviceInfo();
    IStatusReporter* GetStatusReporter();
    IRenderer* GetRenderer();
    ARasterStream* GetRasterSource();

protected:
    bool Launch() override;
    void WaitForExit() override;
    void SendSignal(int32_t signal) override;
    void UpdateExitReason() override;

private:
    bool RunJob();
    bool StartJob();
    bool OpenInput();
    void ApplyInstalledPens(const ADictionary& deviceInfo);
    ADictionary MakeIOParameters();
    bool StartChain();
    AFilterChain* BuildChain(bool& withoutPreFilter);
    void SpoolInput();
    void WaitWhileBlocked();
    bool BeginJob();
    bool NextPage();
    bool RenderPage();
    void EndPage();
    void EndJob();
    void Finish();
    void WaitForDevice();
    void Cleanup();
    void UpdatePPDValues();
    void RemoveSpoolFile();
    // The end-of-job bytes, once, when the device was opened and the job not ended yet.
    void EndJobIfOpened();
    // Why the job's input cannot be printed; empty when it can.
    std::string CheckInput();

    // An "ERROR: " line, remembered so that a failed job never ends without one.
    void ReportError(const std::string& text);
    // A failure of the raster or of a page: an error, unless it was the end of a cancelled job.
    void ReportPageFailure(const std::string& text);
    // The raster source's failure, if it has one.
    void ReportRasterFailure();
    // Each child of the chain that failed on its own, named with how it ended.
    void ReportChildFailures();
    // How the chain's last filter ended, once it has (given a moment): for the line that says no
    // raster came. Empty when the chain has no such filter.
    std::string DescribeRasteriserEnd();
    // Whether the job is cancelled, given a moment for a cancel that is on its way.
    bool IsCancelNoticed();

    bool IsDeviceProcessing();
    bool IsDeviceBlocking();
    int32_t GetDeviceDisposition();
    bool IsReporterBlocking();
    void ClearIPPReasons(bool includingErrors);
    void TerminateChain(int32_t signal);
    void Sleep(uint64_t microseconds);

    AFilterJobState fJobState;
    std::unique_ptr<AFilterChain> fFilterChain;
    ASharedPtr<IJobSettingsServer> fJobSettings;
    AMutex fJobSettingsLock;
    ASharedPtr<IPrinterInformation> fPrinterInformation;
    AMutex fPrinterInformationLock;
    ASharedPtr<IConnection> fConnection;
    AMutex fConnectionLock;
    std::unique_ptr<AStatusReporter> fStatusReporter;
    AMutex fStatusReporterLock;
    ASharedPtr<ARDStatusNotifier> fStatusNotifier;
    AMutex fStatusNotifierLock;
    ASharedPtr<IRenderer> fRenderer;
    ASharedPtr<ARasterStream> fRasterSource;
    bool fNoConfirmation = false;
    bool fPageFailed = false; // a page did not reach the device whole, without a cancel
    bool fJobFailed = false;  // the set-up or the input was refused
    bool fErrorReported = false;
    bool fDeviceOpened = false;  // the device was opened: the stream has begun
    bool fJobEnded = false;      // the end-of-job bytes were queued
    int32_t fChildFailure = 0;   // the wait status of the last child that failed on its own
    pid_t fDescribedChild = 0;   // a child whose end an ERROR line has told already
    std::string fPendingFailure; // found under the job-state lock, reported outside it
    std::string fSpoolProblem;   // why standard input could not be spooled
    std::atomic<uint32_t> fCancelTimeout{10};
    ADictionary fCancelEventParameters;
    AQVString fSpoolPath; // under the job-state lock: a cancel removes the file
    ASharedPtr<ARDDeviceInfo> fDeviceInfo;
    AStatusReporterClock fClock = AStatusReporterClock::System();
};
