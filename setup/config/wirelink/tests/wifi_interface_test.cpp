// The plug-in's Wi-Fi interface against dbusmock's NetworkManager (the Wi-Fi behaviour of
// platform/wlan's nm_wifi.py): this computer's network as a record on each system, scans, and the
// 30-second join with a key, with a wrong key, and with networks that need retries; the calls
// NetworkManager received, as dbusmock announced them. Waits run on a virtual clock.

#include "nm_mock.h"
#include "nm_wifi_world.h"

#include <wirelink/STKWifiNetworkInterface_WSOW.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/QVClock.h>

#include <algorithm>
#include <cstdio>

namespace {

// Checks the plug-in's Wi-Fi object from outside: by what it returns, what it logs and which calls
// reach the mock. A test describes the radio, access points and saved connections as a JSON world,
// loads it through the fixture, then asks an interface object for the current network, a scan or a
// join. The helpers turn Core Foundation results into plain strings and numbers, with fixed values
// for null. Loading a world also empties the list of recorded calls, so expected calls count from
// the latest load.
std::string UTF8(CFTypeRef s) {
    if (s == nullptr || CFGetTypeID(s) != CFStringGetTypeID()) {
        return "(none)";
    }
    char buf[512];
    CFStringGetCString(static_cast<CFStringRef>(s), buf, sizeof buf, kCFStringEncodingUTF8);
    return buf;
}

// Null gives -9999, which none of the expected values equals, so a missing number fails the
// comparison instead of passing as zero. Unlike UTF8, the type is not checked: a non-null argument
// must be a CFNumber.
long Long(CFTypeRef n) {
    long v = -9999;
    if (n != nullptr) {
        CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberLongType, &v);
    }
    return v;
}

// The string is autoreleased, so a pool must be in place (the fixture's pool_ in these tests) and
// the caller must not release it.
CFStringRef S(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
}

// No error reads as 0, so one comparison covers success and failure. The codes expected below are
// 1 for a network not found, 2 for no network joined, 4 for Wi-Fi off and 5 for a wrong key.
long Code(const NSRef<CFErrorRef>& e) {
    return e ? CFErrorGetCode(e.get()) : 0;
}

// A record with a name and a key, as the plug-in hands it to a join.
NSRef<STKWirelessNetwork_WSOW*> Record(const std::string& ssid, const char* key = nullptr) {
    NSRef<STKWirelessNetwork_WSOW*> r =
        NSRef<STKWirelessNetwork_WSOW*>::adopt(STKWirelessNetwork_WSOW::alloc()->init());
    r->setSsid(S(ssid));
    if (key != nullptr) {
        r->setPassword(S(key));
    }
    return r;
}

class WirelinkWiFi : public ::testing::Test {
protected:
    void SetUp() override {
        if (!nmtest::Bus::start()) {
            GTEST_SKIP() << "no private bus with dbusmock's NetworkManager (dbus-daemon, python3-dbusmock)";
        }
        recorder_ = std::make_unique<nmtest::CallRecorder>();
        // A recorder that hears nothing would let a check for no calls pass for the wrong reason,
        // so this is settled before the test starts.
        ASSERT_TRUE(recorder_->listening());
    }
    // LoadWorld answers with an empty string on success. A failed assertion here returns from
    // load, not from the test that called it, so the test goes on to its later checks.
    void load(const std::string& world) {
        ASSERT_EQ(nmtest::LoadWorld(world), "");
        recorder_->clear();
    }
    NSRef<STKWifiNetworkInterface_WSOW*> wifi(const char* version = "10.6.8") {
        return NSRef<STKWifiNetworkInterface_WSOW*>::adopt(
            STKWifiNetworkInterface_WSOW::alloc()->initWithSystemVersion(STKSystemVersion::parse(version)));
    }
    // Takes in announcements still waiting on the bus before reading the list. Reading does not
    // empty it, so a test can call this or count several times over the same calls.
    std::vector<std::string> writes() {
        recorder_->drain();
        return recorder_->methods();
    }
    long count(const std::string& method) {
        std::vector<std::string> w = writes();
        return std::count(w.begin(), w.end(), method);
    }
    NSAutoreleasePool pool_;
    std::unique_ptr<nmtest::CallRecorder> recorder_;
    QVScopedVirtualClock clock_{5000.0};
};

// The computer starts on Home under the right key, so a join with another key has a working
// connection to lose.
std::string Joined(const char* wpa2Key = "correct horse") {
    (void)wpa2Key;
    return R"({"accessPoints": [
      {"name": "home", "ssid": "Home", "flags": 1, "rsn": 392, "frequency": 2462, "strength": 70, "key": "correct horse"},
      {"name": "printer", "ssid": "QV-Vela7-1A2B3C", "frequency": 2412, "strength": 100}],
      "connections": [{"name": "home", "ssid": "Home", "keyMgmt": "wpa-psk", "psk": "correct horse", "active": true}]})";
}

} // namespace

TEST_F(WirelinkWiFi, ThisComputersNetworkBecomesARecordInTheTextsOfEachSystem) {
    // The network joined now, by its security: the record's texts and numbers on 10.6 and on 10.7.
    struct Case {
        const char* world;
        const char* security;
        // DynamicWEP and Unknown share type 7, so the number alone cannot tell them apart and the
        // text is compared as well.
        long type;
        bool adhoc;
    } cases[] = {
        {R"({"accessPoints": [{"name": "a", "ssid": "Net", "flags": 1, "rsn": 392, "frequency": 2462, "key": "k"}],
             "connections": [{"name": "c", "ssid": "Net", "keyMgmt": "wpa-psk", "psk": "k", "active": true}]})",
         "WPA_PSK", 6, false},
        {R"({"accessPoints": [{"name": "a", "ssid": "Net", "flags": 1, "rsn": 648, "frequency": 2462}],
             "connections": [{"name": "c", "ssid": "Net", "keyMgmt": "wpa-eap", "active": true}]})",
         "WPA2_Enterprise", 5, false},
        {R"({"accessPoints": [{"name": "a", "ssid": "Net", "flags": 1, "wpa": 520, "frequency": 2462}],
             "connections": [{"name": "c", "ssid": "Net", "keyMgmt": "wpa-eap", "active": true}]})",
         "WPA_Enterprise", 4, false},
        {R"({"accessPoints": [{"name": "a", "ssid": "Net", "flags": 1, "frequency": 2462}],
             "connections": [{"name": "c", "ssid": "Net", "keyMgmt": "ieee8021x", "active": true}]})",
         "DynamicWEP", 7, false},
        {R"({"accessPoints": [{"name": "a", "ssid": "Net", "flags": 1, "frequency": 2462, "key": "abcde"}],
             "connections": [{"name": "c", "ssid": "Net", "keyMgmt": "none", "psk": "abcde", "active": true}]})",
         "WEP", 2, false},
        {R"({"accessPoints": [{"name": "a", "ssid": "Net", "flags": 1, "rsn": 1160, "frequency": 2462}],
             "connections": [{"name": "c", "ssid": "Net", "keyMgmt": "sae", "active": true}]})",
         "Unknown", 7, false},
        {R"({"accessPoints": [{"name": "a", "ssid": "Net", "frequency": 2462}],
             "connections": [{"name": "c", "ssid": "Net", "active": true}]})",
         "None", 1, false},
    };
    for (const Case& c : cases) {
        load(c.world);
        for (const char* version : {"10.6.8", "10.8"}) {
            NSRef<STKWirelessNetwork_WSOW*> r;
            NSRef<CFErrorRef> e = wifi(version)->systemAssociatedNetworkInformation(r);
            ASSERT_FALSE(e) << c.security << " " << version;
            ASSERT_TRUE(r) << c.security;
            EXPECT_EQ(UTF8(r->ssid()), "Net");
            EXPECT_EQ(UTF8(r->securityMode()), c.security) << version;
            EXPECT_EQ(Long(r->encryptionType()), c.type) << c.security << " " << version;
            EXPECT_EQ(r->isPasswordProtected(), std::string(c.security) != "None");
            EXPECT_EQ(UTF8(r->communicationMode()), "Infrastructure");
            EXPECT_EQ(r->isAdHoc(), c.adhoc);
            EXPECT_EQ(Long(r->frequency()), 2462); // channel 11
            // The key is not handed out with the current network, even where the world has one, as
            // in the WPA_PSK case with its key k.
            EXPECT_EQ(r->password(), nullptr);
        }
    }
}

TEST_F(WirelinkWiFi, WithoutANetworkTheErrorTellsWhetherTheWiFiIsOff) {
    load(R"({"accessPoints": [{"name": "home", "ssid": "Home"}]})");
    NSRef<STKWirelessNetwork_WSOW*> r;
    EXPECT_EQ(Code(wifi()->systemAssociatedNetworkInformation(r)), 2);
    EXPECT_FALSE(r);
    load(R"({"radio": false, "accessPoints": [{"name": "home", "ssid": "Home"}]})");
    NSRef<STKWifiNetworkInterface_WSOW*> off = wifi();
    EXPECT_FALSE(off->isAirportOn());
    EXPECT_EQ(Code(off->systemAssociatedNetworkInformation(r)), 4);
    // Before 10.6 there is no Wi-Fi layer: nothing, NO and no error.
    NSRef<STKWifiNetworkInterface_WSOW*> old = wifi("10.5.8");
    EXPECT_FALSE(old->hasWiFiLayer());
    // Code 0 comes with an empty record: on such a system a caller cannot take the lack of an
    // error as proof of a network.
    EXPECT_EQ(Code(old->systemAssociatedNetworkInformation(r)), 0);
    EXPECT_FALSE(r);
    EXPECT_FALSE(old->isAirportOn());
    EXPECT_TRUE(old->isAirportInactive());
    EXPECT_EQ(Code(old->connectToWirelessNetwork(NSId(Record("Home", "k").get()))), 0);
    // Counts from the second load, so this covers the object with the radio off as well as the one
    // without a Wi-Fi layer.
    EXPECT_TRUE(writes().empty());
}

TEST_F(WirelinkWiFi, ScansGiveRecordsOfEveryNetworkOrOfTheOneOfAName) {
    load(R"({"accessPoints": [
      {"name": "home", "ssid": "Home", "flags": 1, "rsn": 392, "frequency": 5180, "strength": 70},
      {"name": "printer", "ssid": "QV-Vela7-1A2B3C", "frequency": 2412, "strength": 100},
      {"name": "party", "ssid": "Party", "mode": 1, "frequency": 2437, "strength": 40},
      {"name": "twin1", "ssid": "Twins", "frequency": 2437}, {"name": "twin2", "ssid": "Twins", "frequency": 2462}]})");
    NSRef<STKWifiNetworkInterface_WSOW*> w = wifi("10.7");
    CFArrayRef list = nullptr;
    EXPECT_FALSE(w->getWirelessNetworkList(&list));
    // Five access points give five records, so the two named Twins are not merged. The indexes
    // used below follow the order of the world's list.
    ASSERT_EQ(CFArrayGetCount(list), 5);
    auto* home = NSObjectCast<STKWirelessNetwork_WSOW>(CFArrayGetValueAtIndex(list, 0));
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(UTF8(home->ssid()), "Home");
    EXPECT_EQ(UTF8(home->securityMode()), "WPA_PSK");
    EXPECT_EQ(Long(home->frequency()), 5180);
    EXPECT_EQ(Long(home->rssi()), -58); // -40 - 0.6 x (100 - 70)
    auto* party = NSObjectCast<STKWirelessNetwork_WSOW>(CFArrayGetValueAtIndex(list, 2));
    EXPECT_TRUE(party->isAdHoc());
    EXPECT_EQ(UTF8(party->communicationMode()), "Adhoc");

    NSRef<STKWirelessNetwork_WSOW*> one;
    EXPECT_FALSE(w->getWirelessNetwork(one, CFSTR("QV-Vela7-1A2B3C")));
    ASSERT_TRUE(one);
    EXPECT_EQ(UTF8(one->securityMode()), "None");
    EXPECT_EQ(UTF8(one->communicationMode()), "Infrastructure");
    EXPECT_EQ(Long(one->rssi()), -40);
    // "%f" of (-40 / -106 x -100 + 100), in single precision, divided by 100.
    char expected[32];
    // Single precision matters in the last digit. Worked exactly, 40 / 106 is 0.377358, which
    // leads to 62.2641509 and the text 0.622642; float rounding gives about 62.2641487 and the
    // text 0.622641. Computing this in double would therefore expect a different text.
    std::snprintf(expected, sizeof expected, "%f",
                  static_cast<double>(-40.0f / -106.0f * -100.0f + 100.0f) / 100.0);
    EXPECT_EQ(UTF8(one->signalStrength()), expected);
    // Two access points of a name, or none: no record (and no error from the scan).
    EXPECT_FALSE(w->getWirelessNetwork(one, CFSTR("Twins")));
    // The variable still held the printer's record from the lookup above, so this shows that a
    // failed lookup empties it.
    EXPECT_FALSE(one);
    EXPECT_FALSE(w->getWirelessNetwork(one, CFSTR("Nowhere")));
    EXPECT_FALSE(one);
    EXPECT_FALSE(w->getWirelessNetwork(one, CFSTR("")));
    recorder_->drain();
    // Index 1 is the second scan, counted from 0; the first came from the full list. A lookup by
    // name asks for that name in its scan.
    EXPECT_EQ(recorder_->line("RequestScan", 1), "wlan0 RequestScan({'ssids': ['QV-Vela7-1A2B3C']})");
    // The list and the lookups of the printer, Twins and Nowhere make four scans; the empty name
    // is answered without one.
    EXPECT_EQ(count("RequestScan"), 4);
}

TEST_F(WirelinkWiFi, AJoinWithTheKeyEndsOnTheNetworkAfterItsFiveSecondWait) {
    load(R"({"accessPoints": [
      {"name": "home", "ssid": "Home", "flags": 1, "rsn": 392, "frequency": 2462, "key": "correct horse"}]})");
    NSRef<STKWifiNetworkInterface_WSOW*> w = wifi();
    CFAbsoluteTime before = QVClock::current().now();
    testing::internal::CaptureStderr();
    NSRef<CFErrorRef> e = w->connectToWirelessNetwork(NSId(Record("Home", "correct horse").get()));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(e);
    EXPECT_GE(QVClock::current().now() - before, 5.0);
    EXPECT_TRUE(w->isAirportConnected());
    NSRef<STKWirelessNetwork_WSOW*> now;
    ASSERT_FALSE(w->systemAssociatedNetworkInformation(now));
    EXPECT_EQ(UTF8(now->ssid()), "Home");
    // Disconnect is sent although this world has no active connection: the attempt begins with it,
    // then scans, then joins.
    EXPECT_EQ(writes(), (std::vector<std::string>{"Disconnect", "RequestScan", "AddAndActivateConnection"}));
    // The key went to NetworkManager in the call's settings, and nowhere into the log.
    EXPECT_NE(recorder_->line("AddAndActivateConnection").find("'psk': 'correct horse'"), std::string::npos);
    EXPECT_EQ(log.find("correct horse"), std::string::npos) << log;
    EXPECT_NE(log.find("Connecting to wireless network [Home] Attempt# [1]"), std::string::npos) << log;
    EXPECT_NE(log.find("\tDiscovered Network at index 0 is Home..MATCH FOUND!"), std::string::npos) << log;
    EXPECT_NE(log.find("[mCWLANInterface ssid]: Home"), std::string::npos) << log;
}

TEST_F(WirelinkWiFi, AWrongKeyIsRetriedForThirtySecondsAndEndsInTheKeyError) {
    load(Joined());
    NSRef<STKWifiNetworkInterface_WSOW*> w = wifi();
    CFAbsoluteTime before = QVClock::current().now();
    testing::internal::CaptureStderr();
    NSRef<CFErrorRef> e = w->connectToWirelessNetwork(NSId(Record("Home", "incorrect horse").get()));
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(e);
    EXPECT_EQ(UTF8(CFErrorGetDomain(e.get())), "kWirelessErrorDomain");
    EXPECT_EQ(CFErrorGetCode(e.get()), 5);
    double spent = QVClock::current().now() - before;
    EXPECT_GE(spent, 30.0);
    // The upper bound matters as much as the lower: the last attempt may run past the limit, but
    // by less than a second.
    EXPECT_LT(spent, 31.0);
    // The number of attempts is not fixed here. Scans stand for attempts, and both the disconnects
    // and an attempt number in the log must agree with them.
    long attempts = count("RequestScan");
    EXPECT_GT(attempts, 2);
    EXPECT_EQ(count("Disconnect"), attempts);
    EXPECT_NE(log.find("Connecting to wireless network [Home] Attempt# [" + std::to_string(attempts) + "]"),
              std::string::npos);
    EXPECT_NE(log.find("Timeout searcing Wireless network [Home]"), std::string::npos);
    EXPECT_EQ(log.find("incorrect horse"), std::string::npos);
    // The connection to Home that was active at the start is not brought back: the attempts
    // disconnected it and none restored it.
    EXPECT_FALSE(w->isAirportConnected());
}

TEST_F(WirelinkWiFi, ANetworkThatComesLateOrDropsTheFirstJoinsIsJoinedOnALaterAttempt) {
    // The printer's access point comes up at the third scan.
    load(R"({"accessPoints": [{"name": "home", "ssid": "Home"},
                              {"name": "printer", "ssid": "QV-Vela7-1A2B3C", "appearsAtScan": 3}]})");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(wifi()->connectToWirelessNetwork(NSId(Record("QV-Vela7-1A2B3C").get())));
    std::string log = testing::internal::GetCapturedStderr();
    // The first two attempts end after the scan, since no join is sent for a network that the scan
    // did not find.
    EXPECT_EQ(writes(), (std::vector<std::string>{"Disconnect", "RequestScan", "Disconnect", "RequestScan",
                                                  "Disconnect", "RequestScan", "AddAndActivateConnection"}));
    EXPECT_NE(log.find("\tThe required network QV-Vela7-1A2B3C was not found in the list of discovered "
                       "networks..so we will try once again"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\tDiscovered Network at index 0 is Home..NO MATCH"), std::string::npos) << log;
    EXPECT_NE(log.find("Attempt# [3]"), std::string::npos);

    // It refuses the first two joins: the third attempt is on it.
    load(R"({"accessPoints": [{"name": "printer", "ssid": "QV-Vela7-1A2B3C", "refusals": 2}]})");
    EXPECT_FALSE(wifi()->connectToWirelessNetwork(NSId(Record("QV-Vela7-1A2B3C").get())));
    // The first attempt adds a connection and activates it; after the refusal the later ones
    // activate an existing connection instead of adding another. With two refusals, the third
    // activation is the one that holds.
    EXPECT_EQ(writes(), (std::vector<std::string>{"Disconnect", "RequestScan", "AddAndActivateConnection",
                                                  "Disconnect", "RequestScan", "ActivateConnection",
                                                  "Disconnect", "RequestScan", "ActivateConnection"}));
}

TEST_F(WirelinkWiFi, ANetworkNeverInRangeOrWithoutANameIsNotFound) {
    load(R"({"accessPoints": [{"name": "home", "ssid": "Home"}]})");
    NSRef<STKWifiNetworkInterface_WSOW*> w = wifi();
    EXPECT_EQ(Code(w->connectToWirelessNetwork(NSId(Record("QV-Vela7-1A2B3C").get()))), 1);
    // An empty name, and a null record below, give the same code as an absent network, so a caller
    // needs no separate check before a join.
    EXPECT_EQ(Code(w->connectToWirelessNetwork(NSId(Record("").get()))), 1);
    EXPECT_EQ(Code(w->connectToWirelessNetwork(nullptr)), 1);
    load(R"({"radio": false, "accessPoints": [{"name": "home", "ssid": "Home"}]})");
    // Home is listed in the world, yet the switched-off radio decides the code: 4, not 1.
    EXPECT_EQ(Code(wifi()->connectToWirelessNetwork(NSId(Record("Home").get()))), 4);
}
