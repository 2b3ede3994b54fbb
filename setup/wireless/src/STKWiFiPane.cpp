/*
 * Gives the wireless panes their requests to the device, their alerts and their button set-up, all
 * by way of context_. request builds a dictionary from the device and the inputs and sends it;
 * readAdaptor and turnOnRadio are built on it, and resend sends such a dictionary again under
 * another type. The usual order is readAdaptor first, since its report holds the adaptor id that
 * turnOnRadio needs. Failures come back as codes, and alert turns an alert name into the text
 * shown by way of STKMakePaneAlert.
 */
#include <airjoin/STKResponseAccessors.h>
#include <airjoin/STKWiFiPane.h>
#include <airjoin/STKWiFiStrings.h>

#include <foundation/NSAutoreleasePool.h>

STKDeviceSetupResult STKWiFiPane::request(DSSettingsType type,
                                          std::vector<std::pair<CFStringRef, CFTypeRef>> inputs,
                                          CFMutableDictionaryRef* out) {
    // Cleared first, so that the early return below leaves the caller with null and not an old
    // pointer.
    if (out != nullptr) {
        *out = nullptr;
    }
    CFDictionaryRef device = STKDeviceDictionaryOf(context_);
    CFStringRef path = context_->deviceSetupPluginPath();
    if (device == nullptr || path == nullptr) {
        return {};
    }
    CFMutableDictionaryRef r = STKCreateDeviceSetupRequest(type, device);
    for (auto& [key, value] : inputs) {
        // An input with a null value is left out of the request, so callers can pass optional
        // values without testing them.
        if (value != nullptr) {
            CFDictionarySetValue(r, key, value);
        }
    }
    STKDeviceSetupResult result = STKPerformDeviceSetupRequest(path, r);
    // The answer is read from the same dictionary that carried the request, so a caller that wants
    // it gets the dictionary autoreleased: it must not release it, and must retain it to keep it
    // beyond the pool. Otherwise it is released here.
    if (out != nullptr) {
        *out = static_cast<CFMutableDictionaryRef>(const_cast<void*>(CFAutorelease(r)));
    } else {
        CFRelease(r);
    }
    return result;
}

// Takes a dictionary that request handed out. Whatever it already holds goes out again; just the
// settings type is overwritten.
STKDeviceSetupResult STKWiFiPane::resend(CFMutableDictionaryRef r, DSSettingsType type) {
    CFStringRef path = context_->deviceSetupPluginPath();
    if (r == nullptr || path == nullptr) {
        return {};
    }
    // The number is read from the enum's own storage as 32 bits, so DSSettingsType has to stay
    // exactly that wide.
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &type);
    CFDictionarySetValue(r, kDSSettingsType, n);
    CFRelease(n);
    return STKPerformDeviceSetupRequest(path, r);
}

// The report has three levels: not answered, with just a code; answered but no adaptor found; and
// found, with presence and state filled in.
STKAdaptorReport STKWiFiPane::readAdaptor() {
    STKAdaptorReport report;
    CFMutableDictionaryRef r = nullptr;
    STKDeviceSetupResult result = request(kDSSettingsTypeWifiAdapterList, {}, &r);
    report.code = result.code;
    if (!result.succeeded()) {
        // If the request was not made there is no code from the device, so the unreachable code
        // takes its place. A request that was made but failed keeps the device's own code.
        if (!result.made) {
            report.code = kDSErrorUnreachable;
        }
        return report;
    }
    // Set before the list is examined: a device that replied without a usable list still counts as
    // having answered, with found left false.
    report.answered = true;
    id answer = CFDictionaryGetValue(r, kDSWifiAdapterList);
    if (answer == nullptr || CFGetTypeID(answer) != CFDictionaryGetTypeID()) {
        return report;
    }
    NSRef<GetAdaptorListResponseAccessor*> reader = NSRef<GetAdaptorListResponseAccessor*>::adopt(
        GetAdaptorListResponseAccessor::alloc()->initWithAdaptorListResponse(
            static_cast<CFDictionaryRef>(answer)));
    for (CFIndex i = 0; i < reader->numberOfAdaptorsAvailable(); ++i) {
        std::string type = STKUTF8(reader->typeOfAdaptorAtIndex(i));
        for (char& c : type) {
            // The cast to unsigned char is needed because tolower is undefined for negative
            // values. Lowering the case lets "WiFiEmbedded" match "wifiembedded" below.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (type != "wifiembedded" && type != "wifiaccessory") {
            continue;
        }
        // The id is stored before presence is tested, so a Wi-Fi adaptor without a presence leaves
        // its id in the report while found stays false. If an embedded adaptor has no presence and
        // the accessory after it has one, the accessory's id overwrites the first and the loop
        // ends there.
        report.adaptorId = STKUTF8(reader->idOfAdaptorAtIndex(i));
        if (reader->presenceOfAdaptorAtIndex(i) == nullptr) {
            continue;
        }
        report.found = true;
        report.presence = STKUTF8(reader->presenceOfAdaptorAtIndex(i));
        report.state = STKUTF8(reader->stateOfAdaptorAtIndex(i));
        break;
    }
    return report;
}

// Returns the device's code if the request was made. It is also 0 when the id is empty or the
// request could not be made, so 0 alone does not show that the device was asked.
long STKWiFiPane::turnOnRadio(const std::string& adaptorId) {
    if (adaptorId.empty()) {
        return 0;
    }
    CFStringRef id = STKCreateString(adaptorId);
    STKDeviceSetupResult result = request(kDSSettingsTypeWifiRadioOn, {{kDSWifiAdopterID, id}});
    CFRelease(id);
    if (!result.made) {
        return 0;
    }
    return result.code;
}

// The swap to "answer too large" relies on the code of the latest request, so a pane should raise
// this alert before it sends another. An empty callback is replaced by one that does nothing, so
// the context is handed something it can call.
void STKWiFiPane::alert(const std::string& name, std::function<void(long)> done) {
    // A device that answered more than can be read is connected: asking for USB would mislead.
    const std::string shown =
        name == "device not reachable" && STKLastDeviceSetupCode() == kDSErrorAnswerTooLarge
            ? "answer too large"
            : name;
    context_->presentAlert(
        STKMakePaneAlert(shown), done ? std::move(done) : [](long) {});
}

// Takes four letters, one for each of buttons 1 to 4, plus the terminating null. E is enabled, D
// disabled, H disabled and hidden; another character shows the button and leaves its enabled state
// alone. "EDH-" enables 1, disables 2, hides 3 and merely shows 4.
void STKWiFiPane::setButtons(const char (&states)[5]) {
    for (int b = 1; b <= 4; ++b) {
        char state = states[b - 1];
        if (state == 'E' || state == 'D' || state == 'H') {
            context_->setIsButtonEnabled(b, state == 'E');
        }
        context_->setIsButtonHidden(b, state == 'H');
    }
}

void STKWiFiPane::setTitle(const std::string& key) {
    CFStringRef title = STKCreateString(STKLocalizedString(key));
    context_->setInnerPaneTitle(title);
    CFRelease(title);
}

// Also blanks the subtitle. A count of 2 sets the titles from the keys Button1 and Button2 and
// leaves buttons 3 and 4 as they were.
void STKWiFiPane::setOwnButtonTitles(int count) {
    context_->setInnerPaneSubTitle(CFSTR(""));
    for (int b = 1; b <= count; ++b) {
        CFStringRef t = STKCreateString(STKLocalizedString("Button" + std::to_string(b)));
        context_->setButtonTitle(b, t);
        CFRelease(t);
    }
}

bool STKWiFiPane::isSetupOverWirelessFlow() const {
    return STKBoolValue(context_->pluginDataStoreObjectForKey(kSTKDataStoreWSOWSetupFlow));
}

// Names are matched exactly, and an unknown one returns an alert with just its name set. Branches
// that assign no buttons keep the defaults of STKPaneAlert. value matters to two alerts: the
// encryption type and the network name.
STKPaneAlert STKMakePaneAlert(const std::string& name, const std::string& value) {
    STKPaneAlert a;
    a.name = name;
    const std::string notReady = "Device Not Ready";
    if (name == "answer too large") {
        a.title = STKLocalizedString("DEVICE_ANSWER_TOO_LARGE_TITLE");
        a.text = STKLocalizedString("DEVICE_ANSWER_TOO_LARGE");
    } else if (name == "device not reachable") {
        a.title = "Device Not Connected";
        a.text =
            "To configure the network settings of the selected device, please connect it temporarily via "
            "USB. The device can be disconnected from the USB once the network settings are transferred.";
    } else if (name == "adaptor not default") {
        a.title = notReady;
        a.text = "Wi-Fi will not work with the Ethernet Cable attached. Please remove the cable to continue.";
    } else if (name == "radio off") {
        a.title = notReady;
        a.text =
            "The wireless transmitter in the device is turned OFF. To complete wireless network set-up, it "
            "will be turned ON automatically.";
        a.defaultButton = "OK";
        a.alternateButton = "Cancel";
    } else if (name == "accessory missing") {
        a.title = notReady;
        a.text =
            "Wi-Fi USB dongle is not plugged-in to the device. Please connect the accessory to continue.";
    } else if (name == "ad hoc network") {
        a.title = "The specified network cannot be used because it is an ad-hoc network and cannot provide "
                  "internet access";
        a.text =
            "Please specify a wireless network created by a router or choose a wired network connection.";
    } else if (name == "unsupported encryption") {
        a.title = "Unsupported Network";
        a.text = STKReplacePlaceholder(
            "\"<%Encryption_Type%>\" encryption type is not supported. Please choose another network.",
            "<%Encryption_Type%>", value);
    } else if (name == "network unavailable") {
        a.title = "Network Unavailable";
        // The placeholder is replaced after the lookup, so each translation has to keep it spelled
        // exactly like this.
        a.text = STKReplacePlaceholder(STKLocalizedString("Network Unavailable Description"), "<%Nw SSID%>",
                                       value);
        a.defaultButton = "Retry";
        a.alternateButton = "Change Network";
    } else if (name == "skip wireless") {
        a.title = STKLocalizedString("WiFi_Skip_Alert_Title");
        a.text = STKLocalizedString("WiFi_Skip_Alert_Desc");
        // The default button takes the title of Button2 and the alternate that of Button1, the
        // reverse of their numbering.
        a.defaultButton = STKLocalizedString("Button2");
        a.alternateButton = STKLocalizedString("Button1");
    } else if (name == "unsupported network") {
        a.title = STKLocalizedString("UNSUPPORTED_NETWORK_ALERT_TITLE");
        a.text = STKLocalizedString("UNSUPPORTED_NETWORK_ALERT_MESSAGE");
        a.defaultButton = STKLocalizedString("Button1");
        a.alternateButton = "Cancel";
    } else if (name == "self-assigned address") {
        a.title = STKLocalizedString("WiFi_Auto_IP_Detected_Title");
        a.text = STKLocalizedString("WiFi_Auto_IP_Detected_Desc");
        a.defaultButton = STKLocalizedString("Button2_AutoIP");
        a.alternateButton = STKLocalizedString("Button1");
    }
    return a;
}
