// The configure sequence end to end, with real widgets (offscreen) in a host window of the test's:
// this computer's Wi-Fi is dbusmock's NetworkManager, the printer is printersim, reachable at its fixed
// address only while this computer is joined to the printer's access point, and at its address on the
// home network only while this computer is on that network (the mock carries the connections and
// announces each one among the NetworkManager calls). The 30 s joins and the 120 s IPv4 wait run on a
// virtual clock. For each run: the order of NetworkManager's calls and of the connections to the
// printer, what the printer received, the result view, and this computer back on its own network.

#include "nm_mock.h"
#include "nm_wifi_world.h"

#include <printersim/PrinterSimProcess.h>

#include <wirelink/STKSystemVersion.h>
#include <wirelink/STKWSOWConfigureSettings.h>
#include <wirelink/STKWSOWConfirmMacSetting.h>
#include <wirelink/STKWSOWConstants.h>
#include <wirelink/STKWSOWPluginController.h>
#include <wirelink/STKWSOWUIHandler.h>
#include <wirelink/STKWirelessNetwork_WSOW.h>

#include <installerplugin/STKConstants.h>
#include <installerplugin/STKUtilities.h>

#include <appkit/AppKit.h>
#include <appkit/QVScreenshot.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSUserDefaults.h>
#include <foundation/QVClock.h>

#include <security/Security.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// This program's user defaults live in a configuration folder of its own, removed as it ends.
[[maybe_unused]] const bool kOwnDefaults = [] {
    static char folder[] = "/tmp/wirelink-configure-defaults-XXXXXX";
    if (mkdtemp(folder) != nullptr) {
        setenv("XDG_CONFIG_HOME", folder, 1);
        std::atexit([] { std::filesystem::remove_all(folder); });
    }
    // The root helper runs unprivileged, without pkexec.
    setenv("QV_INSTALLER_HELPER_DIRECT", "1", 1);
    return true;
}();

std::string UTF8(CFTypeRef s) {
    if (s == nullptr || CFGetTypeID(s) != CFStringGetTypeID()) {
        return "(none)";
    }
    return qv::cf::UTF8(s);
}

CFStringRef S(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
}

CFDictionaryRef Dict(std::initializer_list<std::pair<CFStringRef, CFTypeRef>> entries) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    for (const auto& [k, v] : entries) {
        if (v != nullptr) {
            CFDictionarySetValue(d, k, v);
        }
    }
    return static_cast<CFDictionaryRef>(CFAutorelease(d));
}

long LongAt(CFTypeRef d, CFStringRef key) {
    const void* v = d ? CFDictionaryGetValue(static_cast<CFDictionaryRef>(d), key) : nullptr;
    long n = -1;
    if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongType, &n);
    }
    return n;
}

CFTypeRef At(CFTypeRef d, CFStringRef key) {
    return d != nullptr && CFGetTypeID(d) == CFDictionaryGetTypeID()
               ? CFDictionaryGetValue(static_cast<CFDictionaryRef>(d), key)
               : nullptr;
}

std::string TextAt(CFTypeRef d, CFStringRef key) {
    return UTF8(At(d, key));
}

NSRect Frame(NSView* v) {
    return v->frame();
}

// One pass of the main run loop (widgets, performs from the worker) without moving the virtual clock.
void Pass() {
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

template <typename F> bool PassUntil(F done, double seconds = 60) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        Pass();
    }
    return true;
}

// The setup host's window: the plug-in's page above its buttons.
class WindowHost : public STKPluginHost {
public:
    WindowHost() {
        window = NSWindow::alloc()->initWithContentRect(NSMakeRect(100, 100, 640, 460), NSTitledWindowMask,
                                                        NSBackingStoreBuffered, false);
        window->makeKeyAndOrderFront(nullptr);
    }
    ~WindowHost() override { window->release(); }
    void pluginPageDidChange(STKBasePlugin* plugin) override {
        auto* view = NSObjectCast<NSView>(plugin->contentView());
        if (view != nullptr && view->superview() == nullptr) {
            view->setFrameOrigin(NSMakePoint(20, 60));
            window->contentView()->addSubview(view);
        }
    }
    void pluginGotoNext(STKBasePlugin*) override { ++movedOn; }
    void pluginGotoPrevious(STKBasePlugin*) override { ++movedBack; }
    void pluginLoadNamed(STKBasePlugin*, CFStringRef) override {}
    id mainWindow() override { return NSId(window); }
    NSWindow* window = nullptr;
    int movedOn = 0, movedBack = 0;
};

struct World {
    bool printerAP = true;   // the printer's access point is in range
    bool printerIPv4 = true; // a join of it gets IPv4
    std::string homeKey = "correct horse";
};

class Configure : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        NSApplication::sharedApplication(); // the widgets' application before the bus's
        if (!nmtest::Bus::start()) {
            GTEST_SKIP() << "no private bus with dbusmock's NetworkManager (dbus-daemon, python3-dbusmock)";
        }
        previous_ = QVSecKeychainUseStore(kQVSecKeychainMemory);
        QVSecKeychainResetMemoryStore();
        host_ = std::make_unique<WindowHost>();
        recorder_ = std::make_unique<nmtest::CallRecorder>();
        ASSERT_TRUE(recorder_->listening());
        tag_ =
            std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override {
        if (controller_ != nullptr) {
            if (NSWindow* sheet = host_->window->attachedSheet()) {
                NSApplication::sharedApplication()->endSheet(sheet);
            }
            // A run still going stops at its next step; the network comes back before the test ends.
            if (configure_ != nullptr) {
                configure_->cancelConfiguring();
                PassUntil([&] { return !configure_->isConfiguring(); });
            }
            controller_->release();
        }
        host_.reset();
        NSUserDefaults::standardUserDefaults()->removeObjectForKey(CFSTR("WSOW Details"));
        for (const std::string& f : deviceFiles_) {
            std::remove(f.c_str());
        }
        QVSecKeychainResetMemoryStore();
        QVSecKeychainUseStore(previous_);
    }

    // The printer (printersim on its own wire address) and the world around it.
    void printer(const std::string& scenario, const World& world = World()) {
        ap_ = printersimtest::RandomLoopbackAddress();
        home_ = printersimtest::RandomLoopbackAddress();
        sim_ = std::make_unique<printersimtest::PrinterSim>(
            "<dict><key>DeviceInfo</key><dict><key>Model Name</key><string>Vela 7</string>"
            "<key>Serial Number</key><string>CN1A2B3C</string><key>Host Name</key><string>QV-VELA7</string>"
            "</dict><key>HomeNetwork</key><dict><key>SSID</key><string>Home</string><key>Key</key>"
            "<string>correct horse</string></dict><key>HomeConfiguration</key><dict><key>addressMode</key>"
            "<string>DHCP</string><key>subnetMask</key><string>255.255.255.0</string><key>defaultGateway</"
            "key>"
            "<string>10.1.2.1</string><key>Host Name</key><string>QV-VELA7</string></dict>" +
                scenario + "</dict>",
            printersimtest::RandomLoopbackAddress(), std::vector<std::string>{"--home-address", home_});
        ASSERT_TRUE(sim_->ready());
        const std::string to = R"(, "to": ")" + sim_->address() + R"(", "toPort": 8611}])";
        std::string printerAP =
            R"({"name": "printer", "ssid": "QV-Vela7-1A2B3C", "frequency": 2412, "strength": 100)";
        printerAP += world.printerIPv4 ? "" : R"(, "noIPv4": true)";
        printerAP += R"(, "reach": [{"address": ")" + ap_ + R"(", "port": 8611)" + to + "}";
        std::string json = R"({"accessPoints": [{"name": "home", "ssid": "Home", "flags": 1, "rsn": 392,
            "frequency": 2462, "key": "correct horse", "reach": [{"address": ")" +
                           home_ + R"(", "port": 8611)" + to + "}" +
                           (world.printerAP ? ", " + printerAP : "") +
                           R"(], "connections": [{"name": "home", "ssid": "Home", "keyMgmt": "wpa-psk",
            "psk": "correct horse", "active": true}]})";
        ASSERT_EQ(nmtest::LoadWorld(json), "") << json;
        homeProfile_ = nmtest::ActiveProfile();
        ASSERT_FALSE(homeProfile_.isEmpty());
        // The printer's access point answers at the printer's fixed address: a setting (user defaults).
        CFDictionaryRef entry = Dict({{CFSTR("Model Name"), CFSTR("Vela 7")}, {CFSTR("Fixed IP"), S(ap_)}});
        ASSERT_TRUE(NSUserDefaults::standardUserDefaults()->setObjectForKey(
            Dict({{CFSTR("QV-Vela7-[0-9A-F]{6}"), entry}}), CFSTR("WSOW Details")));
        // This computer's key in the keychain, as the systems before 10.7 (the build's is 10.6.8) and
        // from 10.7 on keep it.
        const auto key = static_cast<UInt32>(world.homeKey.size());
        ASSERT_EQ(SecKeychainAddGenericPassword(nullptr, 14, "AirPort Network", 4, "Home", key,
                                                world.homeKey.data(), nullptr),
                  errSecSuccess);
        ASSERT_EQ(SecKeychainAddGenericPassword(nullptr, 32, "com.apple.network.wlan.ssid.Home", 7, "AirPort",
                                                key, world.homeKey.data(), nullptr),
                  errSecSuccess);
        recorder_->clear();
    }
    // The model's device: its model (whose device setup file may say whether it can be set up over its
    // access point again) and its access point, unless told otherwise.
    void start(bool withAccessPoint = true, int supportsFPSOW = -1, CFDictionaryRef extra = nullptr) {
        model_ = "Vela 7";
        if (supportsFPSOW >= 0) {
            model_ = "Vela 7 " + tag_;
            std::string path =
                std::string(STKDeviceSetupFileReader::deviceSetupFolder()) + "/" + model_ + ".plist";
            std::filesystem::create_directories(STKDeviceSetupFileReader::deviceSetupFolder());
            std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                << "<key>Device Details</key><dict><key>SupportsFPSOW</key>"
                                << (supportsFPSOW ? "<true/>" : "<false/>") << "</dict></dict></plist>\n";
            deviceFiles_.push_back(path);
        }
        NSRef<CFMutableDictionaryRef> model = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        NSRef<STKWirelessNetwork_WSOW*> ap =
            NSRef<STKWirelessNetwork_WSOW*>::adopt(STKWirelessNetwork_WSOW::alloc()->init());
        ap->setSsid(CFSTR("QV-Vela7-1A2B3C"));
        CFDictionarySetValue(model, kSTKDeviceDictionary,
                             Dict({{kSTKModelName, S(model_)},
                                   {kSTKWSOWNetwork, withAccessPoint ? NSId(ap.get()) : nullptr}}));
        if (extra != nullptr) {
            CFIndex n = CFDictionaryGetCount(extra);
            std::vector<const void*> k(static_cast<size_t>(n)), v(static_cast<size_t>(n));
            CFDictionaryGetKeysAndValues(extra, k.data(), v.data());
            for (size_t i = 0; i < k.size(); ++i) {
                CFDictionarySetValue(model, k[i], v[i]);
            }
        }
        STKBasePlugin::setCurrentHost(host_.get());
        auto* made =
            NSObjectCast<STKWSOWPluginController>(NSId(objc_getClass("STKWSOWPluginController")->alloc()));
        ASSERT_NE(made, nullptr);
        controller_ = static_cast<STKWSOWPluginController*>(made->initWithModel(model));
        STKBasePlugin::setCurrentHost(nullptr);
        ASSERT_NE(controller_, nullptr);
        host_->pluginPageDidChange(controller_);
        handler_ = controller_->uiHandler();
        first_ = NSObjectCast<STKWSOWConfirmMacSetting>(NSId(handler_->currentSettings()));
        ASSERT_NE(first_, nullptr);
        configure_ = NSObjectCast<STKWSOWConfigureSettings>(NSId(first_->nextSettings()));
        ASSERT_NE(configure_, nullptr);
    }
    // Continue on the first pane, then the sequence to its result view.
    void run() {
        EXPECT_EQ(controller_->performButton1Action(), kPluginResultStay);
        EXPECT_EQ(handler_->currentSettings(), configure_);
        ASSERT_TRUE(PassUntil([&] { return !configure_->isConfiguring(); })) << "the sequence did not end";
        Pass();
    }
    // NetworkManager's calls that change something and the printer's connections, in order, with the
    // object they went to: "NetworkManager ActivateConnection", "printer Reached", ...
    std::vector<std::string> events() {
        recorder_->drain();
        std::vector<std::string> out;
        for (const nmtest::RecordedCall& c : recorder_->calls) {
            bool read = c.method.rfind("Get", 0) == 0 || c.method.rfind("List", 0) == 0;
            if (!read) {
                out.push_back(c.object + " " + c.method);
            }
        }
        return out;
    }
    // The index of the first event at or after from that starts with text (-1 when none).
    static long Find(const std::vector<std::string>& events, const std::string& text, long from = 0) {
        for (long i = std::max(0L, from); i < static_cast<long>(events.size()); ++i) {
            if (events[static_cast<size_t>(i)].rfind(text, 0) == 0) {
                return i;
            }
        }
        return -1;
    }
    static long Count(const std::vector<std::string>& events, const std::string& text) {
        return std::count_if(events.begin(), events.end(),
                             [&](const std::string& e) { return e.rfind(text, 0) == 0; });
    }
    // The settings types the printer received, in order.
    std::vector<long> received() const {
        std::vector<long> types;
        CFArrayRef all = sim_->received();
        for (CFIndex i = 0; all && i < CFArrayGetCount(all); ++i) {
            types.push_back(LongAt(CFArrayGetValueAtIndex(all, i), CFSTR("Settings Type")));
        }
        return types;
    }
    CFDictionaryRef receivedAt(CFIndex i) const {
        CFArrayRef all = sim_->received();
        return all && i < CFArrayGetCount(all) ? static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(all, i))
                                               : nullptr;
    }
    // This computer is on its own network again: the home profile is the device's active connection,
    // no temporary profile is left, and it has IPv4.
    void expectHomeAgain() {
        EXPECT_EQ(nmtest::ActiveProfile(), homeProfile_);
        ASSERT_FALSE(temporaryProfile_.isEmpty());
        EXPECT_EQ(nmtest::ProfileText(temporaryProfile_), "") << "the temporary location is left";
        QString active = nmtest::PathProperty(nmtest::kDevicePath, nmtest::kDeviceIface,
                                              QStringLiteral("ActiveConnection"));
        EXPECT_NE(nmtest::PathProperty(active, nmtest::kActiveIface, QStringLiteral("Ip4Config")),
                  QString("/"));
    }
    // The object of the temporary location's profile (the first profile updated) and its path.
    std::string temporaryObject() {
        for (const nmtest::RecordedCall& c : recorder_->calls) {
            if (c.method == "UpdateUnsaved") {
                temporaryProfile_ = QStringLiteral("/org/freedesktop/NetworkManager/Settings/") +
                                    QString::fromStdString(c.object);
                return c.object;
            }
        }
        return "?";
    }
    // The NetworkManager calls and printer connections of a run through the printer's access point,
    // up to this computer back on its network, as the sequence must make them (the location's profile
    // is "T"): the location made and made current, this computer off its network and the printer's
    // access point joined through the location, the printer reached there as often as given, the
    // location no longer current and removed, and the home network joined again.
    std::vector<std::string> throughThePrinter(int reached) {
        std::string t = temporaryObject();
        std::vector<std::string> e = {"Settings AddConnectionUnsaved",
                                      t + " UpdateUnsaved",
                                      "wlan0 Disconnect",
                                      "wlan0 RequestScan",
                                      t + " UpdateUnsaved",
                                      "NetworkManager ActivateConnection"};
        for (int i = 0; i < reached; ++i) {
            e.push_back("printer Reached");
        }
        for (const char* tail : {" UpdateUnsaved", " Delete"}) {
            e.push_back(t + tail);
        }
        e.push_back("NetworkManager ActivateConnection");
        return e;
    }
    // The last join was the home network's.
    void expectHomeJoinedBack() {
        std::string last;
        for (int i = 0; !recorder_->line("ActivateConnection", i).empty(); ++i) {
            last = recorder_->line("ActivateConnection", i);
        }
        EXPECT_EQ(last, "NetworkManager ActivateConnection(" + homeProfile_.toStdString() + ", " +
                            nmtest::kDevicePath.toStdString() + ", /)");
    }
    // The texts and buttons of the sheet on the host window ("" when none).
    std::string sheetText() {
        NSWindow* sheet = host_->window->attachedSheet();
        std::string out;
        std::function<void(NSView*)> walk = [&](NSView* v) {
            if (auto* b = dynamic_cast<NSButton*>(v)) {
                out += "[" + UTF8(b->title()) + "]";
            } else if (auto* f = dynamic_cast<NSTextField*>(v)) {
                out += UTF8(f->stringValue()) + "|";
            }
            for (const auto& sub : v->subviews()) {
                walk(sub.get());
            }
        };
        if (sheet != nullptr) {
            walk(sheet->contentView());
        }
        return out;
    }
    bool clickOnSheet(const std::string& title) {
        NSWindow* sheet = host_->window->attachedSheet();
        NSButton* found = nullptr;
        std::function<void(NSView*)> walk = [&](NSView* v) {
            if (auto* b = dynamic_cast<NSButton*>(v); b && UTF8(b->title()) == title) {
                found = b;
            }
            for (const auto& sub : v->subviews()) {
                walk(sub.get());
            }
        };
        if (sheet != nullptr) {
            walk(sheet->contentView());
        }
        if (found == nullptr) {
            return false;
        }
        NSRef<NSButton*> keep(found);
        found->performClick(nullptr);
        Pass();
        return true;
    }
    id modelValue(CFStringRef key) { return handler_->modelObjectForKey(key); }
    std::string title() const { return UTF8(configure_->m_ibNSTitleField->stringValue()); }
    std::string subtitle() const { return UTF8(controller_->innerPaneSubTitle()); }
    // The window (and its sheet) as drawn now, when QV_PANE_SCREENS names a folder.
    void picture(const std::string& name) {
        if (const char* folder = std::getenv("QV_PANE_SCREENS")) {
            for (int i = 0; i < 20; ++i) {
                Pass();
            }
            QVWriteWindowScreenshot(host_->window,
                                    std::string(folder) + "/wirelink-configure-" + name + ".png");
            if (NSWindow* sheet = host_->window->attachedSheet()) {
                QVWriteWindowScreenshot(sheet,
                                        std::string(folder) + "/wirelink-configure-" + name + "-sheet.png");
            }
        }
    }

    NSAutoreleasePool pool_;
    QVScopedVirtualClock clock_{5000.0};
    std::unique_ptr<WindowHost> host_;
    std::unique_ptr<nmtest::CallRecorder> recorder_;
    std::unique_ptr<printersimtest::PrinterSim> sim_;
    std::string ap_, home_, tag_, model_;
    std::vector<std::string> deviceFiles_;
    QString homeProfile_, temporaryProfile_;
    STKWSOWPluginController* controller_ = nullptr;
    STKWSOWUIHandler* handler_ = nullptr;
    STKWSOWConfirmMacSetting* first_ = nullptr;
    STKWSOWConfigureSettings* configure_ = nullptr;
    QVSecKeychainStore previous_ = kQVSecKeychainSecretService;
};

} // namespace

TEST_F(Configure, ThePrinterJoinsTheHomeNetworkAndIsFoundThereAgain) {
    printer("");
    start();
    CFAbsoluteTime before = QVClock::current().now();
    run();
    CFAbsoluteTime took = QVClock::current().now() - before;

    // This computer went over to the printer's access point through the temporary location, reached
    // the printer there twice (34, then 33), and came back to its own network once.
    std::vector<std::string> seen = events();
    EXPECT_EQ(seen, throughThePrinter(2));
    std::string made = recorder_->line("AddConnectionUnsaved");
    EXPECT_NE(
        made.find("'address': '192.168.223.5', 'prefix': 24}], 'gateway': '" + ap_ + "', 'method': 'manual'"),
        std::string::npos)
        << made;
    EXPECT_NE(recorder_->line("ActivateConnection", 0).find("/AccessPoint/printer"), std::string::npos);
    EXPECT_EQ(recorder_->line("Reached", 0), "printer Reached('" + ap_ + "')");
    EXPECT_EQ(recorder_->line("Reached", 1), "printer Reached('" + ap_ + "')");
    expectHomeJoinedBack();
    expectHomeAgain();

    ASSERT_EQ(received(), (std::vector<long>{34, 33}));
    CFDictionaryRef resolve = receivedAt(0);
    EXPECT_EQ(TextAt(resolve, CFSTR("Device URI")), "socket://" + ap_ + "/?bidi");
    EXPECT_EQ(TextAt(At(resolve, CFSTR("Device Information")), CFSTR("Device IP")), ap_);
    CFDictionaryRef write = receivedAt(1);
    EXPECT_EQ(TextAt(write, CFSTR("Device URI")), "socket://" + ap_ + "/?bidi");
    CFTypeRef given = At(write, CFSTR("WSOW Network Info"));
    EXPECT_EQ(TextAt(given, CFSTR("SSID")), "Home");
    EXPECT_EQ(TextAt(given, CFSTR("Password")), "correct horse");
    EXPECT_EQ(TextAt(given, CFSTR("SecurityType")), "WPA_PSK");
    EXPECT_EQ(LongAt(given, CFSTR("EncryptionType")), 6);

    // The result: the printer's settings behind the disclosure, Continue and Go Back on.
    EXPECT_EQ(handler_->currentView(), 2);
    EXPECT_TRUE(configure_->isDeviceConfigured());
    EXPECT_EQ(subtitle(), "The printer is on your wireless network.");
    EXPECT_EQ(title(), "The printer is now connected to the wireless network \"Home\".");
    EXPECT_EQ(UTF8(controller_->innerPaneTitle()), "Set Up the Printer on Your Wireless Network");
    EXPECT_TRUE(controller_->isButtonEnabled(1));
    EXPECT_TRUE(controller_->isButtonEnabled(2));
    EXPECT_TRUE(controller_->isButtonHidden(4));
    EXPECT_EQ(Frame(configure_->m_ibNSTitleField).origin.x, Frame(configure_->m_ibNSUSBConnectText).origin.x);
    NSRect labels = Frame(configure_->m_ibNSSettings1), values = Frame(configure_->m_ibNSSettings2);
    EXPECT_EQ(values.origin.x, labels.origin.x + labels.size.width + 1.0);
    EXPECT_EQ(values.origin.y, labels.origin.y);
    EXPECT_EQ(values.size.height, labels.size.height);
    EXPECT_TRUE(configure_->m_ibNSSettings1->isHidden());
    EXPECT_TRUE(configure_->m_ibNSFailedIcon->isHidden());
    for (NSView* panel : {configure_->m_ibNSUSBWarningView, configure_->m_ibNSUSBWarningView1,
                          configure_->m_ibNSUSBWarningView2}) {
        EXPECT_TRUE(panel->isHidden());
    }
    configure_->m_ibNSSettingsField->performClick(nullptr);
    EXPECT_FALSE(configure_->m_ibNSSettings1->isHidden());
    EXPECT_FALSE(configure_->m_ibNSSettings2->isHidden());
    EXPECT_EQ(UTF8(configure_->m_ibNSSettings1->stringValue()),
              "IP address:\nAddress mode:\nSubnet mask:\nDefault gateway:\nHost name:\n");
    EXPECT_EQ(UTF8(configure_->m_ibNSSettings2->stringValue()),
              home_ + "\nDHCP\n255.255.255.0\n10.1.2.1\nQV-VELA7\n");
    picture("result-success");

    // The model: the rights for the pages after this one, the device as the printer answered at its
    // fixed address (its access point kept with it).
    EXPECT_NE(NSObjectCast<NSObject>(modelValue(kSTKAuthorization)), nullptr);
    CFTypeRef device = modelValue(kSTKDeviceDictionary);
    EXPECT_EQ(TextAt(device, kSTKDeviceURI), "socket://" + ap_ + "/?bidi");
    EXPECT_EQ(TextAt(device, kSTKModelName), "Vela 7");
    EXPECT_NE(At(device, kSTKWSOWNetwork), nullptr);
    EXPECT_EQ(modelValue(kSTKLoadSelectDeviceDirectlyFromWSOWKey), kCFBooleanTrue);
    // The 5 s after the join is the only wait on the build's system (10.6.8).
    EXPECT_GE(took, 5.0);
    EXPECT_LT(took, 10.0);

    // Continue: the printer is reachable on the home network, found there (35) and becomes the device.
    recorder_->clear();
    EXPECT_EQ(controller_->performButton1Action(), kPluginResultStay);
    EXPECT_EQ(host_->movedOn, 1);
    EXPECT_EQ(handler_->currentView(), -1);
    EXPECT_EQ(events(), (std::vector<std::string>{"home Reached", "home Reached"})); // reachable? then 35
    ASSERT_EQ(received(), (std::vector<long>{34, 33, 35}));
    CFTypeRef asked = At(receivedAt(2), CFSTR("Discovery Parameters"));
    EXPECT_EQ(TextAt(asked, CFSTR("ipAddress")), home_);
    EXPECT_EQ(LongAt(asked, CFSTR("Connection Type")), 2);
    device = modelValue(kSTKDeviceDictionary);
    EXPECT_EQ(TextAt(device, kSTKDeviceURI), "socket://" + home_ + ":8611/?bidi");
    EXPECT_EQ(TextAt(device, kSTKDeviceIP), home_);
    EXPECT_EQ(TextAt(device, kSTKModelName), "Vela 7");
    EXPECT_EQ(TextAt(device, kSTKSerialNumber), "CN1A2B3C");
    EXPECT_EQ(TextAt(device, kSTKHostName), "QV-VELA7");
    EXPECT_EQ(LongAt(device, kSTKConnectionType), 2);
    EXPECT_EQ(At(device, kSTKConnectionStatusOfDevice), kCFBooleanTrue);
    auto* info = NSObjectCast<NSObject>(At(device, kSTKServiceInfo));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->performSelector(QV_SEL("isReachable")), kCFBooleanTrue);
    EXPECT_EQ(modelValue(kSTKSkipWSOWSetup), kCFBooleanFalse);
    // The host takes it from the plug-in's model as it moves on.
    EXPECT_EQ(TextAt(At(controller_->model(), kSTKDeviceDictionary), kSTKDeviceIP), home_);
    expectHomeAgain();
}

TEST_F(Configure, TheLocationSwitchIsFollowedByAPauseOnSystem10_7Only) {
    printer("");
    struct Case {
        STKSystemVersion version;
        double pause;
    } const cases[] = {{{10, 6, 8}, 0.0}, {{10, 7, 0}, 5.0}, {{10, 8, 2}, 0.0}};
    std::vector<double> took;
    for (const Case& c : cases) {
        STKSystemVersion::setOverride(&c.version);
        start();
        CFAbsoluteTime before = QVClock::current().now();
        run();
        took.push_back(QVClock::current().now() - before);
        EXPECT_EQ(handler_->currentView(), 2);
        EXPECT_TRUE(configure_->isDeviceConfigured());
        controller_->release();
        controller_ = nullptr;
        configure_ = nullptr;
    }
    STKSystemVersion::setOverride(nullptr);
    EXPECT_NEAR(took[1] - took[0], 5.0, 0.5);
    EXPECT_NEAR(took[2], took[0], 0.5);
}

TEST_F(Configure, AKeyThePrinterCannotJoinWithFailsAndThisComputerKeepsItsNetwork) {
    // The keychain's key of the home network is stale: the printer refuses it (the model's device
    // setup file says that it cannot be set up over its access point again: a USB setup is offered).
    World world;
    world.homeKey = "old horse";
    printer("", world);
    start(true, 0);
    run();
    std::vector<std::string> seen = events();
    EXPECT_EQ(seen, throughThePrinter(2));
    expectHomeJoinedBack();
    expectHomeAgain();
    ASSERT_EQ(received(), (std::vector<long>{34, 33}));
    EXPECT_EQ(TextAt(At(receivedAt(1), CFSTR("WSOW Network Info")), CFSTR("Password")), "old horse");

    EXPECT_EQ(handler_->currentView(), 2);
    EXPECT_FALSE(configure_->isDeviceConfigured());
    EXPECT_EQ(subtitle(), "The printer could not be set up on your wireless network.");
    EXPECT_EQ(title(), "The printer could not be connected to the wireless network \"Home\".");
    EXPECT_FALSE(configure_->m_ibNSFailedIcon->isHidden());
    EXPECT_TRUE(configure_->m_ibNSSettingsField->isHidden());
    EXPECT_TRUE(configure_->m_ibNSUSBWarningView->isHidden());
    EXPECT_FALSE(configure_->m_ibNSUSBWarningView1->isHidden());
    EXPECT_TRUE(configure_->m_ibNSUSBWarningView2->isHidden());
    // Its top 20 points above the settings view's top; the title where the nib had it.
    NSRect panel = Frame(configure_->m_ibNSUSBWarningView1), settings = Frame(configure_->m_ibNSSettingsView);
    EXPECT_EQ(panel.origin.y + panel.size.height, settings.origin.y + settings.size.height + 20.0);
    EXPECT_EQ(Frame(configure_->m_ibNSTitleField).origin.x, 80.0);
    EXPECT_TRUE(controller_->isButtonEnabled(1));
    EXPECT_TRUE(controller_->isButtonEnabled(2));
    picture("result-failure");

    // Continue checks USB (35 over USB, which reaches no printer here): the USB alert with OK only.
    EXPECT_EQ(controller_->performButton1Action(), kPluginResultStay);
    EXPECT_EQ(sheetText(),
              "The printer was not found on USB.|Connect the printer to this computer with a USB "
              "cable, turn it on and click Continue.|[OK]");
    picture("usb-alert");
    EXPECT_TRUE(clickOnSheet("OK"));
    EXPECT_EQ(host_->window->attachedSheet(), nullptr);
    EXPECT_EQ(handler_->currentView(), 2);
    EXPECT_EQ(host_->movedOn + host_->movedBack, 0);
    EXPECT_EQ(received().size(), 2u);
}

TEST_F(Configure, ThePrintersAccessPointIsNotFound) {
    World world;
    world.printerAP = false;
    printer("", world);
    start();
    CFAbsoluteTime before = QVClock::current().now();
    run();
    EXPECT_GE(QVClock::current().now() - before, 30.0); // the join's attempts for 30 s
    std::vector<std::string> seen = events();
    std::string t = temporaryObject();
    // The location made, then only scans (and leaving the network once) until the join gives up;
    // the location removed and the home network back.
    ASSERT_GE(seen.size(), 6u);
    EXPECT_EQ(seen[0], "Settings AddConnectionUnsaved");
    EXPECT_EQ(seen[1], t + " UpdateUnsaved");
    std::vector<std::string> tail(seen.end() - 3, seen.end());
    EXPECT_EQ(tail, (std::vector<std::string>{t + " UpdateUnsaved", t + " Delete",
                                              "NetworkManager ActivateConnection"}));
    for (size_t i = 2; i + 3 < seen.size(); ++i) {
        EXPECT_TRUE(seen[i] == "wlan0 Disconnect" || seen[i] == "wlan0 RequestScan") << seen[i];
    }
    EXPECT_GT(Count(seen, "wlan0 RequestScan"), 10);
    EXPECT_EQ(Count(seen, "NetworkManager ActivateConnection"), 1);
    EXPECT_EQ(Count(seen, "printer Reached"), 0);
    expectHomeJoinedBack();
    expectHomeAgain();
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(handler_->currentView(), 2);
    EXPECT_EQ(title(), "The printer could not be connected to the wireless network \"Home\".");
    // No device setup file: the first panel, Continue on.
    EXPECT_FALSE(configure_->m_ibNSUSBWarningView->isHidden());
    EXPECT_TRUE(configure_->m_ibNSUSBWarningView1->isHidden());
    EXPECT_TRUE(controller_->isButtonEnabled(1));
}

TEST_F(Configure, NoIPv4OnThePrintersNetworkWithinTheLimit) {
    // And a model whose device setup file says that it can be set up over its access point again:
    // the panel that asks for another try, Continue off.
    World world;
    world.printerIPv4 = false;
    printer("", world);
    start(true, 1);
    CFAbsoluteTime before = QVClock::current().now();
    run();
    EXPECT_GE(QVClock::current().now() - before, 120.0);
    std::vector<std::string> seen = events();
    std::string t = temporaryObject();
    EXPECT_EQ(seen, (std::vector<std::string>{"Settings AddConnectionUnsaved", t + " UpdateUnsaved",
                                              "wlan0 Disconnect", "wlan0 RequestScan", t + " UpdateUnsaved",
                                              "NetworkManager ActivateConnection", t + " UpdateUnsaved",
                                              t + " Delete", "NetworkManager ActivateConnection"}));
    EXPECT_NE(recorder_->line("ActivateConnection", 0).find("/AccessPoint/printer"), std::string::npos);
    expectHomeJoinedBack();
    expectHomeAgain();
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(handler_->currentView(), 2);
    EXPECT_FALSE(configure_->m_ibNSUSBWarningView2->isHidden());
    EXPECT_TRUE(configure_->m_ibNSUSBWarningView->isHidden());
    EXPECT_FALSE(controller_->isButtonEnabled(1));
    EXPECT_TRUE(controller_->isButtonEnabled(2));
}

TEST_F(Configure, APrinterProtectedByAnAdministratorPasswordShowsItsOwnView) {
    printer("<key>PasswordProtected</key><true/>");
    start();
    run();
    std::vector<std::string> seen = events();
    EXPECT_EQ(seen, throughThePrinter(2));
    expectHomeJoinedBack();
    expectHomeAgain();
    EXPECT_EQ(received(), (std::vector<long>{34, 33}));
    EXPECT_EQ(handler_->currentView(), 3);
    EXPECT_FALSE(configure_->isDeviceConfigured());
    EXPECT_EQ(subtitle(), "The printer could not be set up on your wireless network.");
    EXPECT_FALSE(controller_->isButtonEnabled(1));
    EXPECT_TRUE(controller_->isButtonEnabled(2));
    EXPECT_EQ(LongAt(configure_->networkSettings(), kSTKWSOWIsConfigSuccessKey), 0);
    picture("administrator");
    // Go Back leaves the plug-in backwards.
    EXPECT_EQ(controller_->performButton2Action(), kPluginResultContinue);
    EXPECT_EQ(handler_->currentView(), -1);
    EXPECT_EQ(modelValue(kSTKSkipWSOWSetup), kCFBooleanFalse);
}

TEST_F(Configure, AQuitInTheMiddleStopsAfterTheStepAndBringsTheNetworkBack) {
    // A slow printer: the quit comes while it answers the resolve request.
    printer("<key>AnswerDelay</key><real>1.0</real>");
    start();
    EXPECT_EQ(controller_->performButton1Action(), kPluginResultStay);
    ASSERT_TRUE(configure_->isConfiguring());
    ASSERT_TRUE(PassUntil([&] {
        recorder_->drain();
        return !recorder_->line("Reached", 0).empty();
    }));
    picture("configuring");
    // The host asks until the plug-in can end: not while the sequence runs.
    EXPECT_FALSE(controller_->canTerminatePluginNow());
    ASSERT_TRUE(PassUntil([&] { return controller_->canTerminatePluginNow(); }));
    std::vector<std::string> seen = events();
    EXPECT_EQ(seen, throughThePrinter(1));
    expectHomeJoinedBack();
    expectHomeAgain();
    EXPECT_EQ(received(), (std::vector<long>{34})); // nothing written to the printer
    EXPECT_EQ(handler_->currentView(), 2);
    EXPECT_FALSE(configure_->isDeviceConfigured());
}

TEST_F(Configure, ContinueWithThePrinterGoneAsksToRetryOrSkip) {
    printer("");
    start();
    run();
    ASSERT_TRUE(configure_->isDeviceConfigured());
    sim_.reset(); // the printer is off
    recorder_->clear();
    EXPECT_EQ(controller_->performButton1Action(), kPluginResultStay);
    EXPECT_EQ(host_->movedOn, 0);
    EXPECT_EQ(sheetText(), "The printer was not found on your network.|Make sure that the printer is on and "
                           "that this computer is connected to the network \"Home\". Click Retry to look for "
                           "the printer again, or Skip to go back.|[Retry][Skip]");
    picture("not-found");
    // Retry looks again (still gone: the sheet again); Skip goes back.
    EXPECT_TRUE(clickOnSheet("Retry"));
    ASSERT_TRUE(PassUntil([&] { return host_->window->attachedSheet() != nullptr; }, 10));
    EXPECT_NE(sheetText().find("[Retry][Skip]"), std::string::npos);
    EXPECT_TRUE(clickOnSheet("Skip"));
    EXPECT_EQ(host_->movedBack, 1);
    EXPECT_EQ(modelValue(kSTKSkipWSOWSetup), kCFBooleanFalse);
    // Each look asked the printer's service on the home network whether it answers, then 35 and 50.
    std::vector<std::string> seen = events();
    EXPECT_EQ(Count(seen, "home Reached"), 6);
}

TEST_F(Configure, NothingIsTouchedWithoutTheAccessPointOrWithoutThisComputersNetwork) {
    printer("");
    // No access point in the device dictionary: the failure view, no location, nothing restored.
    start(false);
    run();
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(handler_->currentView(), 2);
    EXPECT_EQ(nmtest::ActiveProfile(), homeProfile_);
    controller_->release();
    controller_ = nullptr;

    // "Configuration Failed" on entry: the failure view at once, no thread.
    start();
    handler_->setSettings(configure_);
    handler_->setModelObject(kCFBooleanTrue, kSTKWSOWConfigurationFailedKey);
    configure_->loadUI();
    EXPECT_FALSE(configure_->isConfiguring());
    EXPECT_EQ(handler_->currentView(), 2);
    EXPECT_EQ(subtitle(), "The printer could not be set up on your wireless network.");
    Pass();
    EXPECT_TRUE(events().empty());
}

TEST_F(Configure, TheRestoreJoinsThisComputersNetworkWhenItDoesNotComeBackByItself) {
    printer("");
    start();
    run();
    ASSERT_TRUE(configure_->isDeviceConfigured());
    // Off any network now: the restore (again) finds no connection coming back and joins the network
    // of "Current Mac Netowrk Info" with its key.
    ASSERT_EQ(nmtest::NMCall(nmtest::kDevicePath, nmtest::kDeviceIface, QStringLiteral("Disconnect")).type(),
              QDBusMessage::ReplyMessage);
    ASSERT_TRUE(nmtest::ActiveProfile().isEmpty());
    recorder_->clear();
    EXPECT_FALSE(configure_->restoreNetworkLocation());
    std::vector<std::string> seen = events();
    std::string home = homeProfile_.mid(homeProfile_.lastIndexOf('/') + 1).toStdString();
    EXPECT_EQ(seen, (std::vector<std::string>{"wlan0 Disconnect", "wlan0 RequestScan",
                                              home + " UpdateUnsaved", "NetworkManager ActivateConnection"}));
    // The key goes into the home profile in NetworkManager's memory, and the home network is joined.
    EXPECT_NE(recorder_->line("UpdateUnsaved").find("'psk': 'correct horse'"), std::string::npos);
    EXPECT_EQ(recorder_->line("ActivateConnection"),
              "NetworkManager ActivateConnection(" + homeProfile_.toStdString() + ", " +
                  nmtest::kDevicePath.toStdString() + ", /org/freedesktop/NetworkManager/AccessPoint/home)");
    EXPECT_EQ(nmtest::ActiveProfile(), homeProfile_);
}
