#pragma once
// Choosing a scanner: the browser window that lists the maker's scanners the device browser sees
// (one per process), and the scanner pop-up that shows the current scanner and offers to browse.

#include <capturekit/SCMDeviceOperations.h>
#include <capturekit/SCScanDevice.h>

#include <appkit/AppKit.h>
#include <imagecapture/ICScannerDevice.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

// The browser's delegate (QVDeviceBrowserDelegate): didAddDevice: and didRemoveDevice:, both optional.
class SCICDeviceBrowserController : public NSWindowController, public ICDeviceBrowserDelegate {
    QV_OBJECT_CLASS(SCICDeviceBrowserController)
public:
    // The one controller (not owned); made and started on first use, on the main thread.
    static SCICDeviceBrowserController* sharedController();

    // Runs the window application-modal; 0 when a person confirmed a selection, else 1.
    SInt32 showBrowser();
    SInt32 showBrowserAsModalForWindow(NSWindow*) { return 1; }
    void continueAfterDeviceSelection(id sender);
    void cancel(id sender);
    void windowWillClose(id notification);

    CFArrayRef selectedDevices() const;  // new array (owned by the caller)
    CFArrayRef availableDevices() const; // autoreleased
    NSArrayController* deviceController() const { return mScanDeviceController_; }
    NSTableView* tableView() const { return table_; }
    NSButton* continueButton() const { return continue_; }
    NSButton* cancelButton() const { return cancel_; }

    SInt32 selectionResult() const { return selectionResult_.load(); }
    void setSelectionResult(SInt32 r) { selectionResult_ = r; }
    bool isFetchingDevices() const { return moreDevicesComing_ || moreDevicesGoing_; }
    id delegate() const { return delegate_; }
    void setDelegate(id d) { delegate_ = d; } // not retained

    // ICDeviceBrowserDelegate
    void deviceBrowserDidAddDevice(ICDeviceBrowser*, ICScannerDevice* device, bool moreComing) override;
    void deviceBrowserDidRemoveDevice(ICDeviceBrowser*, ICScannerDevice* device, bool moreGoing) override;

    // The maker's scanner modules ("QV Scanner 3.app", "QVScanner.app").
    static bool isMakersDevice(const ICDevice* device);

protected:
    ~SCICDeviceBrowserController() override = default;
    void loadWindow() override;

private:
    SCICDeviceBrowserController() = default;
    void initialize();
    void endSheetIfShown(NSInteger code);

    NSRef<NSArrayController*> mScanDeviceController_;
    NSTableView* table_ = nullptr;
    NSButton* continue_ = nullptr;
    NSButton* cancel_ = nullptr;
    NSRef<ICDeviceBrowser*> deviceBrowser_;
    bool moreDevicesComing_ = false;
    bool moreDevicesGoing_ = false;
    std::atomic<SInt32> selectionResult_{1};
    id delegate_ = nullptr;
};

// Drives the scanner pop-up (its delegate, SCDeviceUIControllerDelegate, gets didSelectDevice:).
class SCDeviceUIController : public NSObject {
    QV_OBJECT_CLASS(SCDeviceUIController)
public:
    SCDeviceUIController* init() { return this; }
    // The pop-up outlet; awakeFromNib empties it and makes this controller its target.
    void setScanDevicesPopUp(NSPopUpButton* popUp) { mScanDevices_ = popUp; }
    NSPopUpButton* scanDevicesPopUp() const { return mScanDevices_; }
    void awakeFromNib();
    id delegate() const { return delegate_; }
    void setDelegate(id d) { delegate_ = d; } // not retained

    void initialzeUI();
    void selectDevice(id sender);
    SCScanDevice* currentDevice() const;
    // Opens the browser and waits for the choice; from a worker thread outside the scanning
    // application (NO when called on the main thread there).
    bool showDeviceDiscoveryWindow();
    void setActiveScanDevice(CFStringRef name);
    bool isDeviceListEmpty() const;
    bool isDevicePresent(SCScanDevice* device) const;
    void didSelectScanDevice(id device);
    void deviceBrowserSheetDidEnd(NSWindow* sheet, CFNumberRef returnCode, void* context);
    static bool isQVScanAppActive();

    ~SCDeviceUIController() override;

private:
    void updateUIWithNewDevice(SCScanDevice* device);
    SCScanDevice* makeScanDevice(ICDevice* device);
    void chooseFirstSelected(bool evenCurrent);
    void showSheet();

    NSRef<NSPopUpButton*> mScanDevices_;
    id delegate_ = nullptr;
    NSRef<SCDeviceDefaults*> deviceDefaults_;
    std::mutex completionLock_;
    std::condition_variable completionCondition_;
    bool completed_ = false;
};
