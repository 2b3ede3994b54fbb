// The embedded scan controller: its life, the blocking start calls, the progress window around a
// scan, the job's end, error alerts and a system sleep during a scan.

#include <capturekit/SCScanUIController.h>

#include <capturekit/SCICPresetUIController.h>

#include <capturekit/ImageAnalysisHelper.h>
#include <capturekit/SCHostContract.h>
#include <capturekit/SCMFramework.h>
#include <capturekit/SCMICScanProgressWC.h>
#include <capturekit/SCMUtility.h>

#include "SCMDeviceSupport.h"
#include "SCMSupport.h"

#include <foundation/NSThread.h>
#include <foundation/NSValue.h>

#include <cstdio>

using namespace qv::scm;

namespace {

// The most recently made controller. Read and used only under the lock, which a controller's
// destruction takes before anything of it goes: a thread never sees a controller half destroyed.
// Recursive, because what runs under it may run the main run loop (a cancel ends the pass there).
std::recursive_mutex gControllerLock;
// Not retained: init points it at the new controller, replacing an earlier one, and the destructor
// clears it. Null while there is none.
SCScanUIController* gScanUIController = nullptr;

bool Responds(id receiver, SEL selector) {
    // Also false when the cast yields no object, so optional receivers need no check of their own
    // at the calls.
    NSObject* o = NSObjectCast<NSObject>(receiver);
    return o != nullptr && o->respondsToSelector(selector);
}

bool IsItemBoundsCropSize(CFStringRef crop) {
    // A size of exactly 1 by 1 is a marker here, not a measure. A null or unreadable string is not
    // the marker.
    NSSize s{0, 0};
    return crop != nullptr && SCMSizeFromString(crop, &s) && s.width == 1 && s.height == 1;
}

void OnMainWaiting(const std::function<void()>& body) {
    // Waiting is what lets the bodies capture the caller's locals by reference. The caller must
    // not hold a lock that the body, or anything else then running on the main thread, needs, or
    // both threads stop.
    NSThread::performOnMainThread(body, true);
}

} // namespace

// ---- the base ----

const NSClass& SCScanController::classObject() {
    // Other objects look these methods up by selector string at run time, so a string changed here
    // breaks them without a compile error.
    static const NSClass c =
        NSClass::make<SCScanController, NSViewController>("SCScanController")
            .method<&SCScanController::startAnalysisForImageAtPath>("startAnalysisForImageAtPath:")
            .method<&SCScanController::scanProgressWC>("scanProgressWC")
            // The preset panel reaches the host and its window controller through these.
            .method<&SCScanController::delegate>("delegate")
            .method<&SCScanController::scanWindowController>("scanWindowController")
            .method<&SCScanController::presetsControlsBoxRectValue>("presetsControlsBoxRect")
            .method<&SCScanController::setPresetsControlsBoxRectValue>("setPresetsControlsBoxRect:");
    return c;
}
QV_REGISTER_CLASS(SCScanController);

SCScanController::~SCScanController() {
    // Swapping in null first takes the reference out of the field, so it is released just once.
    if (SCMICScanProgressWC* wc = scanProgressWC_.exchange(nullptr)) {
        wc->release();
    }
}

void SCScanController::setScanProgressWC(SCMICScanProgressWC* wc) {
    // The new window is retained before the old one is released, so setting the same window again
    // cannot drop its last reference.
    if (wc != nullptr) {
        wc->retain();
    }
    if (SCMICScanProgressWC* old = scanProgressWC_.exchange(wc)) {
        old->release();
    }
}

id SCScanController::presetsControlsBoxRectValue() const {
    // Wrapped in an object so that the rectangle can pass through a selector call.
    return NSValueWithRect(presetsControlsBoxRect_);
}

void SCScanController::setPresetsControlsBoxRectValue(id rect) {
    NSRect r{};
    // An object that holds no rectangle is ignored and the old one stays.
    if (NSValueGetRect(rect, &r)) {
        presetsControlsBoxRect_ = r;
    }
}

bool SCScanController::isSnowLeopard() {
    return true; // every system this runs on behaves as 10.6 and later
}

// ---- the controller ----

const NSClass& SCScanUIController::classObject() {
    // The operation callbacks, the browser's device messages and the disclosure button's action
    // arrive through these selectors. The strings must match those used by the senders, such as
    // "togglePresets:" in loadView.
    static const NSClass c =
        NSClass::make<SCScanUIController, SCScanController>("SCScanUIController")
            .method<&SCScanUIController::didBeginOperationExecution>("didBeginOperationExecution:")
            .method<&SCScanUIController::didEndOperation>("didEndOperation:")
            .method<&SCScanUIController::didEndScan>("didEndScan:")
            .method<&SCScanUIController::didEndScanImage>("didEndScanImage:")
            .method<&SCScanUIController::loadScanProgressWindow>("loadScanProgressWindow:")
            .method<&SCScanUIController::openScanProgressWindow>("openScanProgressWindow")
            .method<&SCScanUIController::closeScanProgressWindow>("closeScanProgressWindow")
            .method<&SCScanUIController::isScanProgressWindowOrBannerVisible>(
                "isScanProgressWindowOrBannerVisible")
            .method<&SCScanUIController::didSelectDevice>("didSelectDevice:")
            .method<&SCScanUIController::didAddDevice>("didAddDevice:")
            .method<&SCScanUIController::didRemoveDevice>("didRemoveDevice:")
            .method<&SCScanUIController::didFindDevice>("didFindDevice:forScanDevice:")
            .method<&SCScanUIController::deviceUpdateUIWithDeviceCapabilities>(
                "device:updateUIWithDeviceCapabilities:")
            .method<&SCScanUIController::shouldInitiateDeviceDiscoveryOnMainThread>(
                "shouldInitiateDeviceDiscoveryOnMainThread:")
            .method<&SCScanUIController::availablePresetsUpdated>("availablePresetsUpdated")
            .method<&SCScanUIController::didSelectPreset>("didSelectPreset:")
            .method<&SCScanUIController::togglePresets>("togglePresets:")
            .conformsTo(SCOperationDelegateProtocol());
    return c;
}
QV_REGISTER_CLASS(SCScanUIController);

namespace {
// What the pages' analyses follow: the job's own preset in the start calls that have no action preset.
SCMPreset* ScanningPresetSource(SCScanController* controller) {
    // A controller of another class has no scanning preset, so the cast decides between its preset
    // and null.
    auto* ui = NSObjectCast<SCScanUIController>(NSId(controller));
    return ui != nullptr ? ui->scanningPreset() : nullptr;
}
} // namespace

SCMPreset* SCScanUIController::scanningPreset() const {
    std::lock_guard<std::mutex> g(deviceLock_);
    return scanningPreset_.get();
}

SCScanUIController* SCScanUIController::init() {
    // A plain function is registered, not this controller, so the registration holds no pointer to
    // it.
    ImageAnalysisHelper::setActivePresetSource(&ScanningPresetSource);
    uiOperationsStore_ =
        decltype(uiOperationsStore_)::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    operationManager_ = decltype(operationManager_)::adopt(QVSCOperationManager::alloc()->init());
    setPresetsControlsBoxRect(NSMakeRect(0, 0, 0, 0));
    {
        std::lock_guard<std::recursive_mutex> g(gControllerLock);
        // The newest controller takes over as the current one; an older one lives on but
        // withCurrent no longer reaches it.
        gScanUIController = this;
    }
    // The callback looks at windows: it runs on the main run loop whichever thread made the controller.
    powerConnection_ =
        IORegisterForSystemPower(this, &powerPort_, &SCScanUIController::sleepCallback, &powerNotifier_);
    // Without a port the registration failed, and the controller then works without sleep
    // messages.
    if (powerPort_ != nullptr) {
        CFRunLoopAddSource(CFRunLoopGetMain(), IONotificationPortGetRunLoopSource(powerPort_),
                           kCFRunLoopDefaultMode);
    }
    return this;
}

SCScanUIController::~SCScanUIController() {
    {
        std::lock_guard<std::recursive_mutex> g(gControllerLock);
        // A newer controller may have taken the place already, and its pointer must stay.
        if (gScanUIController == this) {
            gScanUIController = nullptr;
        }
    }
    if (powerPort_ != nullptr) {
        // A sleep still waiting for this controller goes on.
        allowPendingSleep();
        // The registration carries a raw pointer to this controller, so it has to end before the
        // object is gone. The pending sleep is answered first, while the connection is still in
        // use.
        IODeregisterForSystemPower(&powerNotifier_);
        IONotificationPortDestroy(powerPort_);
        powerPort_ = nullptr;
    }
    // Cleared only if it still points here; a delegate set by someone else is left alone.
    if (scannerPopupController_.get() != nullptr && scannerPopupController_->delegate() == NSId(this)) {
        scannerPopupController_->setDelegate(nullptr);
    }
}

bool SCScanUIController::withCurrent(const std::function<void(SCScanUIController*)>& body) {
    // The lock is held while body runs, so the controller cannot be destroyed under it. A body
    // must not wait for a thread that needs this lock. Returns false, without running body, when
    // there is no controller.
    std::lock_guard<std::recursive_mutex> g(gControllerLock);
    if (gScanUIController == nullptr) {
        return false;
    }
    body(gScanUIController);
    return true;
}

void SCScanUIController::loadView() {
    // The view holds the scanner pop-up and the preset panel; a host that set a panel of its own
    // gets the pop-up alone.
    NSView* view = nullptr;
    NSPopUpButton* popUp = nullptr;
    if (presetPanel_.get() == nullptr) {
        NSRef<SCICPresetUIController*> panel =
            NSRef<SCICPresetUIController*>::adopt(SCICPresetUIController::alloc()->init());
        panel->setDelegate(NSId(this));
        panel->loadNib();
        // Stored in the same field a host would set, so the code that queries the panel later need
        // not know who made it.
        presetPanel_ = NSId(panel.get());
        presetsBox_ = panel->presetBoxView();
        view = panel->view();
        popUp = panel->scannerPopUp();
        setPresetsControlsBoxRect(panel->presetBoxView()->frame());
        // The panel's disclosure button shows and hides the presets box through this controller.
        if (NSButton* disclosure = panel->disclosureButton()) {
            presetsDisclosureButton_ = disclosure;
            disclosure->setTarget(NSId(this));
            disclosure->setAction(QV_SEL("togglePresets:"));
            // The button starts in the on state, as the presets box starts out shown.
            disclosure->setState(NSOnState);
        }
    } else {
        // The pop-up is 260 wide at x 20 and ends at 280, which leaves 20 free on either side of
        // the 300 wide view.
        view = NSAutorelease(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 300, 60)));
        popUp = NSAutorelease(NSPopUpButton::alloc()->initWithFrame(NSMakeRect(20, 20, 260, 26), false));
        view->addSubview(popUp);
    }
    // A pop-up controller that already exists is kept and only gets the new pop-up.
    if (scannerPopupController_.get() == nullptr) {
        scannerPopupController_ =
            decltype(scannerPopupController_)::adopt(SCDeviceUIController::alloc()->init());
    }
    scannerPopupController_->setScanDevicesPopUp(popUp);
    scannerPopupController_->setDelegate(NSId(this));
    // The controller is made in code, so this is called by hand, after its pop-up and delegate are
    // in place.
    scannerPopupController_->awakeFromNib();
    // The browser is shared and has one delegate here, so the controller whose view loaded last is
    // set as the receiver of its messages.
    SCICDeviceBrowserController::sharedController()->setDelegate(NSId(this));
    setView(view);
}

SCScanDevice* SCScanUIController::currentDevice() const {
    std::lock_guard<std::mutex> g(deviceLock_);
    // Retained while the lock is held, so a setCurrentDevice on another thread cannot free the
    // device before the caller uses it. The autorelease pool gives the reference back.
    return NSAutorelease(NSRetain(currentDevice_.get()));
}

void SCScanUIController::setCurrentDevice(SCScanDevice* device) {
    std::lock_guard<std::mutex> g(deviceLock_);
    currentDevice_ = device;
}

QVDeviceDiscoveryOperation* SCScanUIController::deviceDiscoveryOperation() const {
    std::lock_guard<std::mutex> g(deviceLock_);
    // Retained under the lock for the same reason as in currentDevice.
    return NSAutorelease(NSRetain(deviceDiscoveryOperation_.get()));
}

void SCScanUIController::setDeviceDiscoveryOperation(QVDeviceDiscoveryOperation* op) {
    std::lock_guard<std::mutex> g(deviceLock_);
    deviceDiscoveryOperation_ = op;
}

void SCScanUIController::initializeUI() {
    // A workflow that handed this host a device: the hand-over file names the host at its top.
    CFBundleRef main = CFBundleGetMainBundle();
    CFStringRef host = main != nullptr ? CFBundleGetIdentifier(main) : nullptr;
    if (host != nullptr) {
        if (CFDictionaryRef handOver = CopyPropertyListFile(UTF8(SCDeviceDefaults::handOverFilePath()))) {
            // The key's presence is enough to mark the launch; its value is not read here.
            if (CFDictionaryContainsKey(handOver, host)) {
                isWorkflowLaunched_ = true;
            }
            CFRelease(handOver);
        }
    }
    // Asking for the view makes it load, and loadView creates the pop-up controller and the panel
    // used below.
    view();
    if (SCDeviceUIController* popUp = scannerPopupController_.get()) {
        popUp->initialzeUI();
    }
    // A panel set by the host need not offer this method, so it is asked first.
    if (Responds(presetPanel_.get(), QV_SEL("initializePreset"))) {
        NSObjectCast<NSObject>(presetPanel_.get())->performSelector(QV_SEL("initializePreset"));
    }
}

// ---- start calls ----

// The pop-up and the panel belong to the main thread: the start calls read them there.
CFDictionaryRef SCScanUIController::initiateScanReferingUIOptions() {
    // These references keep both objects alive after the main thread has moved on and while the
    // job runs. Either may stay null when there is no panel or no pop-up controller.
    NSRef<SCMPreset*> preset;
    NSRef<SCScanDevice*> device;
    OnMainWaiting([&] {
        NSObject* panel = NSObjectCast<NSObject>(presetPanel_.get());
        if (panel != nullptr && panel->respondsToSelector(QV_SEL("activePresetForLastUsedSettings"))) {
            preset =
                NSObjectCast<SCMPreset>(panel->performSelector(QV_SEL("activePresetForLastUsedSettings")));
        }
        device = scannerPopupController_.get() ? scannerPopupController_->currentDevice() : nullptr;
    });
    return startScan(StartKind::UIOptions, preset.get(), device.get());
}

CFDictionaryRef SCScanUIController::initiateScanWithPresetAndDevice(SCMPreset* preset, SCScanDevice* device) {
    // The one start call that records its preset as the action preset.
    return startScan(StartKind::PresetAndDevice, preset, device);
}

CFDictionaryRef SCScanUIController::initiateScanWithPresets(SCMPreset* preset) {
    NSRef<SCScanDevice*> device;
    OnMainWaiting(
        [&] { device = scannerPopupController_.get() ? scannerPopupController_->currentDevice() : nullptr; });
    // This kind runs without a progress window; the caller names the preset and the pop-up
    // supplies the device.
    return startScan(StartKind::Presets, preset, device.get());
}

namespace {
// After the fronts of an assisted two-sided job (main thread): the user turns the stack over and
// continues, or stops after the fronts. The operation waits for the answer.
bool AskToTurnTheStack(void*) {
    NSAlert* alert = NSAutorelease(NSAlert::alloc());
    alert->setMessageText(SCMLocalizedString(CFSTR("ASSISTED_DUPLEX_MESSAGE"), CFSTR("")));
    alert->setInformativeText(SCMLocalizedString(CFSTR("ASSISTED_DUPLEX_TEXT"), CFSTR("")));
    alert->addButtonWithTitle(SCMLocalizedString(CFSTR("CONTINUE"), CFSTR("")));
    NSButton* stop = alert->addButtonWithTitle(SCMLocalizedString(CFSTR("STOP_SCANNING"), CFSTR("")));
    // The Escape key stops after the fronts.
    stop->setKeyEquivalent(CFSTR("\033"));
    // The first button added is the one that continues, so the order of the two addButtonWithTitle
    // calls matters.
    return alert->runModal() == NSAlertFirstButtonReturn;
}
} // namespace

CFDictionaryRef SCScanUIController::startScan(StartKind kind, SCMPreset* preset, SCScanDevice* device) {
    // Runs one scan and blocks the calling thread to its end: it sets up the operation, queues it,
    // sleeps until didEndOperation reports it, closes the window, settles a waiting system sleep
    // and returns the result dictionary.
    if (NSThread::isMainThread()) {
        // The job's end is reported on the main thread: waiting for it here would never end.
        WorkflowLog(CFSTR("A scan was started on the main thread; nothing was scanned."), 0);
        bool ui = kind == StartKind::UIOptions;
        return static_cast<CFDictionaryRef>(CFAutorelease(SCCreateScanStartResult(
            false, ui, false, ui && device != nullptr ? device->deviceName() : nullptr)));
    }
    // The caller may drop its last reference while the job runs; this one keeps the controller
    // alive until the call returns.
    NSRef<SCScanUIController*> keep(this);
    // Held for the whole job, so a second start waits for the first to finish. The single
    // scanStartAwaited_ slot depends on that.
    std::lock_guard<std::mutex> oneAtATime(scanStartCallLock_);
    NSRef<SCMPreset*> heldPreset(preset);
    NSRef<SCScanDevice*> heldDevice(device);
    const bool withWindow = kind != StartKind::Presets;
    const bool ui = kind == StartKind::UIOptions;
    // Cleared before the scan counts as in flight, so a sleep during an earlier job is not taken
    // for one during this job.
    isSleepActivated_ = false;
    {
        std::lock_guard<std::mutex> g(sleepLock_);
        scanInFlight_ = true;
    }
    bool initiateScanError = true;

    NSRef<SCMICScanOperation*> op = NSRef<SCMICScanOperation*>::adopt(SCMICScanOperation::alloc());
    op->setDelegate(NSId(this));
    op->setScannerDevice(device);
    // A prompt set by the host replaces the built-in alert.
    if (twoSidedPrompt_ != nullptr) {
        op->setDuplexPrompt(twoSidedPrompt_, twoSidedContext_);
    } else {
        op->setDuplexPrompt(&AskToTurnTheStack, nullptr);
    }

    if (preset != nullptr && kind != StartKind::Presets) {
        NSRef<CFStringRef> crop(preset->cropSize());
        if (ui) {
            OnMainWaiting([&] {
                NSObject* panel = NSObjectCast<NSObject>(presetPanel_.get());
                if (panel != nullptr && panel->respondsToSelector(QV_SEL("actualCropSize"))) {
                    // For a scan from the panel, the size the panel reports replaces the preset's
                    // own.
                    crop = static_cast<CFStringRef>(panel->performSelector(QV_SEL("actualCropSize")));
                }
            });
        }
        if (IsItemBoundsCropSize(crop.get())) {
            // This changes the caller's preset object itself, before the operation receives it.
            preset->setOrientation(0); // items are turned upright one by one
        }
    }
    op->setCurrentPreset(preset);
    {
        // A job with an action preset is analysed by that one.
        std::lock_guard<std::mutex> g(deviceLock_);
        // Null for PresetAndDevice, so ScanningPresetSource gives the analyses nothing to follow
        // there; the other two kinds publish their preset.
        scanningPreset_ = kind != StartKind::PresetAndDevice ? preset : nullptr;
    }

    if (kind == StartKind::PresetAndDevice) {
        WorkflowLogBar(0);
        WorkflowLog(CFSTR("InitiateScan called and scan operation is added to the operation queue."), 0);
        setActionPreset(preset);
    }
    if (withWindow) {
        // Loaded before the operation is queued, so the window is there when the job starts
        // reporting. The load must not run the modal session itself, or this wait would last as
        // long as the window is open.
        OnMainWaiting([&] { loadScanProgressWindow(NSId(op.get())); });
    }

    {
        std::lock_guard<std::mutex> g(scanStartLock_);
        // Set before the operation is queued: a job that ends at once must already find itself
        // awaited, or its end would go unnoticed and the wait below would never finish.
        scanStartAwaited_ = static_cast<const void*>(op.get());
        scanStartDone_ = false;
    }
    operationManager_->addOperation(op.get());
    {
        std::unique_lock<std::mutex> g(scanStartLock_);
        // The flag covers an end that came before this wait began, as well as wake-ups without
        // cause.
        scanStartCondition_.wait(g, [&] { return scanStartDone_; });
        scanStartAwaited_ = nullptr;
    }

    const bool result = op->result();
    if (withWindow) {
        OnMainWaiting([&] {
            // This kind closes the window of whichever controller is current, the other closes its
            // own. Both ask first, as didEndScan may have closed it already.
            if (kind == StartKind::PresetAndDevice) {
                withCurrent([](SCScanUIController* c) {
                    if (c->isScanProgressWindowOrBannerVisible()) {
                        c->closeScanProgressWindow();
                    }
                });
            } else if (isScanProgressWindowOrBannerVisible()) {
                closeScanProgressWindow();
            }
        });
    }

    // From here on a sleep is let go on at once; one that came during the job waits for this.
    bool sleepWaits;
    {
        // Both values change under one lock. A sleep callback either marks the sleep before this
        // point and is answered below, or finds no scan in flight and answers by itself.
        std::lock_guard<std::mutex> g(sleepLock_);
        scanInFlight_ = false;
        sleepWaits = isSleepActivated_.load();
    }

    bool error = false;
    if (!result) {
        CFErrorRef e = nullptr;
        op->executionResult(&e);
        NSRef<CFErrorRef> failure(e);
        const bool halted = op->isHalted();
        // Device not found leaves error false and shows no alert here. A cancel sets error without
        // an alert, a halted job likewise, and another failure sets it and shows one.
        if (e != nullptr && CFErrorGetCode(e) != SCMErrorDeviceNotFound && !halted) {
            error = true;
            if (CFErrorGetCode(e) != kSCImageCaptureCancelledCode) {
                OnMainWaiting([&] { displayErrorMessage(failure.get()); });
            }
        }
        if (halted) {
            error = true;
        }
        initiateScanError = false;
        if (sleepWaits) {
            // The sleep is answered before the alert opens, because the alert waits for the user
            // and would hold the system up.
            allowPendingSleep();
            NSRef<CFErrorRef> sleep = NSRef<CFErrorRef>::adopt(SCMCreateError(SCMErrorSystemSleep));
            OnMainWaiting([&] { displayErrorMessage(sleep.get()); });
        }
    } else {
        // Go by the values, not the names: a job that succeeded leaves both error and
        // initiateScanError true, while a failed one sets initiateScanError to false.
        error = true;
        if (sleepWaits) {
            allowPendingSleep(); // the job ended on its own as the sleep came: the sleep still goes on
        }
    }

    // Only a start from the UI options reports a device name; the other kinds pass null.
    CFStringRef deviceName = ui && device != nullptr ? device->deviceName() : nullptr;
    if (ui && device != nullptr && (deviceName == nullptr || CFStringGetLength(deviceName) == 0)) {
        deviceName = device->modelName(); // the alert names the scanner somehow
    }
    CFMutableDictionaryRef start = SCCreateScanStartResult(error, ui, initiateScanError, deviceName);
    return static_cast<CFDictionaryRef>(CFAutorelease(start));
}

void SCScanUIController::allowPendingSleep() {
    // Taking the argument and leaving 0 in one step means that a power message is answered once,
    // even if the start call and the callback get here together.
    intptr_t argument = pendingPowerArgument_.exchange(0);
    if (argument != 0 && powerConnection_ != nullptr) {
        IOAllowPowerChange(powerConnection_, argument);
    }
}

// ---- operation delegate ----

void SCScanUIController::didBeginOperationExecution(id operation) {
    operationManager_->didBeginOperationExecution(NSObjectCast<NSObject>(operation));
    // Only scan operations are announced to the host; capability fetches also come through here
    // and stay internal. The call does not wait for the host's handler.
    if (NSObjectCast<SCMICScanOperation>(operation) != nullptr &&
        Responds(delegate(), QV_SEL("didBeginScanJob:"))) {
        NSThread::performOnMainThread(QV_SEL("didBeginScanJob:"), delegate(), nullptr, false);
    }
}

void SCScanUIController::didEndOperation(id operation) {
    // Removing the operation from the store may drop its last other reference, yet the manager
    // still needs it at the end.
    NSRef<NSObject*> keep(NSObjectCast<NSObject>(operation));
    if (auto* capabilities = NSObjectCast<QVDeviceCapabilitiesFetchOperation>(operation)) {
        // An older fetch that ends after a newer one has started does not mark the panel as
        // configured.
        if (capabilities == deviceCapabilitiesOperation_.get()) {
            deviceCapabilitiesOperation_ = nullptr;
            if (capabilities->executionResult(nullptr) &&
                Responds(presetPanel_.get(), QV_SEL("setIsConfigured:"))) {
                NSObjectCast<NSObject>(presetPanel_.get())
                    ->performSelector(QV_SEL("setIsConfigured:"), kCFBooleanTrue);
            }
        }
        std::lock_guard<std::mutex> g(uiOperationLock_);
        CFMutableArrayRef store = uiOperationsStore_.get();
        // Finds the operation among those kept in the store; one that was not put there is simply
        // not found.
        CFIndex at = CFArrayGetFirstIndexOfValue(store, CFRangeMake(0, CFArrayGetCount(store)), operation);
        if (at != kCFNotFound) {
            CFArrayRemoveValueAtIndex(store, at);
        }
    } else if (auto* scan = NSObjectCast<SCMICScanOperation>(operation)) {
        std::lock_guard<std::mutex> g(scanStartLock_);
        // Only the job startScan waits for may wake it. The pointers are compared by address and
        // never followed.
        if (static_cast<const void*>(scan) == scanStartAwaited_) {
            scanStartDone_ = true;
            scanStartCondition_.notify_all();
        }
    }
    operationManager_->didEndOperationExecution(keep.get());
}

void SCScanUIController::didEndScan(id jobEnd) {
    id receiver = delegate();
    // Without a host handler nothing is done here; startScan still closes the window it opened.
    if (!Responds(receiver, QV_SEL("didEndScanJob:"))) {
        return;
    }
    // Stays -1 when the dictionary has no status entry.
    long status = -1;
    if (CFTypeRef n = CFDictionaryGetValue(static_cast<CFDictionaryRef>(jobEnd), kSCScanJobStatusKey)) {
        CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberLongType, &status);
    }
    // The stop after the fronts of a two-sided job comes from the job's thread: the windows are the
    // main thread's.
    OnMainWaiting([status] {
        withCurrent([status](SCScanUIController* c) {
            // After the fronts the job may go on with the backs, so its progress window stays
            // open.
            if (status != SCScanJobStatusAssistedDuplexFrontsDone &&
                c->isScanProgressWindowOrBannerVisible()) {
                c->closeScanProgressWindow();
            }
        });
    });
    // The job's thread waits until the host has handled the end.
    NSThread::performOnMainThread(QV_SEL("didEndScanJob:"), receiver, jobEnd, true);
}

void SCScanUIController::didEndScanImage(id pageURL) {
    CFURLRef url = static_cast<CFURLRef>(pageURL);
    // Anything but a URL is ignored, so the path conversion below gets the type it expects.
    if (url == nullptr || CFGetTypeID(url) != CFURLGetTypeID()) {
        return;
    }
    NSRef<CFStringRef> path = NSRef<CFStringRef>::adopt(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle));
    id receiver = delegate();
    // Sends the page's path under the given key, if the host has the method. The call waits for
    // the handler, so the dictionary can be released right after it.
    auto send = [&](SEL selector, CFStringRef key) {
        if (!Responds(receiver, selector)) {
            return;
        }
        CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 1, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(d, key, path.get());
        NSThread::performOnMainThread(selector, receiver, d, true);
        CFRelease(d);
    };
    // The host hears of each page twice, first under the raw page key and then under the scan
    // image key, both with the same path.
    send(QV_SEL("didScanImage:"), kSCRawPageImagePath);
    send(QV_SEL("didEndPageScan:"), kSCScanImageFilePath);
}

// ---- progress window ----

void SCScanUIController::loadScanProgressWindow(id operation) {
    SCMICScanProgressWC* wc = scanProgressWC();
    // The window is built for the first job and reused by later ones.
    if (wc == nullptr) {
        NSRef<SCMICScanProgressWC*> made = NSRef<SCMICScanProgressWC*>::adopt(SCMICScanProgressWC::alloc());
        // The operation is the delegate before the window loads: the heads-up window is placed on
        // this controller's canvas as it loads.
        made->setDelegate(operation);
        made->window();
        SCBanner* banner = made->scanProgressBanner();
        NSView* preview = NSObjectCast<NSView>(previewView());
        if (banner != nullptr) {
            NSRect own = banner->frame();
            if (preview != nullptr) {
                NSRect pf = preview->frame();
                // The banner keeps its own height and takes the preview's width: for a preview at
                // 0, 0 of 800 by 600 and a banner 40 high, y is 0 + 600 - 40 = 560.
                banner->setFrame(NSMakeRect(pf.origin.x, pf.origin.y + pf.size.height - own.size.height,
                                            pf.size.width, own.size.height));
                preview->addSubview(banner);
            }
            banner->setHidden(true);
        }
        // The controller now holds a reference of its own, so wc stays valid after made goes out
        // of scope.
        setScanProgressWC(made.get());
        wc = made.get();
    }
    NSObject* host = NSObjectCast<NSObject>(scanWindowController());
    if (host != nullptr && host->respondsToSelector(QV_SEL("bannerImage"))) {
        wc->setBannerImage(NSObjectCast<NSImage>(host->performSelector(QV_SEL("bannerImage"))));
    }
    // A reused window still points at the previous job's operation and shows its page count, so
    // both are set anew each time.
    wc->setDelegate(operation);
    wc->setPagesScanned(0);
    if (SCBanner* banner = wc->scanProgressBanner()) {
        banner->setHidden(false);
    }
    if (!SCMUtility::isQVScanAppActive()) {
        // The modal run does not return until the window closes: it starts after this call.
        progressShouldRun_ = true;
        // Keeps the controller alive until the posted call has run.
        NSRef<SCScanUIController*> self(this);
        NSThread::performOnMainThread([self] { self->openScanProgressWindow(); }, false);
    } else {
        // The heads-up window stays over the host's window for the whole job; it is not modal: the
        // window's menus are the host's to lock.
        NSWindow* hud = wc->window();
        // The progress window cannot be its own child, so it is simply ordered to the front when
        // it is the main window or there is none.
        if (NSWindow* main = NSApp->mainWindow(); main != nullptr && main != hud) {
            main->addChildWindow(hud);
        } else {
            hud->orderFront(nullptr);
        }
    }
    wc->startAnimation();
}

void SCScanUIController::openScanProgressWindow() {
    SCMICScanProgressWC* wc = scanProgressWC();
    if (wc == nullptr || !progressShouldRun_) {
        return; // the scan ended before its window could open
    }
    NSWindow* window = wc->window();
    window->makeKeyAndOrderFront(nullptr);
    // Returns only after closeScanProgressWindow stops the modal session. The main thread still
    // serves events meanwhile, which is how that call gets through.
    NSApp->runModalForWindow(window);
}

void SCScanUIController::closeScanProgressWindow() {
    // Cleared first and even without a window, so an opening that was posted but has not run yet
    // does nothing.
    progressShouldRun_ = false;
    SCMICScanProgressWC* wc = scanProgressWC();
    if (wc == nullptr) {
        return;
    }
    NSWindow* window = wc->window();
    // Another window, such as an alert, may own the modal session; stopping that one would end the
    // wrong dialog.
    if (!SCMUtility::isQVScanAppActive() && NSApp->modalWindow() == window) {
        NSApp->stopModal();
    }
    wc->stopAnimation();
    // loadScanProgressWindow may have attached the window to the host's main window; the link is
    // undone before the window is hidden.
    if (NSWindow* parent = window->parentWindow()) {
        parent->removeChildWindow(window);
    }
    window->orderOut(nullptr);
    wc->stopPercentageAnimation();
}

bool SCScanUIController::isScanProgressWindowOrBannerVisible() {
    SCMICScanProgressWC* wc = scanProgressWC();
    if (wc == nullptr) {
        return false;
    }
    // Inside the scan app the banner's state is the answer, in other hosts the window's. A missing
    // banner counts as not visible.
    if (SCMUtility::isQVScanAppActive()) {
        SCBanner* banner = wc->scanProgressBanner();
        return banner != nullptr && !banner->isHidden();
    }
    return wc->window()->isVisible();
}

void SCScanUIController::displayErrorMessage(CFErrorRef error) {
    CFStringRef message = nullptr, text = nullptr;
    // An error for which no alert texts are found is dropped silently.
    if (!SCAlertKeysForError(error, &message, &text)) {
        return;
    }
    NSAlert* alert = NSAlert::alertWithError(error);
    alert->setMessageText(SCMLocalizedString(message, CFSTR("")));
    if (text != nullptr) {
        alert->setInformativeText(SCMLocalizedString(text, CFSTR("")));
    } else {
        // With a headline but no explanation of its own, the alert shows the error's description
        // instead.
        NSRef<CFStringRef> own = NSRef<CFStringRef>::adopt(CFErrorCopyDescription(error));
        alert->setInformativeText(own.get());
    }
    if (CFBundleRef bundle = SCMFrameworkBundle()) {
        if (CFURLRef url = CFBundleCopyResourceURL(bundle, CFSTR("app"), CFSTR("icns"), nullptr)) {
            NSRef<CFStringRef> path =
                NSRef<CFStringRef>::adopt(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle));
            CFRelease(url);
            // The icon is optional: without the bundle, the file or a readable image the alert
            // keeps the one it has.
            if (NSImage* icon = NSImage::alloc()->initWithContentsOfFile(path.get())) {
                alert->setIcon(icon);
                icon->release();
            }
        }
    }
    // Blocks until the user answers. startScan calls this through OnMainWaiting, so its caller
    // also waits for that.
    alert->runModal();
}

// ---- system sleep ----

void SCScanUIController::sleepCallback(void* refcon, io_service_t, natural_t messageType, void* argument) {
    // The pointer is the controller that init registered.
    auto* self = static_cast<SCScanUIController*>(refcon);
    self->pendingPowerArgument_ = reinterpret_cast<intptr_t>(argument);
    if (messageType != kIOMessageSystemWillSleep) {
        return;
    }
    NSRef<SCMICScanProgressWC*> cancel;
    {
        std::lock_guard<std::recursive_mutex> g(gControllerLock);
        // Lock order: gControllerLock first, then sleepLock_. Code that needs both must take them
        // the same way round to avoid a deadlock.
        std::lock_guard<std::mutex> s(self->sleepLock_);
        // Only a start call still waiting for its job can let the sleep go on later.
        if (gScanUIController == self && self->scanInFlight_ && self->scanProgressWC() != nullptr &&
            self->isScanProgressWindowOrBannerVisible()) {
            // Tells startScan that it must answer this sleep once its job has ended.
            self->isSleepActivated_ = true;
            // Retained, so the window outlives the locks that protected its lookup.
            cancel = self->scanProgressWC();
        }
    }
    if (cancel.get() != nullptr) {
        // Called after both locks are released, since startScan needs sleepLock_ to finish the job
        // that this cancels.
        cancel->cancelScan(nullptr); // the start call lets the sleep go on after the job has ended
        return;
    }
    // Nothing to cancel, so the system need not wait.
    self->allowPendingSleep();
}
