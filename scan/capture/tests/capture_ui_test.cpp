// The progress window and the scanner pop-up with its browser window, as real widgets on Qt's
// offscreen platform: the scan's threads drive the progress window, a person clicks its cancel
// button, opens the pop-up, browses, picks a row and confirms or cancels.

#include <capturekit/QVSCOperationManager.h>
#include <capturekit/SCDeviceUIController.h>
#include <capturekit/SCMICScanProgressWC.h>
#include <capturekit/SCMPreferenceStore.h>

#include "appkit_test_util.h"
#include "capturekit_test_util.h"

#include <foundation/NSThread.h>

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>

#include <atomic>
#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace appkit_test;
using qvtest::Str;
using qvtest::UTF8;

namespace {

// The framework's English texts, as its strings table has them.
const QString kPreparing = QString::fromUtf8("Preparing to scan…");
const QString kScanning = QString::fromUtf8("Scanning…");
const QString kProcessing = QString::fromUtf8("Processing the scanned images…");
const QString kStopping = QString::fromUtf8("Stopping…");
const QString kNoDevice = QStringLiteral("No Scanner Selected");
const QString kBrowse = QString::fromUtf8("Browse Scanners…");

// A private home, a SANE configuration without backends and a print system that cannot be reached,
// so that only the devices a test hands in exist.
class Environment : public ::testing::Environment {
public:
    // Google Test runs this once before the first test, so the variables are set before any test
    // can reach SANE or CUPS.
    void SetUp() override {
        home_ = std::make_unique<qvtest::PrivateHome>();
        std::string sane = home_->root() + "/sane";
        mkdir(sane.c_str(), 0755);
        // Opening the stream is enough to create the file; it stays empty, so it names no backend.
        std::ofstream(sane + "/dll.conf").flush();
        setenv("SANE_CONFIG_DIR", sane.c_str(), 1);
        setenv("CUPS_SERVER", (home_->root() + "/no-cups.sock").c_str(), 1);
    }
    void TearDown() override { home_.reset(); }
    std::unique_ptr<qvtest::PrivateHome> home_;
};
// Google Test takes ownership of the environment and deletes it. Registering through a
// namespace-scope variable makes it happen during static initialisation, before the tests run.
[[maybe_unused]] ::testing::Environment* const gEnv = ::testing::AddGlobalTestEnvironment(new Environment);

// Gives an empty string when the field has no widget or its widget is not a QLabel, so a
// comparison with an expected title then fails without a crash.
QString LabelText(NSTextField* field) {
    auto* label = qobject_cast<QLabel*>(field->widget());
    return label ? label->text() : QString();
}

// A button without a widget counts as disabled.
bool ButtonEnabled(NSButton* button) {
    return button->widget() != nullptr && button->widget()->isEnabled();
}

// Runs body on a thread of its own (as the scan operation does) while the main loop runs.
void OnWorker(const std::function<void()>& body) {
    // Set by the worker after body returns and polled by the main thread, hence atomic.
    std::atomic<bool> done{false};
    std::thread t([&] {
        NSAutoreleasePool pool;
        body();
        done = true;
    });
    // The main loop has to run while body works, since body may wait for something done on the
    // main thread; a plain join could then block for good. This is an EXPECT and not an ASSERT so
    // that the join below is still reached: destroying a joinable std::thread ends the process.
    EXPECT_TRUE(RunUntil([&] { return done.load(); }));
    t.join();
    Spin(0.05); // performs queued without waiting
}

// Takes the place of the scan operation as the progress window's delegate. It counts the requests
// to halt and notes whether the latest came on the main thread; the remaining methods give fixed
// answers.
class FakeOperation : public NSObject, public SCOperationProtocol {
    QV_OBJECT_CLASS(FakeOperation)
public:
    bool executeOperation() override { return true; }
    void haltOperation() override {
        ++halts;
        haltedOnMain = NSThread::isMainThread();
    }
    bool executionResult(CFErrorRef*) override { return true; }
    id delegate() const override { return nullptr; }
    void setDelegate(id) override {}
    std::atomic<int> halts{0};
    std::atomic<bool> haltedOnMain{false};
};
const NSClass& FakeOperation::classObject() {
    static const NSClass c = NSClass::make<FakeOperation, NSObject>("CaptureUITestOperation");
    return c;
}

// Walks one window through preparing, scanning, processing and stopping, then through a second
// scan. After each step it checks the title, the cancel button and the indicator together, because
// they have to change as a set. The steps run through OnWorker, since a scan calls them from its
// own thread.
TEST(ProgressWindow, TitleAndCancelFollowTheScan) {
    NSAutoreleasePool pool; // windows go while the application lives
    NSApplication::sharedApplication();
    NSRef<SCMICScanProgressWC*> wc = NSRef<SCMICScanProgressWC*>::adopt(SCMICScanProgressWC::alloc());
    NSRef<FakeOperation*> op = NSRef<FakeOperation*>::adopt(FakeOperation::alloc());
    wc->setDelegate(NSId(op.get()));

    // Outside the scanning application the action window is the one in use.
    NSWindow* window = wc->window();
    EXPECT_EQ(window, wc->actionWindow());
    EXPECT_NE(window, wc->hudWindow());
    EXPECT_TRUE(ButtonEnabled(wc->cancelButton())); // as loaded
    wc->showWindow(nullptr);

    OnWorker([&] { wc->startAnimation(); });
    EXPECT_EQ(LabelText(wc->titleField()), kPreparing);
    // Cancel is enabled when the window is loaded, but disabled while the scan prepares; it comes
    // back with the percentage.
    EXPECT_FALSE(ButtonEnabled(wc->cancelButton()));
    EXPECT_TRUE(wc->currentProgressIndicator()->isIndeterminate());
    EXPECT_TRUE(wc->currentProgressIndicator()->isAnimating());
    EXPECT_TRUE(wc->currentProgressIndicator()->usesThreadedAnimation());

    OnWorker([&] { wc->startPercentageAnimation(); });
    EXPECT_EQ(LabelText(wc->titleField()), kScanning);
    EXPECT_FALSE(wc->currentProgressIndicator()->isIndeterminate());
    EXPECT_TRUE(ButtonEnabled(wc->cancelButton()));

    OnWorker([&] { wc->updateStatusTextForAnalyzing(); });
    EXPECT_EQ(LabelText(wc->titleField()), kProcessing);
    // Once the images are being processed the scan can no longer be cancelled from the window.
    EXPECT_FALSE(ButtonEnabled(wc->cancelButton()));
    EXPECT_TRUE(wc->currentProgressIndicator()->isIndeterminate());

    // The indicator turning determinate brings back the percentage text and the button.
    OnWorker([&] { wc->startPercentageAnimation(); });
    EXPECT_EQ(LabelText(wc->titleField()), kScanning);
    // An ASSERT, because the click below has no effect on a disabled button and the checks after
    // it would then say nothing.
    ASSERT_TRUE(ButtonEnabled(wc->cancelButton()));
    // Pictures are written only when the variable names a folder. The value 40 is there just to
    // give the bar a visible filling.
    if (const char* shots = getenv("QV_SCREENSHOT_DIR")) {
        wc->currentProgressIndicator()->setDoubleValue(40);
        Spin(0.05);
        QVWriteWindowScreenshot(window, std::string(shots) + "/progress-scanning.png");
    }

    Click(wc->cancelButton());
    Spin(0.05);
    EXPECT_TRUE(wc->isScanCancelled());
    EXPECT_EQ(LabelText(wc->titleField()), kStopping);
    EXPECT_FALSE(ButtonEnabled(wc->cancelButton()));
    // One click must reach the delegate exactly once, and on the main thread, although the scan
    // itself runs on a worker.
    EXPECT_EQ(op->halts.load(), 1);
    EXPECT_TRUE(op->haltedOnMain.load());

    // After a cancel a percentage changes neither the text nor the button.
    OnWorker([&] {
        wc->stopPercentageAnimation();
        wc->startPercentageAnimation();
    });
    EXPECT_EQ(LabelText(wc->titleField()), kStopping);
    EXPECT_FALSE(ButtonEnabled(wc->cancelButton()));
    EXPECT_TRUE(wc->isScanCancelled());

    // The next scan starts afresh.
    OnWorker([&] { wc->startAnimation(); });
    // startAnimation is what clears the cancelled state; startPercentageAnimation alone left it in
    // place above.
    EXPECT_FALSE(wc->isScanCancelled());
    EXPECT_EQ(LabelText(wc->titleField()), kPreparing);
    OnWorker([&] { wc->startPercentageAnimation(); });
    EXPECT_EQ(LabelText(wc->titleField()), kScanning);
    EXPECT_TRUE(ButtonEnabled(wc->cancelButton()));
    // Escape is the cancel button's key.
    ASSERT_TRUE(window->isVisible());
    ASSERT_TRUE(wc->cancelButton()->widget()->isVisible());
    // The key is sent to the window and not to the button, so this also checks that the window
    // passes Escape on.
    QTest::keyClick(window->widget(), Qt::Key_Escape);
    Spin(0.05);
    EXPECT_EQ(LabelText(wc->titleField()), kStopping);
    // Two in all: one from the click in the first scan and one from Escape in the second.
    EXPECT_EQ(op->halts.load(), 2);
    if (const char* shots = getenv("QV_SCREENSHOT_DIR")) {
        QVWriteWindowScreenshot(window, std::string(shots) + "/progress-window.png");
    }
    wc->stopAnimation();
    EXPECT_FALSE(wc->currentProgressIndicator()->isAnimating());
    wc->close();
}

TEST(ProgressWindow, BannerIsADarkGradientWithALightBottomLine) {
    NSAutoreleasePool pool;
    NSApplication::sharedApplication();
    NSRef<SCMICScanProgressWC*> wc = NSRef<SCMICScanProgressWC*>::adopt(SCMICScanProgressWC::alloc());
    wc->window();
    SCBanner* banner = wc->scanProgressBanner();
    ASSERT_NE(banner, nullptr);
    EXPECT_DOUBLE_EQ(banner->alphaValue(), 0.9);
    QWidget* w = banner->widget();
    // A fixed size makes the sampled rows meaningful: row 0 is the top, row 39 the bottom line and
    // row 38 the last row of the gradient.
    w->resize(200, 40);
    QImage img(w->size(), QImage::Format_ARGB32);
    // The black ground adds nothing to the blend, so each pixel shows the banner's own share.
    img.fill(Qt::black);
    w->render(&img, QPoint(), QRegion(), QWidget::RenderFlags());
    // Over black, a grey g at alpha 0.9 is 0.9 * g * 255; the bottom line is 0.5 grey, opaque.
    auto grey = [&](int y) { return qRed(img.pixel(100, y)); };
    // 0.5 * 255 is 127.5, about 128. Had the alpha of 0.9 been applied to the line it would be
    // about 115, well outside the tolerance.
    EXPECT_NEAR(grey(39), 128, 2);
    // The top is grey 0.23, which gives about 53; the lower end in the next check is grey 0.1,
    // about 23.
    EXPECT_NEAR(grey(0), 0.9 * 0.23 * 255, 3);
    EXPECT_NEAR(grey(38), 0.9 * 0.1 * 255, 3);
    EXPECT_LT(grey(30), grey(10)); // lighter towards the top
}

// ---- the scanner pop-up and the browser ----

class FakeScanner : public ICScannerDevice {
    QV_OBJECT_CLASS(FakeScanner)
public:
    // The result is autoreleased, so the caller needs a pool and must not release it. The default
    // module path is one that the browser accepts; tests pass another to have a device refused.
    static FakeScanner* make(const char* name, const char* ip,
                             const char* module = "/Library/Image Capture/Devices/QV Scanner 3.app") {
        FakeScanner* d = NSAutorelease(FakeScanner::alloc());
        d->name_ = Str(name);
        d->ip_ = Str(ip);
        d->module_ = Str(module);
        return d;
    }
    CFStringRef transportType() const override { return ICTransportTypeTCPIP; }
    CFStringRef name() const override { return name_; }
    CFStringRef bonjourServiceName() const override { return name_; }
    // The service name and this type are the parts that reappear in the URI of a chosen device, as
    // in "QV%20Scan%20Three._scanner._tcp".
    CFStringRef bonjourServiceType() const override { return CFSTR("_scanner._tcp."); }
    CFStringRef ipAddress() const override { return ip_; }
    CFStringRef modulePath() const override { return module_; }

private:
    NSRef<CFStringRef> name_, ip_, module_;
};
const NSClass& FakeScanner::classObject() {
    static const NSClass c = NSClass::make<FakeScanner, ICScannerDevice>("CaptureUITestScanner");
    return c;
}

// Delegate of both the browser and the pop-up's controller in the fixture below. Each kind of
// message has its own list, so a test can check that one was sent and that another was not.
class Recorder : public NSObject {
    QV_OBJECT_CLASS(Recorder)
public:
    void didSelectDevice(id d) { selected.emplace_back(NSObjectCast<SCScanDevice>(d)); }
    void didAddDevice(id d) { added.push_back(UTF8(NSObjectCast<ICDevice>(d)->name())); }
    void didRemoveDevice(id d) { removed.push_back(UTF8(NSObjectCast<ICDevice>(d)->name())); }
    // Holds references, so a selected device can still be examined after the controller has moved
    // on to another.
    std::vector<NSRef<SCScanDevice*>> selected;
    std::vector<std::string> added, removed;
};
// The strings tie each selector to its member function. A new callback has to be added here as
// well, or it cannot be found by its name.
const NSClass& Recorder::classObject() {
    static const NSClass c = NSClass::make<Recorder, NSObject>("CaptureUITestRecorder")
                                 .method<&Recorder::didSelectDevice>("didSelectDevice:")
                                 .method<&Recorder::didAddDevice>("didAddDevice:")
                                 .method<&Recorder::didRemoveDevice>("didRemoveDevice:");
    return c;
}

// Runs the main loop until a pop-up menu is visible. If the wait runs out, the result is whatever
// the last poll saw, which may be null, so callers check it.
QMenu* OpenMenu() {
    QMenu* menu = nullptr;
    RunUntil([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu != nullptr && menu->isVisible();
    });
    return menu;
}

// The menu as a person sees it: titles, "-" for separators.
std::vector<QString> MenuTexts(QMenu* menu) {
    std::vector<QString> out;
    for (QAction* a : menu->actions()) {
        out.push_back(a->isSeparator() ? QStringLiteral("-") : a->text());
    }
    return out;
}

// Builds a window with a pop-up button, its controller and a recorder for each test. The browser
// is a shared object that lives on between tests, so SetUp empties it and TearDown detaches it
// again.
class ScannerPopUp : public ::testing::Test {
protected:
    // Declared first and therefore destroyed last, after the references below have let go of their
    // objects.
    NSAutoreleasePool pool_; // windows go while the application lives
    void SetUp() override {
        NSApplication::sharedApplication();
        browser_ = SCICDeviceBrowserController::sharedController();
        // The browser's list starts empty in every case.
        CFArrayRef kept = browser_->availableDevices();
        // The devices are copied first, because each removal changes the list that would otherwise
        // be walked; the references keep them alive meanwhile.
        std::vector<NSRef<ICScannerDevice*>> old;
        for (CFIndex i = 0; i < CFArrayGetCount(kept); ++i) {
            old.emplace_back(NSObjectCast<ICScannerDevice>(CFArrayGetValueAtIndex(kept, i)));
        }
        for (auto& d : old) {
            browser_->deviceBrowserDidRemoveDevice(ICDeviceBrowser::shared(), d.get(), false);
        }
        recorder_ = NSRef<Recorder*>::adopt(Recorder::alloc());
        // Set only after the list has been emptied, so the removals above do not show up in this
        // test's record.
        browser_->setDelegate(NSId(recorder_.get()));
        window_ = NSRef<NSWindow*>::adopt(NSWindow::alloc()->initWithContentRect(
            NSMakeRect(80, 80, 480, 320), NSTitledWindowMask, NSBackingStoreBuffered, false));
        popUp_ = NSRef<NSPopUpButton*>::adopt(
            NSPopUpButton::alloc()->initWithFrame(NSMakeRect(20, 270, 260, 28), false));
        window_->contentView()->addSubview(popUp_);
        window_->makeKeyAndOrderFront(nullptr);
        ui_ = NSRef<SCDeviceUIController*>::adopt(SCDeviceUIController::alloc()->init());
        ui_->setScanDevicesPopUp(popUp_);
        ui_->setDelegate(NSId(recorder_.get()));
        // Stands for an item that the interface file brought along. The tests expect menus without
        // it, so the controller has to clear the pop-up.
        popUp_->addItemWithTitle(CFSTR("left from the nib"));
        ui_->awakeFromNib();
    }
    void TearDown() override {
        // The browser outlives recorder_, so it must not keep it as delegate. This comes before
        // the cancel below, which then has no recorder to report to.
        browser_->setDelegate(nullptr);
        // True when a test stopped early with the sheet open; the shared browser must not carry
        // that sheet into the next test.
        if (window_->attachedSheet() != nullptr) {
            browser_->cancel(nullptr);
        }
        window_->close();
        Spin(0.05);
    }
    void add(ICScannerDevice* d) { browser_->deviceBrowserDidAddDevice(ICDeviceBrowser::shared(), d, false); }

    // Opens the pop-up by a click and answers what it lists.
    std::vector<QString> openAndRead(QMenu** menu) {
        // The menu stays open afterwards, so the caller has to choose an entry or close it.
        Click(popUp_);
        *menu = OpenMenu();
        EXPECT_NE(*menu, nullptr);
        return *menu ? MenuTexts(*menu) : std::vector<QString>{};
    }
    // The index counts separators too: in a menu of device, separator and browse entry, the browse
    // entry is 2. The menu must be open, as the click goes to the entry's place on it.
    void choose(QMenu* menu, int index) {
        QAction* a = menu->actions().at(index);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
        Spin(0.05);
    }
    QTableWidget* table() { return qobject_cast<QTableWidget*>(browser_->tableView()->widget()); }
    // Rows count from 0. The click goes to the viewport, since the position of an item's rectangle
    // is relative to that and not to the whole table.
    void clickRow(int row) {
        QTableWidget* t = table();
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(t->item(row, 0)).center());
        Spin(0.02);
    }
    QString shown() { return popUp_->widget() ? QVQString(popUp_->titleOfSelectedItem()) : QString(); }

    SCICDeviceBrowserController* browser_ = nullptr;
    NSRef<Recorder*> recorder_;
    NSRef<NSWindow*> window_;
    NSRef<NSPopUpButton*> popUp_;
    NSRef<SCDeviceUIController*> ui_;
};

TEST_F(ScannerPopUp, NoDeviceShowsThePlaceholderAndBrowsesAnEmptyList) {
    ui_->initialzeUI();
    QMenu* menu = nullptr;
    EXPECT_EQ(openAndRead(&menu), (std::vector<QString>{kNoDevice, "-", kBrowse}));
    EXPECT_EQ(ui_->currentDevice(), nullptr);
    EXPECT_TRUE(ui_->isDeviceListEmpty());
    EXPECT_TRUE(recorder_->selected.empty());

    choose(menu, 2); // browse
    ASSERT_EQ(window_->attachedSheet(), browser_->window());
    // The placeholder belongs to the pop-up alone; the browser does not list it as a row.
    EXPECT_EQ(table()->rowCount(), 0);
    Click(browser_->continueButton()); // nothing chosen: the sheet stays
    Spin(0.05);
    EXPECT_EQ(window_->attachedSheet(), browser_->window());
    Click(browser_->cancelButton());
    Spin(0.05);
    EXPECT_EQ(window_->attachedSheet(), nullptr);
    // Choosing the browse entry, index 2, must not leave it selected after a cancel.
    EXPECT_EQ(popUp_->indexOfSelectedItem(), 0);
    EXPECT_EQ(shown(), kNoDevice);
    // 1 stands for a cancelled sheet; the test with three devices sees 0 after a confirmed one.
    EXPECT_EQ(browser_->selectionResult(), 1);
    EXPECT_TRUE(recorder_->selected.empty());
}

TEST_F(ScannerPopUp, OneDeviceIsShownFromTheStoredDefault) {
    NSRef<SCScanDevice*> stored = NSRef<SCScanDevice*>::adopt(SCScanDevice::alloc()->init());
    stored->setDeviceName(CFSTR("QV Scan One"));
    // The same URI that the browser's scanner of this name yields, with the spaces written as %20,
    // so the stored device and the found one can be matched.
    stored->setUri(CFSTR("dnssd://QV%20Scan%20One._scanner._tcp.local./?bidi"));
    stored->setConnectionType(CFSTR("Bonjour"));
    NSRef<SCDeviceDefaults*> defaults = NSRef<SCDeviceDefaults*>::adopt(SCDeviceDefaults::alloc());
    // Stored before initialzeUI runs, which is where the controller picks it up and reports it as
    // selected.
    ASSERT_TRUE(defaults->setDefaultDevice(stored.get()));
    add(FakeScanner::make("QV Scan One", "192.168.7.10"));

    ui_->initialzeUI();
    QMenu* menu = nullptr;
    EXPECT_EQ(openAndRead(&menu), (std::vector<QString>{"QV Scan One", "-", kBrowse}));
    ASSERT_NE(ui_->currentDevice(), nullptr);
    EXPECT_FALSE(ui_->isDeviceListEmpty());
    // The start reports the stored device once, without anyone having chosen it.
    ASSERT_EQ(recorder_->selected.size(), 1u);
    EXPECT_EQ(UTF8(recorder_->selected[0]->deviceName()), "QV Scan One");

    // The same device in another spelling of its URI counts as present.
    NSRef<SCScanDevice*> other = NSRef<SCScanDevice*>::adopt(SCScanDevice::alloc()->init());
    // The letter case and the form of a space, plain or %20, make no difference, not even in the
    // query part. A different name does: "Two" is not present while only "One" is listed.
    struct Case {
        const char* uri;
        bool present;
    } cases[] = {
        {"dnssd://QV%20Scan%20One._scanner._tcp.local./?bidi", true},
        {"DNSSD://qv scan one._SCANNER._tcp.local./?bidi", true},
        {"dnssd://qv%20scan%20one._scanner._tcp.local./?BIDI", true},
        {"dnssd://QV%20Scan%20Two._scanner._tcp.local./?bidi", false},
    };
    for (const Case& c : cases) {
        other->setUri(Str(c.uri));
        EXPECT_EQ(ui_->isDevicePresent(other.get()), c.present) << c.uri;
    }

    // The one listed device chosen again: the current device is not replaced (its live device is
    // the one the browser lists, once discovery found it; here it is none, so the choice is taken).
    choose(menu, 2);
    ASSERT_EQ(table()->rowCount(), 1);
    EXPECT_EQ(table()->item(0, 0)->text(), QStringLiteral("QV Scan One"));
    EXPECT_EQ(table()->item(0, 1)->text(), QStringLiteral("Bonjour"));
    EXPECT_EQ(table()->item(0, 2)->text(), QStringLiteral("192.168.7.10"));
    clickRow(0);
    Click(browser_->continueButton());
    Spin(0.05);
    EXPECT_EQ(window_->attachedSheet(), nullptr);
    EXPECT_EQ(shown(), "QV Scan One");
    // The first entry is from the start, the second from this choice. Only the second has a live
    // device behind it.
    ASSERT_EQ(recorder_->selected.size(), 2u);
    ICDevice* live = recorder_->selected[1]->icDeviceRep();
    ASSERT_NE(live, nullptr);

    // Now that it is the live device, choosing it again changes nothing.
    openAndRead(&menu);
    choose(menu, 2);
    clickRow(0);
    Click(browser_->continueButton());
    Spin(0.05);
    // The count stays at 2, so confirming the device already in use sends no further message.
    EXPECT_EQ(recorder_->selected.size(), 2u);
    EXPECT_EQ(ui_->currentDevice()->icDeviceRep(), live);
    unlink(UTF8(SCMPreferenceStore::path()).c_str()); // no stored default for the next case
}

TEST_F(ScannerPopUp, ThreeDevicesAreBrowsedAndOneIsChosen) {
    add(FakeScanner::make("QV Scan One", "192.168.7.10"));
    add(FakeScanner::make("Other Maker", "192.168.7.40", "/Library/Image Capture/Devices/Other.app"));
    add(FakeScanner::make("QV Scan Two", "192.168.7.20", "/Library/Image Capture/Devices/QVScanner.app"));
    add(FakeScanner::make("QV Scan Three", "192.168.7.30"));
    // Another maker's module is never listed.
    EXPECT_EQ(recorder_->added, (std::vector<std::string>{"QV Scan One", "QV Scan Two", "QV Scan Three"}));
    // The callback arrives for a device that was refused or never seen, so it must not be passed
    // on as a removal.
    browser_->deviceBrowserDidRemoveDevice(ICDeviceBrowser::shared(),
                                           FakeScanner::make("Never Kept", "1.2.3.4"), false);
    EXPECT_TRUE(recorder_->removed.empty());

    ui_->initialzeUI();
    QMenu* menu = nullptr;
    // Three scanners are known, yet the pop-up names none: it lists only the current device, and
    // nothing has been chosen or stored.
    EXPECT_EQ(openAndRead(&menu), (std::vector<QString>{kNoDevice, "-", kBrowse}));
    choose(menu, 2);
    ASSERT_EQ(window_->attachedSheet(), browser_->window());
    ASSERT_EQ(table()->rowCount(), 3);
    std::vector<QString> rows;
    for (int r = 0; r < 3; ++r) {
        rows.push_back(table()->item(r, 0)->text());
    }
    // The order is that of arrival. Sorting by name would have put "QV Scan Three" before "QV Scan
    // Two".
    EXPECT_EQ(rows, (std::vector<QString>{"QV Scan One", "QV Scan Two", "QV Scan Three"}));
    if (const char* shots = getenv("QV_SCREENSHOT_DIR")) {
        QVWriteWindowScreenshot(browser_->window(), std::string(shots) + "/browser-sheet.png");
    }

    // Cancelling leaves everything as it was.
    clickRow(1);
    Key(browser_->window(), Qt::Key_Escape);
    Spin(0.05);
    EXPECT_EQ(window_->attachedSheet(), nullptr);
    EXPECT_EQ(shown(), kNoDevice);
    EXPECT_EQ(ui_->currentDevice(), nullptr);

    openAndRead(&menu);
    choose(menu, 2);
    // Row 2 is "QV Scan Three", the last of the three rows read above.
    clickRow(2);
    Click(browser_->continueButton());
    Spin(0.05);
    EXPECT_EQ(window_->attachedSheet(), nullptr);
    EXPECT_EQ(browser_->selectionResult(), 0);
    // The chosen device replaces the placeholder at index 0 and is not appended, as the menu read
    // further down confirms.
    EXPECT_EQ(popUp_->indexOfSelectedItem(), 0);
    EXPECT_EQ(shown(), "QV Scan Three");
    ASSERT_EQ(recorder_->selected.size(), 1u);
    SCScanDevice* chosen = recorder_->selected[0];
    // Built from the service name with its spaces as %20, the service type and the local domain.
    EXPECT_EQ(UTF8(chosen->uri()), "dnssd://QV%20Scan%20Three._scanner._tcp.local./?bidi");
    EXPECT_EQ(UTF8(chosen->connectionType()), "Bonjour");
    // The very object that the delegate received, not an equal copy.
    EXPECT_EQ(ui_->currentDevice(), chosen);

    EXPECT_EQ(openAndRead(&menu), (std::vector<QString>{"QV Scan Three", "-", kBrowse}));
    if (const char* shots = getenv("QV_SCREENSHOT_DIR")) {
        QVWriteScreenshotsOfVisibleWindows(shots, "scanner-popup");
    }
    menu->close();
    Spin(0.05);

    // A name that the pop-up lacks leaves the selection; a listed one is selected.
    ui_->setActiveScanDevice(CFSTR("QV Scan Nine"));
    EXPECT_EQ(popUp_->indexOfSelectedItem(), 0);

    // A kept device that goes away is reported.
    browser_->deviceBrowserDidRemoveDevice(
        ICDeviceBrowser::shared(),
        NSObjectCast<ICScannerDevice>(CFArrayGetValueAtIndex(browser_->availableDevices(), 0)), false);
    // Index 0 of the browser's list was "QV Scan One", the first to arrive. The table follows
    // although its sheet is closed: two of three rows remain.
    EXPECT_EQ(recorder_->removed, std::vector<std::string>{"QV Scan One"});
    EXPECT_EQ(table()->rowCount(), 2);
}

// Outside the scanning application a worker thread asks for a device and waits for the sheet.
TEST_F(ScannerPopUp, AWorkerThreadWaitsForTheBrowserSheet) {
    add(FakeScanner::make("QV Scan One", "192.168.7.10"));
    add(FakeScanner::make("QV Scan Two", "192.168.7.20"));
    ui_->initialzeUI();
    // The main thread gets false at once. Waiting there would stop the loop that has to serve the
    // sheet.
    EXPECT_FALSE(ui_->showDeviceDiscoveryWindow()); // never on the main thread

    // Cancelling comes first because both rounds share one controller. The other way round, the
    // cancelled round would still show "QV Scan Two" and not the placeholder.
    for (bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
        // -1 means no answer yet, 0 that the call returned false and 1 that it returned true.
        std::atomic<int> answer{-1};
        std::thread worker([&] {
            NSAutoreleasePool pool;
            answer = ui_->showDeviceDiscoveryWindow() ? 1 : 0;
        });
        ASSERT_TRUE(RunUntil([&] { return window_->attachedSheet() == browser_->window(); }));
        // Gives the worker time to come back too early, which the next check would then notice.
        Spin(0.1);
        EXPECT_EQ(answer.load(), -1); // still waiting
        // The same row is picked in both rounds, so only the button decides whether it counts.
        clickRow(1);
        Click(confirm ? browser_->continueButton() : browser_->cancelButton());
        // The loop keeps running until the answer is there, because the worker may need the main
        // thread to finish; only then is it joined.
        EXPECT_TRUE(RunUntil([&] { return answer.load() != -1; }));
        worker.join();
        Spin(0.05);
        EXPECT_EQ(answer.load(), confirm ? 1 : 0);
        EXPECT_EQ(shown(), confirm ? QStringLiteral("QV Scan Two") : kNoDevice);
        EXPECT_EQ(popUp_->indexOfSelectedItem(), 0);
    }
}

} // namespace
