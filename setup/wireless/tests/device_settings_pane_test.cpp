// The device's stored settings pane against the simulated printer: when it shows, the profile read on
// a worker, keeping the device's settings or replacing them, and which network dictionary follows.

#include "pane_context_util.h"
#include "printersim_util.h"

#include <airjoin/STKDeviceWirelessSettingsController.h>

namespace {

using airjointest::Joined;
using airjointest::PrinterSim;
using airjointest::TestPaneContext;
using airjointest::UTF8;

// Neither string has an enclosing dictionary, because Pane splices them into its own. Two profiles
// are stored, and the tests expect "Home", the first, to be the one displayed and published;
// "Older" is there so that picking the wrong entry shows up.
const std::string kProfile =
    "<key>Profiles</key><array><dict><key>SSID</key><string>Home</string><key>CommunicationMode</key>"
    "<string>Infrastructure</string><key>EncryptionType</key><string>WPA_PSK</string></dict>"
    "<dict><key>SSID</key><string>Older</string></dict></array>";
// A scan entry for the same name as the first profile. Its BSSID is absent from the profile, so
// finding one in the published dictionary proves that the scan entry took the profile's place.
const std::string kHomeSeen =
    "<key>Networks</key><array><dict><key>SSID</key><string>Home</string><key>BSSID</key>"
    "<string>00:11:22:33:44:55</string><key>EncryptionType</key><string>WPA_PSK</string><key>CrypoAlgorithm</"
    "key>"
    "<string>AES</string></dict></array>";

// The members are destroyed in reverse order, so the controller goes before the context whose
// address it was given. The data store entries are set before the controller is built, so it can
// find them from its construction on.
struct Pane {
    explicit Pane(const std::string& scenario, bool onNetwork = true, bool autoIP = false)
        : sim("<dict><key>ConnectionStatus</key><true/>" + scenario + "</dict>") {
        EXPECT_TRUE(sim.ready());
        context.setDevice(sim.address());
        context.setPluginDataStoreObjct(onNetwork ? kCFBooleanTrue : kCFBooleanFalse,
                                        CFSTR("IsDeviceConnectedToNetwork"));
        context.setPluginDataStoreObjct(autoIP ? kCFBooleanTrue : kCFBooleanFalse, CFSTR("IsAutoIPDetected"));
        pane = std::make_unique<STKDeviceWirelessSettingsController>(&context);
    }
    // Buttons 1 and 2 must be disabled as soon as the pane agrees to show, so they are checked
    // before RunUntil lets the read finish. A pane that declines starts no wait, and the caller
    // gets false at once.
    bool showAndRead() {
        bool shows = pane->willShowView();
        if (shows) {
            EXPECT_FALSE(context.enabled[1]);
            EXPECT_FALSE(context.enabled[2]);
            EXPECT_TRUE(airjointest::RunUntil([&] { return pane->readDone(); }));
        }
        return shows;
    }
    // The cast does not check the type, and the result is null when no network was published.
    // Tests that read entries from it assert that it is not null first.
    CFDictionaryRef network() {
        return static_cast<CFDictionaryRef>(context.pluginDataStoreObjectForKey(kSTKWiFiNetworkInfo));
    }
    PrinterSim sim;
    TestPaneContext context;
    std::unique_ptr<STKDeviceWirelessSettingsController> pane;
};

} // namespace

TEST(DeviceSettingsPane, ItShowsOnlyForADeviceOnUSBThatIsOnANetwork) {
    // Either store flag is enough to show the pane, and with both false it stays hidden. The last
    // case names ConnectionStatus again after the true that Pane writes, and counts on the later
    // value taking effect.
    struct Case {
        const char* name;
        std::string scenario;
        bool onNetwork, autoIP, shows;
    } cases[] = {
        {"on a network", kProfile, true, false, true},
        {"self-assigned address", kProfile, false, true, true},
        {"no network", kProfile, false, false, false},
        {"not on USB", "<key>ConnectionStatus</key><false/>" + kProfile, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pane p(c.scenario, c.onNetwork, c.autoIP);
        EXPECT_EQ(p.showAndRead(), c.shows);
        // The flag is expected in both outcomes, as false rather than missing when the pane
        // declines. The CFBoolean constants are singletons, so comparing pointers is enough.
        EXPECT_EQ(p.context.pluginDataStoreObjectForKey(CFSTR("IsDeviceSettingsPaneLoaded")),
                  c.shows ? kCFBooleanTrue : kCFBooleanFalse);
    }
}

TEST(DeviceSettingsPane, TheScanEntryOfTheProfilesNetworkReplacesTheProfile) {
    Pane p(kProfile + kHomeSeen);
    ASSERT_TRUE(p.showAndRead());
    EXPECT_EQ(p.pane->display.ssid, "Home");
    EXPECT_EQ(p.pane->display.mode, "Infrastructure");
    EXPECT_TRUE(p.context.enabled[1]);
    EXPECT_TRUE(p.context.enabled[2]);
    EXPECT_TRUE(p.pane->display.matrixEnabled);
    CFDictionaryRef info = p.network();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(UTF8(CFDictionaryGetValue(info, CFSTR("BSSID"))), "00:11:22:33:44:55");
    EXPECT_EQ(UTF8(CFDictionaryGetValue(info, CFSTR("EncryptedParameters"))), "FALSE");
    // The profile was read, then its network looked for by name.
    CFArrayRef got = p.sim.received();
    // Only a minimum is asserted, and the scan is taken from the end of the list, so additional
    // earlier requests would not break the test.
    ASSERT_GE(CFArrayGetCount(got), 2);
    auto scan = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(got, CFArrayGetCount(got) - 1));
    EXPECT_EQ(airjointest::Number(CFDictionaryGetValue(scan, CFSTR("Settings Type"))), 26);
    EXPECT_EQ(UTF8(CFDictionaryGetValue(scan, kSTKWiFiNetworkSSID)), "Home");
}

TEST(DeviceSettingsPane, ANetworkTheDeviceDoesNotSeeKeepsTheProfile) {
    Pane p(kProfile);
    ASSERT_TRUE(p.showAndRead());
    CFDictionaryRef info = p.network();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(UTF8(CFDictionaryGetValue(info, CFSTR("SSID"))), "Home");
    // This entry is "FALSE" when the scan entry is used, so its absence shows that the plain
    // profile was published.
    EXPECT_EQ(CFDictionaryGetValue(info, CFSTR("EncryptedParameters")), nullptr);
}

TEST(DeviceSettingsPane, WithoutAProfileOnlyGoBackIsLeft) {
    // The empty scenario still reports a connected device, so the pane shows and the read
    // completes, but it has no profile to display.
    Pane p("");
    ASSERT_TRUE(p.showAndRead());
    EXPECT_EQ(p.pane->display.ssid, "");
    EXPECT_EQ(p.pane->display.mode, "Unknown");
    EXPECT_FALSE(p.context.enabled[1]);
    EXPECT_TRUE(p.context.enabled[2]);
    EXPECT_EQ(p.network(), nullptr);
}

TEST(DeviceSettingsPane, KeepingGoesToTheConfiguringPaneAndReplacingGoesOn) {
    // Row 0 keeps the device's settings and row 1 replaces them. Each row gets a new Pane, so
    // recorded moves and stored flags cannot carry over.
    for (int row : {0, 1}) {
        Pane p(kProfile + kHomeSeen);
        ASSERT_TRUE(p.showAndRead());
        p.pane->selectRow(row);
        // Row 0 returns false and records its own jump to the configuring pane; row 1 returns true
        // and records no move.
        EXPECT_EQ(p.pane->performButton1Action(), row == 1);
        EXPECT_EQ(Joined(p.context.goBack), "Pane_ConfirmDeviceSettings");
        EXPECT_EQ(p.context.pluginDataStoreObjectForKey(CFSTR("IsDeviceSettingPaneUsed")),
                  row == 0 ? kCFBooleanTrue : kCFBooleanFalse);
        EXPECT_EQ(Joined(p.context.moves), row == 0 ? "action 1 | goto Pane_DeviceConfiguration" : "");
    }
}
