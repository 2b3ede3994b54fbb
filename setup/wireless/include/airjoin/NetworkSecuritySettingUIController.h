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

class NetworkSecuritySettingUIController : public STKWiFiPane {
public:
    explicit NetworkSecuritySettingUIController(STKWiFiPaneContext* context) : STKWiFiPane(context) {}

    CFStringRef paneName() const override { return CFSTR("Pane_SecuritySettings"); }
    bool willShowView() override;
    bool performButton1Action() override;
    bool performButton2Action() override { return false; }

    bool doesNetworkRequiresAuthentication();
    // A person's edit of the key field (refused, NO, when it holds a control character).
    bool keyEdited(const std::string& utf8);
    // The encryption type as shown: "_" as spaces; "None" without a type.
    static std::string encryptionTypeShown(CFStringRef type);

    struct Display {
        std::string encryption;
        std::string key; // shown as dots
    } display;

private:
    void setSecurityKeyToModel();
};
