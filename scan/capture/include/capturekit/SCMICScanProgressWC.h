#pragma once
// The scan's progress: a modal progress window in most hosts, a heads-up window over the canvas in
// the scanning application, and the banner along the top of the preview view. The scan and analysis
// threads drive it; what the windows show changes on the main thread only.

#include <appkit/AppKit.h>
#include <imagecapture/ICScannerDevice.h>

#include <atomic>
#include <mutex>

// The banner's background: a dark vertical gradient with a light line along its bottom edge.
class SCBanner : public NSView {
    QV_OBJECT_CLASS(SCBanner)
public:
    SCBanner* initWithFrame(NSRect frame);
};

class SCMICScanProgressWC : public NSWindowController, public NSKeyValueObserver, public NSKeyValueCoding {
    QV_OBJECT_CLASS(SCMICScanProgressWC)
public:
    SCMICScanProgressWC();

    // Any thread.
    void startAnimation();
    void stopAnimation();
    void startPercentageAnimation();
    void stopPercentageAnimation();
    void updateStatusTextForAnalyzing();
    // The device reads a page (main thread): the bar shows the part of it read, and the first such
    // report of a pass turns the bar determinate ("Scanning…", Cancel enabled).
    void showPageProgress(double fraction);
    // The pages the job has delivered so far, shown under the bar ("3 pages scanned"); 0 clears it.
    void setPagesScanned(long count);
    long pagesScanned() const { return pagesScanned_.load(); }
    NSTextField* detailField() const; // of the window in use
    bool isScanCancelled() const { return isCancelButtonClicked_.load(); }
    // The cancel button's action (also sent when the system goes to sleep).
    void cancelScan(id sender);

    CFStringRef scanProgressTitle() const; // autoreleased copy
    void setScanProgressTitle(CFStringRef title);
    bool isIndeterminate() const { return isIndeterminate_.load(); }
    void setIsIndeterminate(bool flag);
    bool isEnableCancelButton() const { return isEnableCancelButton_.load(); }
    void setIsEnableCancelButton(bool flag);
    bool isCancelButtonClicked() const { return isCancelButtonClicked_.load(); }

    NSProgressIndicator* currentProgressIndicator() const { return currentProgressIndicator_; }
    ICScannerDevice* scannerDevice() const;
    void setScannerDevice(ICScannerDevice* device);
    id delegate() const;
    void setDelegate(id delegate); // retained: the running scan operation
    NSImage* bannerImage() const { return bannerImage_; }
    void setBannerImage(NSImage* image) { bannerImage_ = image; }
    CFStringRef scanningString() const { return scanningString_; }
    SCBanner* scanProgressBanner() const { return scanProgressBanner_; }

    // The window outlets (main thread; loaded on first use).
    NSWindow* actionWindow();
    NSWindow* hudWindow();
    NSButton* cancelButton() const; // of the window in use
    NSTextField* titleField() const;

    void observeValueForKeyPath(CFStringRef keyPath, id object, CFDictionaryRef change,
                                void* context) override;
    id valueForKey(CFStringRef key) override;

    // The scanning application (main bundle "com.qv.scan.app") uses the heads-up window.
    static bool isScanApplication();

protected:
    ~SCMICScanProgressWC() override;
    void loadWindow() override;
    void windowDidLoad() override;

private:
    void awakeFromNib();
    NSWindow* buildWindow(bool hud, NSProgressIndicator** indicator, NSTextField** title,
                          NSTextField** detail, NSButton** cancel);
    void showTitle();
    void showCancelState();

    NSRef<NSWindow*> actionWindow_, hudWindow_;
    NSProgressIndicator* actionIndicator_ = nullptr; // in their windows
    NSProgressIndicator* hudIndicator_ = nullptr;
    NSTextField* actionTitle_ = nullptr;
    NSTextField* hudTitle_ = nullptr;
    NSTextField* actionDetail_ = nullptr;
    NSTextField* hudDetail_ = nullptr;
    std::atomic<long> pagesScanned_{0};
    NSButton* actionCancel_ = nullptr;
    NSButton* hudCancel_ = nullptr;
    NSRef<NSProgressIndicator*> currentProgressIndicator_;
    NSRef<SCBanner*> scanProgressBanner_;
    NSRef<NSImage*> bannerImage_;
    NSRef<CFStringRef> scanningString_;

    mutable std::mutex lock_; // title, device and delegate: set from worker threads
    NSRef<CFStringRef> scanProgressTitle_;
    NSRef<ICScannerDevice*> scannerDevice_;
    NSRef<id> delegate_;
    std::atomic<bool> isIndeterminate_{true};
    std::atomic<bool> isEnableCancelButton_{false};
    std::atomic<bool> isCancelButtonClicked_{false};
    bool observing_ = false;
};
