/*
 * Runs the setup step in which the user types a network's security key. The network dictionary in
 * the plug-in data store decides whether the step appears and which key rule applies: willShowView
 * copies its encryption type into deviceType_, and later calls judge the key by that copy. So
 * willShowView has to run before an edit or a button press is handled. An edit that passes the
 * character check lands in display.key and switches button 1, whose action writes the key, wrapped
 * as an STKSecret, into a fresh copy of the network dictionary.
 */
#include <airjoin/Logging.h>
#include <airjoin/NetworkSecuritySettingUIController.h>
#include <airjoin/STKSecret.h>
#include <airjoin/STKUnicodeUtility.h>
#include <airjoin/STKWiFiStrings.h>

#include <installerplugin/STKConstants.h>

#include <corefoundation/QVHexDigits.h>

namespace {

// A control character: C0, DEL, or C1 (U+0080 to U+009F, two bytes in UTF-8), and the line and
// paragraph separators.
size_t ControlLengthAt(const std::string& s, size_t i) {
    // char may be signed; without the cast a byte from 0x80 up could be negative and pass the test
    // for below 0x20.
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) {
        return 1;
    }
    // U+0085 is C2 85 and gives 2, while U+00A0 is C2 A0 and gives 0. A lone C2 at the end of the
    // string counts as no control.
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
    // Steps back over continuation bytes (10xxxxxx) to the lead byte: for C3 A9 the byte A9 raises
    // n to 2 and C3 stops the loop. end must be at least 1, which the caller's loop condition
    // ensures.
    size_t n = 1;
    while (n < end && (static_cast<unsigned char>(s[end - n]) & 0xc0) == 0x80) {
        ++n;
    }
    return n;
}

} // namespace

// Trims control characters from both ends and leaves inner ones: "\tab\ncd\r\n" becomes "ab\ncd".
// When the string holds nothing else, begin reaches end, the second loop does not run and the
// result is empty.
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
        // The control character has to fill the whole last character, so the two lengths must
        // agree before it is cut.
        if (ControlLengthAt(s, end - n) != n) {
            break;
        }
        end -= n;
    }
    return s.substr(begin, end - begin);
}

bool STKStringFormatter::isPartialStringValid(const std::string& s) {
    // Stepping by single bytes cannot misfire inside a character, since a continuation byte (0x80
    // to 0xBF) is none of the values ControlLengthAt starts from.
    for (size_t i = 0; i < s.size(); ++i) {
        if (ControlLengthAt(s, i) != 0) {
            return false;
        }
    }
    return true;
}

namespace {

enum class KeyKind { WPA, WEP, Other };

KeyKind KindOf(const std::string& type) {
    auto endsWith = [&](const char* tail) {
        std::string t = tail;
        // The size test comes first because the subtraction would wrap for a type shorter than the
        // tail.
        return type.size() >= t.size() && type.compare(type.size() - t.size(), t.size(), t) == 0;
    };
    // The tail test lets in types such as "WPA2_PSK"; "WPA_TKIP" lacks that tail and has to be
    // named. Case matters.
    if (type == "WPA_PSK" || type == "WPA_TKIP" || endsWith("_PSK")) {
        return KeyKind::WPA;
    }
    return type == "WEP" ? KeyKind::WEP : KeyKind::Other;
}

// True for an empty string, so callers test the length as well.
bool AllHex(const std::string& s) {
    for (unsigned char c : s) {
        if (QVHexDigitValue(c) < 0) {
            return false;
        }
    }
    return true;
}

size_t Characters(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) {
        // Counts the bytes that start a character, so a two-byte letter adds 1.
        n += (c & 0xc0) != 0x80;
    }
    return n;
}

} // namespace

bool STKNetworkKeyRule::isAcceptable(const std::string& type, const std::string& key) {
    switch (KindOf(type)) {
    case KeyKind::WPA:
        // A passphrase (hashed by the device, so counted in bytes, as NetworkManager counts it) or the
        // 256-bit key itself.
        return (key.size() >= 8 && key.size() <= 63) || (key.size() == 64 && AllHex(key));
    case KeyKind::WEP: {
        // Text keys are counted in characters, hex keys in bytes. Ten hex digits spell 5 bytes and
        // 26 spell 13, the same two key lengths; ten characters that are not all hex are refused.
        size_t n = Characters(key);
        return n == 5 || n == 13 || ((key.size() == 10 || key.size() == 26) && AllHex(key));
    }
    case KeyKind::Other:
        break;
    }
    return !key.empty();
}

std::string STKNetworkKeyRule::ruleText(const std::string& type) {
    switch (KindOf(type)) {
    case KeyKind::WPA:
        return STKLocalizedString("KEY_RULE_WPA");
    case KeyKind::WEP:
        return STKLocalizedString("KEY_RULE_WEP");
    case KeyKind::Other:
        break;
    }
    return "";
}

std::string NetworkSecuritySettingUIController::encryptionTypeShown(CFStringRef type) {
    return STKEncryptionTypeName(STKUTF8(type));
}

// True only for a dictionary whose encryption type is a string other than "None"; missing or
// malformed data reads as no authentication. willShowView relies on these type checks for its own
// casts.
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
    // Cleared before the authentication test, so a key typed for an earlier network is gone even
    // when this one needs none.
    display.key.clear();
    if (!doesNetworkRequiresAuthentication()) {
        return false;
    }
    context_->setIsButtonHidden(4, true);
    setTitle("Security Settings");
    // Both casts go unchecked because doesNetworkRequiresAuthentication has just tested the same
    // two objects.
    auto info = static_cast<CFDictionaryRef>(context_->pluginDataStoreObjectForKey(kSTKWiFiNetworkInfo));
    auto type = static_cast<CFStringRef>(CFDictionaryGetValue(info, kSTKWiFiNetworkEncryptionType));
    deviceType_ = STKUTF8(type);
    display.encryption = encryptionTypeShown(type);
    display.keyRule = STKNetworkKeyRule::ruleText(deviceType_);
    display.keyRefused = false;
    // The network the key is for, as the list showed it.
    CFTypeRef ssid = CFDictionaryGetValue(info, kSTKWiFiNetworkSSID);
    if (ssid == nullptr) {
        ssid = CFDictionaryGetValue(info, CFSTR("SSID")); // the scan entry's own
    }
    std::string name;
    if (ssid != nullptr && CFGetTypeID(ssid) == CFStringGetTypeID()) {
        name = STKUTF8(ConvertToUnicodeString(static_cast<CFStringRef>(ssid)));
    }
    display.prompt = STKReplacePlaceholder(STKLocalizedString("SECURITY_KEY_PROMPT"), "<%Nw SSID%>", name);
    changed();
    return true;
}

// Returning false leaves display.key, the refusal flag and the button as they were.
bool NetworkSecuritySettingUIController::keyEdited(const std::string& utf8) {
    if (!STKStringFormatter::isPartialStringValid(utf8)) {
        return false;
    }
    display.key = utf8;
    // For a WPA type, "abc" is refused and disables button 1, "abcdefgh" has 8 bytes and enables
    // it, and an empty field disables it without counting as refused.
    bool acceptable = STKNetworkKeyRule::isAcceptable(deviceType_, display.key);
    // An empty field is not yet a refusal; a key that breaks the rule never reaches the device.
    display.keyRefused = !display.key.empty() && !acceptable;
    context_->setIsButtonEnabled(1, acceptable);
    changed();
    return true;
}

void NetworkSecuritySettingUIController::setSecurityKeyToModel() {
    id info = context_->pluginDataStoreObjectForKey(kSTKWiFiNetworkInfo);
    if (info == nullptr || CFGetTypeID(info) != CFDictionaryGetTypeID() ||
        !STKNetworkKeyRule::isAcceptable(deviceType_, display.key)) {
        return;
    }
    // The stored dictionary is typed as immutable, so the key goes into a copy that keeps the
    // other entries and then replaces it in the store.
    CFMutableDictionaryRef copy =
        CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(info));
    CFStringRef key = STKCreateString(display.key);
    CFDictionarySetValue(copy, kSTKWiFiNetworkSecurityKey, NSId(STKSecret::secretWithString(key)));
    CFRelease(key);
    context_->setPluginDataStoreObjct(copy, kSTKWiFiNetworkInfo);
    CFRelease(copy);
}

bool NetworkSecuritySettingUIController::performButton1Action() {
    if (!STKNetworkKeyRule::isAcceptable(deviceType_, display.key)) {
        return false; // Continue is disabled for it; a press that comes anyway stays here
    }
    setSecurityKeyToModel();
    context_->addGoBackPluginName(kSTKWiFiPaneNames[kSTKPaneSecuritySettings]);
    return true;
}
