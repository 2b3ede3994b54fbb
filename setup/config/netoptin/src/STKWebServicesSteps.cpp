// The steps of the web services opt-in page: the base class, the invite step, the progress step with
// its status table, the proxy step, and the view category they use.

#include <netoptin/STKWebServicesOptin_Controller.h>

#include <netutils/STKNetworkUtils.h>

#include <installerplugin/STKConstants.h>
#include <installerplugin/STKLog.h>
#include <installerplugin/STKUtilities.h>

#include <appkit/NSAlert.h>
#include <appkit/NSButton.h>
#include <appkit/NSControls.h>
#include <appkit/NSMatrix.h>
#include <appkit/NSWindow.h>
#include <appkit/NSWorkspace.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSNotificationCenter.h>

#ifndef QV_HELP_SITE
// Holds the steps that the page's controller switches between, with helpers that enable or hide
// groups of views. Each step owns a settings dictionary, into which the controller merges values
// from the step before, and reaches the page and the device through mainOwner. The invite step
// gathers a yes or no, the progress step draws the status it is given from a table of texts and
// button rules, and the proxy step keeps its settings, fields and check boxes in line. The steps
// finish their setup in awakeFromNib, once their outlets are connected.
#define QV_HELP_SITE "https://www.qv-imaging.example"
#endif

namespace {

// The controller's source has its own copy of this rule in an unnamed namespace; a change has to
// be made in both.
bool IsYes(CFTypeRef v) {
    if (v && CFGetTypeID(v) == CFBooleanGetTypeID()) {
        return CFBooleanGetValue(static_cast<CFBooleanRef>(v));
    }
    if (v && CFGetTypeID(v) == CFNumberGetTypeID()) {
        long n = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongType, &n);
        return n != 0;
    }
    return false;
}

CFStringRef L(CFStringRef key) {
    return STKWSLocalizedString(key, CFSTR(""));
}

// The selector name is not looked at: a view counts as answering if it is an NSControl.
// NSViewSetSubviewsEnabled relies on this for its cast.
bool Answers(NSView* view, const char* what) {
    (void)what;
    return NSObjectCast<NSControl>(NSId(view)) != nullptr;
}

} // namespace

// ---- the view category ----
void NSViewSetSubviewsEnabled(NSView* view, bool enabled) {
    if (view == nullptr) {
        return;
    }
    for (const NSRef<NSView*>& sub : view->subviews()) {
        NSView* v = sub.get();
        const NSClass* cls = v->objcClass();
        // These are exact class tests. Plain views and boxes are entered, so controls nested in
        // them are reached, while another NSView subclass that is not a control is left as it is.
        // The view passed in is not switched itself, only what lies below it.
        if (cls == &NSView::classObject()) {
            NSViewSetSubviewsEnabled(v, enabled);
        } else if (cls == &NSBox::classObject()) {
            NSViewSetSubviewsEnabled(static_cast<NSBox*>(v)->contentView(), enabled);
        } else if (Answers(v, "setEnabled:")) {
            static_cast<NSControl*>(v)->setEnabled(enabled);
        }
    }
    view->setNeedsDisplay(true);
}

void NSViewSetHiddenForSubviews(NSView* view, bool hidden) {
    if (view == nullptr) {
        return;
    }
    // Switching the direct children is enough, because hiding a view hides what it contains. Views
    // added later are not touched, so callers hide first and then add the one to show.
    for (const NSRef<NSView*>& sub : view->subviews()) {
        sub->setHidden(hidden);
    }
}

// ---- the base class ----
const NSClass& STKWebServicesBaseController::classObject() {
    static const NSClass c = NSClass::make<STKWebServicesBaseController, NSObject>("STKWebServicesBaseController");
    return c;
}
QV_REGISTER_CLASS(STKWebServicesBaseController);

// Must run before the settings are used, since it creates the dictionary. The owner is needed by
// the time the nib loads, because the steps' awakeFromNib methods use mainOwner.
STKWebServicesBaseController* STKWebServicesBaseController::initWithOwner(STKWebServicesOptin_Controller* owner) {
    m_MainOwner = owner;
    m_Settings = NSRef<CFMutableDictionaryRef>::adopt(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    return this;
}

STKWebServicesBaseController::~STKWebServicesBaseController() {
    NSRelease(m_ibView);
}

// Merges instead of replacing: {host: a, port: 1} merged with {port: 2} gives {host: a, port: 2}.
// Null changes nothing. The argument must not be m_Settings itself, as a dictionary may not change
// while it is being walked.
void STKWebServicesBaseController::setSettings(CFDictionaryRef settings) {
    if (settings == nullptr) {
        return;
    }
    CFDictionaryApplyFunction(
        settings,
        [](const void* k, const void* v, void* into) {
            CFDictionarySetValue(static_cast<CFMutableDictionaryRef>(into), k, v);
        },
        m_Settings.get());
}

bool STKWebServicesBaseController::boolSetting(CFStringRef key) const {
    return IsYes(CFDictionaryGetValue(m_Settings, key));
}

void STKWebServicesBaseController::setBoolSetting(CFStringRef key, bool value) {
    CFDictionarySetValue(m_Settings, key, value ? kCFBooleanTrue : kCFBooleanFalse);
}

// ---- the invite step ----
const CFStringRef kEnableWebServicesKey = CFSTR("EnableWebServices");
const CFStringRef kPrinterUpdateKey = CFSTR("PrinterUpdate");

const NSClass& STKWebServicesInviteController::classObject() {
    // The last selector must match the one given to the alert in canContinueToNextStep, or the
    // sheet's answer would not reach its handler.
    static const NSClass c =
        NSClass::make<STKWebServicesInviteController, STKWebServicesBaseController>("STKWebServicesInviteController")
            .method<&STKWebServicesInviteController::webServicesRadioChanged>("webServicesRadioChanged:")
            .method<&STKWebServicesInviteController::printerUpdateRadioChanged>("printerUpdateRadioChanged:")
            .method<&STKWebServicesInviteController::CirrelCenterLinkClicked>("CirrelCenterLinkClicked:")
            .method<&STKWebServicesInviteController::printWSInfo>("printWSInfo:")
            .method<&STKWebServicesInviteController::disableConfirmationSheetDidEnd>(
                "disableConfirmationSheetDidEnd:returnCode:contextInfo:");
    return c;
}
QV_REGISTER_CLASS(STKWebServicesInviteController);

STKWebServicesInviteController::~STKWebServicesInviteController() {
    NSRelease(m_ibWSEnabledView);
}

// Shows either the view for web services that are already on, or the question. An answer in the
// model is used as it is, even a no; only without one is the device asked.
void STKWebServicesInviteController::awakeFromNib() {
    STKWebServicesOptin_Controller* owner = mainOwner();
    CFTypeRef known = owner->modelObjectForKey(kSTKFUWebServiceEnabledKey);
    if (known) {
        mIsWebServiceEnabled = IsYes(known);
    } else {
        mIsWebServiceEnabled = owner->deviceCommunicationInterface()->isQVWebServicesEnabled(owner->deviceURI());
    }
    if (mIsWebServiceEnabled) {
        // Hidden first and then added, so the enabled view itself stays visible.
        // canContinueToNextStep later recognises this case by that view's superview.
        NSViewSetHiddenForSubviews(m_ibView, true);
        m_ibView->addSubview(m_ibWSEnabledView);
        return;
    }
    owner->setButton1Title(STKWSLocalizedString(CFSTR("Button1Title"), nullptr));
    owner->setButton2Title(STKWSLocalizedString(CFSTR("Button2Title"), nullptr));
    owner->setIsButton1Enabled(true);
    owner->setIsButton2Enabled(true);
    // Nothing is chosen at first (a radio matrix here may start without a selected cell): Continue
    // waits for a choice.
    for (NSMatrix* radio : {m_ibEnableWSRadio, m_ibEnablePURadio}) {
        if (NSButton* cell = radio ? radio->selectedCell() : nullptr) {
            cell->setState(NSOffState);
        }
    }
    owner->setIsButton1Enabled(false);
    if (m_ibEnablePUGroup) {
        m_ibEnablePUGroup->setHidden(true);
    }
}

// Row 0 means yes; another row, or a sender that is not a matrix, means no. Either choice releases
// Continue, which awakeFromNib had disabled.
void STKWebServicesInviteController::webServicesRadioChanged(id sender) {
    auto* matrix = NSObjectCast<NSMatrix>(sender);
    if (matrix && matrix->selectedRow() == 0) {
        setBoolSetting(kEnableWebServicesKey, true);
    } else {
        if (m_ibEnablePUGroup) {
            m_ibEnablePUGroup->setHidden(true);
        }
        setBoolSetting(kEnableWebServicesKey, false);
    }
    mainOwner()->setIsButton1Enabled(true);
}

// Here row 1 means yes, unlike the web services radio, where it is row 0.
void STKWebServicesInviteController::printerUpdateRadioChanged(id sender) {
    auto* matrix = NSObjectCast<NSMatrix>(sender);
    setBoolSetting(kPrinterUpdateKey, matrix && matrix->selectedRow() == 1);
    mainOwner()->setIsButton1Enabled(true);
}

// Records a yes as if the user had chosen it; createViewControllers uses this to start without
// asking.
void STKWebServicesInviteController::setEnableWSSetting() {
    setBoolSetting(kEnableWebServicesKey, true);
}

bool STKWebServicesInviteController::yesSelected() const {
    return boolSetting(kEnableWebServicesKey);
}

// Has three outcomes. With the enabled view on show it moves to the next plug-in itself and
// returns false, so that performButton1Action starts no device work. A chosen yes returns true.
// Otherwise a confirmation sheet opens, and false keeps the page in place until
// disableConfirmationSheetDidEnd gets the answer.
bool STKWebServicesInviteController::canContinueToNextStep() {
    if (m_ibWSEnabledView && m_ibWSEnabledView->superview() == m_ibView) {
        mainOwner()->gotoNextPlugin();
        return false;
    }
    if (yesSelected()) {
        return true;
    }
    // "NO" is the default button and "YES" the alternate one, so the handler reads
    // NSAlertDefaultReturn as staying on the page.
    NSAlert* alert = NSAlert::alertWithMessageText(L(CFSTR("CONFIRM_WS_DISABLE_TITLE")), L(CFSTR("NO")),
                                                   L(CFSTR("YES")), nullptr, L(CFSTR("CONFIRM_WS_DISABLE_DESC")));
    // Return does not press "NO".
    if (!alert->buttons().empty()) {
        alert->buttons().front()->setKeyEquivalent(CFSTR(""));
    }
    alert->beginSheetModalForWindow(NSObjectCast<NSWindow>(mainOwner()->mainWindow()), NSId(this),
                                    QV_SEL("disableConfirmationSheetDidEnd:returnCode:contextInfo:"), nullptr);
    return false;
}

// A code other than the default one moves to the next plug-in. A return code that is not a number
// leaves code at 0, which is compared in the same way. After "NO" the settings are unchanged and
// the question stays open.
void STKWebServicesInviteController::disableConfirmationSheetDidEnd(id sheet, id returnCode, id) {
    if (auto* window = NSObjectCast<NSWindow>(sheet)) {
        window->orderOut(nullptr);
    }
    long code = 0;
    if (returnCode && CFGetTypeID(returnCode) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(returnCode), kCFNumberLongType, &code);
    }
    if (code != NSAlertDefaultReturn) {
        mainOwner()->gotoNextPlugin();
    }
}

void STKWebServicesInviteController::CirrelCenterLinkClicked(id) {
    // The macro and the path are joined as adjacent string literals, so a replacement for
    // QV_HELP_SITE must be a literal too, without a slash at its end.
    CFURLRef url = CFURLCreateWithString(nullptr, CFSTR(QV_HELP_SITE "/go/cirrelcenter"), nullptr);
    if (url) {
        NSWorkspace::sharedWorkspace()->openURL(url);
        CFRelease(url);
    }
}

void STKWebServicesInviteController::printWSInfo(id) {
    STKWSDeviceCommunicationInterface* facade = mainOwner()->deviceCommunicationInterface();
    bool reachable = facade->isDeviceReachable();
    Log("Device is reachable ? : %@", reachable ? CFSTR("YES") : CFSTR("NO"));
    if (reachable) {
        facade->printWSInfoSheet(mainOwner()->deviceURI());
    } else {
        displayDeviceCommunicationError();
    }
}

void STKWebServicesInviteController::displayDeviceCommunicationError() {
    NSAlert* alert =
        NSAlert::alertWithMessageText(L(CFSTR("WS_DeviceComm_Error_Title")), L(CFSTR("WS_DeviceComm_Error_OK")),
                                      nullptr, nullptr, L(CFSTR("WS_DeviceComm_Error_Desc")));
    // No delegate or end selector is given, as nothing depends on how this sheet is closed.
    alert->beginSheetModalForWindow(NSObjectCast<NSWindow>(mainOwner()->mainWindow()), nullptr, nullptr, nullptr);
}

CFStringRef STKWebServicesInviteController::subtitle() {
    return L(CFSTR("INVITATION_SUBTITLE"));
}

// ---- the progress step ----
const NSClass& STKWebServicesProgressController::classObject() {
    static const NSClass c =
        NSClass::make<STKWebServicesProgressController, STKWebServicesBaseController>(
            "STKWebServicesProgressController")
            .method<&STKWebServicesProgressController::internetRetry>("internetRetry:")
            .method<&STKWebServicesProgressController::proxyRetry>("proxyRetry:");
    return c;
}
QV_REGISTER_CLASS(STKWebServicesProgressController);

STKWebServicesProgressController::~STKWebServicesProgressController() {
    NSRelease(m_ibInternetRetryView);
    NSRelease(m_ibProxyRetryView);
    NSRelease(m_ibProductUpdateAvailableView);
}

void STKWebServicesProgressController::awakeFromNib() {
    if (m_ibProgressBar) {
        m_ibProgressBar->setIndeterminate(true);
        m_ibProgressBar->setUsesThreadedAnimation(true);
    }
    // A status may have been stored before the outlets were connected, so it is applied once more
    // to the real views.
    setStatus(m_CurrentStatus);
}

// Null clears the caption: the stored value becomes null, while the label gets an empty string.
// The label may not be connected yet, in which case only the copy is kept.
void STKWebServicesProgressController::setProgressCaption(CFStringRef caption) {
    m_ProgressCaption = NSRef<CFStringRef>::adopt(caption ? CFStringCreateCopy(nullptr, caption) : nullptr);
    if (m_ibProgressCaption) {
        m_ibProgressCaption->setStringValue(caption ? caption : CFSTR(""));
    }
}

void STKWebServicesProgressController::setProgressResult(CFStringRef result) {
    m_ProgressResult = NSRef<CFStringRef>::adopt(result ? CFStringCreateCopy(nullptr, result) : nullptr);
    if (m_ibProgressResultCaption) {
        m_ibProgressResultCaption->setStringValue(result ? result : CFSTR(""));
    }
}

void STKWebServicesProgressController::showSubviewsAgain() {
    NSViewSetHiddenForSubviews(m_ibView, false);
}

namespace {

// Describes how the pane looks for one status. setStatus uses the caption only for busy rows and
// hands it to Key without a null test, so a busy row must have one; result is used for the other
// rows.
struct StatusRow {
    int status;
    const char* caption; // null: none
    const char* result;  // null: none ("" : empty)
    const char* subtitle;
    // Busy disables both buttons and enabledOnly leaves button 1 usable; both and skip enable the
    // two buttons but title button 1 differently; unchanged keeps what the previous status left.
    enum Buttons { busy, unchanged, enabledOnly, both, skip } buttons;
};

// The status table.
const StatusRow kRows[] = {
    {kSTKWSStatusConfiguringProxy, "CONFIGURING_PROXY", nullptr, "SETTING_PROXY_SUBTITLE", StatusRow::busy},
    {kSTKWSStatusProxyDone, nullptr, "", "", StatusRow::unchanged},
    {kSTKWSStatusEnablingWS, "CONFIGURING_WEBSERVICES", nullptr, "ENABLING_WS_SUBTITLE", StatusRow::busy},
    {kSTKWSStatusWSEnabled, nullptr, "CONFIGURING_WEBSERVICES_SUCCESS", "ENABLING_WS_SUCCESS_SUBTITLE",
     StatusRow::enabledOnly},
    {kSTKWSStatusProxyFailed, nullptr, "", "SETTING_PROXY_FAILED_SUBTITLE", StatusRow::skip},
    {kSTKWSStatusEnablingFailed, nullptr, "CONFIGURING_WEBSERVICES_FAIL_WITH_FP", "ENABLING_WS_FAILED_SUBTITLE",
     StatusRow::both},
    {kSTKWSStatusNoInternet, nullptr, "CONNECTING_WEBSERVICES_FAIL", "NO_INTERNET_SUBTITLE", StatusRow::unchanged},
    {kSTKWSStatusCheckingInternet, "CHECKING_INTERNET_PROGRESS", nullptr, "CHECKING_INTERNET_SUBTITLE", StatusRow::busy},
    {kSTKWSStatusCheckingUpdate, "CHECKING_PRODUCT_UPDATE", nullptr, "CHECKING_PRODUCT_UPDATE_SUBTITLE",
     StatusRow::busy},
    {kSTKWSStatusUpdateAvailable, nullptr, "", "PRODUCT_UPDATE_AVAILABLE_SUBTITLE", StatusRow::both},
    {kSTKWSStatusNoUpdate, nullptr, "", "", StatusRow::unchanged},
    {kSTKWSStatusUpdateCheckFailed, nullptr, "", "", StatusRow::unchanged},
};

// Gives null for a status without a row. setStatus then stops the bar, clears the texts and leaves
// the buttons alone.
const StatusRow* RowFor(int status) {
    for (const StatusRow& r : kRows) {
        if (r.status == status) {
            return &r;
        }
    }
    return nullptr;
}

CFStringRef Key(const char* key) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8)));
}

} // namespace

// Stores the status and redraws the pane from its table row. For kSTKWSStatusProxyFailed the texts
// are emptied, the bar is stopped and hidden, both buttons are enabled with the skip title on
// button 1, and the proxy retry view replaces the ordinary ones. The status is stored first
// because subtitle reads it further down.
void STKWebServicesProgressController::setStatus(int status) {
    NSAutoreleasePool pool;
    m_CurrentStatus = status;
    Log("Progress status: %d", status);
    STKWebServicesOptin_Controller* owner = mainOwner();
    for (NSView* retry : {m_ibInternetRetryView, m_ibProxyRetryView}) {
        if (retry && retry->superview()) {
            retry->removeFromSuperview();
        }
    }
    showSubviewsAgain();
    const StatusRow* row = RowFor(status);
    bool busy = row && row->buttons == StatusRow::busy;
    // Caption and result exclude each other: a busy status clears the result, the others clear the
    // caption. A null result and an empty one both end up as empty text.
    if (busy) {
        setProgressResult(nullptr);
        setProgressCaption(L(Key(row->caption)));
    } else {
        setProgressCaption(nullptr);
        setProgressResult(row && row->result && *row->result ? L(Key(row->result)) : CFSTR(""));
    }
    if (m_ibProgressBar) {
        m_ibProgressBar->setHidden(!busy);
        if (busy) {
            m_ibProgressBar->startAnimation(nullptr);
        } else {
            m_ibProgressBar->stopAnimation(nullptr);
        }
    }
    if (row) {
        switch (row->buttons) {
        case StatusRow::busy:
            // With both buttons off, a click handled while the controller runs the run loop can't
            // start a second operation.
            owner->setIsButton1Enabled(false);
            owner->setIsButton2Enabled(false);
            break;
        case StatusRow::enabledOnly:
            owner->setButton1Title(STKWSLocalizedString(CFSTR("Button1Title"), CFSTR("")));
            owner->setButton2Title(STKWSLocalizedString(CFSTR("Button2Title"), CFSTR("")));
            owner->setIsButton1Enabled(true);
            owner->setIsButton2Enabled(false);
            break;
        case StatusRow::both:
            owner->setButton1Title(STKWSLocalizedString(CFSTR("Button1Title"), CFSTR("")));
            owner->setButton2Title(STKWSLocalizedString(CFSTR("Button2Title"), CFSTR("")));
            owner->setIsButton1Enabled(true);
            owner->setIsButton2Enabled(true);
            break;
        case StatusRow::skip:
            owner->setButton1Title(STKWSLocalizedString(CFSTR("Skip"), CFSTR("")));
            owner->setButton2Title(STKWSLocalizedString(CFSTR("Button2Title"), CFSTR("")));
            owner->setIsButton1Enabled(true);
            owner->setIsButton2Enabled(true);
            break;
        // After a busy status this leaves both buttons disabled, for example between
        // kSTKWSStatusProxyDone and the operation that the controller starts next.
        case StatusRow::unchanged:
            break;
        }
    }
    owner->setInnerPaneSubTitle(subtitle());
    NSView* swapIn = status == kSTKWSStatusProxyFailed     ? m_ibProxyRetryView
                     : status == kSTKWSStatusNoInternet    ? m_ibInternetRetryView
                     : status == kSTKWSStatusUpdateAvailable ? m_ibProductUpdateAvailableView
                                                            : nullptr;
    if (swapIn && m_ibView) {
        NSViewSetHiddenForSubviews(m_ibView, true);
        if (swapIn->superview() != m_ibView) {
            m_ibView->addSubview(swapIn);
        }
        // Needed when swapIn already was a child of m_ibView, since it was then hidden with the
        // others just above.
        swapIn->setHidden(false);
    }
}

CFStringRef STKWebServicesProgressController::subtitle() {
    const StatusRow* row = RowFor(m_CurrentStatus);
    return row && row->subtitle && *row->subtitle ? L(Key(row->subtitle)) : CFSTR("");
}

void STKWebServicesProgressController::internetRetry(id) {
    if (m_ibInternetRetryView) {
        m_ibInternetRetryView->removeFromSuperview();
    }
    showSubviewsAgain();
}

// Sends the settings that the progress step already holds once more. The result arrives in the
// controller's didConfigureProxySettingsWithError, as after the first try.
void STKWebServicesProgressController::proxyRetry(id) {
    if (m_ibProxyRetryView) {
        m_ibProxyRetryView->removeFromSuperview();
    }
    showSubviewsAgain();
    mainOwner()->setProxySettings();
    // Comes after the device call has held the thread, so that clicks and keys queued during the
    // wait are not acted on afterwards.
    STKUtilities::flushMouseAndKeyEvents();
}

// ---- the proxy step ----
const NSClass& STKWebServicesProxySettingsController::classObject() {
    static const NSClass c =
        NSClass::make<STKWebServicesProxySettingsController, STKWebServicesBaseController>(
            "STKWebServicesProxySettingsController")
            .method<&STKWebServicesProxySettingsController::fieldChanged>("controlTextDidChange:")
            .method<&STKWebServicesProxySettingsController::checkBoxChanged>("checkBoxChanged:");
    return c;
}
QV_REGISTER_CLASS(STKWebServicesProxySettingsController);

STKWebServicesProxySettingsController::~STKWebServicesProxySettingsController() {
    // Observations must end before the object goes, or a later notice would be sent to freed
    // memory.
    NSRemoveAllObservationsBy(this);
}

// Tells what the Mac is set to, as against userSelectionOnProxyRequired, which reads the step's
// own setting and follows the check box.
bool STKWebServicesProxySettingsController::isProxyRequired() {
    return STKNetworkUtils::isMacHasProxySettings();
}

void STKWebServicesProxySettingsController::setWSOptinControllerObject(STKWebServicesOptin_Controller* controller) {
    // Not retained: the principal owns this step, and a reference back would keep both alive.
    mWSOptinControllerObject = nullptr;
    m_MainOwner = controller;
}

bool STKWebServicesProxySettingsController::userSelectionOnProxyRequired() const {
    return boolSetting(kDSProxyRequired);
}

CFStringRef STKWebServicesProxySettingsController::subtitle() {
    return L(CFSTR("PROXY_SETTINGS_SUBTITLE"));
}

// Removes just the proxy keys; whatever else was merged into the settings stays. The refresh then
// empties the fields, apart from one being edited.
void STKWebServicesProxySettingsController::clearSettings() {
    for (CFStringRef key : {kDSProxyRequired, CFSTR("proxyRequiresAuthentication"), kDSProxyUserName, kDSProxyPassword,
                            kDSProxyServerName, kDSProxyPort}) {
        CFDictionaryRemoveValue(m_Settings, key);
    }
    refreshFields();
}

// Replaces the step's proxy values with the Mac's HTTPS proxy. A new dictionary is filled, the old
// proxy keys are removed, and the step's remaining settings are merged over the new ones before
// all is stored. Without an HTTPS entry, server and port become empty text.
void STKWebServicesProxySettingsController::determineProxySettings() {
    NSAutoreleasePool pool;
    CFDictionaryRef proxies = STKNetworkUtils::getProxyDictionary();
    CFTypeRef host = proxies ? CFDictionaryGetValue(proxies, CFSTR("HTTPSProxy")) : nullptr;
    CFTypeRef port = proxies ? CFDictionaryGetValue(proxies, CFSTR("HTTPSPort")) : nullptr;
    CFDictionaryRef credentials = nullptr;
    // Credentials are looked up only when the device can use them and there is a server name to
    // look for. A missing or non-numeric port is passed as 0.
    if (mainOwner() && mainOwner()->deviceCommunicationInterface()->isDeviceUseProxyAuthentication() && host &&
        CFGetTypeID(host) == CFStringGetTypeID()) {
        long p = 0;
        if (port && CFGetTypeID(port) == CFNumberGetTypeID()) {
            CFNumberGetValue(static_cast<CFNumberRef>(port), kCFNumberLongType, &p);
        }
        credentials = STKNetworkUtils::proxyCredentialsForProxy(static_cast<CFStringRef>(host),
                                                                static_cast<unsigned>(p), kSTKProtocolTypeHTTPSProxy);
    }
    CFMutableDictionaryRef fresh =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(fresh, kDSProxyServerName, host && CFGetTypeID(host) == CFStringGetTypeID() ? host : CFSTR(""));
    // Stored as it comes, normally as a number, while fieldChanged stores typed text under the
    // same key. Readers of kDSProxyPort have to accept both, as TextOf does.
    CFDictionarySetValue(fresh, kDSProxyPort, port ? port : CFSTR(""));
    CFDictionarySetValue(fresh, kDSProxyRequired, isProxyRequired() ? kCFBooleanTrue : kCFBooleanFalse);
    CFDictionarySetValue(fresh, CFSTR("proxyRequiresAuthentication"),
                         credentials && CFDictionaryGetCount(credentials) > 0 ? kCFBooleanTrue : kCFBooleanFalse);
    // The keys are taken over as they are; refreshFields finds a user name and password only under
    // kDSProxyUserName and kDSProxyPassword.
    if (credentials) {
        CFDictionaryApplyFunction(
            credentials,
            [](const void* k, const void* v, void* into) {
                CFDictionarySetValue(static_cast<CFMutableDictionaryRef>(into), k, v);
            },
            fresh);
    }
    // Has to come before the merge below, in which the step's settings win: an old server name
    // left in m_Settings would overwrite the one just read.
    clearSettings();
    // The step's other settings over the new ones, and all of it into the settings.
    CFDictionaryApplyFunction(
        m_Settings.get(),
        [](const void* k, const void* v, void* into) {
            CFDictionarySetValue(static_cast<CFMutableDictionaryRef>(into), k, v);
        },
        fresh);
    setSettings(fresh);
    CFRelease(fresh);
}

// Adds to the base merge what the views need. The old values of the two switches are read before
// the merge, or there would be nothing to compare with. A change from no to yes calls the observer
// once; yes to yes does not call it.
void STKWebServicesProxySettingsController::setSettings(CFDictionaryRef settings) {
    bool required = userSelectionOnProxyRequired();
    bool auth = boolSetting(CFSTR("proxyRequiresAuthentication"));
    STKWebServicesBaseController::setSettings(settings);
    refreshFields();
    // The settings dictionary is observed for these two keys: the views follow them.
    if (required != userSelectionOnProxyRequired()) {
        observeValueForKeyPath(kDSProxyRequired, NSId(this), nullptr, nullptr);
    }
    if (auth != boolSetting(CFSTR("proxyRequiresAuthentication"))) {
        observeValueForKeyPath(CFSTR("proxyRequiresAuthentication"), NSId(this), nullptr, nullptr);
    }
}

void STKWebServicesProxySettingsController::awakeFromNib() {
    // The Mac's values have to be in the settings before the announcements below, which set the
    // views from them.
    determineProxySettings();
    // Both keys announced, so the views follow the current values at once.
    observeValueForKeyPath(kDSProxyRequired, NSId(this), nullptr, nullptr);
    observeValueForKeyPath(CFSTR("proxyRequiresAuthentication"), NSId(this), nullptr, nullptr);
    setButtonStatus();
    bool takesCredentials = mainOwner() && mainOwner()->deviceCommunicationInterface()->isDeviceUseProxyAuthentication();
    if (m_ibProxyAuthenticationSettingsView) {
        m_ibProxyAuthenticationSettingsView->setHidden(!takesCredentials);
    }
}

void STKWebServicesProxySettingsController::setCredentialsEnabled() {
    NSViewSetSubviewsEnabled(m_ibProxyCredentialsParentView, boolSetting(CFSTR("proxyRequiresAuthentication")));
}

// Called directly by this class with the key that changed; the other arguments are ignored. It
// changes only the enabled state of views, not the settings.
void STKWebServicesProxySettingsController::observeValueForKeyPath(CFStringRef keyPath, id, CFDictionaryRef, void*) {
    if (keyPath == nullptr) {
        return;
    }
    if (CFEqual(keyPath, kDSProxyRequired)) {
        if (userSelectionOnProxyRequired()) {
            NSViewSetSubviewsEnabled(m_ibProxySettingsParentView, true);
            // Must follow the enabling above, which also switches on any credential fields inside
            // the parent view; this turns them off again when no authentication is wanted.
            setCredentialsEnabled();
        } else {
            disableProxySettingsView();
        }
    } else if (CFEqual(keyPath, CFSTR("proxyRequiresAuthentication"))) {
        setCredentialsEnabled();
    }
}

// Runs from awakeFromNib on the first load and again on later visits, because the progress step
// changes the same buttons in between.
void STKWebServicesProxySettingsController::setButtonStatus() {
    STKWebServicesOptin_Controller* owner = mainOwner();
    owner->setButton1Title(STKWSLocalizedString(CFSTR("Button1Title"), CFSTR("")));
    owner->setButton2Title(STKWSLocalizedString(CFSTR("SKIP"), CFSTR("")));
    owner->setIsButton1Enabled(true);
    owner->setIsButton2Enabled(true);
}

// loadView calls this for steps whose settings ask for no proxy, which can happen before this
// step's nib is loaded; the helper ignores a null view.
void STKWebServicesProxySettingsController::disableProxySettingsView() {
    NSViewSetSubviewsEnabled(m_ibProxySettingsParentView, false);
}

namespace {

// Turns a setting into field text: the number 8080 becomes "8080", a string is returned as it is,
// and null or another type gives empty text. The number's string is autoreleased, hence the pool
// in refreshFields.
CFStringRef TextOf(CFTypeRef v) {
    if (v == nullptr) {
        return CFSTR("");
    }
    if (CFGetTypeID(v) == CFStringGetTypeID()) {
        return static_cast<CFStringRef>(v);
    }
    if (CFGetTypeID(v) == CFNumberGetTypeID()) {
        long n = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongType, &n);
        return static_cast<CFStringRef>(CFAutorelease(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%ld"), n)));
    }
    return CFSTR("");
}

} // namespace

void STKWebServicesProxySettingsController::refreshFields() {
    NSAutoreleasePool pool;
    auto show = [this](NSTextField* field, CFStringRef key) {
        // A field being typed in is skipped, so a refresh does not replace half-entered text.
        if (field && !field->isEditing()) {
            field->setStringValue(TextOf(CFDictionaryGetValue(m_Settings, key)));
        }
    };
    show(m_ibServerField, kDSProxyServerName);
    show(m_ibPortField, kDSProxyPort);
    show(m_ibUserNameField, kDSProxyUserName);
    show(m_ibPasswordField, kDSProxyPassword);
    if (m_ibProxyRequiredBox) {
        m_ibProxyRequiredBox->setState(userSelectionOnProxyRequired() ? NSOnState : NSOffState);
    }
    if (m_ibProxyAuthenticationBox) {
        m_ibProxyAuthenticationBox->setState(boolSetting(CFSTR("proxyRequiresAuthentication")) ? NSOnState
                                                                                               : NSOffState);
    }
}

void STKWebServicesProxySettingsController::fieldChanged(id notification) {
    // What a field's binding does: its text into its key of the settings.
    auto* note = NSObjectCast<NSNotification>(notification);
    id object = note ? note->object() : nullptr;
    auto* field = NSObjectCast<NSTextField>(object);
    if (field == nullptr) {
        return;
    }
    // The field is identified by its outlet; a notice from another text field finds no key and is
    // ignored.
    CFStringRef key = field == m_ibServerField     ? kDSProxyServerName
                      : field == m_ibPortField     ? kDSProxyPort
                      : field == m_ibUserNameField ? kDSProxyUserName
                      : field == m_ibPasswordField ? kDSProxyPassword
                                                   : nullptr;
    if (key) {
        CFStringRef text = field->stringValue();
        CFDictionarySetValue(m_Settings, key, text ? text : CFSTR(""));
    }
}

void STKWebServicesProxySettingsController::checkBoxChanged(id sender) {
    auto* box = NSObjectCast<NSButton>(sender);
    if (box == nullptr) {
        return;
    }
    CFStringRef key = box == m_ibProxyRequiredBox         ? kDSProxyRequired
                      : box == m_ibProxyAuthenticationBox ? CFSTR("proxyRequiresAuthentication")
                                                          : nullptr;
    if (key) {
        setBoolSetting(key, box->state() == NSOnState);
        // setBoolSetting goes past setSettings, where changes are otherwise announced, so the
        // views have to be told here.
        observeValueForKeyPath(key, NSId(this), nullptr, nullptr);
    }
}
