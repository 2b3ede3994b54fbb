#pragma once
// The controller a host embeds: its view holds the scanner pop-up and the preset panel, and it is
// where scans start. A host makes one (after its NSApplication), hands it its objects (delegate,
// preview view, window controller...), calls initializeUI once and starts scans with one of the
// blocking start calls from a thread of its own, never the main thread. Each start call returns once
// the job has ended, its end was reported on the main thread, the progress window was closed and any
// error alert was dismissed; the main thread must keep running meanwhile.
//
// While a scan shows its progress window, a system sleep cancels the scan and waits: the sleep is let
// go on once, after the job has ended, and the "scan cancelled" alert follows.

#include <capturekit/QVSCOperationManager.h>
#include <capturekit/SCDeviceUIController.h>
#include <capturekit/SCMDeviceOperations.h>
#include <capturekit/SCScanController.h>

#include <power/IOPowerSources.h>

#include <atomic>

class SCICPresetUIController;
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

// The system folders the controller looks up, and their domains.
enum class SCSystemFolderType { Preferences };
enum class SCSystemFolderDomain { User, Local };

class SCScanUIController : public SCScanController, public NSKeyValueCoding {
    QV_OBJECT_CLASS(SCScanUIController)
public:
    SCScanUIController* init();

    // What a host can bind to and observe: "selectedPreset", "selectedPresetName", "presetCount"
    // and "availablePresetNames" (told after each change of the panel's presets or selection).
    static const std::vector<CFStringRef>& exposedBindings();
    id valueForKey(CFStringRef key) override;

    // ---- start calls (from a thread other than the main thread; autoreleased results) ----
    // The scanner pop-up's current device with the preset panel's last-used settings: "error",
    // "initiateScanError" and "deviceName".
    CFDictionaryRef initiateScanReferingUIOptions() override;
    // The given preset (kept as actionPreset) and device: "error".
    CFDictionaryRef initiateScanWithPresetAndDevice(SCMPreset* preset, SCScanDevice* device);
    // The given preset on the pop-up's current device, without progress window: "error".
    CFDictionaryRef initiateScanWithPresets(SCMPreset* preset);
    // The answer to the two-sided instruction after the fronts (YES: scan the backs), asked on the
    // main thread; without one, the instruction alert asks. A host without a person sets its own.
    using TwoSidedPrompt = bool (*)(void* context);
    void setTwoSidedPrompt(TwoSidedPrompt prompt, void* context) {
        twoSidedPrompt_ = prompt;
        twoSidedContext_ = context;
    }

    // ---- what the scan operation and the operation manager tell it ----
    void didBeginOperationExecution(id operation);
    void didEndOperation(id operation);
    // The job-end dictionary of a pass: closes the progress window (not after the fronts of an
    // assisted two-sided job) and hands the dictionary to the delegate, on the main thread.
    void didEndScan(id jobEnd);
    // A raw page (file URL): the delegate gets it as didScanImage: and didEndPageScan:.
    void didEndScanImage(id pageURL);

    // ---- the progress window (main thread) ----
    void loadScanProgressWindow(id operation);
    void openScanProgressWindow();
    void closeScanProgressWindow();
    bool isScanProgressWindowOrBannerVisible();
    // The error's alert, run modally on the main thread while the caller waits.
    void displayErrorMessage(CFErrorRef error);

    void initializeUI() override;
    // The rectangle the scanning application's progress window is centred on, in the coordinates of
    // the application's main window.
    void setProgressWindowAlignmentRect(NSRect rect) override { canvasRect_ = rect; }
    NSRect canvasRect() const { return canvasRect_; }
    bool isSleepActivated() const { return isSleepActivated_.load(); }

    // ---- outlets and fields (the device and preset side works with them) ----
    SCDeviceUIController* scannerPopupController() const { return scannerPopupController_; }
    void setScannerPopupController(SCDeviceUIController* c) { scannerPopupController_ = c; }
    // The preset panel: asked activePresetForLastUsedSettings and actualCropSize by the UI start call.
    id presetPanel() const { return presetPanel_; }
    void setPresetPanel(id panel) { presetPanel_ = panel; }
    NSBox* presetsBox() const { return presetsBox_; }
    void setPresetsBox(NSBox* box) { presetsBox_ = box; }
    NSButton* presetsDisclosureButton() const { return presetsDisclosureButton_; }
    void setPresetsDisclosureButton(NSButton* b) { presetsDisclosureButton_ = b; }
    SCScanDevice* currentDevice() const; // autoreleased copy of the reference
    void setCurrentDevice(SCScanDevice* device);
    QVDeviceDiscoveryOperation* deviceDiscoveryOperation() const; // autoreleased copy
    void setDeviceDiscoveryOperation(QVDeviceDiscoveryOperation* op);
    QVDeviceCapabilitiesFetchOperation* deviceCapabilitiesOperation() const {
        return deviceCapabilitiesOperation_;
    }
    void setDeviceCapabilitiesOperation(QVDeviceCapabilitiesFetchOperation* op) {
        deviceCapabilitiesOperation_ = op;
    }
    QVSCOperationManager* operationManager() const { return operationManager_; }
    std::mutex& uiOperationLock() { return uiOperationLock_; }
    CFMutableArrayRef uiOperationsStore() const { return uiOperationsStore_; } // under uiOperationLock()
    bool shouldHidePresetControls() const override { return hidePresetControls_; }
    void setShouldHidePresetControls(bool v) override { hidePresetControls_ = v; }
    bool isWorkflowLaunched() const { return isWorkflowLaunched_; }
    void setIsWorkflowLaunched(bool v) { isWorkflowLaunched_ = v; }

    // ---- devices, capabilities and presets (main thread) ----
    // The scanner pop-up's choice: the device record becomes current; its capabilities come from the
    // cache, a discovery, or a fetch from the device.
    void didSelectDevice(id device);
    void didAddDevice(id icDevice);
    void didRemoveDevice(id icDevice);
    void didFindDevice(id icDevice, id scanDevice);
    // The capabilities fetched for a device record: a dictionary keyed by its URI.
    void deviceUpdateUIWithDeviceCapabilities(id device, id capabilities);
    void fetchCurrentDeviceCapabilitesAndUpdateUI();
    void setActiveScanDevice(CFStringRef name);
    bool isDevicePresent(SCScanDevice* device) const;
    bool canScanReferingUIOptions() override;
    bool canInitiateScan() const;
    bool isDeviceListed() const;
    CFStringRef currentDeviceName() override;
    CFStringRef activeScanDeviceName() const;
    CFDictionaryRef propertyListOfSelectedDevice() const; // autoreleased; null without a device
    // From a worker thread: opens the browser and waits for the choice.
    bool initateDeviceDiscovery();
    // The same, after making the window (when there is one) key and front.
    void initateDeviceDiscoveryRelativeToWindow(NSWindow* window) override;
    // A system folder's path (autoreleased): the user's Preferences folder is the one known here;
    // null when it cannot be found.
    CFStringRef findSystemFolderType(SCSystemFolderType type, SCSystemFolderDomain domain) const;
    // The workflow hand-over file in the user's Preferences folder; null without that folder.
    CFStringRef workflowPreferenceFilePath() const;
    bool isWorkflowPreferenceFileFound() const;
    // The no-scanner alert; NO only for its second button.
    bool shouldInitiateDeviceDiscovery() override;
    void shouldInitiateDeviceDiscoveryOnMainThread(id answers);

    // The preset panel of the view (made with the view unless a host set another).
    SCICPresetUIController* presetUIController() const;
    SCMPreset* selectedPreset() override;
    SCMPreset* currentActivePreset();
    void setCurrentPreset(SCMPreset* preset);
    bool selectPresetWithName(CFStringRef name) override;
    void saveLastUsedSettings() override;
    void updatedLastUsedSetting() override;
    CFIndex presetCount() const;
    CFArrayRef availablePresetNames() override; // autoreleased
    CFArrayRef validScanModes() override;
    CFArrayRef validScanSources() override;
    CFArrayRef validScanOptimizeValues() override;
    CFStringRef initialCropSize() override;
    CFStringRef selectedPresetName() override;
    CFStringRef standardPresetName() override;
    CFStringRef lastUsedPresetName() override;
    CFStringRef picturePresetName() override;
    CFStringRef documentsPresetName() override;
    CFStringRef threeDObjectPresetName();
    static CFStringRef displayNameForPresetName(CFStringRef name);
    void availablePresetsUpdated();
    void didSelectPreset(id preset);
    bool presetHiddenState() const;
    void hidePresetUI() override;
    void togglePresets(id sender);
    NSView* presetMainView() override;
    NSView* presetSubView() override;

    // Runs body with the most recently made controller that is still alive, on the calling thread
    // under the lock that its destruction takes (so body must not wait for another thread); NO when
    // there is none.
    static bool withCurrent(const std::function<void(SCScanUIController*)>& body);

    // The preset of the job the start calls without a preset of their own run (the panel's settings,
    // or the preset handed to initiateScanWithPresets); the pages' analyses follow it. Any thread; not
    // owned (it lives until the next job's).
    SCMPreset* scanningPreset() const;

    // The power message callback (main run loop).
    static void sleepCallback(void* refcon, io_service_t service, natural_t messageType, void* argument);

protected:
    ~SCScanUIController() override;
    void loadView() override;

private:
    enum class StartKind { UIOptions, PresetAndDevice, Presets };
    CFDictionaryRef startScan(StartKind kind, SCMPreset* preset, SCScanDevice* device);
    void allowPendingSleep();

    NSRef<SCDeviceUIController*> scannerPopupController_;
    NSRef<id> presetPanel_;
    NSRef<NSBox*> presetsBox_;
    NSRef<NSButton*> presetsDisclosureButton_;
    mutable std::mutex deviceLock_; // the atomic properties
    NSRef<SCScanDevice*> currentDevice_;
    NSRef<SCMPreset*> scanningPreset_; // under deviceLock_
    NSRef<QVDeviceDiscoveryOperation*> deviceDiscoveryOperation_;
    NSRef<QVDeviceCapabilitiesFetchOperation*> deviceCapabilitiesOperation_;
    NSRef<QVSCOperationManager*> operationManager_;
    std::mutex uiOperationLock_;
    NSRef<CFMutableArrayRef> uiOperationsStore_;
    bool hidePresetControls_ = false;
    bool isWorkflowLaunched_ = false;
    NSRect canvasRect_{};
    TwoSidedPrompt twoSidedPrompt_ = nullptr;
    void* twoSidedContext_ = nullptr;

    // One start call at a time: the next item's scan can be asked for while the last start call is
    // still closing its job, and the two share the progress window and the wait below.
    std::mutex scanStartCallLock_;
    // The start call's wait: it names its operation before queueing it, and only that operation's
    // end sets the flag.
    std::mutex scanStartLock_;
    std::condition_variable scanStartCondition_;
    const void* scanStartAwaited_ = nullptr;
    bool scanStartDone_ = false;
    // The progress window's modal run is due (cleared when it closes, so a late open does not run).
    bool progressShouldRun_ = false;

    // A sleep that waits for the job's end: set on the main thread, read by the start call's thread.
    std::mutex sleepLock_; // the sleep's deferral and the start call's end decide under it
    bool scanInFlight_ = false;
    std::atomic<bool> isSleepActivated_{false};
    std::atomic<intptr_t> pendingPowerArgument_{0};
    io_connect_t powerConnection_ = nullptr;
    IONotificationPortRef powerPort_ = nullptr;
    io_object_t powerNotifier_ = nullptr;
};
