// The security pane: when it shows, how it shows the encryption, the key it hands on, and the key
// formatter's rule on control characters.

#include "pane_context_util.h"

#include <airjoin/NetworkSecuritySettingUIController.h>
#include <airjoin/STKSecret.h>

namespace {

using airjointest::Dict;
using airjointest::Joined;
using airjointest::TestPaneContext;
using airjointest::UTF8;

} // namespace

// Drives the security pane through a test context that stands in for its host, then checks the key
// rule and the key formatter on their own. The context's store carries the data: a test puts the
// network dictionary there, willShowView reads it, and the first button's action puts the typed
// key back into it. A key passes two separate checks on the way, one on its characters at each
// edit and one on its length and form for the encryption type. The context also records the title,
// the button states and the way back, which the tests read afterwards.
TEST(SecurityPane, ItShowsOnlyForAnEncryptedNetworkWhoseKeyIsNotKnown) {
    struct Case {
        const char* network; // the network dictionary, "" for none
        bool takenOver;      // this computer's network and key were taken over
        bool shows;
        const char* shown;
    } cases[] = {
        {"<dict><key>EncryptionType</key><string>WPA_PSK</string></dict>", false, true, "WPA Personal"},
        {"<dict><key>EncryptionType</key><string>WPA_PSK</string></dict>", true, false, ""},
        {"<dict><key>EncryptionType</key><string>WEP</string></dict>", false, true, "WEP"},
        {"<dict><key>EncryptionType</key><string>None</string></dict>", false, false, ""},
        {"<dict><key>SSID</key><string>Home</string></dict>", false, false, ""},
        {"", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.network) + (c.takenOver ? " taken over" : ""));
        TestPaneContext context;
        // An empty string leaves the network key unset in the store, which is a different case
        // from a dictionary without an encryption type. The pane stays hidden for both.
        if (*c.network) {
            context.setPluginDataStoreObjct(Dict(c.network), kSTKWiFiNetworkInfo);
        }
        // The store has to be filled before willShowView is called, as the decision rests on it. A
        // true value hides the pane even for the WPA network that shows it when the value is
        // false.
        context.setPluginDataStoreObjct(c.takenOver ? kCFBooleanTrue : kCFBooleanFalse,
                                        CFSTR("STKConfirmWifiSettingsStatus"));
        NetworkSecuritySettingUIController pane(&context);
        EXPECT_EQ(pane.willShowView(), c.shows);
        // What the pane displays is checked just when it shows, so the empty text in the other
        // rows is a filler and no expectation.
        if (c.shows) {
            EXPECT_EQ(pane.display.encryption, c.shown);
            EXPECT_EQ(context.title, "Security Settings");
            EXPECT_FALSE(context.enabled[1]);
        }
    }
    // A type the strings do not name reads with spaces.
    EXPECT_EQ(NetworkSecuritySettingUIController::encryptionTypeShown(CFSTR("WPA2_Enterprise_X")),
              "WPA2 Enterprise X");
    // A null type reads the same as an open network, so the caller needs no check of its own.
    EXPECT_EQ(NetworkSecuritySettingUIController::encryptionTypeShown(nullptr), "None");
}

TEST(SecurityPane, TheTypedKeyGoesIntoTheNetworkDictionaryAsASecret) {
    TestPaneContext context;
    context.setPluginDataStoreObjct(Dict("<dict><key>SSID</key><string>Home</string><key>EncryptionType</key>"
                                         "<string>WPA_PSK</string></dict>"),
                                    kSTKWiFiNetworkInfo);
    NetworkSecuritySettingUIController pane(&context);
    ASSERT_TRUE(pane.willShowView());
    EXPECT_EQ(pane.display.prompt, "Enter the security key of the network \"Home\".");
    // The result of keyEdited says whether the text may stand in the field, not whether it is a
    // complete key. "correct" is accepted as typing in progress, while the button stays off and
    // keyRefused is set.
    EXPECT_TRUE(pane.keyEdited("correct"));
    EXPECT_FALSE(context.enabled[1]) << "7 characters are no WPA key";
    EXPECT_TRUE(pane.display.keyRefused);
    // The action checks the key again itself, so a short key is not handed on even when the action
    // is called with the button off.
    EXPECT_FALSE(pane.performButton1Action());
    EXPECT_TRUE(pane.keyEdited("correct horse"));
    EXPECT_TRUE(context.enabled[1]);
    EXPECT_FALSE(pane.display.keyRefused);
    EXPECT_TRUE(pane.keyEdited(""));
    EXPECT_FALSE(context.enabled[1]);
    EXPECT_FALSE(pane.display.keyRefused) << "an empty field is no refusal yet";
    // The line break makes the edit itself fail, unlike the short key above. The next edit is
    // accepted, so a refused one does not block the field.
    EXPECT_FALSE(pane.keyEdited("line\n"));
    EXPECT_TRUE(pane.keyEdited("with inner spaces"));
    EXPECT_TRUE(pane.performButton1Action());
    EXPECT_EQ(Joined(context.goBack), "Pane_SecuritySettings");
    auto info = static_cast<CFDictionaryRef>(context.pluginDataStoreObjectForKey(kSTKWiFiNetworkInfo));
    ASSERT_NE(info, nullptr);
    // The SSID is still there, so the key is added to the network's data and does not replace it.
    EXPECT_EQ(UTF8(CFDictionaryGetValue(info, CFSTR("SSID"))), "Home");
    // The key is stored as an STKSecret and not as a plain string, so its text has to be asked for
    // through revealedString. The null check must come before that call.
    auto* key = NSObjectCast<STKSecret>(CFDictionaryGetValue(info, kSTKWiFiNetworkSecurityKey));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(UTF8(key->revealedString()), "with inner spaces");
    // Coming back after a refused key: the field is empty again and Continue off.
    ASSERT_TRUE(pane.willShowView());
    // The key handed on earlier is not put back into the field, and its presence in the store did
    // not keep the pane from showing again.
    EXPECT_EQ(pane.display.key, "");
    EXPECT_FALSE(context.enabled[1]);
    EXPECT_FALSE(pane.performButton2Action());
}

// The rules written out: WPA personal 8 to 63 bytes or 64 hexadecimal digits (IEEE 802.11i, as
// NetworkManager checks it); WEP 5 or 13 characters or 10 or 26 hexadecimal digits; others not empty.
TEST(SecurityPane, AKeyIsCheckedByItsEncryptionsRule) {
    // The hexadecimal samples use small letters in one and capitals in another, so both must be
    // accepted. A 64-character key of "a" passes where one of "k" fails, which shows that at this
    // length the digits decide.
    const std::string hex64(64, 'a'), hex26(26, 'F'), hex10 = "0123456789";
    // The accented rows tell bytes from characters. For WPA, 7 characters in 8 bytes reach the
    // minimum of 8; for WEP, 5 characters in 6 bytes match the length of 5. Counting both types
    // the same way would break one of the rows.
    struct Case {
        const char* type;
        std::string key;
        bool acceptable;
    } cases[] = {
        {"WPA_PSK", "1234567", false},
        {"WPA_PSK", "12345678", true},
        {"WPA_PSK", std::string(63, 'k'), true},
        {"WPA_PSK", std::string(64, 'k'), false},
        {"WPA_PSK", hex64, true},
        {"WPA_PSK", std::string(63, 'a') + "g", false},
        {"WPA_PSK", std::string(65, 'a'), false},
        {"WPA_PSK", "caf\xc3\xa9 ol", true}, // 7 characters, 8 bytes
        {"WPA_TKIP", "short", false},
        {"WPA2_PSK", "12345678", true},
        {"WEP", "abcde", true},
        {"WEP", "abcdef", false},
        {"WEP", "abcdefghijklm", true},
        {"WEP", hex10, true},
        {"WEP", "012345678g", false},
        {"WEP", hex26, true},
        {"WEP", std::string(27, 'a'), false},
        {"WEP", "caf\xc3\xa9s", true}, // 5 characters
        {"WPA_Enterprise", "x", true},
        {"WPA_Enterprise", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.key);
        EXPECT_EQ(STKNetworkKeyRule::isAcceptable(c.type, c.key), c.acceptable);
    }
    EXPECT_EQ(STKNetworkKeyRule::ruleText("WPA_PSK"),
              "A WPA key has 8 to 63 characters, or 64 hexadecimal digits.");
    EXPECT_EQ(STKNetworkKeyRule::ruleText("WEP"),
              "A WEP key has 5 or 13 characters, or 10 or 26 hexadecimal digits.");
    // No rule text exists for this type, yet isAcceptable still refuses an empty key for it, so an
    // empty text does not mean that anything goes.
    EXPECT_EQ(STKNetworkKeyRule::ruleText("WPA_Enterprise"), "");
}

TEST(SecurityPane, TheKeyFormatterRefusesControlCharactersAnywhere) {
    // Validity looks at the whole text, while the shown form is trimmed at the ends only. So
    // "in\x01side" is refused and still shown unchanged. When adding rows, note that a hexadecimal
    // digit straight after a \x escape is read as part of the escape.
    struct Case {
        std::string text;
        bool valid;
        std::string shown; // with control characters removed from both ends
    } cases[] = {
        {"correct horse", true, "correct horse"},
        {"key\n", false, "key"},
        {"\tkey", false, "key"},
        {"in\x01side", false, "in\x01side"},
        {"del\x7f", false, "del"},
        {"c1\xc2\x85", false, "c1"},          // U+0085, a C1 control
        {"para\xe2\x80\xa9", false, "para"},  // U+2029
        {"caf\xc3\xa9", true, "caf\xc3\xa9"}, // U+00E9 is no control
        {"", true, ""},
        {"\n\r", false, ""},
    };
    for (const Case& c : cases) {
        // The two functions are checked independently: "\tkey" is not valid, but formatting it
        // still gives "key". The empty text is valid, which lets a user clear the field.
        EXPECT_EQ(STKStringFormatter::isPartialStringValid(c.text), c.valid) << c.text;
        EXPECT_EQ(STKStringFormatter::stringForObjectValue(c.text), c.shown) << c.text;
    }
}
