// The Wi-Fi adjust pane inside the wireless setup principal: the device found again by address, the
// not-found alert with Retry and Go Back, and (inside a network namespace of the test's own, run by
// airjoin_dnssd.sh) through Avahi with its reachability asked of Core; device URIs.

#include "pane_fixture.h"
#include "product_strings.h"

namespace {

// ---- finding the device again ----

class Adjust : public Panes {
protected:
    void SetUp() override {
        // Outside a namespace of the test's own, no DNS-SD reaches a daemon: only the discovery by address.
        if (!std::getenv("QV_TEST_IN_NAMESPACE")) {
            // Points libdbus clients at a socket that does not exist, replacing any address
            // already set, so a daemon on the test machine cannot influence the result.
            setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qv-test-bus", 1);
        }
    }
    // Puts a USB device into the model and the sought address into the data store, then opens the
    // adjust pane. The tests check whether that USB record was replaced or left alone.
    void start(const PrinterSim& sim, const std::string& address, const char* model = "QV Vela 7") {
        make(sim);
        CFMutableDictionaryRef device = NewDict();
        CFDictionarySetValue(device, kSTKDeviceURI, CFSTR("usb://QV/Vela%207?serial=SIM1"));
        CFDictionarySetValue(device, kSTKModelName, Str(model));
        CFDictionarySetValue(device, kSTKConnectionType, Number(1));
        plugin_->setModelObject(device, kSTKDeviceDictionary);
        CFRelease(device);
        CFMutableDictionaryRef config = NewDict();
        CFDictionarySetValue(config, CFSTR("IPAddress"), Str(address));
        plugin_->setPluginDataStoreObjct(config, kSTKWiFiDeviceConfigInfo);
        CFRelease(config);
        network("right key");
        adjust_ = NSObjectCast<STKWiFiAdjustInterface>(NSId(plugin_->paneAtIndex(kSTKPaneWiFiAdjust)));
        ASSERT_NE(adjust_, nullptr);
        plugin_->setCurrentAction(kSTKWiFiActionForward);
        plugin_->gotoPaneNamed(CFSTR("Pane_WiFiAdjust"));
    }
    // Autoreleased, so callers can pass it straight to a dictionary without releasing it.
    static CFNumberRef Number(int v) {
        return static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberIntType, &v)));
    }
    // Ends on either outcome, the move to the next pane or the alert. Running into the limit is
    // not an error here; the expectations after the call catch it.
    void waitForOutcome(double limit = 6) {
        RunWhile([&] { return host_.next == 0 && !adjust_->controller()->isNotFoundAlertShown(); }, limit);
    }
    // Read from the model anew on every call, because a successful search replaces the entry.
    CFDictionaryRef device() const {
        return static_cast<CFDictionaryRef>(plugin_->modelObjectForKey(kSTKDeviceDictionary));
    }
    STKWiFiAdjustInterface* adjust_ = nullptr;
};

TEST_F(Adjust, FoundByAddressTheModelGetsTheNetworkDevice) {
    PrinterSim sim(
        "<dict><key>DeviceInfo</key><dict><key>Model Name</key><string>QV Vela 7</string><key>Serial "
        "Number</key>"
        "<string>SIM1</string><key>Host Name</key><string>QVVELA</string><key>Bonjour Service Name</key>"
        "<string>QV Vela 7 [A1B2C3]</string></dict></dict>");
    ASSERT_TRUE(sim.ready());
    start(sim, sim.address());
    waitForOutcome();
    EXPECT_EQ(host_.next, 1);
    EXPECT_FALSE(adjust_->controller()->isNotFoundAlertShown());
    // One request is enough to recognise the device; a second one would show up here.
    EXPECT_EQ(Received(sim, 50), 1);
    CFDictionaryRef found = device();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(UTF8(CFDictionaryGetValue(found, kSTKModelName)), "QV Vela 7");
    EXPECT_EQ(UTF8(CFDictionaryGetValue(found, kSTKSerialNumber)), "SIM1");
    EXPECT_EQ(UTF8(CFDictionaryGetValue(found, kSTKHostName)), "QVVELA");
    EXPECT_EQ(UTF8(CFDictionaryGetValue(found, kSTKServiceName)), "QV Vela 7 [A1B2C3]");
    EXPECT_EQ(CFDictionaryGetValue(found, kSTKConnectionStatusOfDevice), kCFBooleanTrue);
    // The type has gone from the 1 set in start() to 2, the network form. The qualified name is
    // needed because the fixture's own Number hides the helper.
    EXPECT_EQ(airjointest::Number(CFDictionaryGetValue(found, kSTKConnectionType)), 2);
}

TEST_F(Adjust, ADeviceThatStaysAwayGetsTheNotFoundAlertWithRetryAndGoBack) {
    PrinterSim sim(
        "<dict><key>DeviceInfo</key><dict><key>Model Name</key><string>QV Vela 7</string></dict></dict>");
    ASSERT_TRUE(sim.ready());
    start(sim, "127.0.0.1"); // an address the device does not have
    waitForOutcome();
    ASSERT_TRUE(adjust_->controller()->isNotFoundAlertShown());
    EXPECT_EQ(host_.next, 0);
    // The product's text with the network's name in place of "%@".
    std::string text = airjointest::ProductText("CHECK_MAC_NW_ACCESS");
    // Checked first, since replace() with a position of npos would throw instead of failing the
    // test cleanly.
    ASSERT_NE(text.find("%@"), std::string::npos);
    // The two characters of the placeholder give way to the network name, whose accented letter
    // also checks that UTF-8 survives into the alert.
    text.replace(text.find("%@"), 2, "Café");
    EXPECT_EQ(UTF8(adjust_->controller()->notFoundAlertText()), text);
    adjust_->controller()->alertCallback(1); // Retry: another 2 s search, then the alert again
    // The new search must have begun by the time the callback returns; otherwise the wait below
    // would end at once on the old alert.
    EXPECT_TRUE(adjust_->controller()->isSearching());
    waitForOutcome();
    EXPECT_TRUE(adjust_->controller()->isNotFoundAlertShown());
    EXPECT_EQ(Received(sim, 50), 0);         // asked at the address sought, where no device answers
    adjust_->controller()->alertCallback(0); // Go Back
    EXPECT_EQ(host_.loaded, (std::vector<std::string>{"devicepick.plugin"}));
    // A failed search must leave the USB device in the model, so that going back still has
    // something to work with.
    EXPECT_EQ(UTF8(CFDictionaryGetValue(device(), kSTKDeviceURI)), "usb://QV/Vela%207?serial=SIM1");
}

TEST_F(Adjust, AnAlertDueWhileTheQuitSheetIsUpWaitsForItsCancel) {
    PrinterSim sim("<dict/>");
    ASSERT_TRUE(sim.ready());
    start(sim, "127.0.0.1");
    adjust_->willShowQuitSheet();
    // Waits for the search itself, not for an outcome: with the alert held back by the quit sheet,
    // waitForOutcome would run to its limit.
    RunWhile([&] { return adjust_->controller()->isSearching(); }, 6);
    EXPECT_FALSE(adjust_->controller()->isNotFoundAlertShown());
    adjust_->didExitQuitSheet(1);
    // The alert is expected as soon as the sheet is gone, with no further run of the loop.
    EXPECT_TRUE(adjust_->controller()->isNotFoundAlertShown());
}

// Run by airjoin_dnssd.sh inside a network namespace of its own, where avahi-publish published
// "QV Vela 7 [A1B2C3]" at 192.0.2.1 port 9100 (answered while the script listens there).
class AdjustInNamespace : public Adjust {
protected:
    void SetUp() override {
        if (!std::getenv("QV_TEST_IN_NAMESPACE")) {
            // A skip in SetUp also keeps the test body from running, so outside the namespace
            // nothing here touches the network.
            GTEST_SKIP() << "run by airjoin_dnssd.sh inside a network namespace of the test's own";
        }
        Adjust::SetUp();
    }
    // Shared check that the device found through DNS-SD has replaced the USB one in the model, and
    // that the USB record was kept under the key for the old device.
    void expectTheBonjourDevice() {
        CFDictionaryRef found = device();
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(UTF8(CFDictionaryGetValue(found, kSTKDeviceURI)),
                  "dnssd://QV%20Vela%207%20%5bA1B2C3%5d._pdl-datastream._tcp.local./?bidi");
        // The address must be the one published for the service, which shows that the name was
        // resolved and not just listed.
        EXPECT_EQ(UTF8(CFDictionaryGetValue(found, kSTKDeviceIP)), "192.0.2.1");
        EXPECT_EQ(UTF8(CFDictionaryGetValue(found, kSTKModelName)), "QV Vela 7");
        EXPECT_EQ(UTF8(CFDictionaryGetValue(found, kSTKVendorName)), "QV");
        EXPECT_EQ(UTF8(CFDictionaryGetValue(found, kSTKServiceName)), "QV Vela 7 [A1B2C3]");
        auto old = static_cast<CFDictionaryRef>(plugin_->modelObjectForKey(kSTKModelSetupWiFiAdjustOldDict));
        ASSERT_NE(old, nullptr);
        EXPECT_EQ(UTF8(CFDictionaryGetValue(old, kSTKDeviceURI)), "usb://QV/Vela%207?serial=SIM1");
    }
};

TEST_F(AdjustInNamespace, FoundThroughAvahiAndReachable) {
    // The simulator has an empty dictionary to offer, so the service name and URI expected below
    // cannot come from it.
    PrinterSim sim("<dict/>");
    ASSERT_TRUE(sim.ready());
    start(sim, "192.0.2.1");
    waitForOutcome();
    EXPECT_EQ(host_.next, 1);
    EXPECT_FALSE(adjust_->controller()->isNotFoundAlertShown());
    // Success must be recorded in the model as well as shown by the pane moving on.
    EXPECT_EQ(plugin_->modelObjectForKey(kSTKModelIsWiFiConfigurationSuccess), kCFBooleanTrue);
    expectTheBonjourDevice();
}

// Run after the service was withdrawn: nothing found through Avahi nor at the address.
TEST_F(AdjustInNamespace, APrinterThatIsNotPublishedGetsTheNotFoundAlert) {
    // Same start as the test above; the difference lies in the surroundings, where the service is
    // no longer published.
    PrinterSim sim("<dict/>");
    ASSERT_TRUE(sim.ready());
    start(sim, "192.0.2.1");
    waitForOutcome();
    EXPECT_EQ(host_.next, 0);
    ASSERT_TRUE(adjust_->controller()->isNotFoundAlertShown());
    // The USB record must still be in place when the alert appears, before Go Back is chosen.
    EXPECT_EQ(UTF8(CFDictionaryGetValue(device(), kSTKDeviceURI)), "usb://QV/Vela%207?serial=SIM1");
    adjust_->controller()->alertCallback(0);
    EXPECT_EQ(host_.loaded, (std::vector<std::string>{"devicepick.plugin"}));
}

TEST(DeviceURIs, NetworkAndUSBForms) {
    // Holds the autoreleased strings made by the helpers until the test ends.
    NSAutoreleasePool pool;
    // Builds a device record from the arguments and returns the URI made from it. A null argument
    // leaves its entry out, which is how the cases below test missing values.
    auto uri = [](int type, const char* vendor, const char* model, const char* service, const char* serial) {
        CFMutableDictionaryRef d = NewDict();
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &type);
        CFDictionarySetValue(d, kSTKConnectionType, n);
        CFRelease(n);
        if (vendor)
            CFDictionarySetValue(d, kSTKVendorName, Str(vendor));
        if (model)
            CFDictionarySetValue(d, kSTKModelName, Str(model));
        if (service)
            CFDictionarySetValue(d, kSTKServiceName, Str(service));
        if (serial)
            CFDictionarySetValue(d, kSTKSerialNumber, Str(serial));
        auto h = NSRef<STKDeviceURIHandler*>::adopt(STKDeviceURIHandler::alloc());
        h->initWithDeviceInfo(d);
        CFRelease(d);
        // The text is converted before the handler is released on leaving the lambda.
        return UTF8(h->getDeviceURI());
    };
    // The build's system is 10.6 or later: "dnssd".
    EXPECT_EQ(uri(2, nullptr, nullptr, "QV Vela 7 [A1B2C3]", nullptr),
              "dnssd://QV%20Vela%207%20%5bA1B2C3%5d._pdl-datastream._tcp.local./?bidi");
    // Fixes the escaping of brackets: the first pair comes out in lower-case hex, %5b and %5d, and
    // a later pair in upper case, %5B and %5D.
    EXPECT_EQ(uri(2, nullptr, nullptr, "[a] [b]", nullptr),
              "dnssd://%5ba%5d%20%5Bb%5D._pdl-datastream._tcp.local./?bidi");
    // Without a service name the part before the first dot is empty, yet a URI still results.
    EXPECT_EQ(uri(2, nullptr, nullptr, nullptr, nullptr), "dnssd://._pdl-datastream._tcp.local./?bidi");
    EXPECT_EQ(uri(1, "QV", "Vela 7", nullptr, "SIM1"), "usb://QV/Vela%207?serial=SIM1");
    // A missing vendor leaves nothing between the second and third slash, and a missing serial
    // leaves "serial=" bare. The accented letter is two bytes in UTF-8, C3 and A9, and each is
    // escaped on its own.
    EXPECT_EQ(uri(1, nullptr, "Café", nullptr, nullptr), "usb:///Caf%C3%A9?serial=");
}

} // namespace
