#pragma once
// The scan controller's base: the host objects a host hands it. Each setter keeps a reference to
// the new object and lets go of the old one; none is copied.

#include <capturekit/SCMPreset.h>

class SCScanController : public NSObject {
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
    bool shouldHidePresetControls() const { return shouldHidePresetControls_; }
    void setShouldHidePresetControls(bool v) { shouldHidePresetControls_ = v; }
    // A scanned page (file URL) handed over by the scan operation: analysed on a thread of its own
    // (ImageAnalysisHelper).
    void startAnalysisForImageAtPath(id pageURL);

private:
    NSRef<id> delegate_;
    NSRef<id> scanUpdateDelegate_;
    NSRef<id> deviceUpdateDelegate_;
    NSRef<id> previewView_;
    NSRef<id> scanWindowController_;
    NSRef<SCMPreset*> actionPreset_;
    bool shouldHidePresetControls_ = false;
};
