// The whole wizard through the principal with the real panes and their widgets, from the first pane
// until the plug-in is left forwards (the device found again on its new network): the simulated printer is
// the device and dbusmock's NetworkManager this computer's Wi-Fi. A host of the test shows each pane in its
// window, as the setup host does, and presses its buttons; the person's choices are clicks and typing on the
// panes' widgets. With QV_PANE_SCREENS naming a folder, a picture of the window is written there at each
// pane. Every text a person sees is checked against the product's strings, as the plug-in loads them
// from its bundle: no key shows in their place.

#include "nm_mock.h"
#include "pane_context_util.h"
#include "printersim_util.h"
#include "product_strings.h"

#include <airjoin/NetworkIPSettingPlugin.h>
#include <airjoin/STKSetupWiFiInterface.h>
#include <airjoin/STKWiFiAdjust.h>
#include <airjoin/STKWiFiPanes.h>

#include <appkit/AppKit.h>
#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSDate.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <qv_config.h>

namespace {

using airjointest::PrinterSim;
using airjointest::ProductText;
using airjointest::UTF8;

// The setup host's window: the plug-in's page above its buttons.
class WindowHost : public STKPluginHost {
public:
    WindowHost() {
        NSApplication::sharedApplication();
        window = NSWindow::alloc()->initWithContentRect(NSMakeRect(100, 100, 600, 440), NSTitledWindowMask,
                                                        NSBackingStoreBuffered, false);
        window->setTitle(CFSTR("Wireless Setup"));
        title = NSTextField::labelWithString(CFSTR(""));
        title->setFrame(NSMakeRect(20, 400, 560, 24));
        title->setBold(true);
        window->contentView()->addSubview(title);
        const CFStringRef names[] = {CFSTR("Continue"), CFSTR("Go Back"), CFSTR(""), CFSTR("More Info")};
        double x[] = {480, 370, 0, 20};
        for (int b = 0; b < 4; ++b) {
            buttons[b] = NSAutorelease(NSButton::alloc()->initWithFrame(NSMakeRect(x[b], 12, 100, 30)));
            buttons[b]->setTitle(names[b]);
            window->contentView()->addSubview(buttons[b]);
        }
        window->makeKeyAndOrderFront(nullptr);
    }
    ~WindowHost() override { window->release(); }
    void pluginPageDidChange(STKBasePlugin* plugin) override {
        NSView* view = NSObjectCast<NSView>(plugin->contentView());
        if (view != shown) {
            if (shown != nullptr) {
                shown->removeFromSuperview();
            }
            shown = view;
            if (view != nullptr) {
                view->setFrameOrigin(NSMakePoint(20, 50));
                window->contentView()->addSubview(view);
            }
        }
        title->setStringValue(plugin->innerPaneTitle() ? plugin->innerPaneTitle() : CFSTR(""));
        // The plug-in's button titles, else the host's own, as the setup host shows them.
        const CFStringRef defaults[] = {CFSTR("Continue"), CFSTR("Go Back"), CFSTR(""), CFSTR("More Info")};
        for (int b = 0; b < 4; ++b) {
            buttons[b]->setTitle(plugin->buttonTitle(b + 1) ? plugin->buttonTitle(b + 1) : defaults[b]);
            buttons[b]->setEnabled(plugin->isButtonEnabled(b + 1));
            buttons[b]->setHidden(plugin->isButtonHidden(b + 1));
        }
    }
    void pluginGotoNext(STKBasePlugin*) override { leftForwards = true; }
    void pluginGotoPrevious(STKBasePlugin*) override {}
    void pluginLoadNamed(STKBasePlugin*, CFStringRef) override {}
    id mainWindow() override { return NSId(window); }

    NSWindow* window = nullptr;
    NSTextField* title = nullptr;
    NSButton* buttons[4] = {};
    NSView* shown = nullptr;
    bool leftForwards = false;
};

template <class W> W* Find(NSView* view, int nth = 0) {
    QList<W*> all = view->widget()->findChildren<W*>();
    return nth < all.size() ? all[nth] : nullptr;
}

void Spin(double seconds) {
    NSRunLoop::currentRunLoop()->runUntilDate(NSDate::dateWithTimeIntervalSinceNow(seconds));
}

// The texts a person sees in the view: its visible labels, buttons and box titles.
std::vector<std::string> ShownTexts(NSView* view) {
    std::vector<std::string> texts;
    if (view == nullptr) {
        return texts;
    }
    for (QLabel* l : view->widget()->findChildren<QLabel*>()) {
        if (l->isVisible()) {
            texts.push_back(l->text().toStdString());
        }
    }
    for (QAbstractButton* b : view->widget()->findChildren<QAbstractButton*>()) {
        if (b->isVisible()) {
            texts.push_back(b->text().toStdString());
        }
    }
    for (QGroupBox* g : view->widget()->findChildren<QGroupBox*>()) {
        if (g->isVisible()) {
            texts.push_back(g->title().toStdString());
        }
    }
    return texts;
}

class Wizard : public ::testing::Test {
protected:
    void SetUp() override {
        // Offscreen unless the run names a display platform (xcb under Xvfb for the pictures).
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        NSApplication::sharedApplication(); // the widgets' application before the bus's
        if (!nmtest::Bus::start()) {
            GTEST_SKIP() << "no private bus with dbusmock's NetworkManager (dbus-daemon, python3-dbusmock)";
        }
        STKRegisterWiFiPanes();
        ASSERT_NE(objc_getClass("STKSetupLoadWiFiInterface"), nullptr);
        ASSERT_TRUE(
            objc_getClass("STKSetupLoadWiFiInterface")->isSubclassOfClass(&STKWiFiHandler::classObject()));
    }
    // The window (and its sheet) once painted; settle 0 takes it as it is now. No text in it is a key
    // in place of its text.
    void picture(const std::string& name, double settle = 0.3) {
        Spin(settle);
        std::vector<std::string> texts = ShownTexts(host_->window->contentView());
        if (NSWindow* sheet = host_->window->attachedSheet()) {
            std::vector<std::string> more = ShownTexts(sheet->contentView());
            texts.insert(texts.end(), more.begin(), more.end());
        }
        EXPECT_GE(texts.size(), 3u) << name; // the title, a button and the view's text at least
        for (const std::string& t : texts) {
            EXPECT_FALSE(airjointest::IsRawKey(t)) << name << " shows \"" << t << "\"";
        }
        if (const char* folder = std::getenv("QV_PANE_SCREENS")) {
            QVWriteWindowScreenshot(host_->window, std::string(folder) + "/" + name + ".png");
            if (NSWindow* sheet = host_->window->attachedSheet()) {
                QVWriteWindowScreenshot(sheet, std::string(folder) + "/" + name + "-sheet.png");
            }
        }
    }
    std::string title() { return UTF8(host_->title->stringValue()); }
    std::string paneName() {
        SInt32 i = principal_->currentSettingIndex();
        return i >= 0 && i < kSTKPaneCount ? UTF8(kSTKWiFiPaneNames[i]) : "none";
    }
    // Drained as the test ends, while the window layer's timers and animations are still there (the
    // thread's own pool goes after them).
    NSAutoreleasePool pool_;
    std::unique_ptr<WindowHost> host_;
    STKSetupWiFiInterface* principal_ = nullptr;
};

const char kScenario[] =
    "<dict><key>ConnectionStatus</key><true/>"
    "<key>Adaptors</key><array><dict><key>AdaptorID</key><string>wifi0</string><key>AdaptorPresence</key>"
    "<string>PluggedIn</string><key>AdaptorState</key><string>ActiveLink</string><key>AdaptorType</key>"
    "<string>WifiEmbedded</string></dict></array>"
    "<key>IPConfiguration</key><dict><key>AddressMode</key><string>DHCP</string><key>IPAddress</key>"
    "<string>@ADDRESS@</string><key>SubnetMask</key><string>255.0.0.0</string><key>GatewayAddress</key>"
    "<string>127.0.0.1</string><key>Hostname</key><string>vela7</string></dict><key>NoAddressPolls</key>"
    "<integer>2</integer>"
    "<key>Profiles</key><array><dict><key>SSID</key><string>Old Router</string><key>CommunicationMode</key>"
    "<string>Infrastructure</string></dict></array>"
    "<key>Networks</key><array>"
    "<dict><key>SSID</key><string>Caf&amp;#xC3;&amp;#xA9; &amp;amp; Bar</string><key>CommunicationMode</key>"
    "<string>Infrastructure</string><key>EncryptionType</key><string>WPA_PSK</string><key>SignalStrength</"
    "key>"
    "<real>4</real><key>Key</key><string>espresso</string><key>CrypoAlgorithm</key><string>AES</string></"
    "dict>"
    "<dict><key>SSID</key><string>Home</string><key>CommunicationMode</key><string>Infrastructure</string>"
    "<key>EncryptionType</key><string>WPA_PSK</string><key>SignalStrength</key><real>2</real>"
    "<key>CrypoAlgorithm</key><string>AES</string></dict>"
    "<dict><key>SSID</key><string>Corp</string><key>CommunicationMode</key><string>Infrastructure</string>"
    "<key>EncryptionType</key><string>WPA_Enterprise</string><key>SignalStrength</key><real>5</real></dict>"
    "<dict><key>SSID</key><string>QV-Print-3f-Vela</string><key>CommunicationMode</key><string>Infrastructure"
    "</string><key>EncryptionType</key><string>None</string></dict>"
    "</array></dict>";

} // namespace

TEST_F(Wizard, FromTheOfferUntilTheDeviceIsFoundOnItsNewNetwork) {
    // The device takes the address it is served on, so that it answers the discovery by address there.
    std::string address = airjointest::RandomLoopbackAddress();
    std::string scenario = kScenario;
    scenario.replace(scenario.find("@ADDRESS@"), 9, address);
    PrinterSim sim(scenario, address);
    ASSERT_TRUE(sim.ready());
    ASSERT_TRUE(nmtest::Bus::put(R"({"ssid": "Home", "flags": 1, "rsn": 392, "keyMgmt": "wpa-psk",
                                     "secrets": {"psk": "correct horse"}})"));
    ASSERT_TRUE(nmtest::Bus::put(R"({"polkit": []})"));
    host_ = std::make_unique<WindowHost>();
    STKBasePlugin::setCurrentHost(host_.get());
    NSRef<CFMutableDictionaryRef> model = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(model, kSTKDeviceDictionary,
                         airjointest::Dict("<dict><key>" + UTF8(kSTKDeviceURI) + "</key><string>socket://" +
                                           sim.address() + "/?bidi</string><key>" + UTF8(kSTKModelName) +
                                           "</key><string>Vela 7</string></dict>"));
    principal_ = static_cast<STKSetupWiFiInterface*>(STKSetupWiFiInterface::alloc()->initWithModel(model));
    ASSERT_NE(principal_, nullptr);
    NSRef<STKSetupWiFiInterface*> keep = NSRef<STKSetupWiFiInterface*>::adopt(principal_);
    STKWiFiHandler* configuring = principal_->paneAtIndex(kSTKPaneDeviceConfiguration);
    ASSERT_NE(configuring, nullptr);
    ASSERT_TRUE(configuring->isKindOfClass(&NetworkIPSettingPluginController::classObject()));
    // The device's settling time and the poll interval, shortened.
    static_cast<NetworkIPSettingPluginController*>(configuring)->handler()->setTimings(0.05, 0.05);

    // 1. The offer: check the box and continue. The device is already on a network.
    ASSERT_EQ(paneName(), "Pane_LoadWiFi");
    ASSERT_NE(host_->shown, nullptr);
    EXPECT_EQ(title(), ProductText("PaneTitle_WirelessNWConf"));
    QCheckBox* box = Find<QCheckBox>(host_->shown);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(), ProductText("WiFiOfferCheck"));
    EXPECT_EQ(UTF8(host_->buttons[0]->title()), ProductText("Button1"));
    EXPECT_EQ(UTF8(host_->buttons[1]->title()), ProductText("Button2"));
    picture("1-load-wifi");
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(principal_->performButton1Action(), kPluginResultStayInnerPane);

    // 2. The device's stored settings, read on a worker: set up another network instead.
    ASSERT_EQ(paneName(), "Pane_ConfirmDeviceSettings");
    ASSERT_TRUE(airjointest::RunUntil([&] { return host_->buttons[0]->isEnabled(); }));
    QLineEdit* name = Find<QLineEdit>(host_->shown);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text().toStdString(), "Old Router");
    EXPECT_EQ(title(), ProductText("PaneTitle_DeviceWirelessNWConf"));
    picture("2-device-settings");
    QRadioButton* another = Find<QRadioButton>(host_->shown, 1);
    QTest::mouseClick(another, Qt::LeftButton, {}, QPoint(8, another->height() / 2));
    EXPECT_EQ(principal_->performButton1Action(), kPluginResultStayInnerPane);

    // 3. This computer's network, with its key from its saved connection, shown as dots; polkit says
    // no to showing it in clear. Choose another network.
    ASSERT_EQ(paneName(), "Pane_ConfirmMacSettings");
    QList<QLineEdit*> fields = host_->shown->widget()->findChildren<QLineEdit*>();
    ASSERT_EQ(fields.size(), 4);
    EXPECT_EQ(fields[0]->text().toStdString(), "Home");
    EXPECT_EQ(fields[3]->text().toStdString(), "correct horse");
    EXPECT_EQ(fields[3]->echoMode(), QLineEdit::Password);
    QCheckBox* show = Find<QCheckBox>(host_->shown);
    QTest::mouseClick(show, Qt::LeftButton, {}, QPoint(8, show->height() / 2));
    EXPECT_FALSE(show->isChecked());
    EXPECT_EQ(fields[3]->echoMode(), QLineEdit::Password);
    EXPECT_EQ(title(), ProductText("PaneTitle_DeviceWirelessNWConf"));
    picture("3-this-computers-network");
    QRadioButton* other = Find<QRadioButton>(host_->shown, 1);
    QTest::mouseClick(other, Qt::LeftButton, {}, QPoint(8, other->height() / 2));
    EXPECT_EQ(principal_->performButton1Action(), kPluginResultStayInnerPane);

    // 4. The device's networks: the first is selected; continue with it.
    ASSERT_EQ(paneName(), "Pane_SelectNetwork");
    QLabel* message = nullptr;
    for (QLabel* l : host_->shown->widget()->findChildren<QLabel*>()) {
        if (l->isVisible() && l->text().startsWith("Click Continue")) {
            message = l;
        }
    }
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text().toStdString(), "Click Continue to add the device to \"Café & Bar\".");
    EXPECT_EQ(title(), ProductText("Select Network"));
    picture("4-network-chooser");
    EXPECT_EQ(principal_->performButton1Action(), kPluginResultStayInnerPane);

    // 5. Its key, typed (dots only).
    ASSERT_EQ(paneName(), "Pane_SecuritySettings");
    QLineEdit* key = host_->shown->widget()->findChildren<QLineEdit*>().value(1);
    ASSERT_NE(key, nullptr);
    EXPECT_FALSE(host_->buttons[0]->isEnabled());
    key->setFocus();
    QTest::keyClicks(key, "espresso");
    EXPECT_TRUE(host_->buttons[0]->isEnabled());
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    EXPECT_EQ(title(), ProductText("Security Settings"));
    picture("5-security");
    EXPECT_EQ(principal_->performButton1Action(), kPluginResultStayInnerPane);

    // 6. The configuring pane, with the network chosen and its key: the animation while the device
    // joins, then (after two polls without an address) the joined page with the device's settings.
    ASSERT_EQ(paneName(), "Pane_DeviceConfiguration");
    auto info = static_cast<CFDictionaryRef>(principal_->pluginDataStoreObjectForKey(kSTKWiFiNetworkInfo));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(UTF8(CFDictionaryGetValue(info, kSTKWiFiNetworkSSID)), "Caf&#xC3;&#xA9; &amp; Bar");
    EXPECT_NE(CFDictionaryGetValue(info, kSTKWiFiNetworkSecurityKey), nullptr);
    NSView* page = host_->shown;
    ASSERT_NE(page, nullptr);
    auto visibleLabel = [&](const QString& start) {
        for (QLabel* l : page->widget()->findChildren<QLabel*>()) {
            if (l->isVisible() && l->text().startsWith(start)) {
                return true;
            }
        }
        return false;
    };
    const QString sending = QString::fromStdString(ProductText("CONFIGURING"));
    EXPECT_TRUE(visibleLabel(sending));
    EXPECT_EQ(title(), ProductText("PaneTitle_Configuring"));
    EXPECT_FALSE(host_->buttons[0]->isEnabled());
    picture("6-configuring", 0);
    ASSERT_TRUE(airjointest::RunUntil([&] { return host_->buttons[0]->isEnabled(); }, 20.0));
    EXPECT_FALSE(visibleLabel(sending));
    EXPECT_EQ(title(), ProductText("PaneTitle_ConfigurationComplete"));
    EXPECT_TRUE(visibleLabel("Your QV device is now configured correctly and has joined the \"Café & Bar\""));
    QList<QLineEdit*> shownFields;
    for (QLineEdit* f : page->widget()->findChildren<QLineEdit*>()) {
        if (f->isVisible()) {
            shownFields.push_back(f);
        }
    }
    ASSERT_EQ(shownFields.size(), 5);
    const std::string expected[] = {address, "255.0.0.0", "127.0.0.1", "DHCP", "vela7"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(shownFields[i]->text().toStdString(), expected[i]) << "field " << i;
    }
    // The device is still on USB.
    EXPECT_TRUE(visibleLabel(QString::fromStdString(ProductText("USB_UNPLUG_REQUEST"))));
    picture("7-configured");

    // 7. Continue while on USB: the unplug sheet, which takes no Return; Ignore goes on.
    EXPECT_EQ(principal_->performButton1Action(), kPluginResultStayInnerPane);
    NSWindow* sheet = host_->window->attachedSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->handleKey(Qt::Key_Return));
    Spin(0.1);
    ASSERT_EQ(host_->window->attachedSheet(), sheet);
    picture("8-unplug-usb");
    std::vector<std::string> sheetTexts = ShownTexts(sheet->contentView());
    EXPECT_NE(std::find(sheetTexts.begin(), sheetTexts.end(), ProductText("USB_DISCONNECT_TITLE")),
              sheetTexts.end());
    EXPECT_NE(std::find(sheetTexts.begin(), sheetTexts.end(), ProductText("USB_DISCONNECT_DESC")),
              sheetTexts.end());
    QPushButton* ignore = Find<QPushButton>(sheet->contentView());
    ASSERT_NE(ignore, nullptr);
    EXPECT_EQ(ignore->text().toStdString(), ProductText("IGNORE"));
    QTest::mouseClick(ignore, Qt::LeftButton);

    // 8. The adjust pane looks for the device on its new network (not published on DNS-SD here, so by
    // address after 2 s), puts the device found in the model and leaves the plug-in forwards.
    ASSERT_EQ(paneName(), "Pane_WiFiAdjust");
    ASSERT_TRUE(airjointest::RunUntil([&] { return host_->leftForwards; }, 10.0));
    EXPECT_EQ(host_->window->attachedSheet(), nullptr);
    auto device = static_cast<CFDictionaryRef>(principal_->modelObjectForKey(kSTKDeviceDictionary));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(UTF8(CFDictionaryGetValue(device, kSTKDeviceURI)), "socket://" + address + ":8611/?bidi");
    STKBasePlugin::setCurrentHost(nullptr);
}

TEST_F(Wizard, TheWebPrintingWarningAndTheAlertsShowOnTheHostWindow) {
    // A device that is not on USB, in a flow whose device setup plist names web printing.
    PrinterSim sim("<dict><key>ConnectionStatus</key><false/></dict>");
    ASSERT_TRUE(sim.ready());
    std::string folder = std::string(QV_ROOT_PREFIX) + "/Library/Application Support/Quorvane/Device Setup";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/Vela 7.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Setup "
           "Plugins</key><array>"
           "<dict><key>PluginName</key><string>netoptin.plugin</string></dict></array></dict></plist>\n";
    host_ = std::make_unique<WindowHost>();
    STKBasePlugin::setCurrentHost(host_.get());
    NSRef<CFMutableDictionaryRef> model = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(model, kSTKDeviceDictionary,
                         airjointest::Dict("<dict><key>" + UTF8(kSTKDeviceURI) + "</key><string>socket://" +
                                           sim.address() + "/?bidi</string><key>" + UTF8(kSTKModelName) +
                                           "</key><string>Vela 7</string></dict>"));
    CFDictionarySetValue(model, CFSTR("DeviceDictionary"),
                         airjointest::Dict("<dict><key>Model Name</key><string>Vela 7</string></dict>"));
    CFDictionarySetValue(model, kSTKWebServicesOptIn, kCFBooleanTrue);
    int eight = 8;
    CFNumberRef bits = CFNumberCreate(nullptr, kCFNumberIntType, &eight);
    CFDictionarySetValue(model, kSTKCustomInstallOption, bits);
    CFRelease(bits);
    principal_ = static_cast<STKSetupWiFiInterface*>(STKSetupWiFiInterface::alloc()->initWithModel(model));
    ASSERT_NE(principal_, nullptr);
    NSRef<STKSetupWiFiInterface*> keep = NSRef<STKSetupWiFiInterface*>::adopt(principal_);
    ASSERT_EQ(paneName(), "Pane_LoadWiFi");
    QCheckBox* box = Find<QCheckBox>(host_->shown);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked()); // the recommended software was chosen and web printing is in the flow
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    Spin(0.2);
    QLabel* warning = nullptr;
    for (QLabel* l : host_->shown->widget()->findChildren<QLabel*>()) {
        if (l->text().toStdString() == ProductText("WebPrintingWarningText")) {
            warning = l;
        }
    }
    ASSERT_NE(warning, nullptr);
    EXPECT_TRUE(warning->isVisible());
    picture("9-web-printing-warning");
    // Checked again and continued: the device is not on USB, which an alert sheet says.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    EXPECT_FALSE(warning->isVisible());
    EXPECT_EQ(principal_->performButton1Action(), kPluginResultStayInnerPane);
    NSWindow* sheet = host_->window->attachedSheet();
    ASSERT_NE(sheet, nullptr);
    picture("10-device-not-connected-alert");
    if (const char* folder = std::getenv("QV_PANE_SCREENS")) {
        QVWriteWindowScreenshot(sheet, std::string(folder) + "/10-device-not-connected-sheet.png");
    }
    sheet->handleKey(Qt::Key_Return);
    ASSERT_TRUE(airjointest::RunUntil([&] { return host_->window->attachedSheet() == nullptr; }));
    EXPECT_EQ(paneName(), "Pane_LoadWiFi");
    STKBasePlugin::setCurrentHost(nullptr);
}
