// The web services opt-in page's principal: validity, the step machine and the device operations.

#include <netoptin/STKCIRRELSettingsRetriever_WebServices.h>
#include <netoptin/STKWebServicesOptin_Controller.h>

#include <netutils/STKNetworkUtils.h>

#include <installerplugin/STKConstants.h>
#include <installerplugin/STKLog.h>
#include <installerplugin/STKUtilities.h>

#include <appkit/NSApplication.h>
#include <appkit/NSWindow.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSRunLoop.h>

namespace {

// Runs the web services page as a state machine. m_CurrentController is the active step, and
// gotoNextStep chooses the next device operation from that step and, for the progress step, from
// its status. An operation loads the progress step, sets a busy status and calls the device with a
// selector that reports back to this class; the callbacks turn the result into a status and may
// call gotoNextStep again. whenWebServiceFailed tells how far the attempts have got: without a
// proxy, with the Mac's proxy, then with edited settings. Settings pass between steps as copies
// made in loadView.
const CFStringRef kBundleIdentifier = CFSTR("com.qv.setup.netoptin");
const CFStringRef kWebServiceErrorDomain = CFSTR("webServiceDeviceCommunicationError");

// Model values may be missing or of another type: null and anything that is neither a boolean nor
// a number count as no. The number 2 is yes, the string "YES" is no.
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

CFTypeRef In(CFTypeRef dictionary, CFStringRef key) {
    return dictionary && CFGetTypeID(dictionary) == CFDictionaryGetTypeID()
               ? CFDictionaryGetValue(static_cast<CFDictionaryRef>(dictionary), key)
               : nullptr;
}

// Lets pending events and redraws run before a device call that holds the thread. Events are
// handled in here, so callers set a busy status first, which disables both buttons.
void RunCurrentRunLoop(CFTimeInterval seconds) {
    NSAutoreleasePool pool;
    NSRunLoop::currentRunLoop()->runUntilDate(
        static_cast<CFDateRef>(CFAutorelease(CFDateCreate(nullptr, CFAbsoluteTimeGetCurrent() + seconds))));
}

} // namespace

// Without the bundle the fallback is returned, or the key when the fallback is null; an empty
// fallback is not null and gives empty text. The looked-up string is autoreleased, so callers must
// not release it.
CFStringRef STKWSLocalizedString(CFStringRef key, CFStringRef fallback) {
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(kBundleIdentifier);
    if (bundle == nullptr) {
        return fallback ? fallback : key;
    }
    return static_cast<CFStringRef>(CFAutorelease(CFBundleCopyLocalizedString(bundle, key, fallback, nullptr)));
}

// These strings must stay equal to the selectors passed with QV_SEL by the device operations
// below; the compiler does not compare them.
const NSClass& STKWebServicesOptin_Controller::classObject() {
    static const NSClass c =
        NSClass::make<STKWebServicesOptin_Controller, STKBasePlugin>("STKWebServicesOptin_Controller")
            .method<&STKWebServicesOptin_Controller::didConfigureProxySettingsWithError>(
                "didConfigureProxySettingsWithError:")
            .method<&STKWebServicesOptin_Controller::didConfigureWebServicesWithError>(
                "didConfigureWebServicesWithError:")
            .method<&STKWebServicesOptin_Controller::didCheckProductUpdateWithError>(
                "didCheckProductUpdateWithError:");
    return c;
}
QV_REGISTER_CLASS(STKWebServicesOptin_Controller);
QV_REGISTER_CLASS_METHOD(STKWebServicesOptin_Controller, canLoadPluginWithoutModel, "canLoadPlugin");

STKWebServicesOptin_Controller::~STKWebServicesOptin_Controller() {
    hideProgressSheet();
    NSRelease(m_InviteController);
    NSRelease(m_ProxyController);
    NSRelease(m_ProgressController);
    NSRelease(m_DeviceCommunicationInterface);
    if (lastDeviceCommunicationError) {
        CFRelease(lastDeviceCommunicationError);
    }
    NSRelease(mPluginView);
}

void STKWebServicesOptin_Controller::setState(int state) {
    whenWebServiceFailed = state;
    Log("Web services state: %d", state);
}

// Accepts null, which clears the stored error. The new error is retained before the old one is
// released, so passing the stored error again does not destroy it.
void STKWebServicesOptin_Controller::setLastError(CFErrorRef error) {
    if (error) {
        CFRetain(error);
    }
    if (lastDeviceCommunicationError) {
        CFRelease(lastDeviceCommunicationError);
    }
    lastDeviceCommunicationError = error;
}

STKBasePlugin* STKWebServicesOptin_Controller::initWithModel(CFMutableDictionaryRef model) {
    STKBasePlugin::initWithModel(model);
    NSAutoreleasePool pool;
    CFTypeRef optIn = modelObjectForKey(kSTKWebServicesOptIn);
    CFTypeRef offer = modelObjectForKey(kSTKCirrelOfferSelectedKey);
    CFTypeRef wifi = modelObjectForKey(kSTKIsWiFiConfigurationSuccessKey);
    CFTypeRef skip = modelObjectForKey(kSTKSkipWSPluginKey);
    CFTypeRef continuing = modelObjectForKey(kSTKIsAppContinueAction);
    // The page needs a yes from the opt-in or the offer. The other keys can rule it out only when
    // present, and the continue action counts only if an opt-in value exists too: with the offer
    // yes and the continue action no, the page stays valid without an opt-in value and is invalid
    // with one.
    if ((!IsYes(optIn) && !IsYes(offer)) || (wifi && !IsYes(wifi)) || (skip && IsYes(skip)) ||
        (optIn && continuing && !IsYes(continuing))) {
        setIsPluginValid(false);
        return this;
    }
    bool loaded = STKWebServicesLoadPaneNib(CFSTR("STKWebServicesOptin"), this) && mPluginView;
    setIsPluginValid(loaded);
    if (!loaded) {
        return this;
    }
    setContentView(NSId(mPluginView));
    setControls();
    if (RSUICamera* camera = RSUICamera::sharedCamera()) {
        camera->setRollName(CFSTR("CirrelWebServicesOptin"));
    }
    // Dropped so that deviceCommunicationInterface builds a new one from this model's device
    // dictionary on next use.
    NSRelease(m_DeviceCommunicationInterface);
    m_DeviceCommunicationInterface = nullptr;
    // A chosen offer switches the update check off, even when automatic updates are allowed.
    m_bRequiresProductUpdateCheck = IsYes(modelObjectForKey(kSTKAllowAutomaticDeviceUpdates)) && !IsYes(offer);
    CFErrorRef initial = CFErrorCreate(nullptr, kWebServiceErrorDomain, 0, nullptr);
    setLastError(initial);
    CFRelease(initial);
    // The first flag lets loadView pass over the proxy pane once, the second is raised when that
    // pane is shown, and the third makes didConfigureProxySettingsWithError start the next
    // operation by itself.
    m_bFirstAttemptToLoadProxyPane = true;
    m_bCanWeShowProxySettingFailedPane = false;
    mTriedEnablingWSWithProxy = false;
    return this;
}

// The sheet covers the loading of the invite step, which may have to ask the device whether web
// services are on. createViewControllers may already have closed it; the last call then does
// nothing.
void STKWebServicesOptin_Controller::didEnterPluginView() {
    STKBasePlugin::didEnterPluginView();
    showProgressSheet();
    createViewControllers();
    hideProgressSheet();
}

void STKWebServicesOptin_Controller::showProgressSheet() {
    if (mProgressSheet) {
        return;
    }
    CFStringRef title = STKWSLocalizedString(CFSTR("COMMUNICATING_WITH_DEVICE_TITLE"),
                                             CFSTR("COMMUNICATING_WITH_DEVICE_TITLE"));
    mProgressSheet = NSRetain(STKUtilities::showProgressPanelWithString(title, NSId(this), nullptr));
}

// May be called when no sheet is held. The pointer is cleared so that a later call, or the
// destructor, does not release the panel twice.
void STKWebServicesOptin_Controller::hideProgressSheet() {
    if (mProgressSheet == nullptr) {
        return;
    }
    if (mProgressSheet->isVisible()) {
        NSApp->endSheet(mProgressSheet, 0);
        mProgressSheet->orderOut(nullptr);
    }
    NSRelease(mProgressSheet);
    mProgressSheet = nullptr;
}

CFStringRef STKWebServicesOptin_Controller::deviceURI() const {
    CFTypeRef uri = In(modelObjectForKey(kSTKDeviceDictionary), kSTKDeviceURI);
    return uri && CFGetTypeID(uri) == CFStringGetTypeID() ? static_cast<CFStringRef>(uri) : nullptr;
}

STKWSDeviceCommunicationInterface* STKWebServicesOptin_Controller::deviceCommunicationInterface() {
    if (m_DeviceCommunicationInterface == nullptr) {
        CFTypeRef device = modelObjectForKey(kSTKDeviceDictionary);
        m_DeviceCommunicationInterface = STKWSDeviceCommunicationInterface::alloc()->initWithDeviceInfo(
            device && CFGetTypeID(device) == CFDictionaryGetTypeID() ? static_cast<CFDictionaryRef>(device) : nullptr);
    }
    return m_DeviceCommunicationInterface;
}

void STKWebServicesOptin_Controller::setControls() {
    setIsButton1Enabled(true);
    setIsButton2Enabled(true);
    setIsButton1Hidden(false);
    setIsButton2Hidden(false);
    setIsButton3Hidden(true);
    setIsButton4Hidden(true);
    setInnerPaneTitle(STKWSLocalizedString(CFSTR("MainTitle"), nullptr));
    setInnerPaneSubTitle(STKWSLocalizedString(CFSTR("SubTitle"), nullptr));
    setButton1Title(STKWSLocalizedString(CFSTR("Button1Title"), nullptr));
    setButton4Title(STKWSLocalizedString(CFSTR("Button4Title"), nullptr));
}

// Creates the steps once and keeps them, with their settings, when the page is entered again. With
// m_CurrentController cleared, loadView starts from an empty hand-over.
void STKWebServicesOptin_Controller::createViewControllers() {
    NSAutoreleasePool pool;
    if (m_InviteController == nullptr) {
        m_InviteController = static_cast<STKWebServicesInviteController*>(
            STKWebServicesInviteController::alloc()->initWithOwner(this));
        m_ProxyController = static_cast<STKWebServicesProxySettingsController*>(
            STKWebServicesProxySettingsController::alloc()->initWithOwner(this));
        m_ProgressController = static_cast<STKWebServicesProgressController*>(
            STKWebServicesProgressController::alloc()->initWithOwner(this));
    }
    m_CurrentController = nullptr;
    m_ProxyController->setWSOptinControllerObject(this);
    loadView(m_InviteController);
    // Has to follow loadView, because the invite step finds out in awakeFromNib whether web
    // services are on. If they are off and an update check is due, a yes is recorded and work
    // starts at once, without canContinueToNextStep and its confirmation.
    if (!m_InviteController->isWebServiceEnabled() && m_bRequiresProductUpdateCheck) {
        hideProgressSheet();
        m_InviteController->setEnableWSSetting();
        gotoNextStep();
    }
}

void STKWebServicesOptin_Controller::loadView(STKWebServicesBaseController* step) {
    if (step == nullptr) {
        return;
    }
    NSAutoreleasePool pool;
    Log("STKWebServiceOptin_Controller:loadView:inViewController: %@", NSId(step));
    NSRef<CFDictionaryRef> handOver;
    // The proxy step keeps its own values, so it gets an empty hand-over. Elsewhere a copy is
    // needed: enableWebServices after clearProxySettings loads the progress step over itself, and
    // setSettings would otherwise change the very dictionary it is walking through.
    if (step == m_ProxyController || m_CurrentController == nullptr) {
        handOver = NSRef<CFDictionaryRef>::adopt(CFDictionaryCreate(nullptr, nullptr, nullptr, 0,
                                                                    &kCFTypeDictionaryKeyCallBacks,
                                                                    &kCFTypeDictionaryValueCallBacks));
    } else {
        handOver = NSRef<CFDictionaryRef>::adopt(CFDictionaryCreateCopy(nullptr, m_CurrentController->settings()));
    }
    if (m_CurrentController && m_CurrentController->view()) {
        m_CurrentController->view()->removeFromSuperview();
    }
    if (step->view() == nullptr) {
        if (!STKWebServicesLoadStepNib(step->nibName(), step) || step->view() == nullptr) {
            if (m_CurrentController) {
                setInnerPaneSubTitle(m_CurrentController->subtitle());
            }
            return;
        }
    } else if (step->answersSetButtonStatus()) {
        step->setButtonStatus();
    }
    bool macHasProxy = STKNetworkUtils::isMacHasProxySettings();
    Log("Mac has proxy settings: %@", macHasProxy ? CFSTR("Yes") : CFSTR("No"));
    // With a proxy on the Mac, the first load of the proxy step shows no view. The step still
    // becomes the active one, so gotoNextStep can send the Mac's settings without asking. The flag
    // is used up here, and the next load shows the pane.
    if (step == m_ProxyController && m_bFirstAttemptToLoadProxyPane && macHasProxy) {
        Log("No need to display proxy settings pane, as we programmatically tries to write settings and enable WS");
        m_bFirstAttemptToLoadProxyPane = false;
    } else {
        mPluginView->addSubview(step->view());
        step->view()->setFrameOrigin(NSMakePoint(0, 0));
        // Once the pane is on show, the next attempt counts as one with edited settings. The two
        // flags make a successful proxy write lead on to the next operation and a failed one end
        // in a status.
        if (step == m_ProxyController) {
            mTriedEnablingWSWithProxy = true;
            setState(kSTKWSStateEditedProxy);
            m_bCanWeShowProxySettingFailedPane = true;
        }
    }
    m_CurrentController = step;
    step->setSettings(handOver);
    if (!IsYes(CFDictionaryGetValue(step->settings(), kDSProxyRequired))) {
        m_ProxyController->disableProxySettingsView();
    }
    setInnerPaneSubTitle(step->subtitle());
}

SInt32 STKWebServicesOptin_Controller::performButton1Action() {
    NSAutoreleasePool pool;
    if (m_CurrentController && !m_CurrentController->canContinueToNextStep()) {
        return kPluginResultStay;
    }
    return gotoNextStep();
}

// Leaves the model alone if the URI or the ID is missing. The details are copied because the
// stored dictionary may be immutable; their other keys are kept.
void STKWebServicesOptin_Controller::storePrinterID() {
    CFStringRef uri = deviceURI();
    CFStringRef printerID = uri ? STKCIRRELSettingsRetriever_WebServices::getPrinterIDWithURI(uri) : nullptr;
    if (printerID == nullptr) {
        return;
    }
    CFTypeRef details = modelObjectForKey(kSTKDeviceDetails);
    CFMutableDictionaryRef copy =
        details && CFGetTypeID(details) == CFDictionaryGetTypeID()
            ? CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(details))
            : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(copy, kDSCloudID, printerID);
    setModelObject(copy, kSTKDeviceDetails);
    CFRelease(copy);
}

// Called by button 1, by the callbacks and for the automatic start. kPluginResultStay keeps the
// page while work or a choice is pending; kPluginResultContinue leaves it. A device operation can
// call back before it returns, so this method may be entered again from inside itself.
SInt32 STKWebServicesOptin_Controller::gotoNextStep() {
    NSAutoreleasePool pool;
    if (RSUICamera* camera = RSUICamera::sharedCamera()) {
        auto* window = NSObjectCast<NSWindow>(mainWindow());
        camera->takePicture(window ? window->contentView() : nullptr, nullptr);
    }
    if (m_CurrentController == nullptr) {
        return kPluginResultStay;
    }
    if (m_CurrentController == m_InviteController) {
        m_bProxySet = false;
        setState(kSTKWSStateFirstAttempt);
        clearProxySettings();
        // The clearing has ended here: the device class waits in place.
        if (m_bRequiresProductUpdateCheck) {
            // While mTriedEnablingWSWithProxy is false, the callback of the clearing does not
            // start anything further, so the next operation has to be started from here.
            checkProductUpdate();
        } else {
            enableWebServices();
        }
        return kPluginResultStay;
    }
    if (m_CurrentController == m_ProxyController) {
        // Becomes true only when kSTKWSStatusProxyDone is handled below. Whether the proxy is
        // written or cleared, the way on is through didConfigureProxySettingsWithError, which
        // calls this method again with the progress step active.
        m_bProxySet = false;
        if (IsYes(CFDictionaryGetValue(m_ProxyController->settings(), kDSProxyRequired))) {
            setProxySettings();
        } else {
            clearProxySettings();
        }
        return kPluginResultStay;
    }
    if (m_CurrentController == m_ProgressController) {
        int status = m_ProgressController->status();
        if (status < 0) {
            return kPluginResultContinue;
        }
        switch (status) {
        case kSTKWSStatusWSEnabled:
            storePrinterID();
            return kPluginResultContinue;
        case kSTKWSStatusProxyDone:
            // An update check replaces the status, so this flag is what still tells, when the
            // result of the check arrives, that a proxy operation came before.
            m_bProxySet = true;
            if (m_bRequiresProductUpdateCheck) {
                checkProductUpdate();
            } else {
                CFDictionarySetValue(m_ProgressController->settings(), kDSDeviceInternetStatus, kCFBooleanTrue);
                enableWebServices();
            }
            return kPluginResultStay;
        // A failed check is treated like a missing update: neither keeps web services from being
        // enabled.
        case kSTKWSStatusNoUpdate:
        case kSTKWSStatusUpdateCheckFailed:
            if (m_bProxySet) {
                CFDictionarySetValue(m_ProgressController->settings(), kDSDeviceInternetStatus, kCFBooleanTrue);
            }
            enableWebServices();
            return kPluginResultStay;
        default:
            return kPluginResultContinue;
        }
    }
    return kPluginResultStay;
}

// Leaves the page from the invite step, the proxy step or an available update. After a failure it
// leads back to a step where the user can try again, unless the first attempt failed and the model
// already holds an opt-in value, be it yes or no.
SInt32 STKWebServicesOptin_Controller::performButton2Action() {
    NSAutoreleasePool pool;
    if (m_CurrentController == nullptr) {
        return kPluginResultStay;
    }
    if (m_CurrentController == m_InviteController) {
        return kPluginResultContinue;
    }
    if (m_CurrentController == m_ProxyController) {
        gotoNextPlugin();
        return kPluginResultStay;
    }
    if (m_ProgressController->status() == kSTKWSStatusUpdateAvailable) {
        return kPluginResultContinue;
    }
    if (whenWebServiceFailed == kSTKWSStateFirstAttempt) {
        if (modelObjectForKey(kSTKWebServicesOptIn) != nullptr) {
            return kPluginResultContinue;
        }
        setState(kSTKWSStateEnabled);
        loadView(m_InviteController);
        return kPluginResultStay;
    }
    // Puts the Mac's current values in place of what was typed. The flag must be cleared before
    // loadView, which could otherwise pass over the pane on a Mac with a proxy.
    m_ProxyController->clearSettings();
    m_ProxyController->determineProxySettings();
    m_bFirstAttemptToLoadProxyPane = false;
    loadView(m_ProxyController);
    if (!IsYes(CFDictionaryGetValue(m_ProxyController->settings(), kDSProxyRequired))) {
        m_ProxyController->disableProxySettingsView();
    }
    return kPluginResultStay;
}

// The progress step is loaded first because the settings sent are those of m_CurrentController: by
// then the progress step's own, with the previous step's values merged in. The other device
// operations rely on the same order.
void STKWebServicesOptin_Controller::enableWebServices() {
    Log("Enabling Web Service feature...");
    loadView(m_ProgressController);
    m_ProgressController->setStatus(kSTKWSStatusEnablingWS);
    deviceCommunicationInterface()->enableWebServices(m_CurrentController->settings(), deviceURI(), this,
                                                      QV_SEL("didConfigureWebServicesWithError:"));
}

// Also called by the progress step's retry button. That step is then active already and still
// holds the proxy values merged in earlier, so the same settings are sent again.
void STKWebServicesOptin_Controller::setProxySettings() {
    Log("Setting proxy settings to device...");
    loadView(m_ProgressController);
    m_ProgressController->setStatus(kSTKWSStatusConfiguringProxy);
    RunCurrentRunLoop(0.1);
    deviceCommunicationInterface()->setProxySettings(m_CurrentController->settings(), deviceURI(), this,
                                                     QV_SEL("didConfigureProxySettingsWithError:"));
}

void STKWebServicesOptin_Controller::clearProxySettings() {
    Log("Clearing proxy settings to enable Web Service with out proxy...");
    loadView(m_ProgressController);
    m_ProgressController->setStatus(kSTKWSStatusConfiguringProxy);
    RunCurrentRunLoop(0.5);
    deviceCommunicationInterface()->clearProxySettings(m_CurrentController->settings(), deviceURI(), this,
                                                       QV_SEL("didConfigureProxySettingsWithError:"));
}

void STKWebServicesOptin_Controller::checkProductUpdate() {
    Log("Checking product update...");
    loadView(m_ProgressController);
    m_ProgressController->setStatus(kSTKWSStatusCheckingUpdate);
    deviceCommunicationInterface()->checkProductUpdate(m_CurrentController->settings(), deviceURI(), this,
                                                       QV_SEL("didCheckProductUpdateWithError:"));
}

// Serves both writing and clearing, and can't tell them apart; it works from the flags and the
// state instead.
void STKWebServicesOptin_Controller::didConfigureProxySettingsWithError(CFErrorRef error) {
    NSAutoreleasePool pool;
    if (error == nullptr) {
        m_ProgressController->setStatus(kSTKWSStatusProxyDone);
        // From the first proxy attempt on, this callback carries the work forward: gotoNextStep
        // finds kSTKWSStatusProxyDone and starts the update check or the enabling.
        if (mTriedEnablingWSWithProxy) {
            gotoNextStep();
        }
        return;
    }
    if (CFErrorGetCode(error) == -1) {
        Log("Device communication error ???");
        m_ProgressController->setStatus(kSTKWSStatusEnablingFailed);
        return;
    }
    if (m_bCanWeShowProxySettingFailedPane) {
        if (IsYes(CFDictionaryGetValue(m_ProxyController->settings(), kDSProxyRequired))) {
            Log("Handle proxy settings failed error: Show writting failed pane with 'Retry' button.");
            m_ProgressController->setStatus(kSTKWSStatusProxyFailed);
            // Must follow setStatus, which gives button 1 its own title for this status and would
            // replace this one.
            setButton1Title(STKWSLocalizedString(CFSTR("SKIP"), nullptr));
        } else {
            m_ProgressController->setStatus(kSTKWSStatusEnablingFailed);
        }
    } else if (whenWebServiceFailed == kSTKWSStateMacProxy) {
        Log("Handle proxy settings failed error: Load proxy setting pane.");
        // The Mac's own settings could not be written, so the pane is opened for editing. loadView
        // shows it because m_bFirstAttemptToLoadProxyPane was cleared when the pane was passed
        // over.
        loadView(m_ProxyController);
    }
}

void STKWebServicesOptin_Controller::didConfigureWebServicesWithError(CFErrorRef error) {
    NSAutoreleasePool pool;
    if (error == nullptr) {
        setState(kSTKWSStateEnabled);
        m_ProgressController->setStatus(kSTKWSStatusWSEnabled);
        setIsButton2Enabled(false);
        return;
    }
    setLastError(error);
    configurationFailedWhatIsNext();
}

void STKWebServicesOptin_Controller::didCheckProductUpdateWithError(CFErrorRef error) {
    NSAutoreleasePool pool;
    Log("didCheckProductUpdateWithError: [%@]", error);
    // A missing error counts as code 0, and a code that matches no case is treated as no update.
    CFIndex code = error ? CFErrorGetCode(error) : 0;
    switch (code) {
    case ke_ProductUpdateAvailable:
        Log("didCheckProductUpdateWithError: [ke_ProductUpdateAvailable]");
        m_ProgressController->setStatus(kSTKWSStatusUpdateAvailable);
        break;
    case ke_ProductUpdateNotAvailable:
        Log("didCheckProductUpdateWithError: [ke_ProductUpdateNotAvailable]");
        m_ProgressController->setStatus(kSTKWSStatusNoUpdate);
        break;
    case ke_CheckingProductUpdatesFailed:
        Log("didCheckProductUpdateWithError: [ke_CheckingProductUpdatesFailed]");
        m_ProgressController->setStatus(kSTKWSStatusUpdateCheckFailed);
        break;
    default:
        Log("didCheckProductUpdateWithError: [%d]", static_cast<int>(code));
        m_ProgressController->setStatus(kSTKWSStatusNoUpdate);
        break;
    }
    // Stored before gotoNextStep, which can go on to enabling and store a newer error that this
    // one must not overwrite.
    setLastError(error);
    if (code != ke_ProductUpdateAvailable) {
        gotoNextStep();
    }
}

// Chooses the next try after enabling has failed. On a Mac with a proxy the path is: no proxy, the
// Mac's settings sent without showing the pane, the pane, and then the failed status. Without one,
// the pane comes straight after the first failure.
void STKWebServicesOptin_Controller::configurationFailedWhatIsNext() {
    NSAutoreleasePool pool;
    switch (whenWebServiceFailed) {
    case kSTKWSStateFirstAttempt: {
        Log("Enabling Web Service failed with out proxy settings. Try again with proxy settings.");
        bool connected = STKNetworkUtils::isConnectedToInternet(nullptr);
        Log("\tMac is connected to internet : %@", connected ? CFSTR("Yes") : CFSTR("No"));
        if (!connected) {
            m_ProgressController->setStatus(kSTKWSStatusEnablingFailed);
            return;
        }
        // Set before loadView, because showing the pane moves the state on to
        // kSTKWSStateEditedProxy; the other order would set it back.
        setState(kSTKWSStateMacProxy);
        loadView(m_ProxyController);
        bool macProxy = STKNetworkUtils::isMacHasProxySettings();
        Log("\tMac has proxy settings : %@", macProxy ? CFSTR("Yes") : CFSTR("No"));
        if (macProxy) {
            // When loadView has passed over the pane, no click will follow. The flag tells the
            // proxy callback to go on to enabling once the settings are written.
            mTriedEnablingWSWithProxy = true;
            gotoNextStep();
        }
        return;
    }
    case kSTKWSStateMacProxy:
        Log("Enabling Web Service failed with proxy settings.");
        setState(kSTKWSStateEditedProxy);
        loadView(m_ProxyController);
        return;
    case kSTKWSStateEditedProxy:
        Log("Enabling Web Service failed after editing settings @ Proxy Settings pane.");
        m_ProgressController->setStatus(kSTKWSStatusEnablingFailed);
        return;
    default:
        return;
    }
}
