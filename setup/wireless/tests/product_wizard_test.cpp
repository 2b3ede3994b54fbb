// The product's bundle in the setup host's window, as a person meets it: the host loads airjoin.plugin
// as it loads it from a shell, and the test clicks and types on the window's widgets (Qt's own mouse
// and key events). The simulated printer is the device and dbusmock's NetworkManager this computer's
// Wi-Fi. What must hold: names the device sends are shown readable (a 32-byte name, a tab, a
// right-to-left override, bytes that are not UTF-8), the chosen network is still chosen after Go Back,
// the key pane names its network, a key that breaks its rule never reaches the printer, and every
// wait says what it waits for. With QV_PANE_SCREENS naming a folder, a picture of the window is
// written there at each step (run under Xvfb with QT_QPA_PLATFORM=xcb to see them as drawn).

#include "nm_mock.h"
#include "plist_util.h"
#include "printersim_util.h"
#include "product_strings.h"

#include <installerplugin/STKConstants.h>
#include <installerplugin/STKSetupHostWindow.h>
#include <installerplugin/STKUtilities.h>

#include <appkit/NSApplication.h>
#include <appkit/NSView.h>
#include <appkit/NSWindow.h>
#include <appkit/QVScreenshot.h>
#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSDate.h>
#include <foundation/NSRunLoop.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using airjointest::PrinterSim;
using airjointest::ProductText;

void Spin(double seconds) {
    NSRunLoop::currentRunLoop()->runUntilDate(NSDate::dateWithTimeIntervalSinceNow(seconds));
}

bool RunUntil(const std::function<bool()>& done, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        Spin(0.05);
    }
    return true;
}

std::string Text(const QString& s) {
    return s.toStdString();
}

// The printer's scenario: on USB, already on a network ("Old Router"), its address the one it serves
// on (so that the search by address finds it), and a scan whose names are awkward to show.
std::string Scenario(const std::string& address) {
    const std::string net =
        "<key>CommunicationMode</key><string>Infrastructure</string><key>EncryptionType</key>"
        "<string>WPA_PSK</string><key>CrypoAlgorithm</key><string>AES</string>";
    auto network = [&](const std::string& ssid, double signal, const std::string& extra = "") {
        return "<dict><key>SSID</key><string>" + ssid + "</string>" + net +
               "<key>SignalStrength</key><real>" + std::to_string(signal) + "</real>" + extra + "</dict>";
    };
    return "<dict><key>ConnectionStatus</key><true/>"
           "<key>Adaptors</key><array><dict><key>AdaptorID</key><string>wifi0</string><key>AdaptorPresence</"
           "key>"
           "<string>PluggedIn</string><key>AdaptorState</key><string>ActiveLink</string><key>AdaptorType</"
           "key>"
           "<string>WifiEmbedded</string></dict></array>"
           "<key>IPConfiguration</key><dict><key>AddressMode</key><string>DHCP</string><key>IPAddress</key>"
           "<string>" +
           address +
           "</string><key>SubnetMask</key><string>255.0.0.0</string><key>GatewayAddress</key>"
           "<string>127.0.0.1</string><key>Hostname</key><string>vela7</string></dict>"
           "<key>DeviceInfo</key><dict><key>Model Name</key><string>Vela 7</string></dict>"
           "<key>Profiles</key><array><dict><key>SSID</key><string>Old Router</string>"
           "<key>CommunicationMode</key><string>Infrastructure</string></dict></array>"
           "<key>Networks</key><array>" +
           network("Home", 2, "<key>Key</key><string>correct horse</string>") +
           network("Caf&amp;#xC3;&amp;#xA9; &amp;amp; Bar", 4, "<key>Key</key><string>espresso</string>") +
           network(std::string(32, 'Z'), 5) + network("Guest&amp;#x09;Net", 3) +
           network("RTL &amp;#xE2;&amp;#x80;&amp;#xAE;gnp.exe", 3) +
           network("Bad&amp;#xFF;&amp;#xFE;name", 1) +
           "<dict><key>SSID</key><string>Corp</string><key>CommunicationMode</key><string>Infrastructure</"
           "string>"
           "<key>EncryptionType</key><string>WPA_Enterprise</string><key>SignalStrength</key><real>5</real></"
           "dict>"
           "</array></dict>";
}

class ProductWizard : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        NSApplication::sharedApplication(); // the widgets' application before the bus's
        if (!nmtest::Bus::start()) {
            GTEST_SKIP() << "no private bus with dbusmock's NetworkManager (dbus-daemon, python3-dbusmock)";
        }
    }
    void TearDown() override {
        if (host_ != nullptr) {
            host_->release();
        }
    }
    QWidget* window() const { return host_->window()->widget(); }
    QPushButton* hostButton(const std::string& title) const {
        for (QPushButton* b : window()->findChildren<QPushButton*>()) {
            if (b->isVisible() && Text(b->text()) == title && b->window() == window()) {
                return b;
            }
        }
        return nullptr;
    }
    template <class W> W* visible(const std::function<bool(W*)>& which = {}) const {
        for (W* w : window()->findChildren<W*>()) {
            if (w->isVisible() && (!which || which(w))) {
                return w;
            }
        }
        return nullptr;
    }
    QLabel* labelStarting(const std::string& start) const {
        return visible<QLabel>([&](QLabel* l) { return Text(l->text()).rfind(start, 0) == 0; });
    }
    void click(QWidget* w) {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(8, w->height() / 2));
    }
    void picture(const std::string& name) {
        Spin(0.3);
        if (const char* folder = std::getenv("QV_PANE_SCREENS")) {
            QVWriteWindowScreenshot(host_->window(), std::string(folder) + "/product-" + name + ".png");
            if (NSWindow* sheet = host_->window()->attachedSheet()) {
                QVWriteWindowScreenshot(sheet, std::string(folder) + "/product-" + name + "-sheet.png");
            }
        }
    }
    // The requests of one settings type the printer received.
    std::vector<CFDictionaryRef> received(long type) const {
        std::vector<CFDictionaryRef> out;
        CFArrayRef all = sim_->received();
        for (CFIndex i = 0; all && i < CFArrayGetCount(all); ++i) {
            auto r = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(all, i));
            if (airjointest::Number(CFDictionaryGetValue(r, CFSTR("Settings Type"))) == type) {
                out.push_back(r);
            }
        }
        return out;
    }

    NSAutoreleasePool pool_; // drained while the window layer is still there
    std::unique_ptr<PrinterSim> sim_;
    STKSetupHostWindow* host_ = nullptr;
};

} // namespace

TEST_F(ProductWizard, APersonSetsUpThePrinterThroughTheSetupHost) {
    std::string address = airjointest::RandomLoopbackAddress();
    sim_ = std::make_unique<PrinterSim>(Scenario(address), address);
    ASSERT_TRUE(sim_->ready());
    ASSERT_TRUE(nmtest::Bus::put(R"({"ssid": "Home", "flags": 1, "rsn": 392, "keyMgmt": "wpa-psk",
                                     "secrets": {"psk": "correct horse"}})"));
    ASSERT_TRUE(nmtest::Bus::put(R"({"polkit": []})")); // showing a saved key is not allowed
    NSRef<CFMutableDictionaryRef> model = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(model, kSTKDeviceDictionary,
                         airjointest::Dict("<dict><key>" + airjointest::UTF8(kSTKDeviceURI) +
                                           "</key><string>socket://" + address + "/?bidi</string><key>" +
                                           airjointest::UTF8(kSTKModelName) +
                                           "</key><string>Vela 7</string></dict>"));
    std::string bundle = QV_AIRJOIN_BUNDLE;
    host_ = STKSetupHostWindow::alloc()->initWithModel(model, bundle.substr(0, bundle.rfind('/')),
                                                       {"airjoin.plugin"});
    ASSERT_TRUE(host_->start());

    // 1. The offer. This is the flow's first page: Go Back has nowhere to go and is off.
    QPushButton* next = hostButton(ProductText("Button1"));
    QPushButton* back = hostButton(ProductText("Button2"));
    ASSERT_NE(next, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(back->isEnabled());
    picture("1-offer");
    click(visible<QCheckBox>());
    host_->window()->handleKey(Qt::Key_Return); // Return presses Continue

    // 2. The device's stored network, read on a worker: set up another one.
    ASSERT_TRUE(RunUntil([&] { return visible<QRadioButton>() != nullptr && next->isEnabled(); }, 10));
    QLineEdit* stored = visible<QLineEdit>();
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(Text(stored->text()), "Old Router");
    EXPECT_TRUE(stored->isReadOnly());
    // Drawn read-only: on the window's background, not in a white box that asks for typing.
    EXPECT_EQ(stored->palette().color(QPalette::Base), stored->palette().color(QPalette::Window));
    picture("2-stored-network");
    click(visible<QRadioButton>(
        [&](QRadioButton* r) { return Text(r->text()) == ProductText("SetUpAnotherNetwork"); }));
    click(next);

    // 3. This computer's network, its saved key as dots; showing it is refused, and the pane says why.
    ASSERT_NE(visible<QLineEdit>([](QLineEdit* e) { return Text(e->text()) == "Home"; }), nullptr);
    QCheckBox* show = visible<QCheckBox>();
    ASSERT_NE(show, nullptr);
    EXPECT_EQ(Text(show->text()), ProductText("Show typing"));
    click(show);
    EXPECT_FALSE(show->isChecked());
    EXPECT_NE(labelStarting(ProductText("SHOW_TYPING_REFUSED")), nullptr);
    QLineEdit* encryption =
        visible<QLineEdit>([](QLineEdit* e) { return Text(e->text()) == "WPA Personal"; });
    EXPECT_NE(encryption, nullptr) << "the encryption by the name people read";
    picture("3-show-typing-refused");
    click(visible<QRadioButton>(
        [&](QRadioButton* r) { return Text(r->text()) == ProductText("UseAnotherNetwork"); }));
    click(next);

    // 4. The device's networks: every name readable, escaped where it would reorder or break the row.
    QTableWidget* table = visible<QTableWidget>();
    ASSERT_NE(table, nullptr);
    std::vector<std::string> names;
    for (int r = 0; r < table->rowCount(); ++r) {
        names.push_back(Text(table->item(r, 0)->text()));
    }
    const std::vector<std::string> expected = {"Home",
                                               "Café & Bar",
                                               std::string(32, 'Z'),
                                               "Guest\\x09Net",
                                               "RTL \\u202egnp.exe",
                                               "Bad\\xff\\xfename",
                                               "Corp " + ProductText("NETWORK_NOT_SUPPORTED")};
    EXPECT_EQ(names, expected);
    QFontMetrics metrics(table->font());
    for (int r = 0; r < table->rowCount(); ++r) {
        // Whole in the row (the name column takes what the others leave) and in its tool tip.
        EXPECT_LE(metrics.horizontalAdvance(table->item(r, 0)->text()), table->columnWidth(0)) << names[r];
        EXPECT_EQ(table->item(r, 0)->toolTip(), table->item(r, 0)->text());
    }
    EXPECT_EQ(Text(table->item(0, 1)->text()), "WPA Personal");
    EXPECT_GT(table->columnWidth(0), table->columnWidth(2));
    picture("4-network-list");
    table->scrollToBottom(); // the rest of the list
    picture("4-network-list-end");
    table->scrollToTop();
    // The person chooses "Café & Bar" (not the first row).
    QRect row = table->visualItemRect(table->item(1, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_NE(labelStarting("Click Continue to add the device to \"Café & Bar\"."), nullptr);
    click(next);

    // 5. The key pane names the network; 7 characters are no WPA key: Continue stays off, the rule
    // shows, and neither a click nor Return sends anything.
    EXPECT_NE(labelStarting("Enter the security key of the network \"Café & Bar\"."), nullptr);
    QLineEdit* key = visible<QLineEdit>([](QLineEdit* e) { return e->echoMode() == QLineEdit::Password; });
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(key->hasFocus());
    picture("5-key-pane");
    size_t before = static_cast<size_t>(sim_->receivedCount());
    QTest::keyClicks(key, "espress");
    EXPECT_FALSE(next->isEnabled());
    EXPECT_NE(labelStarting(ProductText("KEY_RULE_WPA")), nullptr);
    click(next);
    QTest::keyClick(key, Qt::Key_Return);
    host_->window()->handleKey(Qt::Key_Return);
    Spin(0.2);
    EXPECT_NE(labelStarting("Enter the security key"), nullptr) << "still on the key pane";
    EXPECT_EQ(static_cast<size_t>(sim_->receivedCount()), before) << "the printer received something";
    EXPECT_TRUE(received(20).empty());
    picture("6-seven-characters-refused");

    // 6. Go Back: the list again, with the person's network still chosen.
    click(back);
    table = visible<QTableWidget>();
    ASSERT_NE(table, nullptr);
    ASSERT_FALSE(table->selectedItems().empty());
    EXPECT_EQ(table->selectedItems().front()->row(), 1);
    EXPECT_NE(labelStarting("Click Continue to add the device to \"Café & Bar\"."), nullptr);
    picture("7-list-after-go-back");
    click(next);
    // The directed scans the printer received: the stored profile's network (pane 2), then twice the
    // network the person chose, never the first row.
    std::vector<std::string> scanned;
    for (CFDictionaryRef scan : received(26)) {
        scanned.push_back(airjointest::UTF8(CFDictionaryGetValue(scan, kSTKWiFiNetworkSSID)));
    }
    EXPECT_EQ(scanned, (std::vector<std::string>{"Old Router", "Caf&#xC3;&#xA9; &amp; Bar",
                                                 "Caf&#xC3;&#xA9; &amp; Bar"}));

    // 7. The right key, and the configuring run: the step, the time so far and how long it may take,
    // refreshed while the person waits (pictures taken from inside the run's waits).
    key = visible<QLineEdit>([](QLineEdit* e) { return e->echoMode() == QLineEdit::Password; });
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(key->text().isEmpty()) << "a key is typed anew";
    QTest::keyClicks(key, "espresso");
    ASSERT_TRUE(next->isEnabled());
    std::vector<std::string> progress;
    auto look = [&](const std::string& name) {
        if (QLabel* l = visible<QLabel>([](QLabel* l) { return l->text().contains(" s so far"); })) {
            progress.push_back(Text(l->text()));
        }
        picture(name);
    };
    QTimer::singleShot(3000, [&] { look("8-configuring"); });
    QTimer::singleShot(7000, [&] { look("9-configuring-later"); });
    click(next); // returns once the run waits for the address (about 10 s with the device's settling)
    ASSERT_TRUE(RunUntil([&] { return next->isEnabled(); }, 30));
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_NE(progress[0].find("Waiting for the device to join \"Café & Bar\""), std::string::npos)
        << progress[0];
    EXPECT_NE(progress[0].find("this can take up to 4 minutes"), std::string::npos) << progress[0];
    EXPECT_NE(progress[0], progress[1]) << "the time so far moves on";
    EXPECT_EQ(received(20).size(), 1u);
    EXPECT_NE(labelStarting("Your QV device is now configured correctly and has joined the \"Café & Bar\""),
              nullptr);
    picture("10-configured");

    // 8. Continue on the result page: the question whether it is still on USB shows, then the unplug
    // sheet (which takes no Return); Ignore goes on to the search for it on its new network.
    click(next);
    ASSERT_TRUE(RunUntil([&] { return host_->window()->attachedSheet() != nullptr; }, 10));
    NSWindow* sheet = host_->window()->attachedSheet();
    EXPECT_FALSE(sheet->handleKey(Qt::Key_Return));
    picture("11-unplug-sheet");
    QPushButton* ignore = nullptr;
    for (QPushButton* b : sheet->widget()->findChildren<QPushButton*>()) {
        if (Text(b->text()) == ProductText("IGNORE")) {
            ignore = b;
        }
    }
    ASSERT_NE(ignore, nullptr);
    std::string searching;
    QTimer::singleShot(500, [&] {
        if (QLabel* l = labelStarting("Looking for the device on the network")) {
            searching = Text(l->text());
        }
        picture("12-searching");
    });
    QTest::mouseClick(ignore, Qt::LeftButton);
    ASSERT_TRUE(RunUntil([&] { return host_->finished(); }, 15));
    EXPECT_EQ(searching, "Looking for the device on the network \"Café & Bar\"...");
    // The device found by address replaces the USB one in the model.
    auto device = static_cast<CFDictionaryRef>(CFDictionaryGetValue(model, kSTKDeviceDictionary));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(airjointest::UTF8(CFDictionaryGetValue(device, kSTKDeviceURI)),
              "socket://" + address + ":8611/?bidi");
}

TEST_F(ProductWizard, AnAnswerTooLargeToReadIsNotCalledAMissingCable) {
    // A printer on USB, not on a network yet, whose scan answer is over the 4 MiB a message may hold;
    // this computer has no Wi-Fi (its own network is passed over).
    std::string address = airjointest::RandomLoopbackAddress();
    sim_ = std::make_unique<PrinterSim>(
        "<dict><key>ConnectionStatus</key><true/><key>NoIPConfiguration</key><true/>"
        "<key>Adaptors</key><array><dict><key>AdaptorID</key><string>wifi0</string><key>AdaptorPresence</key>"
        "<string>PluggedIn</string><key>AdaptorState</key><string>ActiveLink</string><key>AdaptorType</key>"
        "<string>WifiEmbedded</string></dict></array>"
        "<key>OversizeAnswers</key><array><integer>25</integer></array></dict>",
        address);
    ASSERT_TRUE(sim_->ready());
    ASSERT_TRUE(nmtest::Bus::put(R"({"noDevice": true})"));
    NSRef<CFMutableDictionaryRef> model = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(model, kSTKDeviceDictionary,
                         airjointest::Dict("<dict><key>" + airjointest::UTF8(kSTKDeviceURI) +
                                           "</key><string>socket://" + address + "/?bidi</string><key>" +
                                           airjointest::UTF8(kSTKModelName) +
                                           "</key><string>Vela 7</string></dict>"));
    std::string bundle = QV_AIRJOIN_BUNDLE;
    host_ = STKSetupHostWindow::alloc()->initWithModel(model, bundle.substr(0, bundle.rfind('/')),
                                                       {"airjoin.plugin"});
    ASSERT_TRUE(host_->start());
    click(visible<QCheckBox>());
    click(hostButton(ProductText("Button1")));
    ASSERT_TRUE(RunUntil([&] { return host_->window()->attachedSheet() != nullptr; }, 10));
    std::vector<std::string> texts;
    for (QLabel* l : host_->window()->attachedSheet()->widget()->findChildren<QLabel*>()) {
        texts.push_back(Text(l->text()));
    }
    EXPECT_NE(std::find(texts.begin(), texts.end(), ProductText("DEVICE_ANSWER_TOO_LARGE_TITLE")),
              texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), ProductText("DEVICE_ANSWER_TOO_LARGE")), texts.end());
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "Device Not Connected"), texts.end());
    picture("13-answer-too-large");
    EXPECT_EQ(received(25).size(), 1u);
}
