/*
 * Lets a person pick the Wi-Fi network for the device, from the networks the device itself finds
 * or by typing a name. Entering the pane runs an undirected scan through the device, whose
 * filtered answer feeds the reader and from it the rows; Continue then has the device look for the
 * one chosen network and stores its dictionary for the next pane. Both need a reachable device
 * with an active radio, so each starts with getAdaptorInfo. If the radio is off, an alert offers
 * to turn it on, and currentAction_ and button1Clicked_ remember what to resume afterwards. The
 * requests are answered before the code goes on, so the display is updated ahead of them. The
 * person's last choice is kept apart from the display and survives a return to the pane.
 */
#include <airjoin/Logging.h>
#include <airjoin/NetworkChooserUIController.h>
#include <airjoin/STKUnicodeUtility.h>
#include <airjoin/STKWiFiStrings.h>
#include <airjoin/WirelessSettingsAccessor.h>

#include <installerplugin/STKConstants.h>

#include <algorithm>
#include <cmath>

namespace {

// Answers null for a null or non-dictionary argument, so calls can be nested to walk down an
// answer of unknown shape without a check at each level. The value is borrowed from the
// dictionary.
id Entry(id dict, CFStringRef key) {
    if (dict == nullptr || CFGetTypeID(dict) != CFDictionaryGetTypeID()) {
        return nullptr;
    }
    return CFDictionaryGetValue(static_cast<CFDictionaryRef>(dict), key);
}

// Falls back to the device's own text when the conversion yields nothing, so that a row is not
// left nameless by a failed decoding.
std::string Shown(CFStringRef deviceText) {
    std::string decoded = STKUTF8(ConvertToUnicodeString(deviceText));
    return decoded.empty() ? STKUTF8(deviceText) : decoded;
}

} // namespace

// The limit is on bytes and not on characters: an "é" in UTF-8 uses up two of them.
bool SSIDTextFieldFormatter::isPartialStringValid(const std::string& utf8) {
    return utf8.size() <= kSTKMaxSSIDBytes;
}

// The share of the maximum, from 0 to 1: 3 of 5 gives 0.6, and 7 of 5 is held at 1. Missing values
// or ones that are not numbers give 0.
double STKSignalFraction(CFNumberRef strength, CFNumberRef maximum) {
    double s = 0, m = 0;
    if (strength == nullptr || maximum == nullptr || CFGetTypeID(strength) != CFNumberGetTypeID() ||
        CFGetTypeID(maximum) != CFNumberGetTypeID()) {
        return 0;
    }
    CFNumberGetValue(strength, kCFNumberDoubleType, &s);
    CFNumberGetValue(maximum, kCFNumberDoubleType, &m);
    // Written as a negated comparison so that a NaN maximum is caught as well as zero and negative
    // ones.
    if (!(m > 0) || !std::isfinite(m) || !std::isfinite(s)) {
        return 0;
    }
    return std::clamp(s / m, 0.0, 1.0);
}

// Builds a new answer without ad hoc networks and printers' own setup networks. The answer may
// come with or without the outer "Wifi Command Response" level; the result has it in both cases.
// Null when there is no scan list; otherwise the caller owns the result, and the input is left
// unchanged.
CFDictionaryRef STKCopyFilteredScanAnswer(CFDictionaryRef answer) {
    id response = Entry(Entry(Entry(answer, CFSTR("Wifi Command Response")), CFSTR("WiFiConfig")),
                        CFSTR("UndirectedScanResponse"));
    if (response == nullptr) {
        response = Entry(Entry(answer, CFSTR("WiFiConfig")), CFSTR("UndirectedScanResponse"));
    }
    id list = Entry(response, CFSTR("ScanList"));
    if (list == nullptr || CFGetTypeID(list) != CFArrayGetTypeID()) {
        return nullptr;
    }
    CFMutableArrayRef kept = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    auto all = static_cast<CFArrayRef>(list);
    for (CFIndex i = 0; i < CFArrayGetCount(all); ++i) {
        id e = CFArrayGetValueAtIndex(all, i);
        id mode = Entry(e, CFSTR("CommunicationMode"));
        id ssid = Entry(e, CFSTR("SSID"));
        // An entry that names no mode is kept: only one that says "Adhoc" is dropped.
        if (mode != nullptr && CFEqual(mode, CFSTR("Adhoc"))) {
            continue;
        }
        if (ssid != nullptr && CFGetTypeID(ssid) == CFStringGetTypeID() &&
            WirelessSettingsAccessor::IsPrinterSetupNetwork(STKUTF8(static_cast<CFStringRef>(ssid)))) {
            continue;
        }
        CFArrayAppendValue(kept, e);
    }
    // Starts from a copy, so the response's other entries are carried over; only the list and its
    // count are replaced.
    CFMutableDictionaryRef body =
        CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(response));
    CFDictionarySetValue(body, CFSTR("ScanList"), kept);
    // The count must match the shortened list: of five entries with one ad hoc and one setup
    // network, three remain and 3 is written.
    CFIndex n = CFArrayGetCount(kept);
    CFNumberRef count = CFNumberCreate(nullptr, kCFNumberCFIndexType, &n);
    CFDictionarySetValue(body, CFSTR("NumberOfScanEntries"), count);
    CFRelease(count);
    CFRelease(kept);
    CFMutableDictionaryRef config = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                              &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(config, CFSTR("UndirectedScanResponse"), body);
    CFRelease(body);
    CFMutableDictionaryRef wrapped = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                               &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(wrapped, CFSTR("WiFiConfig"), config);
    CFRelease(config);
    CFMutableDictionaryRef out = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                           &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(out, CFSTR("Wifi Command Response"), wrapped);
    CFRelease(wrapped);
    return out;
}

// The reader starts on a null response, so the other methods have an object to ask before the
// first scan.
NetworkChooserUIController::NetworkChooserUIController(STKWiFiPaneContext* context)
    : STKWiFiPane(context),
      reader_(NSRef<UndirectedScanResponseAccessor*>::adopt(
          UndirectedScanResponseAccessor::alloc()->initWithUndirectedScanResponse(nullptr))) {
    Logging::WriteToLog("\n   ::::::::::  Choose WiFi Network Plugin Initiated  :::::::::: \n");
}

NetworkChooserUIController::~NetworkChooserUIController() = default;

// Prepares the pane and says whether to show it. It declines before touching buttons, title or
// state when the data store says the Wi-Fi settings are already confirmed.
bool NetworkChooserUIController::willShowView() {
    if (STKBoolValue(context_->pluginDataStoreObjectForKey(CFSTR("STKConfirmWifiSettingsStatus")))) {
        return false;
    }
    setButtons("DEHH");
    setTitle("Select Network");
    if (isSetupOverWirelessFlow()) {
        setOwnButtonTitles(2);
    }
    // A fresh view each time: the pane's state starts again.
    display = Display();
    // The choice in kept_ is deliberately not cleared here: viewLoaded uses it to put back what
    // the person had chosen.
    selected_ = nullptr;
    previousRow_ = -1;
    CFDictionaryRef device = STKDeviceDictionaryOf(context_);
    if (device != nullptr && CFDictionaryGetValue(device, kSTKDeviceURI) != nullptr) {
        // The address is saved under a second key in a copy, because the stored dictionary is not
        // changed in place. The copy then takes its place in the data store, which is what makes
        // the backup visible to the other panes.
        CFMutableDictionaryRef copy = CFDictionaryCreateMutableCopy(nullptr, 0, device);
        CFDictionarySetValue(copy, kSTKWiFiDeviceURIBackup, CFDictionaryGetValue(device, kSTKDeviceURI));
        context_->setPluginDataStoreObjct(copy, kSTKDeviceURI);
        CFRelease(copy);
    }
    changed();
    return true;
}

// Scans, then settles what is selected. With no rows the pane switches to typing a name; otherwise
// it returns to the typed name or the row kept from before. It uses the apply methods and not
// selectRow or networkNotListed, since those would record the pane's own default as the person's
// choice.
void NetworkChooserUIController::viewLoaded() {
    display.noNetworkLabelVisible = false;
    display.scanning = true;
    // Called before the scan, which holds up this method until the device has answered; otherwise
    // the scanning state would never be shown.
    changed();
    reloadNwList();
    if (display.rows.empty()) {
        display.notListed = true;
        if (kept_.notListed) {
            display.manualName = kept_.name;
        }
        applyNotListed(true);
        context_->setIsButtonEnabled(1, !display.manualName.empty());
    } else if (kept_.notListed) {
        // The person's own choice, as it was when they went on (Go Back comes here again).
        display.manualName = kept_.name;
        applyNotListed(true);
    } else {
        applyRow(keptRow());
    }
    display.scanning = false;
    changed();
}

// Looks the kept network up by name, because a new scan may list it at another place. Falls back
// to the first row when nothing was kept or the network is gone.
long NetworkChooserUIController::keptRow() const {
    if (kept_.ssid) {
        for (CFIndex i = 0; i < static_cast<CFIndex>(display.rows.size()); ++i) {
            CFStringRef ssid = reader_->ssidOfNetworkAtIndex(i);
            if (ssid != nullptr && CFEqual(ssid, kept_.ssid.get())) {
                return static_cast<long>(i);
            }
        }
    }
    return 0;
}

// Records the choice as a name and not as a row number, which would mean another network after the
// next scan. With a typed name, or no valid row, the kept network name is cleared.
void NetworkChooserUIController::keepChoice() {
    kept_.notListed = display.notListed;
    kept_.name = display.manualName;
    kept_.ssid = nullptr;
    if (!display.notListed && display.selectedRow >= 0 &&
        display.selectedRow < static_cast<long>(display.rows.size())) {
        kept_.ssid = reader_->ssidOfNetworkAtIndex(display.selectedRow);
    }
}

// Makes the rows from whatever the reader holds now. reloadNwList calls it twice: with a null
// response to empty the table, then with the scan's answer.
void NetworkChooserUIController::buildRows() {
    display.rows.clear();
    CFIndex n = reader_->numberOfNetworkDiscovered();
    for (CFIndex i = 0; i < n; ++i) {
        if (reader_->discoveredNetworkAtIndex(i) == nullptr) {
            continue;
        }
        Row row;
        row.ssid = Shown(reader_->ssidOfNetworkAtIndex(i));
        row.encryption = STKEncryptionTypeName(STKUTF8(reader_->encryptionTypeOfNetworkAtIndex(i)));
        // A maximum of 0 (some devices answer so) gives an empty bar, not a division by zero.
        row.signal = STKSignalFraction(reader_->signalStrengthOfNetworkAtIndex(i),
                                       reader_->signalStrengthMaximumValue());
        row.supported = reader_->isSupportedNetworkAtIndex(i);
        display.rows.push_back(row);
    }
}

// Empties the table, checks the adaptor and asks the device for the networks around it. Both
// buttons are off during the exchange; button 2 comes back on every path, button 1 only if the
// selection or the typed name allows it.
void NetworkChooserUIController::reloadNwList() {
    display.noNetworkLabelVisible = display.messageVisible = display.unsupportedVisible = false;
    reader_->setUndirectScanCommandResponseData(nullptr);
    buildRows();
    if (display.notListed) {
        reevaluateName();
    }
    context_->setIsButtonEnabled(1, false);
    context_->setIsButtonEnabled(2, false);
    bool active = getAdaptorInfo();
    if (active) {
        display.scanning = true;
        // Marks a reload as unfinished. If the radio alert ends with the radio switched on,
        // radioOffAlertClosed sees the 1 and scans again; a scan that succeeds sets it back to 0.
        currentAction_ = 1;
        CFMutableDictionaryRef r = nullptr;
        STKDeviceSetupResult result = request(kDSSettingsTypeWifiUndirectedScan, {}, &r);
        id answer = r ? CFDictionaryGetValue(r, kDSWifiUndirectedScan) : nullptr;
        Logging::WriteFormattedStringToLog("NetworkChooserUIController::reloadNwList :: TvxError -[%ld]\n",
                                           result.code);
        if (result.code == kDSErrorRadioOff) {
            deviceConnected_ = true;
            radioActive_ = false;
            radioOffAlert();
        } else if (result.code != 0 || !result.made) {
            deviceConnected_ = false;
            alert("device not reachable");
        } else {
            // An answer that is not a dictionary becomes a null response, which leaves the table
            // empty like a scan that found nothing.
            NSRef<CFDictionaryRef> filtered = NSRef<CFDictionaryRef>::adopt(
                answer && CFGetTypeID(answer) == CFDictionaryGetTypeID()
                    ? STKCopyFilteredScanAnswer(static_cast<CFDictionaryRef>(answer))
                    : nullptr);
            reader_->setUndirectScanCommandResponseData(filtered);
            currentAction_ = 0;
        }
        buildRows();
        updateContinueButtonStatus();
        // Networks were found, so the pane goes back from the typed name to the table. The typed
        // text stays in manualName.
        if (!display.rows.empty() && display.notListed) {
            applyNotListed(false);
        }
        display.messageVisible = true;
        display.scanning = false;
    }
    // Only a radio that is off gets the radio alert: a missing accessory or an active cable has had
    // its own alert, and switching the radio on would not help.
    if (!active && deviceConnected_ && !radioSheetUp_ && !adaptorAlertShown_) {
        currentAction_ = 1;
        radioOffAlert();
    }
    // Button 1 was turned off at the start; this sets it again from the selected row, and does
    // nothing if no row is selected.
    tableViewSelectionDidChange();
    context_->setIsButtonEnabled(2, true);
    changed();
}

// True only for an adaptor that is found, "PluggedIn" and "ActiveLink". For "PluggedIn" with "Off"
// it answers false without an alert but with deviceConnected_ set, which tells the caller to offer
// turning the radio on. When it has explained the trouble itself, adaptorAlertShown_ keeps the
// caller from adding the radio alert.
bool NetworkChooserUIController::getAdaptorInfo() {
    radioActive_ = deviceConnected_ = false;
    adaptorAlertShown_ = false;
    if (STKDeviceDictionaryOf(context_) == nullptr || context_->deviceSetupPluginPath() == nullptr) {
        // Without a device or its setup plug-in no request is made, and deviceConnected_ stays
        // false.
        return false;
    }
    STKAdaptorReport report = readAdaptor();
    if (!report.answered) {
        alert("device not reachable");
        return false;
    }
    deviceConnected_ = true;
    // Kept for turnOnWiFiRadio and for the network dictionary made in shouldAllowToContinue.
    adaptorId_ = report.adaptorId;
    if (report.found) {
        if (report.presence != "PluggedIn") {
            if (report.state == "Off") {
                Logging::WriteToLog("NetworkChooserUIController::getAdaptorInfo :: adaptor off\n");
            } else {
                adaptorAlertShown_ = true;
                alert("accessory missing");
            }
        } else if (report.state == "Disabled") {
            adaptorAlertShown_ = true;
            alert("adaptor not default");
        } else if (report.state == "Off") {
            Logging::WriteToLog("NetworkChooserUIController::getAdaptorInfo :: radio off\n");
        } else if (report.state == "ActiveLink") {
            radioActive_ = true;
        }
    }
    return radioActive_;
}

// Needs the adaptor's id and reads the adaptor first if none is known yet. Success and an
// unreachable device are noted in the state; the device's code is returned so that the caller can
// react.
long NetworkChooserUIController::turnOnWiFiRadio() {
    if (adaptorId_.empty()) {
        getAdaptorInfo();
        if (adaptorId_.empty()) {
            return 0;
        }
    }
    long code = turnOnRadio(adaptorId_);
    Logging::WriteFormattedStringToLog("NetworkChooserUIController::turnOnWiFiRadio :: TvxError -[%ld]\n\n\n",
                                       code);
    if (code == 0) {
        radioActive_ = true;
    } else if (DSErrorIsUnreachable(code)) {
        deviceConnected_ = false;
    }
    return code;
}

void NetworkChooserUIController::radioOffAlert() {
    // Set before the alert goes up because the closing handler clears it; set afterwards, it would
    // stay true if the handler ran at once.
    radioSheetUp_ = true;
    alert("radio off", [this](long c) { radioOffAlertClosed(c); });
}

// Closes the radio alert. Any answer but the default one gives up the waiting Continue. The
// default one turns the radio on and resumes what was interrupted: the scan if currentAction_ is
// 1, and Continue if button 1 had been pressed.
void NetworkChooserUIController::radioOffAlertClosed(long code) {
    radioSheetUp_ = false;
    if (code != kSTKAlertDefault) {
        if (enableContinueAfterRadioSheet_) {
            context_->setIsButtonEnabled(1, true);
            enableContinueAfterRadioSheet_ = false;
        }
        button1Clicked_ = false;
        return;
    }
    long result = turnOnWiFiRadio();
    if (DSErrorIsUnreachable(result)) {
        alert("device not reachable");
        return;
    }
    if (currentAction_ == 1) {
        // Cleared before the reload, which sets it to 1 again if this attempt fails as well.
        currentAction_ = 0;
        reloadNwList();
    }
    // performButton1Action has long since answered false for this press, so the step to the next
    // pane is made here. The network is stored first, so that the next pane finds it.
    if (result == 0 && button1Clicked_ && shouldAllowToContinue()) {
        setupDataStoreObject();
        context_->addGoBackPluginName(kSTKWiFiPaneNames[kSTKPaneSelectNetwork]);
        context_->gotoNextPane();
    }
}

// A null name means that there is nothing to name yet and asks for one. This message and the one
// for unsupported encryption replace each other and are not shown together.
void NetworkChooserUIController::updatePanelMsgToShowNetwork(const std::string* name) {
    display.message = name ? STKReplacePlaceholder("Click Continue to add the device to \"<%Nw SSID%>\".",
                                                   "<%Nw SSID%>", *name)
                           : "Please enter the name of the network to which you wish your printer to join.";
    display.messageVisible = true;
    display.unsupportedVisible = false;
}

void NetworkChooserUIController::updatePanelMsgToIndicateUnsupportedEncryption(const std::string& type) {
    display.unsupportedMessage = STKReplacePlaceholder(
        "\"<%Encryption_Type%>\" encryption type is not supported. Please choose another network.",
        "<%Encryption_Type%>", STKEncryptionTypeName(type));
    display.unsupportedVisible = true;
    display.messageVisible = false;
    display.message.clear();
}

// A typed name comes first, then an empty table, then the selected row. Button 1 starts off, so a
// case that does not allow continuing leaves it off.
void NetworkChooserUIController::updateContinueButtonStatus() {
    context_->setIsButtonEnabled(1, false);
    bool none = display.rows.empty();
    display.tableHidden = none;
    display.noNetworkLabelVisible = none;
    if (display.notListed) {
        context_->setIsButtonEnabled(1, !display.manualName.empty());
    } else if (none) {
        updatePanelMsgToShowNetwork(nullptr);
    } else {
        tableViewSelectionDidChange();
    }
}

// Button 1 follows whether the selected network's encryption is supported. With a typed name, or a
// row outside the table, nothing is changed and the earlier message and button state stand.
void NetworkChooserUIController::tableViewSelectionDidChange() {
    long row = display.selectedRow;
    if (display.notListed || row < 0 || row >= static_cast<long>(display.rows.size())) {
        return;
    }
    if (display.rows[static_cast<size_t>(row)].supported) {
        updatePanelMsgToShowNetwork(&display.rows[static_cast<size_t>(row)].ssid);
        context_->setIsButtonEnabled(1, true);
    } else {
        updatePanelMsgToIndicateUnsupportedEncryption(STKUTF8(reader_->encryptionTypeOfNetworkAtIndex(row)));
        context_->setIsButtonEnabled(1, false);
    }
}

// The person's own click: it shows the row and also keeps it for a later return, which applyRow
// alone does not do.
void NetworkChooserUIController::selectRow(long row) {
    if (display.notListed) {
        return; // rows cannot be chosen while a name is typed
    }
    applyRow(row);
    keepChoice();
}

void NetworkChooserUIController::applyRow(long row) {
    display.selectedRow = row;
    tableViewSelectionDidChange();
    changed();
}

// Any name that is not empty allows Continue; whether such a network exists is only found out by
// the directed scan.
void NetworkChooserUIController::reevaluateName() {
    const std::string& name = display.manualName;
    if (name.empty()) {
        updatePanelMsgToShowNetwork(nullptr);
    } else {
        updatePanelMsgToShowNetwork(&name);
    }
    context_->setIsButtonEnabled(1, !name.empty());
}

// The person's own switch, so the choice is kept too; the pane itself calls applyNotListed.
void NetworkChooserUIController::networkNotListed(bool checked) {
    applyNotListed(checked);
    keepChoice();
}

// Moves between table and typed name. Checking it remembers the row and deselects it; unchecking
// brings it back: row 2 becomes -1 and then 2 again. If no row was remembered, the first one is
// taken.
void NetworkChooserUIController::applyNotListed(bool checked) {
    display.notListed = checked;
    if (checked) {
        previousRow_ = display.selectedRow;
        display.selectedRow = -1;
        display.tableEnabled = false;
        reevaluateName();
    } else {
        display.tableEnabled = true;
        display.selectedRow = previousRow_;
        if (display.rows.empty()) {
            context_->setIsButtonEnabled(1, false);
        } else {
            if (display.selectedRow < 0) {
                display.selectedRow = 0;
            }
            tableViewSelectionDidChange();
        }
    }
    changed();
}

// False refuses the edit and leaves the earlier name in place. A name typed while the table is in
// use is stored in the display but not kept as the person's choice.
bool NetworkChooserUIController::manualNameChanged(const std::string& utf8) {
    if (!SSIDTextFieldFormatter::isPartialStringValid(utf8)) {
        return false;
    }
    display.manualName = utf8;
    if (display.notListed) {
        reevaluateName();
        keepChoice();
    }
    changed();
    return true;
}

// Has the device look for the chosen network and answers whether the pane may be left. On success
// selected_ holds the network's dictionary, or null when nothing could be checked; on failure the
// reason has been shown in an alert. It neither stores the result nor changes panes: its three
// callers do that.
bool NetworkChooserUIController::shouldAllowToContinue() {
    context_->setIsButtonEnabled(1, false);
    context_->setIsButtonEnabled(2, false);
    // The name in the device's form (sent back byte for byte) and as shown.
    NSRef<CFStringRef> deviceForm;
    std::string shown;
    if (display.notListed) {
        if (!display.manualName.empty()) {
            deviceForm = NSRef<CFStringRef>::adopt(STKSSID(display.manualName).copyXMLString());
            shown = display.manualName;
        }
    } else if (display.selectedRow >= 0) {
        deviceForm = reader_->ssidOfNetworkAtIndex(display.selectedRow);
        shown = Shown(deviceForm);
    }
    // Without a name the adaptor is not even asked.
    bool active = deviceForm && getAdaptorInfo();
    if (!active) {
        // Without a name there is nothing to look for; an adaptor that is missing or given up for a
        // cable has had its own alert.
        if (!deviceForm || adaptorAlertShown_) {
        } else if (deviceConnected_) {
            // The 2 keeps radioOffAlertClosed from reloading the list; there button1Clicked_
            // resumes Continue instead.
            currentAction_ = 2;
            if (display.notListed) {
                reevaluateName();
            } else {
                context_->setIsButtonEnabled(1, false);
            }
            // Has button 1 turned on again if the person declines to turn on the radio.
            enableContinueAfterRadioSheet_ = true;
            radioOffAlert();
        } else {
            alert("device not reachable");
        }
        context_->setIsButtonEnabled(2, true);
        changed();
        return false;
    }
    display.lookingFor =
        STKReplacePlaceholder("Looking for Network : \"<%Nw SSID%>\".", "<%Nw SSID%>", shown);
    display.messageVisible = display.unsupportedVisible = false;
    // Shows the "Looking for" text before the request, which holds up this method until it is
    // answered.
    changed();
    CFMutableDictionaryRef r = nullptr;
    STKDeviceSetupResult result =
        request(kDSSettingsTypeWifiDirectedScan, {{kSTKWiFiNetworkSSID, deviceForm.get()}}, &r);
    bool accepted = false, adhoc = false;
    std::string unsupportedType;
    NSRef<CFMutableDictionaryRef> info;
    if (!result.made) {
        accepted = true; // no device setup plug-in: nothing can be checked
    } else {
        id answer = CFDictionaryGetValue(r, kDSWifiDirectedScan);
        // In this answer "ScanList" is a dictionary with a "ScanEntry", not an array as in the
        // undirected scan. If any level is missing the entry is null, and the network does not
        // count as ad hoc.
        id entry =
            Entry(Entry(Entry(Entry(Entry(answer, CFSTR("Wifi Command Response")), CFSTR("WiFiConfig")),
                              CFSTR("DirectedScanResponse")),
                        CFSTR("ScanList")),
                  CFSTR("ScanEntry"));
        id mode = Entry(entry, CFSTR("CommunicationMode"));
        adhoc = mode != nullptr && CFEqual(mode, CFSTR("Adhoc"));
        NSRef<DirectedScanResponseAccessor*> scan;
        if (result.succeeded() && answer != nullptr && CFGetTypeID(answer) == CFDictionaryGetTypeID()) {
            scan = NSRef<DirectedScanResponseAccessor*>::adopt(
                DirectedScanResponseAccessor::alloc()->initWithDirectedScanResponse(
                    static_cast<CFDictionaryRef>(answer)));
            // One name was asked for, so only the first network of the answer is looked at.
            if (scan->numberOfNetworkDiscovered() > 0 && scan->discoveredNetworkAtIndex(0) != nullptr) {
                if (scan->isSupportedNetworkAtIndex(0)) {
                    info = NSRef<CFMutableDictionaryRef>::adopt(
                        CFDictionaryCreateMutableCopy(nullptr, 0, scan->discoveredNetworkAtIndex(0)));
                    // Overwrites the name in the answer with the one that was sent, so that later
                    // requests use exactly the form the device was just asked about.
                    CFDictionarySetValue(info, kSTKWiFiNetworkSSID, deviceForm.get());
                } else {
                    unsupportedType = STKUTF8(scan->encryptionTypeOfNetworkAtIndex(0));
                    if (unsupportedType.empty()) {
                        unsupportedType.assign(1, ' '); // so that the unsupported alert still shows
                    }
                }
            }
        }
        // An ad hoc network is refused even when its encryption is supported.
        if (!adhoc && info) {
            if (!adaptorId_.empty()) {
                CFStringRef a = STKCreateString(adaptorId_);
                CFDictionarySetValue(info, kSTKWiFiAdaptorId, a);
                CFRelease(a);
            }
            // Fetches the encryption parameters that go with the network. An answer that is not a
            // dictionary is passed on as null, and the network is accepted all the same.
            resend(r, kDSSettingsTypeWifiCryptoSuite);
            id suite = CFDictionaryGetValue(r, kDSWifiCryptoSuite);
            CFDictionarySetValue(
                info, CFSTR("EncryptedParameters"),
                STKEncryptedParametersFromCryptoSuite(suite && CFGetTypeID(suite) == CFDictionaryGetTypeID()
                                                          ? static_cast<CFDictionaryRef>(suite)
                                                          : nullptr));
            accepted = true;
        }
    }
    display.lookingFor.clear();
    display.messageVisible = true;
    // The order decides which alert is shown: ad hoc before unsupported encryption, and both
    // before the request's own errors. The last case is a network that the device simply did not
    // find.
    if (accepted) {
        selected_ = info.get();
        Logging::WriteToLog("NetworkChooserUIController::shouldAllowToContinue :: network accepted\n");
    } else if (adhoc) {
        alert("ad hoc network");
    } else if (!unsupportedType.empty()) {
        context_->presentAlert(
            STKMakePaneAlert("unsupported encryption", STKEncryptionTypeName(unsupportedType)), [](long) {});
    } else if (result.code == kDSErrorRadioOff) {
        currentAction_ = 2;
        enableContinueAfterRadioSheet_ = true;
        radioOffAlert();
    } else if (DSErrorIsUnreachable(result.code)) {
        alert("device not reachable");
    } else {
        context_->presentAlert(STKMakePaneAlert("network unavailable", shown), [this](long c) {
            // The default answer looks for the same network again, and on success goes to the next
            // pane itself, as the button press that started this has already been answered. Any
            // other answer scans for the list anew.
            if (c == kSTKAlertDefault) {
                if (shouldAllowToContinue()) {
                    context_->addGoBackPluginName(kSTKWiFiPaneNames[kSTKPaneSelectNetwork]);
                    setupDataStoreObject();
                    context_->gotoNextPane();
                }
            } else {
                reloadNwList();
            }
        });
    }
    context_->setIsButtonEnabled(1, true);
    context_->setIsButtonEnabled(2, true);
    // While the radio alert is up the press must stay remembered, because closing the alert uses
    // it to resume Continue.
    if (!radioSheetUp_) {
        button1Clicked_ = false;
    }
    changed();
    return accepted;
}

void NetworkChooserUIController::setupDataStoreObject() {
    // No network dictionary (nothing could be checked) stores nothing: never a null entry.
    if (selected_) {
        context_->setPluginDataStoreObjct(selected_.get(), kSTKWiFiNetworkInfo);
    }
    Logging::WriteToLog("Writing model info : \n##########################################\n");
}

// The press is noted before the check, which may end in the radio alert and be resumed from there.
// True lets the pane be left; by then this pane has been recorded for Go Back and the network
// stored.
bool NetworkChooserUIController::performButton1Action() {
    button1Clicked_ = true;
    if (!shouldAllowToContinue()) {
        return false;
    }
    context_->addGoBackPluginName(kSTKWiFiPaneNames[kSTKPaneSelectNetwork]);
    setupDataStoreObject();
    return true;
}

// Works from the pane recorded last for Go Back. In the wireless flow the answer is true if there
// is none, or if it is the Mac settings pane and that cannot be loaded. Outside both flows it is
// false.
bool NetworkChooserUIController::performButton2Action() {
    CFStringRef last = context_->goBackPaneName();
    bool lastIsMac = last != nullptr && CFEqual(last, kSTKWiFiPaneNames[kSTKPaneConfirmMacSettings]);
    bool answer = false;
    if (isSetupOverWirelessFlow()) {
        answer = last == nullptr || (lastIsMac && !context_->isConfirmMacPaneCanBeLoaded());
    }
    if (STKBoolValue(context_->pluginDataStoreObjectForKey(CFSTR("DataStore_MDNLFlow")))) {
        bool lastIsDevice =
            last != nullptr && CFEqual(last, kSTKWiFiPaneNames[kSTKPaneConfirmDeviceSettings]);
        // Replaces the wireless flow's answer when both apply. Here the device settings pane also
        // counts if the device is not on USB: with that pane recorded and no cable, the answer is
        // true.
        answer = last == nullptr || (lastIsDevice && !context_->isDeviceConnectedToUSB()) ||
                 (lastIsMac && !context_->isConfirmMacPaneCanBeLoaded());
    }
    return answer;
}
