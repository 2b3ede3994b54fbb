#pragma once
// The configuring pane ("Pane_DeviceConfiguration"): sends the chosen network to the device, reads its
// diagnostic codes, polls its address, shows the result page or an alert, and, once the device has an
// address, watches USB: when the configured device leaves USB, its USB print queue is deleted through
// the root helper (the typed "DeleteQueue" request with the device URI as its one argument).
//
// The result pages, alerts and animation are the handler's state (page index, fields, message, the
// alert up); the view shows them. Everything runs on the main thread but the two workers.

#include <airjoin/CommandToolHelper_WiFi.h>
#include <airjoin/STKWiFiHandler.h>
#include <airjoin/USBDeviceListHandler.h>

#include <atomic>
#include <chrono>
#include <functional>

// The problem a diagnostic read found.
enum STKVSACodeRule : int {
    kSTKVSAKeyRejected = 0,
    kSTKVSAMultipleSSID = 1,
    kSTKVSAAddressFilter = 2,
    kSTKVSAWeakSignal = 3,
    kSTKVSANoProblem = 4,
};
// The rule of a diagnostic answer (the "Wifi VSA Codes" value) for the network's SSID: the code list
// under "Wifi Command Response" / "WiFiConfig" / "GetVSACodesResponse" / "VSACodeList" / "VSACode",
// one code or several (the lowest rule wins); 100 -> 2, 400 -> 3, 500 -> 1, 600 and 603 -> 0 when the
// code's parameters name the SSID or it has none. A missing level is no problem.
int STKVSACodeRuleForAnswer(CFTypeRef vsaAnswer, CFStringRef ssid);
// A "VSACodeParamList" names the SSID: one of its "VSACodeParam" entries is named "SSID" (any case)
// with exactly that value.
bool STKVSACodeParamListHasSSID(CFTypeRef paramList, CFStringRef ssid);

// What the pane does with an association result.
enum STKAssociationOutcome : int {
    kSTKAssociationGoOn,           // 0
    kSTKAssociationRadioOff,       // -1: the radio-off alert, then the failure page
    kSTKAssociationNotReachable,   // -2, -3, -5, -9, or any other code off USB: alert and failure page
    kSTKAssociationBackToSecurity, // -14 on USB: back to the security pane, no alert
    kSTKAssociationKeyRejected,    // any other code on USB
};
STKAssociationOutcome STKAssociationOutcomeForCode(long code, bool onUSB);

// The alerts of the pane.
enum STKConfigAlert : int {
    kSTKAlertNone,
    kSTKAlertRadioOff,
    kSTKAlertNotReachable,
    kSTKAlertPasswordRejection,
    kSTKAlertMultipleSSID,
    kSTKAlertMacAddressFilter,
    kSTKAlertPoorSignalStrength,
    kSTKAlertUSBConnected,
    kSTKAlertAnswerTooLarge, // the device's answer was too large to read (it is connected)
};

class NetworkIPSettingPluginController;

class NetworkIPSettingPluginHandler : public NSObject {
    QV_OBJECT_CLASS(NetworkIPSettingPluginHandler)
public:
    ~NetworkIPSettingPluginHandler() override;

    void setPluginInterfaceObject(NetworkIPSettingPluginController* pane) { mPluginObject = pane; }
    void setWiFiAdaptorID(CFStringRef adaptor);
    void setNetworkSSID(CFStringRef ssid);
    // Seconds between the association and the diagnostic read, and between two address polls (10 and
    // 5; the tests shorten them).
    void setTimings(double settle, double pollInterval);

    void initialSetup();
    void loadIPConfig();
    bool associateTheDeviceToNetwork();
    void getIPConfigRetryLoop(NSTimer* timer);
    bool setIPConfigFromDevice();
    CFDictionaryRef deviceConfigInfo() const; // autoreleased
    void showMessageAtTabIndex(int index);
    void showPanelWithFailureMessage();
    void displayDeviceAssociatedNetworkInformation();
    void turnOnWiFiRadio();
    // The alert's end with the platform's return code (1 default button, 0 alternate).
    void alertDidEnd(int returnCode);
    void registerForUSBCallback();
    void stopDiscoveringUSBDevices();
    void callbackDataHandler(CFDictionaryRef device);
    // The pane's own client, made and authorised on first use (only a result of 0 counts); null when
    // the helper cannot be had.
    CommandToolHelper_WiFi* authenticationHelper();
    void hideDisconnectUSBMessage();
    void closeUSBAlert();
    void showUSBConnectedAlert();
    void showAlertForDeviceNotReachable();
    // Whether the device is still on USB, asked while the result page says so (the window stays live
    // and its buttons off meanwhile).
    bool checkStillOnUSB();
    // A line under the result page's message with a spinner beside it (null hides it): what the pane,
    // or the adjust pane after it, waits for.
    void setStatusText(CFStringRef text);
    // The seconds a configuring run may take at most: the association, the settling time, the
    // diagnostic read and 43 address polls.
    double longestRun() const;
    void tickTimerFired(NSTimer* timer);
    bool isWifiConfigurationSuccess() const { return mIsConfigSuccess; }
    bool getConfigurationSuccessFlag() const { return mIsConfigSuccess; }
    bool isFailed() const { return false; }

    // ---- what the view shows ----
    int currentTabIndex() const { return mTabIndex; } // -1 while the animation shows
    STKConfigAlert shownAlert() const { return mAlert; }
    CFStringRef alertMessage() const { return mAlertMessage.get(); }
    CFStringRef fieldText(int field) const; // 0 address, 1 mask, 2 gateway, 3 mode, 4 host name
    CFStringRef mainMessage() const { return mMainMessage.get(); }
    bool isAnimating() const { return mAnimating; }
    // While the animation shows: the step of the run, the time so far and how long it may take.
    CFStringRef progressText() const { return mProgressText.get(); }
    CFStringRef statusText() const { return mStatusText.get(); }
    bool isUSBWarningShown() const { return mUSBWarningShown; }
    bool isPolling() const { return mTimer.get() != nullptr; }
    int retryCount() const { return mRetryCount; }
    bool isAutoIPFound() const { return mIsAutoIPFound; }
    int vsaCodeRule() const { return mVSACodeRule; }
    // Called after each change of what the view shows.
    std::function<void()> onChange;

private:
    void changed() {
        if (onChange) {
            onChange();
        }
    }
    void startAnimation(CFStringRef captionKey);
    void stopAnimation();
    void showAlert(STKConfigAlert alert, CFStringRef message);
    void gotoNetworkChooser();
    void afterKeyRejected();
    void waitForWorker();
    CFMutableDictionaryRef networkInfo() const; // the data store's, not owned
    CFStringRef networkSSID() const;            // for alerts, decoded for display; autoreleased
    void stopPolling();
    enum Step { kStepSend, kStepJoin, kStepCheck, kStepAddress };
    void setStep(Step step);
    void updateProgressText();

    NetworkIPSettingPluginController* mPluginObject = nullptr; // not retained
    NSRef<CommandToolHelper_WiFi*> mAuthenticationHelper;
    NSRef<CFStringRef> mWiFiAdaptor;
    NSRef<CFDictionaryRef> mDeviceIPConfig, mDeviceHostnameInfo;
    int mRetryCount = 0;
    int mVSACodeRule = kSTKVSANoProblem;
    std::atomic<bool> mIsThreadFinished{false};
    bool mIsConfigSuccess = true;
    bool mIsAutoIPFound = false;
    long mAssociateError = 0;
    bool mAssociateMade = false;
    bool mIsUSBSheetPutUp = false;
    NSRef<USBDeviceListHandler*> mUSBDeviceDiscoveryHelper;
    NSRef<NSTimer*> mTimer;
    NSRef<CFStringRef> mSuccessMessageFromNib, mMainMessage, mAlertMessage;
    NSRef<CFStringRef> mFields[5];
    int mTabIndex = -1;
    bool mAnimating = false;
    bool mUSBWarningShown = false;
    STKConfigAlert mAlert = kSTKAlertNone;
    double mSettle = 10.0, mPollInterval = 5.0;
    Step mStep = kStepSend;
    std::chrono::steady_clock::time_point mRunStart;
    NSRef<NSTimer*> mTickTimer; // refreshes the progress text each second while the run goes on
    NSRef<CFStringRef> mProgressText, mStatusText;
};

// The pane: inner pane 5, nib "WiFiNetworkConfigurator".
class NetworkIPSettingPluginController : public STKWiFiHandler {
    QV_OBJECT_CLASS(NetworkIPSettingPluginController)
public:
    STKWiFiHandler* initWithDevice(CFStringRef deviceURI, STKSetupWiFiInterface* panelController) override;
    id pluginView() override;
    void didEnterPluginView() override;
    bool performButton1Action() override;
    bool performButton2Action() override;
    bool performButton4Action() override;
    void setupDataStoreObject();
    NetworkIPSettingPluginHandler* handler() const { return mHandler.get(); }

protected:
    id loadNib(CFStringRef nibName) override;

private:
    void awakeFromNib();
    NSRef<NetworkIPSettingPluginHandler*> mHandler;
};

// The USB watch's function: hands the device to the handler inside its own autorelease pool.
void NewUSBDeviceCallback(void* caller, CFDictionaryRef device);
