// The configuring pane: association, diagnostic codes, the address poll, result pages and alerts, and
// the USB watch that deletes the device's USB print queue through the root helper.

#include <airjoin/NetworkIPSettingPlugin.h>

#include <airjoin/Logging.h>
#include <airjoin/STKDeviceSetupRequest.h>
#include <airjoin/STKJoinPaneViews.h>
#include <airjoin/STKSetupWiFiInterface.h>
#include <airjoin/STKUnicodeUtility.h>
#include <installerplugin/DSConstants.h>

#include <installerplugin/STKConstants.h>

#include <foundation/NSAutoreleasePool.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <string>
#include <thread>

// Puts a device on the chosen wireless network and shows how it went. The handler's loadIPConfig
// sends the network settings, waits a settling time, reads the device's diagnostic codes and then
// starts a timer that polls for an IP configuration, at most 43 times. The association and the
// diagnostic read block, so they run on a worker thread while the main run loop is served; the
// polls run in the timer callback itself. Problems surface as a recorded alert, and alertDidEnd
// turns the user's answer into the next pane or a new run. initialSetup has to come before each
// loadIPConfig, which does not reset the counter and flags itself. The controller is the pane: it
// hands model data to the handler and decides from the handler's state what its buttons do.
const NSClass& NetworkIPSettingPluginHandler::classObject() {
    // The selector names listed here have to match the ones given to the two timers through
    // QV_SEL, since the timers find their methods by name.
    static const NSClass c =
        NSClass::make<NetworkIPSettingPluginHandler, NSObject>("NetworkIPSettingPluginHandler")
            .method<&NetworkIPSettingPluginHandler::getIPConfigRetryLoop>("getIPConfigRetryLoop:")
            .method<&NetworkIPSettingPluginHandler::tickTimerFired>("tickTimerFired:");
    return c;
}
QV_REGISTER_CLASS(NetworkIPSettingPluginHandler);

const NSClass& NetworkIPSettingPluginController::classObject() {
    static const NSClass c =
        NSClass::make<NetworkIPSettingPluginController, STKWiFiHandler>("NetworkIPSettingPluginController");
    return c;
}
QV_REGISTER_CLASS(NetworkIPSettingPluginController);

namespace {

// One step down a nested answer. A null or non-dictionary value gives null, so calls can be
// chained and the whole chain ends in null at the first level that is missing. The result is
// borrowed from the dictionary and lives no longer than it does.
CFTypeRef Level(CFTypeRef value, CFStringRef key) {
    if (value == nullptr || CFGetTypeID(value) != CFDictionaryGetTypeID()) {
        return nullptr;
    }
    return CFDictionaryGetValue(static_cast<CFDictionaryRef>(value), key);
}

bool IsDictionary(CFTypeRef v) {
    return v != nullptr && CFGetTypeID(v) == CFDictionaryGetTypeID();
}

// Flags arrive as a boolean or as a number, and both are accepted. Anything else, a text such as
// "true" included, counts as false.
bool IsTrue(CFTypeRef v) {
    if (v == nullptr) {
        return false;
    }
    if (CFGetTypeID(v) == CFBooleanGetTypeID()) {
        return CFBooleanGetValue(static_cast<CFBooleanRef>(v));
    }
    if (CFGetTypeID(v) == CFNumberGetTypeID()) {
        long n = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongType, &n);
        return n != 0;
    }
    return false;
}

// A number, or a text holding one; -1 when it is neither.
long NumberOf(CFTypeRef v) {
    long n = -1;
    if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongType, &n);
    } else if (v != nullptr && CFGetTypeID(v) == CFStringGetTypeID()) {
        const std::string text = qv::cf::UTF8(v);
        char* end = nullptr;
        long parsed = std::strtol(text.c_str(), &end, 10);
        // At least one digit must have been read and nothing may follow it: "603" gives 603, while
        // "603x" and an empty text keep the -1.
        if (end != text.c_str() && end == text.c_str() + text.size()) {
            n = parsed;
        }
    }
    return n;
}

// The rule one code gives: -1 for a code that changes nothing.
int RuleOfCode(CFTypeRef code, CFStringRef ssid) {
    // A missing or unreadable number becomes -1 here and falls to the default case, so a malformed
    // code changes nothing.
    long number = NumberOf(Level(code, CFSTR("RuleNumber")));
    switch (number) {
    case 100:
        return kSTKVSAAddressFilter;
    case 400:
        return kSTKVSAWeakSignal;
    case 500:
        return kSTKVSAMultipleSSID;
    case 600:
    case 603:
        // These codes count against the key only if they name this network, or if they state that
        // they carry zero parameters. A missing count reads as -1, not 0, so it does not pass as
        // "no parameters".
        if (STKVSACodeParamListHasSSID(Level(code, CFSTR("VSACodeParamList")), ssid) ||
            NumberOf(Level(code, CFSTR("NumberOfVSACodeParam"))) == 0) {
            return kSTKVSAKeyRejected;
        }
        return -1;
    default:
        return -1;
    }
}

// Replaces each occurrence and returns an autoreleased string, so callers release nothing. A null
// replacement removes the marker; the text itself must not be null, because it is copied straight
// away.
CFStringRef Replace(CFStringRef text, CFStringRef what, CFStringRef with) {
    CFMutableStringRef s = CFStringCreateMutableCopy(nullptr, 0, text);
    CFStringFindAndReplace(s, what, with ? with : CFSTR(""), CFRangeMake(0, CFStringGetLength(s)), 0);
    return static_cast<CFStringRef>(CFAutorelease(s));
}

CFStringRef L(CFStringRef key) {
    return STKWiFiHandler::localizedString(key);
}

const CFStringRef kSSIDMarker = CFSTR("<%Nw SSID%>");
const CFStringRef kFailedField = CFSTR("Failed to retrieve network information.");

// Waits without freezing the interface: timers and events of the calling thread's run loop are
// still served, so other methods of the handler can run during the wait.
void RunMainLoopFor(double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // The time left is worked out anew on each pass, because the run loop can return early,
        // for instance when it is stopped.
        double left = std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            return;
        }
        // With no source or timer in the mode the run loop returns at once; without the short
        // sleep this loop would spin at full load until the time is up.
        if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, left, false) == kCFRunLoopRunFinished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // nothing to serve
        }
    }
}

} // namespace

// The device's list holds either one parameter or an array of them, and both shapes are handled.
// The parameter name is compared without regard to case, its value must equal the SSID exactly,
// and a null SSID never matches.
bool STKVSACodeParamListHasSSID(CFTypeRef paramList, CFStringRef ssid) {
    CFTypeRef params = Level(paramList, CFSTR("VSACodeParam"));
    if (params == nullptr || ssid == nullptr) {
        return false;
    }
    auto matches = [&](CFTypeRef p) {
        CFTypeRef name = Level(p, CFSTR("VSACodeParamName"));
        CFTypeRef value = Level(p, CFSTR("VSACodeParamValue"));
        return name != nullptr && CFGetTypeID(name) == CFStringGetTypeID() &&
               CFStringCompare(static_cast<CFStringRef>(name), CFSTR("SSID"), kCFCompareCaseInsensitive) ==
                   kCFCompareEqualTo &&
               value != nullptr && CFEqual(value, ssid);
    };
    if (CFGetTypeID(params) == CFArrayGetTypeID()) {
        for (CFIndex i = 0; i < CFArrayGetCount(static_cast<CFArrayRef>(params)); ++i) {
            if (matches(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(params), i))) {
                return true;
            }
        }
        return false;
    }
    return matches(params);
}

// Boils the device's answer down to one rule. An answer without codes, or one that lacks a level
// on the way, counts as no problem, so a failed diagnostic read does not stop the run.
int STKVSACodeRuleForAnswer(CFTypeRef vsaAnswer, CFStringRef ssid) {
    CFTypeRef list = Level(Level(Level(Level(vsaAnswer, CFSTR("Wifi Command Response")), CFSTR("WiFiConfig")),
                                 CFSTR("GetVSACodesResponse")),
                           CFSTR("VSACodeList"));
    CFTypeRef codes = Level(list, CFSTR("VSACode"));
    if (codes == nullptr) {
        return kSTKVSANoProblem;
    }
    if (CFGetTypeID(codes) == CFArrayGetTypeID()) {
        int rule = kSTKVSANoProblem;
        for (CFIndex i = 0; i < CFArrayGetCount(static_cast<CFArrayRef>(codes)); ++i) {
            int r = RuleOfCode(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(codes), i), ssid);
            // The smallest rule wins, so the order of the kSTKVSA constants is their priority,
            // whatever the order of the codes in the answer. kSTKVSANoProblem is the starting
            // value and has to stay above the others, or they would be dropped here.
            if (r >= 0 && r < rule) {
                rule = r;
            }
        }
        return rule;
    }
    int r = RuleOfCode(codes, ssid);
    // A single code that changes nothing returns -1, which must not reach the caller as a rule.
    return r >= 0 ? r : kSTKVSANoProblem;
}

// The order of the tests matters. Codes 0 and -1 are decided before the connection is looked at;
// after that a missing USB connection outweighs the code. So -14 with the device on USB leads back
// to the security pane, while -14 without USB is reported as not reachable. A code that no test
// claims is taken as a refused key.
STKAssociationOutcome STKAssociationOutcomeForCode(long code, bool onUSB) {
    if (code == 0) {
        return kSTKAssociationGoOn;
    }
    if (code == -1) {
        return kSTKAssociationRadioOff;
    }
    if (!onUSB || code == -9 || DSErrorIsUnreachable(code)) {
        return kSTKAssociationNotReachable;
    }
    return code == -14 ? kSTKAssociationBackToSecurity : kSTKAssociationKeyRejected;
}

// ---- the handler ----

NetworkIPSettingPluginHandler::~NetworkIPSettingPluginHandler() {
    // The timers and the USB discovery were given this object to call back, and the discovery
    // holds it as a bare pointer, so they are ended before it goes.
    stopPolling();
    if (mTickTimer) {
        mTickTimer->invalidate();
    }
    if (mUSBDeviceDiscoveryHelper) {
        mUSBDeviceDiscoveryHelper->stopUSBDiscovery();
    }
    if (mAuthenticationHelper) {
        mAuthenticationHelper->terminateExecution();
    }
}

void NetworkIPSettingPluginHandler::setWiFiAdaptorID(CFStringRef adaptor) {
    // The copy keeps later changes to the caller's string out. Null is a valid value: the polls
    // then send the adaptor list from the data store instead.
    mWiFiAdaptor =
        adaptor ? static_cast<CFStringRef>(CFAutorelease(CFStringCreateCopy(nullptr, adaptor))) : nullptr;
}

// Both values are in seconds. They also feed longestRun, so changing them changes the limit shown
// to the user.
void NetworkIPSettingPluginHandler::setTimings(double settle, double pollInterval) {
    mSettle = settle;
    mPollInterval = pollInterval;
}

// Prepares the text of the success page before the outcome is known. The result pages later swap
// it out and back, keeping it in mSuccessMessageFromNib.
void NetworkIPSettingPluginHandler::setNetworkSSID(CFStringRef ssid) {
    if (ssid != nullptr) {
        mMainMessage =
            Replace(L(CFSTR("Your QV device is now configured correctly and has joined the \"<%Nw SSID%>\" "
                            "network.\rThe current IP settings for your device are as follows:")),
                    kSSIDMarker, ssid);
    } else {
        mMainMessage =
            L(CFSTR("Your device was successfully associated with the selected wireless network.\rThe "
                    "current IP settings for your device are as follows:"));
    }
}

void NetworkIPSettingPluginHandler::initialSetup() {
    mRetryCount = 0;
    // Success is assumed from the start and withdrawn only by showPanelWithFailureMessage, so
    // during a run this flag does not yet mean that the device has an address.
    mIsConfigSuccess = true;
    mIsAutoIPFound = false;
}

// Gives a borrowed reference, or null when there is no plug-in object or the stored value is not a
// dictionary. The cast does not prove the dictionary mutable; code that wants to change it makes a
// copy, as afterKeyRejected does.
CFMutableDictionaryRef NetworkIPSettingPluginHandler::networkInfo() const {
    id v = mPluginObject ? mPluginObject->pluginDataStoreObjectForKey(kSTKWiFiNetworkInfo) : nullptr;
    return IsDictionary(v) ? static_cast<CFMutableDictionaryRef>(const_cast<void*>(v)) : nullptr;
}

// For display only: the stored name is converted, and shown as stored if that fails. The requests
// and the diagnostic comparison use the stored form. A missing name gives an empty string rather
// than null.
CFStringRef NetworkIPSettingPluginHandler::networkSSID() const {
    CFTypeRef ssid = Level(networkInfo(), kSTKWiFiNetworkSSID);
    if (ssid == nullptr || CFGetTypeID(ssid) != CFStringGetTypeID()) {
        return CFSTR("");
    }
    CFStringRef shown = STKUnicodeUtility::unicodeStringFromXMLString(static_cast<CFStringRef>(ssid));
    return shown ? shown : static_cast<CFStringRef>(ssid);
}

void NetworkIPSettingPluginHandler::startAnimation(CFStringRef captionKey) {
    if (mPluginObject) {
        mPluginObject->setIsButton1Enabled(false);
        mPluginObject->setIsButton2Enabled(false);
        mPluginObject->setIsButton4Enabled(false);
    }
    Logging::WriteNSStringToLog(captionKey);
    mAnimating = true;
    // -1 stands for no result page while a run is under way; 0, 1 and 2 are the pages set by the
    // two show methods.
    mTabIndex = -1;
    mRunStart = std::chrono::steady_clock::now();
    mStep = kStepSend;
    // A run can start while the ticker of an earlier one still goes; the test avoids a second
    // timer, which would replace the only handle through which the first can be stopped.
    if (!mTickTimer) {
        mTickTimer = NSTimer::scheduledTimerWithTimeInterval(1.0, NSId(this), QV_SEL("tickTimerFired:"),
                                                             nullptr, true);
    }
    updateProgressText();
    changed();
}

// Ends only the progress display. The buttons that startAnimation switched off stay off until a
// result page or the poll's end switches them on.
void NetworkIPSettingPluginHandler::stopAnimation() {
    mAnimating = false;
    if (mTickTimer) {
        mTickTimer->invalidate();
        mTickTimer = nullptr;
    }
    changed();
}

// The upper bound shown as the limit. With a settling time of 10 s and a poll every 2 s it is 5 +
// 10 + 5 + 43 * 2 = 106 s, which Duration shows as 2 minutes. The 43 is the poll limit of
// getIPConfigRetryLoop and has to change along with it.
double NetworkIPSettingPluginHandler::longestRun() const {
    // The association and the diagnostic read each wait at most 5 s for the device (2 s to connect, 3 s
    // for its answer).
    return 5 + mSettle + 5 + 43 * mPollInterval;
}

void NetworkIPSettingPluginHandler::setStep(Step step) {
    mStep = step;
    updateProgressText();
    changed();
}

void NetworkIPSettingPluginHandler::tickTimerFired(NSTimer*) {
    NSRef<NetworkIPSettingPluginHandler*> keep(this);
    updateProgressText();
    changed();
}

namespace {
CFStringRef Number(long n) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%ld"), n)));
}
// "45 seconds", "4 minutes": whole seconds below 90, else whole minutes rounded up.
CFStringRef Duration(double seconds) {
    // Rounding up comes before the unit is chosen: 89.2 becomes 90 and is therefore shown in
    // minutes, (90 + 59) / 60 = 2, while 88.5 becomes 89 and stays in seconds.
    long s = static_cast<long>(std::ceil(seconds));
    const bool minutes = s >= 90;
    return Replace(L(minutes ? CFSTR("DURATION_MINUTES") : CFSTR("DURATION_SECONDS")), CFSTR("<%N%>"),
                   Number(minutes ? (s + 59) / 60 : s));
}
} // namespace

// Builds the two-line text from the step and the clock. The ticker calls it once a second, so the
// elapsed time moves on even while a step is waiting for the device.
void NetworkIPSettingPluginHandler::updateProgressText() {
    CFStringRef step = nullptr;
    switch (mStep) {
    case kStepSend:
        step = L(CFSTR("CONFIGURING_STEP_SEND"));
        break;
    case kStepJoin:
        step = Replace(L(CFSTR("CONFIGURING_STEP_JOIN")), kSSIDMarker, networkSSID());
        break;
    case kStepCheck:
        step = L(CFSTR("CONFIGURING_STEP_CHECK"));
        break;
    case kStepAddress:
        step =
            Replace(Replace(L(CFSTR("CONFIGURING_STEP_ADDRESS")), CFSTR("<%POLL%>"), Number(mRetryCount + 1)),
                    CFSTR("<%POLLS%>"), Number(43));
        break;
    }
    // The steady clock keeps the figure right if the system time is changed during a run. The cast
    // below cuts it to whole seconds, so 59.9 is shown as 59.
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - mRunStart).count();
    CFStringRef time = Replace(
        Replace(L(CFSTR("CONFIGURING_ELAPSED")), CFSTR("<%ELAPSED%>"), Number(static_cast<long>(elapsed))),
        CFSTR("<%LIMIT%>"), Duration(longestRun()));
    mProgressText = static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@\n%@"), step, time)));
}

void NetworkIPSettingPluginHandler::setStatusText(CFStringRef text) {
    mStatusText = text;
    changed();
}

// Asks the device itself instead of relying on the plug-in object's connection flag. False also
// covers a missing device or plug-in path and a failed request, so it means "not confirmed" rather
// than "unplugged".
bool NetworkIPSettingPluginHandler::checkStillOnUSB() {
    if (!mPluginObject) {
        return false;
    }
    auto device = static_cast<CFDictionaryRef>(mPluginObject->modelObjectForKey(kSTKDeviceDictionary));
    NSRef<CFStringRef> path(mPluginObject->deviceSetupPluginPath());
    if (device == nullptr || CFGetTypeID(device) != CFDictionaryGetTypeID() || !path) {
        return false;
    }
    // Buttons 1 and 2 are off for the length of the question, so a second press cannot start
    // another one; both come back on below whatever the answer is.
    mPluginObject->setIsButton1Enabled(false);
    mPluginObject->setIsButton2Enabled(false);
    setStatusText(L(CFSTR("CHECKING_USB")));
    // The request is a copy because the settings type goes into it and the answer is read back
    // from it; neither should end up in the model's device dictionary.
    CFMutableDictionaryRef request = CFDictionaryCreateMutableCopy(nullptr, 0, device);
    int type = kDSSettingsTypeConnectionStatus;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &type);
    CFDictionarySetValue(request, kDSSettingsType, n);
    CFRelease(n);
    STKDeviceSetupResult r = STKPerformDeviceSetupRequestKeepingLoop(path.get(), request);
    bool connected = r.succeeded() && IsTrue(CFDictionaryGetValue(request, kDSConnectionStatus));
    CFRelease(request);
    setStatusText(nullptr);
    mPluginObject->setIsButton1Enabled(true);
    mPluginObject->setIsButton2Enabled(true);
    return connected;
}

// Records the alert and its text, replacing one that was there before. What follows from the
// user's answer is decided in alertDidEnd.
void NetworkIPSettingPluginHandler::showAlert(STKConfigAlert alert, CFStringRef message) {
    mAlert = alert;
    mAlertMessage = message;
    changed();
}

// Which alert appears is taken from the last setup code, not from an argument, so the request made
// just before the call has a say in it.
void NetworkIPSettingPluginHandler::showAlertForDeviceNotReachable() {
    if (STKLastDeviceSetupCode() == kDSErrorAnswerTooLarge) {
        // It is connected; its answer could not be read.
        showAlert(kSTKAlertAnswerTooLarge, L(CFSTR("DEVICE_ANSWER_TOO_LARGE")));
        return;
    }
    showAlert(
        kSTKAlertNotReachable,
        L(CFSTR(
            "To configure the network settings of the selected device, please connect it temporarily via "
            "USB. The device can be disconnected from the USB once the network settings are transferred.")));
}

void NetworkIPSettingPluginHandler::waitForWorker() {
    // The interface stays live: the main run loop runs in slices of 1 s until the worker is done.
    while (!mIsThreadFinished.load(std::memory_order_acquire)) {
        if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, true) == kCFRunLoopRunFinished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

// The first stage of a run. True means the run may go on; on false the page, alert or pane change
// that ends it has already been set in motion, so the caller simply returns.
bool NetworkIPSettingPluginHandler::associateTheDeviceToNetwork() {
    mAssociateError = 0;
    mAssociateMade = false;
    // The flag is cleared before the thread exists. Cleared later, it could wipe out the worker's
    // "finished" and the wait would never end.
    mIsThreadFinished.store(false, std::memory_order_release);
    // The model is read here, on the calling thread, and the references are held for the whole
    // request. The worker never touches mPluginObject, and a model change while events are served
    // cannot take these objects away from it.
    NSRef<CFDictionaryRef> network(networkInfo());
    NSRef<CFDictionaryRef> device(static_cast<CFDictionaryRef>(
        mPluginObject ? mPluginObject->modelObjectForKey(kSTKDeviceDictionary) : nullptr));
    NSRef<CFStringRef> uri(mPluginObject ? mPluginObject->deviceURI() : nullptr);
    NSRef<CFStringRef> path(mPluginObject ? mPluginObject->deviceSetupPluginPath() : nullptr);
    // This has to be fetched outside the worker; inside it the same call would return the worker's
    // own run loop, and the wait below would not be woken.
    CFRunLoopRef main = CFRunLoopGetCurrent();
    // The worker captures the locals above by reference, so this function must not return before
    // the join.
    std::thread worker([&] {
        // A new thread has no autorelease pool, and the calls below may autorelease.
        NSAutoreleasePool pool;
        Logging::WriteNSObjectToLog(uri.get());
        Logging::WriteNSObjectToLog(network.get()); // keys print masked
        if (network && uri && path) {
            CFMutableDictionaryRef request =
                STKCreateDeviceSetupRequest(kDSSettingsTypeWifiAssociate, device.get());
            if (CFTypeRef type = CFDictionaryGetValue(network.get(), CFSTR("EncryptionType"))) {
                CFDictionarySetValue(request, kDSWiFiNetworkEncryptionType, type);
            }
            // The key goes into the request under two names, the one for the device setup and the
            // one used in the network dictionary.
            if (CFTypeRef key = CFDictionaryGetValue(network.get(), kSTKWiFiNetworkSecurityKey)) {
                CFDictionarySetValue(request, kDSWifiSecurityKey, key);
                CFDictionarySetValue(request, kSTKWiFiNetworkSecurityKey, key);
            }
            // The network's entries are copied in last, so where a name is already in the request
            // the network's own value replaces it.
            CFIndex n = CFDictionaryGetCount(network.get());
            std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
            CFDictionaryGetKeysAndValues(network.get(), keys.data(), values.data());
            for (CFIndex i = 0; i < n; ++i) {
                CFDictionarySetValue(request, keys[i], values[i]);
            }
            STKDeviceSetupResult r = STKPerformDeviceSetupRequest(path.get(), request);
            CFRelease(request);
            mAssociateMade = r.made;
            mAssociateError = r.code;
        }
        // The results are stored before the flag; the release order makes them visible to the
        // waiting thread along with it.
        mIsThreadFinished.store(true, std::memory_order_release);
        CFRunLoopStop(main); // the wait reads the flag now, not at the end of its slice
    });
    waitForWorker();
    worker.join();
    // This test has to come before the code is judged: if nothing was sent, the code is still the
    // 0 it was set to above, which would read as success.
    if (!mAssociateMade) {
        // Nothing could be sent (no network, device or plug-in): the run ends on the failure page.
        stopAnimation();
        showPanelWithFailureMessage();
        return false;
    }
    bool onUSB = mPluginObject && mPluginObject->isDeviceConnectedToUSB();
    switch (STKAssociationOutcomeForCode(mAssociateError, onUSB)) {
    case kSTKAssociationGoOn:
        return true;
    case kSTKAssociationRadioOff:
        stopAnimation();
        showPanelWithFailureMessage();
        // The alert is raised after the failure page is set up. If the user agrees, alertDidEnd
        // switches the radio on and starts the run again.
        showAlert(kSTKAlertRadioOff,
                  L(CFSTR("The wireless transmitter in the device is turned OFF. To complete "
                          "wireless network set-up, it will be turned ON automatically.")));
        return false;
    case kSTKAssociationNotReachable:
        stopAnimation();
        showPanelWithFailureMessage();
        showAlertForDeviceNotReachable();
        return false;
    case kSTKAssociationBackToSecurity:
        // This outcome is only possible with onUSB true, and that requires a plug-in object, so
        // the pointer is not tested again.
        mPluginObject->setCurrentAction(kSTKWiFiActionBackward);
        // Clearing this flag makes didEnterPluginView start a new run the next time the pane is
        // entered, rather than show stored settings.
        mPluginObject->setPluginDataStoreObjct(kCFBooleanFalse, kSTKDataStoreIsDeviceSettingPaneUsed);
        mPluginObject->gotoPaneNamed(CFSTR("Pane_SecuritySettings"));
        mPluginObject->removeLastGoBackPluginName();
        stopAnimation();
        return false;
    // No failure page here: mIsConfigSuccess stays as it is, and closing the alert discards the
    // key and leads to the pane where it can be typed again.
    case kSTKAssociationKeyRejected:
        stopAnimation();
        showAlert(
            kSTKAlertPasswordRejection,
            Replace(
                L(CFSTR("The password was not accepted by the wireless network \"<%Nw SSID%>\". \n\nPlease "
                        "re-enter the password.")),
                kSSIDMarker, networkSSID()));
        return false;
    }
    return false;
}

// Runs the stages in order and returns once the poll timer is set, or earlier if a stage ends the
// run. It does not report an outcome; for the polls that comes later, from getIPConfigRetryLoop.
void NetworkIPSettingPluginHandler::loadIPConfig() {
    if (mPluginObject) {
        mPluginObject->setInnerPaneTitle(L(CFSTR("PaneTitle_Configuring")));
    }
    startAnimation(CFSTR("CONFIGURING"));
    if (!associateTheDeviceToNetwork()) {
        return;
    }
    setStep(kStepJoin);
    // The association code only covers the sending of the settings. This pause gives the device
    // time to try the network before it is asked for diagnostic codes.
    RunMainLoopFor(mSettle);
    setStep(kStepCheck);

    mVSACodeRule = kSTKVSANoProblem;
    mIsThreadFinished.store(false, std::memory_order_release);
    NSRef<CFDictionaryRef> network(networkInfo());
    NSRef<CFDictionaryRef> device(static_cast<CFDictionaryRef>(
        mPluginObject ? mPluginObject->modelObjectForKey(kSTKDeviceDictionary) : nullptr));
    NSRef<CFStringRef> path(mPluginObject ? mPluginObject->deviceSetupPluginPath() : nullptr);
    CFRunLoopRef main = CFRunLoopGetCurrent();
    std::thread worker([&] {
        NSAutoreleasePool pool;
        int rule = kSTKVSANoProblem;
        CFTypeRef type = Level(network.get(), CFSTR("EncryptionType"));
        // The codes are read only for a network with a stated encryption type other than "None",
        // in whatever case it is written. For an open network, or one without a type, the rule
        // stays at no problem.
        bool encrypted = type != nullptr && CFGetTypeID(type) == CFStringGetTypeID() &&
                         CFStringCompare(static_cast<CFStringRef>(type), CFSTR("None"),
                                         kCFCompareCaseInsensitive) != kCFCompareEqualTo;
        if (encrypted && device && path) {
            CFMutableDictionaryRef request =
                STKCreateDeviceSetupRequest(kDSSettingsTypeWifiVSACodes, device.get());
            // Only whether the request was made is checked. If the device gave no usable answer
            // the lookup finds no codes, and the run goes on to the polls.
            if (STKPerformDeviceSetupRequest(path.get(), request).made) {
                // The SSID is used as stored, not in its display form, since it is compared
                // exactly with the value in the device's answer.
                CFTypeRef ssid = Level(network.get(), kSTKWiFiNetworkSSID);
                rule = STKVSACodeRuleForAnswer(CFDictionaryGetValue(request, kDSWifiVSACodes),
                                               ssid && CFGetTypeID(ssid) == CFStringGetTypeID()
                                                   ? static_cast<CFStringRef>(ssid)
                                                   : nullptr);
            }
            CFRelease(request);
        }
        mVSACodeRule = rule;
        mIsThreadFinished.store(true, std::memory_order_release);
        CFRunLoopStop(main); // the wait reads the flag now, not at the end of its slice
    });
    waitForWorker();
    worker.join();

    CFStringRef ssid = networkSSID();
    // The worker only determines the rule; alerts and timers are set up here, back on the calling
    // thread after the join.
    switch (mVSACodeRule) {
    case kSTKVSAKeyRejected:
        stopAnimation();
        showAlert(
            kSTKAlertPasswordRejection,
            Replace(
                L(CFSTR("The password was not accepted by the wireless network \"<%Nw SSID%>\". \n\nPlease "
                        "re-enter the password.")),
                kSSIDMarker, ssid));
        return;
    case kSTKVSAMultipleSSID:
        showAlert(kSTKAlertMultipleSSID,
                  Replace(L(CFSTR("Duplicate_Wifi_Networks_Names_Error_Desc")), kSSIDMarker, ssid));
        return;
    case kSTKVSAAddressFilter:
        showAlert(kSTKAlertMacAddressFilter, Replace(L(CFSTR("Wifi_Filter_Error_Desc")), kSSIDMarker, ssid));
        return;
    case kSTKVSAWeakSignal:
        showAlert(kSTKAlertPoorSignalStrength,
                  Replace(L(CFSTR("Weak_Signal_Strength_Error_Desc")), kSSIDMarker, ssid));
        return;
    default:
        setStep(kStepAddress);
        // The timer repeats, and the first poll comes one interval from now, not at once.
        // getIPConfigRetryLoop stops it by way of stopPolling.
        mTimer = NSTimer::scheduledTimerWithTimeInterval(mPollInterval, NSId(this),
                                                         QV_SEL("getIPConfigRetryLoop:"), nullptr, true);
    }
}

// Can be called when no poll is running. A null mTimer is also the sign by which
// getIPConfigRetryLoop knows that the run is over, so the pointer is cleared together with the
// timer.
void NetworkIPSettingPluginHandler::stopPolling() {
    if (mTimer) {
        mTimer->invalidate();
        mTimer = nullptr;
    }
}

void NetworkIPSettingPluginHandler::getIPConfigRetryLoop(NSTimer*) {
    // Stopping the timer or changing the page may release the handler; this reference keeps it
    // alive until the method is done with its members.
    NSRef<NetworkIPSettingPluginHandler*> keep(this);
    ++mRetryCount;
    Logging::WriteFormattedStringToLog("IP configuration poll %d", mRetryCount);
    updateProgressText();
    if (setIPConfigFromDevice()) {
        stopPolling();
    }
    CFTypeRef mode = Level(networkInfo(), CFSTR("CommunicationMode"));
    // An "Adhoc" network gets a single poll: setting the count to its limit makes the block below
    // end the run, with or without an address.
    if (mode != nullptr && CFEqual(mode, CFSTR("Adhoc"))) {
        mRetryCount = 43;
    }
    // Polls 1 to 42 without an address leave the timer running; the 43rd makes the count 43 and
    // ends the run. An address found earlier stops the timer above and skips this block, unless
    // the mode is "Adhoc".
    if (mRetryCount > 42) {
        stopPolling();
        mRetryCount = 0;
        if (!mDeviceIPConfig) {
            showPanelWithFailureMessage();
        } else if (mIsAutoIPFound) {
            showPanelWithFailureMessage();
            NSUInteger i = mPluginObject
                               ? mPluginObject->indexOfPluginName(CFSTR("Pane_ConfirmDeviceSettings"))
                               : NSNotFound;
            if (i != NSNotFound) {
                mPluginObject->removePluginNameAtIndex(i);
            }
        }
    }
    // The common end of the run for an address found, the limit reached and the "Adhoc" case.
    // While the timer lives the buttons stay off and the progress display goes on.
    if (!mTimer) {
        if (mPluginObject) {
            mPluginObject->setIsButton1Enabled(true);
            mPluginObject->setIsButton2Enabled(true);
        }
        stopAnimation();
    }
}

// One poll. It returns true once the device reports a non-empty IP configuration, and by then the
// fields, the result page and the USB watch are already set up. The request is made on the calling
// thread, so the interface waits for it.
bool NetworkIPSettingPluginHandler::setIPConfigFromDevice() {
    if (!mPluginObject) {
        return false;
    }
    auto device = static_cast<CFDictionaryRef>(mPluginObject->modelObjectForKey(kSTKDeviceDictionary));
    CFMutableDictionaryRef request = STKCreateDeviceSetupRequest(kDSSettingsTypeWifiIPConfiguration, device);
    // The adaptor known from the chosen network goes first; otherwise the stored list is sent
    // under the same key. With neither, the request goes out without one.
    if (mWiFiAdaptor) {
        CFDictionarySetValue(request, kDSWifiAdopterID, mWiFiAdaptor.get());
    } else if (id list = mPluginObject->pluginDataStoreObjectForKey(kSTKDataStoreAdaptorList)) {
        CFDictionarySetValue(request, kDSWifiAdopterID, list);
    }
    STKPerformDeviceSetupRequest(mPluginObject->deviceSetupPluginPath(), request);
    CFTypeRef response = Level(
        Level(Level(CFDictionaryGetValue(request, kDSWifiIPConfiguration), CFSTR("Wifi Command Response")),
              CFSTR("WiFiConfig")),
        CFSTR("GetIPConfigurationResponse"));
    CFTypeRef net = Level(response, CFSTR("NetworkConfiguration"));
    // The network part is kept even if no address has come yet, so the host name from an earlier
    // poll is there when the address arrives.
    if (IsDictionary(net)) {
        mDeviceHostnameInfo = static_cast<CFDictionaryRef>(
            CFAutorelease(CFDictionaryCreateCopy(nullptr, static_cast<CFDictionaryRef>(net))));
    }
    CFTypeRef ip = Level(response, CFSTR("IPConfiguration"));
    // An empty dictionary counts as no address yet, and polling goes on.
    bool good = IsDictionary(ip) && CFDictionaryGetCount(static_cast<CFDictionaryRef>(ip)) > 0;
    if (good) {
        mPluginObject->setInnerPaneTitle(L(CFSTR("PaneTitle_ConfigurationComplete")));
        mDeviceIPConfig = static_cast<CFDictionaryRef>(
            CFAutorelease(CFDictionaryCreateCopy(nullptr, static_cast<CFDictionaryRef>(ip))));
        const CFStringRef keys[] = {CFSTR("IPAddress"), CFSTR("SubnetMask"), CFSTR("GatewayAddress"),
                                    CFSTR("AddressMode")};
        for (int i = 0; i < 4; ++i) {
            CFTypeRef v = Level(ip, keys[i]);
            // The place in the array decides the meaning: 0 to 3 follow the keys above and 4 is
            // the host name. A missing or non-text value becomes an empty string, so a field has
            // no leftover from before.
            mFields[i] = v && CFGetTypeID(v) == CFStringGetTypeID() ? static_cast<CFStringRef>(v) : CFSTR("");
        }
        CFTypeRef host = Level(mDeviceHostnameInfo.get(), CFSTR("Hostname"));
        mFields[4] =
            host && CFGetTypeID(host) == CFStringGetTypeID() ? static_cast<CFStringRef>(host) : CFSTR("");
        CFTypeRef mode = Level(ip, CFSTR("AddressMode"));
        if (mode != nullptr && CFEqual(mode, CFSTR("AutoIP"))) {
            mIsAutoIPFound = true;
            showMessageAtTabIndex(1);
        }
        // From here on, plugging or unplugging the device updates the result page through
        // callbackDataHandler.
        registerForUSBCallback();
        if (!mIsAutoIPFound) {
            showMessageAtTabIndex(0);
        }
    }
    // The response, net and ip values are borrowed from this dictionary, so the release has to
    // stay behind their last use.
    CFRelease(request);
    return good;
}

// Joins both parts of the device's answer into one autoreleased dictionary, empty if neither has
// arrived. The network part is copied second, so its value wins where both hold the same key.
CFDictionaryRef NetworkIPSettingPluginHandler::deviceConfigInfo() const {
    CFMutableDictionaryRef merged = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                              &kCFTypeDictionaryValueCallBacks);
    for (CFDictionaryRef d : {mDeviceIPConfig.get(), mDeviceHostnameInfo.get()}) {
        if (d == nullptr) {
            continue;
        }
        CFIndex n = CFDictionaryGetCount(d);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        for (CFIndex i = 0; i < n; ++i) {
            CFDictionarySetValue(merged, keys[i], values[i]);
        }
    }
    return static_cast<CFDictionaryRef>(CFAutorelease(merged));
}

// Fields 0 to 3 are address, subnet mask, gateway and address mode, and 4 is the host name. Any
// other index gives null.
CFStringRef NetworkIPSettingPluginHandler::fieldText(int field) const {
    return field >= 0 && field < 5 ? mFields[field].get() : nullptr;
}

// Page 0 is the plain success page and page 1 the one for an AutoIP address, where button 4 is
// offered. The failure page, 2, has its own method.
void NetworkIPSettingPluginHandler::showMessageAtTabIndex(int index) {
    if (!mPluginObject) {
        return;
    }
    if (index == 0) {
        mPluginObject->setIsButton4Hidden(true);
        mPluginObject->setIsButton4Enabled(false);
        mUSBWarningShown = mPluginObject->isDeviceConnectedToUSB();
        // An AutoIP or failure page may have replaced the main message; this puts the success text
        // back.
        if (mSuccessMessageFromNib) {
            mMainMessage = mSuccessMessageFromNib;
        }
    } else if (index == 1) {
        mPluginObject->setInnerPaneTitle(L(CFSTR("PaneTitle_ConfigurationWithIssues")));
        mPluginObject->setIsButton4Hidden(false);
        mPluginObject->setIsButton4Enabled(true);
        // Saved only once. If the failure page has already stored the success text, mMainMessage
        // now holds the failure text, and saving it would make page 0 show that later.
        if (!mSuccessMessageFromNib) {
            mSuccessMessageFromNib = mMainMessage;
        }
        mMainMessage = L(CFSTR("CONFIG_SUCCESS_WITH_AUTOIP"));
    }
    mTabIndex = index;
    changed();
}

void NetworkIPSettingPluginHandler::showPanelWithFailureMessage() {
    // This is what later makes button 1 report the failure, and what keeps USB events from
    // changing the page.
    mIsConfigSuccess = false;
    if (mPluginObject) {
        mPluginObject->setIsButton1Enabled(true);
        mPluginObject->setIsButton2Enabled(true);
        mPluginObject->setInnerPaneTitle(L(CFSTR("FAILURE_TITLE")));
        mPluginObject->setIsButton4Hidden(true);
        mPluginObject->setIsButton4Enabled(false);
    }
    if (!mSuccessMessageFromNib) {
        mSuccessMessageFromNib = mMainMessage;
    }
    mMainMessage = L(CFSTR("CONFIGURATION_FAILURE"));
    // The fields may still hold values from an earlier answer; overwriting them keeps an old
    // address off the failure page.
    for (auto& f : mFields) {
        f = L(kFailedField);
    }
    mTabIndex = 2;
    changed();
}

// Fills the page from the data store, without a run or a request to the device. It serves the case
// where the settings were obtained before this pane was entered.
void NetworkIPSettingPluginHandler::displayDeviceAssociatedNetworkInformation() {
    if (!mPluginObject) {
        return;
    }
    registerForUSBCallback();
    // AutoIP is tested first, so it decides the page even if the device is also marked as
    // connected to the network. With neither flag set no page is chosen here.
    if (IsTrue(mPluginObject->pluginDataStoreObjectForKey(kSTKDataStoreIsAutoIPDetected))) {
        mIsAutoIPFound = true;
        showMessageAtTabIndex(1);
    } else if (IsTrue(mPluginObject->pluginDataStoreObjectForKey(kSTKDataStoreIsDeviceConnectedToNetwork))) {
        showMessageAtTabIndex(0);
    }
    mPluginObject->setIsButton1Enabled(true);
    mPluginObject->setIsButton2Enabled(true);
    id ip = mPluginObject->pluginDataStoreObjectForKey(kSTKDataStoreIPConfiguration);
    if (IsDictionary(ip) && CFDictionaryGetCount(static_cast<CFDictionaryRef>(ip)) > 0) {
        mDeviceIPConfig = static_cast<CFDictionaryRef>(
            CFAutorelease(CFDictionaryCreateCopy(nullptr, static_cast<CFDictionaryRef>(ip))));
        // The order has to match the one in setIPConfigFromDevice, because both fill the same
        // array by position.
        const CFStringRef keys[] = {CFSTR("IPAddress"), CFSTR("SubnetMask"), CFSTR("GatewayAddress"),
                                    CFSTR("AddressMode")};
        for (int i = 0; i < 4; ++i) {
            CFTypeRef v = Level(ip, keys[i]);
            mFields[i] = v && CFGetTypeID(v) == CFStringGetTypeID() ? static_cast<CFStringRef>(v) : CFSTR("");
        }
        CFTypeRef host = Level(mPluginObject->pluginDataStoreObjectForKey(kSTKDataStoreNetworkConfiguration),
                               CFSTR("Hostname"));
        mFields[4] =
            host && CFGetTypeID(host) == CFStringGetTypeID() ? static_cast<CFStringRef>(host) : CFSTR("");
    }
}

void NetworkIPSettingPluginHandler::turnOnWiFiRadio() {
    if (!mPluginObject) {
        return;
    }
    CFTypeRef adaptor = Level(networkInfo(), kSTKWiFiAdaptorId);
    auto device = static_cast<CFDictionaryRef>(mPluginObject->modelObjectForKey(kSTKDeviceDictionary));
    // Without the adaptor or the device there is nothing to address the request to, and the method
    // returns without an alert.
    if (adaptor == nullptr || device == nullptr) {
        return;
    }
    CFMutableDictionaryRef request = STKCreateDeviceSetupRequest(kDSSettingsTypeWifiRadioOn, device);
    CFDictionarySetValue(request, kDSWifiAdopterID, adaptor);
    STKDeviceSetupResult r = STKPerformDeviceSetupRequest(mPluginObject->deviceSetupPluginPath(), request);
    CFRelease(request);
    // Only an unreachable device raises an alert. The method returns nothing, so alertDidEnd
    // learns of this case by finding an alert set again.
    if (DSErrorIsUnreachable(r.code)) {
        showAlertForDeviceNotReachable();
    }
}

void NetworkIPSettingPluginHandler::gotoNetworkChooser() {
    mPluginObject->setCurrentAction(kSTKWiFiActionNone);
    mPluginObject->gotoPaneNamed(CFSTR("Pane_SelectNetwork"));
    CFStringRef last = mPluginObject->goBackPaneName();
    // After the move the security pane is taken off the end of the go-back list, since its
    // settings belonged to the network being given up. The chooser's own entry is removed below,
    // so it does not lead back to itself.
    if (last != nullptr && CFEqual(last, CFSTR("Pane_SecuritySettings"))) {
        mPluginObject->removeLastGoBackPluginName();
    }
    NSUInteger i = mPluginObject->indexOfPluginName(CFSTR("Pane_SelectNetwork"));
    if (i != NSNotFound) {
        mPluginObject->removePluginNameAtIndex(i);
    }
}

void NetworkIPSettingPluginHandler::afterKeyRejected() {
    // The refused key leaves the model in every form it was kept in.
    if (CFMutableDictionaryRef network = networkInfo()) {
        // The dictionary is changed in a copy that then replaces the stored one, because other
        // code may hold the original and it need not be mutable.
        CFMutableDictionaryRef copy = CFDictionaryCreateMutableCopy(nullptr, 0, network);
        for (CFStringRef key : {CFSTR("Key"), kSTKWiFiNetworkSecurityKey, kDSWifiSecurityKey}) {
            CFDictionaryRemoveValue(copy, key);
        }
        mPluginObject->setPluginDataStoreObjct(copy, kSTKWiFiNetworkInfo);
        CFRelease(copy);
    }
    if (IsTrue(mPluginObject->pluginDataStoreObjectForKey(kSTKDataStoreConfirmWifiSettingsStatus))) {
        mPluginObject->setCurrentAction(kSTKWiFiActionBackward);
        mPluginObject->gotoPaneNamed(CFSTR("Pane_ConfirmMacSettings"));
        if (mPluginObject->goBackPaneName() != nullptr) {
            mPluginObject->removeLastGoBackPluginName();
        }
        // With no pane left to go back to, the user is sent on to the security pane instead, with
        // Pane_SelectNetwork as its way back. Clearing the flag makes a further rejection take the
        // branch below.
        if (mPluginObject->goBackPaneName() == nullptr) {
            mPluginObject->setPluginDataStoreObjct(kCFBooleanFalse, kSTKDataStoreConfirmWifiSettingsStatus);
            mPluginObject->setCurrentAction(kSTKWiFiActionForward);
            mPluginObject->gotoPaneNamed(CFSTR("Pane_SecuritySettings"));
            mPluginObject->addGoBackPluginName(CFSTR("Pane_SelectNetwork"));
        }
    } else {
        mPluginObject->setCurrentAction(kSTKWiFiActionBackward);
        mPluginObject->gotoPaneNamed(CFSTR("Pane_SecuritySettings"));
        mPluginObject->removeLastGoBackPluginName();
    }
}

void NetworkIPSettingPluginHandler::alertDidEnd(int returnCode) {
    NSRef<NetworkIPSettingPluginHandler*> keep(this);
    // The alert is noted and cleared before anything is done about it, because the actions below
    // can raise a new one. Clearing it afterwards would wipe that out.
    STKConfigAlert alert = mAlert;
    mAlert = kSTKAlertNone;
    mAlertMessage = nullptr;
    changed();
    if (!mPluginObject) {
        return;
    }
    switch (alert) {
    case kSTKAlertRadioOff:
        if (returnCode == 1) {
            turnOnWiFiRadio();
            // Still no alert means the radio request did not find the device unreachable, so a
            // fresh run can start. initialSetup is needed first, as the failure page shown before
            // this alert had withdrawn mIsConfigSuccess.
            if (mAlert == kSTKAlertNone) {
                initialSetup();
                loadIPConfig();
            }
        }
        break;
    case kSTKAlertPasswordRejection:
        afterKeyRejected();
        break;
    case kSTKAlertMultipleSSID:
        gotoNetworkChooser();
        break;
    case kSTKAlertMacAddressFilter:
    case kSTKAlertPoorSignalStrength:
        // Answer 1 leads to the device configuration pane; any other answer lets the user pick
        // another network.
        if (returnCode == 1) {
            mPluginObject->setCurrentAction(kSTKWiFiActionNone);
            mPluginObject->gotoPaneNamed(CFSTR("Pane_DeviceConfiguration"));
        } else {
            gotoNetworkChooser();
        }
        break;
    case kSTKAlertUSBConnected:
        mIsUSBSheetPutUp = false;
        // Answer 1 goes on although the device was still connected; otherwise the user stays on
        // the result page.
        if (returnCode == 1) {
            mPluginObject->gotoNextPane();
        }
        break;
    // The not-reachable and answer-too-large alerts only inform, so closing them is all there is
    // to do.
    default:
        break;
    }
}

void NetworkIPSettingPluginHandler::registerForUSBCallback() {
    // Each result page may call this again. Ending the old watch first keeps it to one, so an
    // event is not handled twice.
    stopDiscoveringUSBDevices();
    mUSBDeviceDiscoveryHelper = NSRef<USBDeviceListHandler*>::adopt(USBDeviceListHandler::alloc());
    mUSBDeviceDiscoveryHelper->setUSBDiscoveryCallback(this, &NewUSBDeviceCallback);
    mUSBDeviceDiscoveryHelper->startUSBDiscovery();
}

void NetworkIPSettingPluginHandler::stopDiscoveringUSBDevices() {
    if (mUSBDeviceDiscoveryHelper) {
        mUSBDeviceDiscoveryHelper->stopUSBDiscovery();
        mUSBDeviceDiscoveryHelper = nullptr;
    }
}

void NetworkIPSettingPluginHandler::hideDisconnectUSBMessage() {
    if (mPluginObject) {
        mPluginObject->setIsButton4Hidden(true);
        mPluginObject->setIsButton4Enabled(false);
    }
    mUSBWarningShown = false;
    changed();
}

// The flag marks that this alert was put up. closeUSBAlert checks it together with mAlert, so an
// alert of another kind that has come up since is not closed by an unplugged cable.
void NetworkIPSettingPluginHandler::showUSBConnectedAlert() {
    mIsUSBSheetPutUp = true;
    showAlert(kSTKAlertUSBConnected, L(CFSTR("USB_DISCONNECT_DESC")));
}

void NetworkIPSettingPluginHandler::closeUSBAlert() {
    if (mIsUSBSheetPutUp) {
        mIsUSBSheetPutUp = false;
        if (mAlert == kSTKAlertUSBConnected) {
            mAlert = kSTKAlertNone; // closed by the device leaving USB: nothing more
            mAlertMessage = nullptr;
            changed();
        }
    }
}

void NetworkIPSettingPluginHandler::callbackDataHandler(CFDictionaryRef device) {
    if (!mPluginObject || device == nullptr) {
        return;
    }
    CFTypeRef mine = Level(mPluginObject->modelObjectForKey(kSTKDeviceDictionary), kSTKDeviceURI);
    CFTypeRef uri = CFDictionaryGetValue(device, kSTKDeviceURI);
    // The watch reports other USB devices too. Only one whose URI equals that of the device being
    // set up is acted on; a missing URI on either side ends the call.
    if (mine == nullptr || uri == nullptr || !CFEqual(mine, uri)) {
        return;
    }
    bool connected = IsTrue(CFDictionaryGetValue(device, kSTKConnectionStatusOfDevice));
    if (!connected) {
        // Hiding the message also hides button 4, which the AutoIP page offers, so the AutoIP and
        // failure pages are left alone.
        if (mIsConfigSuccess && !mIsAutoIPFound) {
            hideDisconnectUSBMessage();
        }
        closeUSBAlert();
        // Without authorisation the helper is null and the queue simply stays; the page changes
        // above have been made either way.
        if (CommandToolHelper_WiFi* helper = authenticationHelper()) {
            // The device URI is one checked argument of the helper's typed verb, never part of a command
            // line.
            CFArrayRef args = CFArrayCreate(nullptr, &uri, 1, &kCFTypeArrayCallBacks);
            helper->executeCommand(kHelperCommandDeleteQueue, args, false);
            CFRelease(args);
        }
    } else if (mIsConfigSuccess && !mIsAutoIPFound) {
        // Showing page 0 again reads the connection flag anew, which is what brings the USB
        // warning back after the device is plugged in again.
        showMessageAtTabIndex(0);
    }
}

// The pane's own client of the root helper: polkit authorises each verb of each run, so no authorised
// object is handed to other plug-ins through the model.
CommandToolHelper_WiFi* NetworkIPSettingPluginHandler::authenticationHelper() {
    // Only a helper that was authorised is kept. After a refusal the member stays null, so the
    // next call asks again with a new helper.
    if (mAuthenticationHelper) {
        return mAuthenticationHelper.get();
    }
    auto helper = NSRef<CommandToolHelper_WiFi*>::adopt(CommandToolHelper_WiFi::alloc());
    // The time in seconds makes the name differ between helpers set up in different seconds.
    std::string copy = " QV Installer Tool " + std::to_string(static_cast<long long>(std::time(nullptr)));
    CFStringRef name = CFStringCreateWithCString(nullptr, copy.c_str(), kCFStringEncodingUTF8);
    long made = helper->initilizeWithHelperTool(CFSTR("QV Installer Helper Tool"), name);
    CFRelease(name);
    if (made != 0) {
        return nullptr;
    }
    long result = helper->authenticate();
    if (result != 0) {
        // Only a granted authorization counts; a denied one also stops what the helper may still run.
        if (result == kHelperDeniedErr) {
            helper->terminateExecution();
        }
        return nullptr;
    }
    helper->setCommandObserver(nullptr);
    mAuthenticationHelper = helper;
    return helper.get();
}

void NewUSBDeviceCallback(void* caller, CFDictionaryRef device) {
    if (caller == nullptr || device == nullptr) {
        return;
    }
    // The callback may be made from a place without an autorelease pool, and the handler's code
    // autoreleases strings.
    NSAutoreleasePool pool;
    // The caller is the handler that registerForUSBCallback passed as context; nothing here keeps
    // it alive, so the watch has to be stopped before the handler goes.
    static_cast<NetworkIPSettingPluginHandler*>(caller)->callbackDataHandler(device);
}

// ---- the pane ----

STKWiFiHandler* NetworkIPSettingPluginController::initWithDevice(CFStringRef deviceURI,
                                                                 STKSetupWiFiInterface* panelController) {
    // If the base class refuses, no handler is made. The other methods use mHandler without a
    // test, so the pane must not be used after a null result.
    if (STKWiFiHandler::initWithDevice(deviceURI, panelController, CFSTR("WiFiNetworkConfigurator")) ==
        nullptr) {
        return nullptr;
    }
    mHandler = NSRef<NetworkIPSettingPluginHandler*>::adopt(NetworkIPSettingPluginHandler::alloc());
    mHandler->setPluginInterfaceObject(this);
    return this;
}

// The buttons start switched off and are switched on when a result is shown, so the user cannot
// leave in the middle of a run. The title set here is replaced by loadIPConfig as soon as a run
// begins.
id NetworkIPSettingPluginController::pluginView() {
    setIsButton1Enabled(false);
    setIsButton2Enabled(false);
    setIsButton3Enabled(false);
    setIsButton4Enabled(false);
    setButton4Title(localizedString(CFSTR("Button4")));
    setIsButton1Hidden(false);
    setIsButton2Hidden(false);
    setIsButton3Hidden(true);
    setIsButton4Hidden(true);
    setInnerPaneTitle(localizedString(CFSTR("PaneTitle_ConfigurationComplete")));
    setIsPluginValid(true);
    return STKWiFiHandler::pluginView();
}

id NetworkIPSettingPluginController::loadNib(CFStringRef) {
    // The handler gets the adaptor and the success text before the view is built, so a view that
    // reads them finds them in place.
    awakeFromNib();
    if (STKGetJoinPaneViews().configuratorView != nullptr) {
        return STKGetJoinPaneViews().configuratorView(this);
    }
    return CFSTR("WiFiNetworkConfigurator"); // no window layer linked: the state is all there is
}

void NetworkIPSettingPluginController::awakeFromNib() {
    auto network = static_cast<CFDictionaryRef>(pluginDataStoreObjectForKey(kSTKWiFiNetworkInfo));
    CFTypeRef adaptor =
        network && IsDictionary(network) ? CFDictionaryGetValue(network, kSTKWiFiAdaptorId) : nullptr;
    // A value that is not text is passed as null, which makes the polls use the stored adaptor
    // list.
    mHandler->setWiFiAdaptorID(
        adaptor && CFGetTypeID(adaptor) == CFStringGetTypeID() ? static_cast<CFStringRef>(adaptor) : nullptr);
    CFTypeRef ssid =
        network && IsDictionary(network) ? CFDictionaryGetValue(network, kSTKWiFiNetworkSSID) : nullptr;
    if (ssid != nullptr && CFGetTypeID(ssid) == CFStringGetTypeID()) {
        CFStringRef shown = STKUnicodeUtility::unicodeStringFromXMLString(static_cast<CFStringRef>(ssid));
        mHandler->setNetworkSSID(shown ? shown : static_cast<CFStringRef>(ssid));
    } else {
        mHandler->setNetworkSSID(nullptr);
    }
}

void NetworkIPSettingPluginController::didEnterPluginView() {
    mHandler->initialSetup();
    // The flag means the settings were already dealt with on the device settings pane, so stored
    // values are shown. Otherwise a run starts, and this call returns only after the association
    // and, if it gets that far, the diagnostic read.
    if (IsTrue(pluginDataStoreObjectForKey(kSTKDataStoreIsDeviceSettingPaneUsed))) {
        mHandler->displayDeviceAssociatedNetworkInformation();
    } else {
        mHandler->loadIPConfig();
    }
}

void NetworkIPSettingPluginController::setupDataStoreObject() {
    // Without a data store there is nowhere to leave the merged configuration, and the step is
    // skipped.
    if (pluginDataStoreObject() != nullptr) {
        setPluginDataStoreObjct(mHandler->deviceConfigInfo(), kSTKWiFiDeviceConfigInfo);
    }
}

// Returns true only if the configuration succeeded and the device was not found on USB. In the
// other cases the method itself shows an alert or moves on, and returns false.
bool NetworkIPSettingPluginController::performButton1Action() {
    setupDataStoreObject();
    // The question can take the device several seconds: the page says what it waits for.
    bool onUSB = mHandler->checkStillOnUSB();
    if (onUSB && mHandler->isWifiConfigurationSuccess()) {
        // The USB watch is left running here, as it closes this alert by itself when the device is
        // unplugged. It is stopped only further down, once this case is ruled out.
        mHandler->showUSBConnectedAlert();
        return false;
    }
    mHandler->stopDiscoveringUSBDevices();
    if (mHandler->isWifiConfigurationSuccess()) {
        return true;
    }
    // From here on the configuration has failed. The model is told first, and then the device,
    // provided the adaptor is known; the result of that request does not change what follows.
    setModelObject(kCFBooleanFalse, kSTKModelIsWiFiConfigurationSuccess);
    CFTypeRef adaptor = Level(pluginDataStoreObjectForKey(kSTKWiFiNetworkInfo), kSTKWiFiAdaptorId);
    if (pluginObject() != nullptr && adaptor != nullptr) {
        CFMutableDictionaryRef request = STKCreateDeviceSetupRequest(
            kDSSettingsTypeWifiConfigFailed,
            static_cast<CFDictionaryRef>(modelObjectForKey(kSTKDeviceDictionary)));
        CFDictionarySetValue(request, kDSWifiAdopterID, adaptor);
        STKPerformDeviceSetupRequest(deviceSetupPluginPath(), request);
        CFRelease(request);
    }
    // A failed setup can still go on while the device is on USB; without that connection the user
    // is asked to plug it in and stays on the page.
    if (onUSB) {
        gotoNextPlugin();
    } else {
        mHandler->showAlertForDeviceNotReachable();
    }
    return false;
}

bool NetworkIPSettingPluginController::performButton2Action() {
    mHandler->stopDiscoveringUSBDevices();
    // True is returned only in this flow, and only in two cases: the last pane is
    // Pane_ConfirmDeviceSettings with the device off USB, or it is Pane_ConfirmMacSettings and
    // that pane cannot be loaded.
    if (!IsTrue(pluginDataStoreObjectForKey(kSTKDataStoreMDNLFlow))) {
        return false;
    }
    CFStringRef last = goBackPaneName();
    if (last == nullptr) {
        return false;
    }
    if (!isDeviceConnectedToUSB() && CFEqual(last, CFSTR("Pane_ConfirmDeviceSettings"))) {
        return true;
    }
    return CFEqual(last, CFSTR("Pane_ConfirmMacSettings")) && !isConfirmMacPaneCanBeLoaded();
}

// Starts the run again. True means that a run was started, not that it worked, since the polls are
// still to come when loadIPConfig returns.
bool NetworkIPSettingPluginController::performButton4Action() {
    // The old watch would otherwise go on reporting during the new run and could bring up page 0
    // too early; a successful poll registers a new one.
    mHandler->stopDiscoveringUSBDevices();
    if (isDeviceConnectedToUSB()) {
        mHandler->initialSetup();
        mHandler->loadIPConfig();
        return true;
    }
    mHandler->showAlertForDeviceNotReachable();
    return false;
}
