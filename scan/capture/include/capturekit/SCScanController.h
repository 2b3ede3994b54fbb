#pragma once
// The scan controller's base: the host objects a host hands it, the hooks the embedded controller
// answers, and the per-page analysis it runs (ImageAnalysisHelper). Each object setter keeps a
// reference to the new object and lets go of the old one; none is copied.

#include <appkit/AppKit.h>
#include <capturekit/SCMICScanProgressWC.h>
#include <capturekit/SCMPreset.h>

#include <atomic>

class SCScanController : public NSViewController {
    QV_OBJECT_CLASS(SCScanController)
public:
    // Receives the ScanUpdatesDelegate job callbacks and the informal delegate messages.
    id delegate() const { return delegate_; }
    void setDelegate(id v) { delegate_ = v; }
    // Receives the per-page callbacks instead of delegate on systems before 10.6.
    id scanUpdateDelegate() const { return scanUpdateDelegate_; }
    void setScanUpdateDelegate(id v) { scanUpdateDelegate_ = v; }
    // Told when the selected scan device changes (DeviceUpdateDelegate).
    id deviceUpdateDelegate() const { return deviceUpdateDelegate_; }
    void setDeviceUpdateDelegate(id v) { deviceUpdateDelegate_ = v; }
    // The host's preview area (ScanPreviewView): the parent of the progress banner.
    id previewView() const { return previewView_; }
    void setPreviewView(id v) { previewView_ = v; }
    // The host's window controller: asked for the banner image and its preset controller.
    id scanWindowController() const { return scanWindowController_; }
    void setScanWindowController(id v) { scanWindowController_ = v; }
    // The preset of initiateScanWithPreset:andDevice:.
    SCMPreset* actionPreset() const { return actionPreset_; }
    void setActionPreset(SCMPreset* v) { actionPreset_ = v; }
    // Stored and answered; no other effect here.
    virtual bool shouldHidePresetControls() const { return shouldHidePresetControls_; }
    virtual void setShouldHidePresetControls(bool v) { shouldHidePresetControls_ = v; }
    // The presets box's frame as loaded.
    NSRect presetsControlsBoxRect() const { return presetsControlsBoxRect_; }
    void setPresetsControlsBoxRect(NSRect r) { presetsControlsBoxRect_ = r; }
    // The same as NSValues of a rectangle (autoreleased), as the preset panel asks and tells it.
    id presetsControlsBoxRectValue() const;
    void setPresetsControlsBoxRectValue(id rect);
    // The progress window controller, made at the first scan (the scan operation reads it). Not owned
    // by the caller; null before the first scan.
    SCMICScanProgressWC* scanProgressWC() const { return scanProgressWC_.load(); }
    // Set while the main thread waits for a page analysis on older systems; cleared when an analysis
    // ends. Read and written from any thread.
    bool breakLoop() const { return breakLoop_.load(); }
    void setBreakLoop(bool v) { breakLoop_.store(v); }

    // A scanned page (file URL) handed over by the scan operation: analysed on a thread of its own
    // (ImageAnalysisHelper).
    void startAnalysisForImageAtPath(id pageURL);

    // System version 10.6 or later (the version query answers a number above 0x105F).
    static bool isSnowLeopard();

    // ---- hooks: nothing here, the embedded controller answers them ----
    virtual void initializeUI() {}
    virtual void initateDeviceDiscoveryRelativeToWindow(NSWindow*) {}
    virtual void addLastSelectedDeviceToScannerList() {}
    virtual void saveLastUsedSettings() {}
    virtual void updateScanPreference() {}
    virtual void updatedLastUsedSetting() {}
    virtual void scanPreferenceDidClose() {}
    virtual void setProgressWindowAlignmentRect(NSRect) {}
    virtual bool selectPresetWithName(CFStringRef) { return false; }
    virtual bool canScanReferingUIOptions() { return false; }
    virtual bool shouldInitiateDeviceDiscovery() { return false; }
    virtual CFArrayRef availablePresetNames() { return nullptr; }
    virtual CFArrayRef validScanModes() { return nullptr; }
    virtual SCMPreset* selectedPreset() { return nullptr; }
    virtual CFStringRef initialCropSize() { return nullptr; }
    virtual CFStringRef currentDeviceName() { return nullptr; }
    virtual CFStringRef selectedPresetName() { return nullptr; }
    virtual CFStringRef standardPresetName() { return nullptr; }
    virtual CFStringRef lastUsedPresetName() { return nullptr; }
    virtual CFStringRef picturePresetName() { return nullptr; }
    virtual CFStringRef documentsPresetName() { return nullptr; }
    // The start call of the panel's settings (a scan start result, autoreleased); null here.
    virtual CFDictionaryRef initiateScanReferingUIOptions() { return nullptr; }
    virtual CFArrayRef validScanSources() { return nullptr; }
    virtual CFArrayRef validScanOptimizeValues() { return nullptr; }
    virtual void hidePresetUI() {}
    virtual NSView* presetMainView() { return nullptr; }
    virtual NSView* presetSubView() { return nullptr; }

protected:
    ~SCScanController() override;
    void setScanProgressWC(SCMICScanProgressWC* wc); // retained

private:
    NSRef<id> delegate_;
    NSRef<id> scanUpdateDelegate_;
    NSRef<id> deviceUpdateDelegate_;
    NSRef<id> previewView_;
    NSRef<id> scanWindowController_;
    NSRef<SCMPreset*> actionPreset_;
    std::atomic<SCMICScanProgressWC*> scanProgressWC_{
        nullptr}; // owned; set on the main thread, read anywhere
    NSRect presetsControlsBoxRect_{};
    bool shouldHidePresetControls_ = false;
    std::atomic<bool> breakLoop_{false};
};
