// The scan action: its writing step, the view's layout arithmetic and the parameters in process
// (offscreen), then the program end to end on SANE's test device: "configure" (driven through the
// widgets) writes the parameters, read back with plistlib, and "run" writes files that identify,
// exiftool, pdfimages and qpdf check. Scan events come from the owner of the scan-event bus name on
// a private session bus; a stranger's signal, sent with gdbus from another connection, is ignored.

#include <scanaction/ScanAction.h>

#include <capturekit/ICDeviceQVExtensions.h>
#include <capturekit/SCICPresetUIController.h>
#include <capturekit/SCMPreferenceStore.h>
#include <capturekit/ScanLog.h>
#include <foundation/NSUserDefaults.h>
#include <imagecapture/ICScannerDevice.h>

#include "appkit_test_util.h"
#include "capturekit_test_util.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QLineEdit>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace appkit_test;
using qvtest::Str;
using qvtest::UTF8;

namespace {

std::string gRoot, gSane, gBusAddress;
pid_t gBusPid = -1;

std::string Sh(const std::string& command, int* status = nullptr) {
    std::string out;
    int rc = qvtest::Run({"sh", "-c", command + " 2>&1"}, &out);
    if (status != nullptr) {
        *status = rc;
    }
    return out;
}

// A private home, SANE with the test device, the offscreen application and a private session bus.
class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<qvtest::PrivateHome>();
        gRoot = home_->root();
        gSane = gRoot + "/sane";
        mkdir(gSane.c_str(), 0755);
        std::ofstream(gSane + "/dll.conf") << "test\n";
        std::ofstream(gSane + "/models.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Models</key><array>
<dict><key>Backend</key><string>test</string><key>Model</key><string>frontend-tester</string>
<key>ModelName</key><string>Test Scanner</string><key>Development</key><true/>
<key>Options</key><dict><key>test-picture</key><string>Color pattern</string></dict></dict>
</array></dict></plist>
)";
        setenv("SANE_CONFIG_DIR", gSane.c_str(), 1);
        setenv("QV_SCAN_DEVELOPMENT", "1", 1);
        setenv("QV_SCANNER_MODELS", (gSane + "/models.plist").c_str(), 1);
        setenv("CUPS_SERVER", (gRoot + "/no-cups.sock").c_str(), 1);
        std::string tmp = gRoot + "/tmp";
        mkdir(tmp.c_str(), 0755);
        setenv("TMPDIR", tmp.c_str(), 1);
        unsetenv("LC_ALL");
        setenv("LC_MEASUREMENT", "en_US.utf8", 1);
        // The forked daemon keeps its output open: it goes to a file.
        std::string file = gRoot + "/bus";
        std::string start = std::string(QV_DBUS_DAEMON) +
                            " --session --fork --print-address=1 --print-pid=1 > '" + file +
                            "' 2>/dev/null < /dev/null";
        if (std::system(start.c_str()) != 0) {
            std::fprintf(stderr, "no session bus\n");
        }
        std::string out;
        for (int i = 0; i < 50 && std::count(out.begin(), out.end(), '\n') < 2; ++i) {
            std::ifstream in(file);
            out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            usleep(20000);
        }
        gBusAddress = out.substr(0, out.find('\n'));
        gBusPid = std::atoi(out.substr(out.find('\n') + 1).c_str());
        setenv("DBUS_SESSION_BUS_ADDRESS", gBusAddress.c_str(), 1);
        NSApplication::sharedApplication();
    }
    void TearDown() override {
        if (gBusPid > 0) {
            kill(gBusPid, SIGTERM);
        }
        home_.reset();
    }
    std::unique_ptr<qvtest::PrivateHome> home_;
};
[[maybe_unused]] ::testing::Environment* const gEnv = ::testing::AddGlobalTestEnvironment(new Environment);

CFDictionaryRef Dict(std::initializer_list<std::pair<CFStringRef, CFTypeRef>> entries) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    for (const auto& [k, v] : entries) {
        CFDictionarySetValue(d, k, v);
    }
    return static_cast<CFDictionaryRef>(CFAutorelease(d));
}

CFArrayRef Paths(const std::vector<std::string>& paths) {
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const std::string& p : paths) {
        CFArrayAppendValue(a, Str(p));
    }
    return static_cast<CFArrayRef>(CFAutorelease(a));
}

std::vector<std::string> Strings(CFArrayRef a) {
    std::vector<std::string> out;
    for (CFIndex i = 0; a != nullptr && i < CFArrayGetCount(a); ++i) {
        out.push_back(UTF8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(a, i))));
    }
    return out;
}

// An action as a saved workflow holds it: the given output parameters, no scan parameters.
NSRef<Scan_from_an_QV_Device*> ArchivedAction(const std::string& format, const std::string& folder) {
    CFDictionaryRef change = Dict({{CFSTR("CurrentSelectedFileFormat"), Str(format)},
                                   {CFSTR("DestinationFolder"), Str(folder)},
                                   {CFSTR("DestinationFileName"), CFSTR("Written")}});
    CFDictionaryRef definition =
        Dict({{CFSTR("ActionParameters"), Dict({{CFSTR("ChangeTypeActionParameters"), change}})}});
    return NSRef<Scan_from_an_QV_Device*>::adopt(
        Scan_from_an_QV_Device::alloc()->initWithDefinition(definition, true));
}

// Runs the writing step on a thread of its own while the main loop serves the output manager.
CFArrayRef Write(SAICScanController* c, CFArrayRef input) {
    std::atomic<bool> done{false};
    CFArrayRef out = nullptr;
    std::thread t([&] {
        NSAutoreleasePool pool;
        out = c->runChangeTypeActionWithInput(input);
        NSRetain(out);
        done = true;
    });
    EXPECT_TRUE(RunUntil([&] { return done.load(); }, 60));
    t.join();
    return static_cast<CFArrayRef>(CFAutorelease(out));
}

} // namespace

TEST(ScanActionWriting, ColourModeAndSizeEstimate) {
    NSAutoreleasePool pool;
    auto action = ArchivedAction("PNG", gRoot);
    SAICScanController* c = action->actionController();
    struct Case {
        const char* model;
        long depth;
        SInt32 mode;
    };
    // A model and depth not recognised keep the mode of the image before.
    for (Case k : {Case{"RGB", 8, 0}, Case{"RGB", 16, 1}, Case{"Gray", 8, 2}, Case{"CMYK", 8, 2},
                   Case{"Gray", 16, 2}, Case{"RGB", 1, 3}, Case{"CMYK", 8, 3}}) {
        EXPECT_EQ(c->colorMode(Str(k.model), k.depth), k.mode) << k.model << " " << k.depth;
    }
    c->colorMode(CFSTR("RGB"), 8);
    EXPECT_NEAR(c->computeSize(2550, 3300, 8), 2550.0 * 3300 * 3 * 8 / 8388608, 1e-9); // about 24.08
    EXPECT_NEAR(c->computeSize(2550, 3300, 8), 24.08, 0.005);
    c->colorMode(CFSTR("Gray"), 1);
    EXPECT_NEAR(c->computeSize(2550, 3300, 1), 1.00, 0.005);
}

TEST(ScanActionWriting, EachFailureIsReportedAndTheRestWritten) {
    NSAutoreleasePool pool;
    std::string in = gRoot + "/writing", out = gRoot + "/written";
    mkdir(in.c_str(), 0755);
    mkdir(out.c_str(), 0755);
    Sh("convert -size 40x30 xc:gray50 -density 1200 -units PixelsPerInch '" + in +
       "/fine.jpg' && exiftool -q "
       "-overwrite_original -Orientation#=6 '" +
       in + "/fine.jpg'");
    Sh("convert -size 20x10 xc:white -strip '" + in + "/bare.png'"); // no resolution
    std::ofstream(in + "/broken.png") << "\x89PNG\r\n\x1a\nnot an image";
    auto action = ArchivedAction("PNG", out);
    SAICScanController* c = action->actionController();

    // "ScanError" alone passes through untouched.
    CFArrayRef error = Paths({"ScanError"});
    EXPECT_EQ(Write(c, error), error);

    std::vector<std::string> written = Strings(
        Write(c, Paths({in + "/fine.jpg", in + "/missing.png", in + "/broken.png", in + "/bare.png"})));
    ASSERT_EQ(written, (std::vector<std::string>{out + "/Written-1.png", out + "/Written-2.png"}));
    EXPECT_EQ(c->failures().size(), 2u);
    // A file of 1200 dpi goes with orientation 1 whatever it says; one without resolution at 72 dpi.
    EXPECT_EQ(Sh("exiftool -s3 -n -Orientation '" + written[0] + "'"), "1\n");
    EXPECT_EQ(
        Sh("identify -units PixelsPerInch -format '%w %h %[fx:round(resolution.x)]' '" + written[0] + "'"),
        "40 30 1200");
    EXPECT_EQ(
        Sh("identify -units PixelsPerInch -format '%w %h %[fx:round(resolution.x)]' '" + written[1] + "'"),
        "20 10 72");

    // A format without extension passes the paths on.
    auto original = ArchivedAction("Original", out);
    EXPECT_EQ(Strings(Write(original->actionController(), Paths({in + "/bare.png", in + "/missing.png"}))),
              (std::vector<std::string>{in + "/bare.png", in + "/missing.png"}));
}

namespace {

bool Choose(NSPopUpButton* popUp, const std::string& title) {
    NSMenuItem* item = popUp->itemWithTitle(Str(title));
    if (item == nullptr || !item->isEnabled()) {
        return false;
    }
    popUp->itemChosen(item);
    return true;
}

// A view's rectangle in the action view, measured from its top-left corner (as the layout rule
// places the pieces), from the frames that the window layer keeps bottom-up.
NSRect TopDown(NSView* view, NSView* top) {
    NSRect r = view->frame();
    for (NSView* v = view->superview(); v != nullptr && v != top; v = v->superview()) {
        r.origin.x += v->frame().origin.x;
        r.origin.y += v->frame().origin.y;
    }
    r.origin.y = top->frame().size.height - r.origin.y - r.size.height;
    return r;
}

bool Overlap(NSRect a, NSRect b) {
    return a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
           a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}

bool Inside(NSRect inner, NSRect outer) {
    return inner.origin.x >= outer.origin.x && inner.origin.y >= outer.origin.y &&
           inner.origin.x + inner.size.width <= outer.origin.x + outer.size.width &&
           inner.origin.y + inner.size.height <= outer.origin.y + outer.size.height;
}

// The shown controls under a view (views without subviews of their own).
void ShownControls(NSView* v, std::vector<NSView*>* out) {
    if (v->isHidden()) {
        return;
    }
    if (v->subviews().empty()) {
        out->push_back(v);
    }
    for (const auto& s : v->subviews()) {
        ShownControls(s, out);
    }
}

// The expanded view as the rule lays it out for a preset panel of height h3: every piece where the
// rule puts it, the two boxes apart, each box's controls inside it, the button below the format box.
void ExpectExpandedLayout(SAICScanController* c, double h1, double h2, double h3, double h4) {
    ActionView* v = c->actionView();
    EXPECT_EQ(v->frame().size.height, h1 + h2 + h3 + h4 - 10);
    auto top = [&](NSView* piece) { return TopDown(piece, v).origin.y; };
    EXPECT_EQ(top(c->presetMainViewPiece()), 0);
    EXPECT_EQ(top(c->typeMainViewPiece()), h1 - 10);
    EXPECT_EQ(top(c->lineSeparator()), h1 + h2);
    EXPECT_EQ(TopDown(c->lineSeparator(), v).origin.x, 20);
    EXPECT_EQ(top(c->presetSubViewPiece()), h1 + h2 - 10);
    EXPECT_EQ(top(c->typeSubViewPiece()), h1 + h2 + h3 - 40);
    EXPECT_EQ(top(c->detailsToggleButton()), h1 + h2 + h3 + h4 - 50);
    // A presets box hidden by its disclosure button takes no room.
    bool boxShown = !c->presetBox()->isHidden();
    EXPECT_EQ(c->presetSubViewPiece()->frame().size.height -
                  (boxShown ? 0 : c->presetBox()->frame().size.height),
              h3);
    NSRect presets = TopDown(c->presetBox(), v), format = TopDown(c->formatBox(), v);
    NSRect button = TopDown(c->detailsToggleButton(), v);
    EXPECT_FALSE(boxShown && Overlap(presets, format))
        << presets.origin.y + presets.size.height << " > " << format.origin.y;
    EXPECT_FALSE(Overlap(format, button));
    EXPECT_TRUE(Inside(format, v->bounds()));
    EXPECT_TRUE(Inside(button, v->bounds()));
    // The line pop-ups stay clear of each other and of the boxes.
    NSRect presetPopUp = TopDown(c->scanCaptureUIController()->presetUIController()->presetPopUp(), v);
    NSRect typePopUp = TopDown(c->outputManager()->typeButton(), v);
    EXPECT_FALSE(Overlap(presetPopUp, typePopUp));
    EXPECT_FALSE(Overlap(typePopUp, presets));
    for (NSBox* box : {c->presetBox(), c->formatBox()}) {
        if (box->isHidden()) {
            continue;
        }
        std::vector<NSView*> shown;
        ShownControls(box->contentView(), &shown);
        EXPECT_GT(shown.size(), 3u);
        NSRect outer = TopDown(box, v);
        for (size_t i = 0; i < shown.size(); ++i) { // no control covers another
            for (size_t j = i + 1; j < shown.size(); ++j) {
                EXPECT_FALSE(Overlap(TopDown(shown[i], v), TopDown(shown[j], v)))
                    << typeid(*shown[i]).name() << " at " << TopDown(shown[i], v).origin.y << " and "
                    << typeid(*shown[j]).name() << " at " << TopDown(shown[j], v).origin.y;
            }
        }
        for (NSView* control : shown) {
            NSRect r = TopDown(control, v);
            EXPECT_TRUE(Inside(r, outer))
                << typeid(*control).name() << " at " << r.origin.y << " + " << r.size.height << " outside "
                << outer.origin.y << " + " << outer.size.height;
            EXPECT_FALSE(box == c->presetBox() ? Overlap(r, format) : boxShown && Overlap(r, presets));
        }
    }
}

} // namespace

TEST(ScanActionView, LayoutArithmeticAndTheDetailsButton) {
    NSAutoreleasePool pool;
    auto action = NSRef<Scan_from_an_QV_Device*>::adopt(
        Scan_from_an_QV_Device::alloc()->initWithDefinition(nullptr, false));
    action->awakeFromNib();
    SAICScanController* c = action->actionController();
    SCICPresetUIController* panel = c->scanCaptureUIController()->presetUIController();
    // The pieces as made: preset line 400 x 82, preset panel 400 x 276, output-type line 420 x 54,
    // format panel 420 x 110. The rule: the preset line loses 18, the output-type line 20 and takes
    // the preset line's width, the format panel takes the preset panel's width.
    const double h1 = 82 - 18, h2 = 54 - 20, h3 = 276, h4 = 110;
    EXPECT_EQ(c->presetMainViewPiece()->frame().size.height, h1);
    EXPECT_EQ(c->typeMainViewPiece()->frame().size.width, 400);
    EXPECT_EQ(c->typeMainViewPiece()->frame().size.height, h2);
    EXPECT_EQ(c->typeSubViewPiece()->frame().size.width, 400);
    EXPECT_EQ(c->formatBox()->frame().size.width, 400); // the box follows its panel's width
    ActionView* v = c->actionView();
    double button = c->detailsToggleButton()->frame().size.height;
    EXPECT_EQ(c->lineSeparator()->frame().size.width, 360);
    double w = c->detailsToggleButton()->frame().size.width;
    EXPECT_EQ(TopDown(c->detailsToggleButton(), v).origin.x, (400 - w) / 2);
    // Collapsed at first; two presses come back to it.
    const double collapsed = h1 + h2 + button + 10;
    EXPECT_TRUE(c->isDetailsHidden());
    EXPECT_EQ(v->frame().size.height, collapsed);
    EXPECT_EQ(action->view()->frame().size.height, collapsed);
    EXPECT_TRUE(c->presetSubViewPiece()->isHidden());
    c->detailsToggleButton()->performClick(nullptr);
    ExpectExpandedLayout(c, h1, h2, h3, h4);
    EXPECT_EQ(action->view()->frame().size.height, h1 + h2 + h3 + h4 - 10);
    EXPECT_FALSE(c->presetSubViewPiece()->isHidden());
    EXPECT_EQ(UTF8(c->detailsToggleButton()->title()), "HIDE_DETAILS");
    // The box titles: "%@ (%@) " with the preset's and the output type's pop-up titles, the latter
    // following the output type chosen.
    EXPECT_EQ(UTF8(c->presetBox()->title()),
              "SCAN_PRESETS (" + UTF8(panel->presetPopUp()->titleOfSelectedItem()) + ") ");
    EXPECT_TRUE(Choose(c->outputManager()->typeButton(), "PDF"));
    EXPECT_EQ(UTF8(c->formatBox()->title()), "OUTPUT_TYPE (PDF) ");
    EXPECT_TRUE(Choose(c->outputManager()->typeButton(), "PNG"));
    EXPECT_EQ(UTF8(c->formatBox()->title()), "OUTPUT_TYPE (PNG) ");
    std::string standard = UTF8(panel->presetPopUp()->titleOfSelectedItem()), other;
    for (const auto& item : panel->presetPopUp()->itemArray()) {
        if (NSObjectCast<SCMPreset>(item->representedObject()) != nullptr &&
            UTF8(item->title()) != standard) {
            other = UTF8(item->title());
        }
    }
    ASSERT_TRUE(Choose(panel->presetPopUp(), other));
    EXPECT_EQ(UTF8(c->presetBox()->title()), "SCAN_PRESETS (" + other + ") ");
    ASSERT_TRUE(Choose(panel->presetPopUp(), standard));
    EXPECT_EQ(UTF8(c->presetBox()->title()), "SCAN_PRESETS (" + standard + ") ");

    // A flatbed scanner's capabilities, as the device would answer.
    auto numbers = [](std::initializer_list<int> values) {
        CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (int n : values) {
            CFNumberRef number = CFNumberCreate(nullptr, kCFNumberIntType, &n);
            CFArrayAppendValue(a, number);
            CFRelease(number);
        }
        return static_cast<CFArrayRef>(CFAutorelease(a));
    };
    CFDictionaryRef flatbed = Dict({{CFSTR("resolutions"), numbers({75, 150, 300, 600})},
                                    {CFSTR("modes"), numbers({0, 2, 3})},
                                    {CFSTR("duplexSupported"), kCFBooleanFalse},
                                    {CFSTR("physicalSize"), CFSTR("{8.5, 11.7}")}});
    panel->setDeviceCapabilities(
        Dict({{CFSTR("FlatBed"), flatbed}, {CFSTR("supportedScanSources"), numbers({1})}}));
    panel->setIsConfigured(true);
    panel->updateUIPresetProperties();
    // Documents shows the document options below the rows: the panel grows by their height, the
    // box with it, the rows keep their place under the box's top, and the view is laid out again
    // with the new height; Automatic gives it all back.
    NSRect typeRow = TopDown(panel->scanTypePopUp(), v);
    EXPECT_TRUE(Choose(panel->scanTypePopUp(), "Documents"));
    const double options = 56; // the document option view
    ExpectExpandedLayout(c, h1, h2, h3 + options, h4);
    EXPECT_EQ(TopDown(panel->scanTypePopUp(), v).origin.y, typeRow.origin.y);
    EXPECT_EQ(c->presetBox()->frame().size.height, 236 + options);
    NSRect optimize = TopDown(panel->optimizationPopUp(), v);
    EXPECT_TRUE(Inside(optimize, TopDown(c->presetBox(), v)));
    EXPECT_GT(optimize.origin.y, TopDown(panel->cropSizes(), v).origin.y);
    EXPECT_FALSE(c->isDetailsHidden());
    if (const char* shots = std::getenv("QV_TEST_SHOTS")) {
        NSRect f = v->frame();
        NSWindow* window = NSAutorelease(
            NSWindow::alloc()->initWithContentRect(NSMakeRect(40, 40, f.size.width, f.size.height),
                                                   NSTitledWindowMask, NSBackingStoreBuffered, false));
        window->contentView()->addSubview(action->view());
        window->makeKeyAndOrderFront(nullptr);
        Spin(0.5);
        QVWriteWindowScreenshot(window, std::string(shots) + "/action-view.png");
        window->orderOut(nullptr);
        action->view()->removeFromSuperview();
    }
    EXPECT_TRUE(Choose(panel->scanTypePopUp(), "Automatic"));
    ExpectExpandedLayout(c, h1, h2, h3, h4);
    EXPECT_EQ(TopDown(panel->scanTypePopUp(), v).origin.y, typeRow.origin.y);

    c->detailsToggleButton()->performClick(nullptr);
    EXPECT_EQ(v->frame().size.height, collapsed);
    EXPECT_EQ(TopDown(c->detailsToggleButton(), v).origin.y, h1 + h2);
    EXPECT_FALSE(Overlap(TopDown(c->detailsToggleButton(), v), TopDown(c->outputManager()->typeButton(), v)));
    EXPECT_TRUE(Inside(TopDown(c->detailsToggleButton(), v), v->bounds()));
    // Collapsed, an option view still changes the panel's height; shown again, it is laid out anew.
    EXPECT_TRUE(Choose(panel->scanTypePopUp(), "Documents"));
    EXPECT_TRUE(c->isDetailsHidden());
    EXPECT_EQ(v->frame().size.height, collapsed);
    c->detailsToggleButton()->performClick(nullptr);
    ExpectExpandedLayout(c, h1, h2, h3 + options, h4);
    // The preset line's disclosure button hides the presets box: the format panel moves up into its
    // room (the panel's spare 10 above and 30 below the box stay), and comes back down with it.
    NSButton* disclosure = c->scanCaptureUIController()->presetsDisclosureButton();
    ASSERT_NE(disclosure, nullptr);
    disclosure->performClick(nullptr);
    EXPECT_TRUE(c->presetBox()->isHidden());
    ExpectExpandedLayout(c, h1, h2, 40, h4);
    action->updateParameters();
    EXPECT_EQ(CFDictionaryGetValue(static_cast<CFDictionaryRef>(CFDictionaryGetValue(
                                       action->parameters(), CFSTR("ScanActionParameters"))),
                                   CFSTR("presetHiddenState")),
              kCFBooleanTrue);
    disclosure->performClick(nullptr);
    EXPECT_FALSE(c->presetBox()->isHidden());
    ExpectExpandedLayout(c, h1, h2, h3 + options, h4);
}

TEST(ScanActionView, ParametersHoldThePresetAndOutputNumbersAsText) {
    NSAutoreleasePool pool;
    auto action = NSRef<Scan_from_an_QV_Device*>::adopt(
        Scan_from_an_QV_Device::alloc()->initWithDefinition(nullptr, false));
    action->awakeFromNib();
    action->updateParameters();
    std::string file = gRoot + "/params-new.plist";
    ASSERT_TRUE(SAWriteParametersFile(file, action->parameters()));
    EXPECT_EQ(qvtest::PlistCheck(file, {"d['ChangeTypeActionParameters']['JPEGCompressionQuality'] == '90'",
                                        "d['ScanActionParameters']['scanResolution'] == 300",
                                        "d['ScanActionParameters']['presetHiddenState'] in (True, False)",
                                        "'name' in d['ScanActionParameters']"}),
              "");
    // Read back as a saved workflow: absent keys give 0 or NO, not the preset's first values.
    CFDictionaryRef bare =
        Dict({{CFSTR("ActionParameters"),
               Dict({{CFSTR("ScanActionParameters"), Dict({{CFSTR("scanResolution"), CFSTR("x")}})}})}});
    auto restored = NSRef<Scan_from_an_QV_Device*>::adopt(
        Scan_from_an_QV_Device::alloc()->initWithDefinition(bare, true));
    SCMPreset* p = restored->actionController()->presetFromPropertyList();
    EXPECT_EQ(p->scanSource(), 0);
    EXPECT_FALSE(p->shouldRemoveBackground());
    EXPECT_EQ(p->scanResolution(), 0u);
}

// A new action selects the preset that the host's "PresetName" default names; without that default,
// or when it names no preset any more, the standard preset.
TEST(ScanActionView, ANewActionTakesTheHostsPresetNameElseTheStandardPreset) {
    NSAutoreleasePool pool;
    NSUserDefaults* defaults = NSUserDefaults::standardUserDefaults();
    std::string standard, other;
    {
        auto probe = NSRef<Scan_from_an_QV_Device*>::adopt(
            Scan_from_an_QV_Device::alloc()->initWithDefinition(nullptr, false));
        probe->awakeFromNib();
        SCScanUIController* capture = probe->actionController()->scanCaptureUIController();
        standard = UTF8(capture->standardPresetName());
        for (const std::string& name : Strings(capture->availablePresetNames())) {
            if (name != standard && name != UTF8(capture->lastUsedPresetName())) {
                other = name;
            }
        }
    }
    ASSERT_FALSE(other.empty());
    struct Case {
        const char* what;
        std::string stored; // empty: no default
        std::string selected;
    };
    for (const Case& c : {Case{"no default", "", standard}, Case{"a preset's name", other, other},
                          Case{"a deleted preset's name", "Receipts Gone", standard}}) {
        SCOPED_TRACE(c.what);
        if (c.stored.empty()) {
            defaults->removeObjectForKey(CFSTR("PresetName"));
        } else {
            ASSERT_TRUE(defaults->setObjectForKey(Str(c.stored), CFSTR("PresetName")));
        }
        auto action = NSRef<Scan_from_an_QV_Device*>::adopt(
            Scan_from_an_QV_Device::alloc()->initWithDefinition(nullptr, false));
        action->awakeFromNib();
        SCScanUIController* capture = action->actionController()->scanCaptureUIController();
        EXPECT_EQ(UTF8(capture->selectedPresetName()), c.selected);
        EXPECT_EQ(UTF8(capture->presetUIController()->presetPopUp()->titleOfSelectedItem()), c.selected);
    }
    defaults->removeObjectForKey(CFSTR("PresetName"));
}

// ---- the program

namespace {

ICScannerDevice* TestDevice() {
    ICDeviceBrowser* b = ICDeviceBrowser::shared();
    b->setPollInterval(0.2);
    b->start();
    std::atomic<bool> polled{false};
    b->refresh([&] { polled = true; });
    RunUntil([&] { return polled.load(); }, 30);
    for (auto& d : b->devices()) {
        if (d->saneName() == "test:0") {
            return d.get();
        }
    }
    return nullptr;
}

void Type(NSTextField* field, const std::string& text) {
    auto* edit = qobject_cast<QLineEdit*>(field->widget());
    edit->selectAll();
    QTest::keyClicks(edit, QString::fromStdString(text));
}

// "configure" as a person does it: the test scanner, documents from the glass at 150 dpi in grey,
// written as the format into the folder.
std::string Configure(const std::string& format, const std::string& folder) {
    NSAutoreleasePool pool;
    auto action = NSRef<Scan_from_an_QV_Device*>::adopt(
        Scan_from_an_QV_Device::alloc()->initWithDefinition(nullptr, false));
    action->awakeFromNib();
    SAICScanController* c = action->actionController();
    SCScanUIController* capture = c->scanCaptureUIController();
    SCICPresetUIController* panel = capture->presetUIController();
    ICScannerDevice* device = TestDevice();
    EXPECT_NE(device, nullptr);
    SCScanDevice* record = NSAutorelease(SCScanDevice::alloc()->init());
    record->setIcDeviceRep(device);
    record->setModelName(ICDeviceQVExtensions::modelName(device));
    record->setUri(ICDeviceQVExtensions::uri(device)); // as the scanner pop-up makes it
    record->setDeviceName(CFSTR("Test Scanner"));
    capture->scannerPopupController()->didSelectScanDevice(NSId(record));
    EXPECT_TRUE(RunUntil([&] { return panel->isConfigured() && panel->scanResolutions()->count() > 1; }, 60));
    Spin(0.2);
    EXPECT_TRUE(Choose(panel->scanTypePopUp(), "Documents"));
    EXPECT_TRUE(Choose(panel->scanSourcePopUp(), "Scanner Glass"));
    EXPECT_TRUE(Choose(panel->scanModePopUp(), "Grayscale"));
    EXPECT_TRUE(Choose(panel->resolutionPopUp(), "150"));
    EXPECT_TRUE(Choose(panel->cropSizes(), "None"));
    SOMMainController* output = c->outputManager();
    EXPECT_TRUE(Choose(output->typeButton(), format));
    Type(output->folderField(), folder);
    Type(output->nameField(), "Scanned");
    if (const char* shots = std::getenv("QV_TEST_SHOTS")) { // to look at the configured view
        c->detailsToggleButton()->performClick(nullptr);
        NSRect f = action->view()->frame();
        NSWindow* window = NSAutorelease(
            NSWindow::alloc()->initWithContentRect(NSMakeRect(40, 40, f.size.width, f.size.height),
                                                   NSTitledWindowMask, NSBackingStoreBuffered, false));
        window->contentView()->addSubview(action->view());
        window->makeKeyAndOrderFront(nullptr);
        Spin(0.5);
        QVWriteWindowScreenshot(window, std::string(shots) + "/configure-" + format + ".png");
        window->orderOut(nullptr);
        c->detailsToggleButton()->performClick(nullptr);
    }
    action->updateParameters();
    std::string file = gRoot + "/params-" + format + ".plist";
    EXPECT_TRUE(SAWriteParametersFile(file, action->parameters()));
    return file;
}

} // namespace

TEST(ScanActionProgram, ConfigureThenRunWritesTheChosenResolutionAndMode) {
    std::string folder = gRoot + "/out";
    mkdir(folder.c_str(), 0755);
    std::string pdfParams = Configure("PDF", folder);
    EXPECT_EQ(qvtest::PlistCheck(pdfParams,
                                 {"d['ScanActionParameters']['scanResolution'] == 150",
                                  "d['ScanActionParameters']['scanMode'] == 2",
                                  "d['ScanActionParameters']['scanSource'] == 1",
                                  "d['ScanActionParameters']['scanType'] == 2",
                                  "d['ScanActionParameters']['modelName'] == 'Test Scanner'",
                                  "d['ChangeTypeActionParameters']['CurrentSelectedFileFormat'] == 'PDF'",
                                  "d['ChangeTypeActionParameters']['JPEGCompressionQuality'] == '90'",
                                  "d['ChangeTypeActionParameters']['DestinationFileName'] == 'Scanned'"}),
              "");
    int rc = -1;
    std::string printed =
        Sh(std::string(QV_SCANACTION) + " run --no-dialogs --parameters '" + pdfParams + "'", &rc);
    EXPECT_EQ(rc, 0) << printed;
    std::string pdf = folder + "/Scanned.pdf";
    EXPECT_NE(printed.find(pdf), std::string::npos) << printed;
    // One page, its image at 150 dpi in grey; the file is sound.
    std::string list = Sh("pdfimages -list '" + pdf + "' | tail -n +3 | awk '{print $1, $3, $6, $13, $14}'");
    EXPECT_EQ(list, "1 image gray 150 150\n") << list;
    EXPECT_EQ(Sh("qpdf --check '" + pdf + "' >/dev/null; echo $?"), "0\n");

    std::string pngParams = Configure("PNG", folder);
    printed = Sh(std::string(QV_SCANACTION) + " run --no-dialogs --parameters '" + pngParams + "'", &rc);
    EXPECT_EQ(rc, 0) << printed;
    std::string png = folder + "/Scanned.png";
    EXPECT_NE(printed.find(png), std::string::npos) << printed;
    EXPECT_EQ(
        Sh("identify -units PixelsPerInch -format '%[fx:round(resolution.x)] %[colorspace]' '" + png + "'"),
        "150 Gray");

    // A hand-over file that cannot be read is kept aside, said once, and the run goes on from the
    // parameters.
    const std::string broken("bplist00\0\0", 10);
    std::string handOver = gRoot + "/broken-handover.plist";
    std::ofstream(handOver, std::ios::binary) << broken;
    printed = Sh(std::string(QV_SCANACTION) + " run --no-dialogs --parameters '" + pngParams +
                     "' --hand-over '" + handOver + "'",
                 &rc);
    EXPECT_EQ(rc, 0) << printed;
    std::ifstream kept(handOver + ".unreadable", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), broken);
    const std::string line = handOver + " could not be read; it was set aside as " + handOver + ".unreadable";
    EXPECT_NE(printed.find(line), std::string::npos) << printed;
    EXPECT_EQ(printed.find(line), printed.rfind(line)) << "said once";
}

TEST(ScanActionProgram, TheBusNamesOwnerDrivesThePageLoopAndAStrangerIsIgnored) {
    std::string folder = gRoot + "/loop";
    mkdir(folder.c_str(), 0755);
    std::string params = Configure("PDF", folder);
    std::string handOver = gRoot + "/handover.plist";
    std::ofstream(handOver) << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>WorkflowDeviceInformation</key><dict>
<key>modelName</key><string>Test Scanner</string><key>deviceURI</key><string>sane://test%3A0</string>
<key>isMultiItemScanFromPlatenSupported</key><true/><key>OutputType</key><string>PNG</string>
</dict></dict></plist>
)";
    // This process owns the scan-event name; gdbus sends the same signal from a connection of its own.
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.registerService(QStringLiteral("com.qv.scan.ScanEvents")));
    std::string tmp = gRoot + "/looptmp"; // where this run's pages go, and nothing else's
    mkdir(tmp.c_str(), 0755);
    std::atomic<bool> finished{false};
    std::string printed;
    int rc = -1;
    std::thread program([&] {
        printed = Sh("(TMPDIR='" + tmp + "' " + std::string(QV_SCANACTION) +
                         " run --no-dialogs --event-wait 6 --parameters '" + params + "' --hand-over '" +
                         handOver + "' 2> '" + tmp + "/stderr')",
                     &rc);
        finished = true;
    });
    auto emitAsOwner = [&] {
        QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/com/qv/scan/ScanEvents"),
                                                    QStringLiteral("com.qv.scan.ScanEvents"),
                                                    QStringLiteral("SSMScanEventChanged"));
        m << QStringLiteral("kDMScanNewPageRequestedScanEventType") << QStringLiteral("sane://test%3A0");
        bus.send(m);
        bus.interface()->serviceOwner(QStringLiteral("com.qv.scan.ScanEvents")); // flushes the signal
    };
    auto emitAsStranger = [] {
        Sh(std::string(QV_GDBUS) + " emit --session --object-path /com/qv/scan/ScanEvents --signal "
                                   "com.qv.scan.ScanEvents.SSMScanEventChanged "
                                   "kDMScanNewPageRequestedScanEventType sane://test%3A0");
    };
    // Strangers all along. The owner, once the program listens, until the program reports that it
    // took a scan event (a signal sent in its first moments can go missing), then no more.
    bool ownerSent = false;
    auto count = [&](const char* text) {
        return Sh(std::string("grep -c '") + text + "' '" + tmp + "/stderr'");
    };
    CFAbsoluteTime lastOwner = 0;
    for (int i = 0; i < 300 && !finished.load(); ++i) {
        emitAsStranger();
        bool taken = count("scanaction: scan event") != "0\n";
        if (!taken && count("listening for scan events") == "1\n" &&
            CFAbsoluteTimeGetCurrent() - lastOwner > 1.0) {
            emitAsOwner();
            ownerSent = true;
            lastOwner = CFAbsoluteTimeGetCurrent();
        }
        Spin(0.3);
    }
    EXPECT_TRUE(ownerSent);
    EXPECT_TRUE(RunUntil([&] { return finished.load(); }, 90));
    program.join();
    bus.unregisterService(QStringLiteral("com.qv.scan.ScanEvents"));
    EXPECT_EQ(rc, 0) << printed;
    // Two scans (the first, and the owner's one request), written as PNG as the hand-over asked.
    EXPECT_EQ(Sh("ls '" + folder + "' | sort"), "Scanned-1.png\nScanned-2.png\n")
        << Sh("cat '" + tmp + "/stderr'");
    std::string paths;
    for (size_t at = 0; at < printed.size();) {
        size_t end = printed.find('\n', at);
        std::string line = printed.substr(at, end - at);
        if (!line.empty() && line[0] == '/') {
            paths += line + "\n";
        }
        at = end == std::string::npos ? printed.size() : end + 1;
    }
    EXPECT_EQ(paths, folder + "/Scanned-1.png\n" + folder + "/Scanned-2.png\n");
    EXPECT_FALSE(std::ifstream(handOver).good()); // consumed
    EXPECT_EQ(count("scanaction: scan event"), "1\n")
        << Sh("cat '" + tmp + "/stderr'"); // the strangers' never
}

namespace {

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            out.push_back(line);
        }
    }
    return out;
}

// A main menu of the given top-level menus, each enabled.
NSMenu* MainMenu(std::initializer_list<const char*> titles) {
    NSMenu* menu = NSAutorelease(NSMenu::alloc()->initWithTitle(CFSTR("Main")));
    for (const char* t : titles) {
        NSMenuItem* item = menu->addItemWithTitle(Str(t), nullptr, CFSTR(""));
        item->setEnabled(true);
    }
    NSApplication::sharedApplication()->setMainMenu(menu);
    return menu;
}

} // namespace

// Run in this process (a host that is not the workflow editor): the workflow log, once it exists,
// gets a bar and the timed start line when the action is made and again when it runs; during the
// run the menus are locked (automatic enabling off, every top-level menu but the first disabled),
// afterwards automatic enabling is on again. A menu bar of one menu has that one disabled.
TEST(ScanActionProgram, TheRunLogsItselfAndLocksTheHostsMenus) {
    std::string folder = gRoot + "/inprocess";
    mkdir(folder.c_str(), 0755);
    std::string params = Configure("PNG", folder);
    std::string log = UTF8(SCMWorkflowLogPath());
    Sh("mkdir -p \"$(dirname '" + log + "')\" && : > '" + log + "'");
    NSAutoreleasePool pool;
    bool exists = false;
    NSRef<CFDictionaryRef> definition = NSRef<CFDictionaryRef>::adopt(SAReadParametersFile(params, &exists));
    ASSERT_TRUE(definition);
    auto action = NSRef<Scan_from_an_QV_Device*>::adopt(
        Scan_from_an_QV_Device::alloc()->initWithDefinition(definition, true));
    std::vector<std::string> lines = Lines(log);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], std::string(64, '='));
    EXPECT_NE(lines.back().find("Scan action initiated."), std::string::npos) << lines.back();
    size_t before = lines.size();

    NSMenu* menu = MainMenu({"Host", "File", "Edit"});
    SAICScanController::setInteractive(false);
    std::atomic<bool> done{false};
    NSRef<CFArrayRef> out;
    std::thread run([&] {
        NSAutoreleasePool threadPool;
        out = action->runWithInput(nullptr);
        done = true;
    });
    bool sawLocked = false;
    EXPECT_TRUE(RunUntil(
        [&] {
            bool locked = !menu->autoenablesItems() && menu->itemAtIndex(0)->isEnabled() &&
                          !menu->itemAtIndex(1)->isEnabled() && !menu->itemAtIndex(2)->isEnabled();
            sawLocked = sawLocked || locked;
            return done.load();
        },
        60));
    run.join();
    EXPECT_TRUE(sawLocked);
    EXPECT_TRUE(menu->autoenablesItems());
    EXPECT_EQ(Strings(out), (std::vector<std::string>{folder + "/Scanned.png"}));
    lines = Lines(log);
    std::vector<std::string> added(lines.begin() + static_cast<long>(before), lines.end());
    ASSERT_GE(added.size(), 2u);
    EXPECT_EQ(added[0], std::string(64, '='));
    EXPECT_NE(added[1].find("Scan action Run method called."), std::string::npos) << added[1];
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("Scan action initiated.") != l.npos; }),
              1);

    // One menu only: it is the one disabled. Nothing is scanned here (no device is listed).
    NSMenu* single = MainMenu({"Only"});
    auto bare = NSRef<Scan_from_an_QV_Device*>::adopt(
        Scan_from_an_QV_Device::alloc()->initWithDefinition(nullptr, false));
    done = false;
    std::thread second([&] {
        NSAutoreleasePool threadPool;
        out = bare->runWithInput(nullptr);
        done = true;
    });
    EXPECT_TRUE(RunUntil([&] { return done.load(); }, 60));
    second.join();
    EXPECT_EQ(Strings(out), (std::vector<std::string>{"ScanError"}));
    EXPECT_FALSE(single->itemAtIndex(0)->isEnabled());
    EXPECT_TRUE(single->autoenablesItems());
    NSApplication::sharedApplication()->setMainMenu(nullptr);
    SAICScanController::setInteractive(true);
    unlink(log.c_str());
}

TEST(ScanActionProgram, EachFailureGivesItsExitStatus) {
    std::string folder = gRoot + "/fail";
    mkdir(folder.c_str(), 0755);
    std::string params = Configure("PNG", folder);
    // The parameters of a scanner that is not there, and of a folder that is not there.
    std::string offline = gRoot + "/offline.plist", nowhere = gRoot + "/nowhere.plist";
    Sh("python3 -c \"import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
       "d['ScanActionParameters']['modelName']='Absent Scanner'; "
       "d['ScanActionParameters']['uri']='sane://absent%3A0'; plistlib.dump(d, open(sys.argv[2],'wb'))\" "
       "'" +
       params + "' '" + offline + "'");
    Sh("python3 -c \"import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
       "d['ChangeTypeActionParameters']['DestinationFolder']='/nonexistent/folder'; plistlib.dump(d, "
       "open(sys.argv[2],'wb'))\" '" +
       params + "' '" + nowhere + "'");
    std::ofstream(gRoot + "/garbage.plist") << "not a property list";
    // Parameters of the wrong type are bad parameters, not a missing scanner.
    std::string wrongNumber = gRoot + "/wrong-number.plist", wrongFormat = gRoot + "/wrong-format.plist",
                wrongPart = gRoot + "/wrong-part.plist";
    auto edit = [&](const std::string& change, const std::string& to) {
        Sh("python3 -c \"import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); " + change +
           "; plistlib.dump(d, open(sys.argv[2],'wb'))\" '" + params + "' '" + to + "'");
    };
    edit("d['ScanActionParameters']['scanResolution']='high'", wrongNumber);
    edit("d['ChangeTypeActionParameters']['CurrentSelectedFileFormat']='BMP'", wrongFormat);
    edit("d['ScanActionParameters']=['not', 'a', 'dictionary']", wrongPart);
    struct Case {
        std::string args;
        int status;
    };
    for (const Case& c : {Case{"run --parameters " + gRoot + "/absent.plist", 1},
                          Case{"run --parameters " + gRoot + "/garbage.plist", 1}, Case{"frobnicate", 1},
                          Case{"run --no-dialogs --parameters " + offline, 2},
                          Case{"run --no-dialogs --parameters " + wrongNumber, 1},
                          Case{"run --no-dialogs --parameters " + wrongFormat, 1},
                          Case{"run --no-dialogs --parameters " + wrongPart, 1},
                          Case{"run --no-dialogs --backs-after soon --parameters " + params, 1},
                          Case{"run --no-dialogs --parameters " + nowhere, 4}}) {
        int rc = -1;
        std::string out = Sh(std::string(QV_SCANACTION) + " " + c.args, &rc);
        EXPECT_EQ(rc, c.status) << c.args << "\n" << out;
    }
    EXPECT_EQ(Sh("ls '" + folder + "' | wc -l"), "0\n");
}

TEST(ScanActionReadingOrder, EachFrontIsFollowedByItsBack) {
    using Pages = std::vector<std::vector<std::string>>;
    struct Case {
        const char* what;
        Pages fronts, backs;
        std::vector<std::string> order;
    } cases[] = {
        // The stack turned over: the first back that comes is the last front's.
        {"as many backs", {{"f1"}, {"f2"}, {"f3"}}, {{"b3"}, {"b2"}, {"b1"}}, {"f1", "b1", "f2", "b2", "f3", "b3"}},
        {"items of a page stay together", {{"f1a", "f1b"}, {"f2"}}, {{"b2"}, {"b1a", "b1b"}},
         {"f1a", "f1b", "b1a", "b1b", "f2", "b2"}},
        {"fewer backs: the first fronts go without", {{"f1"}, {"f2"}, {"f3"}}, {{"b3"}}, {"f1", "f2", "f3", "b3"}},
        {"more backs: the extra ones first, the last given first", {{"f1"}}, {{"b1"}, {"x1"}, {"x2"}},
         {"x2", "x1", "f1", "b1"}},
        {"the fronts only", {{"f1"}, {"f2"}}, {}, {"f1", "f2"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SAReadingOrder(c.fronts, c.backs), c.order) << c.what;
    }
}

namespace {

// Fixture pages for the simulated scanner: binary grey pages, page k of grey 40 * k.
std::string SimPages(int n) {
    std::string dir = gRoot + "/simpages";
    mkdir(dir.c_str(), 0755);
    for (int k = 1; k <= n; ++k) {
        std::string body(static_cast<size_t>(160 * 120), static_cast<char>(40 * k));
        std::ofstream(dir + "/page" + std::to_string(k) + ".pgm") << "P5\n160 120\n255\n" << body;
    }
    return dir;
}

// The grey of each written file, in the order the run printed them.
std::vector<int> Greys(const std::string& printed) {
    std::vector<int> out;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] == '/') {
            out.push_back(std::atoi(Sh("identify -format '%[fx:round(mean*255)]' '" + line + "'").c_str()));
        }
    }
    return out;
}

} // namespace

// A scanner button daemon's run: no display at all (no DISPLAY, no Qt platform given), every alert on
// standard error with the answer it took, the documented exit status well within the wait limit, the
// pages scanned before a fault written, an assisted two-sided job stopped after the fronts (or, with
// --backs-after, its files in reading order), and nothing of the scan left in the temporary folder.
TEST(ScanActionProgram, WithoutADisplayEachScannerFaultEndsWithItsStatus) {
    std::string sane = gRoot + "/simsane", pages = SimPages(3), tmp = gRoot + "/simtmp",
                runtime = gRoot + "/simruntime";
    for (const std::string& d : {sane, tmp, runtime}) {
        mkdir(d.c_str(), 0700);
    }
    std::ofstream(sane + "/dll.conf") << "qvsim\n";
    std::ofstream(sane + "/models.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Models</key><array>
<dict><key>Backend</key><string>qvsim</string><key>Model</key><string>QVSim</string>
<key>ModelName</key><string></string><key>Development</key><true/></dict>
</array></dict></plist>
)";
    // Documents from the feeder, grey, written as PNG; the device found by its SANE name.
    auto params = [&](const std::string& name, int binding, const std::string& folder) {
        std::string file = gRoot + "/" + name + ".plist";
        Sh("python3 -c \"import plistlib,sys; plistlib.dump({'ScanActionParameters': {'name': 'Documents', "
           "'scanMode': 2, 'scanResolution': 75, 'orientation': 0, 'scanOptimization': 1, 'adfPaperBinding': " +
           std::to_string(binding) +
           ", 'cropSize': '{0, 0}', 'scanSource': 2, 'scanType': 2, 'shouldStraightenSkewedPages': False, "
           "'shouldRemoveBackground': False, 'modelName': 'QV QVSim Duplex', 'uri': 'sane://qvsim%3A0'}, "
           "'ChangeTypeActionParameters': {'CurrentSelectedFileFormat': 'PNG', 'DestinationFileName': 'Page', "
           "'DestinationFolder': sys.argv[2]}}, open(sys.argv[1], 'wb'))\" '" +
           file + "' '" + folder + "'");
        return file;
    };
    struct Case {
        const char* what;
        const char* conf; // added to qvsim.conf
        int binding;
        const char* args;
        int status;
        const char* alert; // on standard error; "" none
        std::vector<int> greys;
    } cases[] = {
        {"three pages", "", 0, "", 0, "", {40, 80, 120}},
        {"empty feeder", "loaded 0", 0, "", 2, "The document feeder is empty.", {}},
        {"jam at the second page", "fault read:2 SANE_STATUS_JAMMED", 0, "", 5, "Document feeder jammed [OK]", {40}},
        {"busy scanner", "fault open SANE_STATUS_DEVICE_BUSY", 0, "", 2, "Device busy [OK]", {}},
        {"removed during the second page", "fault read:2 removal", 0, "", 5, "The device was removed. [OK]", {40}},
        {"two-sided: the fronts", "refill 1", 1, "", 0, "[Stop Scanning]", {40, 80, 120}},
        // The backs come as the turned stack gives them: the first is the last front's.
        {"two-sided: fronts and backs", "refill 1", 1, "--backs-after 0", 0, "[Continue in 0 s]",
         {40, 120, 80, 80, 120, 40}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string folder = gRoot + "/sim" + std::to_string(++n);
        mkdir(folder.c_str(), 0755);
        std::ofstream(sane + "/qvsim.conf") << "model QVSim Duplex\nflatbed 0\npages " << pages << "\n" << c.conf << "\n";
        std::string file = params("sim" + std::to_string(n), c.binding, folder);
        Sh("touch '" + gRoot + "/mark' && sleep 0.01");
        int rc = -1;
        auto start = std::chrono::steady_clock::now();
        // Its standard output (the files) and error (the alerts) together, in the order written.
        std::string printed =
            Sh("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM SANE_CONFIG_DIR='" + sane +
                   "' QV_SCANNER_MODELS='" + sane + "/models.plist' LD_LIBRARY_PATH='" + QV_QVSIM_DIR +
                   "' TMPDIR='" + tmp + "' XDG_RUNTIME_DIR='" + runtime + "' timeout 60 " + QV_SCANACTION +
                   " run --no-dialogs " + c.args + " --parameters '" + file + "'",
               &rc);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(rc, c.status) << printed;
        EXPECT_LT(seconds, 30) << "the device wait limit is 60 s; a fault ends the job long before";
        if (*c.alert != '\0') {
            EXPECT_NE(printed.find(std::string("scanaction: ")), std::string::npos) << printed;
            EXPECT_NE(printed.find(c.alert), std::string::npos) << printed;
        }
        EXPECT_EQ(Greys(printed), c.greys) << printed;
        EXPECT_EQ(Sh("find '" + tmp + "' -mindepth 1 -newer '" + gRoot + "/mark'"), "")
            << "the private scratch folder goes with its pages";
    }
}

// A name longer than a file name can be is cut as the scanning application cuts it: 255 bytes with
// the extension and the numbering, never inside a character.
TEST(ScanActionProgram, ALongFileNameIsCutToFit) {
    std::string folder = gRoot + "/long";
    mkdir(folder.c_str(), 0755);
    std::string params = Configure("PNG", folder);
    std::string name = std::string(399, 'a') + "\xC3\xA9"; // 401 bytes, ending in a 2-byte character
    std::string file = gRoot + "/long.plist";
    Sh("python3 -c \"import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
       "d['ChangeTypeActionParameters']['DestinationFileName']=sys.argv[3]; plistlib.dump(d, open(sys.argv[2],'wb'))\" '" +
       params + "' '" + file + "' '" + name + "'");
    int rc = -1;
    std::string printed = Sh(std::string(QV_SCANACTION) + " run --no-dialogs --parameters '" + file + "'", &rc);
    EXPECT_EQ(rc, 0) << printed;
    std::string written = Sh("ls '" + folder + "'");
    ASSERT_FALSE(written.empty());
    written.pop_back(); // the line end
    EXPECT_EQ(written, std::string(251, 'a') + ".png") << "251 + 4 = 255 bytes";
}
