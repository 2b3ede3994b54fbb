// wirelink's principal and its first pane with real widgets (offscreen) in a host window of the test's:
// the host contract (skipping, the buttons, the sub-step, the merged model), this computer's network
// and its key read from the keychain (in memory here) against dbusmock's NetworkManager, the errors that
// become "Configuration Failed", and the more-info panel with its masked and shown texts.

#include "nm_mock.h"
#include "nm_wifi_world.h"

#include <wirelink/STKSystemVersion.h>
#include <wirelink/STKWSOWConfirmMacSetting.h>
#include <wirelink/STKWSOWConstants.h>
#include <wirelink/STKWSOWPluginController.h>
#include <wirelink/STKWSOWUIHandler.h>

#include <installerplugin/STKConstants.h>

#include <appkit/AppKit.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSDate.h>

#include <security/Security.h>

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

namespace {

// Turns a CF value into text that tests can compare. Null and anything that is not a CFString both
// give "(none)", so an absent password can be expected as plainly as a present one.
std::string UTF8(CFTypeRef s) {
    if (s == nullptr || CFGetTypeID(s) != CFStringGetTypeID()) {
        return "(none)";
    }
    char buf[1024];
    CFStringGetCString(static_cast<CFStringRef>(s), buf, sizeof buf, kCFStringEncodingUTF8);
    return buf;
}

// Lets the current run loop work for the given time. The tests call this after actions that open
// or close the sheet, before they ask the window which sheet is attached.
void Spin(double seconds) {
    NSRunLoop::currentRunLoop()->runUntilDate(NSDate::dateWithTimeIntervalSinceNow(seconds));
}

// The setup host's window: the plug-in's page above its buttons.
class WindowHost : public STKPluginHost {
public:
    // The window comes from alloc, so this object owns one reference and gives it up in its
    // destructor.
    WindowHost() {
        window = NSWindow::alloc()->initWithContentRect(NSMakeRect(100, 100, 640, 460), NSTitledWindowMask,
                                                        NSBackingStoreBuffered, false);
        window->makeKeyAndOrderFront(nullptr);
    }
    ~WindowHost() override { window->release(); }
    // The fixture calls this by hand once the plug-in is made. A plug-in without a content view
    // adds nothing, and a view that already has a superview is left where it is, so a repeated
    // call does not add it twice.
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

// "Home" is protected, and its active connection carries the same key as the access point. The
// second access point has no key, and its ssid is the one that start() puts into the model as the
// printer's own network.
const char kHome[] = R"({"accessPoints": [
  {"name": "home", "ssid": "Home", "flags": 1, "rsn": 392, "frequency": 2462, "key": "correct horse"},
  {"name": "printer", "ssid": "QV-Vela7-1A2B3C", "frequency": 2412}],
  "connections": [{"name": "home", "ssid": "Home", "keyMgmt": "wpa-psk", "psk": "correct horse", "active": true}]})";

// The same ssid without any protection, so that a keychain item for "Home" can be present or
// absent while the network itself stays open.
const char kOpenHome[] = R"({"accessPoints": [{"name": "home", "ssid": "Home", "frequency": 2462}],
  "connections": [{"name": "home", "ssid": "Home", "active": true}]})";

// Each test first loads a simulated network world, adds keychain items where it needs them, and
// calls start() to build the plug-in. It then presses the numbered buttons through the controller
// or calls the pane directly, and reads the outcome from the handler's model.
class FirstPane : public ::testing::Test {
protected:
    void SetUp() override {
        // The last argument 0 keeps a platform already set in the environment, so a caller can
        // still choose another one.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        NSApplication::sharedApplication(); // the widgets' application before the bus's
        // GTEST_SKIP returns from SetUp, but TearDown still runs. It then finds no controller and
        // no host, and previous_ still at its initial value.
        if (!nmtest::Bus::start()) {
            GTEST_SKIP() << "no private bus with dbusmock's NetworkManager (dbus-daemon, python3-dbusmock)";
        }
        // The store in use is remembered for TearDown to put back. The memory store is then
        // emptied, so that no item of an earlier test can answer for this one.
        previous_ = QVSecKeychainUseStore(kQVSecKeychainMemory);
        QVSecKeychainResetMemoryStore();
        host_ = std::make_unique<WindowHost>();
    }
    void TearDown() override {
        // The order matters here: an open sheet is ended while the pane's panel still exists, then
        // the controller goes, and only then the host whose window showed the page.
        if (controller_ != nullptr) {
            NSWindow* sheet = host_->window->attachedSheet();
            if (sheet != nullptr) {
                NSApplication::sharedApplication()->endSheet(sheet);
            }
            controller_->release();
        }
        host_.reset();
        QVSecKeychainResetMemoryStore();
        QVSecKeychainUseStore(previous_);
    }
    // The keychain item of an earlier system (account = the network's name): the build's is 10.6.8.
    void keychain(const std::string& ssid, const std::string& key) {
        ASSERT_EQ(SecKeychainAddGenericPassword(nullptr, 14, "AirPort Network",
                                                static_cast<UInt32>(ssid.size()), ssid.data(),
                                                static_cast<UInt32>(key.size()), key.data(), nullptr),
                  errSecSuccess);
    }
    // The plug-in made by the host with a model that names the printer's access point.
    void start(CFDictionaryRef extra = nullptr) {
        NSRef<CFMutableDictionaryRef> model = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        NSRef<STKWirelessNetwork_WSOW*> ap =
            NSRef<STKWirelessNetwork_WSOW*>::adopt(STKWirelessNetwork_WSOW::alloc()->init());
        ap->setSsid(CFSTR("QV-Vela7-1A2B3C"));
        const void* dk[] = {kSTKModelName, kSTKWSOWNetwork};
        const void* dv[] = {CFSTR("Vela 7"), NSId(ap.get())};
        CFDictionaryRef device = CFDictionaryCreate(nullptr, dk, dv, 2, &kCFTypeDictionaryKeyCallBacks,
                                                    &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(model, kSTKDeviceDictionary, device);
        // The model retained the device dictionary when it was set, so the reference from the
        // create call is given back here.
        CFRelease(device);
        if (extra != nullptr) {
            CFIndex n = CFDictionaryGetCount(extra);
            std::vector<const void*> k(static_cast<size_t>(n)), v(static_cast<size_t>(n));
            CFDictionaryGetKeysAndValues(extra, k.data(), v.data());
            for (size_t i = 0; i < k.size(); ++i) {
                CFDictionarySetValue(model, k[i], v[i]);
            }
        }
        // The host is the current one only while the controller is being made; it is cleared again
        // right after initWithModel.
        STKBasePlugin::setCurrentHost(host_.get());
        // The class is looked up by its name at run time, so this also needs the controller to be
        // registered with the runtime under exactly that name.
        auto* made =
            NSObjectCast<STKWSOWPluginController>(NSId(objc_getClass("STKWSOWPluginController")->alloc()));
        ASSERT_NE(made, nullptr);
        controller_ = static_cast<STKWSOWPluginController*>(made->initWithModel(model));
        STKBasePlugin::setCurrentHost(nullptr);
        ASSERT_NE(controller_, nullptr);
        ASSERT_TRUE(controller_->isPluginValid());
        host_->pluginPageDidChange(controller_);
        handler_ = controller_->uiHandler();
        pane_ = NSObjectCast<STKWSOWConfirmMacSetting>(NSId(handler_->currentSettings()));
        ASSERT_NE(pane_, nullptr);
        // The first pane alone: its Continue enters no configure pane here (configure_test.cpp runs
        // the two together).
        pane_->setNextSettings(nullptr);
    }
    id copy(CFStringRef key) { return handler_->modelObjectForKey(key); }
    // The window and its sheet as drawn now, when QV_PANE_SCREENS names a folder.
    void picture(const std::string& name) {
        // The wait happens whether or not a folder is named, so a run without pictures goes
        // through the same run loop time.
        Spin(0.3);
        if (const char* folder = std::getenv("QV_PANE_SCREENS")) {
            QVWriteWindowScreenshot(host_->window, std::string(folder) + "/wirelink-pane-" + name + ".png");
            if (NSWindow* sheet = host_->window->attachedSheet()) {
                QVWriteWindowScreenshot(sheet, std::string(folder) + "/wirelink-pane-" + name + "-sheet.png");
            }
        }
    }
    // Compares with the one shared true object. A key that is absent from the model gives null and
    // therefore counts as not failed.
    bool failed() { return copy(kSTKWSOWConfigurationFailedKey) == kCFBooleanTrue; }
    STKWirelessNetwork_WSOW* network() {
        return NSObjectCast<STKWirelessNetwork_WSOW>(copy(kSTKNetworkInfoKey));
    }
    std::string moreInfo() { return UTF8(pane_->m_ibMoreInfoTextField->stringValue()); }

    // Declared first and so destroyed last: autoreleased objects, such as the dictionaries from
    // One(), stay valid for the whole test and its TearDown.
    NSAutoreleasePool pool_;
    std::unique_ptr<WindowHost> host_;
    // Holds the reference from alloc. A test that releases it early must set it to null, or
    // TearDown would release it a second time.
    STKWSOWPluginController* controller_ = nullptr;
    // This and pane_ are borrowed from the controller without a retain. Once the controller is
    // released they must not be used until start() has set them anew.
    STKWSOWUIHandler* handler_ = nullptr;
    STKWSOWConfirmMacSetting* pane_ = nullptr;
    QVSecKeychainStore previous_ = kQVSecKeychainSecretService;
};

// Makes a dictionary of one entry for start(). It is autoreleased, so the caller does not release
// it.
CFDictionaryRef One(CFStringRef key, CFTypeRef value) {
    const void* k[] = {key};
    const void* v[] = {value};
    return static_cast<CFDictionaryRef>(CFAutorelease(CFDictionaryCreate(
        nullptr, k, v, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks)));
}

} // namespace

// Records the addresses handed to it instead of letting a browser open. QDesktopServices calls the
// slot by its name, which needs Q_OBJECT; as the class is defined in a .cpp file, its moc output
// is included at the end.
class OpenedURLs : public QObject {
    Q_OBJECT
public:
    std::vector<std::string> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url.toString().toStdString()); }
};

TEST_F(FirstPane, ThePageShowsTheFirstPaneWithTheHostsButtons) {
    ASSERT_EQ(nmtest::LoadWorld(kHome), "");
    start();
    EXPECT_EQ(handler_->currentView(), 0);
    // The plug-in's texts (its resources lie in this program's folder).
    EXPECT_EQ(UTF8(controller_->innerPaneTitle()), "Set Up the Printer on Your Wireless Network");
    EXPECT_EQ(UTF8(controller_->innerPaneSubTitle()),
              "The printer joins the wireless network that this computer is on.");
    EXPECT_EQ(UTF8(controller_->buttonTitle(1)), "Continue");
    EXPECT_EQ(UTF8(controller_->buttonTitle(4)), "More Info");
    EXPECT_FALSE(controller_->isButtonHidden(1));
    EXPECT_FALSE(controller_->isButtonHidden(2));
    EXPECT_TRUE(controller_->isButtonHidden(3));
    EXPECT_FALSE(controller_->isButtonHidden(4));
    EXPECT_TRUE(controller_->isButtonEnabled(4));
    EXPECT_TRUE(controller_->isButtonEnabled(2)); // the controls are set after the first pane is loaded
    EXPECT_TRUE(controller_->hasPluginView());
    EXPECT_FALSE(pane_->settingsView()->isHidden());
    // The plug-in announces one further step, without a page of its own. The flags are compared
    // with the shared false object, so a missing key, which gives null, would fail the test as
    // well.
    CFArrayRef steps = controller_->getSubPlugins();
    ASSERT_EQ(CFArrayGetCount(steps), 1);
    auto step = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(steps, 0));
    EXPECT_EQ(UTF8(CFDictionaryGetValue(step, CFSTR("PluginName"))), "flowmanager.plugin");
    EXPECT_EQ(UTF8(CFDictionaryGetValue(step, CFSTR("Title"))), "");
    EXPECT_EQ(CFDictionaryGetValue(step, CFSTR("hasUI")), kCFBooleanFalse);
    EXPECT_EQ(CFDictionaryGetValue(step, CFSTR("needToLoad")), kCFBooleanFalse);
    EXPECT_EQ(CFArrayGetCount(controller_->removeSubPlugins()), 1);
}

TEST_F(FirstPane, SkippingOrAnEarlierConfigurePaneLeavesAtOnce) {
    ASSERT_EQ(nmtest::LoadWorld(kHome), "");
    // The world offers a network that could be read, so the missing record further down shows that
    // button 1 passed on without reading it.
    start(One(kSTKSkipWSOWSetup, kCFBooleanTrue));
    EXPECT_FALSE(controller_->hasPluginView());
    EXPECT_EQ(controller_->performButton1Action(), kPluginResultContinue);
    EXPECT_EQ(controller_->performButton2Action(), kPluginResultContinue);
    EXPECT_EQ(controller_->performButton4Action(), kPluginResultContinue);
    EXPECT_EQ(host_->window->attachedSheet(), nullptr); // More Info did nothing
    EXPECT_EQ(copy(kSTKNetworkInfoKey), nullptr);
    // Released and cleared by hand because the second start() overwrites the pointer. The other
    // key must hide the page in the same way.
    controller_->release();
    controller_ = nullptr;
    start(One(kSTKLoadSelectDeviceDirectlyFromWSOWKey, kCFBooleanTrue));
    EXPECT_FALSE(controller_->hasPluginView());
}

TEST_F(FirstPane, ContinueGivesTheModelThisComputersNetworkWithItsKeyFromTheKeychain) {
    ASSERT_EQ(nmtest::LoadWorld(kHome), "");
    keychain("Home", "correct horse");
    start();
    // The capture spans both the button and the call of model(), so a key written to the log by
    // either of them would be found.
    testing::internal::CaptureStderr();
    EXPECT_EQ(controller_->performButton1Action(), kPluginResultStay); // the configure pane is not here
    CFDictionaryRef merged = controller_->model();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(failed());
    STKWirelessNetwork_WSOW* n = network();
    ASSERT_NE(n, nullptr);
    // Both keys hold the very same object, not two equal records.
    EXPECT_EQ(copy(kSTKWSOWCurrentMacNetworkInfoKey), NSId(n));
    EXPECT_EQ(UTF8(n->ssid()), "Home");
    EXPECT_EQ(UTF8(n->password()), "correct horse");
    EXPECT_EQ(UTF8(n->securityMode()), "WPA_PSK");
    // The merged model the host takes holds the record; the key is in no log line.
    EXPECT_EQ(CFDictionaryGetValue(merged, kSTKNetworkInfoKey), NSId(n));
    EXPECT_NE(CFDictionaryGetValue(merged, kSTKDeviceDictionary), nullptr);
    // Finding these lines shows that the capture did hold the plug-in's log; without them, the
    // missing key below would prove nothing.
    EXPECT_NE(log.find("mCurrentMacNetworkInfo = <STKWirelessNetwork_WSOW: ssid Home"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Select device model"), std::string::npos) << log;
    EXPECT_EQ(log.find("correct horse"), std::string::npos) << log;
}

// Each row builds a new plug-in, presses Continue and checks the failure flag and the record. In
// the first row the simulated connection does hold the key, yet the result is a failure: the
// password has to come from the keychain. Failure does not always mean no record, since the
// protected rows still leave one with WPA_PSK and no password.
TEST_F(FirstPane, WhatCannotBeReadBecomesConfigurationFailed) {
    struct Case {
        const char* what;
        const char* world;
        const char* keychainKey; // null: no item
        const char* version;
        bool failedAfter;
        const char* security;
        const char* key;
    } cases[] = {
        {"protected, no item", kHome, nullptr, nullptr, true, "WPA_PSK", "(none)"},
        {"protected, an empty item", kHome, "", nullptr, true, "WPA_PSK", "(none)"},
        {"open with an item: WEP", kOpenHome, "abcde", nullptr, false, "WEP", "abcde"},
        {"open without one", kOpenHome, nullptr, nullptr, false, "None", "(none)"},
        {"not joined", R"({"accessPoints": [{"name": "home", "ssid": "Home"}]})", nullptr, nullptr, true,
         nullptr, nullptr},
        {"no Wi-Fi layer before 10.6", kHome, nullptr, "10.5.8", true, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(nmtest::LoadWorld(c.world), "");
        QVSecKeychainResetMemoryStore();
        if (c.keychainKey != nullptr) {
            keychain("Home", c.keychainKey);
        }
        // A row without a version runs as 10.6.8. The override is given the address of this local
        // variable, so it has to be cleared before the iteration ends.
        STKSystemVersion version = STKSystemVersion::parse(c.version ? c.version : "10.6.8");
        STKSystemVersion::setOverride(&version);
        start();
        // The override is gone before Continue is pressed, so the 10.5.8 row relies on the version
        // having been taken into account while the plug-in was made.
        STKSystemVersion::setOverride(nullptr);
        controller_->performButton1Action();
        EXPECT_EQ(failed(), c.failedAfter);
        STKWirelessNetwork_WSOW* n = network();
        // A null security marks the rows that expect no record at all.
        if (c.security == nullptr) {
            EXPECT_EQ(n, nullptr);
        } else {
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(UTF8(n->securityMode()), c.security);
            EXPECT_EQ(UTF8(n->password()), c.key);
            // Protection follows the security mode and not the password: a WPA_PSK record without
            // a password still counts as protected.
            EXPECT_EQ(n->isPasswordProtected(), std::string(c.security) != "None");
        }
        controller_->release();
        controller_ = nullptr;
    }
}

// Asks the pane directly, because the model's flag cannot tell the two causes apart: no item gives
// 200014, an item with an empty key 200015. The caller owns the returned error and releases it.
TEST_F(FirstPane, TheKeychainsErrorsAreThoseOfTheSetup) {
    ASSERT_EQ(nmtest::LoadWorld(kHome), "");
    start();
    CFErrorRef e = pane_->loadCurrentMacSettings();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(UTF8(CFErrorGetDomain(e)), "WSOW Error Domain");
    EXPECT_EQ(CFErrorGetCode(e), 200014);
    CFRelease(e);
    keychain("Home", "");
    e = pane_->loadCurrentMacSettings();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(CFErrorGetCode(e), 200015);
    CFRelease(e);
}

TEST_F(FirstPane, TheMoreInfoPanelShowsStarsUntilTheBoxIsTicked) {
    ASSERT_EQ(nmtest::LoadWorld(kHome), "");
    keychain("Home", "correct horse");
    start();
    EXPECT_EQ(controller_->performButton4Action(), kPluginResultContinue);
    Spin(0.05);
    NSWindow* sheet = host_->window->attachedSheet();
    ASSERT_EQ(sheet, NSObjectCast<NSWindow>(NSId(pane_->m_ibMoreInfoPanel)));
    // Each hidden character becomes one star: "Home" gives 4, and "correct horse" gives 13 with
    // its space. The printer's own network stays readable.
    const std::string masked = "The printer's own network: QV-Vela7-1A2B3C\nThis computer's network: ****\n"
                               "Network password: *************";
    EXPECT_EQ(moreInfo(), masked);
    picture("more-info");
    pane_->m_ibShowSettingsCheck->performClick(nullptr);
    EXPECT_EQ(moreInfo(), "The printer's own network: QV-Vela7-1A2B3C\nThis computer's network: Home\n"
                          "Network password: correct horse");
    picture("more-info-shown");
    // Unticking must bring back exactly the first text, so the switch works in both directions
    // while the panel is open.
    pane_->m_ibShowSettingsCheck->performClick(nullptr);
    EXPECT_EQ(moreInfo(), masked);

    // The link opens the maker's page on wireless printing in the browser (the test's handler here).
    OpenedURLs browser;
    // Both schemes are caught, so that a plain http address would also reach the test and fail the
    // check of its beginning instead of starting a browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
    pane_->m_ibMoreLinkButton->performClick(nullptr);
    // The handlers are removed before browser, a local object, goes out of scope.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_NE(browser.opened[0].find("/go/wirelessprinting"), std::string::npos);
    EXPECT_EQ(browser.opened[0].rfind("https://", 0), 0u);

    // OK closes it; the key known from the panel is not read again on Continue.
    pane_->m_ibMoreInfoOKButton->performClick(nullptr);
    Spin(0.05);
    EXPECT_EQ(host_->window->attachedSheet(), nullptr);
    // With the store emptied, a second read on Continue would find no item and fail. The password
    // in the record can only be the one the panel had read.
    QVSecKeychainResetMemoryStore();
    controller_->performButton1Action();
    EXPECT_FALSE(failed());
    ASSERT_NE(network(), nullptr);
    EXPECT_EQ(UTF8(network()->password()), "correct horse");
    // The next time the panel reads anew, from the same format: without the item there is no key.
    controller_->performButton4Action();
    Spin(0.05);
    EXPECT_EQ(moreInfo(), "The printer's own network: QV-Vela7-1A2B3C\nThis computer's network: ****\n"
                          "Network password: ");
    pane_->m_ibMoreInfoOKButton->performClick(nullptr);
}

// The open network lets Continue succeed without a keychain item. loadUIBack is then called
// directly, as when returning from a later pane, and must take the record out of the model while
// the first pane stays current.
TEST_F(FirstPane, GoBackLeavesBackwardsAndComingBackForgetsTheNetworkGiven) {
    ASSERT_EQ(nmtest::LoadWorld(kOpenHome), "");
    start();
    controller_->performButton1Action();
    ASSERT_NE(network(), nullptr);
    pane_->loadUIBack();
    EXPECT_EQ(network(), nullptr);
    EXPECT_EQ(handler_->currentView(), 0);
    EXPECT_EQ(controller_->performButton2Action(), kPluginResultContinue);
    // After button 2 no pane is current, which the handler reports as -1.
    EXPECT_EQ(handler_->currentView(), -1);
    // The skip entry must be there and false; a missing one would give null and fail.
    EXPECT_EQ(copy(kSTKSkipWSOWSetup), kCFBooleanFalse);
}

#include "first_pane_test.moc"
