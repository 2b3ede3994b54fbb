// This computer's Wi-Fi as NetworkManager tells it, against python3-dbusmock's NetworkManager: the
// values of the network joined now, the secret of the saved connection it joined, and polkit's
// answer to showing a secret.

#include "nm_mock.h"

#include <wlan/QVWiFiInterface.h>

namespace {

// Each test needs the mock bus, so SetUp skips instead of failing when it cannot start; GTEST_SKIP
// in SetUp also keeps the test body from running.
class WiFiInterface : public ::testing::Test {
protected:
    void SetUp() override {
        if (!nmtest::Bus::start()) {
            GTEST_SKIP() << "no private bus with dbusmock's NetworkManager (dbus-daemon, python3-dbusmock)";
        }
    }
};

} // namespace

TEST(WiFiChannel, FrequenciesOfTheThreeBandsGiveTheirChannels) {
    // 802.11's rule: 2.4 GHz channel n at 2407 + 5n MHz (14 at 2484), 5 GHz at 5000 + 5n, 6 GHz at 5950 + 5n.
    struct Case {
        uint32_t mhz;
        // The cases take in the edges: 2484 is off the 5 MHz grid and must give 14, 5825 is 5000 +
        // 5 x 165, and 5955, the first 6 GHz channel, starts again at 1. Frequencies outside the
        // bands, 900 and 0, give 0.
        int channel;
    } cases[] = {{2412, 1},   {2437, 6}, {2472, 13}, {2484, 14}, {5180, 36},
                 {5825, 165}, {5955, 1}, {900, 0},   {0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(QVWiFiChannelOfFrequency(c.mhz), c.channel) << c.mhz;
    }
}

TEST_F(WiFiInterface, TheJoinedNetworkComesWithTheSavedConnectionOfItsName) {
    ASSERT_TRUE(nmtest::Bus::put(R"({"ssid": "Home", "flags": 1, "wpa": 0, "rsn": 392, "frequency": 2462,
                                     "keyMgmt": "wpa-psk", "secrets": {"psk": "correct horse"}})"));
    QVWiFiState s;
    ASSERT_TRUE(QVWiFiReadCurrentState(s));
    EXPECT_TRUE(s.hasInterface);
    EXPECT_TRUE(s.radioOn);
    EXPECT_TRUE(s.associated);
    EXPECT_EQ(s.ssid, "Home");
    EXPECT_FALSE(s.hidden);
    EXPECT_EQ(s.apFlags, 1u);
    EXPECT_EQ(s.rsnFlags, 392u);
    EXPECT_EQ(s.mode, uint32_t(kQVWiFiModeInfra));
    EXPECT_EQ(s.frequencyMHz, 2462u);
    EXPECT_EQ(s.keyManagement, "wpa-psk");
    // An ASSERT, since the secret is looked up by this path and the rest of the test means nothing
    // without it.
    ASSERT_FALSE(s.connectionPath.empty());
    std::string secret;
    ASSERT_TRUE(QVWiFiCopyConnectionSecret(s.connectionPath, secret));
    EXPECT_EQ(secret, "correct horse");
}

TEST_F(WiFiInterface, AConnectionOfAnotherNameIsNotTheNetworksAndGivesNoSecret) {
    // The mock does hold a secret here, but under a connection named Office, so the test fails if
    // the reader takes a saved connection without comparing names.
    ASSERT_TRUE(nmtest::Bus::put(R"({"ssid": "Home", "flags": 1, "rsn": 392, "connectionSsid": "Office",
                                     "keyMgmt": "wpa-psk", "secrets": {"psk": "office key"}})"));
    QVWiFiState s;
    ASSERT_TRUE(QVWiFiReadCurrentState(s));
    EXPECT_EQ(s.ssid, "Home");
    EXPECT_TRUE(s.connectionPath.empty());
    EXPECT_EQ(s.keyManagement, "");
    std::string secret;
    // The path is empty at this point: the lookup must answer false and leave the caller's string
    // empty.
    EXPECT_FALSE(QVWiFiCopyConnectionSecret(s.connectionPath, secret));
    EXPECT_EQ(secret, "");
}

TEST_F(WiFiInterface, AHiddenNetworkTakesItsNameFromTheSavedConnection) {
    ASSERT_TRUE(nmtest::Bus::put(R"({"ssid": "Attic", "hidden": true, "flags": 1, "rsn": 392,
                                     "keyMgmt": "wpa-psk", "secrets": {"psk": "up the stairs"}})"));
    QVWiFiState s;
    ASSERT_TRUE(QVWiFiReadCurrentState(s));
    EXPECT_TRUE(s.hidden);
    EXPECT_EQ(s.ssid, "Attic");
    std::string secret;
    // Reading the secret through the same state shows that the connection that gave the name is
    // also the one recorded in connectionPath.
    ASSERT_TRUE(QVWiFiCopyConnectionSecret(s.connectionPath, secret));
    EXPECT_EQ(secret, "up the stairs");
}

TEST_F(WiFiInterface, AStaticWEPConnectionGivesTheKeyItSends) {
    // Key 0 is there as a decoy: wepIndex 2 selects wep-key2, so a reader that takes the first key
    // would answer aaaaa.
    ASSERT_TRUE(nmtest::Bus::put(R"({"ssid": "Old", "flags": 1, "keyMgmt": "none", "wepIndex": 2,
                                     "secrets": {"wep-key0": "aaaaa", "wep-key2": "ccccc"}})"));
    QVWiFiState s;
    ASSERT_TRUE(QVWiFiReadCurrentState(s));
    EXPECT_EQ(s.keyManagement, "none");
    std::string secret;
    ASSERT_TRUE(QVWiFiCopyConnectionSecret(s.connectionPath, secret));
    EXPECT_EQ(secret, "ccccc");
}

TEST_F(WiFiInterface, NoDeviceNoRadioAndNoAssociationReadAsSuch) {
    QVWiFiState s;
    ASSERT_TRUE(nmtest::Bus::put(R"({"noDevice": true})"));
    ASSERT_TRUE(QVWiFiReadCurrentState(s));
    EXPECT_FALSE(s.hasInterface);
    // The same state object is read into again, so hasInterface must turn from false back to true.
    // The interface is still reported with its radio off.
    ASSERT_TRUE(nmtest::Bus::put(R"({"radio": false, "associated": false})"));
    ASSERT_TRUE(QVWiFiReadCurrentState(s));
    EXPECT_TRUE(s.hasInterface);
    EXPECT_FALSE(s.radioOn);
    EXPECT_FALSE(s.associated);
    EXPECT_EQ(s.ssid, "");
}

TEST_F(WiFiInterface, ShowingASecretNeedsPolkitsYes) {
    ASSERT_TRUE(nmtest::Bus::put(R"({"polkit": []})"));
    EXPECT_FALSE(QVWiFiAuthorizeSecretDisplay());
    ASSERT_TRUE(nmtest::Bus::put(R"({"polkit": ["org.freedesktop.NetworkManager.settings.modify.system"]})"));
    EXPECT_TRUE(QVWiFiAuthorizeSecretDisplay());
    // The permission for the user's own connections is not enough; of the grants tried here, only
    // modify.system gives a yes.
    ASSERT_TRUE(nmtest::Bus::put(R"({"polkit": ["org.freedesktop.NetworkManager.settings.modify.own"]})"));
    EXPECT_FALSE(QVWiFiAuthorizeSecretDisplay());
}
