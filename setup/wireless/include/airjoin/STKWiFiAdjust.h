#pragma once
// Finding the device again on its new network: the Wi-Fi adjust pane ("Pane_WiFiAdjust", no view of
// its own), which looks for the configured device through Core's DNS-SD discovery for 2 s, falls back
// to a discovery by address through the device setup plug-in, puts the device found into the host's
// model in place of the old one, asks Core whether it is reachable and leaves the plug-in forwards, or
// shows the not-found alert with Retry and Go Back. Also the device URIs of device dictionaries.
//
// Everything runs on the main thread; Core reports its finds on the main run loop.

#include <airjoin/STKWiFiHandler.h>

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>
#include <foundation/NSRunLoop.h>

class ADMDataChannelFactory;

class STKDeviceURIHandler : public NSObject {
    QV_OBJECT_CLASS(STKDeviceURIHandler)
public:
    // The scheme from the connection type (1 USB, any other the network's; none without one) and
    // copies of the vendor, model, service name and serial number.
    STKDeviceURIHandler* initWithDeviceInfo(CFDictionaryRef device);
    // "dnssd://NAME._pdl-datastream._tcp.local./?bidi" (the name percent-escaped, its first "%5B" and
    // "%5D" in lower case; "mdns" on systems before 10.6) or "usb://VENDOR/MODEL?serial=SERIAL" (the
    // model escaped); null without a scheme. Autoreleased.
    CFStringRef getDeviceURI();

private:
    NSRef<CFStringRef> mDeviceModelName, mDeviceHostName, mDeviceSerialNumber, mDeviceScheme,
        mDeviceVendorName;
};

typedef void (*BonjourDeviceListCallback)(void* caller, CFDictionaryRef device);

// Printers' raw-data services found through Core's DNS-SD discovery, each reported as a device
// dictionary: kSTKModelName (the TXT "ty"), kSTKVendorName (the TXT "product" from its second character
// to its first space), kSTKDeviceIP (the IPv4 address), kSTKIPAddresses, kSTKServiceName, kSTKHostName,
// kSTKConnectionType 2, kSTKConnectionStatusOfDevice, kSTKDeviceURI. Nothing found within 2 s reports
// one empty dictionary marked final.
class BonjourDeviceDiscovery : public NSObject {
    QV_OBJECT_CLASS(BonjourDeviceDiscovery)
public:
    ~BonjourDeviceDiscovery() override;
    int setBonjourDiscoveryCallback(void* caller, BonjourDeviceListCallback callback);
    int startBonjourDiscovery();
    int stopBonjourDiscovery();
    void noDeviceFound(NSTimer* timer);
    void discoveryDidFindService(id factory, id service);
    void discoveryDidRemoveService(id factory, id service);
    void* callerIdentification() const { return mCalleridentification; }
    bool isRunning() const { return bIsRunningDeviceDiscovery; }

private:
    void report(CFDictionaryRef device);
    void* mCalleridentification = nullptr;
    BonjourDeviceListCallback mBonjourDeviceListCallback = nullptr;
    NSRef<ADMDataChannelFactory*> mFactory;
    NSRef<NSTimer*> mDeviceNotFoundTimer;
    int mCurrentBrowsedDeviceIndex = 0;
    bool bIsRunningDeviceDiscovery = false;
};

void NewDeviceCallback(void* caller, CFDictionaryRef device);

class STKWiFiAdjustInterface;

class STKWiFiAdjustController : public NSObject {
    QV_OBJECT_CLASS(STKWiFiAdjustController)
public:
    ~STKWiFiAdjustController() override;
    void setupOriginalModelDict(CFMutableDictionaryRef model);
    int setupModel(CFMutableDictionaryRef model);
    void setPluginInterfaceObject(STKWiFiAdjustInterface* pane) { mPluginObject = pane; }
    CFMutableDictionaryRef modelDictionary() const { return mModelDict; }
    void deviceStatusChanged(CFDictionaryRef device);
    void timerFired(NSTimer* timer);
    bool isDeviceFoundThroughIP();
    void showDeviceNotFoundAlert();
    // The not-found alert's end: 1 Retry, 0 Go Back.
    void alertCallback(int returnCode);
    void quitSheetLoaded() { mIsQuitAlertLoaded = true; }
    void quitSheetCanceled();
    bool performGoBackAction() { return false; }
    bool performPluginAction() { return true; }

    // ---- what the view shows ----
    bool isNotFoundAlertShown() const { return mAlertShown; }
    CFStringRef notFoundAlertText() const { return mAlertText.get(); }
    bool isSearching() const { return mTimer.get() != nullptr; }

private:
    void setInBoth(id value, CFStringRef key);
    void stopSearch();
    void startSearch();
    void showSearching(bool on);
    CFStringRef networkName() const; // the chosen network's name for people; autoreleased, null without one

    CFMutableDictionaryRef mModelDict = nullptr;         // owned copy
    CFMutableDictionaryRef mOriginalModelDict = nullptr; // not owned
    STKWiFiAdjustInterface* mPluginObject = nullptr;     // not retained
    NSRef<CFStringRef> mModelName, mIPAddress, mAlertText;
    bool mShouldLoadNotFoundAlert = false;
    bool mIsQuitAlertLoaded = false;
    bool mAlertDue = false;
    bool mAlertShown = false;
    NSRef<BonjourDeviceDiscovery*> mBonjourDeviceDiscoveryHelper;
    NSRef<NSTimer*> mTimer;
};

// Inner pane 6: no view.
class STKWiFiAdjustInterface : public STKWiFiHandler {
    QV_OBJECT_CLASS(STKWiFiAdjustInterface)
public:
    STKWiFiHandler* initWithDevice(CFStringRef deviceURI, STKSetupWiFiInterface* panelController) override;
    id pluginView() override;
    bool hasUI() override { return false; }
    CFDictionaryRef model() const;
    bool performButton1Action() override;
    bool performButton2Action() override { return false; }
    void willShowQuitSheet() { mWiFiAdjustController->quitSheetLoaded(); }
    void didExitQuitSheet(int code) {
        if (code == 1) {
            mWiFiAdjustController->quitSheetCanceled();
        }
    }
    STKWiFiAdjustController* controller() const { return mWiFiAdjustController.get(); }

private:
    NSRef<STKWiFiAdjustController*> mWiFiAdjustController;
};
