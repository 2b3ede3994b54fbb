#include <airjoin/Logging.h>
#include <airjoin/NetworkSecuritySettingUIController.h>
#include <airjoin/STKSecret.h>
#include <airjoin/STKWiFiStrings.h>

#include <installerplugin/STKConstants.h>

namespace {

// A control character: C0, DEL, or C1 (U+0080 to U+009F, two bytes in UTF-8), and the line and
// paragraph separators.
size_t ControlLengthAt(const std::string& s, size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) {
        return 1;
    }
    if (c == 0xc2 && i + 1 < s.size()) {
        auto d = static_cast<unsigned char>(s[i + 1]);
        if (d >= 0x80 && d <= 0x9f) {
            return 2;
        }
    }
    if (c == 0xe2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xa8 || static_cast<unsigned char>(s[i + 2]) == 0xa9)) {
        return 3;
    }
    return 0;
}

// The length of the character that ends at end (UTF-8).
size_t LastCharLength(const std::string& s, size_t end) {
    size_t n = 1;
    while (n < end && (static_cast<unsigned char>(s[end - n]) & 0xc0) == 0x80) {
        ++n;
    }
    return n;
}

} // namespace

std::string STKStringFormatter::stringForObjectValue(const std::string& s) {
    size_t begin = 0, end = s.size();
    while (begin < end) {
        size_t n = ControlLengthAt(s, begin);
        if (n == 0) {
            break;
        }
        begin += n;
    }
    while (end > begin) {
        size_t n = LastCharLength(s, end);
        if (ControlLengthAt(s, end - n) != n) {
            break;
        }
        end -= n;
    }
    return s.substr(begin, end - begin);
}

bool STKStringFormatter::isPartialStringValid(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (ControlLengthAt(s, i) != 0) {
            return false;
        }
    }
    return true;
}

std::string NetworkSecuritySettingUIController::encryptionTypeShown(CFStringRef type) {
    std::string t = STKUTF8(type);
    if (t.empty()) {
        return "None";
    }
    for (char& c : t) {
        if (c == '_') {
            c = ' ';
        }
    }
    return t;
}

bool NetworkSecuritySettingUIController::doesNetworkRequiresAuthentication() {
    id info = context_->pluginDataStoreObjectForKey(kSTKWiFiNetworkInfo);
    id type = info && CFGetTypeID(info) == CFDictionaryGetTypeID()
                  ? CFDictionaryGetValue(static_cast<CFDictionaryRef>(info), kSTKWiFiNetworkEncryptionType)
                  : nullptr;
    if (type != nullptr && CFGetTypeID(type) == CFStringGetTypeID() && !CFEqual(type, CFSTR("None"))) {
        return true;
    }
    Logging::WriteToLog("//==================================================\n"
                        "Skipping EncryptionPanel...\n"
                        "//==================================================\n");
    return false;
}

bool NetworkSecuritySettingUIController::willShowView() {
    if (STKBoolValue(context_->pluginDataStoreObjectForKey(CFSTR("STKConfirmWifiSettingsStatus")))) {
        return false;
    }
    setButtons("DEHD");
    display.key.clear();
    if (!doesNetworkRequiresAuthentication()) {
        return false;
    }
    context_->setIsButtonHidden(4, true);
    setTitle("Security Settings");
    id info = context_->pluginDataStoreObjectForKey(kSTKWiFiNetworkInfo);
    display.encryption = encryptionTypeShown(static_cast<CFStringRef>(
        CFDictionaryGetValue(static_cast<CFDictionaryRef>(info), kSTKWiFiNetworkEncryptionType)));
    changed();
    return true;
}

bool NetworkSecuritySettingUIController::keyEdited(const std::string& utf8) {
    if (!STKStringFormatter::isPartialStringValid(utf8)) {
        return false;
    }
    display.key = utf8;
    context_->setIsButtonEnabled(1, !display.key.empty());
    changed();
    return true;
}

void NetworkSecuritySettingUIController::setSecurityKeyToModel() {
    id info = context_->pluginDataStoreObjectForKey(kSTKWiFiNetworkInfo);
    if (info == nullptr || CFGetTypeID(info) != CFDictionaryGetTypeID() || display.key.empty()) {
        return;
    }
    CFMutableDictionaryRef copy =
        CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(info));
    CFStringRef key = STKCreateString(display.key);
    CFDictionarySetValue(copy, kSTKWiFiNetworkSecurityKey, NSId(STKSecret::secretWithString(key)));
    CFRelease(key);
    context_->setPluginDataStoreObjct(copy, kSTKWiFiNetworkInfo);
    CFRelease(copy);
}

bool NetworkSecuritySettingUIController::performButton1Action() {
    setSecurityKeyToModel();
    context_->addGoBackPluginName(kSTKWiFiPaneNames[kSTKPaneSecuritySettings]);
    return true;
}
