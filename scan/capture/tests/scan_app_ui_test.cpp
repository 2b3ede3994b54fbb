// The same windows inside the scanning application (this program runs from a bundle whose
// identifier is the scanning application's): the heads-up progress window, and the browser run as
// an application-modal window from the scanner pop-up.

#include <capturekit/SCDeviceUIController.h>
#include <capturekit/SCMICScanProgressWC.h>
#include <capturekit/SCScanUIController.h>

#include "appkit_test_util.h"
#include "capturekit_test_util.h"

#include <QLabel>
#include <QMenu>
#include <QTableWidget>

#include <fstream>
#include <sys/stat.h>

using namespace appkit_test;
using qvtest::Str;
using qvtest::UTF8;

namespace {

// Drives the progress window and the scanner browser as they behave inside the scanning
// application, without any real device. The environment points SANE, CUPS and the system bus at
// private places, so the scanners on offer are the FakeScanner objects handed to the shared
// browser controller. Recorder is the delegate that notes which device was chosen. Window effects
// arrive through the event loop, so the tests turn it with Spin, RunUntil or After before they
// check a result, and an action inside a modal run has to be queued before that run starts.
class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<qvtest::PrivateHome>();
        std::string sane = home_->root() + "/sane";
        mkdir(sane.c_str(), 0755);
        // Opening the stream is enough to create the file. An empty dll.conf names no SANE backend
        // to load.
        std::ofstream(sane + "/dll.conf").flush();
        setenv("SANE_CONFIG_DIR", sane.c_str(), 1);
        // Nothing creates this socket, so the machine's own print service stays out of the test.
        setenv("CUPS_SERVER", (home_->root() + "/no-cups.sock").c_str(), 1);
        // The scan controller registers for sleep messages: on a bus nobody runs here.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + home_->root() + "/no-bus").c_str(), 1);
    }
    // Ends the private home once the last test has run, instead of leaving it to the destruction
    // of the environment object.
    void TearDown() override { home_.reset(); }
    std::unique_ptr<qvtest::PrivateHome> home_;
};
// Registered during static initialisation, before the tests run. GoogleTest owns the object from
// here on, so it must not be deleted; the variable only gives the call a place to stand.
[[maybe_unused]] ::testing::Environment* const gEnv = ::testing::AddGlobalTestEnvironment(new Environment);

class FakeScanner : public ICScannerDevice {
    QV_OBJECT_CLASS(FakeScanner)
public:
    static FakeScanner* make(const char* name) {
        // The object is autoreleased, so the caller needs a pool, and whoever keeps the device
        // beyond that pool must hold a reference.
        FakeScanner* d = NSAutorelease(FakeScanner::alloc());
        d->name_ = Str(name);
        return d;
    }
    CFStringRef transportType() const override { return ICTransportTypeTCPIP; }
    CFStringRef name() const override { return name_; }
    CFStringRef bonjourServiceName() const override { return name_; }
    CFStringRef bonjourServiceType() const override { return CFSTR("_scanner._tcp."); }
    CFStringRef modulePath() const override {
        return CFSTR("/Library/Image Capture/Devices/QV Scanner 3.app");
    }

private:
    // Holds the reference behind name() and bonjourServiceName(), which hand the string out
    // without giving up ownership.
    NSRef<CFStringRef> name_;
};
const NSClass& FakeScanner::classObject() {
    static const NSClass c = NSClass::make<FakeScanner, ICScannerDevice>("ScanAppTestScanner");
    return c;
}

class Recorder : public NSObject {
    QV_OBJECT_CLASS(Recorder)
public:
    // The name is copied into a std::string, so the record stays valid after the device object is
    // gone.
    void didSelectDevice(id d) { selected.push_back(UTF8(NSObjectCast<SCScanDevice>(d)->deviceName())); }
    std::vector<std::string> selected;
};
const NSClass& Recorder::classObject() {
    // The delegate is passed on as an untyped id, so the method has to be registered under this
    // exact selector, colon included.
    static const NSClass c = NSClass::make<Recorder, NSObject>("ScanAppTestRecorder")
                                 .method<&Recorder::didSelectDevice>("didSelectDevice:");
    return c;
}

TEST(ScanApplication, ProgressUsesTheHeadsUpWindowAndKeepsCancelWhileAnalysing) {
    NSAutoreleasePool pool; // windows go while the application lives
    ASSERT_TRUE(SCMICScanProgressWC::isScanApplication());
    NSApplication::sharedApplication();
    NSRef<SCMICScanProgressWC*> wc = NSRef<SCMICScanProgressWC*>::adopt(SCMICScanProgressWC::alloc());
    // Inside the scanning application the controller's window is the heads-up one; the checks
    // below depend on that choice.
    EXPECT_EQ(wc->window(), wc->hudWindow());
    EXPECT_EQ(UTF8(wc->window()->frameAutosaveName()), "ScanProgressHUDWindow");
    wc->showWindow(nullptr);
    wc->startAnimation();
    wc->startPercentageAnimation();
    wc->updateStatusTextForAnalyzing();
    // Gives the new status text and the button state a turn of the event loop before they are read
    // from the Qt widgets.
    Spin(0.05);
    auto* label = qobject_cast<QLabel*>(wc->titleField()->widget());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QString::fromUtf8("Processing the scanned images…"));
    // Cancel stays enabled here, whereas the embedded controller disables it under the same
    // processing text.
    EXPECT_TRUE(wc->cancelButton()->widget()->isEnabled());
    wc->close();
}

TEST(ScanApplication, ScanProgressCentresOnTheCanvasShowsTheBannerAndRunsNothingModally) {
    NSAutoreleasePool pool;
    NSApplication::sharedApplication();
    NSRef<NSWindow*> main = NSRef<NSWindow*>::adopt(NSWindow::alloc()->initWithContentRect(
        NSMakeRect(100, 150, 900, 700), NSTitledWindowMask, NSBackingStoreBuffered, false));
    main->makeKeyAndOrderFront(nullptr);
    // The canvas rectangle is measured from the main window, so that window is set outright
    // instead of being left to activation.
    NSApp->setMainWindow(main.get());
    NSView* preview = NSAutorelease(NSView::alloc()->initWithFrame(NSMakeRect(30, 20, 640, 480)));
    main->contentView()->addSubview(preview);

    // The two canvases have different centres, (350, 240) and (400, 190.5) in the main window, so
    // a panel centred anew in the second pass would not pass for a remembered one.
    struct Case {
        NSRect canvas;
        bool moved; // the window was moved during the previous scan: its place is remembered
    } cases[] = {{NSMakeRect(50, 40, 600, 400), false}, {NSMakeRect(250, 90, 300, 201), true}};
    // Filled at the end of the first pass and read in the second, which is why the centred case
    // must come first.
    NSRect remembered{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moved ? "remembered" : "centred");
        // Each pass has a controller of its own, so the remembered place has to outlive the
        // controller that showed the window.
        NSRef<SCScanUIController*> controller =
            NSRef<SCScanUIController*>::adopt(SCScanUIController::alloc()->init());
        controller->setPreviewView(NSId(preview));
        controller->setProgressWindowAlignmentRect(c.canvas);
        NSRef<SCMICScanOperation*> op = NSRef<SCMICScanOperation*>::adopt(SCMICScanOperation::alloc());
        op->setDelegate(NSId(controller.get()));
        controller->loadScanProgressWindow(NSId(op.get()));
        Spin(0.2);
        SCMICScanProgressWC* wc = controller->scanProgressWC();
        ASSERT_NE(wc, nullptr);
        NSRect hud = wc->hudWindow()->frame();
        if (!c.moved) {
            // Centred: the canvas is in the main window's coordinates. The panel may grow by a few
            // points as Qt lays it out after it was placed.
            NSRect f = main->frame();
            EXPECT_NEAR(hud.origin.x + hud.size.width / 2,
                        f.origin.x + c.canvas.origin.x + c.canvas.size.width / 2, 3);
            EXPECT_NEAR(hud.origin.y + hud.size.height / 2,
                        f.origin.y + c.canvas.origin.y + c.canvas.size.height / 2, 3);
        } else {
            EXPECT_EQ(hud.origin.x, remembered.origin.x);
            EXPECT_EQ(hud.origin.y, remembered.origin.y);
        }
        // The banner along the top edge of the preview, shown; no modal run.
        SCBanner* banner = wc->scanProgressBanner();
        EXPECT_EQ(banner->superview(), preview);
        NSRect b = banner->frame(), p = preview->frame();
        EXPECT_EQ(b.origin.x, p.origin.x);
        EXPECT_EQ(b.size.width, p.size.width);
        EXPECT_EQ(b.origin.y + b.size.height, p.origin.y + p.size.height);
        EXPECT_FALSE(banner->isHidden());
        EXPECT_TRUE(controller->isScanProgressWindowOrBannerVisible());
        EXPECT_EQ(NSApp->modalWindow(), nullptr);
        // Shown by the application and moved by the person during the scan.
        wc->hudWindow()->orderFront(nullptr);
        // Keeps the size and changes only the origin, to a point that centring on either canvas
        // would not give.
        wc->hudWindow()->setFrame(NSMakeRect(37, 61, hud.size.width, hud.size.height), true);
        Spin(0.05);
        controller->closeScanProgressWindow();
        // The preview is shared by both passes; without this the first banner would still lie on
        // it during the second.
        banner->removeFromSuperview();
        // Read back from the window instead of assuming (37, 61), so the second pass is compared
        // with the place the window really took.
        remembered = wc->hudWindow()->frame();
    }
    // The application must not go on pointing at a window that is released at the end of this
    // scope.
    NSApp->setMainWindow(nullptr);
}

TEST(ScanApplication, BrowsingRunsTheBrowserModally) {
    NSAutoreleasePool pool;
    NSApplication::sharedApplication();
    SCICDeviceBrowserController* browser = SCICDeviceBrowserController::sharedController();
    // The order of these two calls gives the rows of the browser's table: "QV Scan One" is row 0
    // and "QV Scan Two" row 1, the one picked below.
    browser->deviceBrowserDidAddDevice(ICDeviceBrowser::shared(), FakeScanner::make("QV Scan One"), false);
    browser->deviceBrowserDidAddDevice(ICDeviceBrowser::shared(), FakeScanner::make("QV Scan Two"), false);
    NSRef<NSWindow*> window = NSRef<NSWindow*>::adopt(NSWindow::alloc()->initWithContentRect(
        NSMakeRect(80, 80, 400, 200), NSTitledWindowMask, NSBackingStoreBuffered, false));
    NSRef<NSPopUpButton*> popUp = NSRef<NSPopUpButton*>::adopt(
        NSPopUpButton::alloc()->initWithFrame(NSMakeRect(20, 150, 260, 28), false));
    window->contentView()->addSubview(popUp);
    window->makeKeyAndOrderFront(nullptr);
    NSRef<Recorder*> rec = NSRef<Recorder*>::adopt(Recorder::alloc());
    NSRef<SCDeviceUIController*> ui =
        NSRef<SCDeviceUIController*>::adopt(SCDeviceUIController::alloc()->init());
    // The pop-up and the delegate are connected before awakeFromNib(), as loading a nib would have
    // done.
    ui->setScanDevicesPopUp(popUp);
    ui->setDelegate(NSId(rec.get()));
    ui->awakeFromNib();
    ui->initialzeUI();

    auto table = [&] { return qobject_cast<QTableWidget*>(browser->tableView()->widget()); };
    // The closed pass comes first, while nothing has been selected. After the confirmed pass the
    // recorder would already hold a name and the pop-up would show a scanner.
    for (bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "confirmed" : "closed");
        bool sawModal = false;
        // Inside the modal run: pick the second row, then confirm or close the window by its box.
        After(0.2, [&] {
            sawModal = NSApp->modalWindow() == browser->window();
            QTableWidget* t = table();
            QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(t->item(1, 0)).center());
            if (confirm) {
                Click(browser->continueButton());
            } else {
                browser->window()->performClose(nullptr);
            }
        });
        Click(popUp);
        QMenu* menu = nullptr;
        // The menu appears through the event loop, so it is looked up again on every turn until it
        // is visible.
        ASSERT_TRUE(RunUntil([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu != nullptr && menu->isVisible();
        }));
        // Counted from 0, so this is the third entry. It is at the same place in both passes
        // because the first one ends without choosing a device.
        QAction* browse = menu->actions().at(2);
        QTest::mouseClick(menu, Qt::LeftButton, {},
                          menu->actionGeometry(browse).center()); // returns after the run
        Spin(0.05);
        EXPECT_TRUE(sawModal);
        EXPECT_EQ(NSApp->modalWindow(), nullptr);
        EXPECT_FALSE(browser->window()->isVisible());
        // 0 stands for a confirmed choice and 1 for a window closed by its box.
        EXPECT_EQ(browser->selectionResult(), confirm ? 0 : 1);
        // The index is 0 in both passes; only the title of that entry tells whether a scanner was
        // chosen.
        EXPECT_EQ(popUp->indexOfSelectedItem(), 0);
        EXPECT_EQ(QVQString(popUp->titleOfSelectedItem()),
                  confirm ? QStringLiteral("QV Scan Two") : QStringLiteral("No Scanner Selected"));
        // Comparing the whole list also shows that closing sends no message and that confirming
        // sends exactly one.
        EXPECT_EQ(rec->selected,
                  confirm ? std::vector<std::string>{"QV Scan Two"} : std::vector<std::string>{});
    }
    window->close();
}

} // namespace
