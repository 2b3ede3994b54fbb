#pragma once
// The principal class of the setup plug-in termsview: the agreements page. It asks up to two things
// in turn, on two views of one page: web services with automatic device updates (offered only when
// the device and the host have the web printing service), then product registration; its answers
// reach the shared model (kSTKWebServicesOptIn, kSTKAllowAutomaticDeviceUpdates,
// kSTKWebRegistrationOptIn) when the page is left forwards, where the flow manager and later pages read
// them.

#include <installerplugin/STKBasePlugin.h>

class NSView;
class NSMatrix;
class NSButton;
class STKPrivacyWindowController;

class STK_termsview_Controller : public STKBasePlugin {
    QV_OBJECT_CLASS(STK_termsview_Controller)
public:
    STKBasePlugin* initWithModel(CFMutableDictionaryRef model) override;
    bool hasPluginView() override;
    SInt32 performButton1Action() override; // Continue
    SInt32 performButton2Action() override; // Go Back
    SInt32 performButton4Action() override; // More Info

    // Whether the web-services view is part of the page: not when the flow skips it, not when the
    // device has web printing or wireless turned off; on the installer, when a product of the host
    // has "HasQVCirrel"; elsewhere when the model's device-setup file lists a web services step.
    bool supportsQVCirrel();
    void setControls();
    void setButton1Status();
    void setWebServicesOptinControlsToDefaultState();
    void setProductRegistrationOptinControlsToDefaultState();
    void awakeFromNib();

    // The matrices' actions.
    void webServiceOptionMatrixSelectionChange(id sender);
    void autoUpdateOptionMatrixSelectionChange(id sender);
    void registrationOptionMatrixSelectionChange(id sender);

    void showPrivacyStatementWindow(id sender);
    void closePrivacyWindow();
    void showRegistrationSkipAlert();
    void registrationSkipAlertDidEnd(id alert, id returnCode, id contextInfo);
    void moreInfoSheetDidEnd(id sheet, id returnCode, id contextInfo);
    void updateModelInfo();
    // The model's device-setup property list (autoreleased; null when the name names no file).
    CFStringRef getDeviceSpecificFilePathForModel(CFStringRef modelName);

    // The nib "termsview"'s outlets, which its description connects.
    NSView* mWebServicesView = nullptr;                             // retained
    NSView* mProductRegistrationView = nullptr;                     // retained
    NSMatrix* mWebServicesOpt = nullptr;                            // row 0 yes, row 1 no
    NSMatrix* mAutoUpdateOpt = nullptr;                             // row 0 yes, row 1 no
    NSMatrix* mRegistrationOpt = nullptr;                           // row 0 register, row 1 skip
    STKPrivacyWindowController* mPrivacyWindowController = nullptr; // retained; made on first use
    bool mSupportsQVCirrel = false;

    // Public, so that the host can make the principal class by name.
    ~STK_termsview_Controller() override;

private:
    bool loadNib(CFStringRef name);
    bool showsWebServicesView() const;
};

// The bundle's text for key (its "Localizable" table; the key itself when it has none). Not owned.
CFStringRef STKTermsViewLocalizedString(CFStringRef key);
// The nib "termsview": builds both views with their matrices and buttons for owner and connects its
// outlets and actions; NO when the description does not know name.
bool STKTermsViewLoadNib(CFStringRef name, STK_termsview_Controller* owner);
