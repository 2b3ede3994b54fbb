/*
 * Looks up localized texts for std::string keys, fills placeholders and makes encryption types
 * readable.
 */
#include <airjoin/STKWiFiHandler.h>
#include <airjoin/STKWiFiPaneContext.h>
#include <airjoin/STKWiFiStrings.h>

#include <foundation/NSAutoreleasePool.h>

std::string STKLocalizedString(const std::string& key) {
    NSAutoreleasePool pool;
    NSRef<CFStringRef> k = NSRef<CFStringRef>::adopt(STKCreateString(key));
    return STKUTF8(STKWiFiHandler::localizedString(k));
}

std::string STKReplacePlaceholder(std::string text, const std::string& placeholder,
                                  const std::string& value) {
    // The search resumes after the inserted value, so a placeholder inside that value is left as
    // it is.
    for (size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
    return text;
}

std::string STKEncryptionTypeName(const std::string& deviceType) {
    if (deviceType.empty()) {
        return STKLocalizedString("None");
    }
    std::string name = STKLocalizedString(deviceType);
    // A result equal to the key counts as untranslated: "WPA2_PSK" is then shown as "WPA2 PSK".
    if (name == deviceType) {
        for (char& c : name) {
            if (c == '_') {
                c = ' ';
            }
        }
    }
    return name;
}
