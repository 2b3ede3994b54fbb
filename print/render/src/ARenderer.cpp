/*
 * Drives a print job from opening the device to closing it, turning raster bands into printer
 * commands. The calls run OpenDevice, BeginJob, then BeginPage, RenderPage and EndPage for each
 * page, then EndJob and CloseDevice. Commands and progress markers gather in fBatch, and
 * FlushBatch hands them to the command sender in order. While fHoldingPageBegin is set, FlushBatch
 * does nothing, so the opening commands of a page stay in the batch until rows come, and a page
 * cancelled before that can be dropped whole. Cancel may come from another thread; the band loop
 * notices it between bands.
 */
#include "render/ARenderer.h"

#include "host/AConnection.h"
#include "host/AJobSettingsServer.h"
#include "host/APrinterInformation.h"
#include "host/LogMessage.h"
#include "render/ACommandSender.h"
#include "render/AKRXRenderer.h"

#include <drivercore/ADCCSDeviceInfoStorage.h>
#include <drivercore/DCConstants.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>

namespace {

// A null dictionary becomes an empty one, so the stored device info can be queried without a null
// check.
ADictionary MutableCopy(CFDictionaryRef dictionary) {
    return dictionary ? ADictionary(dictionary) : ADictionary();
}

} // namespace

// The registry is built on the first call and never deleted, so it stays usable while other static
// objects are being constructed or destroyed.
ARenderer::ARegistry& ARenderer::Registry() {
    // Registered here as well as by the class itself, so that a program that never names the class
    // still links it.
    static ARegistry* registry = [] {
        auto* made = new ARegistry();
        made->Register("AKRXRenderer", &AKRXRenderer::CreateShared);
        return made;
    }();
    return *registry;
}

// Picks the renderer class by the name the printer information gives for "ARenderer".
// failureReason is passed only to Initialize, so a null result from an earlier step leaves it as
// the caller set it. A renderer that fails to initialize is released here and never reaches the
// caller.
IRenderer* ARenderer::Create(IPrinterInformation* printerInfo, IJobSettingsServer* jobSettings,
                             IConnection* connection, int32_t* failureReason) {
    if (!printerInfo || !jobSettings || !connection)
        return nullptr;
    ACreator creator =
        Registry().Find(qv::cf::UTF8(printerInfo->GetClassName(AQVString("ARenderer")).GetCFString()));
    if (!creator)
        return nullptr;
    IRenderer* renderer = creator();
    if (!renderer)
        return nullptr;
    if (!renderer->Initialize(printerInfo, jobSettings, connection, failureReason)) {
        renderer->Release();
        return nullptr;
    }
    return renderer;
}

ARenderer::ARenderer() = default;

ARenderer::~ARenderer() = default;

CFArrayRef ARenderer::CopyInitialDeviceInfoKeys() {
    AArray keys = GetInitialDeviceInfoKeys();
    CFArrayRef array = keys.GetMutableArray();
    // The local AArray goes away on return, so the extra retain gives the caller a reference of
    // its own, which the caller must release.
    if (array)
        CFRetain(array);
    return array;
}

CFArrayRef ARenderer::CopyObservedDeviceInfoKeys() {
    AArray keys = GetObservedDeviceInfoKeys();
    CFArrayRef array = keys.GetMutableArray();
    if (array)
        CFRetain(array);
    return array;
}

// Kept apart from fDeviceInfoAtOpen, so an update during the job does not change what
// GetDeviceInfo answers.
void ARenderer::DeviceInfoUpdated(CFDictionaryRef deviceInfo) {
    fLatestDeviceInfo = MutableCopy(deviceInfo);
}

bool ARenderer::Initialize(IPrinterInformation* printerInfo, IJobSettingsServer* jobSettings,
                           IConnection* connection, int32_t* /*failureReason*/) {
    fPrinterInfo = printerInfo;
    fJobSettings.Reset(jobSettings, true);
    fConnection.Reset(connection, true);
    ARenderingInfoProvider::Initialize(printerInfo, jobSettings);
    return true;
}

bool ARenderer::OpenDevice(const ADictionary& connectionParameters, CFDictionaryRef deviceInfo) {
    fDeviceInfoAtOpen = MutableCopy(deviceInfo);
    // This check comes before GetCommandSender, which builds the sender on fConnection.
    if (!fConnection)
        return false;
    ICommandSender* sender = GetCommandSender();
    if (sender && fPrinterInfo) {
        ABuffer keepAlive = fPrinterInfo->GetCommandBytes(AQVString("pdl-keep-alive-command"));
        sender->SetKeepAlive(kKeepAliveSeconds, APDLCommand(keepAlive, AQVString("pdl-keep-alive-command")));
    }
    // A connection that did not open has recorded why; the job must not go on as if it had.
    if (!fConnection->Open(connectionParameters))
        return false;
    // The connection is already open here, so it has to be closed again before reporting failure.
    if (!sender || !sender->Start()) {
        fConnection->Close();
        return false;
    }
    return true;
}

bool ARenderer::BeginJob() {
    // Keep-alive is switched off before the first job command is sent.
    if (ICommandSender* sender = GetCommandSender())
        sender->DisableKeepAlive();
    const bool result = SendBeginJob();
    FlushBatch();
    return result;
}

bool ARenderer::BeginPage(IRasterSource* source) {
    // Whatever came before the page leaves now, while nothing is held. From here on the batch
    // holds only this page's commands, which is what lets DropHeldPage clear it whole.
    FlushBatch();
    fPendingBlankRows = 0;
    fPageFailed = false;
    ++fPageNumber;
    fHoldingPageBegin = true;
    if (IRasterConverter* converter = GetRasterConverter())
        converter->BeginPage(GetRasterConverterInfo(), source);
    // These commands stay in the batch even if they pass its size limit, because the hold set
    // above stops FlushBatch.
    return SendBeginPage();
}

void ARenderer::EmitBand(const ARasterBand& band, bool lastOfStrip) {
    fHoldingPageBegin = false;
    ADictionary bandInfo;
    // True for one band at most in a normal page: the last of its strip, when the converter has no
    // further strip to give. The converter has already moved past this strip when the question is
    // asked.
    bandInfo.SetBoolean(AQVString("last band of last strip"),
                        lastOfStrip && GetRasterConverter()->IsPageComplete());
    ProcessBand(band, bandInfo);
    ReportPageProgress(static_cast<uint64_t>(band.progress));
}

// Pulls strips from the converter until the page is complete, a strip comes back empty, the job is
// cancelled or the page fails. Exceptions are logged and become a false result, so none reaches
// the caller. Blank rows still pending when the loop ends are not sent here.
bool ARenderer::RenderPage() {
    bool failed = false;
    try {
        IRasterConverter* converter = GetRasterConverter();
        if (!converter)
            throw std::runtime_error("no raster converter");
        const bool canSkipWhiteSpace = CanSkipWhiteSpace();
        while (!IsCancelled() && !fPageFailed) {
            if (converter->IsPageComplete())
                break;
            std::vector<ARasterBand>& bands = converter->ConvertNextStrip();
            if (bands.empty())
                break;
            for (size_t i = 0; i < bands.size() && !IsCancelled() && !fPageFailed; ++i) {
                // The page's rows have come: it goes to the device from here on.
                fHoldingPageBegin = false;
                const ARasterBand& band = bands[i];
                const bool last = i + 1 == bands.size();
                // Without white space skipping, blank bands are sent like any other and
                // fPendingBlankRows stays 0.
                if (!canSkipWhiteSpace) {
                    EmitBand(band, last);
                } else if (band.blankMarker == 255) {
                    // Rows are sent at the finer of the two planes' vertical resolutions.
                    const uint64_t finer = std::max(band.first.rows, band.second.rows);
                    const uint64_t coarser = std::min(band.first.rows, band.second.rows);
                    // Planes of 64 and 32 rows give 2 fine rows for each coarse row. If one plane
                    // has no rows, or the counts do not divide evenly, the earlier ratio is kept.
                    if (coarser > 0 && finer % coarser == 0)
                        fRowsPerCoarseRow = finer / coarser;
                    fPendingBlankRows += finer;
                    ReportPageProgress(static_cast<uint64_t>(band.progress));
                } else {
                    ADictionary bandInfo;
                    bandInfo.SetInteger(AQVString("band width"), static_cast<int64_t>(band.first.width));
                    // The skipped rows must go out before this band, or it would land too high on
                    // the page.
                    FlushBlankRows(bandInfo);
                    EmitBand(band, last);
                }
            }
        }
    } catch (const std::exception& error) {
        LogMessage(2, "DEBUG: ", "Page %llu failed in the band loop: %s",
                   static_cast<unsigned long long>(fPageNumber), error.what());
        failed = true;
    } catch (...) {
        LogMessage(2, "DEBUG: ", "Page %llu failed in the band loop",
                   static_cast<unsigned long long>(fPageNumber));
        failed = true;
    }
    FlushBatch();
    return !failed && !fPageFailed && !IsCancelled();
}

void ARenderer::EndPage(bool cancelled) {
    // A page that ended normally without rows is still a page: lifting the hold lets its opening
    // commands go out before the end commands.
    if (!cancelled)
        fHoldingPageBegin = false;
    if (IRasterConverter* converter = GetRasterConverter())
        converter->EndPage(cancelled);
    if (fHoldingPageBegin) {
        // Cancelled before any of its rows came: the device gets nothing of the page, and no page
        // is counted.
        DropHeldPage();
        if (ICommandSender* sender = GetCommandSender()) {
            sender->Flush();
            sender->ClearPurge();
        }
        return;
    }
    if (ICommandSender* sender = GetCommandSender()) {
        FlushBatch();
        sender->Flush();
        // The purge is cleared before SendEndPage, so that a cancel during the page does not
        // swallow the commands that end it.
        sender->ClearPurge();
    }
    SendEndPage();
    FlushBatch();
}

// Does nothing once the hold is lifted, since part of the page may then be with the sender and the
// page has to be ended properly.
void ARenderer::DropHeldPage() {
    if (!fHoldingPageBegin)
        return;
    fHoldingPageBegin = false;
    fBatch.Clear();
    fPendingBlankRows = 0;
}

void ARenderer::EndJob() {
    // Nor does a page begun and never ended, without a row.
    DropHeldPage();
    // A cancel that purged the queue after the last page must not take the end of the job with it,
    // and nothing follows the end of the job: a job ended before it began still has keep-alive on.
    if (ICommandSender* sender = GetCommandSender()) {
        sender->ClearPurge();
        sender->DisableKeepAlive();
    }
    SendEndJob();
    FlushBatch();
    if (ICommandSender* sender = GetCommandSender())
        sender->SetWriteThreshold(0);
    if (fConnection) {
        if (auto storage = fConnection->GetDeviceInfoStorage())
            storage->Save();
    }
}

void ARenderer::CloseDevice() {
    DropHeldPage();
    FlushBatch();
    // Uses the field and not GetCommandSender, so that no sender is made just to be stopped. It
    // stops before the connection it was built on is closed.
    if (fCommandSender)
        fCommandSender->Stop();
    if (fConnection)
        fConnection->Close();
}

void ARenderer::Cancel(int32_t kind) {
    if (kind == kRendererCancelByDevice && fConnection) {
        if (auto storage = fConnection->GetDeviceInfoStorage())
            storage->SetDoubleForKey(CFAbsoluteTimeGetCurrent(), "QVLastCanceledJobTimeStamp");
    }
    // The sender is made when the device is opened; a cancel never makes one from another thread.
    ICommandSender* sender = fCommandSender.Get();
    // A hard cancel drops the queued commands and closes the connection at once. A softer one
    // keeps the connection open, and drops the queue only if the printer supports suspending its
    // I/O.
    bool hard = kind == kRendererCancelAbort || (fConnection && fConnection->ShouldAbortJob());
    if (hard) {
        if (sender)
            sender->Purge();
        fCancelled = true;
        if (fConnection)
            fConnection->Close();
    } else if (fPrinterInfo && fPrinterInfo->SupportsIOSuspend()) {
        if (sender)
            sender->Purge();
        fCancelled = true;
    } else {
        // Only the flag is set: commands already queued still go to the printer, and RenderPage
        // stops before its next band.
        fCancelled = true;
    }
}

// May create the sender, so it belongs after Initialize has set the connection.
void ARenderer::SetPrintProgressObserver(IPrintProgressObserver* observer) {
    if (ICommandSender* sender = GetCommandSender())
        sender->SetProgressObserver(observer);
}

void ARenderer::SetRendererEventObserver(IRendererEventObserver* observer) {
    fRendererEventObserver = observer;
}

void ARenderer::GetRendererEventCodes(std::set<int32_t>& codes) {
    codes.clear();
    FillRendererEventCodes(codes);
}

AArray ARenderer::GetInitialDeviceInfoKeys() {
    AArray keys;
    AQVString key(std::string(kDCCSInstalledPensConfigurationKey).c_str());
    keys.Append(key.GetCFString());
    return keys;
}

AArray ARenderer::GetObservedDeviceInfoKeys() {
    return AArray();
}

ADictionary ARenderer::GetDeviceInfo() {
    return fDeviceInfoAtOpen;
}

// Printers that need separated white bands get a limited number of rows per command: with a
// maximum of 100, 250 pending rows give 100. Others get all of them in one.
uint64_t ARenderer::GetBlankRowChunk(uint64_t pendingRows) {
    if (fPrinterInfo && fPrinterInfo->RequiresSendingSeparatedWhiteBands()) {
        uint64_t maximum = GetMaximumBlankRowsPerCommand();
        return pendingRows < maximum ? pendingRows : maximum;
    }
    return pendingRows;
}

IRasterConverter* ARenderer::CreateRasterConverter() {
    return ARasterConverter::Create();
}

ICommandSender* ARenderer::CreateCommandSender() {
    return ACommandSender::Create(fConnection.Get());
}

// Made on first use and without a lock, so it must not be called from a second thread. A failed
// creation is tried again on the next call.
ICommandSender* ARenderer::GetCommandSender() {
    if (!fCommandSender)
        fCommandSender.Reset(CreateCommandSender());
    return fCommandSender.Get();
}

IRasterConverter* ARenderer::GetRasterConverter() {
    if (!fRasterConverter)
        fRasterConverter.Reset(CreateRasterConverter());
    return fRasterConverter.Get();
}

void ARenderer::ReportPageProgress(uint64_t percent) {
    if (!fCommandSender)
        return;
    // The marker rides in the batch behind the commands before it: handing each band over on its
    // own would wake the sender's thread once a band.
    fBatch.AppendPageProgress(fPageNumber, percent);
    // Skipped blank bands add markers but no bytes, so the byte limit alone would not flush a long
    // blank stretch.
    if (fBatch.GetMarkers().size() >= kBatchMarkers)
        FlushBatch();
}

void ARenderer::QueueEndPage() {
    // The batch goes first, so that the end of the page is queued behind the page's own commands.
    FlushBatch();
    if (fCommandSender)
        fCommandSender->QueueEndPage(fPageNumber);
}

void ARenderer::SendCommand(const AQVString& commandName, const ABuffer& bytes) {
    SendCommandBytes(commandName, bytes.GetBytes(), bytes.GetLength());
}

void ARenderer::SendCommandBytes(const AQVString& commandName, const uint8_t* bytes, size_t length) {
    if (length == 0 || !bytes || !GetCommandSender())
        return;
    fBatch.Append(commandName, bytes, length);
    if (fBatch.GetLength() >= kBatchBytes)
        FlushBatch();
}

// Lets a caller write a command straight into the batch. It fills at most capacity bytes and then
// calls CommitCommandBytes with the length really used; nothing else may append or flush in
// between. Null means there is no room to write to, and then there is nothing to commit.
uint8_t* ARenderer::ReserveCommandBytes(size_t capacity) {
    if (capacity == 0 || !GetCommandSender())
        return nullptr;
    // Handed over before the room would take the batch past its size, so that its storage keeps
    // one size.
    if (!fBatch.IsEmpty() && fBatch.GetLength() + capacity > kBatchBytes)
        FlushBatch();
    return fBatch.Reserve(capacity);
}

void ARenderer::CommitCommandBytes(const AQVString& commandName, size_t length) {
    fBatch.Commit(commandName, length);
    if (fBatch.GetLength() >= kBatchBytes)
        FlushBatch();
}

void ARenderer::FlushBatch() {
    if (fBatch.IsEmpty() || fHoldingPageBegin)
        return;
    // Without a sender the contents are simply discarded.
    if (fCommandSender)
        fCommandSender->SendBatch(fBatch);
    fBatch.Clear();
}

void ARenderer::FlushBlankRows(ADictionary& bandInfo) {
    // Blank rows are page content too, so sending them lifts the hold on the page's opening
    // commands.
    if (fPendingBlankRows > 0)
        fHoldingPageBegin = false;
    while (fPendingBlankRows > 0) {
        // For 250 pending rows, a limit of 127 and 2 fine rows per coarse row, the first chunk is
        // cut from 127 to 126 and the second is the remaining 124.
        uint64_t chunk = GetBlankRowChunk(fPendingBlankRows);
        // A chunk of 0 would never end the loop.
        if (chunk == 0 || chunk > fPendingBlankRows)
            chunk = fPendingBlankRows;
        // Chunks keep the rows of a coarser plane whole: each spans that many rows at the finer
        // resolution, from the top of the page.
        if (fRowsPerCoarseRow > 1 && chunk < fPendingBlankRows && chunk >= fRowsPerCoarseRow)
            chunk -= chunk % fRowsPerCoarseRow;
        bandInfo.SetInteger(AQVString("band height"), static_cast<int64_t>(chunk));
        SendBlankRows(bandInfo);
        fPendingBlankRows -= chunk;
    }
}
