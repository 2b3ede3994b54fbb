#pragma once
// The renderer that the raster filter job drives: it opens the device with the command sender,
// keeps the device awake until the job begins, frames the job and its pages with the subclass's
// commands, runs each page's band loop, collapses blank bands into counted blank rows, queues
// page-progress markers and reacts to the three kinds of cancellation.
#include "host/AArray.h"
#include "host/ABuffer.h"
#include "host/ADictionary.h"
#include "host/AQVString.h"
#include "host/ASharedObject.h"
#include "render/AClassRegistry.h"
#include "render/APDLCommand.h"
#include "render/ARasterBand.h"
#include "render/ARasterConverter.h"
#include "render/ARenderingInfoProvider.h"
#include "render/IDeviceInfoObserver.h"
#include "render/IRasterSource.h"

#include <atomic>
#include <cstdint>
#include <set>

class IConnection;
class ICommandSender;
class IPrintProgressObserver;
class IRendererEventObserver;

// Cancel kinds: CUPS cancelled, the device cancelled, the job must be aborted.
enum ERendererCancelKind : int32_t {
    kRendererCancelByCUPS = 0,
    kRendererCancelByDevice = 1,
    kRendererCancelAbort = 2,
};

class IRenderer : public IDeviceInfoObserver {
public:
    ~IRenderer() override = default;
    virtual int32_t Retain() = 0;
    virtual int32_t Release() = 0;
    virtual bool OpenDevice(const ADictionary& connectionParameters, CFDictionaryRef deviceInfo) = 0;
    virtual bool BeginJob() = 0;
    virtual bool BeginPage(IRasterSource* source) = 0;
    // False when the page failed or the job was cancelled.
    virtual bool RenderPage() = 0;
    virtual void EndPage(bool cancelled) = 0;
    virtual void EndJob() = 0;
    virtual void CloseDevice() = 0;
    virtual void Cancel(int32_t kind) = 0;
    virtual void SetPrintProgressObserver(IPrintProgressObserver* observer) = 0;
    virtual void SetRendererEventObserver(IRendererEventObserver* observer) = 0;
    virtual void GetRendererEventCodes(std::set<int32_t>& codes) = 0;
    virtual IPDLGenerationJobInfo* GetRenderingInfo() = 0;
    virtual bool Initialize(IPrinterInformation* printerInfo, IJobSettingsServer* jobSettings,
                            IConnection* connection, int32_t* failureReason) = 0;
};

class ARenderer : public IRenderer, public ARenderingInfoProvider {
public:
    using ACreator = IRenderer* (*)();
    using ARegistry = AClassRegistry<ACreator>;

    static constexpr uint64_t kKeepAliveSeconds = 30;
    static constexpr size_t kBatchBytes = 512 * 1024;
    // A batch of blank bands holds no bytes; its progress markers still go out now and then.
    static constexpr size_t kBatchMarkers = 64;

    // The process-wide registry of renderer classes by name.
    static ARegistry& Registry();

    // The renderer class that the product registers for "ARenderer", initialised; null for a missing
    // argument, an unknown class or a failed initialisation. The caller owns the reference.
    static IRenderer* Create(IPrinterInformation* printerInfo, IJobSettingsServer* jobSettings,
                             IConnection* connection, int32_t* failureReason);

    ARenderer();
    ~ARenderer() override;

    CFArrayRef CopyInitialDeviceInfoKeys() override;
    CFArrayRef CopyObservedDeviceInfoKeys() override;
    void DeviceInfoUpdated(CFDictionaryRef deviceInfo) override;
    bool OpenDevice(const ADictionary& connectionParameters, CFDictionaryRef deviceInfo) override;
    bool BeginJob() override;
    bool BeginPage(IRasterSource* source) override;
    bool RenderPage() override;
    void EndPage(bool cancelled) override;
    void EndJob() override;
    void CloseDevice() override;
    void Cancel(int32_t kind) override;
    void SetPrintProgressObserver(IPrintProgressObserver* observer) override;
    void SetRendererEventObserver(IRendererEventObserver* observer) override;
    void GetRendererEventCodes(std::set<int32_t>& codes) override;
    IPDLGenerationJobInfo* GetRenderingInfo() override { return GetPDLGenerationJobInfo(); }
    bool Initialize(IPrinterInformation* printerInfo, IJobSettingsServer* jobSettings,
                    IConnection* connection, int32_t* failureReason) override;

    virtual bool SendBeginJob() = 0;
    virtual bool SendBeginPage() = 0;
    virtual void SendEndPage() = 0;
    virtual void SendEndJob() = 0;
    virtual AArray GetInitialDeviceInfoKeys();
    virtual AArray GetObservedDeviceInfoKeys();
    virtual ADictionary GetDeviceInfo();
    virtual void FillRendererEventCodes(std::set<int32_t>& /*codes*/) {}
    virtual void ProcessBand(const ARasterBand& band, ADictionary& bandInfo) = 0;
    virtual void SendBlankRows(ADictionary& /*bandInfo*/) {}
    virtual uint64_t GetMaximumBlankRowsPerCommand() { return 1000; }
    virtual uint64_t GetBlankRowChunk(uint64_t pendingRows);
    virtual IRasterConverter* CreateRasterConverter();
    virtual ICommandSender* CreateCommandSender();

    // Made on first use and kept.
    ICommandSender* GetCommandSender();
    IRasterConverter* GetRasterConverter();
    void ReportPageProgress(uint64_t percent);
    void QueueEndPage();
    // Non-empty bytes go to the command sender a batch at a time, page-progress markers among
    // them: a batch is queued before each end-of-page marker, before the sender flushes or stops,
    // once it has grown to kBatchBytes or kBatchMarkers markers (before room reserved for a command
    // would take it past kBatchBytes), and before any of the job's calls
    // above returns; the device sees the commands in the order they were sent, and each marker is
    // reported after the commands sent before it.
    void SendCommand(const AQVString& commandName, const ABuffer& bytes);
    void SendCommandBytes(const AQVString& commandName, const uint8_t* bytes, size_t length);
    // Room in the batch for a command written in place, null without a sender; the command is
    // queued by CommitCommandBytes as SendCommandBytes would queue it.
    uint8_t* ReserveCommandBytes(size_t capacity);
    void CommitCommandBytes(const AQVString& commandName, size_t length);
    // Queues the commands sent so far.
    void FlushBatch();
    // Sends the pending blank rows in chunks, each with its "band height" in bandInfo.
    void FlushBlankRows(ADictionary& bandInfo);
    // The current page cannot be printed: its band loop stops and RenderPage answers false.
    void FailPage() { fPageFailed = true; }

    IConnection* GetConnection() const { return fConnection.Get(); }
    uint64_t GetPageNumber() const { return fPageNumber; }
    uint64_t GetPendingBlankRows() const { return fPendingBlankRows; }
    bool IsCancelled() const { return fCancelled.load(); }
    IRendererEventObserver* GetRendererEventObserver() const { return fRendererEventObserver; }
    const ADictionary& GetLatestDeviceInfo() const { return fLatestDeviceInfo; }

private:
    void EmitBand(const ARasterBand& band, bool lastOfStrip);
    // Forgets the commands of a page that no row of reached the device.
    void DropHeldPage();

    IPrinterInformation* fPrinterInfo = nullptr;
    ASharedPtr<IJobSettingsServer> fJobSettings;
    std::atomic<bool> fCancelled{false};
    uint64_t fPageNumber = 0;
    uint64_t fPendingBlankRows = 0;
    bool fPageFailed = false;
    // The page's first commands stay in the batch until a row of it goes out: a page cancelled
    // before that is not sent at all.
    bool fHoldingPageBegin = false;
    uint64_t fRowsPerCoarseRow = 1; // rows of the finer plane per row of the coarser, from the bands
    ASharedPtr<ICommandSender> fCommandSender;
    // Only the job's thread sends; a cancel from another thread purges the sender, never this.
    // Room for a full batch and a command appended to it.
    APDLCommandBatch fBatch{kBatchBytes + 64 * 1024};
    ASharedPtr<IConnection> fConnection;
    ASharedPtr<IRasterConverter> fRasterConverter;
    IRendererEventObserver* fRendererEventObserver = nullptr;
    ADictionary fDeviceInfoAtOpen;
    ADictionary fLatestDeviceInfo;
};
