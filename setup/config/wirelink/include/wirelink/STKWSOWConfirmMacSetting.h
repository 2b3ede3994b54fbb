#pragma once
// The first pane: this computer's current Wi-Fi network and its key, which the printer will be given,
// with a more-info panel that shows the printer's access point, this computer's network and the key
// (as "*" strings of their lengths until the person ticks the box that shows them).
//
// Reading the network never shows an error itself: a network that cannot be read, or whose key cannot
// be read from the keychain, becomes "Configuration Failed" for the next pane, with the errors 200014
// (no readable keychain item) and 200015 (access refused, or no key in the item).

#include <wirelink/STKWSOWUIBaseSettings.h>
#include <wirelink/STKWirelessNetwork_WSOW.h>

class NSTextField;
class NSButton;
class NSPanel;

class STKWSOWConfirmMacSetting : public STKWSOWUIBaseSettings {
    QV_OBJECT_CLASS(STKWSOWConfirmMacSetting)
public:
    STKWSOWConfirmMacSetting();

    void loadUI() override;
    void loadUIBack() override;
    CFErrorRef performPluginAction() override;
    CFErrorRef performGoBackAction() override;
    void performMoreInfoAction() override;

    // Reads this computer's network and its key: null or the error (owned by the caller).
    CFErrorRef loadCurrentMacSettings();
    // Fills the more-info text from its format.
    void updateNetworkSettings();
    STKWirelessNetwork_WSOW* currentMacNetworkInfo() const { return mCurrentMacNetworkInfo; }

    // The nib's actions.
    void showSettings(id sender);
    void openWirelessLink(id sender);
    void moreInfoClose(id sender);
    void moreInfoSheetDidEnd(id sheet, id returnCode, id context);

    // The nib's elements (not retained: the plug-in's views hold them).
    NSTextField* m_ibConfirmMacSettingTextField = nullptr;
    NSPanel* m_ibMoreInfoPanel = nullptr; // retained by the pane
    NSButton* m_ibShowSettingsCheck = nullptr;
    NSButton* m_ibMoreInfoOKButton = nullptr;
    NSTextField* m_ibMoreInfoTextField = nullptr;
    NSTextField* m_ibMoreInfoTitleField = nullptr;
    NSButton* m_ibMoreLinkButton = nullptr;

protected:
    ~STKWSOWConfirmMacSetting() override;

private:
    NSRef<CFStringRef> m_MoreInfoString; // the more-info format while the panel's values are read
    NSRef<CFStringRef> moreInfoFormat_;  // the nib's text of the more-info field, taken once
    NSRef<STKWirelessNetwork_WSOW*> mCurrentMacNetworkInfo;
};
