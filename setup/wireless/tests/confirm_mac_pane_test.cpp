// This computer's network pane with NetworkManager played by python3-dbusmock on a private bus: which
// networks are offered and with what encryption, where the key comes from (only the saved connection
// of that very network), showing a filled-in key only after a new authorisation, and Continue's
// directed scan at the simulated printer.

#include "nm_mock.h"
#include "pane_context_util.h"
#include "printersim_util.h"

#include <airjoin/STKSecret.h>
#include <airjoin/STKWirelessSettingsController.h>

#include <map>

namespace {

using airjointest::Joined;
using airjointest::PrinterSim;
using airjointest::TestPaneContext;
using airjointest::UTF8;

// Checks the pane that offers this computer's own network to the printer. A case describes the
// computer's Wi-Fi as a short JSON text, Bus::put() brings it onto a private bus, and a new pane
// with a test context then reads it from there. The order of calls matters: willShowView() decides
// whether the network is offered and with what encryption, didEnterPluginView() fills in the saved
// key, and performButton1Action() asks the simulated printer and stores the result. The tests read
// the pane's display values and what the context recorded.
class ConfirmMacPane : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before each test. Where no bus can be started, the skip keeps the test body from
        // running.
        if (!nmtest::Bus::start()) {
            GTEST_SKIP() << "no private bus with dbusmock's NetworkManager (dbus-daemon, python3-dbusmock)";
        }
    }
};

// NetworkManager's flags, written out from its documentation: privacy 0x1; pairwise WEP40 0x1,
// WEP104 0x2, TKIP 0x4, CCMP 0x8; group TKIP 0x40, CCMP 0x80; key management PSK 0x100, 802.1X 0x200,
// SAE 0x400.
const char kWPAPersonal[] = R"("flags": 1, "wpa": 324, "rsn": 0)";    // 0x144: TKIP, group TKIP, PSK
// The flags are written in decimal because JSON has no hexadecimal numbers. Here 392 is 256 + 128
// + 8: PSK, group CCMP and pairwise CCMP.
const char kWPA2Personal[] = R"("flags": 1, "wpa": 0, "rsn": 392)";   // 0x188: CCMP, group CCMP, PSK
const char kWPAEnterprise[] = R"("flags": 1, "wpa": 580, "rsn": 0)";  // 0x244: TKIP, 802.1X
const char kWPA2Enterprise[] = R"("flags": 1, "wpa": 0, "rsn": 648)"; // 0x288: CCMP, 802.1X
// 1160 is 1024 + 128 + 8. SAE is set without PSK, so none of the encryption values the pane knows
// fits and "Unknown" is expected.
const char kWPA3[] = R"("flags": 1, "wpa": 0, "rsn": 1160)";          // 0x488: CCMP, SAE only

// The fields are joined by the caller with commas. The flag constants have no comma at either end,
// so the text before them has to end in one.
std::string Net(const std::string& fields) {
    return "{" + fields + "}";
}

// The name people read for the device's encryption value, as the product's strings give it.
std::string Shown(const std::string& type) {
    // Keeps the case tables in the device's own values while the pane is compared by what people
    // read.
    static const std::map<std::string, std::string> names = {{"None", "None"},
                                                             {"WEP", "WEP"},
                                                             {"WPA_PSK", "WPA Personal"},
                                                             {"DynamicWEP", "Dynamic WEP"},
                                                             {"WPA_Enterprise", "WPA Enterprise"},
                                                             {"WPA2_Enterprise", "WPA2 Enterprise"},
                                                             {"Unknown", "Unknown"}};
    // Throws for a value that is not in the table, so a mistyped case fails instead of comparing
    // with an empty name.
    return names.at(type);
}

} // namespace

TEST_F(ConfirmMacPane, TheNetworkIsOfferedByItsSecurityModeAndChannel) {
    struct Case {
        const char* name;
        std::string network;
        // What willShowView() must return. Enterprise, WPA3-only, ad hoc and 5180 MHz networks are
        // turned down. A setup network is recognised by two hexadecimal digits after "QV-Setup-":
        // "3f" is turned down, whereas "3" is an ordinary name.
        bool offered;
        // Checked for networks that are not offered too, so the one on channel 36 still shows its
        // WPA encryption. WEP and dynamic WEP have the same flags and are told apart by the key
        // management of the saved connection.
        const char* encryption; // as the pane shows it
    } cases[] = {
        {"open", Net(R"("ssid": "Cafe", "flags": 0, "connectionSsid": "Cafe")"), true, "None"},
        {"WEP", Net(R"("ssid": "Old", "flags": 1, "keyMgmt": "none")"), true, "WEP"},
        {"dynamic WEP", Net(R"("ssid": "Old", "flags": 1, "keyMgmt": "ieee8021x")"), false, "DynamicWEP"},
        {"WPA personal", Net(std::string(R"("ssid": "Home", "keyMgmt": "wpa-psk", )") + kWPAPersonal), true,
         "WPA_PSK"},
        {"WPA2 personal", Net(std::string(R"("ssid": "Home", "keyMgmt": "wpa-psk", )") + kWPA2Personal), true,
         "WPA_PSK"},
        {"WPA enterprise", Net(std::string(R"("ssid": "Corp", "keyMgmt": "wpa-eap", )") + kWPAEnterprise),
         false, "WPA_Enterprise"},
        {"WPA2 enterprise", Net(std::string(R"("ssid": "Corp", "keyMgmt": "wpa-eap", )") + kWPA2Enterprise),
         false, "WPA2_Enterprise"},
        {"WPA3 only", Net(std::string(R"("ssid": "New", "keyMgmt": "sae", )") + kWPA3), false, "Unknown"},
        {"hidden WPA2",
         Net(std::string(R"("ssid": "Attic", "hidden": true, "keyMgmt": "wpa-psk", )") + kWPA2Personal), true,
         "WPA_PSK"},
        {"channel 36",
         Net(std::string(R"("ssid": "Fast", "frequency": 5180, "keyMgmt": "wpa-psk", )") + kWPA2Personal),
         false, "WPA_PSK"},
        {"ad hoc", Net(R"("ssid": "Peer", "flags": 0, "mode": 1)"), false, "None"},
        {"a printer's setup network", Net(R"("ssid": "QV-Setup-3f-Vela", "flags": 0)"), false, "None"},
        {"one hex digit is no setup network", Net(R"("ssid": "QV-Setup-3-Vela", "flags": 0)"), true, "None"},
        {"radio off", Net(R"("radio": false, "ssid": "Home", "flags": 0)"), false, "None"},
        {"not joined", Net(R"("associated": false)"), false, "Unknown"},
        {"no Wi-Fi", Net(R"("noDevice": true)"), false, "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bus must hold the new state before the pane is made, since the pane takes the
        // network from there.
        ASSERT_TRUE(nmtest::Bus::put(c.network));
        TestPaneContext context;
        STKWirelessSettingsController pane(&context);
        EXPECT_EQ(pane.willShowView(), c.offered);
        EXPECT_EQ(pane.display.encryption, Shown(c.encryption));
    }
}

TEST_F(ConfirmMacPane, TheKeyComesOnlyFromTheSavedConnectionOfThatNetwork) {
    struct Case {
        const char* name;
        std::string network;
        const char* encryption;
        // An empty string means that no key may be filled in. In the rows with "connectionSsid"
        // the saved connection belongs to another network, so its key must not be used even though
        // it is there to be read.
        const char* key; // filled in
    } cases[] = {
        {"its own connection",
         Net(std::string(R"("ssid": "Home", "keyMgmt": "wpa-psk", "secrets": {"psk": "correct horse"}, )") +
             kWPA2Personal),
         "WPA_PSK", "correct horse"},
        {"a connection of another name",
         Net(std::string(
                 R"("ssid": "Home", "connectionSsid": "Office", "keyMgmt": "wpa-psk", "secrets": {"psk": "office"}, )") +
             kWPA2Personal),
         "WPA_PSK", ""},
        {"no secret stored",
         Net(std::string(R"("ssid": "Home", "keyMgmt": "wpa-psk", "secrets": {}, )") + kWPA2Personal),
         "WPA_PSK", ""},
        // An unrelated saved item never turns an open network into WEP, nor gives it a key.
        {"open with another network's key",
         Net(R"("ssid": "Cafe", "flags": 0, "connectionSsid": "Home", "keyMgmt": "wpa-psk", "secrets": {"psk": "home"})"),
         "None", ""},
        {"WEP",
         Net(R"("ssid": "Old", "flags": 1, "keyMgmt": "none", "wepIndex": 1, "secrets": {"wep-key1": "bbbbb"})"),
         "WEP", "bbbbb"},
        {"hidden",
         Net(std::string(
                 R"("ssid": "Attic", "hidden": true, "keyMgmt": "wpa-psk", "secrets": {"psk": "stairway"}, )") +
             kWPA2Personal),
         "WPA_PSK", "stairway"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(nmtest::Bus::put(c.network));
        TestPaneContext context;
        STKWirelessSettingsController pane(&context);
        ASSERT_TRUE(pane.willShowView());
        EXPECT_EQ(pane.display.encryption, Shown(c.encryption));
        EXPECT_EQ(pane.display.key, "") << "no key before the pane is on screen";
        // The saved key is fetched at this step and not while the pane decides whether to show
        // itself.
        pane.didEnterPluginView();
        EXPECT_EQ(pane.display.key, c.key);
        // The first character is zero just for an empty string, so this asks whether the case
        // expects a key.
        EXPECT_EQ(pane.keyIsFilledIn(), *c.key != 0);
        EXPECT_FALSE(pane.display.showTyping);
        // Continue is usable with a key, or for an open network.
        EXPECT_EQ(context.enabled[1], *c.key != 0 || std::string(c.encryption) == "None");
    }
}

TEST_F(ConfirmMacPane, AFilledInKeyIsShownInClearOnlyAfterANewAuthorisation) {
    ASSERT_TRUE(nmtest::Bus::put(
        Net(std::string(R"("ssid": "Home", "keyMgmt": "wpa-psk", "secrets": {"psk": "correct horse"}, )") +
            kWPA2Personal)));
    // Each turn makes a new pane on the same network, so the refusal of the first turn cannot
    // affect the second.
    for (bool granted : {false, true}) {
        TestPaneContext context;
        STKWirelessSettingsController pane(&context);
        int asked = 0;
        // Takes the place of the question to polkit, so the answer can be chosen and the number of
        // questions counted.
        pane.authorizeSecretDisplay = [&] {
            ++asked;
            return granted;
        };
        ASSERT_TRUE(pane.willShowView());
        pane.didEnterPluginView();
        ASSERT_EQ(pane.display.key, "correct horse");
        pane.showTyping(true);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(pane.display.showTyping, granted);
        // A refusal is said, not just undone.
        EXPECT_EQ(pane.display.showTypingRefused, !granted);
        // A key the user typed anew is theirs to see.
        pane.keyEdited("");
        pane.keyEdited("typed");
        // Switched off and on again to make a fresh request. The count stays at 1, and the text is
        // shown even in the turn where the authorisation was refused.
        pane.showTyping(false);
        pane.showTyping(true);
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(pane.display.showTyping);
    }
    // Through polkit itself: refused unless it allows the action.
    ASSERT_TRUE(nmtest::Bus::put(R"({"polkit": []})"));
    TestPaneContext context;
    STKWirelessSettingsController pane(&context);
    ASSERT_TRUE(pane.willShowView());
    pane.didEnterPluginView();
    pane.showTyping(true);
    EXPECT_FALSE(pane.display.showTyping);
    EXPECT_TRUE(pane.display.showTypingRefused);
}

TEST_F(ConfirmMacPane, WithTheKeyEmptyContinueWaitsForAKeyOfTheRule) {
    ASSERT_TRUE(nmtest::Bus::put(
        Net(std::string(R"("ssid": "Home", "keyMgmt": "wpa-psk", "secrets": {}, )") + kWPA2Personal)));
    TestPaneContext context;
    STKWirelessSettingsController pane(&context);
    ASSERT_TRUE(pane.willShowView());
    pane.didEnterPluginView();
    EXPECT_FALSE(context.enabled[1]);
    EXPECT_EQ(pane.display.keyRule, "A WPA key has 8 to 63 characters, or 64 hexadecimal digits.");
    // A text that breaks the rule does more than leave Continue off: it is also marked as refused,
    // so the user sees why.
    pane.keyEdited("x");
    EXPECT_FALSE(context.enabled[1]) << "one character is no WPA key";
    EXPECT_TRUE(pane.display.keyRefused);
    // The action checks the key itself as well and does not rely on the button being off.
    EXPECT_FALSE(pane.performButton1Action());
    // Eight characters is the shortest key the rule allows.
    pane.keyEdited("xxxxxxxx");
    EXPECT_TRUE(context.enabled[1]);
    EXPECT_FALSE(pane.display.keyRefused);
    pane.keyEdited("");
    EXPECT_FALSE(context.enabled[1]);
    // The other choice in the matrix needs no key: the field is switched off and Continue becomes
    // usable although the key is still empty.
    pane.selectionChangeInMatrix(1);
    EXPECT_TRUE(context.enabled[1]);
    EXPECT_FALSE(pane.display.keyEnabled);
}

TEST_F(ConfirmMacPane, ContinueAsksTheDeviceForTheNetworkAndHandsOnTheKeyAsASecret) {
    const std::string adaptors =
        "<key>Adaptors</key><array><dict><key>AdaptorID</key><string>wifi0</string><key>AdaptorPresence</key>"
        "<string>PluggedIn</string><key>AdaptorState</key><string>ActiveLink</string><key>AdaptorType</key>"
        "<string>WifiEmbedded</string></dict></array>";
    // The printer sees the network "Home" with the same key as the computer's saved connection, so
    // the directed scan has something to find.
    const std::string home =
        "<key>Networks</key><array><dict><key>SSID</key><string>Home</string><key>BSSID</"
        "key><string>00:11:22:33:44:55"
        "</string><key>CommunicationMode</key><string>Infrastructure</string><key>EncryptionType</"
        "key><string>WPA_PSK"
        "</string><key>SignalStrength</key><real>4</real><key>Key</key><string>correct horse</string>"
        "<key>CrypoAlgorithm</key><string>AES</string></dict></array>";
    ASSERT_TRUE(nmtest::Bus::put(
        Net(std::string(R"("ssid": "Home", "keyMgmt": "wpa-psk", "secrets": {"psk": "correct horse"}, )") +
            kWPA2Personal)));
    {
        // The inner blocks give each half its own simulator, and the first has ended before the
        // second starts.
        PrinterSim sim("<dict>" + adaptors + home + "</dict>");
        ASSERT_TRUE(sim.ready());
        TestPaneContext context;
        // The pane sends its scan to this address, so it is set before Continue is pressed.
        context.setDevice(sim.address());
        STKWirelessSettingsController pane(&context);
        ASSERT_TRUE(pane.willShowView());
        pane.didEnterPluginView();
        EXPECT_TRUE(pane.performButton1Action());
        // Borrowed from the context's store, so it is not released here.
        auto info = static_cast<CFDictionaryRef>(context.pluginDataStoreObjectForKey(kSTKWiFiNetworkInfo));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(UTF8(CFDictionaryGetValue(info, kSTKWiFiNetworkSSID)), "Home");
        // The BSSID and the adaptor below match the simulated printer's description, which shows
        // that the scan result was stored along with the network's name.
        EXPECT_EQ(UTF8(CFDictionaryGetValue(info, CFSTR("BSSID"))), "00:11:22:33:44:55");
        EXPECT_EQ(UTF8(CFDictionaryGetValue(info, kSTKWiFiAdaptorId)), "wifi0");
        EXPECT_EQ(UTF8(CFDictionaryGetValue(info, CFSTR("EncryptedParameters"))), "TRUE");
        // The cast gives null for an object of another class, so a key stored as a plain string
        // would fail at the next line.
        auto* key = NSObjectCast<STKSecret>(CFDictionaryGetValue(info, kSTKWiFiNetworkSecurityKey));
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(UTF8(key->revealedString()), "correct horse");
        EXPECT_EQ(context.pluginDataStoreObjectForKey(CFSTR("STKConfirmWifiSettingsStatus")), kCFBooleanTrue);
        EXPECT_EQ(Joined(context.goBack), "Pane_ConfirmMacSettings");
        EXPECT_EQ(Joined(context.alerts), "");
    }
    {
        // The device does not see the network: Retry or Change Network.
        PrinterSim sim("<dict>" + adaptors + "</dict>");
        ASSERT_TRUE(sim.ready());
        TestPaneContext context;
        context.setDevice(sim.address());
        STKWirelessSettingsController pane(&context);
        ASSERT_TRUE(pane.willShowView());
        pane.didEnterPluginView();
        EXPECT_FALSE(pane.performButton1Action());
        ASSERT_EQ(Joined(context.alerts), "network unavailable");
        EXPECT_NE(context.alertUp()->text.find("\"Home\""), std::string::npos);
        // The alternate button is Change Network. The pane then asks for the selection pane
        // itself, since Continue has already returned false.
        ASSERT_TRUE(context.answer(kSTKAlertAlternate));
        EXPECT_EQ(Joined(context.moves), "action 1 | goto Pane_SelectNetwork");
        EXPECT_EQ(Joined(context.goBack), "Pane_ConfirmMacSettings");
        // Nothing may be stored after a failed scan, or the next pane would work with a network
        // the device cannot see.
        EXPECT_EQ(context.pluginDataStoreObjectForKey(kSTKWiFiNetworkInfo), nullptr);
    }
}
