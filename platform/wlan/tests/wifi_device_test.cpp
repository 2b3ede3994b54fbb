// The Wi-Fi device over dbusmock's NetworkManager (nm_wifi.py): scans, joins with and without a key,
// a refused key, the radio off, leaving a network; and the values the layer derives (signal in dBm,
// the security numbering) against their rules written out here.

#include "nm_mock.h"
#include "nm_wifi_world.h"

#include <wlan/QVWiFiDevice.h>
#include <wlan/QVWiFiInterface.h>

#include <foundation/QVClock.h>

#include <cmath>
#include <map>

namespace {

using nmtest::CallRecorder;

// The networks of most tests: this computer's network (WPA2 personal), a printer's own open access
// point, and one of each other kind of security.
const char kWorld[] = R"({"accessPoints": [
  {"name": "home", "ssid": "Home", "flags": 1, "rsn": 392, "frequency": 2462, "strength": 70,
   "key": "correct horse"},
  {"name": "printer", "ssid": "QV-Vela7-1A2B3C", "frequency": 2412, "strength": 100},
  {"name": "office", "ssid": "Office", "flags": 1, "rsn": 648, "frequency": 5180, "strength": 40},
  {"name": "old", "ssid": "Old", "flags": 1, "frequency": 2437, "strength": 55, "key": "abcde"},
  {"name": "cafe", "ssid": "Cafe", "flags": 1, "wpa": 260, "frequency": 2437, "strength": 10, "key": "latte1234"},
  {"name": "new", "ssid": "New", "flags": 1, "rsn": 1160, "frequency": 5745, "strength": 90, "key": "x"},
  {"name": "party", "ssid": "Party", "mode": 1, "frequency": 2437, "strength": 0}]})";

// Unlike the location tests, each test here loads a world of its own with load(), since the
// networks, the radio and the device differ from test to test.
class WiFiDevice : public ::testing::Test {
protected:
    void SetUp() override {
        if (!nmtest::Bus::start()) {
            GTEST_SKIP() << "no private bus with dbusmock's NetworkManager (dbus-daemon, python3-dbusmock)";
        }
        recorder_ = std::make_unique<CallRecorder>();
        ASSERT_TRUE(recorder_->listening());
    }
    // Replaces the world, then clears the record so that the calls that built it are not counted
    // as the test's.
    void load(const std::string& world) {
        ASSERT_EQ(nmtest::LoadWorld(world), "");
        recorder_->clear();
    }
    // Waits for the signals still on their way before reading the record; reads such as
    // GetAllAccessPoints are left out.
    std::vector<std::string> calls() {
        recorder_->drain();
        return recorder_->methods();
    }
    std::unique_ptr<CallRecorder> recorder_;
    // Waits for a join's outcome take no time.
    QVScopedVirtualClock clock_{1000.0};
};

// The first network of that name, or an empty one when there is none. Callers that compare the
// name notice a missing network by its empty ssid.
QVWiFiNetwork Named(const std::vector<QVWiFiNetwork>& all, const std::string& ssid) {
    for (const QVWiFiNetwork& n : all) {
        if (n.ssid == ssid) {
            return n;
        }
    }
    return {};
}

} // namespace

TEST(WiFiSignal, TheStrengthInPercentGivesBackTheDBmOfNetworkManagersRule) {
    // NetworkManager: clamp the level to -100..-40 dBm, then 100 - 100 * |level + 40| / 60 (integer).
    for (int dbm = -100; dbm <= -40; ++dbm) {
        // The division drops the fraction: -42 dBm gives 100 - 200 / 60 = 97 percent, and 97
        // percent gives back -40 - 1.8, about -42. Less than one percent is lost, which is under
        // 0.6 dBm, hence the tolerance of 1.
        int percent = 100 - (100 * std::abs(dbm + 40)) / 60;
        EXPECT_NEAR(QVWiFiSignalDBmOfStrength(percent), dbm, 1) << dbm;
    }
    EXPECT_EQ(QVWiFiSignalDBmOfStrength(100), -40);
    EXPECT_EQ(QVWiFiSignalDBmOfStrength(0), -100);
    // Values outside 0 to 100 are held to the ends of the range and not carried on along the line.
    EXPECT_EQ(QVWiFiSignalDBmOfStrength(-5), -100);
    EXPECT_EQ(QVWiFiSignalDBmOfStrength(150), -40);
}

TEST(WiFiSecurityValue, EachNumberingNamesEverySecurity) {
    using S = QVWiFiSecurity;
    // Before 10.7: none 0, WEP 1, WPA 2, WPA2 3, WPA and WPA2 enterprise 4 and 5, WPS 6, dynamic WEP 7.
    // From 10.7: dynamic WEP moves to 4, the enterprise pair to 5 and 6, WPS to 7. Beyond: 8.
    const std::map<S, std::pair<int, int>> table = {
        {S::none, {0, 0}},         {S::wep, {1, 1}},           {S::wpaPersonal, {2, 2}},
        {S::wpa2Personal, {3, 3}}, {S::wpaEnterprise, {4, 5}}, {S::wpa2Enterprise, {5, 6}},
        {S::wps, {6, 7}},          {S::dynamicWEP, {7, 4}},    {S::other, {8, 8}},
    };
    // The flag picks the numbering: false for the first value of a pair, true for the second. The
    // same number can mean different things, as 4 is WPA enterprise in the first and dynamic WEP
    // in the second.
    for (const auto& [security, values] : table) {
        EXPECT_EQ(QVWiFiSecurityModeValue(security, false), values.first) << static_cast<int>(security);
        EXPECT_EQ(QVWiFiSecurityModeValue(security, true), values.second) << static_cast<int>(security);
    }
}

TEST_F(WiFiDevice, AScanListsEveryNetworkInRangeWithItsValues) {
    load(kWorld);
    QVWiFiDevice device;
    ASSERT_TRUE(device.isValid());
    EXPECT_EQ(device.interfaceName(), "wlan0");
    // The names can be asked for without a device object.
    EXPECT_EQ(QVWiFiDevice::interfaceNames(), std::vector<std::string>{"wlan0"});
    EXPECT_TRUE(device.powerOn());
    // Inactive means on but not joined: the radio is on and no profile of this world is active.
    EXPECT_EQ(device.interfaceState(), kQVWiFiStateInactive);
    std::vector<QVWiFiNetwork> all;
    // Without a name the scan answers with every access point in range, seven in this world.
    ASSERT_EQ(device.scan(nullptr, all), kQVWiFiOK);
    ASSERT_EQ(all.size(), 7u);
    // Channels follow from the world's frequencies: 2462 MHz is (2462 - 2407) / 5 = 11, and 5180
    // MHz is (5180 - 5000) / 5 = 36. "Old" has flags but neither wpa nor rsn and counts as WEP;
    // the printer has none of the three and counts as open.
    struct Expected {
        const char* ssid;
        QVWiFiSecurity security;
        int channel;
        int strength;
        bool ibss;
    } table[] = {
        {"Home", QVWiFiSecurity::wpa2Personal, 11, 70, false},
        {"QV-Vela7-1A2B3C", QVWiFiSecurity::none, 1, 100, false},
        {"Office", QVWiFiSecurity::wpa2Enterprise, 36, 40, false},
        {"Old", QVWiFiSecurity::wep, 6, 55, false},
        {"Cafe", QVWiFiSecurity::wpaPersonal, 6, 10, false},
        {"New", QVWiFiSecurity::other, 149, 90, false},
        {"Party", QVWiFiSecurity::none, 6, 0, true},
    };
    for (const Expected& e : table) {
        QVWiFiNetwork n = Named(all, e.ssid);
        // Fails when the scan missed the network, because Named() then gives an empty one.
        EXPECT_EQ(n.ssid, e.ssid);
        EXPECT_EQ(n.security, e.security) << e.ssid;
        EXPECT_EQ(n.channel, e.channel) << e.ssid;
        // dBm from NetworkManager's percent: -40 - 0.6 * (100 - percent).
        EXPECT_EQ(n.rssi, -40 - static_cast<int>(std::lround(0.6 * (100 - e.strength)))) << e.ssid;
        EXPECT_EQ(n.ibss, e.ibss) << e.ssid;
        EXPECT_EQ(n.opMode, e.ibss ? kQVWiFiOpModeIBSS : kQVWiFiOpModeStation) << e.ssid;
        EXPECT_FALSE(n.accessPointPath.empty());
    }
    // One request serves the whole list; the values of each access point are gathered by reads,
    // which are not shown here.
    EXPECT_EQ(calls(), (std::vector<std::string>{"RequestScan"}));
}

TEST_F(WiFiDevice, AScanForOneNameAsksForThatNameAndAnswersOnlyItsAccessPoints) {
    // The printer's access point comes up late: the first scan does not see it.
    load(R"({"accessPoints": [{"name": "home", "ssid": "Home"},
                              {"name": "printer", "ssid": "QV-Vela7-1A2B3C", "appearsAtScan": 2}]})");
    QVWiFiDevice device;
    std::string ssid = "QV-Vela7-1A2B3C";
    std::vector<QVWiFiNetwork> found;
    ASSERT_EQ(device.scan(&ssid, found), kQVWiFiOK);
    // A name that is not in range is an empty list with a good result, not an error, so a caller
    // can simply scan again.
    EXPECT_TRUE(found.empty());
    ASSERT_EQ(device.scan(&ssid, found), kQVWiFiOK);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].ssid, ssid);
    recorder_->drain();
    EXPECT_EQ(recorder_->methods(), (std::vector<std::string>{"RequestScan", "RequestScan"}));
    // The name goes into the request itself, so NetworkManager is asked to look for that network
    // and the answer is not merely filtered afterwards.
    EXPECT_EQ(recorder_->line("RequestScan", 1), "wlan0 RequestScan({'ssids': ['QV-Vela7-1A2B3C']})");
    // The list of access points is read anew after the second request, which is how the late one
    // is found. line() finds reads too, although methods() leaves them out.
    EXPECT_EQ(recorder_->line("GetAllAccessPoints", 1), "wlan0 GetAllAccessPoints()");
}

TEST_F(WiFiDevice, AJoinWithTheKeyHandsTheKeyToNetworkManagerInTheCallsSettings) {
    load(kWorld);
    QVWiFiDevice device;
    std::vector<QVWiFiNetwork> all;
    ASSERT_EQ(device.scan(nullptr, all), kQVWiFiOK);
    // Drops the scan's request so that only the calls of the join are compared below.
    recorder_->clear();
    std::string key = "correct horse";
    // The key is passed by pointer, and a null pointer means that none is given.
    ASSERT_EQ(device.associate(Named(all, "Home"), &key), kQVWiFiOK);
    EXPECT_EQ(device.interfaceState(), kQVWiFiStateRunning);
    QVWiFiNetwork now;
    ASSERT_TRUE(device.currentNetwork(now));
    EXPECT_EQ(now.ssid, "Home");
    EXPECT_EQ(now.security, QVWiFiSecurity::wpa2Personal);
    // The channel is worked out for the joined network as well, again from 2462 MHz.
    EXPECT_EQ(now.channel, 11);
    EXPECT_EQ(now.opMode, kQVWiFiOpModeStation);
    // No saved profile of the name: NetworkManager makes one with the key, from the call alone.
    recorder_->drain();
    std::vector<std::string> writes = recorder_->methods();
    ASSERT_EQ(writes, (std::vector<std::string>{"AddAndActivateConnection"}));
    std::string call = recorder_->line("AddAndActivateConnection");
    // The key management follows from the security the scan found, WPA2 personal, so the network
    // must come from the scan with that value set.
    EXPECT_NE(call.find("'802-11-wireless-security': {'key-mgmt': 'wpa-psk', 'psk': 'correct horse'}"),
              std::string::npos)
        << call;
    EXPECT_NE(call.find("'ssid': 'Home'"), std::string::npos) << call;
    EXPECT_NE(call.find("AccessPoint/home"), std::string::npos) << call;
    // The new profile takes the network's name as its id.
    EXPECT_NE(nmtest::ProfileText(nmtest::ActiveProfile()).find("'id': 'Home'"), std::string::npos);
}

TEST_F(WiFiDevice, ASavedProfileOfTheNameJoinsWithNetworkManagersOwnKey) {
    // The saved profile and the access point share the key "k1", so the join can work without the
    // caller knowing it.
    load(R"({"accessPoints": [{"name": "home", "ssid": "Home", "flags": 1, "rsn": 392, "key": "k1"}],
             "connections": [{"name": "home", "ssid": "Home", "keyMgmt": "wpa-psk", "psk": "k1"}]})");
    QVWiFiDevice device;
    std::vector<QVWiFiNetwork> all;
    ASSERT_EQ(device.scan(nullptr, all), kQVWiFiOK);
    recorder_->clear();
    // No key is given for a protected network: the saved profile supplies it.
    ASSERT_EQ(device.associate(all.at(0), nullptr), kQVWiFiOK);
    recorder_->drain();
    ASSERT_EQ(recorder_->methods(), (std::vector<std::string>{"ActivateConnection"}));
    // The arguments are the profile, the device and the access point. No settings are sent, so the
    // key does not appear in the call.
    EXPECT_EQ(
        recorder_->line("ActivateConnection"),
        "NetworkManager ActivateConnection(/org/freedesktop/NetworkManager/Settings/0, "
        "/org/freedesktop/NetworkManager/Devices/wlan0, /org/freedesktop/NetworkManager/AccessPoint/home)");
}

TEST_F(WiFiDevice, AWrongKeyIsRefusedAndLeavesTheDeviceOffTheNetwork) {
    load(kWorld);
    QVWiFiDevice device;
    std::vector<QVWiFiNetwork> all;
    ASSERT_EQ(device.scan(nullptr, all), kQVWiFiOK);
    std::string wrong = "incorrect horse";
    EXPECT_EQ(device.associate(Named(all, "Home"), &wrong), kQVWiFiKeyRefused);
    // A missing key on a network that needs one gives the same result as a wrong one.
    EXPECT_EQ(device.associate(Named(all, "Old"), nullptr), kQVWiFiKeyRefused);
    QVWiFiNetwork now;
    // After a refusal the device is not left half joined: it reports no network and goes back to
    // the inactive state.
    EXPECT_FALSE(device.currentNetwork(now));
    EXPECT_EQ(device.interfaceState(), kQVWiFiStateInactive);
    // The right one afterwards.
    std::string wep = "abcde";
    // Earlier refusals do not stand in the way of a later join, and the networks of the first scan
    // can still be used for it.
    EXPECT_EQ(device.associate(Named(all, "Old"), &wep), kQVWiFiOK);
    ASSERT_TRUE(device.currentNetwork(now));
    EXPECT_EQ(now.ssid, "Old");
    EXPECT_EQ(now.security, QVWiFiSecurity::wep);
}

TEST_F(WiFiDevice, ANetworkThatDropsTheFirstJoinTakesTheSecond) {
    // The access point turns away one join and takes the next; it is open, so no key is involved.
    load(R"({"accessPoints": [{"name": "printer", "ssid": "QV-Vela7-1A2B3C", "refusals": 1}]})");
    QVWiFiDevice device;
    std::vector<QVWiFiNetwork> all;
    ASSERT_EQ(device.scan(nullptr, all), kQVWiFiOK);
    // The result is the same as for a wrong key even on an open network. associate() does not try
    // again on its own, so the caller has to make the second attempt.
    EXPECT_EQ(device.associate(all.at(0), nullptr), kQVWiFiKeyRefused);
    EXPECT_EQ(device.associate(all.at(0), nullptr), kQVWiFiOK);
}

TEST_F(WiFiDevice, LeavingTheNetworkIsNoErrorWhenThereIsNone) {
    load(R"({"accessPoints": [{"name": "home", "ssid": "Home", "flags": 1, "rsn": 392, "key": "k1"}],
             "connections": [{"name": "home", "ssid": "Home", "keyMgmt": "wpa-psk", "psk": "k1", "active": true}]})");
    QVWiFiDevice device;
    QVWiFiNetwork now;
    ASSERT_TRUE(device.currentNetwork(now));
    EXPECT_EQ(now.ssid, "Home");
    // Success means that the device is off the network afterwards, whether or not it was on one
    // before.
    EXPECT_EQ(device.disassociate(), kQVWiFiOK);
    EXPECT_FALSE(device.currentNetwork(now));
    EXPECT_EQ(device.disassociate(), kQVWiFiOK);
    // The second request is sent too: the device does not first check whether there is a
    // connection to leave.
    EXPECT_EQ(calls(), (std::vector<std::string>{"Disconnect", "Disconnect"}));
}

TEST_F(WiFiDevice, WithTheRadioOffNothingScansOrJoins) {
    load(R"({"radio": false, "accessPoints": [{"name": "home", "ssid": "Home"}]})");
    QVWiFiDevice device;
    // A device with its radio off is still a valid device; only powerOn() tells the two cases
    // apart.
    ASSERT_TRUE(device.isValid());
    EXPECT_FALSE(device.powerOn());
    std::vector<QVWiFiNetwork> all;
    EXPECT_EQ(device.scan(nullptr, all), kQVWiFiPowerOff);
    QVWiFiNetwork home;
    // Built by hand because the scan gives no networks here, so associate() is tested on its own.
    home.ssid = "Home";
    EXPECT_EQ(device.associate(home, nullptr), kQVWiFiPowerOff);
    // The radio is checked before a scan or a join is asked for, so NetworkManager gets no such
    // call.
    EXPECT_TRUE(calls().empty());
}

TEST_F(WiFiDevice, WithoutAWiFiDeviceThereIsNoInterface) {
    load(R"({"noDevice": true})");
    EXPECT_TRUE(QVWiFiDevice::interfaceNames().empty());
    // The object can be made without a device behind it, and its methods then answer with failure
    // values.
    QVWiFiDevice device;
    EXPECT_FALSE(device.isValid());
    EXPECT_FALSE(device.powerOn());
    std::vector<QVWiFiNetwork> all;
    // A missing device gives the general failure and not "power off", although powerOn() is false
    // in both cases.
    EXPECT_EQ(device.scan(nullptr, all), kQVWiFiFailed);
}
