#pragma once
// The second pane: the setup itself. On a worker thread of its own (one per entry into the pane) it
// makes this computer's network a temporary location that has only the Wi-Fi interface with an address
// in the printer's setup subnet, joins the printer's own access point, waits for IPv4, reaches the
// printer at its fixed address (34), gives it this computer's Wi-Fi network (33), and brings this
// computer back to its own location and network, once, whatever happened. The result view (1
// configuring, 2 the result with the printer's settings or a failure panel, 3 the printer's settings
// protected by an administrator password) follows; Continue then finds the printer on this computer's
// network (35, then 50 by address) and makes it the model's device, or after a failure checks USB.
//
// Every view and control change of the worker is made on the main thread, the worker waiting for it;
// so are its changes of the setup model. A quit of the host while the worker runs (cancel) stops it
// at its next step, which brings the network back before the host may end.

#include <wirelink/STKWSOWUIBaseSettings.h>

#include <appkit/NSKeyValueObserving.h>

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>

#include <atomic>
#include <functional>

class NSButton;
class NSImage;
class NSImageView;
class NSTextField;
class NSTimer;
class NSView;
class STKNetworkLocation;
class STKWifiNetworkInterface_WSOW;
class HelperToolClient;

// Errors of the setup, in "WSOW Error Domain" (besides those of STKWSOWConstants.h).
enum : long {
    kSTKWSOWErrorNotOnNetwork = -1,               // Continue: no printer on this computer's network
    kSTKWSOWErrorJoinFailed = 200005,             // the printer's access point could not be joined
    kSTKWSOWErrorNoIPv4 = 200006,                 // no IPv4 within 120 s, or this computer's network not back
    kSTKWSOWErrorNotResolved = 200007,            // the printer did not answer at its fixed address
    kSTKWSOWErrorNotDiscovered = 200008,          // the printer was not found (discovery)
    kSTKWSOWErrorNotAuthorized = 200009,          // the user did not authorize the privileged tool
    kSTKWSOWErrorNoTool = 200010,                 // the privileged tool could not be prepared
    kSTKWSOWErrorNoLocation = 200012,             // the temporary location could not be made or selected
    kSTKWSOWErrorAdministratorProtected = 200018, // the printer's settings need its administrator password
};
// "STKErrorDomain": a run without the printer's access point in the device dictionary (-1).
extern const CFStringRef kSTKErrorDomain;

// The keys of networkSettings.
extern const CFStringRef kSTKWSOWIsConfigSuccessKey;       // "isConfigSuccess"
extern const CFStringRef kSTKWSOWConfigTitleKey;           // "configTitle"
extern const CFStringRef kSTKWSOWNetworkSettingsTitlesKey; // "networkSettingsTitles"
extern const CFStringRef kSTKWSOWNetworkSettingsValuesKey; // "networkSettings"

class STKWSOWConfigureSettings : public STKWSOWUIBaseSettings, public NSKeyValueObserver {
    QV_OBJECT_CLASS(STKWSOWConfigureSettings)
public:
    STKWSOWConfigureSettings();

    // ---- the pane (main thread) ----
    void loadUI() override;
    CFErrorRef performPluginAction() override; // Continue on the result view
    CFErrorRef performGoBackAction() override;
    // The nib's actions and the sheets' ends.
    void showUSBLink(id sender);
    void showNetworkSettings(id sender);
    void usbDisconnectionSheetDidEnd(id sheet, id returnCode, id contextInfo);
    void deviceNotFoundSheetSheetDidEnd(id sheet, id returnCode, id contextInfo);
    // Saves the title's frame and targets the settings disclosure (the nib's end).
    void awakeFromNib();

    // ---- the sequence's steps (worker thread): null or the error ----
    NSRef<CFErrorRef> authenticationHelper();
    NSRef<CFErrorRef> setupMacWifiNetwork();
    NSRef<CFErrorRef> waitUntilConnectionEstablished();
    NSRef<CFErrorRef> resolveDevice();
    NSRef<CFErrorRef> writeWSOWSettings();
    NSRef<CFErrorRef> restoreNetworkLocation();
    // Also on the main thread (Continue).
    NSRef<CFErrorRef> discoverDevice(CFDictionaryRef parameters);
    // The thread's body.
    void configureWifiNetwork();

    // ---- the result views (main thread) ----
    void handleError(CFErrorRef error);
    void showConfiguraitonPane();
    void showAdminProtectErrorView();
    NSRef<CFErrorRef> showDeviceNotFoundSheet();
    NSRef<CFErrorRef> showUSBDisconnectionSheet(bool allowRetry);
    void showAlertWithTitle(CFStringRef title, CFStringRef description, CFStringRef defaultButtonTitle,
                            CFStringRef alternateButtonTitle, SEL selector, bool highLightDefault);

    // ---- the animation (main thread) ----
    void startConfiguring(CFStringRef titleKey);
    void stopConfiguring();
    void animationTimerFired(NSTimer* timer);

    // ---- binding to the plug-in's controller ----
    void bindControls();
    void unbindControls();
    void observeValueForKeyPath(CFStringRef keyPath, id object, CFDictionaryRef change,
                                void* context) override;

    // ---- properties (observable: "canContinue", "canGoBack") ----
    bool canContinue() const { return canContinue_; }
    void setCanContinue(bool yes);
    bool canGoBack() const { return canGoBack_; }
    void setCanGoBack(bool yes);
    bool isDeviceConfigured() const { return isDeviceConfigured_; }
    bool deviceHasFPSOW() const { return deviceHasFPSOW_; }
    bool deviceSetupHasFPSOWInfo() const { return deviceSetupHasFPSOWInfo_; }
    // What the result view shows (autoreleased copy; the pane's own is changed on the main thread).
    CFDictionaryRef networkSettings() const;
    id valueForKey(CFStringRef key) override;

    // The UI handler is going: the pane lets go of it and of the views, and a running sequence stops
    // at its next step (still bringing this computer's network back) and shows nothing.
    void detach() override;

    // A sequence runs now (between loadUI and its result view).
    bool isConfiguring() const { return running_.load(); }
    // Asks a running sequence to stop at its next step (the network is brought back all the same).
    void cancelConfiguring() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }

    // ---- the nib's elements (not retained: the plug-in's views hold them) ----
    NSTextField* m_IbConfigTitle = nullptr;
    NSTextField* m_IbConfigText = nullptr;
    NSImageView* m_ibImageView = nullptr;
    NSTextField* m_ibNSTitleField = nullptr;
    NSButton* m_ibNSSettingsField = nullptr; // the disclosure text, a button with a state
    NSTextField* m_ibNSSettings1 = nullptr;
    NSTextField* m_ibNSSettings2 = nullptr;
    NSView* m_ibNSSettingsView = nullptr;
    NSView* m_ibNSUSBWarningView = nullptr;
    NSView* m_ibNSUSBWarningView1 = nullptr;
    NSView* m_ibNSUSBWarningView2 = nullptr;
    NSTextField* m_ibNSUSBConnectText = nullptr;
    NSTextField* m_ibNSUSBConnectText1 = nullptr;
    NSTextField* m_ibNSUSBConnectText2 = nullptr;
    NSButton* m_ibNSUSBConnectLinkButton = nullptr;
    NSImageView* m_ibNSFailedIcon = nullptr;
    NSView* m_ibNSSettingsDisclosure = nullptr;

protected:
    ~STKWSOWConfigureSettings() override;

private:
    // What a run reads of the model, taken on the main thread as it starts; the worker keeps its own
    // device dictionary from then on (the resolve step replaces it).
    struct RunModel {
        NSRef<CFDictionaryRef> device;
        NSRef<CFTypeRef> accessPoint;    // kSTKWSOWNetwork of the device dictionary
        NSRef<CFTypeRef> macNetwork;     // "Network Info": what the printer is given
        NSRef<CFTypeRef> restoreNetwork; // "Current Mac Netowrk Info": what this computer goes back to
        NSRef<CFTypeRef> authorization;  // kSTKAuthorization
        NSRef<CFStringRef> fixedIP;      // the printer's address on its own access point
    };
    void getFPSOWInfoFromDeviceSetup();
    // The result view's texts from networkSettings (the nib's bindings).
    void showNetworkSettingsValues();
    void setNetworkSetting(CFStringRef key, CFTypeRef value);
    // The model (the UI handler's copy): read on any thread, written on the main thread.
    id modelObject(CFStringRef key) const;
    void setModelObjectOnMainThread(id object, CFStringRef key);
    CFDictionaryRef deviceDictionary() const;
    void onMainThread(const std::function<void()>& body);
    NSRef<CFErrorRef> stepError(long code) const;
    // The SSID of "Network Info" (not owned; null when none).
    CFStringRef macNetworkSSID() const;
    NSRef<CFErrorRef> runDeviceRequest(CFMutableDictionaryRef request, bool write, const NSClass* cls);

    RunModel run_;
    NSRect mOriginalTitleFrame = NSMakeRect(0, 0, 0, 0);
    NSRef<NSObject*> mAuthenticationHelper; // a client of the root helper (HelperToolClient)
    HelperToolClient* mAuthentication = nullptr;
    NSRef<STKNetworkLocation*> mNetworkLocation;
    NSRef<CFStringRef> mCurrentNetworkLocation;
    NSRef<CFStringRef> mDeviceNetworkLocation;
    NSRef<STKWifiNetworkInterface_WSOW*> mWifiNetworkInterface;
    NSRef<NSTimer*> mTimer;
    NSRef<CFMutableArrayRef> mViewImageArray;
    unsigned mImageIndex = 0;
    NSRef<CFMutableDictionaryRef> networkSettings_;
    bool canContinue_ = false;
    bool canGoBack_ = false;
    bool isDeviceConfigured_ = false;
    bool deviceHasFPSOW_ = false;
    bool deviceSetupHasFPSOWInfo_ = false;
    bool bound_ = false;
    std::atomic<bool> running_{false};
    std::atomic<bool> cancelled_{false};
};
