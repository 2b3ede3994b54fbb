/*
 * Turns one reading of the computer's Wi-Fi state into the names and the verdict that the setup
 * pane uses. The constructor takes the reading through the supplied function; hasSuffiecientInfo
 * then narrows the verdict to networks the setup accepts.
 */
#include <airjoin/WirelessSettingsAccessor.h>

#include <regex>

WirelessSettingsAccessor::WirelessSettingsAccessor(Reader reader) : reader_(std::move(reader)) {
    getWirelessInfo();
}

bool WirelessSettingsAccessor::getWirelessInfo() {
    // Cleared first, so a failed reading leaves empty strings and an insufficient verdict, not old
    // values.
    state_ = QVWiFiState();
    ssid_.clear();
    mode_.clear();
    encryption_.clear();
    channel_ = 0;
    sufficient_ = false;
    if (!reader_ || !reader_(state_) || !state_.hasInterface) {
        return false;
    }
    if (state_.associated) {
        ssid_ = state_.ssid;
        encryption_ = EncryptionTypeOf(state_);
        mode_ = CommunicationModeOf(state_.mode);
        channel_ = QVWiFiChannelOfFrequency(state_.frequencyMHz);
    }
    // The interface's power state.
    sufficient_ = state_.radioOn;
    return sufficient_;
}

std::string WirelessSettingsAccessor::EncryptionTypeOf(const QVWiFiState& s) {
    // Joins both flag sets, so a mixed WPA/WPA2 network is judged by either. PSK is tested before
    // 802.1X: a network offering both becomes "WPA_PSK".
    uint32_t sec = s.wpaFlags | s.rsnFlags;
    if (sec == 0) {
        if ((s.apFlags & kQVWiFiAPFlagPrivacy) == 0) {
            return "None";
        }
        // Privacy without WPA: WEP, static unless the saved connection uses 802.1X.
        return s.keyManagement == "ieee8021x" ? "DynamicWEP" : "WEP";
    }
    if (sec & kQVWiFiSecKeyMgmtPSK) {
        return "WPA_PSK"; // WPA and WPA2 personal alike
    }
    if (sec & kQVWiFiSecKeyMgmt8021X) {
        return (s.rsnFlags & kQVWiFiSecKeyMgmt8021X) ? "WPA2_Enterprise" : "WPA_Enterprise";
    }
    // SAE-only (WPA3) and opportunistic encryption are none of the device's types.
    return "Unknown";
}

std::string WirelessSettingsAccessor::CommunicationModeOf(uint32_t mode) {
    switch (mode) {
    case kQVWiFiModeInfra:
        return "Infrastructure";
    case kQVWiFiModeAdhoc:
        return "Adhoc";
    case kQVWiFiModeAP:
        return "Access Point";
    default:
        return "Unknown";
    }
}

// The whole name must match: "QV-Setup-A1-Vela" does, while "QV-Setup-A-Vela" has one hex digit
// too few.
bool WirelessSettingsAccessor::IsPrinterSetupNetwork(const std::string& ssid) {
    static const std::regex setup("QV-Setup-[01234567890abcdefABCDEF]{2}-.*");
    static const std::regex print("QV-Print-[01234567890abcdefABCDEF]{2}-.*");
    return std::regex_match(ssid, setup) || std::regex_match(ssid, print);
}

// The checks only ever lower the verdict, so repeated calls agree until the next reading.
bool WirelessSettingsAccessor::hasSuffiecientInfo() {
    if (sufficient_ && (ssid_.empty() || IsPrinterSetupNetwork(ssid_))) {
        sufficient_ = false;
    }
    if (sufficient_) {
        // Channels above 14 lie outside the 2.4 GHz band.
        if (channel_ > 14) {
            sufficient_ = false;
        }
        for (unsigned char c : ssid_) {
            if (c < 0x20 || c == 0x7f) {
                sufficient_ = false;
            }
        }
    }
    if (mode_ == "Adhoc") {
        sufficient_ = false;
    }
    // Turns away "DynamicWEP", both enterprise types and "Unknown".
    if (sufficient_ && encryption_ != "None" && encryption_ != "WEP" && encryption_ != "WPA_PSK") {
        sufficient_ = false;
    }
    return sufficient_;
}
