// The scan window as the application builds it, on Qt's offscreen platform, in a bundle with the
// scanning application's identifier: scans from SANE's test device and the simulated scanner
// through the preset sheet, the job statuses, the item commands and their menu validation, the
// layout arithmetic and the quit questions. The two-sided job is scanned in a child process that is
// killed with SIGKILL, and another child restores its list.

#include <scandesk/SCApplicationController.h>
#include <scandesk/SCCacheManager.h>
#include <scandesk/SCPresetController.h>
#include <scandesk/SCScanDocumentFactory.h>
#include <scandesk/SCScanWindowController.h>

#include <capturekit/ImageAnalysisHelper.h>
#include <capturekit/SCDeviceUIController.h>
#include <capturekit/SCMICScanProgressWC.h>
#include <capturekit/SCScanDevice.h>
#include <capturekit/SCScanUIController.h>
#include <foundation/NSThread.h>
#include <foundation/NSUserDefaults.h>

#include "appkit_test_util.h"
#include "capturekit_test_util.h"
#include "plain_window_parts.h"

#include <QLabel>

#include <opencv2/core.hpp>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace appkit_test;
using qvtest::Str;
using qvtest::UTF8;

namespace {

// These stay empty until Environment::SetUp runs, so a path built from them during static
// initialisation would start at the file system's root. Code that needs them calls a function from
// a test body, as StartFiles does.
std::string gRoot, gSane, gTmp;
// Saved by main so that RunChild can hand the same program name to the process it starts.
char** gArgv = nullptr;

// The stream is a temporary and closes at the end of the statement, so the text has left this
// process before the function returns and another process can read it. An existing file is
// truncated. A failed write is not reported here; it shows in the check that reads the file.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// A file that is missing reads as an empty string, the same as an empty file. KillAndRestore
// therefore counts lines as well as comparing two texts, because two missing files would compare
// equal.
std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A private home (kept for child processes that name it), SANE with the test and simulated backends.
class Environment : public ::testing::Environment {
public:
    // Runs before the first test and must set the whole environment before the application object
    // exists. A child started by RunChild finds QV_WINDOW_TEST_ROOT set and works in that folder;
    // its home_ stays null, so TearDown has nothing to release there and the parent can read what
    // the child left.
    void SetUp() override {
        if (const char* root = std::getenv("QV_WINDOW_TEST_ROOT")) {
            gRoot = root;
        } else {
            home_ = std::make_unique<qvtest::PrivateHome>();
            gRoot = home_->root();
        }
        setenv("HOME", gRoot.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (gRoot + "/config").c_str(), 1);
        setenv("XDG_STATE_HOME", (gRoot + "/state").c_str(), 1);
        setenv("XDG_CACHE_HOME", (gRoot + "/cache").c_str(), 1);
        gSane = gRoot + "/sane";
        gTmp = gRoot + "/tmp";
        mkdir(gSane.c_str(), 0755);
        mkdir(gTmp.c_str(), 0755);
        // SANE's dll backend loads the backends named in this file, one a line. With these two
        // names, real scanners attached to the machine do not enter the device list.
        WriteFile(gSane + "/dll.conf", "test\nqvsim\n");
        // Written only when absent, because a root can serve two processes in turn: the restoring
        // child of KillAndRestore finds the configuration its predecessor wrote and leaves it
        // alone. Tests that need pages or faults overwrite the file before they call Device.
        if (access((gSane + "/qvsim.conf").c_str(), F_OK) != 0) {
            WriteFile(gSane + "/qvsim.conf", "model QVSim Simplex\nflatbed 0\n");
        }
        WriteFile(gSane + "/models.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Models</key><array>
<dict><key>Backend</key><string>test</string><key>Model</key><string>frontend-tester</string>
<key>ModelName</key><string>Test Scanner</string><key>Development</key><true/>
<key>Options</key><dict><key>test-picture</key><string>Color pattern</string></dict></dict>
<dict><key>Backend</key><string>qvsim</string><key>Model</key><string>QVSim</string>
<key>ModelName</key><string></string><key>Development</key><true/></dict>
</array></dict></plist>
)");
        // SANE looks for its configuration in this folder, so the dll.conf and qvsim.conf written
        // above are what the backends read.
        setenv("SANE_CONFIG_DIR", gSane.c_str(), 1);
        setenv("QV_SCAN_DEVELOPMENT", "1", 1);
        setenv("QV_SCANNER_MODELS", (gSane + "/models.plist").c_str(), 1);
        // This socket and the bus socket below are not created here. A client of the print server
        // or the system bus fails to connect instead of reaching the services of the machine that
        // runs the tests.
        setenv("CUPS_SERVER", (gRoot + "/no-cups.sock").c_str(), 1);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + gRoot + "/no-bus").c_str(), 1);
        // In a child this is the "/tmp" folder under the root the parent passed, the folder
        // KillAndRestore searches for leftovers after the kill.
        setenv("TMPDIR", gTmp.c_str(), 1);
        setenv("QV_SCANDESK_AUTOSAVE_INTERVAL", "0.2", 1);
        // Comes after the setenv calls, so whatever the application object reads from the
        // environment when it is made is already the private setup.
        NSApplication::sharedApplication();
        // OpenCV's own worker pool is not instrumented; the threads of the program are what is tested.
        cv::setNumThreads(0);
    }
    // In a child process home_ is null and the reset does nothing.
    void TearDown() override { home_.reset(); }
    std::unique_ptr<qvtest::PrivateHome> home_;
};
// GoogleTest takes ownership of the object and deletes it. The variable exists to make the
// registration run during static initialisation, before main calls RUN_ALL_TESTS; nothing reads
// it.
[[maybe_unused]] ::testing::Environment* const gEnv = ::testing::AddGlobalTestEnvironment(new Environment);

// Set by App and read by main. A run that never builds the application, such as one of the Rules
// tests alone, must not build it at exit merely to shut it down.
bool gAppMade = false;

// The application as the program makes it (one per process: each test runs in a process of its own).
SCApplicationController* App() {
    gAppMade = true;
    // The lambda runs on the first call and its result is kept, so a test that prepares files for
    // the start has to write them before its first call of App or Window. Inside, the plain window
    // parts are installed before the nib is loaded, and the window is on screen before the launch
    // handler runs, which may attach a sheet to it. The short spin lets work queued by the launch
    // take place.
    static SCApplicationController* app = [] {
        InstallPlainWindowParts();
        SCApplicationController* a = SCApplicationController::alloc()->init(); // kept for the process
        a->loadMainNib();
        a->scanWindow()->makeKeyAndOrderFront(nullptr);
        a->applicationDidFinishLaunching(nullptr);
        Spin(0.1);
        return a;
    }();
    return app;
}

// Builds the application on first use, like App, so even a harmless-looking query through this
// function starts it.
SCScanWindowController* Window() {
    return App()->scanWindowController();
}

// The panel's settings for the start call: the preset and its crop size.
class Panel : public NSObject {
    QV_OBJECT_CLASS(Panel)
public:
    // This pointer and the crop string below are borrowed from the panel's own references; they
    // last as long as the panel holds them.
    SCMPreset* activePresetForLastUsedSettings() { return preset.get(); }
    CFStringRef actualCropSize() { return crop.get(); }
    NSRef<SCMPreset*> preset;
    NSRef<CFStringRef> crop;
};
// Registers the two getters under their selector names. The capture controller receives the panel
// as a plain NSId, so these names are how the getters can be found; a getter added to the class
// needs an entry here too.
const NSClass& Panel::classObject() {
    static const NSClass c =
        NSClass::make<Panel, NSObject>("WindowTestPanel")
            .method<&Panel::activePresetForLastUsedSettings>("activePresetForLastUsedSettings")
            .method<&Panel::actualCropSize>("actualCropSize");
    return c;
}

// The result is autoreleased; a caller that needs it for longer holds it in an NSRef, as Panel
// does. By default only front sides are scanned. The settings are a common starting point that a
// test may change before the scan, as the 3D-object test does with the scan mode.
SCMPreset* Preset(int source, int type, const char* crop, int binding = SCMPaperBindingFrontSideOnly) {
    SCMPreset* p = NSAutorelease(SCMPreset::alloc()->init());
    p->setScanSource(source);
    p->setScanMode(SCMScanModeGrayscale);
    p->setScanResolution(75);
    p->setScanOptimization(SCMScanOptimizationImageQuality); // PNG pages
    p->setScanType(type);
    p->setAdfPaperBinding(binding);
    p->setCropSize(Str(crop));
    return p;
}

// Looks the device up by its SANE name after a full refresh. The configuration for the simulated
// scanner has to be written before this call, since the refresh is what discovers it. The pointer
// is borrowed from the browser's list, so a test in which the scanner disappears must retain it.
// Null means that no device of that name was found, and callers assert on it.
ICScannerDevice* Device(const std::string& saneName) {
    ICDeviceBrowser* b = ICDeviceBrowser::shared();
    b->setPollInterval(0.2);
    b->start();
    // Atomic because the completion may be called on another thread while RunUntil reads the flag
    // on this one.
    std::atomic<bool> polled{false};
    b->refresh([&] { polled = true; });
    RunUntil([&] { return polled.load(); }, 30);
    for (auto& d : b->devices()) {
        if (d->saneName() == saneName) {
            return d.get();
        }
    }
    return nullptr;
}

// Searches all descendants of the window's widget, not just its direct children, and includes
// labels that are hidden. Empty labels are left out, so the first entry is a real text.
std::vector<QString> Labels(NSWindow* window) {
    std::vector<QString> out;
    for (QLabel* l : window->widget()->findChildren<QLabel*>()) {
        if (!l->text().isEmpty()) {
            out.push_back(l->text());
        }
    }
    return out;
}

// Answers each modal alert as it shows, with the next key of the list (Return when the list ran out),
// and keeps the alerts' texts.
struct Answers {
    // One key for each expected alert, in the order the alerts come up: {Return, Escape} accepts
    // the first and escapes from the second.
    std::vector<Qt::Key> keys;
    // Goes on counting after the keys have run out, so it is the number of alerts answered so far.
    // Scan compares it with the number it has to wait for.
    size_t next = 0;
    std::vector<std::vector<QString>> alerts;
    // Cleared by Scan when the job is over; the chain of timers in Answer then ends at its next
    // turn.
    bool active = true;
};

// Looks for a modal window, answers it if there is one, and schedules itself again. It has to run
// from a timer because a modal alert keeps the code that opened it from returning. The shared
// pointer captured by the timer keeps the record alive even after Scan has returned. An alert
// still open at the next turn would be recorded twice, so the tests' exact alert counts also show
// that one key closed each alert.
void Answer(const std::shared_ptr<Answers>& a) {
    if (!a->active) {
        return;
    }
    if (NSWindow* modal = NSApp->modalWindow()) {
        // The texts are taken before the key is sent, since the key closes the alert.
        a->alerts.push_back(Labels(modal));
        Qt::Key key = a->next < a->keys.size() ? a->keys[a->next] : Qt::Key_Return;
        ++a->next;
        Key(modal, key);
    }
    // Schedules the next look whether or not an alert was found, so an alert that comes up much
    // later in the job is still answered.
    After(0.03, [a] { Answer(a); });
}

// Compares whole labels, so a text that is merely part of a longer label does not count. Mentions
// is the looser form.
bool Has(const std::vector<QString>& labels, const char* text) {
    return std::find(labels.begin(), labels.end(), QString::fromUtf8(text)) != labels.end();
}

// A scan as a person starts it: the device chosen, New Scan (or Add), Scan in the preset sheet; the
// job runs until its thread has ended. Alerts are answered with the keys given.
std::shared_ptr<Answers> Scan(ICScannerDevice* device, const char* name, SCMPreset* preset, const char* crop,
                              std::vector<Qt::Key> keys, bool add = false, double limit = 120,
                              size_t waitAlerts = 0) {
    // The panel and the device record stand for what a person would have picked in the scan
    // interface; the rest goes through the window's own commands. The limit is in seconds and
    // bounds the wait for the end of the job. waitAlerts is the number of alerts that must have
    // been answered before the job can count as over.
    SCScanWindowController* w = Window();
    SCScanUIController* capture = App()->scanCaptureUIController();
    NSRef<Panel*> panel = NSRef<Panel*>::adopt(Panel::alloc());
    panel->preset = preset;
    panel->crop = Str(crop);
    capture->setPresetPanel(NSId(panel.get()));
    // Called for its effect alone: as in Cocoa, the first request for a view loads it, and the
    // device is chosen through the pop-up only after that.
    capture->view();
    SCScanDevice* record = NSAutorelease(SCScanDevice::alloc()->init());
    record->setIcDeviceRep(device);
    record->setUri(CFSTR("test://device"));
    record->setDeviceName(Str(name));
    capture->scannerPopupController()->didSelectScanDevice(NSId(record));
    auto answers = std::make_shared<Answers>();
    answers->keys = std::move(keys);
    // The first look is scheduled before the command is given. Once an alert runs its modal loop
    // this function is stuck below, and the timer is the one thing that can answer it.
    After(0.0, [answers] { Answer(answers); });
    if (add) {
        w->addNewItem(nullptr);
    } else {
        w->scanNewItem(nullptr);
    }
    EXPECT_TRUE(w->presetController()->window()->isVisible()) << "the preset sheet shows";
    EXPECT_TRUE(w->presetController()->continueButton()->isEnabled());
    w->presetController()->continueButton()->performClick(nullptr);
    // Waits for the start before waiting for the end. Without this step the condition below could
    // hold at once, before the job's thread had begun.
    EXPECT_TRUE(RunUntil([&] { return w->isScanThreadRunning(); }, 5));
    EXPECT_TRUE(RunUntil(
        [&] {
            // Between two flatbed jobs there can be a moment with no alert, no thread and no scan
            // in progress. With waitAlerts 2 the wait continues through that gap until the second
            // question has been answered; with 0 the end of the job is enough.
            return answers->next >= waitAlerts && NSApp->modalWindow() == nullptr &&
                   !w->isScanThreadRunning() && !w->isScanInProgress();
        },
        limit));
    // Lets work queued by the end of the job run while alerts are still answered. Only then is the
    // answering stopped, so that this record does not take the alerts of a later Scan in the same
    // test.
    Spin(0.2);
    answers->active = false;
    return answers;
}

// Gives the last path component, or an empty string for a null URL. A path without a slash is
// returned whole, because find_last_of then yields npos and npos + 1 wraps to 0.
std::string Base(CFURLRef url) {
    if (url == nullptr) {
        return {};
    }
    NSRef<CFStringRef> p = NSRef<CFStringRef>::adopt(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle));
    std::string s = UTF8(p);
    return s.substr(s.find_last_of('/') + 1);
}

// Unlike Base it needs a URL that is not null. The copied string belongs to the caller under Core
// Foundation's naming rule, so adopt takes it over without a further retain.
std::string PathOf(CFURLRef url) {
    NSRef<CFStringRef> p = NSRef<CFStringRef>::adopt(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle));
    return UTF8(p);
}

// The list's items as "page/item" names, in list order.
std::vector<std::string> ListOrder() {
    // Uses bare file names, which contain no slash themselves, so the part before the slash
    // identifies the page and several items of one page share it. The lists of two processes can
    // be compared as text this way.
    std::vector<std::string> out;
    CFArrayRef docs = Window()->scanDocuments();
    for (CFIndex i = 0; i < CFArrayGetCount(docs); ++i) {
        auto* d = NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(docs, i));
        out.push_back(Base(d->originalImageURL()) + "/" + Base(d->imageFileURL()));
    }
    return out;
}

// Fixture pages for the simulated scanner: binary grey PNM pages, page k filled with 40 * k.
std::string GreyPages(const std::string& name, int n) {
    // Returns the folder for the "pages" line of qvsim.conf. The grey value has to fit a byte, so
    // at most six pages can be asked for: page 6 is 240, while page 7 would be 280 and wrap to 24.
    std::string dir = gRoot + "/" + name;
    mkdir(dir.c_str(), 0755);
    for (int k = 1; k <= n; ++k) {
        // Exactly 120 * 90 = 10800 bytes, one a pixel, as the header's width, height and maximum
        // of 255 announce. Values above 127 may be negative as a char, but the byte written is the
        // same.
        std::string body(static_cast<size_t>(120 * 90), static_cast<char>(40 * k));
        WriteFile(dir + "/page" + std::to_string(k) + ".pgm", "P5\n120 90\n255\n" + body);
    }
    return dir;
}

// Pages with two photos each on a lid-grey ground (the capture tests' page maker), as PNM.
std::string PhotoPages(const std::string& name, int n) {
    // The page maker writes a TIFF and the converter turns it into an 8-bit PPM beside it. A
    // failed step is reported but does not stop the loop, so the first message names the command
    // that went wrong. Three such pages scanned on both sides give 3 * 2 * 2 = 12 items.
    std::string dir = gRoot + "/" + name;
    mkdir(dir.c_str(), 0755);
    for (int k = 1; k <= n; ++k) {
        std::string tif = dir + "/photo" + std::to_string(k) + ".tif"; // not a page: qvsim reads .pnm
        std::string cmd = std::string(QV_PYTHON) + " '" + QV_PAGE_MAKER + "' photos '" + tif +
                          "' 900 560 300 300,260,280,200,0 640,300,220,300,6";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        EXPECT_EQ(qvtest::Run({QV_CONVERT, tif, "-depth", "8", dir + "/page" + std::to_string(k) + ".ppm"},
                              nullptr),
                  0);
    }
    return dir;
}

// A page with a dark box and a dark disc on a light ground (the capture tests' page maker) with a
// seeded grain over all of it, so that every cut carries pixels of its own, as PNM.
std::string ObjectPage(const std::string& name) {
    // The seed and the attenuation stand before the noise operator because ImageMagick applies
    // settings to the operators that follow them. The fixed seed makes the grain the same in every
    // run.
    std::string dir = gRoot + "/" + name;
    mkdir(dir.c_str(), 0755);
    std::string tif = dir + "/" + name + ".tif";
    std::string cmd = std::string(QV_PYTHON) + " '" + QV_PAGE_MAKER + "' objects '" + tif +
                      "' 1200 900 300 150,180,380,300,box 700,240,420,420,disc";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    EXPECT_EQ(qvtest::Run({QV_CONVERT, tif, "-seed", "5", "-attenuate", "0.3", "+noise", "Gaussian", "-depth",
                           "8", dir + "/page1.ppm"},
                          nullptr),
              0);
    return dir;
}

// Scales the mean from 0..1 to 0..255 and rounds it: a page of grey 80 has the mean 0.3137, which
// gives 80.5 and, cut to an integer, 80. If identify prints nothing the result is 0, which lies
// outside the range expected of even the darkest page.
int Mean(const std::string& path) {
    std::string out;
    qvtest::Run({"identify", "-format", "%[fx:int(mean*255+0.5)]", path}, &out);
    return std::atoi(out.c_str());
}

// Row 0 of the list is the caption, so the first item is row 1 and the last of ten is row 10. No
// selection and a selection of several rows both give NSNotFound.
NSUInteger SelectedRow() {
    const auto& s = Window()->scannedImageListController()->selectionIndexes();
    return s.size() == 1 ? s[0] : NSNotFound;
}

// The list's order as the two-sided rule has it, from the pages' numbers (the framework numbers pages
// in scan order): the fronts' pages as they came, each followed by its back; the first back page that
// came is the back of the last front. Each page's items keep the order they have in the list.
// The scan order of a page file: the framework names a job's pages "Scan N.png", "Scan N 2.png", ...
std::pair<long, long> PageKey(const std::string& page) {
    // The preset k = 1 covers a job's first page, whose name has no second number. "Scan 3.png"
    // gives {3, 1} because the second conversion fails at the dot; "Scan 3 2.png" gives {3, 2}.
    // Comparing numbers puts page 10 after page 2, where comparing text would put it before.
    long n = 0, k = 1;
    std::sscanf(page.c_str(), "Scan %ld %ld", &n, &k);
    return {n, k};
}

// Accepts entries of ListOrder as well as bare page names. Without a slash find returns npos and
// substr keeps the whole string, which is how TwoSidedOrder uses it.
bool PageBefore(const std::string& a, const std::string& b) {
    return PageKey(a.substr(0, a.find('/'))) < PageKey(b.substr(0, b.find('/')));
}

// Regroups the names it is given and adds or drops none while fronts is at least half the page
// count. It does not notice a page that was never scanned, so the tests check the number of items
// before they compare.
std::vector<std::string> TwoSidedOrder(const std::vector<std::string>& order, size_t fronts) {
    std::vector<std::string> pages;
    std::map<std::string, std::vector<std::string>> items;
    for (const std::string& e : order) {
        std::string page = e.substr(0, e.find('/'));
        // This has to come before the line that stores the entry, because indexing the map creates
        // the page's key and the page would then never be added to the vector.
        if (items.find(page) == items.end()) {
            pages.push_back(page);
        }
        items[page].push_back(e);
    }
    // From here an index is the place in scan order: 0 to fronts - 1 are fronts and the rest are
    // backs.
    std::sort(pages.begin(), pages.end(), PageBefore);
    std::vector<std::string> expected;
    for (size_t k = 0; k < fronts && k < pages.size(); ++k) {
        expected.insert(expected.end(), items[pages[k]].begin(), items[pages[k]].end());
        // With three fronts the backs are at 3, 4 and 5. Front 0 gets 3 + 2 = 5, front 1 gets 4
        // and front 2 gets 3, so the order is 0 5 1 4 2 3: the turned stack delivers the last
        // sheet's back first.
        size_t back = fronts + (fronts - 1 - k);
        // With fewer backs than fronts the earliest fronts have no partner and stand alone: for
        // five pages and three fronts, front 0 would need page 5, which does not exist.
        if (back < pages.size()) {
            expected.insert(expected.end(), items[pages[back]].begin(), items[pages[back]].end());
        }
    }
    return expected;
}

} // namespace

// ---- scans through the window ----

TEST(Scanning, TheTestFeederListsItsPagesInOrderAndSelectsTheLast) {
    // Needs no fixture pages, since the test backend generates its own pictures.
    ICScannerDevice* device = Device("test:0");
    ASSERT_NE(device, nullptr);
    Scan(device, "Test Scanner", Preset(SCMScanSourceADF, SCMScanTypeDocuments, "{0, 0}"), "{0, 0}", {});
    std::vector<std::string> order = ListOrder();
    // SANE's test feeder always holds ten pages.
    ASSERT_EQ(order.size(), 10u);
    // A stable sort keeps items of the same page in their list order, so the comparison is about
    // the pages alone.
    std::vector<std::string> sorted = order;
    std::stable_sort(sorted.begin(), sorted.end(), PageBefore);
    EXPECT_EQ(order, sorted) << "the pages' file numbers follow the scan";
    EXPECT_EQ(SelectedRow(), 10u);
    EXPECT_FALSE(Window()->isScanInProgress());
    EXPECT_TRUE(Window()->window()->isDocumentEdited());
    EXPECT_TRUE(Window()->button(SCBottomBarButtonKind::Delete)->isEnabled());
}

TEST(Scanning, AFivePageFeederJobListsFiveItemsInOrderAndSelectsTheLast) {
    std::string pages = GreyPages("five", 5);
    // The file must be in place before Device refreshes the browser. The simulated scanner is
    // given no flatbed here, so the pages can come only from the feeder.
    WriteFile(gSane + "/qvsim.conf", "model QVSim Simplex\nflatbed 0\npages " + pages + "\n");
    ICScannerDevice* device = Device("qvsim:0");
    ASSERT_NE(device, nullptr);
    Scan(device, "QVSim", Preset(SCMScanSourceADF, SCMScanTypeDocuments, "{0, 0}"), "{0, 0}", {});
    CFArrayRef docs = Window()->scanDocuments();
    // An ASSERT rather than an EXPECT, because the loop below reads five entries and an index
    // beyond the array's end is not allowed.
    ASSERT_EQ(CFArrayGetCount(docs), 5);
    for (CFIndex i = 0; i < 5; ++i) {
        auto* d = NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(docs, i));
        // The fixture's page k is grey 40 k (pages lie 40 apart): the list follows the feeder.
        EXPECT_NEAR(Mean(PathOf(d->imageFileURL())), 40 * (i + 1), 8) << "item " << i + 1;
    }
    EXPECT_EQ(SelectedRow(), 5u);
}

namespace {
// Runs one complete two-sided job of three sheets and leaves its items in the list for the caller.
// A failed ASSERT leaves only this helper, not the test that called it; the callers' own checks of
// the item count then stop them.
void TwoSidedScan(bool twoItemsAPage) {
    std::string pages = twoItemsAPage ? PhotoPages("sides", 3) : GreyPages("sides", 3);
    // A feeder without a two-sided unit: the stack is put back for the backs.
    WriteFile(gSane + "/qvsim.conf",
              "model QVSim Simplex\nflatbed 0\nduplex 0\nrefill 1\npages " + pages + "\n");
    ICScannerDevice* device = Device("qvsim:0");
    ASSERT_NE(device, nullptr);
    SCMPreset* preset =
        twoItemsAPage
            ? Preset(SCMScanSourceADF, SCMScanTypePictures, "{1, 1}", SCMPaperBindingBothSidesSideBound)
            : Preset(SCMScanSourceADF, SCMScanTypeDocuments, "{0, 0}", SCMPaperBindingBothSidesSideBound);
    // The single Return continues after the fronts. The limit is twice the usual 120 seconds,
    // since the job goes through the feeder twice.
    auto answers =
        Scan(device, "QVSim", preset, twoItemsAPage ? "{1, 1}" : "{0, 0}", {Qt::Key_Return}, false, 240);
    // Exactly one question is expected: none would mean that the backs were not treated as a
    // second pass, and a second one would mean that something else needed an answer.
    ASSERT_EQ(answers->alerts.size(), 1u) << "the turn-the-stack question, answered Continue";
    EXPECT_TRUE(Has(answers->alerts[0], "The front sides have been scanned."));
}
} // namespace

TEST(Scanning, ThreeFrontsAndThreeBacksInterleaveAsCaptionF1B3F2B2F3B1) {
    // Three pages each way. The expected order is rebuilt from the page numbers in the file names,
    // not from fixed names, since the numbering follows the scan and not the list.
    TwoSidedScan(false);
    std::vector<std::string> order = ListOrder();
    ASSERT_EQ(order.size(), 6u);
    EXPECT_EQ(order, TwoSidedOrder(order, 3));
    EXPECT_EQ(SelectedRow(), 1u) << "the first item of the run";
}

TEST(Scanning, TwoItemsOnEveryPageStayTogetherInTheInterleaving) {
    TwoSidedScan(true);
    std::vector<std::string> order = ListOrder();
    // Six sides with two photos each. TwoSidedOrder moves whole pages and keeps the order of the
    // items within one, so equality also shows that no page was split by the interleaving.
    ASSERT_EQ(order.size(), 12u) << ::testing::PrintToString(order);
    EXPECT_EQ(order, TwoSidedOrder(order, 3));
    EXPECT_EQ(SelectedRow(), 1u);
}

// A slow feeder job as a person sees it: the heads-up window stays over the window for the whole
// job, tells the pages scanned under its bar, and its Cancel stops the job; the pages delivered
// before it stay items, the one being read goes.
TEST(Scanning, TheProgressWindowShowsTheJobAndItsCancelKeepsTheScannedPages) {
    // Repeats the setup of Scan instead of calling it, because Scan returns only after the job has
    // ended and this test has to look at the window and press Cancel while the job runs.
    std::string pages = GreyPages("slow", 6);
    WriteFile(gSane + "/qvsim.conf", "model QVSim Simplex\nflatbed 0\npace 1200 40\npages " + pages + "\n");
    ICScannerDevice* device = Device("qvsim:0");
    ASSERT_NE(device, nullptr);
    SCScanWindowController* w = Window();
    SCScanUIController* capture = App()->scanCaptureUIController();
    NSRef<Panel*> panel = NSRef<Panel*>::adopt(Panel::alloc());
    panel->preset = Preset(SCMScanSourceADF, SCMScanTypeDocuments, "{0, 0}");
    panel->crop = Str("{0, 0}");
    capture->setPresetPanel(NSId(panel.get()));
    capture->view();
    SCScanDevice* record = NSAutorelease(SCScanDevice::alloc()->init());
    record->setIcDeviceRep(device);
    record->setUri(CFSTR("sane://qvsim%3A0"));
    record->setDeviceName(Str("QV QVSim Simplex"));
    capture->scannerPopupController()->didSelectScanDevice(NSId(record));
    // Taken before the job, as Add appends to whatever is listed; the difference afterwards is
    // what this job contributed.
    CFIndex before = CFArrayGetCount(w->scanDocuments());
    w->addNewItem(nullptr);
    w->presetController()->continueButton()->performClick(nullptr);
    // The progress controller does not have to exist when the click returns, and the panel may
    // show later still, so the test waits for the object first and then for its window.
    ASSERT_TRUE(RunUntil([&] { return capture->scanProgressWC() != nullptr; }, 10));
    SCMICScanProgressWC* progress = capture->scanProgressWC();
    NSWindow* hud = progress->hudWindow();
    ASSERT_TRUE(RunUntil([&] { return hud->isVisible(); }, 10)) << "the heads-up window shows";
    EXPECT_EQ(hud->parentWindow(), App()->scanWindow()) << "over the scan window";
    // Two pages guarantee that there is something to keep, and with six in the feeder there is
    // still something to cancel.
    ASSERT_TRUE(RunUntil([&] { return progress->pagesScanned() >= 2; }, 30));
    EXPECT_TRUE(hud->isVisible()) << "for the whole job";
    std::string title = UTF8(progress->scanProgressTitle());
    EXPECT_TRUE(title == "Scanning…" || title == "Processing the scanned images…") << title;
    EXPECT_EQ(UTF8(progress->detailField()->stringValue()).find("pages scanned") != std::string::npos, true)
        << UTF8(progress->detailField()->stringValue());
    ASSERT_TRUE(progress->cancelButton()->isEnabled());
    Click(progress->cancelButton());
    ASSERT_TRUE(RunUntil([&] { return !w->isScanThreadRunning() && !w->isScanInProgress(); }, 30));
    // Lets items that are still on their way reach the list before the two counts are read and
    // compared.
    Spin(0.3);
    long delivered = progress->pagesScanned();
    CFIndex kept = CFArrayGetCount(w->scanDocuments()) - before;
    EXPECT_GE(delivered, 2);
    // Fewer than the six pages in the feeder, so the job ended through the cancel and not because
    // the pages ran out.
    EXPECT_LT(delivered, 6) << "the job stopped";
    EXPECT_EQ(kept, delivered) << "every page delivered before the cancel is an item";
    EXPECT_FALSE(hud->isVisible());
    EXPECT_EQ(hud->parentWindow(), nullptr);
}

// The child that scans the two-sided job, then waits to be killed once the cache holds it.
TEST(Scanning, DISABLED_ChildScansTwoSided) {
    // RunChild sets the variable for the child; its presence is what counts, not its value.
    // GoogleTest skips a test with the DISABLED_ prefix unless the flag that RunChild passes is
    // given, so an ordinary run does not hang here.
    TwoSidedScan(std::getenv("QV_TWO_ITEMS") != nullptr);
    // The save is handed to the cache manager and drain waits until it has been written. Without
    // the wait, the kill could come before the cache file holds the final order.
    SCCacheManager::sharedCacheManager().saveScanDocument();
    SCCacheManager::sharedCacheManager().drain();
    std::ofstream out(gRoot + "/scanned.txt");
    for (const std::string& e : ListOrder()) {
        out << e << "\n";
    }
    // Closed before the marker is created. The parent polls for the marker, so its existence means
    // that the list beside it is complete.
    out.close();
    WriteFile(gRoot + "/scanned.done", "");
    // Pause returns after a handled signal, hence the loop. The test never ends by itself, so no
    // orderly shutdown can tidy up before the kill.
    for (;;) {
        pause();
    }
}

// The child that starts after the kill: the crash-restore sheet, answered Restore.
TEST(Scanning, DISABLED_ChildRestores) {
    // Runs in the root that the killed child used and so finds its cache file. Building the
    // application is what brings up the restore question; the test only answers it.
    SCApplicationController* app = App();
    ASSERT_TRUE(app->restoreState());
    NSWindow* sheet = app->scanWindow()->attachedSheet();
    ASSERT_NE(sheet, nullptr) << "the crash-restore question";
    EXPECT_TRUE(Has(Labels(sheet), "Do you want to restore the items that were in the list?"));
    // Return presses the sheet's default button, which restores; the spin gives the list time to
    // fill before it is written out.
    Key(sheet, Qt::Key_Return);
    Spin(0.3);
    std::ofstream out(gRoot + "/restored.txt");
    for (const std::string& e : ListOrder()) {
        out << e << "\n";
    }
    out.close();
    // _exit skips the destructors and the flushing of stdio, so the test output is flushed by hand
    // first. An ASSERT that fails above returns through main with a non-zero status, which is how
    // the parent learns that no list was written.
    std::fflush(nullptr);
    _exit(0);
}

namespace {
// Returns 0 once the fork has succeeded and -1 if it failed; it does not wait for the child. A
// failed exec shows only later, as exit status 127. The exec gives the child a fresh process, so
// the application is built from the start again. The caller has to reap the pid it gets.
int RunChild(const char* test, const std::string& root, bool twoItems, pid_t* pidOut) {
    pid_t pid = fork();
    if (pid == 0) {
        // Set after the fork, so the parent's environment stays as it was.
        setenv("QV_WINDOW_TEST_ROOT", root.c_str(), 1);
        // Qt's runtime folder is not the temporary folder's business.
        std::string runtime = root + "/runtime";
        // Without XDG_RUNTIME_DIR Qt falls back to a folder in the temporary directory, which
        // would then turn up in the parent's search for leftovers. Qt also expects the folder to
        // be accessible by its owner alone, hence 0700.
        mkdir(runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        if (twoItems) {
            setenv("QV_TWO_ITEMS", "1", 1);
        }
        std::string filter = std::string("--gtest_filter=Scanning.") + test;
        // Starts the running binary again whatever the working directory is. The filter picks one
        // test, and the null pointer ends the argument list.
        execl("/proc/self/exe", gArgv[0], filter.c_str(), "--gtest_also_run_disabled_tests", nullptr);
        // Reached only if the exec failed. _exit keeps the forked copy from running the parent's
        // exit handlers.
        _exit(127);
    }
    *pidOut = pid;
    return pid > 0 ? 0 : -1;
}

// The parent never builds the application; it prepares a root, starts the two children in it one
// after the other, and compares the lists they wrote. A folder of its own for each variant keeps
// the cache and the marker files of one from being mistaken for the other's.
void KillAndRestore(bool twoItems) {
    std::string root = gRoot + (twoItems ? "/kill2" : "/kill1");
    mkdir(root.c_str(), 0700);
    mkdir((root + "/sane").c_str(), 0755);
    mkdir((root + "/tmp").c_str(), 0755);
    // Its modification time is the reference for the search below. The short sleep separates it
    // from the child's first writes, so that these count as newer even on a file system with
    // coarse time stamps.
    WriteFile(root + "/mark", "");
    usleep(20000);
    pid_t pid = 0;
    ASSERT_EQ(RunChild("DISABLED_ChildScansTwoSided", root, twoItems, &pid), 0);
    bool scanned = false;
    // At most 2400 rounds of a tenth of a second, 240 seconds in all. The marker is looked at
    // first and the child is polled only while it is missing, so a child that ends early is
    // reported at once instead of after the full wait.
    for (int i = 0; i < 2400 && !scanned; ++i) {
        scanned = access((root + "/scanned.done").c_str(), F_OK) == 0;
        usleep(100000);
        int status = 0;
        if (!scanned && waitpid(pid, &status, WNOHANG) == pid) {
            FAIL() << "the scanning child ended before it was killed";
        }
    }
    ASSERT_TRUE(scanned);
    // SIGKILL cannot be caught, so no handler of the child can save or clean up. The wait
    // afterwards reaps it and confirms that it really died by a signal and had not exited before.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    // The scan left nothing in the temporary folder: its pages and items are in the private folder,
    // readable by this user only.
    std::string left;
    // The minimum depth leaves out the folder itself, whose own time stamp may have changed. A
    // single entry newer than the mark would appear in the output.
    qvtest::Run({"find", root + "/tmp", "-mindepth", "1", "-newer", root + "/mark"}, &left);
    EXPECT_EQ(left, "");
    std::string items = root + "/cache/scandesk/Items";
    int files = 0;
    // If the folder does not exist the count stays 0 and the check below fails with the folder's
    // name in its message.
    if (DIR* d = opendir(items.c_str())) {
        while (dirent* e = readdir(d)) {
            struct stat st {};
            std::string path = items + "/" + e->d_name;
            // Names that begin with a dot are passed over, among them the folder's own two
            // entries, and so is anything that is not a regular file.
            if (e->d_name[0] != '.' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                ++files;
                EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
            }
        }
        closedir(d);
    }
    // A lower bound, because page files may lie beside the items cut from them: the variant with
    // two photos a page has 12 items besides its 6 pages.
    EXPECT_GE(files, twoItems ? 12 : 6) << "every page and item in " << items;
    // The machine restarts: its temporary folder is emptied.
    ASSERT_EQ(std::system(("rm -rf '" + root + "/tmp'/* '" + root + "/tmp'/.[!.]*").c_str()), 0);
    ASSERT_EQ(RunChild("DISABLED_ChildRestores", root, twoItems, &pid), 0);
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string scannedList = Slurp(root + "/scanned.txt");
    std::string restoredList = Slurp(root + "/restored.txt");
    // Counted before the lists are compared, because two lists that were both missing or empty
    // would be equal as well.
    EXPECT_EQ(std::count(scannedList.begin(), scannedList.end(), '\n'), twoItems ? 12 : 6);
    EXPECT_EQ(restoredList, scannedList) << "the restore brings back the interleaved order";
}
} // namespace

TEST(Scanning, TheInterleavedOrderComesBackAfterSIGKILLAndTheRestore) {
    KillAndRestore(false);
}

TEST(Scanning, TwoItemsAPageComeBackInTheirOrderAfterSIGKILLAndTheRestore) {
    KillAndRestore(true);
}

// A 3D-object page in the scanning application: each object becomes an item cut along its rectangle,
// with its outline cut as the item's toggle image, and the page's transparent copy beside them; the
// page is decoded once for all of it.
TEST(Scanning, AThreeDObjectPageIsDecodedOnceForItsItemsTheirTogglesAndItsOutline) {
    // One page with a box and a disc, so two items are expected.
    std::string pages = ObjectPage("objects");
    WriteFile(gSane + "/qvsim.conf", "model QVSim Simplex\nflatbed 0\npages " + pages + "\n");
    ICScannerDevice* device = Device("qvsim:0");
    ASSERT_NE(device, nullptr);
    SCMPreset* preset = Preset(SCMScanSourceADF, SCMScanType3DObject, "{1, 1}");
    preset->setScanMode(SCMScanModeStandardColor);
    preset->setShouldRemoveBackground(false);
    // The counter belongs to the process and not to a job, so the test compares its values before
    // and after the scan.
    unsigned long before = ImageAnalysisHelper::pageDecodeCount();
    Scan(device, "QVSim", preset, "{1, 1}", {});
    EXPECT_EQ(ImageAnalysisHelper::pageDecodeCount() - before, 1u)
        << "the items, their toggles and the outline";
    CFArrayRef docs = Window()->scanDocuments();
    ASSERT_EQ(CFArrayGetCount(docs), 2) << ::testing::PrintToString(ListOrder());
    std::string transparent;
    for (CFIndex i = 0; i < 2; ++i) {
        auto* d = NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(docs, i));
        // The suffix tells how a cut was made: the rectangular one is a .tiff, the outline cut a
        // .png. Both paths must be longer than the suffix taken from them.
        std::string item = PathOf(d->imageFileURL()), toggle = PathOf(d->toggleBackgroundImageURL());
        EXPECT_EQ(item.substr(item.size() - 5), ".tiff") << "cut along its rectangle";
        EXPECT_EQ(toggle.substr(toggle.size() - 4), ".png") << "cut along its outline";
        EXPECT_EQ(access(item.c_str(), F_OK), 0);
        EXPECT_EQ(access(toggle.c_str(), F_OK), 0);
        std::string t = PathOf(d->transparentOriginalImageURL());
        EXPECT_NE(t, PathOf(d->originalImageURL())) << "a transparent copy of the page";
        // The first item sets the path and the second has to match it, so the page has one
        // transparent copy and not one for each object.
        EXPECT_TRUE(transparent.empty() || transparent == t) << "one for the page";
        transparent = t;
    }
    EXPECT_EQ(access(transparent.c_str(), F_OK), 0);
}

// ---- the flatbed's completion question ----

TEST(Scanning, FlatbedScanNextItemStartsAnotherJobWithoutTheSheetThenDoneEnablesTheWindow) {
    ICScannerDevice* device = Device("test:0");
    ASSERT_NE(device, nullptr);
    SCScanWindowController* w = Window();
    // First answer: Scan Next Item (Return); second: Done (Escape).
    auto answers = Scan(device, "Test Scanner", Preset(SCMScanSourceGlass, SCMScanTypeDocuments, "{0, 0}"),
                        "{0, 0}", {Qt::Key_Return, Qt::Key_Escape}, false, 120, 2);
    ASSERT_EQ(answers->alerts.size(), 2u);
    for (const auto& a : answers->alerts) {
        EXPECT_TRUE(Has(a, "Scan completed"));
    }
    // The sheet was open for the first job, so finding it hidden after two shows that the second
    // did not need it.
    EXPECT_FALSE(w->presetController()->window()->isVisible())
        << "the next item is scanned without the sheet";
    EXPECT_EQ(ListOrder().size(), 2u) << "the next item is appended";
    EXPECT_EQ(SelectedRow(), 2u) << "Done selects the last item";
    EXPECT_TRUE(w->defaultBanner()->isHidden());
    EXPECT_TRUE(w->scanCompleteBanner()->isHidden());
    EXPECT_FALSE(w->isScanInProgress());
    // The bar and the menus are disabled during a scan, so a button and a menu taken as samples
    // show that Done has given the window back.
    EXPECT_TRUE(w->button(SCBottomBarButtonKind::Rotate)->isEnabled());
    EXPECT_TRUE(NSApp->mainMenu()->itemAtIndex(2)->isEnabled());
    EXPECT_NE(w->canvasView()->scanImage(), nullptr) << "the item is shown";
}

// ---- rules written out again ----

TEST(Rules, BackPagesGoWhereTheFrontsCountsPutThem) {
    struct Row {
        long long T, N, P;
        NSInteger position;
    } rows[] = {
        // Three fronts on an empty list (caption, F1, F2, F3): T = 5, N = 3.
        {5, 3, 1, 4},
        {5, 3, 2, 3},
        {5, 3, 3, 2},
        {5, 3, 4, 1},
        {5, 3, 6, 1},
        // Two items listed before the job: the run starts at 3.
        {7, 3, 1, 6},
        {7, 3, 3, 4},
        {7, 3, 4, 3},
        // More fronts counted than listed: never before the first item.
        {2, 3, 4, 1},
        {2, 3, 1, 1},
    };
    // The rule is worked out a second time and checked against the table as well as the window's
    // function. Up to N the position is T - P: {5, 3, 2} gives 3. Beyond N it stays at T - 1 - N:
    // {5, 3, 4} and {5, 3, 6} both give 1. A result below 1 is raised to 1, as for {2, 3, 4},
    // where 2 - 1 - 3 = -2. The numbers are signed so that this intermediate value can be
    // negative.
    for (const Row& r : rows) {
        long long expected = r.P > r.N ? r.T - 1 - r.N : r.T - r.P;
        EXPECT_EQ(std::max(expected, 1LL), r.position);
        EXPECT_EQ(SCScanWindowController::backPageInsertionPosition(r.T, r.N, r.P), r.position)
            << "T " << r.T << " N " << r.N << " P " << r.P;
    }
}

TEST(Rules, TheSplitterReturnsWithin222And350) {
    struct Row {
        double w, W, expected;
    } rows[] = {
        {300, 1000, 300},    // within: stays
        {200, 1000, 222},    // 31.75 % is 317.5: 222 is nearer
        {150, 600, 190.5},   // 31.75 % is 190.5: nearer than 222
        {200, 500, 200},     // 31.75 % (158.75) is narrower than the list: stays
        {210, 690, 219.075}, // 219.075 is nearer than 222
        {400, 1000, 350},    // too wide
        {350, 1000, 350},    {222, 700, 222},
    };
    // A width from 222 to 350 stays, both ends included, and a greater one becomes 350. A smaller
    // one moves to the nearer of 222 and 31.75 % of the total, but does not shrink: for 210 in 690
    // the share is 219.075, which is 9.075 away against 12, so it wins. For 200 in 500 the share
    // is 158.75, below the present width, and the list stays at 200.
    for (const Row& r : rows) {
        EXPECT_DOUBLE_EQ(SCSplitView::splitterLocationFor(r.w, r.W), r.expected) << r.w << " in " << r.W;
    }
}

TEST(Layout, DraggingTheDividerStaysWithinItsBoundsAndTheBarFollowsTheList) {
    SCScanWindowController* w = Window();
    SCSplitView* split = w->splitView();
    NSView* list = split->subviews()[0];
    NSView* canvas = split->subviews()[1];
    // The first two positions lie outside the bounds and are cut to them; the others are taken as
    // they are. The last leaves the list 230 wide, which the check after the window has grown
    // depends on.
    for (auto [to, expected] : {std::pair{100.0, 222.0}, {500.0, 350.0}, {300.0, 300.0}, {230.0, 230.0}}) {
        split->dragDivider(0, to);
        EXPECT_DOUBLE_EQ(list->frame().size.width, expected) << "dragged to " << to;
        // List, divider and canvas together have to fill the split view without a gap or an
        // overlap, and the bar below begins where the canvas does.
        EXPECT_DOUBLE_EQ(canvas->frame().origin.x, expected + split->dividerThickness());
        EXPECT_DOUBLE_EQ(canvas->frame().size.width,
                         split->frame().size.width - expected - split->dividerThickness());
        EXPECT_DOUBLE_EQ(w->windowFooter()->frame().origin.x, expected + split->dividerThickness());
    }
    EXPECT_FALSE(w->layout()->splitViewShouldCollapseSubviewForDoubleClickOnDividerAtIndex(split, list, 0));
    // A wider window keeps the list's width.
    NSRect f = w->window()->frame();
    // The 200 points gained must all go to the canvas. The spin lets the layout follow the new
    // frame before it is measured.
    w->window()->setFrame(NSMakeRect(f.origin.x, f.origin.y, f.size.width + 200, f.size.height), true);
    Spin(0.1);
    EXPECT_DOUBLE_EQ(list->frame().size.width, 230.0);
    EXPECT_DOUBLE_EQ(canvas->frame().size.width,
                     split->frame().size.width - 230.0 - split->dividerThickness());
    EXPECT_DOUBLE_EQ(split->frame().size.width, w->window()->contentView()->frame().size.width);
    // A list left narrower than 222 in a small window goes to the nearer of 222 and 31.75 %.
    split->setPositionOfDividerAtIndex(150, 0);
    w->window()->setFrame(NSMakeRect(f.origin.x, f.origin.y, 600, f.size.height), true);
    Spin(0.1);
    // 31.75 % of 600 is 190.5, which is 40.5 from the list's 150, while 222 is 72 away.
    EXPECT_DOUBLE_EQ(list->frame().size.width, 600 * 0.3175);
}

TEST(Layout, ZoomButtonsJumpMenuCommandsStepAndTheCanvasFollows) {
    SCScanWindowController* w = Window();
    NSSlider* slider = w->zoomSlider();
    // The steps below are given as absolute values, so the test depends on starting at the
    // slider's minimum.
    ASSERT_DOUBLE_EQ(slider->doubleValue(), slider->minValue());
    NSSize visible = w->canvasEnclosingView()->frame().size;
    w->zoomInClicked(nullptr);
    EXPECT_DOUBLE_EQ(slider->doubleValue(), slider->maxValue()) << "the zoom-in button goes to the maximum";
    EXPECT_DOUBLE_EQ(w->canvasView()->frame().size.width, visible.width * slider->maxValue());
    w->zoomOutClicked(nullptr);
    EXPECT_DOUBLE_EQ(slider->doubleValue(), slider->minValue());
    EXPECT_DOUBLE_EQ(w->canvasView()->frame().size.width, visible.width) << "zoom 1 fits the scroll view";
    EXPECT_DOUBLE_EQ(w->canvasView()->frame().size.height, visible.height);
    // The menu command adds 0.4 at a time, from 1 to 1.4 and then to 1.8, while the buttons above
    // jump to an end of the range.
    w->zoomInCanvas(nullptr);
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 1.4);
    w->zoomInCanvas(nullptr);
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 1.8);
    EXPECT_NEAR(w->canvasView()->frame().size.width, visible.width * 1.8, 0.5);
    // Five more steps would reach 1.8 + 5 * 0.4 = 3.8; the expected value is the slider's maximum,
    // so the command has to stop there.
    for (int i = 0; i < 5; ++i) {
        w->zoomInCanvas(nullptr);
    }
    EXPECT_DOUBLE_EQ(slider->doubleValue(), slider->maxValue()) << "within the slider's range";
    w->zoomOutCanvas(nullptr);
    EXPECT_DOUBLE_EQ(slider->doubleValue(), slider->maxValue() - 0.4);
    // The visible centre is kept: the new bounds are centred where the old ones were.
    struct Row {
        NSRect from, to;
        NSPoint point;
    } rows[] = {
        {NSMakeRect(0, 0, 800, 600), NSMakeRect(0, 0, 400, 300), NSMakePoint(200, 150)},
        {NSMakeRect(100, 50, 400, 300), NSMakeRect(0, 0, 800, 600), NSMakePoint(-100, -100)},
        {NSMakeRect(10, 20, 300, 200), NSMakeRect(0, 0, 300, 200), NSMakePoint(10, 20)},
    };
    // The new origin is the old centre less half the new size. In the second row the centre is 100
    // + 400 / 2 = 300 and half the new width is 400, so x is -100; y is 50 + 150 - 300 = -100. An
    // origin outside the old bounds is therefore a valid result.
    for (const Row& r : rows) {
        NSPoint p = SCScanWindowController::scrollPointAfterBoundsChangedFromTo(r.from, r.to);
        EXPECT_DOUBLE_EQ(p.x, r.from.origin.x + r.from.size.width / 2 - r.to.size.width / 2);
        EXPECT_DOUBLE_EQ(p.x, r.point.x);
        EXPECT_DOUBLE_EQ(p.y, r.point.y);
    }
    w->zoomOutClicked(nullptr);
}

TEST(Layout, TheOptionKeyShowsDeleteAllAndTheOtherRotationAndTheBarComesBackWithTheKeyWindow) {
    SCScanWindowController* w = Window();
    std::string file = gTmp + "/option.png";
    // One listed item is enough to enable the commands of the bar that need an item.
    ASSERT_EQ(qvtest::Run({QV_CONVERT, "-size", "60x30", "xc:#336699", file}, nullptr), 0);
    const void* one[] = {Str(file.c_str())};
    NSRef<CFArrayRef> paths =
        NSRef<CFArrayRef>::adopt(CFArrayCreate(nullptr, one, 1, &kCFTypeArrayCallBacks));
    w->openScanDocuments(paths);
    ASSERT_TRUE(w->button(SCBottomBarButtonKind::Delete)->isEnabled());
    // Set explicitly because the button's picture depends on the rotation kept in the defaults;
    // the option key then has to show the opposite one.
    NSUserDefaults::standardUserDefaults()->setIntegerForKey(0, CFSTR("SelectedRotationTag"));
    w->updateRotateImage();
    EXPECT_EQ(UTF8(w->buttonImageName(SCBottomBarButtonKind::Rotate)), "BB_Rotate_L");
    w->window()->flagsChanged(NSEvent::eventWithModifierFlags(NSAlternateKeyMask));
    EXPECT_TRUE(w->window()->isOptionKeyDown());
    EXPECT_EQ(UTF8(w->buttonImageName(SCBottomBarButtonKind::Rotate)), "BB_Rotate_R");
    EXPECT_EQ(UTF8(w->buttonToolTip(SCBottomBarButtonKind::Rotate)),
              "Rotate the selected items to the right");
    // Releasing the key must bring the first picture back, so the switch lasts only while the key
    // is held and does not change the stored rotation.
    w->window()->flagsChanged(NSEvent::eventWithModifierFlags(0));
    EXPECT_FALSE(w->window()->isOptionKeyDown());
    EXPECT_EQ(UTF8(w->buttonImageName(SCBottomBarButtonKind::Rotate)), "BB_Rotate_L");
    // Losing the key state disables the bar; it comes back with it.
    w->windowDidResignKey(nullptr);
    EXPECT_FALSE(w->button(SCBottomBarButtonKind::Add)->isEnabled());
    EXPECT_TRUE(w->enableBottomBarButtons());
    w->windowDidBecomeKey(nullptr);
    EXPECT_TRUE(w->button(SCBottomBarButtonKind::Add)->isEnabled());
    // During a scan only the first and the second-to-last menus stay enabled.
    w->disableAllItems();
    NSMenu* menu = NSApp->mainMenu();
    for (NSInteger i = 0; i < menu->numberOfItems(); ++i) {
        // The second-to-last place is worked out from the number of menus, so the check still
        // holds if a menu is added in the middle.
        EXPECT_EQ(menu->itemAtIndex(i)->isEnabled(), i == 0 || i == menu->numberOfItems() - 2) << i;
    }
    EXPECT_FALSE(w->button(SCBottomBarButtonKind::Add)->isEnabled());
    // Undoes disableAllItems; afterwards the menus must be enabled without exception.
    w->enableAllItems();
    for (NSInteger i = 0; i < menu->numberOfItems(); ++i) {
        EXPECT_TRUE(menu->itemAtIndex(i)->isEnabled());
    }
}

TEST(Sheet, ThePresetSheetHoldsThePanelOverItsStripAndFollowsItsSize) {
    // The origin is at the bottom left, so the top edge of the old frame is 200 + 300 = 500. The
    // new height is 340 + 48 = 388, and to keep the top at 500 the origin moves down to 112.
    NSRect r = SCPresetController::sheetFrameFor(NSMakeRect(100, 200, 480, 300), NSMakeSize(520, 340), 48);
    EXPECT_DOUBLE_EQ(r.origin.x, 100);
    EXPECT_DOUBLE_EQ(r.size.width, 520);
    EXPECT_DOUBLE_EQ(r.size.height, 388);
    EXPECT_DOUBLE_EQ(NSMaxY(r), 500) << "the top edge stays";
    // The sheet is made by itself here, without the application or its window.
    NSRef<SCPresetController*> sheet = NSRef<SCPresetController*>::adopt(
        SCPresetController::alloc()->initWithWindowNibName(CFSTR("PresetSettings")));
    NSRef<NSView*> panel = NSRef<NSView*>::adopt(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 500, 320)));
    sheet->setContentView(panel);
    NSWindow* window = sheet->window();
    double strip = sheet->buttonView()->frame().size.height;
    EXPECT_DOUBLE_EQ(window->frame().size.height, 320 + strip);
    EXPECT_DOUBLE_EQ(panel->frame().origin.y, strip) << "the panel lies on the strip";
    EXPECT_DOUBLE_EQ(sheet->buttonView()->frame().size.width, 500);
    NSView* container = window->contentView();
    // Setting the same panel again must not build a second container or add the strip's height
    // twice.
    sheet->setContentView(panel); // the same panel again: resized, same layout
    EXPECT_EQ(window->contentView(), container);
    double top = NSMaxY(window->frame());
    // The panel changes its own size first; the sheet follows only when updateContentView is
    // called. It grows downwards, so that its top edge stays where it was.
    panel->setFrameSize(NSMakeSize(500, 360));
    sheet->updateContentView(panel);
    EXPECT_DOUBLE_EQ(window->frame().size.height, 360 + strip) << "40 points taller";
    EXPECT_DOUBLE_EQ(NSMaxY(window->frame()), top) << "with its top edge kept";
    EXPECT_FALSE(sheet->continueButton()->isEnabled()) << "no device chosen yet";
    sheet->setIsDeviceSelected(true);
    EXPECT_TRUE(sheet->continueButton()->isEnabled());
}

namespace {
// Image files for the commands (the user's own files: never deleted by the window).
NSRef<CFArrayRef> Files(int n, const char* stem) {
    // The files are named stem0.png, stem1.png and so on, and the array keeps that order. The red
    // part is 40 * i, which makes the pictures differ and stays within 255 for up to seven files.
    // They lie in the temporary folder, outside the folder in which the program keeps its own
    // items.
    NSRef<CFMutableArrayRef> paths =
        NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    for (int i = 0; i < n; ++i) {
        std::string file = gTmp + "/" + stem + std::to_string(i) + ".png";
        EXPECT_EQ(
            qvtest::Run({QV_CONVERT, "-size", "60x30", "xc:rgb(" + std::to_string(40 * i) + ",90,160)", file},
                        nullptr),
            0);
        CFArrayAppendValue(paths, Str(file.c_str()));
    }
    // Takes a reference of its own to the same array before the mutable one is released, so no
    // copy is made.
    return NSRef<CFArrayRef>(paths.get());
}

// Carries just what validation and the rotate command are tested with, an action and a tag. It
// belongs to no menu and is autoreleased, so it is meant for immediate use.
NSMenuItem* Item(const char* action, NSInteger tag = 0) {
    NSMenuItem* item =
        NSAutorelease(NSMenuItem::alloc()->initWithTitle(CFSTR("x"), sel_registerName(action), CFSTR("")));
    item->setTag(tag);
    return item;
}

// The index counts from 0 and is therefore one less than the item's row: Doc(0) is row 1. The
// pointer is borrowed from the list and the index must be below its count.
SCScanDocument* Doc(CFIndex i) {
    return NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(Window()->scanDocuments(), i));
}

// Walks the views below the content view with a stack of its own and returns the first button
// whose title is equal. The callers press the result at once, so the titles they pass have to
// match to the character, including the typographic apostrophe and the single ellipsis character.
NSButton* ButtonTitled(NSWindow* window, const char* title) {
    std::vector<NSView*> stack{window->contentView()};
    while (!stack.empty()) {
        NSView* v = stack.back();
        stack.pop_back();
        if (auto* b = NSObjectCast<NSButton>(NSId(v)); b != nullptr && UTF8(b->title()) == title) {
            return b;
        }
        for (auto& s : v->subviews()) {
            stack.push_back(s);
        }
    }
    return nullptr;
}
} // namespace

TEST(Commands, MenuValidationFollowsTheListTheSelectionTheScanAndTheSheet) {
    SCScanWindowController* w = Window();
    // The tag counts as well as the action: rotateImage: needs a selection with a tag for the
    // selected items, but with a tag for all items it is enough that the list is not empty.
    struct Row {
        const char* action;
        NSInteger tag;
        bool empty, items, selection; // no items; items, none selected; one selected
    } rows[] = {
        {"deleteSelectedItems:", 0, false, false, true},
        {"cropMenuItemClicked:", 0, false, false, true},
        {"adjustMenuItemClicked:", 0, false, false, true},
        {"straightenMenuItemClicked:", 0, false, false, true},
        {"deleteAllItems:", 0, false, true, true},
        {"assignDescriptionToAllItems:", 0, false, true, true},
        {"print:", 0, false, true, true},
        {"saveAs:", 0, false, true, true},
        {"zoomInCanvas:", 0, false, true, true},
        {"zoomOutCanvas:", 0, false, false, false},
        {"extractMenuItemClicked:", 0, false, false, false}, // opened files are not 3D objects
        {"rotateImage:", SCTagRotateLeft, false, false, true},
        {"rotateImage:", SCTagRotateRight, false, false, true},
        {"rotateImage:", SCTagSelectionCommand, false, false, true},
        {"rotateImage:", SCTagRotateAllLeft, false, true, true},
        {"rotateImage:", SCTagRotateAllRight, false, true, true},
        {"addNewItem:", 0, false, true, true},
        {"rotateAllImagesToRight:", 0, false, true, true},
        {"rotateAllImagesToLeft:", 0, false, true, true},
        {"setDescriptionToAll:", 0, false, true, true},
        {"deleteAllImages:", 0, false, true, true},
        {"scanNewItem:", 0, true, true, true},
        {"itemInfoMenuItemClicked:", 0, false, false, true},
        {"showPreference:", 0, false, false, false},
    };
    // The column is passed as a pointer to a member, so one loop checks the table against the
    // state the window is in at that moment. The calls below must therefore follow the changes of
    // state.
    auto check = [&](const char* state, bool Row::*column) {
        for (const Row& r : rows) {
            EXPECT_EQ(w->validateMenuItem(Item(r.action, r.tag)), r.*column)
                << state << ": " << r.action << " " << r.tag;
        }
    };
    check("no items", &Row::empty);
    NSRef<CFArrayRef> files = Files(3, "valid");
    w->openScanDocuments(files);
    // Opening files leaves an item selected, so the selection has to be cleared to reach the
    // middle state.
    w->scannedImageListTVController()->deselectAll(nullptr);
    check("items, none selected", &Row::items);
    w->scannedImageListTVController()->selectRow(2, false);
    check("one selected", &Row::selection);
    // Zoomed in: zooming out is offered.
    w->zoomInCanvas(nullptr);
    EXPECT_TRUE(w->validateMenuItem(Item("zoomOutCanvas:")));
    w->zoomOutClicked(nullptr);
    // A save under way: no second one.
    w->setDidSaveStart(true);
    EXPECT_FALSE(w->validateMenuItem(Item("saveAs:")));
    w->setDidSaveEnd(true);
    EXPECT_TRUE(w->validateMenuItem(Item("saveAs:")));
    // Nothing while a scan runs or a sheet is open.
    w->disableAllItems();
    for (const Row& r : rows) {
        EXPECT_FALSE(w->validateMenuItem(Item(r.action, r.tag))) << "scanning: " << r.action;
    }
    w->enableAllItems();
    // The description sheet serves as an example of an open sheet. It has to be cancelled at the
    // end, or the window would keep refusing its commands.
    w->assignDescriptionToAllItems(nullptr);
    ASSERT_NE(w->window()->attachedSheet(), nullptr);
    for (const Row& r : rows) {
        EXPECT_FALSE(w->validateMenuItem(Item(r.action, r.tag))) << "sheet: " << r.action;
    }
    w->cancelDescription(nullptr);
    EXPECT_EQ(w->window()->attachedSheet(), nullptr);
}

TEST(Commands, RotateTagsTurnTheSelectedOrEveryItemByAQuarter) {
    SCScanWindowController* w = Window();
    struct Row {
        NSInteger tag;
        double selected, other; // the rotation each gets (0: untouched)
    } rows[] = {
        {SCTagRotateLeftSegment, 90, 0},
        {SCTagRotateLeft, 90, 0},
        {SCTagRotateRightSegment, -90, 0},
        {SCTagRotateRight, -90, 0},
        {SCTagRotateAllLeft, 90, 90},
        {SCTagRotateAllRight, -90, -90},
        {5, 0, 0},
        {13, 0, 0},
    };
    for (const Row& r : rows) {
        // Every row starts with fresh items, because rotations add up. The row before may have
        // left the window edited, and deleting then asks first; hence the Delete that is pressed
        // only if a sheet is there.
        w->deleteAllItems(nullptr);
        if (w->window()->attachedSheet() != nullptr) {
            ButtonTitled(w->window()->attachedSheet(), "Delete")->performClick(nullptr);
        }
        NSRef<CFArrayRef> files = Files(2, "rot");
        w->openScanDocuments(files);
        // Opening the files marks the window as edited. The flag is cleared so that the check
        // below shows whether the rotation itself set it.
        w->setDocumentEdited(false);
        // Row 1 is Doc(0), which makes it the selected item of the table and Doc(1) the other one.
        w->scannedImageListTVController()->selectRow(1, false);
        // A segmented control carries the tag on the segment that was clicked and a menu item
        // carries it itself, so the two kinds of sender are tested each in its own way.
        bool segment = r.tag == SCTagRotateLeftSegment || r.tag == SCTagRotateRightSegment;
        if (segment) {
            NSRef<NSSegmentedControl*> control = NSRef<NSSegmentedControl*>::adopt(
                NSSegmentedControl::alloc()->initWithFrame(NSMakeRect(0, 0, 60, 20)));
            control->setSegmentCount(2);
            control->setTagForSegment(r.tag, 1);
            control->setSelectedSegment(1);
            w->rotateImage(NSId(control.get()));
        } else {
            w->rotateImage(NSId(Item("rotateImage:", r.tag)));
        }
        EXPECT_DOUBLE_EQ(Doc(0)->imageEditingAttributes()->rotationDegree(), r.selected) << "tag " << r.tag;
        EXPECT_DOUBLE_EQ(Doc(1)->imageEditingAttributes()->rotationDegree(), r.other) << "tag " << r.tag;
        // A tag that turns nothing, such as 5 or 13 here, must not mark the window as edited
        // either.
        EXPECT_EQ(w->window()->isDocumentEdited(), r.selected != 0) << "tag " << r.tag;
        if (r.selected != 0) {
            SCImage* shown = w->canvasView()->scanImage();
            ASSERT_NE(shown, nullptr);
            // The files are 60 by 30, so width and height change places after a quarter turn.
            EXPECT_EQ(shown->extent().size.width, 30) << "turned a quarter";
            EXPECT_EQ(shown->extent().size.height, 60);
        }
    }
    // Four quarter turns right bring the item back.
    SCImage* before = w->processedImageForScanDocumentIsOriginalImage(Doc(1), false);
    // The size is copied before the turns, since the comparison needs the numbers and not the
    // image. The last row left the items unturned, so four turns of -90 start from 0 and end at
    // -360.
    NSSize size = before->extent().size;
    for (int i = 0; i < 4; ++i) {
        w->rotateImage(NSId(Item("rotateImage:", SCTagRotateAllRight)));
    }
    SCImage* after = w->processedImageForScanDocumentIsOriginalImage(Doc(1), false);
    EXPECT_EQ(after->extent().size.width, size.width);
    EXPECT_EQ(after->extent().size.height, size.height);
}

TEST(Commands, DeleteAsksOnlyAnEditedWindowAndCancelKeepsTheItems) {
    SCScanWindowController* w = Window();
    NSRef<CFArrayRef> files = Files(3, "del");
    w->openScanDocuments(files);
    // Not edited: the selected item goes at once; the one before it is selected.
    w->setDocumentEdited(false);
    w->scannedImageListTVController()->selectRow(2, false);
    w->deleteSelectedItems(nullptr);
    EXPECT_EQ(w->window()->attachedSheet(), nullptr);
    EXPECT_EQ(ListOrder().size(), 2u);
    // Item 2 of three was deleted; row 1 is the item before it.
    EXPECT_EQ(SelectedRow(), 1u);
    // Edited: the question; Cancel deletes nothing.
    w->setDocumentEdited(true);
    w->deleteAllItems(nullptr);
    NSWindow* sheet = w->window()->attachedSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(Has(Labels(sheet), "Delete all items?"));
    ButtonTitled(sheet, "Cancel")->performClick(nullptr);
    EXPECT_EQ(ListOrder().size(), 2u);
    EXPECT_TRUE(w->window()->isDocumentEdited());
    // Delete: every item goes, the window is not edited, and the next autosave leaves an empty file.
    w->deleteAllItems(nullptr);
    ButtonTitled(w->window()->attachedSheet(), "Delete")->performClick(nullptr);
    EXPECT_TRUE(ListOrder().empty());
    EXPECT_FALSE(w->window()->isDocumentEdited());
    for (CFIndex i = 0; i < CFArrayGetCount(files); ++i) {
        EXPECT_EQ(access(UTF8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(files, i))).c_str(), F_OK), 0)
            << "the user's own files stay";
    }
    SCCacheManager& cache = SCCacheManager::sharedCacheManager();
    // The save is written in the background; drain waits for it, so the file can be read right
    // afterwards.
    cache.saveScanDocument();
    cache.drain();
    std::string out;
    // Loading the file with Python's plistlib checks the format independently of the program's own
    // reader. A count of 0 means a valid file with an empty list, which differs from having no
    // file.
    ASSERT_EQ(qvtest::Run({"python3", "-c",
                           "import plistlib,sys; print(len(plistlib.load(open(sys.argv[1],'rb'))))",
                           UTF8(cache.cacheFilePath())},
                          &out),
              0);
    EXPECT_EQ(out, "0\n");
    // An edited window without items, cancelled: not edited any more.
    w->setDocumentEdited(true);
    w->deleteAllItems(nullptr);
    // Here Cancel clears the edited state, while above, with two items in the list, it had to
    // leave it alone.
    ButtonTitled(w->window()->attachedSheet(), "Cancel")->performClick(nullptr);
    EXPECT_FALSE(w->window()->isDocumentEdited());
}

TEST(Commands, ANewScanOnAnEditedWindowAnsweredDontSaveClearsTheListAndOpensTheSheet) {
    SCScanWindowController* w = Window();
    SCScanDocumentFactory& factory = SCScanDocumentFactory::defaultScanDocumentFactory();
    // An item in the private folder, as a scan leaves it.
    std::string item = UTF8(factory.temporaryDirectoryPath()) + "/scanned.png";
    ASSERT_EQ(qvtest::Run({QV_CONVERT, "-size", "60x30", "xc:gray", item}, nullptr), 0);
    const void* one[] = {Str(item.c_str())};
    NSRef<CFArrayRef> paths =
        NSRef<CFArrayRef>::adopt(CFArrayCreate(nullptr, one, 1, &kCFTypeArrayCallBacks));
    w->openScanDocuments(paths);
    ASSERT_TRUE(w->window()->isDocumentEdited());
    w->scanNewItem(nullptr);
    NSWindow* sheet = w->window()->attachedSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(Has(Labels(sheet), "Do you want to save the scanned items?"));
    // The answer has to do three things in one go: empty the list together with its files and its
    // cache entries, clear the edited state, and carry on with the scan that raised the question.
    ButtonTitled(sheet, "Don’t Save")->performClick(nullptr);
    EXPECT_TRUE(ListOrder().empty());
    EXPECT_NE(access(item.c_str(), F_OK), 0) << "the item's file went with it";
    EXPECT_EQ(CFArrayGetCount(SCCacheManager::sharedCacheManager().cacheArray()), 0);
    EXPECT_FALSE(w->window()->isDocumentEdited());
    EXPECT_TRUE(w->presetController()->window()->isVisible()) << "the preset sheet opens";
    w->presetController()->cancelButton()->performClick(nullptr);
    EXPECT_FALSE(w->presetController()->window()->isVisible());
    EXPECT_FALSE(w->isScanInProgress()) << "cancel scans nothing";
}

TEST(Commands, DescribeAllNeedsMoreThanBlanksAndGivesEveryItemTheText) {
    SCScanWindowController* w = Window();
    NSRef<CFArrayRef> files = Files(2, "desc");
    w->openScanDocuments(files);
    w->assignDescriptionToAllItems(nullptr);
    ASSERT_NE(w->window()->attachedSheet(), nullptr);
    QWidget* field = w->descriptionTextField()->widget();
    // Tabs count as blanks here. The button must stay disabled after this input and become enabled
    // with the first visible text.
    QTest::keyClicks(field, "  \t ");
    EXPECT_FALSE(w->descriptionApplyButton()->isEnabled()) << "blanks only";
    QTest::keyClicks(field, "Holiday");
    EXPECT_TRUE(w->descriptionApplyButton()->isEnabled());
    w->descriptionApplyButton()->performClick(nullptr);
    EXPECT_EQ(w->window()->attachedSheet(), nullptr);
    for (CFIndex i = 0; i < 2; ++i) {
        // The two spaces before the tab and the one after it remain in front of the word, while
        // the tab leaves no character. The text is thus stored as typed, without trimming.
        EXPECT_EQ(UTF8(Doc(i)->imageProperties()->userDescription()), "   Holiday") << i;
    }
    // The field is emptied after use, so the next description starts from nothing.
    EXPECT_EQ(UTF8(w->descriptionTextField()->stringValue()), "");
}

TEST(Commands, UndoingEveryChangeAfterASaveLeavesTheWindowNotEdited) {
    SCScanWindowController* w = Window();
    NSRef<CFArrayRef> files = Files(1, "undo");
    w->openScanDocuments(files);
    // Both lines are needed to imitate a finished save: the first records that the items were
    // saved, the second that nothing has changed since.
    w->setIsScanDocSave(true); // as a save leaves it
    w->setDocumentEdited(false);
    w->rotateImage(NSId(Item("rotateImage:", SCTagRotateRight)));
    EXPECT_TRUE(w->window()->isDocumentEdited());
    w->window()->undo(nullptr);
    // Undo has to bring back the edited state as well as the rotation, since the window then
    // equals what was saved.
    EXPECT_FALSE(w->window()->isDocumentEdited());
    EXPECT_DOUBLE_EQ(Doc(0)->imageEditingAttributes()->rotationDegree(), 0);
    w->window()->redo(nullptr);
    EXPECT_TRUE(w->window()->isDocumentEdited()) << "redoing edits again";
}

TEST(Files, OpenedFilesThatCannotBeReadAreReportedAndTheOthersAdded) {
    SCApplicationController* app = App();
    SCScanWindowController* w = Window();
    std::string bad = gTmp + "/not-an-image.png";
    // The name ends in .png but the content is plain text, so the file is found and fails only
    // when it is read as an image.
    WriteFile(bad, "nothing here");
    const void* badOnly[] = {Str(bad.c_str())};
    NSRef<CFArrayRef> bads =
        NSRef<CFArrayRef>::adopt(CFArrayCreate(nullptr, badOnly, 1, &kCFTypeArrayCallBacks));
    // Nothing readable is passed, so the sheet has to appear and the list has to stay empty.
    app->applicationOpenFiles(nullptr, bads);
    NSWindow* sheet = w->window()->attachedSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(Has(Labels(sheet), "The files could not be opened."));
    EXPECT_TRUE(ListOrder().empty());
    Key(sheet, Qt::Key_Return);
    EXPECT_EQ(w->window()->attachedSheet(), nullptr);
    // Two events in a row: only the second's paths are passed on; the readable ones are added.
    NSRef<CFArrayRef> first = Files(1, "first");
    NSRef<CFArrayRef> good = Files(2, "second");
    NSRef<CFMutableArrayRef> mixed =
        NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutableCopy(nullptr, 0, good));
    CFArrayAppendValue(mixed, Str(bad.c_str()));
    // After both calls fileNames holds the three paths of the second one, the unreadable one
    // included. The list also holds three items, but they are another three: the first call's file
    // and the two readable ones of the second.
    app->applicationOpenFile(nullptr, static_cast<CFStringRef>(CFArrayGetValueAtIndex(first, 0)));
    app->applicationOpenFiles(nullptr, mixed);
    EXPECT_EQ(CFArrayGetCount(app->fileNames()), 3);
    EXPECT_EQ(ListOrder().size(), 3u) << "the readable ones open";
    sheet = w->window()->attachedSheet();
    ASSERT_NE(sheet, nullptr) << "the unreadable one is named even when others were read";
    bool named = false;
    for (const QString& l : Labels(sheet)) {
        named = named || l.contains(QStringLiteral("not-an-image.png"));
    }
    EXPECT_TRUE(named);
    Key(sheet, Qt::Key_Return);
    EXPECT_EQ(w->window()->attachedSheet(), nullptr);
    EXPECT_EQ(SelectedRow(), 3u);
    // Files dropped on the window go the same way.
    w->window()->filesDropped(first);
    EXPECT_EQ(ListOrder().size(), 4u);
}

TEST(Quit, AnEditedWindowAsksAndCancelKeepsTheApplicationRunning) {
    SCApplicationController* app = App();
    SCScanWindowController* w = Window();
    // The answer arrives as a number object. The preset -1 is none of AppKit's replies, so a
    // number that could not be read would not pass for one of them.
    auto reply = [&] {
        long r = -1;
        CFNumberGetValue(app->applicationShouldTerminate(nullptr), kCFNumberLongType, &r);
        return r;
    };
    EXPECT_EQ(reply(), NSTerminateNow) << "nothing to lose";
    EXPECT_TRUE(app->applicationShouldTerminateAfterLastWindowClosed(nullptr));
    NSRef<CFArrayRef> files = Files(1, "quit");
    w->openScanDocuments(files);
    // The call returns with the question still open and the decision pending. The sheet's button
    // completes it, and Cancel has to withdraw the request altogether, or the application would
    // end later.
    NSApp->terminate(nullptr);
    EXPECT_TRUE(NSApp->isTerminationPending());
    NSWindow* sheet = w->window()->attachedSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(Has(Labels(sheet), "Do you want to save the scanned items?"));
    ButtonTitled(sheet, "Cancel")->performClick(nullptr);
    EXPECT_FALSE(NSApp->isTerminationPending());
    EXPECT_TRUE(w->window()->isDocumentEdited()) << "the window stays edited";
    EXPECT_FALSE(w->isScanDocSave());
    EXPECT_EQ(ListOrder().size(), 1u);
    // Save…: the save path decides; nothing has ended the application meanwhile.
    NSApp->terminate(nullptr);
    ButtonTitled(w->window()->attachedSheet(), "Save…")->performClick(nullptr);
    EXPECT_EQ(ListOrder().size(), 1u);
    EXPECT_TRUE(w->window()->isDocumentEdited());
}

TEST(Quit, DontSaveEndsTheApplicationLeavingNoCacheFileAndNoItemFiles) {
    SCApplicationController* app = App();
    SCScanWindowController* w = Window();
    SCScanDocumentFactory& factory = SCScanDocumentFactory::defaultScanDocumentFactory();
    std::string item = UTF8(factory.temporaryDirectoryPath()) + "/quit-item.png";
    ASSERT_EQ(qvtest::Run({QV_CONVERT, "-size", "60x30", "xc:gray", item}, nullptr), 0);
    const void* one[] = {Str(item.c_str())};
    NSRef<CFArrayRef> paths =
        NSRef<CFArrayRef>::adopt(CFArrayCreate(nullptr, one, 1, &kCFTypeArrayCallBacks));
    w->openScanDocuments(paths);
    // Waits for pending writes. The check that the cache file exists has to come first, since its
    // absence at the end would prove nothing if it had never been written.
    SCCacheManager::sharedCacheManager().drain();
    std::string cacheFile = UTF8(SCCacheManager::sharedCacheManager().cacheFilePath());
    ASSERT_EQ(access(cacheFile.c_str(), F_OK), 0);
    (void)app;
    NSApp->terminate(nullptr);
    ButtonTitled(w->window()->attachedSheet(), "Don’t Save")->performClick(nullptr);
    // The request has been dealt with, yet the test goes on running, so it can look at the files
    // that the end of the application was to remove.
    EXPECT_FALSE(NSApp->isTerminationPending());
    EXPECT_NE(access(cacheFile.c_str(), F_OK), 0) << "no cache file is left";
    EXPECT_NE(access(item.c_str(), F_OK), 0) << "no item file is left";
}

TEST(Launch, ACacheFileWhoseImagesAreGoneAsksNothingAndAutosaves) {
    // Written before the application starts, as a crash long ago would have left it.
    std::string folder = gRoot + "/cache/scandesk";
    // The folder and the file have to exist before the first call of App, because the autosave
    // file is read during the start.
    ASSERT_EQ(qvtest::Run({"mkdir", "-p", folder}, nullptr), 0);
    chmod(folder.c_str(), 0700);
    std::string script = "import plistlib,sys; plistlib.dump([{'imageFilePath': 'file:///nowhere/gone.png', "
                         "'uniqueIdentifier': 'x'}], open(sys.argv[1], 'wb'))";
    ASSERT_EQ(qvtest::Run({"python3", "-c", script, folder + "/ScanAttribute"}, nullptr), 0);
    SCApplicationController* app = App();
    // Both facts hold at once: there was a file, so restoreState reports true, but its single
    // entry points to an image that does not exist and is not worth a question.
    EXPECT_TRUE(app->restoreState()) << "there was a cache file";
    EXPECT_EQ(app->scanWindow()->attachedSheet(), nullptr) << "but nothing to restore";
    EXPECT_TRUE(SCCacheManager::sharedCacheManager().restoreState()) << "autosave is on";
}

// The files a start reads: the capture framework's preferences, the program's defaults, the autosave file.
std::vector<std::string> StartFiles() {
    return {gRoot + "/config/com.qv.scan.capturekit.plist",
            gRoot + "/config/qvprint/defaults/com.qv.scan.app.plist",
            gRoot + "/cache/scandesk/ScanAttribute"};
}

// Creates the folder first and restricts it to its owner. The bytes are written by their length,
// so NUL characters in them reach the file. A failed ASSERT leaves only this helper.
void WriteBytes(const std::string& path, const std::string& bytes) {
    ASSERT_EQ(qvtest::Run({"mkdir", "-p", path.substr(0, path.rfind('/'))}, nullptr), 0);
    chmod(path.substr(0, path.rfind('/')).c_str(), 0700);
    std::ofstream(path, std::ios::binary) << bytes;
}

// Looks for the text anywhere within a label, which suits notices that put a path into a longer
// sentence.
bool Mentions(const std::vector<QString>& labels, const std::string& text) {
    for (const QString& l : labels) {
        if (l.contains(QString::fromStdString(text))) {
            return true;
        }
    }
    return false;
}

TEST(Launch, FilesThatCannotBeReadAreSetAsideAndTheWindowSaysSoOnce) {
    using namespace std::string_literals;
    // A binary list: an array (at 8) of a string (at 10) that claims 100 characters where the object
    // area ends; the offset table at 13; the trailer (1-byte offsets and references, 2 objects).
    std::string dataless = "bplist00\xa1\x01\x5f\x10\x64\x08\x0a"s + std::string(6, '\0') + "\x01\x01"s +
                           std::string(7, '\0') + "\x02"s + std::string(15, '\0') + "\x0d"s;
    // The s suffix keeps a string whole where it contains a NUL; made from a plain literal, the
    // first one would end at "a". The position in the array decides which of the start files gets
    // which damage.
    const std::string bytes[] = {
        "<plist><dict><key>a\0b</key><string>v</string></dict></plist>"s, // NUL in a key
        dataless, "<plist>   </plist>"};                                  // no value
    std::vector<std::string> files = StartFiles();
    for (size_t i = 0; i < files.size(); ++i) {
        WriteBytes(files[i], bytes[i]);
    }
    // The first use of the application in this test, so the start meets the three damaged files.
    SCApplicationController* app = App();
    ASSERT_EQ(app->setAsideFiles().size(), 3u);
    NSWindow* sheet = app->scanWindow()->attachedSheet();
    ASSERT_NE(sheet, nullptr) << "the window says so";
    std::vector<QString> labels = Labels(sheet);
    EXPECT_TRUE(Has(labels, "Files that could not be read were set aside."));
    for (const std::string& f : files) {
        EXPECT_TRUE(Mentions(labels, f + ".unreadable")) << f;
    }
    Key(sheet, Qt::Key_Return);
    // Time for a further sheet to appear, so the check that none is attached is not made too
    // early. The damaged autosave file must not lead to a restore question.
    Spin(0.3);
    EXPECT_EQ(app->scanWindow()->attachedSheet(), nullptr) << "once, and no restore question follows";
    EXPECT_TRUE(app->scanWindow()->isVisible());
    for (size_t i = 0; i < files.size(); ++i) {
        // The renamed file has to hold the same bytes as before, NULs included; setting a file
        // aside loses nothing.
        EXPECT_EQ(Slurp(files[i] + ".unreadable"), bytes[i]) << "kept as it was: " << files[i];
    }
}

TEST(Launch, TheRestoreQuestionFollowsTheNoticeOfAFileSetAside) {
    // Just the eight characters that open a binary property list, with nothing after them. The
    // autosave file below is intact, so one start has both something to report and something to
    // restore.
    WriteBytes(StartFiles()[0], "bplist00");
    std::string image = gTmp + "/page.png";
    // The restore question depends on the file being there, not on its being an image: any content
    // will do, whereas a path without a file asks nothing.
    WriteFile(image, "an item of the last run");
    std::string script = "import plistlib,sys; plistlib.dump([{'imageFilePath': 'file://" + image +
                         "', 'uniqueIdentifier': 'x'}], open(sys.argv[1], 'wb'))";
    ASSERT_EQ(qvtest::Run({"mkdir", "-p", gRoot + "/cache/scandesk"}, nullptr), 0);
    chmod((gRoot + "/cache/scandesk").c_str(), 0700);
    ASSERT_EQ(qvtest::Run({"python3", "-c", script, StartFiles()[2]}, nullptr), 0);
    SCApplicationController* app = App();
    NSWindow* notice = app->scanWindow()->attachedSheet();
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(Mentions(Labels(notice), StartFiles()[0] + ".unreadable"));
    EXPECT_FALSE(Mentions(Labels(notice), StartFiles()[2]));
    // Autosaving before the answer could overwrite the very list that the question is about.
    EXPECT_FALSE(SCCacheManager::sharedCacheManager().restoreState()) << "autosave waits for the question";
    Key(notice, Qt::Key_Return);
    // The second sheet need not be attached by the time the first is dismissed, so the test waits
    // until a sheet with the right text is there.
    ASSERT_TRUE(RunUntil([&] {
        NSWindow* s = app->scanWindow()->attachedSheet();
        return s != nullptr && Has(Labels(s), "The program ended unexpectedly last time.");
    }));
    ButtonTitled(app->scanWindow()->attachedSheet(), "Cancel")->performClick(nullptr);
    EXPECT_TRUE(RunUntil([&] { return app->scanWindow()->attachedSheet() == nullptr; }));
    // Declining the restore settles the question as well, and autosave may start.
    EXPECT_TRUE(SCCacheManager::sharedCacheManager().restoreState());
}

TEST(Layout, TheBatchAndSendButtonsShowAndHideTheirPanesAboveTheWindow) {
    SCScanWindowController* w = Window();
    NSRef<CFArrayRef> files = Files(1, "pane");
    w->openScanDocuments(files);
    EXPECT_TRUE(w->window()->childWindows().empty());
    // The same command shows and hides its pane. A pane is a child window while it is shown and is
    // detached when hidden, which is why the number of child windows is checked along with the
    // visibility.
    w->performBatchClick(nullptr);
    ASSERT_EQ(w->window()->childWindows().size(), 1u);
    NSWindow* batch = w->window()->childWindows()[0];
    EXPECT_TRUE(batch->isVisible());
    EXPECT_FALSE(batch->contentView()->subviews().empty()) << "the batch pane's table";
    w->performBatchClick(nullptr);
    EXPECT_FALSE(batch->isVisible()) << "a second click hides it";
    EXPECT_TRUE(w->window()->childWindows().empty());
    w->performSendClick();
    ASSERT_EQ(w->window()->childWindows().size(), 1u);
    // A menu command hides the panes first.
    w->validateMenuItem(Item("deleteAllItems:"));
    EXPECT_TRUE(w->window()->childWindows().empty());
}

TEST(Layout, AModelThatNoDeviceListNamesKeepsTheBannerPictureAndTheTitleNamesTheDevice) {
    SCScanWindowController* w = Window();
    NSImage* before = w->bannerImage();
    ASSERT_NE(before, nullptr) << "the banner picture";
    // The first text is the model, which decides the picture, and the second is the device's name,
    // which goes into the title. Neither is looked at until updateTitleAndDeviceIcon is called.
    w->didChangeDeviceModalNameDeviceName(CFSTR("QV Nothing Like It"), CFSTR("Desk Scanner"));
    w->updateTitleAndDeviceIcon();
    EXPECT_EQ(w->bannerImage(), before);
    EXPECT_EQ(UTF8(w->window()->title()), "scandesk - Desk Scanner");
}

// A scanner that left during a job: the next Scan says that it cannot be reached and names it, and the
// window's commands are back as soon as the alert is answered.
TEST(Scanning, AScannerThatLeftIsNamedAndNewScanIsOfferedAgainAtOnce) {
    std::string pages = GreyPages("leaving", 2);
    WriteFile(gSane + "/qvsim.conf",
              "model QVSim Simplex\nflatbed 0\nfault read:1 removal\npages " + pages + "\n");
    // Retained here, because the browser may drop the device from its list when it leaves and the
    // second scan still uses it.
    NSRef<ICScannerDevice*> device(Device("qvsim:0"));
    ASSERT_NE(device.get(), nullptr);
    SCScanWindowController* w = Window();
    // One alert is expected and waited for, so the scan does not count as over before the failure
    // has been reported.
    auto first = Scan(device.get(), "QVSim", Preset(SCMScanSourceADF, SCMScanTypeDocuments, "{0, 0}"),
                      "{0, 0}", {Qt::Key_Return}, false, 60, 1);
    ASSERT_EQ(first->alerts.size(), 1u);
    // Which of the two the job says depends on whether the browser saw the device go before the job
    // ended.
    EXPECT_TRUE(Has(first->alerts[0], "The device was removed.") ||
                Has(first->alerts[0], "The scanner cannot be reached."))
        << first->alerts[0].front().toStdString();
    auto second = Scan(device.get(), "QVSim", Preset(SCMScanSourceADF, SCMScanTypeDocuments, "{0, 0}"),
                       "{0, 0}", {Qt::Key_Return}, false, 60, 1);
    ASSERT_EQ(second->alerts.size(), 1u);
    EXPECT_TRUE(Has(second->alerts[0], "The scanner cannot be reached."));
    bool named = false;
    for (const QString& l : second->alerts[0]) {
        // The name is looked for with its typographic quotation marks, which tells the device's
        // name as the person saw it from a chance mention in some other text.
        named = named || l.contains(QStringLiteral("\u201cQVSim\u201d"));
    }
    EXPECT_TRUE(named) << "the alert names the scanner";
    EXPECT_FALSE(w->isScanInProgress());
    EXPECT_TRUE(w->validateMenuItem(Item("scanNewItem:")));
    // Adding is offered only when the list has an item, and the scanner may have left before a
    // page was delivered; an empty list therefore excuses the refusal.
    EXPECT_TRUE(w->validateMenuItem(Item("addNewItem:")) || CFArrayGetCount(w->scanDocuments()) == 0);
}

int main(int argc, char** argv) {
    // Stored before the tests run, since RunChild needs it from within one.
    gArgv = argv;
    ::testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    if (gAppMade) {
        // The autosave writer stops, and the capture framework's last executor thread has looked at
        // its empty queue, before the process's statics go.
        SCCacheManager::sharedCacheManager().stopTimer();
        SCCacheManager::sharedCacheManager().drain();
        if (SCScanUIController* capture = App()->scanCaptureUIController()) {
            // The wait ends after ten seconds at the latest, so a job that hangs cannot keep the
            // process from ending with the status of its tests.
            RunUntil([&] { return capture->operationManager()->isIdle(); }, 10);
        }
    }
    return status;
}
