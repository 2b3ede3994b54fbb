/*
 * Drives the setup pane that confirms the computer's current Wi-Fi network, takes its key and has
 * the device look for that network. A fresh accessor snapshot fills the display fields; key edits
 * and the choice between the two options then decide whether button 1 is enabled. Pressing it
 * leads through the adaptor check and a directed scan to a network dictionary, which goes into the
 * context's data store for later panes. Failures end in alerts whose callbacks run after the press
 * has returned, so they move the pane on themselves. updateUIFields must run before the accessor
 * is used.
 */
#include <airjoin/NetworkSecuritySettingUIController.h>
#include <airjoin/STKResponseAccessors.h>
#include <airjoin/STKSecret.h>
#include <airjoin/STKUnicodeUtility.h>
#include <airjoin/STKWiFiStrings.h>
#include <airjoin/STKWirelessSettingsController.h>

#include <installerplugin/STKConstants.h>

#include <foundation/NSAutoreleasePool.h>

namespace {

// Data store key with three states that matter: absent, true after a network dictionary was
// stored, and false. performButton1Action treats absent and false differently.
const CFStringRef kStatus = CFSTR("STKConfirmWifiSettingsStatus");

// Looks up a value in something that may not be a dictionary; null or another type gives null. The
// result is borrowed from the dictionary, so callers must not release it.
id Entry(id dict, CFStringRef key) {
    if (dict == nullptr || CFGetTypeID(dict) != CFDictionaryGetTypeID()) {
        return nullptr;
    }
    return CFDictionaryGetValue(static_cast<CFDictionaryRef>(dict), key);
}

} // namespace

STKWirelessSettingsController::STKWirelessSettingsController(STKWiFiPaneContext* context)
    : STKWiFiPane(context) {
    // A true left by an earlier pass is lowered to false, but an absent status stays absent,
    // because performButton1Action tests for its presence.
    if (STKBoolValue(context_->pluginDataStoreObjectForKey(kStatus))) {
        context_->setPluginDataStoreObjct(kCFBooleanFalse, kStatus);
    }
}

// Returning false leaves the buttons and title untouched. The check also reloads every display
// field, so a key typed earlier is gone after this call.
bool STKWirelessSettingsController::willShowView() {
    if (!hasEnoughInformation()) {
        return false;
    }
    setControls();
    return true;
}

void STKWirelessSettingsController::setControls() {
    setButtons("DEHH");
    setTitle("PaneTitle_DeviceWirelessNWConf");
    if (isSetupOverWirelessFlow()) {
        setOwnButtonTitles(2);
    }
}

bool STKWirelessSettingsController::hasEnoughInformation() {
    // Must come first: it creates the accessor that the next line dereferences.
    updateUIFields();
    return accessor_->hasSuffiecientInfo();
}

void STKWirelessSettingsController::updateUIFields() {
    accessor_ = std::make_unique<WirelessSettingsAccessor>(reader);
    // The raw bytes are kept beside the readable text. Comparing networks and building the
    // device's form of the name use the bytes, since the display text need not convert back to
    // them.
    ssidBytes_ = accessor_->currentSSID();
    display.ssid = STKSSID(ssidBytes_).displayText();
    const std::string& mode = accessor_->communicationMode();
    display.mode = STKLocalizedString(mode.empty() ? "Unknown" : mode);
    const std::string& enc = accessor_->encryptionType();
    // "None" turns the key field off and a named type, "Unknown" included, turns it on. An empty
    // type, as when the computer is not associated, leaves both flags as they were.
    if (enc == "None") {
        display.keyEnabled = display.showTypingEnabled = false;
    } else if (!enc.empty()) {
        display.keyEnabled = display.showTypingEnabled = true;
    }
    // The name people read; the device is sent its own value.
    display.encryption = STKEncryptionTypeName(enc.empty() ? "Unknown" : enc);
    display.keyRule = STKNetworkKeyRule::ruleText(enc);
    display.keyRefused = display.showTypingRefused = false;
    display.progressVisible = false;
    transferred_ = false;
    display.matrixTag = 0;
    display.showTyping = false;
    display.key.clear();
    // With the key cleared, the marks that it came from a stored secret and was authorised for
    // display must go too, or a later key would inherit them.
    filledIn_ = revealed_ = false;
    changed();
}

// True also without an accessor. An empty type is not "None", which is why callers test for empty
// separately.
bool STKWirelessSettingsController::encryptionShowsNone() const {
    return !accessor_ || accessor_->encryptionType() == "None";
}

// Looks for a key in two places, in order: the dictionary handed over in the wireless flow, then
// the secret of the saved connection. The second is asked only if the first gave nothing.
void STKWirelessSettingsController::viewLoaded() {
    showTyping(display.showTyping);
    setContinueEnableStatus();
    std::string key;
    bool have = false;
    id handed = context_->pluginDataStoreObjectForKey(kSTKWiFiNetworkInfo);
    if (isSetupOverWirelessFlow() && handed != nullptr) {
        id ssid = Entry(handed, CFSTR("SSID"));
        id handedKey = Entry(handed, CFSTR("Key"));
        // The handed key counts only when its SSID equals the current one byte for byte; otherwise
        // the key of a different network would be filled in.
        if (ssid != nullptr && CFGetTypeID(ssid) == CFStringGetTypeID() &&
            STKUTF8(static_cast<CFStringRef>(ssid)) == ssidBytes_ && handedKey != nullptr) {
            // The key may arrive as a plain string or wrapped in an STKSecret. Another type gives
            // an empty key, which lets the saved connection be tried.
            key = CFGetTypeID(handedKey) == CFStringGetTypeID()
                      ? STKUTF8(static_cast<CFStringRef>(handedKey))
                      : (NSObjectCast<STKSecret>(handedKey)
                             ? STKUTF8(NSObjectCast<STKSecret>(handedKey)->revealedString())
                             : std::string());
            have = !key.empty();
        }
    }
    // Only the secret of the saved connection of this very network, as NetworkManager gives it.
    if (!have && accessor_ && !accessor_->matchingConnection().empty() && secretSource) {
        // A source that reports success with an empty key counts as having none.
        have = secretSource(accessor_->matchingConnection(), key) && !key.empty();
    }
    // A key that was found is dropped when the field is disabled, as on an open network.
    if (have && display.keyEnabled) {
        display.key = key;
        // Marking the key as filled in and not revealed makes showTyping ask for authorisation
        // before displaying it in clear.
        filledIn_ = true;
        revealed_ = false;
        display.showTyping = false;
        context_->setIsButtonEnabled(1, true);
    }
    changed();
}

// One granted authorisation lasts until the key is emptied or the fields are reloaded, so
// switching the box off and on again does not ask twice. Without an authorizeSecretDisplay handler
// the request counts as refused.
void STKWirelessSettingsController::showTyping(bool on) {
    // A key filled in from the stored secret is shown in clear only after a new authorisation.
    if (on && filledIn_ && !revealed_) {
        revealed_ = authorizeSecretDisplay && authorizeSecretDisplay();
        if (!revealed_) {
            on = false;
        }
        // Refused: the person is told why the box did not take.
        display.showTypingRefused = !revealed_;
    } else if (!on) {
        display.showTypingRefused = false;
    }
    display.showTyping = on;
    changed();
}

void STKWirelessSettingsController::keyEdited(const std::string& text) {
    display.key = text;
    // Only emptying the field drops the filled-in mark. Shortening a stored "abcdefgh" to
    // "abcdefg" keeps it, since the text still gives away most of the secret and must stay behind
    // the authorisation.
    if (text.empty()) {
        filledIn_ = revealed_ = false;
        display.showTypingRefused = false;
    }
    setContinueEnableStatus();
    changed();
}

// Tag 1 is the choice that needs no key, so the field closes and button 1 opens. Going back to the
// other choice reopens the field unless the network is open, and passes through showTyping so the
// authorisation rule still holds.
void STKWirelessSettingsController::selectionChangeInMatrix(int tag) {
    display.matrixTag = tag;
    if (tag == 1) {
        display.keyEnabled = display.showTypingEnabled = false;
    } else if (!encryptionShowsNone()) {
        display.keyEnabled = display.showTypingEnabled = true;
        showTyping(display.showTyping);
    }
    setContinueEnableStatus();
    changed();
}

// Button 1 is enabled for tag 1, for an open or unnamed encryption, or for a key its rule accepts.
// An empty key is not marked as refused even when the button stays off, so no error shows before
// typing starts.
void STKWirelessSettingsController::setContinueEnableStatus() {
    const std::string enc = accessor_ ? accessor_->encryptionType() : "";
    bool open = enc.empty() || encryptionShowsNone();
    bool acceptable = open || STKNetworkKeyRule::isAcceptable(enc, display.key);
    // A key that breaks its encryption's rule never reaches the device.
    display.keyRefused = display.matrixTag == 0 && !open && !display.key.empty() && !acceptable;
    context_->setIsButtonEnabled(1, display.matrixTag == 1 || acceptable);
}

void STKWirelessSettingsController::stopProgress() {
    display.progressVisible = false;
    changed();
}

// Reads the device's Wi-Fi adaptor afresh and returns true only for a plugged-in adaptor with an
// active link. The radio-off alert returns at once with false; its callback carries on later.
bool STKWirelessSettingsController::getAdaptorInfo() {
    // Earlier results are cleared first, so an unanswered read cannot leave an old adaptor id for
    // networkInfo to send.
    radioActive_ = deviceConnected_ = false;
    adaptorId_.clear();
    STKAdaptorReport report = readAdaptor();
    if (!report.answered) {
        alert("device not reachable");
        return false;
    }
    deviceConnected_ = true;
    adaptorId_ = report.adaptorId;
    if (report.found) {
        if (report.presence == "PluggedIn") {
            if (report.state == "Disabled") {
                alert("adaptor not default");
            } else if (report.state == "Off") {
                alert("radio off", [this](long c) { radioOffAlertClosed(c); });
            } else if (report.state == "ActiveLink") {
                radioActive_ = true;
            }
        } else if (report.state == "Off") {
            alert("radio off", [this](long c) { radioOffAlertClosed(c); });
        }
    }
    return radioActive_;
}

// Runs when the alert closes, after the button press has already returned false. On success it
// therefore stores the data and changes pane itself, as performButton1Action and its caller would
// have done.
void STKWirelessSettingsController::radioOffAlertClosed(long code) {
    if (code != kSTKAlertDefault) {
        return;
    }
    long result = turnOnRadio(adaptorId_);
    if (result == 0) {
        radioActive_ = true;
    }
    if (DSErrorIsUnreachable(result)) {
        deviceConnected_ = false;
        alert("device not reachable");
        return;
    }
    // An error other than unreachable still gets here. networkInfo reads the adaptor again, so a
    // radio that stayed off brings up its alert once more.
    if (CFMutableDictionaryRef info = networkInfo()) {
        context_->setPluginDataStoreObjct(info, kSTKWiFiNetworkInfo);
        context_->setPluginDataStoreObjct(kCFBooleanTrue, kStatus);
        context_->addGoBackPluginName(kSTKWiFiPaneNames[kSTKPaneConfirmMacSettings]);
        context_->gotoNextPane();
    }
}

// Asks the device to scan for the network and builds the dictionary for the next panes. The result
// is autoreleased; null means failure. Both buttons are off meanwhile, and only the failure path
// below restores them.
CFMutableDictionaryRef STKWirelessSettingsController::networkInfo() {
    context_->setIsButtonEnabled(1, false);
    context_->setIsButtonEnabled(2, false);
    display.progressText =
        STKReplacePlaceholder("Looking for Network : \"<%Nw SSID%>\".", "<%Nw SSID%>", display.ssid);
    display.progressVisible = true;
    changed();
    transferred_ = false;
    STKSSID ssid(ssidBytes_);
    NSRef<CFStringRef> deviceForm = NSRef<CFStringRef>::adopt(ssid.copyXMLString());
    long code = 0;
    bool scanned = false;
    // The adaptor check comes first because it also refreshes adaptorId_, which is added to the
    // result below.
    if (getAdaptorInfo() && context_->deviceSetupPluginPath() != nullptr) {
        CFMutableDictionaryRef r = nullptr;
        STKDeviceSetupResult result =
            request(kDSSettingsTypeWifiDirectedScan, {{kSTKWiFiNetworkSSID, deviceForm.get()}}, &r);
        // Records whether a request was really made, so that the alerts at the end speak only of a
        // scan that took place.
        scanned = result.made;
        code = result.code;
        id answer = r ? CFDictionaryGetValue(r, kDSWifiDirectedScan) : nullptr;
        NSRef<DirectedScanResponseAccessor*> scan;
        if (result.succeeded() && answer != nullptr && CFGetTypeID(answer) == CFDictionaryGetTypeID()) {
            scan = NSRef<DirectedScanResponseAccessor*>::adopt(
                DirectedScanResponseAccessor::alloc()->initWithDirectedScanResponse(
                    static_cast<CFDictionaryRef>(answer)));
        }
        if (scan && scan->numberOfNetworkDiscovered() > 0 && scan->discoveredNetworkAtIndex(0) != nullptr) {
            // A mutable copy, because entries are added below and the scan's own dictionary stays
            // as it was. It is owned here until the autorelease at the return.
            CFMutableDictionaryRef info =
                CFDictionaryCreateMutableCopy(nullptr, 0, scan->discoveredNetworkAtIndex(0));
            CFDictionarySetValue(info, kSTKWiFiNetworkSSID, deviceForm.get());
            if (!adaptorId_.empty()) {
                CFStringRef a = STKCreateString(adaptorId_);
                CFDictionarySetValue(info, kSTKWiFiAdaptorId, a);
                CFRelease(a);
            }
            // Reuses the scan's response dictionary for a second request, then reads the crypto
            // suite from it. A missing suite or one of the wrong type is passed on as null.
            resend(r, kDSSettingsTypeWifiCryptoSuite);
            id suite = CFDictionaryGetValue(r, kDSWifiCryptoSuite);
            CFDictionarySetValue(
                info, CFSTR("EncryptedParameters"),
                STKEncryptedParametersFromCryptoSuite(suite && CFGetTypeID(suite) == CFDictionaryGetTypeID()
                                                          ? static_cast<CFDictionaryRef>(suite)
                                                          : nullptr));
            // An open or unnamed encryption sends an empty key even if display.key still holds
            // text.
            std::string key = accessor_->encryptionType().empty() || encryptionShowsNone() ? "" : display.key;
            CFStringRef k = STKCreateString(key);
            // The key stays a secret wherever the dictionary goes (logs print a mask).
            CFDictionarySetValue(info, kSTKWiFiNetworkSecurityKey, NSId(STKSecret::secretWithString(k)));
            CFRelease(k);
            transferred_ = true;
            stopProgress();
            return static_cast<CFMutableDictionaryRef>(const_cast<void*>(CFAutorelease(info)));
        }
    }
    // The adaptor check has shown its own alert when no scan was made.
    if (scanned) {
        if (code == kDSErrorRadioOff) {
            alert("radio off", [this](long c) { radioOffAlertClosed(c); });
        } else if (DSErrorIsUnreachable(code)) {
            alert("device not reachable");
        } else {
            // The default button runs the whole button 1 action again and changes pane here,
            // because the first press is over. The other one opens network selection and puts this
            // pane on the way back.
            context_->presentAlert(STKMakePaneAlert("network unavailable", display.ssid), [this](long c) {
                if (c == kSTKAlertDefault) {
                    if (performButton1Action()) {
                        context_->gotoNextPane();
                    }
                } else {
                    context_->setCurrentAction(kSTKWiFiActionForward);
                    context_->gotoPaneNamed(kSTKWiFiPaneNames[kSTKPaneSelectNetwork]);
                    context_->addGoBackPluginName(kSTKWiFiPaneNames[kSTKPaneConfirmMacSettings]);
                }
            });
        }
    }
    // Button 1 is restored through the key rule instead of simply being enabled, so it matches the
    // current key and choice.
    setContinueEnableStatus();
    context_->setIsButtonEnabled(2, true);
    stopProgress();
    return nullptr;
}

// True lets the pane move on; false keeps it, either for a key that breaks its rule or because
// networkInfo failed or is waiting on an alert.
bool STKWirelessSettingsController::performButton1Action() {
    bool status = true;
    if (display.matrixTag == 0) {
        const std::string enc = accessor_ ? accessor_->encryptionType() : "";
        if (!enc.empty() && !encryptionShowsNone() && !STKNetworkKeyRule::isAcceptable(enc, display.key)) {
            return false; // Continue is disabled for it; a press that comes anyway stays here
        }
        CFMutableDictionaryRef info = networkInfo();
        if (info == nullptr) {
            return false;
        }
        context_->setPluginDataStoreObjct(info, kSTKWiFiNetworkInfo);
    } else {
        // With the other choice and no status yet, nothing is recorded and the status stays
        // absent. An existing status is set to false, which marks that no network data was taken
        // in this pass.
        if (context_->pluginDataStoreObjectForKey(kStatus) == nullptr) {
            context_->addGoBackPluginName(kSTKWiFiPaneNames[kSTKPaneConfirmMacSettings]);
            return true;
        }
        status = false;
    }
    context_->setPluginDataStoreObjct(status ? kCFBooleanTrue : kCFBooleanFalse, kStatus);
    context_->addGoBackPluginName(kSTKWiFiPaneNames[kSTKPaneConfirmMacSettings]);
    return true;
}

// The wireless flow answers true at once. Otherwise the flow flag must be set, and then the answer
// is false only when a pane to go back to exists and the device is on USB.
bool STKWirelessSettingsController::performButton2Action() {
    if (isSetupOverWirelessFlow()) {
        return true;
    }
    if (!STKBoolValue(context_->pluginDataStoreObjectForKey(CFSTR("DataStore_MDNLFlow")))) {
        return false;
    }
    if (context_->goBackPaneName() != nullptr && context_->isDeviceConnectedToUSB()) {
        return false;
    }
    return true;
}
