// The temporary network location of the plug-in against dbusmock's NetworkManager: made with the fixed
// address of the printer's access point (from the access-point table, pointed at the simulated printer
// on a loopback address), current while this computer joins the printer's access point through it, the
// printer reached there, then deleted with the earlier location back; its errors; and the IP state
// reader. NetworkManager's calls as dbusmock announced them.

#include "nm_mock.h"
#include "nm_wifi_world.h"

#include <printersim/PrinterSimProcess.h>

#include <wirelink/STKIPStatusReader_WSOW.h>
#include <wirelink/STKNetworkLocation.h>
#include <wirelink/STKWSOWUtils_WSOW.h>
#include <wirelink/STKWifiNetworkInterface_WSOW.h>

#include <devicesetup/DSWire.h>

#include <wlan/QVNetworkLocation.h>
#include <wlan/QVWiFiDevice.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSUserDefaults.h>
#include <foundation/QVClock.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// This program's user defaults live in a configuration folder of its own, removed as it ends.
[[maybe_unused]] const bool kOwnDefaults = [] {
    // The folder name is static because mkdtemp writes the real name into it and the exit handler,
    // a lambda without captures, reads it again after this initializer has returned. All of this
    // runs before main, so the variable is set before a test first asks for user defaults.
    static char folder[] = "/tmp/wirelink-location-defaults-XXXXXX";
    if (mkdtemp(folder) != nullptr) {
        setenv("XDG_CONFIG_HOME", folder, 1);
        std::atexit([] { std::filesystem::remove_all(folder); });
    }
    return true;
}();

// Takes whatever a dictionary lookup returns: a null or a value that is not a string becomes
// "(none)", so a failed comparison prints something readable instead of crashing in CFGetTypeID.
std::string UTF8(CFTypeRef s) {
    if (s == nullptr || CFGetTypeID(s) != CFStringGetTypeID()) {
        return "(none)";
    }
    char buf[512];
    CFStringGetCString(static_cast<CFStringRef>(s), buf, sizeof buf, kCFStringEncodingUTF8);
    return buf;
}

// The string is autoreleased, so callers must not release it; in the tests it lives as long as the
// fixture's pool_.
CFStringRef S(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
}

// An empty reference means success and gives 0. For the same reason the tests write ASSERT_FALSE
// around a call that has to succeed.
long Code(const NSRef<CFErrorRef>& e) {
    return e ? CFErrorGetCode(e.get()) : 0;
}

// This computer starts on "Home" through an active saved profile, which gives the tests a network
// to come back to. The printer's access point has no key, so a join needs only its name.
const char kWorld[] = R"({"accessPoints": [
  {"name": "home", "ssid": "Home", "flags": 1, "rsn": 392, "frequency": 2462, "key": "correct horse"},
  {"name": "printer", "ssid": "QV-Vela7-1A2B3C", "frequency": 2412, "strength": 100}],
  "connections": [{"name": "home", "ssid": "Home", "keyMgmt": "wpa-psk", "psk": "correct horse", "active": true}]})";

// The simulated printer's answer to a device information request at the address ("" when none).
std::string ModelAt(const std::string& address) {
    // The answer tells failures apart: "" when nothing accepts the connection, the exchange fails
    // or the reply has no answer dictionary, and "(none)" when that dictionary lacks a model name.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(kDSWireDefaultPort);
    inet_pton(AF_INET, address.c_str(), &in.sin_addr);
    std::string model;
    if (connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0) {
        long type = 17;
        const void* k[] = {CFSTR("Settings Type")};
        const void* v[] = {CFAutorelease(CFNumberCreate(nullptr, kCFNumberLongType, &type))};
        // The dictionary retains the autoreleased number, and is itself owned here and released
        // below whether or not the send worked.
        CFDictionaryRef request = CFDictionaryCreate(nullptr, k, v, 1, &kCFTypeDictionaryKeyCallBacks,
                                                     &kCFTypeDictionaryValueCallBacks);
        DSWireStatus status = kDSWireFailed;
        if (DSWireSend(fd, request)) {
            CFPropertyListRef reply = DSWireReceive(fd, 5000, &status);
            if (reply != nullptr) {
                auto answer = static_cast<CFDictionaryRef>(
                    CFDictionaryGetValue(static_cast<CFDictionaryRef>(reply), kDSWireAnswer));
                // The answer is borrowed from the reply, so its text is copied into model before
                // the reply is released.
                model = answer ? UTF8(CFDictionaryGetValue(answer, CFSTR("Model Name"))) : "";
                CFRelease(reply);
            }
        }
        CFRelease(request);
    }
    close(fd);
    return model;
}

class WirelinkLocation : public ::testing::Test {
protected:
    void SetUp() override {
        if (!nmtest::Bus::start()) {
            GTEST_SKIP() << "no private bus with dbusmock's NetworkManager (dbus-daemon, python3-dbusmock)";
        }
        // The recorder listens before the world is loaded and is cleared afterwards, so that the
        // calls a test counts begin with its own and not with the loading of the world.
        recorder_ = std::make_unique<nmtest::CallRecorder>();
        ASSERT_TRUE(recorder_->listening());
        ASSERT_EQ(nmtest::LoadWorld(kWorld), "");
        home_ = nmtest::ActiveProfile();
        recorder_->clear();
    }
    void TearDown() override {
        // User defaults outlast a single test in this process; a fixed address left here would
        // still be found by the tests that run after it.
        NSUserDefaults::standardUserDefaults()->removeObjectForKey(CFSTR("WSOW Details"));
    }
    NSRef<STKNetworkLocation*> editor() {
        // Only a non-null token matters to these tests: initWithAuthorization gives nothing for a
        // null one, as the error test checks. Static storage keeps the bytes valid after this
        // method returns.
        static const UInt8 token[32] = {1};
        return NSRef<STKNetworkLocation*>::adopt(STKNetworkLocation::alloc()->initWithAuthorization(token));
    }
    std::vector<std::string> writes() {
        // Calls reach the recorder as bus messages, so the waiting ones are taken in before the
        // list is read; otherwise the latest calls could be absent.
        recorder_->drain();
        return recorder_->methods();
    }
    // Declared first and therefore destroyed last, so autoreleased objects outlive the recorder
    // and the clock.
    NSAutoreleasePool pool_;
    std::unique_ptr<nmtest::CallRecorder> recorder_;
    QString home_;
    QVScopedVirtualClock clock_{5000.0};
};

} // namespace

// The steps depend on each other: the user default has to be set before the fixed address is
// looked up, the address goes into the new location, and that location has to be current before
// the join, because the join uses its profile. Deleting it then undoes both the location and the
// join.
TEST_F(WirelinkLocation, TheTemporaryLocationCarriesTheFixedAddressWhileThePrinterIsJoinedThroughIt) {
    // The printer's fixed address is a setting: here the loopback address of the simulated printer.
    printersimtest::PrinterSim printer(
        "<dict><key>DeviceInfo</key><dict><key>Model Name</key><string>Vela 7</string></dict></dict>");
    ASSERT_TRUE(printer.ready());
    const void* ek[] = {CFSTR("Model Name"), CFSTR("Fixed IP")};
    const void* ev[] = {CFSTR("Vela 7"), S(printer.address())};
    CFDictionaryRef entry = static_cast<CFDictionaryRef>(CFAutorelease(CFDictionaryCreate(
        nullptr, ek, ev, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks)));
    // The key is a pattern for network names, not a name: "QV-Vela7-1A2B3C" matches because 1A2B3C
    // is six characters from 0-9 and A-F.
    const void* dk[] = {CFSTR("QV-Vela7-[0-9A-F]{6}")};
    const void* dv[] = {entry};
    CFDictionaryRef details = static_cast<CFDictionaryRef>(CFAutorelease(CFDictionaryCreate(
        nullptr, dk, dv, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks)));
    ASSERT_TRUE(NSUserDefaults::standardUserDefaults()->setObjectForKey(details, CFSTR("WSOW Details")));
    CFStringRef fixedIP = STKWSOWUtils_WSOW::fixedIPForSSID(CFSTR("QV-Vela7-1A2B3C"));
    EXPECT_EQ(UTF8(fixedIP), printer.address());

    NSRef<STKNetworkLocation*> locations = editor();
    ASSERT_TRUE(locations);
    CFStringRef earlier = nullptr;
    ASSERT_FALSE(locations->copyCurrentLocation(&earlier));
    // The copied string belongs to the caller; adopting it at once releases it even when a later
    // ASSERT leaves the test early. The same goes for the created location below.
    NSRef<CFStringRef> keepEarlier = NSRef<CFStringRef>::adopt(earlier);
    EXPECT_EQ(UTF8(earlier), "Automatic");
    CFStringRef made = nullptr;
    ASSERT_FALSE(
        locations->createAirportLocation(&made, CFSTR("5D2B8C1E-0A4F-4B7E-9C3D-2E1F0A9B8C7D"), fixedIP));
    NSRef<CFStringRef> keepMade = NSRef<CFStringRef>::adopt(made);
    QString profile = QString::fromStdString(QVNetworkPreferences::profilePathOf(UTF8(made)));
    std::string settings = nmtest::ProfileText(profile);
    EXPECT_NE(
        settings.find("'ipv4': {'address-data': [{'address': '192.168.223.5', 'prefix': 24}], 'gateway': '" +
                      printer.address() + "', 'method': 'manual'}"),
        std::string::npos)
        << settings;
    EXPECT_NE(settings.find("'id': '5D2B8C1E-0A4F-4B7E-9C3D-2E1F0A9B8C7D'"), std::string::npos);
    ASSERT_FALSE(locations->setLocation(made));

    // The join of the printer's access point: through the location's profile.
    NSRef<STKWifiNetworkInterface_WSOW*> wifi = NSRef<STKWifiNetworkInterface_WSOW*>::adopt(
        STKWifiNetworkInterface_WSOW::alloc()->initWithSystemVersion(STKSystemVersion::parse("10.6.8")));
    NSRef<STKWirelessNetwork_WSOW*> ap =
        NSRef<STKWirelessNetwork_WSOW*>::adopt(STKWirelessNetwork_WSOW::alloc()->init());
    ap->setSsid(CFSTR("QV-Vela7-1A2B3C"));
    ASSERT_FALSE(wifi->connectToWirelessNetwork(NSId(ap.get())));
    EXPECT_EQ(nmtest::ActiveProfile(), profile);
    EXPECT_TRUE(STKIPStatusReader_WSOW::isIPV4Enabled());
    // The location's profile has the method "manual", so IPv4 is on without DHCP. On the home
    // network the reader test below finds both on.
    EXPECT_FALSE(STKIPStatusReader_WSOW::isDHCPEnabled());
    // The printer answers at its fixed address.
    EXPECT_EQ(ModelAt(UTF8(fixedIP)), "Vela 7");

    // Deleted, and the earlier location current again: the profile is gone and the network this
    // computer was on before is joined again.
    ASSERT_FALSE(home_.isEmpty());
    // Passing the earlier location makes it current again, and the home profile is activated by
    // this same call with no separate join.
    ASSERT_FALSE(locations->deleteLocation(made, earlier));
    EXPECT_EQ(nmtest::ProfileText(profile), "");
    EXPECT_EQ(nmtest::ActiveProfile(), home_);
    CFStringRef now = nullptr;
    ASSERT_FALSE(locations->copyCurrentLocation(&now));
    EXPECT_EQ(UTF8(now), "Automatic");
    CFRelease(now);
    // The whole list is compared, so an extra, absent or reordered call fails. The profile starts
    // unsaved, and Delete comes before the second ActivateConnection: the temporary profile is
    // gone before the home network is joined again.
    EXPECT_EQ(writes(), (std::vector<std::string>{"AddConnectionUnsaved", "UpdateUnsaved", "Disconnect",
                                                  "RequestScan", "UpdateUnsaved", "ActivateConnection",
                                                  "UpdateUnsaved", "Delete", "ActivateConnection"}));
    EXPECT_NE(recorder_->line("ActivateConnection", 0).find(profile.toStdString()), std::string::npos);
    EXPECT_NE(recorder_->line("ActivateConnection", 1).find(home_.toStdString()), std::string::npos);
}

// Codes seen here: -93 for a required argument that is null, -99 for making an unknown location
// current, -95 for deleting an unknown one, -96 for an address that does not parse and -98 without
// a Wi-Fi interface.
TEST_F(WirelinkLocation, ItsArgumentsAndStatesGiveTheCodesOfTheLocationErrors) {
    EXPECT_FALSE(
        NSRef<STKNetworkLocation*>::adopt(STKNetworkLocation::alloc()->initWithAuthorization(nullptr)));
    NSRef<STKNetworkLocation*> locations = editor();
    ASSERT_TRUE(locations);
    EXPECT_EQ(Code(locations->copyCurrentLocation(nullptr)), -93);
    EXPECT_EQ(Code(locations->createAirportLocation(nullptr, nullptr, nullptr)), -93);
    EXPECT_EQ(Code(locations->setLocation(nullptr)), -93);
    EXPECT_EQ(Code(locations->deleteLocation(nullptr, nullptr)), -93);
    EXPECT_EQ(Code(locations->setLocation(CFSTR("00000000-0000-0000-0000-000000000000"))), -99);
    EXPECT_EQ(Code(locations->deleteLocation(CFSTR("00000000-0000-0000-0000-000000000000"), nullptr)), -95);
    NSRef<CFErrorRef> e = locations->errorForCode(-96);
    EXPECT_EQ(UTF8(CFErrorGetDomain(e.get())), "STKE Network Location Domain");
    // Code 0 gives an empty reference, in keeping with the rule that no error object means
    // success.
    EXPECT_FALSE(locations->errorForCode(0));

    // No name and no address: "Temporary Location" with "192.168.223.1"; deleted without a location to
    // go back to, "Automatic" is current.
    CFStringRef made = nullptr;
    // An empty name counts as no name, and a null address selects the default gateway.
    ASSERT_FALSE(locations->createAirportLocation(&made, CFSTR(""), nullptr));
    std::string settings =
        nmtest::ProfileText(QString::fromStdString(QVNetworkPreferences::profilePathOf(UTF8(made))));
    EXPECT_NE(settings.find("'id': 'Temporary Location'"), std::string::npos) << settings;
    EXPECT_NE(settings.find("'gateway': '192.168.223.1'"), std::string::npos) << settings;
    ASSERT_FALSE(locations->setLocation(made));
    ASSERT_FALSE(locations->deleteLocation(made, nullptr));
    CFStringRef now = nullptr;
    ASSERT_FALSE(locations->copyCurrentLocation(&now));
    EXPECT_EQ(UTF8(now), "Automatic");
    CFRelease(now);
    CFRelease(made);
    // An address that is none is no location.
    EXPECT_EQ(Code(locations->createAirportLocation(&made, CFSTR("x"), CFSTR("printer.local"))), -96);

    // Without a Wi-Fi interface.
    ASSERT_EQ(nmtest::LoadWorld(R"({"noDevice": true})"), "");
    EXPECT_FALSE(STKNetworkLocation::isAirportInterfaceSupported());
    EXPECT_EQ(STKNetworkLocation::airportInterface(), nullptr);
    // The editor was made while an interface still existed, so this shows that the interface is
    // looked for at each creation and not just when the editor is made.
    EXPECT_EQ(Code(locations->createAirportLocation(&made, CFSTR("x"), nullptr)), -98);
}

namespace {
// Keeps every state it is told, in order, so a test can check both how often the reader called and
// what it said last.
struct Told : STKIPStatusReaderDelegate {
    std::vector<bool> states;
    void setIsNetworkEnabled(bool enabled) override { states.push_back(enabled); }
};
} // namespace

TEST_F(WirelinkLocation, TheIPStatusReaderAnswersAndTellsItsDelegate) {
    EXPECT_TRUE(STKIPStatusReader_WSOW::isIPV4Enabled());
    EXPECT_TRUE(STKIPStatusReader_WSOW::isDHCPEnabled());
    EXPECT_FALSE(STKIPStatusReader_WSOW::isIPV6Enabled());
    EXPECT_TRUE(STKIPStatusReader_WSOW::isNetworkEnabled());
    CFArrayRef names = STKIPStatusReader_WSOW::supportedInterfacesForIPV4();
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(CFArrayGetCount(names), 1);
    EXPECT_EQ(UTF8(CFArrayGetValueAtIndex(names, 0)), "wlan0");
    Told told;
    STKIPStatusReader_WSOW* reader = STKIPStatusReader_WSOW::ipStatusReader();
    reader->setDelegate(&told);
    // Registering reports the present state at once, exactly one true here, so the delegate has to
    // be set before this call to hear it.
    reader->registerNetworkChangeNotification();
    ASSERT_EQ(told.states, std::vector<bool>{true});
    QVWiFiDevice device;
    ASSERT_EQ(device.disassociate(), kQVWiFiOK);
    recorder_->drain();
    // The number of reports during a disconnect is left open; there must be at least one more, and
    // the last must say that the network is off.
    ASSERT_GE(told.states.size(), 2u);
    EXPECT_FALSE(told.states.back());
    // With no interface on IPv4 the answer is null, not an empty array, so callers have to check
    // before counting.
    EXPECT_EQ(STKIPStatusReader_WSOW::supportedInterfacesForIPV4(), nullptr);
    // The delegate is a local variable of this test, so notifications have to end before it goes
    // out of scope.
    reader->unRegisterNetworkChangeNotification();
}
