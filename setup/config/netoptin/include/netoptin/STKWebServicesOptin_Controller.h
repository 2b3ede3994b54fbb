#pragma once
// The web services opt-in page (netoptin.plugin): its principal class and step machine, the three steps
// it shows one at a time in its pane (invite, proxy settings, progress), and the view helpers they use.

#include <netoptin/STKWSDeviceCommunication.h>

#include <installerplugin/STKBasePlugin.h>

#include <appkit/NSKeyValueObserving.h>
#include <appkit/NSView.h>

class NSPanel;
class NSMatrix;
class NSBox;
class NSTextField;
class NSButton;
class NSProgressIndicator;
class STKWebServicesOptin_Controller;

// Flow states of the principal (whenWebServiceFailed).
enum : int {
    kSTKWSStateEnabled = 20,        // web services on, or back to the invite step
    kSTKWSStateFirstAttempt = 21,   // without a proxy
    kSTKWSStateMacProxy = 22,       // with this computer's proxy
    kSTKWSStateEditedProxy = 23,    // with the proxy the user edits
};

// Product update results carried by the check's error code.
enum : int { ke_ProductUpdateAvailable = 1, ke_ProductUpdateNotAvailable = 2, ke_CheckingProductUpdatesFailed = -1 };

// The bundle's text for key ("Localizable"); fallback when it has none (the key itself for null). Not owned.
CFStringRef STKWSLocalizedString(CFStringRef key, CFStringRef fallback);

// The view category: subviews enabled recursively through plain views and boxes; subviews hidden.
void NSViewSetSubviewsEnabled(NSView* view, bool enabled);
void NSViewSetHiddenForSubviews(NSView* view, bool hidden);

class STKWebServicesBaseController : public NSObject {
    QV_OBJECT_CLASS(STKWebServicesBaseController)
public:
    STKWebServicesBaseController* initWithOwner(STKWebServicesOptin_Controller* owner);
    NSView* view() const { return m_ibView; }
    CFMutableDictionaryRef settings() const { return m_Settings; }
    // Merges the dictionary into the settings; null changes nothing.
    virtual void setSettings(CFDictionaryRef settings);
    virtual bool canContinueToNextStep() { return true; }
    virtual CFStringRef subtitle() { return CFSTR(""); }
    virtual CFStringRef nibName() const = 0;
    virtual void awakeFromNib() {}
    // Steps that answer it get it when they are shown again.
    virtual bool answersSetButtonStatus() const { return false; }
    virtual void setButtonStatus() {}
    STKWebServicesOptin_Controller* mainOwner() const { return m_MainOwner; }
    void setMainOwner(STKWebServicesOptin_Controller* owner) { m_MainOwner = owner; }

    NSView* m_ibView = nullptr; // retained once the nib is loaded

    ~STKWebServicesBaseController() override;

protected:
    STKWebServicesBaseController() = default;
    bool boolSetting(CFStringRef key) const;
    void setBoolSetting(CFStringRef key, bool value);

    STKWebServicesOptin_Controller* m_MainOwner = nullptr; // not retained
    NSRef<CFMutableDictionaryRef> m_Settings;
};

class STKWebServicesInviteController : public STKWebServicesBaseController {
    QV_OBJECT_CLASS(STKWebServicesInviteController)
public:
    CFStringRef nibName() const override { return CFSTR("Invite"); }
    void awakeFromNib() override;
    bool isWebServiceEnabled() const { return mIsWebServiceEnabled; }
    void webServicesRadioChanged(id sender);
    void printerUpdateRadioChanged(id sender);
    void CirrelCenterLinkClicked(id sender);
    void printWSInfo(id sender);
    void displayDeviceCommunicationError();
    void setEnableWSSetting();
    bool yesSelected() const;
    void disableConfirmationSheetDidEnd(id sheet, id returnCode, id contextInfo);
    bool canContinueToNextStep() override;
    CFStringRef subtitle() override;

    NSView* m_ibWSEnabledView = nullptr; // retained
    NSTextField* m_ibInviteTextField = nullptr;
    NSView* m_ibEnableWSGroup = nullptr;
    NSTextField* m_ibEnableWSCaption = nullptr;
    NSMatrix* m_ibEnableWSRadio = nullptr; // row 0 yes
    NSView* m_ibEnablePUGroup = nullptr;
    NSTextField* m_ibEnablePUCaption = nullptr;
    NSMatrix* m_ibEnablePURadio = nullptr; // row 1 update
    bool mIsWebServiceEnabled = false;

    ~STKWebServicesInviteController() override;
};

// Progress statuses.
enum : int {
    kSTKWSStatusConfiguringProxy = 1,
    kSTKWSStatusProxyDone = 2,
    kSTKWSStatusEnablingWS = 4,
    kSTKWSStatusWSEnabled = 5,
    kSTKWSStatusProxyFailed = -3,
    kSTKWSStatusEnablingFailed = -6,
    kSTKWSStatusNoInternet = -7,
    kSTKWSStatusCheckingInternet = 8,
    kSTKWSStatusCheckingUpdate = 11,
    kSTKWSStatusUpdateAvailable = 12,
    kSTKWSStatusNoUpdate = 13,
    kSTKWSStatusUpdateCheckFailed = 14,
};

class STKWebServicesProgressController : public STKWebServicesBaseController {
    QV_OBJECT_CLASS(STKWebServicesProgressController)
public:
    CFStringRef nibName() const override { return CFSTR("ProgressView"); }
    void awakeFromNib() override;
    void setStatus(int status);
    int status() const { return m_CurrentStatus; }
    void setProgressCaption(CFStringRef caption);
    CFStringRef progressCaption() const { return m_ProgressCaption; }
    void setProgressResult(CFStringRef result);
    CFStringRef progressResult() const { return m_ProgressResult; }
    CFStringRef subtitle() override;
    void internetRetry(id sender);
    void proxyRetry(id sender);

    NSProgressIndicator* m_ibProgressBar = nullptr;
    NSTextField* m_ibProgressCaption = nullptr;
    NSTextField* m_ibProgressResultCaption = nullptr;
    NSView* m_ibInternetRetryView = nullptr;        // retained
    NSView* m_ibProxyRetryView = nullptr;           // retained
    NSView* m_ibProductUpdateAvailableView = nullptr; // retained

    ~STKWebServicesProgressController() override;

private:
    void showSubviewsAgain();
    NSRef<CFStringRef> m_ProgressCaption;
    NSRef<CFStringRef> m_ProgressResult;
    int m_CurrentStatus = 0;
};

class STKWebServicesProxySettingsController : public STKWebServicesBaseController, public NSKeyValueObserver {
    QV_OBJECT_CLASS(STKWebServicesProxySettingsController)
public:
    static bool isProxyRequired();
    CFStringRef nibName() const override { return CFSTR("ProxySettings"); }
    void setWSOptinControllerObject(STKWebServicesOptin_Controller* controller);
    void awakeFromNib() override;
    bool answersSetButtonStatus() const override { return true; }
    void setButtonStatus() override;
    bool userSelectionOnProxyRequired() const;
    void observeValueForKeyPath(CFStringRef keyPath, id object, CFDictionaryRef change, void* context) override;
    void disableProxySettingsView();
    CFStringRef subtitle() override;
    void determineProxySettings();
    void clearSettings();
    void setSettings(CFDictionaryRef settings) override;

    // The fields edit the settings directly (what the nib's bindings do).
    void fieldChanged(id notification);
    void checkBoxChanged(id sender);
    // The fields show the settings again (after the settings changed in code).
    void refreshFields();

    NSView* m_ibProxySettingsParentView = nullptr;
    NSView* m_ibProxyCredentialsParentView = nullptr;
    NSView* m_ibProxyAuthenticationSettingsView = nullptr;
    NSButton* m_ibProxyRequiredBox = nullptr;
    NSButton* m_ibProxyAuthenticationBox = nullptr;
    NSTextField* m_ibServerField = nullptr;
    NSTextField* m_ibPortField = nullptr;
    NSTextField* m_ibUserNameField = nullptr;
    NSTextField* m_ibPasswordField = nullptr;

    ~STKWebServicesProxySettingsController() override;

private:
    void setCredentialsEnabled();
    NSRef<STKWebServicesOptin_Controller*> mWSOptinControllerObject;
};

class STKWebServicesOptin_Controller : public STKBasePlugin {
    QV_OBJECT_CLASS(STKWebServicesOptin_Controller)
public:
    // The class method "canLoadPlugin" (without the model).
    static bool canLoadPluginWithoutModel() { return true; }
    STKBasePlugin* initWithModel(CFMutableDictionaryRef model) override;
    void didEnterPluginView() override;
    SInt32 performButton1Action() override;
    SInt32 performButton2Action() override;

    void showProgressSheet();
    void hideProgressSheet();
    STKWSDeviceCommunicationInterface* deviceCommunicationInterface();
    void setControls();
    void createViewControllers();
    void loadView(STKWebServicesBaseController* step);
    SInt32 gotoNextStep();
    void configurationFailedWhatIsNext();
    void enableWebServices();
    void setProxySettings();
    void clearProxySettings();
    void checkProductUpdate();
    void didConfigureProxySettingsWithError(CFErrorRef error);
    void didConfigureWebServicesWithError(CFErrorRef error);
    void didCheckProductUpdateWithError(CFErrorRef error);

    // The device URI of the model's device dictionary (not owned), or null.
    CFStringRef deviceURI() const;

    NSView* mPluginView = nullptr; // retained
    bool mTriedEnablingWSWithProxy = false;
    STKWebServicesBaseController* m_CurrentController = nullptr;
    STKWebServicesInviteController* m_InviteController = nullptr;
    STKWebServicesProxySettingsController* m_ProxyController = nullptr;
    STKWebServicesProgressController* m_ProgressController = nullptr;
    STKWSDeviceCommunicationInterface* m_DeviceCommunicationInterface = nullptr;
    bool m_bProxySet = false;
    bool m_bFirstAttemptToLoadProxyPane = true;
    bool m_bCanWeShowProxySettingFailedPane = false;
    bool m_bRequiresProductUpdateCheck = false;
    int whenWebServiceFailed = 0;
    CFErrorRef lastDeviceCommunicationError = nullptr; // owned
    NSPanel* mProgressSheet = nullptr;                 // owned while shown

    ~STKWebServicesOptin_Controller() override;

    // The flow state, logged.
    void setState(int state);

private:
    void storePrinterID();
    void setLastError(CFErrorRef error);
};

// The nibs of the page: "STKWebServicesOptin" (the pane, for the principal), "Invite", "ProgressView"
// and "ProxySettings" (for their steps); NO for a name the description does not know.
bool STKWebServicesLoadPaneNib(CFStringRef name, STKWebServicesOptin_Controller* owner);
bool STKWebServicesLoadStepNib(CFStringRef name, STKWebServicesBaseController* owner);
