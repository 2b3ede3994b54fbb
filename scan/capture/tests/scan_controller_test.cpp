// The embedded scan controller end to end: a host thread starts scans through the blocking start
// calls on SANE's "test" device and on the simulated scanner, the main thread serves the progress
// window, the host callbacks and the alerts (offscreen), and python3-dbusmock's logind on a private
// bus sends the sleep. Pages are compared with scanimage's for the same options.

#include <capturekit/SCHostContract.h>
#include <capturekit/SCMFramework.h>
#include <capturekit/SCMICScanProgressWC.h>
#include <capturekit/SCScanUIController.h>

#include "appkit_test_util.h"
#include "capturekit_test_util.h"
#include "logind_mock.h"

#include <appkit/QVScreenshot.h>
#include <foundation/NSThread.h>

#include <opencv2/core.hpp>

#include <QEvent>
#include <QLabel>

#include <atomic>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace appkit_test;
using qvtest::Str;
using qvtest::UTF8;

namespace {

// Calls the scan controller as an embedding program would and checks what comes back: the result
// dictionary, the job ends and pages told to the Host delegate, and the windows shown on the way.
// Environment sets up SANE, the application and the bus once, and the ScanController fixture makes
// a new controller with its observers for each test. StartOnHostThread runs the blocking call on a
// second thread while the main thread turns the event loop, and Poll answers alerts there so that
// their modal runs end. Device lists are read afresh by Device(), so a test that changes the
// simulated scanner must write its configuration first.
std::string gSaneDir;
// Stays false when the mock could not be started. The sleep tests are then skipped, and Poll does
// not ask for inhibitors.
bool gLogindReady = false;
qvtest::PrivateSystemBus gBus; // logind's mock on it

void WriteFile(const std::string& path, const std::string& text) {
    // The temporary stream replaces an existing file and is closed at the end of the statement, so
    // the text is complete before the next line can make SANE read it.
    std::ofstream(path) << text;
}

// The test device with a picture, and the simulated scanner.
void WriteModels(const std::string& testPicture) {
    // The picture's name goes into the XML unescaped, so it must not contain markup characters
    // such as & or <.
    WriteFile(gSaneDir + "/models.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Models</key><array>
<dict><key>Backend</key><string>test</string><key>Model</key><string>frontend-tester</string>
<key>ModelName</key><string>Test Scanner</string><key>Development</key><true/>
<key>Options</key><dict><key>test-picture</key><string>)" +
                                              testPicture + R"(</string></dict></dict>
<dict><key>Backend</key><string>qvsim</string><key>Model</key><string>QVSim</string>
<key>ModelName</key><string></string><key>Development</key><true/></dict>
</array></dict></plist>
)");
}

// A private home, SANE with the test and simulated backends, the offscreen application, and logind's
// mock on a private system bus (before anything uses the system bus).
class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<qvtest::PrivateHome>();
        gSaneDir = home_->root() + "/sane";
        // The directory has to exist before the files below are written, because a stream does not
        // create it.
        mkdir(gSaneDir.c_str(), 0755);
        // Only these two backends are named, which keeps scanners attached to the machine out of
        // the device list.
        WriteFile(gSaneDir + "/dll.conf", "test\nqvsim\n");
        // A starting configuration; the feeder and sleep tests overwrite this file before they
        // look for the simulated device.
        WriteFile(gSaneDir + "/qvsim.conf", "model QVSim Simplex\n");
        setenv("SANE_CONFIG_DIR", gSaneDir.c_str(), 1);
        setenv("QV_SCAN_DEVELOPMENT", "1", 1);
        setenv("QV_SCANNER_MODELS", (gSaneDir + "/models.plist").c_str(), 1);
        setenv("CUPS_SERVER", (home_->root() + "/no-cups.sock").c_str(), 1);
        std::string tmp = home_->root() + "/tmp";
        mkdir(tmp.c_str(), 0755);
        // The tests read TMPDIR again to place their page files and scanimage's output below the
        // private home.
        setenv("TMPDIR", tmp.c_str(), 1);
        // Must be the same picture that scanimage is given in StartCallTest, or the pixel
        // comparison there fails.
        WriteModels("Color pattern");
        NSApplication::sharedApplication();
        // OpenCV's own worker pool (under the display copy of each page) is not instrumented; the
        // threads of the framework are what is under test.
        cv::setNumThreads(0);
        gLogindReady = power_test::StartLogindMock(gBus);
    }
    void TearDown() override {
        gBus.stop();
        home_.reset();
    }
    std::unique_ptr<qvtest::PrivateHome> home_;
};
[[maybe_unused]] ::testing::Environment* const gEnv = ::testing::AddGlobalTestEnvironment(new Environment);

// The host: what the controller tells it, and on which thread.
class Host : public NSObject {
    QV_OBJECT_CLASS(Host)
public:
    void didBeginScanJob(id) {
        // This callback only counts the call; the thread check in offMain belongs to the three
        // callbacks below.
        ++begins;
        if (onBegin) {
            onBegin();
        }
    }
    void didScanImage(id page) {
        offMain += NSThread::isMainThread() ? 0 : 1;
        // The hook runs before the path is stored, so an onScan function does not yet find the
        // current page in scanned.
        if (onScan) {
            onScan();
        }
        scanned.push_back(UTF8(static_cast<CFStringRef>(
            CFDictionaryGetValue(static_cast<CFDictionaryRef>(page), kSCScanImageFilePath))));
    }
    void didEndPageScan(id item) {
        offMain += NSThread::isMainThread() ? 0 : 1;
        // The reference taken here keeps the dictionary alive after the callback, for the checks
        // made once the scan is over.
        items.emplace_back(static_cast<CFDictionaryRef>(item));
        if (onPage) {
            onPage();
        }
    }
    void didEndScanJob(id end) {
        offMain += NSThread::isMainThread() ? 0 : 1;
        CFDictionaryRef d = static_cast<CFDictionaryRef>(end);
        // -1 stands for a value that was not sent. A job end without a page count is therefore
        // recorded as {status, -1}, which the sleep test relies on.
        long status = -1, count = -1;
        CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, kSCScanJobStatusKey)),
                         kCFNumberLongType, &status);
        if (CFTypeRef n = CFDictionaryGetValue(d, kSCScanPageCountKey)) {
            CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberLongType, &count);
        }
        // Stored before the hook runs, so an onJobEnd function can tell from ends.size() which job
        // has just ended.
        ends.emplace_back(status, count);
        if (onJobEnd) {
            onJobEnd();
        }
    }

    int begins = 0;
    int offMain = 0;
    std::vector<std::string> scanned;
    std::vector<NSRef<CFDictionaryRef>> items;
    std::vector<std::pair<long, long>> ends;
    std::function<void()> onBegin, onScan, onPage, onJobEnd;
};
const NSClass& Host::classObject() {
    // The controller knows its delegate only as an untyped id, so these selector strings are the
    // link to the methods and must match exactly.
    static const NSClass c = NSClass::make<Host, NSObject>("ControllerTestHost")
                                 .method<&Host::didBeginScanJob>("didBeginScanJob:")
                                 .method<&Host::didScanImage>("didScanImage:")
                                 .method<&Host::didEndPageScan>("didEndPageScan:")
                                 .method<&Host::didEndScanJob>("didEndScanJob:");
    return c;
}

// The preset panel as the UI start call asks it.
class Panel : public NSObject {
    QV_OBJECT_CLASS(Panel)
public:
    SCMPreset* activePresetForLastUsedSettings() { return preset.get(); }
    // Null when a test sets no crop, as in the one with a missing scanner.
    CFStringRef actualCropSize() { return crop.get(); }
    NSRef<SCMPreset*> preset;
    NSRef<CFStringRef> crop;
};
const NSClass& Panel::classObject() {
    static const NSClass c =
        NSClass::make<Panel, NSObject>("ControllerTestPanel")
            .method<&Panel::activePresetForLastUsedSettings>("activePresetForLastUsedSettings")
            .method<&Panel::actualCropSize>("actualCropSize");
    return c;
}

// Every top-level widget that was shown, and whether it was shown application-modal.
class ShowLog : public QObject {
public:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Show && object->isWidgetType()) {
            auto* w = static_cast<QWidget*>(object);
            if (w->isWindow()) {
                // The modality is noted at the moment of showing, because it may be different by
                // the time a test asks.
                shows.emplace_back(w, w->windowModality() == Qt::ApplicationModal);
            }
        }
        // False lets the event go on to its receiver; the filter only listens.
        return false;
    }
    // With modal true only an application-modal showing counts, with false any showing does. A
    // null window matches nothing, so the question can be asked even when no progress window was
    // ever made.
    bool shown(NSWindow* window, bool modal) const {
        for (const auto& [w, m] : shows) {
            if (window != nullptr && w == window->widget() && (m || !modal)) {
                return true;
            }
        }
        return false;
    }
    // The widget pointers are only compared and never followed, so entries may outlive their
    // widgets.
    std::vector<std::pair<QWidget*, bool>> shows;
};

// What the windows showed while a start call ran: polled from the run loop (modal runs included);
// each alert is read, pictured when asked, and answered with Return.
struct Watch {
    // Not an owning pointer: polling has to be switched off before the controller goes away.
    SCScanUIController* controller = nullptr;
    std::vector<QString> titles;
    struct Alert {
        std::vector<QString> labels;
        size_t inhibitors = 0; // logind's inhibitors as the alert showed
    };
    std::vector<Alert> alerts;
    // Clearing this ends the polling, since the next Poll returns without queuing another.
    bool active = true;
    std::string shots; // a folder for pictures, or empty
};

std::vector<QString> Labels(NSWindow* window) {
    std::vector<QString> out;
    for (QLabel* l : window->widget()->findChildren<QLabel*>()) {
        if (!l->text().isEmpty()) {
            out.push_back(l->text());
        }
    }
    return out;
}

// Each run queues the next one 0.03 seconds later, so polling also goes on inside modal runs,
// which turn the same event loop. The queued lambda holds its own shared_ptr, so the Watch lives
// until the last call has returned.
void Poll(const std::shared_ptr<Watch>& w) {
    if (!w->active) {
        return;
    }
    SCMICScanProgressWC* wc = w->controller->scanProgressWC();
    // Null until the controller has made its progress window controller.
    NSWindow* progress = wc != nullptr ? wc->window() : nullptr;
    NSWindow* modal = NSApp->modalWindow();
    if (progress != nullptr && progress->isVisible()) {
        QString title = qobject_cast<QLabel*>(wc->titleField()->widget())->text();
        // Only changes are recorded: polls that read A, A, B, A leave the titles A, B, A.
        if (w->titles.empty() || w->titles.back() != title) {
            w->titles.push_back(title);
            if (!w->shots.empty()) {
                QVWriteWindowScreenshot(progress,
                                        w->shots + "/progress-" + std::to_string(w->titles.size()) + ".png");
            }
        }
    }
    // A modal window other than the progress window is taken to be an alert. Its labels and the
    // inhibitor count are read before Return is sent, because the key dismisses it.
    if (modal != nullptr && modal != progress) {
        Watch::Alert a;
        a.labels = Labels(modal);
        a.inhibitors = gLogindReady ? power_test::Inhibitors().size() : 0;
        w->alerts.push_back(a);
        if (!w->shots.empty()) {
            QVWriteWindowScreenshot(modal, w->shots + "/alert-" + std::to_string(w->alerts.size()) + ".png");
        }
        // Without this the alert would keep its modal run going and the start call behind it would
        // not come back within the limit.
        Key(modal, Qt::Key_Return);
    }
    After(0.03, [w] { Poll(w); });
}

bool Has(const std::vector<QString>& labels, const QString& text) {
    // Compares the whole text of a label, so part of a message does not count.
    return std::find(labels.begin(), labels.end(), text) != labels.end();
}

// The start result written out as key=value text.
std::map<std::string, std::string> Keys(CFDictionaryRef d) {
    std::map<std::string, std::string> out;
    CFIndex n = CFDictionaryGetCount(d);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
    for (CFIndex i = 0; i < n; ++i) {
        CFTypeRef v = values[static_cast<size_t>(i)];
        // Booleans are recognised by identity, as CoreFoundation has one object for each. A value
        // of any other type than boolean or string becomes "?", which shows up as a mismatch in
        // the comparison instead of a wrong cast.
        std::string text = v == kCFBooleanTrue                     ? "YES"
                           : v == kCFBooleanFalse                  ? "NO"
                           : CFGetTypeID(v) == CFStringGetTypeID() ? UTF8(static_cast<CFStringRef>(v))
                                                                   : "?";
        out[UTF8(static_cast<CFStringRef>(keys[static_cast<size_t>(i)]))] = text;
    }
    return out;
}

// Runs the start call on a host thread of its own while the main thread serves the windows.
NSRef<CFDictionaryRef> StartOnHostThread(const std::function<CFDictionaryRef()>& call,
                                         const std::shared_ptr<Watch>& watch, double limit = 90) {
    // The thread uses these locals by reference. That holds because join() comes before the only
    // return.
    std::atomic<bool> done{false};
    NSRef<CFDictionaryRef> result;
    bool onMain = true;
    std::thread t([&] {
        // A new thread has no autorelease pool of its own. The result outlives this one because it
        // is assigned to an NSRef that holds a reference.
        NSAutoreleasePool pool;
        onMain = NSThread::isMainThread();
        result = call();
        // Set last, so that the main thread stops waiting only after the result has been stored.
        done = true;
    });
    // The first poll is queued instead of called, so it runs from the event loop that RunUntil
    // turns, together with the work the scan sends to the main thread.
    After(0.0, [watch] { Poll(watch); });
    // An EXPECT and not an ASSERT: an early return would destroy a thread that has not been
    // joined, which ends the process.
    EXPECT_TRUE(RunUntil([&] { return done.load(); }, limit));
    t.join();
    watch->active = false;
    Spin(0.1); // the last polls and performs
    // Confirms that the call really came from a second thread; on the main thread a start returns
    // without scanning.
    EXPECT_FALSE(onMain);
    return result;
}

// The listed device of that SANE name after a fresh poll (null when none).
ICScannerDevice* Device(const std::string& saneName) {
    ICDeviceBrowser* b = ICDeviceBrowser::shared();
    b->setPollInterval(0.2);
    b->start();
    std::atomic<bool> polled{false};
    // The answer comes through a callback, so the list is searched only after this poll has
    // reported back and shows the configuration written just before.
    b->refresh([&] { polled = true; });
    RunUntil([&] { return polled.load(); }, 30);
    for (auto& d : b->devices()) {
        if (d->saneName() == saneName) {
            // The caller gets no reference of its own and must not release the device.
            return d.get();
        }
    }
    return nullptr;
}

SCScanDevice* Record(ICScannerDevice* device, const char* name) {
    SCScanDevice* r = NSAutorelease(SCScanDevice::alloc()->init());
    // Ties the record to a listed device. The test for a scanner that cannot be found leaves this
    // out and sets only a URI and a name.
    r->setIcDeviceRep(device);
    r->setUri(CFSTR("test://device"));
    r->setDeviceName(Str(name));
    return r;
}

SCMPreset* Preset(int source, int mode, int resolution, int orientation, const char* crop) {
    SCMPreset* p = NSAutorelease(SCMPreset::alloc()->init());
    p->setScanSource(source);
    p->setScanMode(mode);
    p->setScanResolution(static_cast<UInt64>(resolution));
    p->setScanOptimization(SCMScanOptimizationImageQuality); // PNG pages
    p->setOrientation(orientation);
    // Without a crop the preset keeps its initial "{0, 0}".
    if (crop != nullptr) {
        p->setCropSize(Str(crop));
    }
    return p;
}

std::string Raw(const std::string& path) {
    std::string out;
    // Both files are decoded to plain 8-bit RGB, so differences in PNG compression or metadata do
    // not count as differences between pages.
    qvtest::Run({"convert", path, "-depth", "8", "rgb:-"}, &out);
    return out;
}

class ScanController : public ::testing::Test {
protected:
    void SetUp() override {
        // Making the controller also takes its sleep inhibitor, so every test starts with one of
        // its own when the mock is running.
        controller_ = NSRef<SCScanUIController*>::adopt(SCScanUIController::alloc()->init());
        host_ = NSRef<Host*>::adopt(Host::alloc());
        controller_->setDelegate(NSId(host_.get()));
        // Installed on the application object, the filter sees the events of all widgets on the
        // main thread.
        qApp->installEventFilter(&shows_);
        watch_ = std::make_shared<Watch>();
        watch_->controller = controller_.get();
        if (const char* shots = std::getenv("QV_TEST_SHOTS")) { // to look at the windows
            watch_->shots = shots;
        }
    }
    void TearDown() override {
        // Polling stops first, and the loop then runs long enough for a queued Poll to find it
        // inactive. The controller it points to is destroyed only after this method.
        watch_->active = false;
        Spin(0.1);
        qApp->removeEventFilter(&shows_);
    }
    NSWindow* progressWindow() const {
        SCMICScanProgressWC* wc = controller_->scanProgressWC();
        // Null as long as no scan has needed the progress window.
        return wc != nullptr ? wc->window() : nullptr;
    }
    // Declared first and therefore destroyed last: the autoreleased presets and records of a test
    // survive until the controller and the host are gone.
    NSAutoreleasePool pool_;
    NSRef<SCScanUIController*> controller_;
    NSRef<Host*> host_;
    std::shared_ptr<Watch> watch_;
    ShowLog shows_;
};

// ---- the three start calls on the test device ----

enum class Call { UIOptions, PresetAndDevice, Presets };

struct StartCase;
// GoogleTest finds this overload through the type of its argument and prints the case's name
// instead of the bytes of the struct.
void PrintTo(const StartCase& c, std::ostream* os);

struct StartCase {
    const char* name;
    Call call;
    int orientation;  // of the preset handed in
    const char* crop; // the preset's crop size (the panel's for the UI call)
    // The calls with a window change the preset that was handed in, here from 1 to 0; the call
    // without a window leaves it at 1.
    int orientationAfter;
    bool window; // a progress window ran modally
    std::map<std::string, std::string> result;
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class StartCallTest : public ScanController, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartCallTest, ScansTheTestDeviceAndEndsTheJob) {
    const StartCase& c = GetParam();
    ICScannerDevice* device = Device("test:0");
    ASSERT_NE(device, nullptr);
    SCScanDevice* record = Record(device, "Test Scanner");
    // For the UI call the preset gets no crop size, so a crop can reach the scan only through the
    // panel's actualCropSize().
    SCMPreset* preset = Preset(SCMScanSourceGlass, SCMScanModeStandardColor, 75, c.orientation,
                               c.call == Call::UIOptions ? nullptr : c.crop);
    NSRef<Panel*> panel = NSRef<Panel*>::adopt(Panel::alloc());
    panel->preset = preset;
    panel->crop = Str(c.crop);
    controller_->setPresetPanel(NSId(panel.get()));
    // The result is not needed. Asking for the view makes the controller load it before its pop-up
    // controller is used.
    controller_->view();
    controller_->scannerPopupController()->didSelectScanDevice(NSId(record));

    NSRef<CFDictionaryRef> result = StartOnHostThread(
        [&]() -> CFDictionaryRef {
            switch (c.call) {
            case Call::UIOptions:
                return controller_->initiateScanReferingUIOptions();
            case Call::PresetAndDevice:
                return controller_->initiateScanWithPresetAndDevice(preset, record);
            case Call::Presets:
                return controller_->initiateScanWithPresets(preset);
            }
            return nullptr;
        },
        watch_);
    ASSERT_NE(result.get(), nullptr);
    // "YES" under "error" does not mean failure: it comes back for these finished scans and also
    // after a feeder fault. "NO" is returned when the scanner was not found or the call came on
    // the main thread.
    EXPECT_EQ(Keys(result.get()), c.result);

    // One job, one flatbed pass of one page, every callback on the main thread.
    EXPECT_EQ(host_->begins, 1);
    EXPECT_EQ(host_->ends, (std::vector<std::pair<long, long>>{{SCScanJobStatusFlatbedDone, 1}}));
    EXPECT_EQ(host_->offMain, 0);
    ASSERT_EQ(host_->items.size(), 1u);
    ASSERT_EQ(host_->scanned.size(), 1u);
    CFDictionaryRef item = host_->items[0].get();
    std::string page = UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(item, kSCOriginalImagePath)));
    EXPECT_EQ(host_->scanned[0], page); // not cut: the item is the page
    EXPECT_EQ(preset->orientation(), c.orientationAfter);
    // Checks both directions: the preset is kept as the action preset by the call that takes a
    // preset and a device, and not by the other two.
    EXPECT_EQ(controller_->actionPreset() == preset, c.call == Call::PresetAndDevice);

    // The progress window ran modally and is closed; without one no window showed at all.
    EXPECT_EQ(shows_.shown(progressWindow(), true), c.window);
    EXPECT_EQ(shows_.shows.empty(), !c.window);
    EXPECT_TRUE(watch_->alerts.empty());
    if (c.window) {
        EXPECT_FALSE(progressWindow()->isVisible());
    }
    EXPECT_EQ(NSApp->modalWindow(), nullptr);

    if (c.orientationAfter != 0) {
        return; // a turned scan area: scanimage has no such option
    }
    std::string theirs = std::string(std::getenv("TMPDIR")) + "/scanimage.png";
    // The options repeat the preset: the glass becomes Flatbed, standard colour becomes Color with
    // 8 bits, and the resolution is 75.
    ASSERT_EQ(qvtest::Run({"scanimage",     "-d",      "test:0", "--source",     "Flatbed", "--mode",
                           "Color",         "--depth", "8",      "--resolution", "75",      "--test-picture",
                           "Color pattern", "-l",      "0",      "-t",           "0",       "-x",
                           "200",           "-y",      "200",    "--format=png", "-o",      theirs},
                          nullptr),
              0);
    std::string a = Raw(page), b = Raw(theirs);
    ASSERT_FALSE(a.empty());
    // A difference in size is reported with its numbers here, before the contents are compared.
    EXPECT_EQ(a.size(), b.size());
    // Compared inside EXPECT_TRUE so that a failure prints one sentence and not two whole pages of
    // pixel bytes.
    EXPECT_TRUE(a == b) << "the page differs from scanimage's";
}

// The name of each case becomes part of the test's name, so it may hold only letters, digits and
// underscores and must not occur twice.
INSTANTIATE_TEST_SUITE_P(
    Calls, StartCallTest,
    ::testing::Values(
        StartCase{"PanelSettingsOnThePopUpDevice",
                  Call::UIOptions,
                  1,
                  "{1, 1}",
                  0,
                  true,
                  {{"error", "YES"}, {"initiateScanError", "YES"}, {"deviceName", "Test Scanner"}}},
        StartCase{"GivenPresetAndDevice", Call::PresetAndDevice, 1, "{1, 1}", 0, true, {{"error", "YES"}}},
        StartCase{"PresetWithoutWindow", Call::Presets, 1, "{1, 1}", 1, false, {{"error", "YES"}}}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST_F(ScanController, AScannerThatCannotBeFoundIsLeftToTheHost) {
    ASSERT_NE(Device("test:0"), nullptr); // the device list has been read
    SCScanDevice* gone = NSAutorelease(SCScanDevice::alloc()->init());
    // The record gets a URI and a name but no device object, and no listed scanner answers to it.
    // %20 is the space of "Gone Scanner" in encoded form.
    gone->setUri(CFSTR("dnssd://Gone%20Scanner._scanner._tcp.local."));
    gone->setDeviceName(CFSTR("Gone Scanner"));
    NSRef<Panel*> panel = NSRef<Panel*>::adopt(Panel::alloc());
    panel->preset = Preset(SCMScanSourceGlass, SCMScanModeGrayscale, 75, 0, nullptr);
    controller_->setPresetPanel(NSId(panel.get()));
    controller_->view();
    controller_->scannerPopupController()->didSelectScanDevice(NSId(gone));
    NSRef<CFDictionaryRef> result = StartOnHostThread(
        [&]() -> CFDictionaryRef { return controller_->initiateScanReferingUIOptions(); }, watch_);
    ASSERT_NE(result.get(), nullptr);
    EXPECT_EQ(Keys(result.get()),
              (std::map<std::string, std::string>{
                  {"error", "NO"}, {"initiateScanError", "NO"}, {"deviceName", "Gone Scanner"}}));
    EXPECT_EQ(host_->begins, 1);
    // The job was announced to the host but never ended, and no alert was shown: a missing scanner
    // is told only through the result.
    EXPECT_TRUE(host_->ends.empty());
    EXPECT_TRUE(watch_->alerts.empty());
    // The window controller has been made by this time, so the pointer can be followed; only its
    // window must not be left on the screen.
    EXPECT_FALSE(progressWindow()->isVisible());
    EXPECT_EQ(NSApp->modalWindow(), nullptr);
}

TEST_F(ScanController, AStartOnTheMainThreadReturnsAtOnceWithNothingScanned) {
    SCMPreset* preset = Preset(SCMScanSourceGlass, SCMScanModeGrayscale, 75, 0, nullptr);
    SCScanDevice* record = Record(Device("test:0"), "Test Scanner");
    // Called directly, without StartOnHostThread. Blocking here would stop the very event loop
    // that serves the progress window and the callbacks.
    CFDictionaryRef result = controller_->initiateScanWithPresetAndDevice(preset, record);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(Keys(result), (std::map<std::string, std::string>{{"error", "NO"}}));
    // Leaves time for work queued by mistake to show itself before the counters are checked.
    Spin(0.3);
    EXPECT_EQ(host_->begins, 0);
    EXPECT_EQ(controller_->scanProgressWC(), nullptr);
}

TEST_F(ScanController, PagesAreAnalysedUnderTheProcessingTextWithoutCancel) {
    ICScannerDevice* device = Device("test:0");
    ASSERT_NE(device, nullptr);
    SCMPreset* preset = Preset(SCMScanSourceGlass, SCMScanModeStandardColor, 75, 0, "{1, 1}");
    preset->setScanType(SCMScanTypePictures); // the item-bounds crop: every page is analysed
    std::vector<std::pair<QString, bool>> during;
    // didScanImage arrives on the main thread, so the hook may read the Qt widgets directly while
    // the page is being processed.
    host_->onScan = [&] {
        SCMICScanProgressWC* wc = controller_->scanProgressWC();
        during.emplace_back(qobject_cast<QLabel*>(wc->titleField()->widget())->text(),
                            wc->cancelButton()->widget()->isEnabled());
    };
    SCScanDevice* record = Record(device, "Test Scanner");
    NSRef<CFDictionaryRef> result = StartOnHostThread(
        [&]() -> CFDictionaryRef { return controller_->initiateScanWithPresetAndDevice(preset, record); },
        watch_);
    ASSERT_NE(result.get(), nullptr);
    // Without a single sample the loop below would pass without checking anything.
    ASSERT_FALSE(during.empty());
    for (const auto& [title, cancel] : during) {
        EXPECT_EQ(title, QString::fromUtf8("Processing the scanned images…"));
        EXPECT_FALSE(cancel);
    }
    EXPECT_EQ(host_->ends, (std::vector<std::pair<long, long>>{{SCScanJobStatusFlatbedDone, 1}}));
}

// The host asks for the next scan as the last job ends (a flatbed's "Scan Next Item"), while that
// job's start call still waits for its operation to finish: the new call scans its own job and
// returns only after it.
TEST_F(ScanController, AStartAskedForAsTheLastJobEndsWaitsForItsOwnJob) {
    ICScannerDevice* device = Device("test:0");
    ASSERT_NE(device, nullptr);
    SCMPreset* preset = Preset(SCMScanSourceGlass, SCMScanModeStandardColor, 75, 0, "{0, 0}");
    SCScanDevice* record = Record(device, "Test Scanner");
    std::atomic<bool> secondDone{false};
    size_t endsWhenSecondReturned = 0;
    NSRef<CFDictionaryRef> second;
    std::thread next;
    host_->onJobEnd = [&] {
        // The hook runs again when the second job ends; returning here keeps it from starting a
        // third.
        if (host_->ends.size() != 1) {
            return;
        }
        // The new thread starts from inside the first job's end callback, so the first start call
        // has not returned yet when the second one is made.
        next = std::thread([&] {
            NSAutoreleasePool pool;
            second = controller_->initiateScanWithPresetAndDevice(preset, record);
            // The count is read on the main thread, where didEndScanJob fills the list, so no lock
            // is needed. The final true makes this thread wait until the block has run.
            NSThread::performOnMainThread(
                [&] {
                    endsWhenSecondReturned = host_->ends.size();
                    secondDone = true;
                },
                true);
        });
        Spin(0.5); // the first job's end waits here; the second call gets as far as it can
    };
    NSRef<CFDictionaryRef> first = StartOnHostThread(
        [&]() -> CFDictionaryRef { return controller_->initiateScanWithPresetAndDevice(preset, record); },
        watch_);
    // Goes on after a failure, because the thread must still be joined.
    EXPECT_TRUE(RunUntil([&] { return secondDone.load(); }, 90));
    next.join();
    // The first job's end and its own make 2. A count of 1 would mean that the second call had
    // taken the first job's end for its own.
    EXPECT_EQ(endsWhenSecondReturned, 2u) << "the second call returned before its own job ended";
    EXPECT_EQ(host_->ends, (std::vector<std::pair<long, long>>{{SCScanJobStatusFlatbedDone, 1},
                                                               {SCScanJobStatusFlatbedDone, 1}}));
    ASSERT_NE(first.get(), nullptr);
    ASSERT_NE(second.get(), nullptr);
    EXPECT_EQ(Keys(second.get()), Keys(first.get()));
    EXPECT_EQ(host_->scanned.size(), 2u);
}

// ---- failures on the simulated feeder ----

struct FailureCase {
    const char* name;
    const char* sim; // qvsim.conf after the pages line
    std::vector<std::pair<long, long>> ends;
    std::vector<QString> alert; // message and text; empty: no alert
};

// Prints the case's name in failure messages, as the overload for StartCase does.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class FailureTest : public ScanController, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, AlertsOnceOrNotAtAll) {
    const FailureCase& c = GetParam();
    std::string pages = std::string(std::getenv("TMPDIR")) + "/pages";
    mkdir(pages.c_str(), 0755);
    // Three pages of 40 by 30 pixels at one byte each, hence 1200 bytes. The grey levels are 40,
    // 80 and 120, so each page differs from the others and the value still fits a signed char.
    for (int k = 1; k <= 3; ++k) {
        WriteFile(pages + "/page" + std::to_string(k) + ".pgm",
                  "P5\n40 30\n255\n" + std::string(1200, char(40 * k)));
    }
    // Written before Device() is called, so that the poll made there finds the scanner with this
    // case's pages and fault.
    WriteFile(gSaneDir + "/qvsim.conf", "model QVSim Simplex\nflatbed 0\npages " + pages + "\n" + c.sim);
    ICScannerDevice* device = Device("qvsim:0");
    ASSERT_NE(device, nullptr);
    SCScanDevice* record = Record(device, "QVSim");
    SCMPreset* preset = Preset(SCMScanSourceADF, SCMScanModeGrayscale, 75, 0, nullptr);
    NSRef<CFDictionaryRef> result = StartOnHostThread(
        [&]() -> CFDictionaryRef { return controller_->initiateScanWithPresetAndDevice(preset, record); },
        watch_);
    ASSERT_NE(result.get(), nullptr);
    EXPECT_EQ(Keys(result.get()), (std::map<std::string, std::string>{{"error", "YES"}}));
    EXPECT_EQ(host_->ends, c.ends);
    // A cancel reported by the device ends the job with the error status but shows no alert, so an
    // empty list is a real expectation and not an omission.
    if (c.alert.empty()) {
        EXPECT_TRUE(watch_->alerts.empty());
    } else {
        // Exactly one alert, even though the failure reaches the controller through a scan with
        // several pages.
        ASSERT_EQ(watch_->alerts.size(), 1u);
        for (const QString& text : c.alert) {
            EXPECT_TRUE(Has(watch_->alerts[0].labels, text)) << text.toStdString();
        }
    }
    EXPECT_TRUE(shows_.shown(progressWindow(), true));
    EXPECT_FALSE(progressWindow()->isVisible());
    EXPECT_EQ(NSApp->modalWindow(), nullptr);
}

// The faults at read:2 leave one page delivered, so those jobs end with the error status and a
// count of 1. With nothing loaded no job end is reported at all, and the alert is the only sign.
INSTANTIATE_TEST_SUITE_P(
    Feeder, FailureTest,
    ::testing::Values(FailureCase{"Empty",
                                  "loaded 0\n",
                                  {},
                                  {QStringLiteral("The document feeder is empty."),
                                   QStringLiteral("Put the pages into the document feeder and scan again.")}},
                      // SANE's own text of the status is the error's description.
                      FailureCase{"Jammed",
                                  "fault read:2 SANE_STATUS_JAMMED\n",
                                  {{SCScanJobStatusError, 1}},
                                  {QStringLiteral("The scanner reported an error."),
                                   QStringLiteral("Document feeder jammed")}},
                      FailureCase{"CancelledByTheDevice",
                                  "fault read:2 SANE_STATUS_CANCELLED\n",
                                  {{SCScanJobStatusError, 1}},
                                  {}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// ---- system sleep ----

constexpr long kSleepStack = 200;

TEST_F(ScanController, SleepDuringAScanWaitsForTheJobsEndThenGoesOnOnce) {
    // The checks below read the mock's inhibitors, so there is nothing to measure without it.
    if (!gLogindReady) {
        GTEST_SKIP() << "no private bus with dbusmock's logind (dbus-daemon, python3-dbusmock)";
    }
    ASSERT_EQ(power_test::Inhibitors().size(), 1u); // the controller's, taken as it was made
    // A stack far longer than the sleep takes to come in the middle of it: one page, linked again
    // and again.
    std::string pages = std::string(std::getenv("TMPDIR")) + "/pages";
    mkdir(pages.c_str(), 0755);
    // One byte for each pixel: 600 times 400 gives the 240000 bytes of the page.
    WriteFile(pages + "/page000.pgm", "P5\n600 400\n255\n" + std::string(240000, char(90)));
    // Starts at 1 because page000 is the real file; with the links up to page199 the stack has 200
    // pages. Three digits keep the names in page order when they are sorted as text.
    for (long k = 1; k < kSleepStack; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "/page%03ld.pgm", k);
        ASSERT_EQ(symlink((pages + "/page000.pgm").c_str(), (pages + name).c_str()), 0);
    }
    WriteFile(gSaneDir + "/qvsim.conf", "model QVSim Simplex\nflatbed 0\npages " + pages + "\n");
    ICScannerDevice* device = Device("qvsim:0");
    ASSERT_NE(device, nullptr);
    SCScanDevice* record = Record(device, "QVSim");
    SCMPreset* preset = Preset(SCMScanSourceADF, SCMScanModeGrayscale, 75, 0, nullptr);
    // Earlier controllers have called Inhibit as well, so the count is taken now and only its
    // growth is checked at the end.
    int inhibitCalls = power_test::InhibitCalls();

    bool sleepSent = false;
    std::vector<size_t> inhibitorsAtJobEnd;
    host_->onPage = [&] {
        // The signal goes out with the first finished page, when the scan is surely under way.
        // Once sending has succeeded, later pages do not repeat it.
        if (!sleepSent) {
            sleepSent = power_test::EmitPrepareForSleep(true);
        }
    };
    // Samples the inhibitors at each job end, the moment at which the controller must still be
    // holding the sleep back.
    host_->onJobEnd = [&] { inhibitorsAtJobEnd.push_back(power_test::Inhibitors().size()); };
    NSRef<CFDictionaryRef> result = StartOnHostThread(
        [&]() -> CFDictionaryRef { return controller_->initiateScanWithPresetAndDevice(preset, record); },
        watch_);
    // If the signal never went out, everything that follows would describe an ordinary scan.
    ASSERT_TRUE(sleepSent);
    ASSERT_NE(result.get(), nullptr);
    EXPECT_EQ(Keys(result.get()), (std::map<std::string, std::string>{{"error", "YES"}}));
    EXPECT_TRUE(controller_->isSleepActivated());

    // The job ended while the sleep still waited for it: pages being analysed as the cancel came
    // report it without a page count, then the pass ends short of the stack.
    ASSERT_GE(host_->ends.size(), 1u);
    // Covers every end but the last: with three ends, the entries 0 and 1. Writing i + 1 on the
    // left avoids subtracting from an unsigned size.
    for (size_t i = 0; i + 1 < host_->ends.size(); ++i) {
        EXPECT_EQ(host_->ends[i], std::make_pair(long(SCScanJobStatusHalted), -1L));
    }
    std::pair<long, long> pass = host_->ends.back();
    EXPECT_TRUE(pass.first == SCScanJobStatusHalted || pass.first == SCScanJobStatusError) << pass.first;
    // At least the page whose callback sent the signal had been scanned by then.
    EXPECT_GE(pass.second, 1);
    EXPECT_LT(pass.second, kSleepStack);
    // Builds a list of ones as long as the list of ends, so each job end must have seen exactly
    // one inhibitor.
    EXPECT_EQ(inhibitorsAtJobEnd, std::vector<size_t>(host_->ends.size(), 1));
    // Then the sleep went on, and the one alert came after it.
    EXPECT_TRUE(RunUntil([] { return power_test::Inhibitors().empty(); }));
    ASSERT_EQ(watch_->alerts.size(), 1u);
    EXPECT_TRUE(Has(watch_->alerts[0].labels, QStringLiteral("The scan was cancelled.")));
    EXPECT_TRUE(Has(watch_->alerts[0].labels, QStringLiteral("The computer is going to sleep.")));
    // Poll took this count when the alert appeared. Zero proves the order: first the sleep was
    // released, then the alert came up.
    EXPECT_EQ(watch_->alerts[0].inhibitors, 0u);

    // The wake takes the next sleep's inhibitor, and nothing answers again.
    ASSERT_TRUE(power_test::EmitPrepareForSleep(false));
    EXPECT_TRUE(RunUntil([] { return power_test::Inhibitors().size() == 1; }));
    // Gives a second inhibitor or a late answer time to appear before the counts are compared.
    Spin(0.5);
    EXPECT_EQ(power_test::Inhibitors().size(), 1u);
    // One more call than before the scan, which is the one made on waking.
    EXPECT_EQ(power_test::InhibitCalls(), inhibitCalls + 1);
}

TEST_F(ScanController, SleepOutsideAScanGoesOnAtOnce) {
    if (!gLogindReady) {
        GTEST_SKIP() << "no private bus with dbusmock's logind (dbus-daemon, python3-dbusmock)";
    }
    // Before any scan, and after one has ended.
    ICScannerDevice* device = Device("test:0");
    ASSERT_NE(device, nullptr);
    // Both passes use the same controller, so the second also shows that a finished scan leaves
    // nothing behind that would hold up the sleep.
    for (bool scanned : {false, true}) {
        SCOPED_TRACE(scanned ? "after a scan" : "before any scan");
        if (scanned) {
            SCMPreset* preset = Preset(SCMScanSourceGlass, SCMScanModeGrayscale, 75, 0, nullptr);
            SCScanDevice* record = Record(device, "Test Scanner");
            NSRef<CFDictionaryRef> result = StartOnHostThread(
                [&]() -> CFDictionaryRef {
                    return controller_->initiateScanWithPresetAndDevice(preset, record);
                },
                watch_);
            ASSERT_NE(result.get(), nullptr);
            ASSERT_EQ(host_->ends.size(), 1u);
        }
        // The first pass finds the inhibitor taken when the controller was made, the second the
        // one taken again after the wake below. It must be there before the signal, or its release
        // could not be seen.
        ASSERT_TRUE(RunUntil([] { return power_test::Inhibitors().size() == 1; }));
        ASSERT_TRUE(power_test::EmitPrepareForSleep(true));
        EXPECT_TRUE(RunUntil([] { return power_test::Inhibitors().empty(); }));
        // The flag stays false because no scan had to be stopped; in the test before, the same
        // signal during a scan left it true.
        EXPECT_FALSE(controller_->isSleepActivated());
        // Reports the wake, which makes the controller take a new inhibitor for the next pass.
        ASSERT_TRUE(power_test::EmitPrepareForSleep(false));
    }
    EXPECT_TRUE(watch_->alerts.empty());
    EXPECT_EQ(NSApp->modalWindow(), nullptr);
}

// ---- the controller's place in the process ----

TEST(ScanControllerLife, TheLatestLivingControllerIsTheProcesssOne) {
    NSAutoreleasePool pool;
    NSRef<SCScanUIController*> first = NSRef<SCScanUIController*>::adopt(SCScanUIController::alloc()->init());
    SCScanUIController* seen = nullptr;
    // The return value tells whether there was a controller to hand over, and the pointer is meant
    // for use within the callback.
    EXPECT_TRUE(SCScanUIController::withCurrent([&](SCScanUIController* c) { seen = c; }));
    EXPECT_EQ(seen, first.get());
    {
        // The inner scope destroys this controller while the first one is still alive. Afterwards
        // there is no current controller: the place does not fall back to the first.
        NSRef<SCScanUIController*> second =
            NSRef<SCScanUIController*>::adopt(SCScanUIController::alloc()->init());
        SCScanUIController::withCurrent([&](SCScanUIController* c) { seen = c; });
        EXPECT_EQ(seen, second.get());
    }
    // The second is gone: nobody is handed a destroyed controller.
    EXPECT_FALSE(SCScanUIController::withCurrent([&](SCScanUIController*) { ADD_FAILURE(); }));

    // Threads look while controllers come and go.
    std::atomic<bool> stop{false};
    // The callback uses the controller it is given, so this thread would touch a destroyed object
    // if one could go away in the middle of withCurrent().
    std::thread reader([&] {
        while (!stop) {
            SCScanUIController::withCurrent([](SCScanUIController* c) { (void)c->isSleepActivated(); });
        }
    });
    // Each turn makes a controller and destroys it at the end of the loop body, so the reader
    // meets both states and the changes between them.
    for (int i = 0; i < 50; ++i) {
        NSRef<SCScanUIController*> c = NSRef<SCScanUIController*>::adopt(SCScanUIController::alloc()->init());
    }
    // Has to come before join(), because the reader loops until it sees this.
    stop = true;
    reader.join();
}

} // namespace
