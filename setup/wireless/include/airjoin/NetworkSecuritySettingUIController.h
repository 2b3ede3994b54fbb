#pragma once
// The security settings pane: asks for the key of the chosen network when it is encrypted and its
// key is not known yet; and the formatter of key fields, which keeps control characters out.

#include <airjoin/STKWiFiPane.h>

#include <string>

class STKStringFormatter {
public:
    // The text with control characters removed from both ends.
    static std::string stringForObjectValue(const std::string& utf8);
    // YES exactly when the text holds no control character.
    static bool isPartialStringValid(const std::string& utf8);
};

// What a network's key must be for its encryption type (as the device names it), checked before the
// key is sent: WPA personal ("WPA_PSK", "WPA_TKIP" and any "..._PSK") 8 to 63 bytes of text or 64
// hexadecimal digits; WEP 5 or 13 characters or 10 or 26 hexadecimal digits; any other type a key that
// is not empty.
class STKNetworkKeyRule {
public:
    static bool isAcceptable(const std::string& deviceType, const std::string& key);
    // The rule as people read it, from the strings; "" for a type without one.
    static std::string ruleText(const std::string& deviceType);
};

class NetworkSecuritySettingUIController : public STKWiFiPane {
public:
    explicit NetworkSecuritySettingUIController(STKWiFiPaneContext* context) : STKWiFiPane(context) {}

    CFStringRef paneName() const override { return CFSTR("Pane_SecuritySettings"); }
    bool willShowView() override;
    bool performButton1Action() override;
    bool performButton2Action() override { return false; }

    bool doesNetworkRequiresAuthentication();
    // A person's edit of the key field (refused, NO, when it holds a control character). Continue is
    // enabled once the key follows the rule of the network's encryption.
    bool keyEdited(const std::string& utf8);
    // The encryption type as shown: its name in the strings (STKEncryptionTypeName); "None" without a type.
    static std::string encryptionTypeShown(CFStringRef type);

    struct Display {
        std::string prompt; // names the network the key is for
        std::string encryption;
        std::string key;         // shown as dots
        std::string keyRule;     // what the key must be
        bool keyRefused = false; // a key was typed that does not follow the rule
    } display;

private:
    void setSecurityKeyToModel();
    std::string deviceType_;
};
