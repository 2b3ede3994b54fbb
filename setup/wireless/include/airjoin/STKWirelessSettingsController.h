#pragma once
// The inner pane that offers to put the device on this computer's current Wi-Fi network: it is
// passed over when that network cannot be offered; it shows the network's name, mode and encryption,
// fills in the key only from the saved connection of that very network (asked of NetworkManager) or
// from the setup over the device's own access point, and shows a filled-in key in clear only after a
// new authorisation. Continue asks the device to look for the network; the user may choose another.

#include <airjoin/STKWiFiPane.h>
#include <airjoin/WirelessSettingsAccessor.h>

#include <memory>

class STKWirelessSettingsController : public STKWiFiPane {
public:
    explicit STKWirelessSettingsController(STKWiFiPaneContext* context);

    CFStringRef paneName() const override { return CFSTR("Pane_ConfirmMacSettings"); }
    bool willShowView() override;
    void didEnterPluginView() override { viewLoaded(); }
    bool performButton1Action() override;
    bool performButton2Action() override;

    // The principal's isConfirmMacPaneCanBeLoaded.
    bool confirmMacPaneCanBeLoaded() { return hasEnoughInformation(); }
    bool hasEnoughInformation();

    // A person's actions.
    void selectionChangeInMatrix(int tag);
    void showTyping(bool on);
    void keyEdited(const std::string& text);

    // The network dictionary for this computer's network (null, with an alert up, when the device
    // cannot join it); autoreleased.
    CFMutableDictionaryRef networkInfo();

    struct Display {
        std::string ssid, mode, encryption; // shown texts
        bool keyEnabled = true;
        bool showTyping = false;
        bool showTypingEnabled = true;
        std::string key;                // the visible key field's text
        std::string keyRule;            // what the key must be for the encryption
        bool keyRefused = false;        // the key typed does not follow it
        bool showTypingRefused = false; // showing the key in clear was not allowed
        int matrixTag = 0;
        bool progressVisible = false;
        std::string progressText;
    } display;
    bool keyIsFilledIn() const { return filledIn_; }

    // Where the network, its secret and the permission to show it come from (tests give their own).
    WirelessSettingsAccessor::Reader reader = QVWiFiReadCurrentState;
    std::function<bool(const std::string& connection, std::string& secret)> secretSource =
        QVWiFiCopyConnectionSecret;
    std::function<bool()> authorizeSecretDisplay = QVWiFiAuthorizeSecretDisplay;

private:
    void setControls();
    void updateUIFields();
    void viewLoaded();
    void setContinueEnableStatus();
    bool getAdaptorInfo();
    void radioOffAlertClosed(long code);
    void stopProgress();
    bool encryptionShowsNone() const;

    std::unique_ptr<WirelessSettingsAccessor> accessor_;
    std::string ssidBytes_;
    std::string adaptorId_;
    bool radioActive_ = false, deviceConnected_ = false, transferred_ = false;
    bool filledIn_ = false; // the key field holds a key this pane filled in
    bool revealed_ = false; // a new authorisation allowed it to be shown in clear
};
