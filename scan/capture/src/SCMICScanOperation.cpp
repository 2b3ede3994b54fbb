// The scan job over a scanner device: session, functional unit, parameters from the preset, the
// passes (two of them for assisted two-sided scans), the job status and the end report.

#include <capturekit/ImageAnalysisHelper.h>
#include <capturekit/SCHostContract.h>
#include <capturekit/SCMDeviceOperations.h>
#include <capturekit/SCMFramework.h>
#include <capturekit/SCMICScanProgressWC.h>
#include <capturekit/SCMUtility.h>

#include "SCMDeviceSupport.h"
#include "SCMSupport.h"

#include <foundation/NSFileManager.h>
#include <foundation/NSLocale.h>
#include <foundation/NSNotificationCenter.h>
#include <foundation/NSRunLoop.h>
#include <foundation/NSThread.h>

#include <chrono>
#include <cmath>
#include <unistd.h>

using namespace qv::scm;

namespace {

CFStringRef Format(CFStringRef format, CFTypeRef value) {
    return static_cast<CFStringRef>(CFAutorelease(CFStringCreateWithFormat(nullptr, nullptr, format, value)));
}

// The parameter is long so that it matches %ld in the formats; an SInt32 argument is widened on
// the call.
CFStringRef FormatInt(CFStringRef format, long value) {
    return static_cast<CFStringRef>(CFAutorelease(CFStringCreateWithFormat(nullptr, nullptr, format, value)));
}

bool Supports(const std::vector<UInt32>& depths, UInt32 d) {
    return std::find(depths.begin(), depths.end(), d) != depths.end();
}

// A receiver that is null or no NSObject counts as not answering, so callers may cast and send
// right after a true result.
bool Responds(id receiver, SEL selector) {
    NSObject* o = NSObjectCast<NSObject>(receiver);
    return o != nullptr && o->respondsToSelector(selector);
}

// The delegate's progress window controller, when it has one (retained for the caller's use).
NSRef<SCMICScanProgressWC*> ProgressOf(id delegate) {
    if (!Responds(delegate, QV_SEL("scanProgressWC"))) {
        return NSRef<SCMICScanProgressWC*>();
    }
    return NSRef<SCMICScanProgressWC*>(NSObjectCast<SCMICScanProgressWC>(
        NSObjectCast<NSObject>(delegate)->performSelector(QV_SEL("scanProgressWC"))));
}

} // namespace

// The table is built once, on the first call. The selector strings must stay the same as those
// used to register and send, since the methods are found by these names.
const NSClass& SCMICScanOperation::classObject() {
    static const NSClass c = NSClass::make<SCMICScanOperation, NSObject>("SCMICScanOperation")
                                 .method<&SCMICScanOperation::scanImageAnalysisCompleteNotification>(
                                     "scanImageAnalysisCompleteNotification:")
                                 .method<&SCMICScanOperation::didFindDevice>("didFindDevice:forScanDevice:")
                                 .conformsTo(SCOperationProtocol::protocol())
                                 .conformsTo(QVDeviceDiscoveryUpdatesProtocol());
    return c;
}
QV_REGISTER_CLASS(SCMICScanOperation);

// The null object means that notifications from every sender are received, not just those for
// pages of this job; the handler has to cope with surplus ones.
SCMICScanOperation::SCMICScanOperation() {
    NSNotificationCenter::defaultCenter()->addObserver(this, QV_SEL("scanImageAnalysisCompleteNotification:"),
                                                       CFSTR("SCImageAnalysisDidComplete"), nullptr);
}

SCMICScanOperation::~SCMICScanOperation() {
    // The registration must end with the object, or a later notification would be sent to a
    // destroyed observer.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
}

// Takes one page off the count that scannerDeviceDidCompleteScanWithError waits on. The
// compare-and-swap loop lowers it only while it is above zero: 2 becomes 1, and a surplus
// notification leaves 0 at 0 where a plain decrement would give -1.
void SCMICScanOperation::scanImageAnalysisCompleteNotification(id) {
    SInt64 n = numberOfImagesUnderProcess_.load();
    while (n > 0 && !numberOfImagesUnderProcess_.compare_exchange_weak(n, n - 1)) {
    }
}

// A job also fails when the device went offline without an error being stored. The result is then
// false while the error is set to null, so callers must test the returned value and not the error.
bool SCMICScanOperation::executionResult(CFErrorRef* error) {
    std::lock_guard<std::mutex> g(errorLock_);
    bool ok = error_.get() == nullptr && isOnline_;
    if (error != nullptr) {
        *error = ok ? nullptr : error_.get();
    }
    return ok;
}

void SCMICScanOperation::haltOperation() {
    // Set before the cancel, so that pages still arriving while the device stops are deleted by
    // scannerDeviceDidScanToURL instead of being counted.
    halt_ = true;
    if (ICScannerDevice* d = icScannerDevice_.get()) {
        if (ICScannerFunctionalUnit* u = d->selectedFunctionalUnit(); u != nullptr && u->scanInProgress()) {
            d->cancelScan();
        }
    }
}

// True after a stored error, a halt request or the loss of the device. The scan sequence asks this
// after its waits, because the wait's own result doesn't tell whether the answer was an error.
bool SCMICScanOperation::shouldHalt() {
    std::lock_guard<std::mutex> g(errorLock_);
    return error_.get() != nullptr || halt_ || !isOnline_;
}

// The latest error wins; null leaves the stored one alone, so a successful answer does not wipe an
// earlier failure.
void SCMICScanOperation::storeReplacing(CFErrorRef error) {
    if (error != nullptr) {
        std::lock_guard<std::mutex> g(errorLock_);
        error_ = error;
    }
}

// The first error wins. It is used where a later failure is probably a consequence, such as a
// timeout after the device has already reported its cause.
void SCMICScanOperation::storeIfNone(CFErrorRef error) {
    if (error != nullptr) {
        std::lock_guard<std::mutex> g(errorLock_);
        if (error_.get() == nullptr) {
            error_ = error;
        }
    }
}

// Blocks until an answer completes the wait or the limit passes with nothing heard. Callers clear
// completion_ before they send the request: without the clear an old answer would end the wait at
// once, and a clear after the request could discard a quick answer.
bool SCMICScanOperation::waitForAnswer(bool pass) {
    double limit = SCMDeviceWaitLimit();
    for (;;) {
        SInt64 before = lastProgress_.load();
        if (completion_.wait(limit)) {
            return true;
        }
        // The counter is compared once per window, so a page early in one window earns a whole
        // further window. Silence can therefore last almost two limits before the pass times out.
        if (pass && lastProgress_.load() != before) {
            continue; // pages keep coming: the limit counts from the last one
        }
        NSRef<CFErrorRef> timeout;
        timeout = decltype(timeout)::adopt(
            CFErrorCreate(nullptr, ICScannerErrorDomain, ICReturnCommunicationTimedOut, nullptr));
        storeIfNone(timeout.get());
        // The device may still be busy with the unanswered request, so it is told to stop before
        // the job moves on.
        if (ICScannerDevice* d = icScannerDevice_.get()) {
            d->cancelScan();
        }
        return false;
    }
}

// Runs the whole job and blocks its thread meanwhile; the device answers on the main thread. Both
// ways out send didEndOperation:, so the delegate sees an end for each begin.
bool SCMICScanOperation::executeOperation() {
    // Holds a reference for the length of the call, so the object survives if its owner lets go of
    // it during a wait.
    NSRef<SCMICScanOperation*> keep(this);
    WorkflowLogBar(2);
    WorkflowLog(CFSTR("Execution of scan operation started."), 0);
    // Everything left by an earlier run is reset here, so the same object can run again. A
    // leftover status of fronts done would make the first pass behave like the second one.
    numberOfImagesUnderProcess_ = 0;
    halt_ = false;
    isOnline_ = true;
    isSessionOpen_ = false;
    {
        std::lock_guard<std::mutex> g(errorLock_);
        error_ = nullptr;
    }
    result_ = true;
    scanJobStatus_ = SCScanJobStatusIdle;
    scanPageCount_ = 0;
    pagesDelivered_ = 0;
    SendOnMain(this, QV_SEL("didBeginOperationExecution:"), NSId(this));

    // Discovery runs only when the record has no device yet. didFindDevice fills in the record and
    // ends the wait; the device is then read back from the record below.
    if (scannerDevice_.get() != nullptr && scannerDevice_->icDeviceRep() == nullptr) {
        WorkflowLog(CFSTR("Since ICDevice is nil,Device discovery operation start, in scan operation."), 0);
        if (discovery_.get() == nullptr) {
            discovery_ = decltype(discovery_)::adopt(QVDeviceDiscoveryOperation::alloc());
        }
        discovery_->setDelegate(NSId(this));
        discovery_->setDevice(scannerDevice_.get());
        completion_.clear();
        discovery_->executeOperation();
        waitForAnswer();
        WorkflowLog(CFSTR("Device discovery operation end, in scan operation."), 0);
    }
    icScannerDevice_ =
        scannerDevice_.get() ? NSObjectCast<ICScannerDevice>(NSId(scannerDevice_->icDeviceRep())) : nullptr;
    // This also catches a discovery that timed out or found nothing. The error replaces the
    // timeout stored by the wait, so the caller learns that the device was not found.
    if (icScannerDevice_.get() == nullptr || icScannerDevice_->isRemoved()) {
        NSRef<CFErrorRef> e;
        e = decltype(e)::adopt(SCMCreateError(SCMErrorDeviceNotFound));
        storeReplacing(e.get());
        result_ = false;
        SendOnMain(this, QV_SEL("didEndOperation:"), NSId(this));
        return false;
    }
    ICScannerDevice* device = icScannerDevice_.get();
    // Must come before the first request in scanSequence, whose waits are ended by the delegate
    // callbacks.
    device->setDelegate(this);
    if (NSRef<SCMICScanProgressWC*> progress = ProgressOf(delegate()); progress.get() != nullptr) {
        progress->setScannerDevice(device);
    }
    bool ok = scanSequence();
    // isSessionOpen_ is set by the answer to this job's own open request, so a session that was
    // already open beforehand is left open.
    if (isOnline_ && isSessionOpen_ && device->hasOpenSession()) {
        completion_.clear();
        device->requestCloseSession();
        waitForAnswer();
    }
    // No answer of the device reaches this object after the job.
    NSRef<SCMICScanOperation*> self(this);
    // Done on the main thread, where the answers arrive, so it cannot cut across a callback. The
    // call waits, which keeps the captured device pointer valid.
    NSThread::performOnMainThread(
        [self, device] {
            // If another object has become the delegate in the meantime, its registration is left
            // in place.
            if (device->delegate() == self.get()) {
                device->setDelegate(nullptr);
            }
        },
        true);
    result_ = ok;
    SendOnMain(this, QV_SEL("didEndOperation:"), NSId(this));
    return ok;
}

// Opens a session if needed, selects the unit, and runs one pass or, for assisted two-sided scans,
// two. Each step depends on the answer to the one before. Returns true only if no error, halt or
// loss of the device is on record at the end.
bool SCMICScanOperation::scanSequence() {
    ICScannerDevice* device = icScannerDevice_.get();
    if (!device->hasOpenSession()) {
        WorkflowLog(CFSTR("Request of open session start."), 0);
        completion_.clear();
        device->requestOpenSession();
        waitForAnswer();
        WorkflowLog(CFSTR("Request of open session end."), 0);
        if (shouldHalt()) {
            // The open request may have succeeded although the job was halted meanwhile, so the
            // session is closed again here.
            if (device->hasOpenSession()) {
                completion_.clear();
                device->requestCloseSession();
                waitForAnswer();
            }
            return false;
        }
    }
    SInt32 unit = chooseFunctionalUnit();
    // -1 means that the job had to stop while the feeder was being probed; the cause is already
    // recorded.
    if (unit == -1) {
        return false;
    }
    WorkflowLog(FormatInt(CFSTR("Request functional unit = %ld start"), unit), 0);
    completion_.clear();
    device->requestSelectFunctionalUnit(unit);
    waitForAnswer();
    WorkflowLog(FormatInt(CFSTR("Request functional unit = %ld end"), unit), 0);
    if (shouldHalt()) {
        return false;
    }
    ICScannerFunctionalUnit* selected = device->selectedFunctionalUnit();
    // An empty feeder is caught before the pass starts and is reported with the framework's own
    // code, the same one that the completion callback uses for the device's feeder-empty error.
    if (selected != nullptr && selected->type == ICScannerFunctionalUnitTypeDocumentFeeder &&
        !selected->documentLoaded) {
        NSRef<CFErrorRef> e;
        e = decltype(e)::adopt(SCMCreateError(SCMErrorFeederEmpty));
        storeReplacing(e.get());
        return false;
    }
    prepareAndScan();
    waitForAnswer(true);
    // The completion callback sets this status after a first pass with paper binding 1 or 2 on a
    // feeder that cannot scan both sides itself. The status stays in place during the second pass,
    // where prepareAndScan and the callback use it to recognise the backs.
    if (scanJobStatus_ == SCScanJobStatusAssistedDuplexFrontsDone && !shouldHalt()) {
        bool proceed = false;
        DuplexPrompt prompt = prompt_;
        void* context = promptContext_;
        // The prompt runs on the main thread while this one waits, which is what makes the
        // captures by reference valid. No prompt counts as a refusal.
        NSThread::performOnMainThread([&] { proceed = prompt != nullptr && prompt(context); }, true);
        if (proceed) {
            if (NSRef<SCMICScanProgressWC*> progress = ProgressOf(delegate()); progress.get() != nullptr) {
                NSThread::performOnMainThread([progress] { progress->startAnimation(); }, true);
            }
            // The count in the end report is per pass: 5 fronts and 5 backs are reported as 5 and
            // 5, while pagesDelivered_ runs on to 10 for the progress window.
            scanPageCount_ = 0;
            prepareAndScan();
            waitForAnswer(true);
        } else if (Responds(delegate(), QV_SEL("didEndScan:"))) {
            // After a refusal no further completion callback comes, so the closing report is made
            // here, with the page count of the fronts.
            NSRef<CFMutableDictionaryRef> end;
            end = decltype(end)::adopt(SCCreateJobEndDictionary(SCScanJobStatusAssistedDuplexBacksDone,
                                                                static_cast<long>(scanPageCount_)));
            NSObjectCast<NSObject>(delegate())->performSelector(QV_SEL("didEndScan:"), end.get());
        }
    }
    WorkflowLog(CFSTR("Scan completed"), 0);
    return !shouldHalt();
}

// Returns 0 for the flatbed, 3 for the feeder, or -1 when the job must stop. A source the device
// lacks falls back to the other unit: glass on a feeder-only device gives 3.
SInt32 SCMICScanOperation::chooseFunctionalUnit() {
    ICScannerDevice* device = icScannerDevice_.get();
    std::vector<SInt32> types = device->availableFunctionalUnitTypes();
    bool flatbed = std::find(types.begin(), types.end(), 0) != types.end();
    bool feeder = std::find(types.begin(), types.end(), 3) != types.end();
    switch (currentPreset_ ? currentPreset_->scanSource() : 0) {
    case SCMScanSourceGlass:
        return flatbed ? 0 : 3;
    case SCMScanSourceADF:
        return feeder ? 3 : 0;
    case SCMScanSourceAutomatic:
        if (flatbed && feeder) {
            WorkflowLog(CFSTR("Request of select functional unit - ADF start."), 0);
            completion_.clear();
            // Whether paper is loaded is read from the selected unit, so the feeder has to be
            // selected first. With paper the choice is 3, without it 0, and scanSequence then
            // selects the chosen unit.
            device->requestSelectFunctionalUnit(3);
            waitForAnswer();
            WorkflowLog(CFSTR("Request of select functional unit - ADF end."), 0);
            if (shouldHalt()) {
                return -1;
            }
            ICScannerFunctionalUnit* u = device->selectedFunctionalUnit();
            return u != nullptr && u->type == 3 && u->documentLoaded ? 3 : 0;
        }
        return feeder ? 3 : 0;
    default:
        return 0;
    }
}

SInt32 SCMICScanOperation::documentTypeForCropSize(CFStringRef cropSize) {
    NSSize s{0, 0};
    if (!SCMSizeFromString(cropSize, &s)) {
        return 4;
    }
    double w = s.width, h = s.height;
    long tw = static_cast<long>(std::trunc(w)), th = static_cast<long>(std::trunc(h));
    const double limit = static_cast<double>(0.2f);
    if (tw == 4) {
        return 62;
    }
    if (tw == 5) {
        return std::fabs(w - 5) <= 0.5 ? 63 : 5;
    }
    if (tw == 6) {
        return 64;
    }
    if (tw == 8) {
        if (std::fabs(w - 8) <= limit) {
            return 65;
        }
        if (th == 11) {
            return std::fabs(h - 11) <= 0.5 ? 3 : 1;
        }
    }
    return 4;
}

// The mode asks for a depth: 16 for modes 1 and 4, 1 for mode 3, otherwise 8. If the unit lacks
// it, the smallest supported depth decides: mode 3 with depths 8 and 16 becomes RGB, while mode 0
// with depths 1 and 16 becomes black and white.
SInt32 SCMICScanOperation::pixelDataTypeFor(SInt32 mode, const std::vector<UInt32>& depths) {
    UInt32 depth = mode == 1 || mode == 4 ? 16 : mode == 3 ? 1 : 8;
    if (Supports(depths, depth)) {
        if (mode == 2 || mode == 4) {
            return ICScannerPixelDataTypeGray;
        }
        if (mode == 0 || mode == 1) {
            return ICScannerPixelDataTypeRGB;
        }
        if (mode == 3) {
            return ICScannerPixelDataTypeBW;
        }
    }
    UInt32 smallest = depths.empty() ? 0 : *std::min_element(depths.begin(), depths.end());
    return smallest == 8 || smallest == 16 ? ICScannerPixelDataTypeRGB : ICScannerPixelDataTypeBW;
}

// Takes the type already chosen by pixelDataTypeFor, so it must run after it. Mode 3 that fell
// back to RGB gets 8 bits if supported, otherwise 16; gray in mode 4 gets 16 if supported. Types
// other than gray and RGB get 1.
UInt32 SCMICScanOperation::bitDepthFor(SInt32 type, SInt32 mode, const std::vector<UInt32>& depths) {
    if (type == ICScannerPixelDataTypeGray) {
        return mode == 2 && Supports(depths, 8) ? 8 : Supports(depths, 16) ? 16 : 8;
    }
    if (type == ICScannerPixelDataTypeRGB) {
        if (mode == 0 && Supports(depths, 8)) {
            return 8;
        }
        if (mode == 1 && Supports(depths, 16)) {
            return 16;
        }
        return Supports(depths, 8) ? 8 : 16;
    }
    return 1;
}

// Sets up the selected unit from the preset and requests one pass; the caller then waits. It runs
// again for the backs of an assisted two-sided scan, so each setting is worked out afresh.
void SCMICScanOperation::prepareAndScan() {
    ICScannerDevice* device = icScannerDevice_.get();
    ICScannerFunctionalUnit* unit = device->selectedFunctionalUnit();
    SCMPreset* preset = currentPreset_.get();
    if (unit == nullptr || preset == nullptr) {
        NSRef<CFErrorRef> e;
        e = decltype(e)::adopt(SCMCreateError(SCMErrorDeviceNotFound));
        storeIfNone(e.get());
        // The caller waits right after this method, and no device answer will come, so the wait is
        // ended here.
        completion_.complete();
        return;
    }
    completion_.clear();
    if (unit->scanInProgress() || unit->overviewScanInProgress()) {
        device->cancelScan();
        return;
    }
    bool feeder = unit->type == ICScannerFunctionalUnitTypeDocumentFeeder;
    if (feeder) {
        unit->documentType = documentTypeForCropSize(preset->cropSize());
        unit->oddPageOrientation = preset->orientation() == 1 ? 8 : 1;
        SInt32 binding = preset->adfPaperBinding();
        if (binding == 0) {
            unit->duplexScanningEnabled = false;
        } else if (binding == 1 || binding == 2) {
            unit->duplexScanningEnabled = true;
            bool landscape = unit->oddPageOrientation == 8;
            // In portrait, binding 1 gives even pages orientation 1 and binding 2 gives 3; in
            // landscape they get 6 and 8.
            unit->evenPageOrientation = binding == 1 ? (landscape ? 6 : 1) : (landscape ? 8 : 3);
            // In the second pass the backs go through the feeder as if they were odd pages, so
            // they need the even-page orientation.
            if (scanJobStatus_ == SCScanJobStatusAssistedDuplexFrontsDone) {
                unit->oddPageOrientation = unit->evenPageOrientation;
            }
        }
    }
    // The scan area, in inches.
    unit->measurementUnit = ICScannerMeasurementUnitInches;
    NSSize physical = unit->physicalSize, crop{0, 0};
    SCMSizeFromString(preset->cropSize(), &crop);
    // A crop of 1 x 1 stands for no crop and is turned into 0 x 0, which the tests below treat as
    // unset.
    if (crop.width == 1 && crop.height == 1) {
        crop = NSMakeSize(0, 0);
    }
    NSSize area = crop.width > 0 && physical.width >= crop.width && crop.height > 0 ? crop : physical;
    UInt64 asked = preset->scanResolution();
    // Without a crop, high resolutions get a smaller area than the whole bed. The larger limit is
    // tested first: 4800 gives 4 x 6 inches, already 19200 x 28800 pixels, while 2400 gives a full
    // page unless the mode is optimum color, which gets 4 x 6 from 600 up.
    if (crop.width == 0 || crop.height == 0) {
        if (asked >= 4800 || (preset->scanMode() == SCMScanModeOptimumColor && asked >= 600)) {
            area = NSMakeSize(4, 6);
        } else if (asked >= 2400) {
            area = IsMetric() ? NSMakeSize(8.3, 11.7) : NSMakeSize(8.5, 11);
        }
    }
    unit->scanArea = NSMakeRect(0, 0, area.width, area.height);
    const std::vector<UInt32>& res = unit->supportedResolutions;
    // An unsupported resolution becomes the highest one offered: 1200 on a unit with 150, 300 and
    // 600 gives 600. An empty list puts no limit on the request.
    unit->resolution = std::find(res.begin(), res.end(), asked) != res.end() ? static_cast<UInt32>(asked)
                       : res.empty()                                         ? static_cast<UInt32>(asked)
                                     : *std::max_element(res.begin(), res.end());
    unit->pixelDataType =
        static_cast<ICScannerPixelDataType>(pixelDataTypeFor(preset->scanMode(), unit->supportedBitDepths));
    // Reads the pixel type assigned just above, so the two statements must stay in this order.
    unit->bitDepth = bitDepthFor(unit->pixelDataType, preset->scanMode(), unit->supportedBitDepths);
    unit->scanAreaOrientation = preset->orientation() == 1 ? 6 : 1;
    device->transferMode = ICScannerTransferModeFileBased;
    device->downloadsDirectory = ImageAnalysisHelper::pageFolder();
    device->documentName = UTF8(SCMLocalizedString(CFSTR("SCAN_FILE_NAME"), CFSTR(""))) + " " +
                           UTF8(SCMUtility::nextFileNumberString());
    // Image quality gets lossless pages (a PNG the person saves holds the scanner's own pixels);
    // scanning speed the smaller JPEG pages. Black and white is always PNG.
    device->documentUTI = preset->scanOptimization() == SCMScanOptimizationImageQuality ||
                                  unit->pixelDataType == ICScannerPixelDataTypeBW
                              ? "public.png"
                              : "public.jpeg";
    if (!unit->vendorFeatures.empty()) {
        ICScannerFeatureEnumeration& f = unit->vendorFeatures.front();
        SInt32 t = preset->scanType();
        SInt32 v = t == 2 ? 2 : t == 3 ? 3 : t == 1 ? 1 : 0;
        // Scan type 3 sets the value 3 unless the feature has exactly three choices, in which case
        // it becomes 0.
        if (v == 3 && f.choices.size() == 3) {
            v = 0;
        }
        f.currentValue = v;
    }
    WorkflowLog(CFSTR("Scan started"), 0);
    device->requestScan();
}

// ---- answers of the device (main thread) ----

void SCMICScanOperation::deviceDidOpenSessionWithError(ICScannerDevice*, CFErrorRef error) {
    WorkflowLog(Format(CFSTR("didOpenSessionWithError callback get called with error = %@"), error), 0);
    if (error != nullptr) {
        storeReplacing(error);
        isSessionOpen_ = false;
        completion_.complete();
    } else {
        isSessionOpen_ = true;
    }
}

void SCMICScanOperation::scannerDeviceDidSelectFunctionalUnit(ICScannerDevice*, ICScannerFunctionalUnit*,
                                                              CFErrorRef error) {
    storeReplacing(error);
    completion_.complete();
}

void SCMICScanOperation::scannerDeviceDidScanToURL(ICScannerDevice*, CFURLRef url) {
    WorkflowLogBar(0);
    WorkflowLog(Format(CFSTR("didScanToURL = %@"), url), 0);
    // Counted even for a page that is about to be deleted, because it shows waitForAnswer that the
    // device is still alive.
    ++lastProgress_;
    if (url != nullptr && halt_) {
        char path[4096];
        if (CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), sizeof path)) {
            // After a halt nobody takes over the file, so it is removed here and left out of the
            // counts.
            unlink(path);
        }
        return;
    }
    if (url != nullptr) {
        ++pagesDelivered_;
        if (NSRef<SCMICScanProgressWC*> progress = ProgressOf(delegate()); progress.get() != nullptr) {
            progress->setPagesScanned(static_cast<long>(pagesDelivered_.load()));
        }
    }
    if (url != nullptr && Responds(delegate(), QV_SEL("didEndScanImage:"))) {
        ++scanPageCount_;
        // Raised before the analysis is started, so a completion notification that comes at once
        // finds a count to lower.
        ++numberOfImagesUnderProcess_;
        if (Responds(delegate(), QV_SEL("startAnalysisForImageAtPath:"))) {
            NSObjectCast<NSObject>(delegate())->performSelector(QV_SEL("startAnalysisForImageAtPath:"), url);
        }
    }
}

void SCMICScanOperation::scannerDeviceDidReadPage(ICScannerDevice*, int, double fraction) {
    ++lastProgress_; // a slow page that keeps coming is no silent device
    if (halt_) {
        return;
    }
    if (NSRef<SCMICScanProgressWC*> progress = ProgressOf(delegate()); progress.get() != nullptr) {
        progress->showPageProgress(fraction);
    }
}

void SCMICScanOperation::scannerDeviceDidCompleteScanWithError(ICScannerDevice* device, CFErrorRef error) {
    WorkflowLogBar(0);
    WorkflowLog(Format(CFSTR("didCompleteScanWithError = %@"), error), 0);
    // The last pages' analyses call the main thread; the limit keeps a lost one from holding the job.
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(SCMDeviceWaitLimit());
    // Running the run loop in short slices, instead of sleeping, lets the analyses reach this
    // thread. Other main-thread work can also run inside this loop, so state may change before the
    // code below reads it.
    while (numberOfImagesUnderProcess_.load() > 0 && std::chrono::steady_clock::now() < until) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true);
    }
    if (error != nullptr) {
        NSRef<CFErrorRef> stored(error);
        // The domain is checked along with the code, because the same number in another domain
        // would mean something else.
        if (CFEqual(CFErrorGetDomain(error), ICScannerErrorDomain) &&
            CFErrorGetCode(error) == ICReturnFeederEmpty) {
            stored = decltype(stored)::adopt(SCMCreateError(SCMErrorFeederEmpty));
        }
        // A cancellation replaces an earlier error; any other failure is kept only if nothing was
        // stored before it.
        if (CFErrorGetCode(error) == kSCImageCaptureCancelledCode) {
            storeReplacing(stored.get());
        } else {
            storeIfNone(stored.get());
        }
    }
    if (Responds(delegate(), QV_SEL("didEndScan:"))) {
        SInt32 status;
        bool hasError;
        {
            std::lock_guard<std::mutex> g(errorLock_);
            hasError = error_.get() != nullptr;
        }
        ICScannerFunctionalUnit* unit = device ? device->selectedFunctionalUnit() : nullptr;
        // The order matters: a stored error hides a halt, so a halted pass that the device ends
        // with an error is reported as an error.
        if (hasError) {
            status = SCScanJobStatusError;
        } else if (halt_) {
            status = SCScanJobStatusHalted;
        } else if (unit != nullptr && unit->type == ICScannerFunctionalUnitTypeFlatbed) {
            status = SCScanJobStatusFlatbedDone;
        } else if (unit != nullptr && unit->type == ICScannerFunctionalUnitTypeDocumentFeeder) {
            SInt32 binding = currentPreset_ ? currentPreset_->adfPaperBinding() : 0;
            // With a two-sided preset on a feeder that scans one side, the status steps from
            // fronts done to backs done over the two passes. A feeder that scans both sides
            // finishes in one.
            if ((binding == 1 || binding == 2) && !unit->supportsDuplexScanning) {
                status = scanJobStatus_ == SCScanJobStatusAssistedDuplexFrontsDone
                             ? SCScanJobStatusAssistedDuplexBacksDone
                             : SCScanJobStatusAssistedDuplexFrontsDone;
            } else {
                status = SCScanJobStatusFeederDone;
            }
        } else {
            status = SCScanJobStatusOtherUnitDone;
        }
        scanJobStatus_ = status;
        NSRef<CFMutableDictionaryRef> end;
        end = decltype(end)::adopt(SCCreateJobEndDictionary(static_cast<SCScanJobStatus>(status),
                                                            static_cast<long>(scanPageCount_)));
        NSObjectCast<NSObject>(delegate())->performSelector(QV_SEL("didEndScan:"), end.get());
    }
    // Must come last: it wakes the operation's thread, which at once reads scanJobStatus_ and the
    // stored error.
    completion_.complete();
}

void SCMICScanOperation::deviceDidCloseSessionWithError(ICScannerDevice*, CFErrorRef error) {
    storeIfNone(error);
    isSessionOpen_ = false;
    completion_.complete();
}

// Only records the error; the current wait goes on until another answer or the limit ends it.
void SCMICScanOperation::deviceDidEncounterError(ICScannerDevice*, CFErrorRef error) {
    storeReplacing(error);
}

void SCMICScanOperation::didRemoveDevice(ICScannerDevice* device) {
    // While pages are still being analysed, or between the two passes of an assisted scan, the
    // removal does not mark the job as offline.
    if (device == icScannerDevice_.get() && numberOfImagesUnderProcess_.load() == 0 &&
        scanJobStatus_ != SCScanJobStatusAssistedDuplexFrontsDone) {
        isOnline_ = false;
    }
    completion_.complete(); // the device will not answer any more
}

void SCMICScanOperation::didFindDevice(id icDevice, id scanDevice) {
    SCScanDevice* record = NSObjectCast<SCScanDevice>(scanDevice);
    ICDevice* found = NSObjectCast<ICDevice>(icDevice);
    if (record != nullptr && found != nullptr) {
        record->setIcDeviceRep(found);
    }
    // Completed even if nothing usable was found, so that executeOperation goes on at once and
    // reports the missing device.
    completion_.complete();
}
