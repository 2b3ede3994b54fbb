// The scan-settings panel as real widgets: the rules that tie its controls together and to the
// device's capabilities (tables of cases, each with the figures worked out by hand), its two
// snapshots of the settings, the preset menu on a real store file read back by plistlib, and the
// name dialog.

#include "panel_support.h"

#include <capturekit/SCMPreferenceStore.h>
#include <capturekit/SCMUtility.h>

#include <QLineEdit>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

using namespace appkit_test;
using namespace paneltest;

namespace {

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<qvtest::PrivateHome>();
        unsetenv("LC_ALL");
        setenv("LC_MEASUREMENT", "en_US.utf8", 1);
    }
    void TearDown() override { home_.reset(); }
    std::unique_ptr<qvtest::PrivateHome> home_;
};
[[maybe_unused]] ::testing::Environment* const gEnv = ::testing::AddGlobalTestEnvironment(new Environment);

struct Measure {
    explicit Measure(bool metric) { setenv("LC_MEASUREMENT", metric ? "de_DE.utf8" : "en_US.utf8", 1); }
    ~Measure() { setenv("LC_MEASUREMENT", "en_US.utf8", 1); }
};

const Unit kGlass{{75, 150, 300, 599, 600, 1200, 2400, 4800}, {0, 1, 2, 3, 4}, false, "{8.5, 14}"};
const Unit kFeeder{{100, 200, 300}, {0, 2, 3}, true, "{8.5, 14}"};

void SelectValue(NSArrayController* list, long value) {
    for (NSUInteger i = 0; i < list->count(); ++i) {
        long v = -1;
        id o = list->objectAtIndex(i);
        if (CFGetTypeID(o) == CFNumberGetTypeID()) {
            CFNumberGetValue(static_cast<CFNumberRef>(o), kCFNumberLongType, &v);
        }
        if (v == value) {
            list->setSelectionIndex(i);
            return;
        }
    }
    ADD_FAILURE() << "no " << value;
}

// Sets source, type, mode and resolution (list index = value on a device with every type, source
// and mode).
void Set(SCICPresetUIController* p, long type, long source, long mode, long dpi) {
    // The source as a person chooses it: the lists are filled for its unit.
    const char* sources[] = {"Automatic", "Scanner Glass", "Document Feeder"};
    EXPECT_TRUE(Choose(p->scanSourcePopUp(), sources[source]));
    p->scanTypes()->setSelectionIndex(static_cast<NSUInteger>(type));
    p->scanSources()->setSelectionIndex(static_cast<NSUInteger>(source));
    p->scanModes()->setSelectionIndex(static_cast<NSUInteger>(mode));
    SelectValue(p->scanResolutions(), dpi);
}

} // namespace

TEST(PanelCrop, TheCheckByTypeSourceModeAndResolution) {
    struct Case {
        const char* what;
        bool metric;
        const char* area;
        long type, source, mode, dpi;
        const char* before;
        const char* after;
        std::vector<std::string> enabled;
    };
    const std::vector<std::string> kMetricAll = {"None",       "Item Bounds", "10 x 15 cm", "13 x 18 cm",
                                                 "15 x 23 cm", "20 x 25 cm",  "A4",         "A5"};
    const Case cases[] = {
        {"8.5 x 11.69 lists A4 (11.7 after rounding)", true, "{8.5, 11.69}", 1, 1, 0, 300, "A4", "A4",
         kMetricAll},
        {"3D object: item bounds only",
         false,
         "{8.5, 14}",
         3,
         1,
         0,
         300,
         "US Letter",
         "Item Bounds",
         {"Item Bounds"}},
        {"feeder with 4 x 6: the last paper size",
         false,
         "{8.5, 14}",
         2,
         2,
         0,
         300,
         "4 x 6 in",
         "US Legal",
         {"None", "US Letter", "US Legal"}},
        {"feeder without the three paper sizes: no crop",
         false,
         "{5, 7}",
         2,
         2,
         0,
         300,
         "4 x 6 in",
         "None",
         {"None"}},
        {"16-bit colour at 600 dpi: 4 x 6 and smaller",
         true,
         "{8.5, 11.7}",
         1,
         1,
         1,
         600,
         "A4",
         "10 x 15 cm",
         {"None", "Item Bounds", "10 x 15 cm"}},
        {"16-bit colour at 599 dpi: nothing limited", true, "{8.5, 11.7}", 1, 1, 1, 599, "A4", "A4",
         kMetricAll},
        {"US at 2400 dpi: Legal goes, Letter stays",
         false,
         "{8.5, 14}",
         1,
         1,
         0,
         2400,
         "US Legal",
         "US Letter",
         {"None", "Item Bounds", "4 x 6 in", "5 x 7 in", "8 x 10 in", "US Letter"}},
        {"automatic type: item bounds give way to no crop",
         false,
         "{8.5, 14}",
         0,
         1,
         0,
         300,
         "Item Bounds",
         "None",
         {"None", "4 x 6 in", "5 x 7 in", "8 x 10 in", "US Letter", "US Legal"}},
        {"documents: item bounds give way to the last other item",
         false,
         "{8.5, 14}",
         2,
         1,
         0,
         300,
         "Item Bounds",
         "US Legal",
         {"None", "4 x 6 in", "5 x 7 in", "8 x 10 in", "US Letter", "US Legal"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NSAutoreleasePool pool;
        Measure m(c.metric);
        Panel panel;
        Unit glass = kGlass;
        glass.size = c.area;
        Unit feeder = kFeeder;
        feeder.size = c.area;
        feeder.resolutions = kGlass.resolutions;
        feeder.modes = kGlass.modes;
        panel.configure(Capabilities(&glass, &feeder, {0, 1, 2}));
        SCICPresetUIController* p = panel.panel;
        Set(p, c.type, c.source, c.mode, c.dpi);
        ASSERT_TRUE(p->cropSizes()->selectItemWithTitle(Str(c.before))) << c.before;
        p->validateCropValues();
        EXPECT_EQ(Selected(p->cropSizes()), c.after);
        std::vector<std::string> enabled;
        for (const std::string& t : Titles(p->cropSizes(), true)) {
            if (t != "-") {
                enabled.push_back(t);
            }
        }
        EXPECT_EQ(enabled, c.enabled);
    }
}

TEST(PanelCrop, ASizeOfTheOtherSystemSelectsTheLastSmallerItem) {
    struct Case {
        bool metric;
        const char* size;
        const char* expected;
    };
    // Metric: of the items narrower than 8.5 or lower than 11, A5 (5.8 x 8.3) is the last. US: of those
    // narrower than 8.3 or lower than 11.7, Letter (8.5 x 11) is the last.
    for (Case c : {Case{true, "{8.5, 11}", "A5"}, Case{false, "{8.3, 11.7}", "US Letter"},
                   Case{false, "{0, 0}", "None"}}) {
        NSAutoreleasePool pool;
        Measure m(c.metric);
        Panel panel;
        SCMPreset* preset = NSAutorelease(SCMPreset::alloc()->init());
        preset->setName(CFSTR("Elsewhere"));
        preset->setCropSize(Str(c.size));
        panel.panel->setCropSize(preset);
        EXPECT_EQ(Selected(panel.panel->cropSizes()), c.expected) << c.size;
    }
}

TEST(PanelEstimate, SizeTextAndColour) {
    struct Case {
        long mode, dpi;
        const char* crop;
        const char* text;
        bool red;
    };
    const Case cases[] = {
        // 300·11 · 300·8.5 · 24 / 8,388,608 = 24.08
        {0, 300, "US Letter", "Estimated size: 24.08 MB", false},
        // 1200·11 · 1200·8.5 · 24 / 8,388,608 = 385.21
        {0, 1200, "US Letter", "Estimated size: 385.21 MB", false},
        // no crop at 2400 on a US system: 8.5 x 11, 1540.84 MB = 1.50 GB, over 1024
        {0, 2400, "None", "Estimated size: 1.50 GB", true},
        // optimum colour at 600 without crop: 4 x 6 whatever the area: 600·6 · 600·4 · 48 / 8,388,608
        {1, 600, "None", "Estimated size: 49.44 MB", false},
        // black and white: 300·11 · 300·8.5 · 1 / 8,388,608
        {3, 300, "US Letter", "Estimated size: 1.00 MB", false},
        {0, 1200, "Item Bounds", "Estimated size: depends on the items found", false},
    };
    for (const Case& c : cases) {
        NSAutoreleasePool pool;
        Panel panel;
        panel.configure(Capabilities(&kGlass, &kFeeder, {0, 1, 2}));
        SCICPresetUIController* p = panel.panel;
        Set(p, 1, 1, c.mode, c.dpi);
        ASSERT_TRUE(p->cropSizes()->selectItemWithTitle(Str(c.crop)));
        p->updateEstimatedSize();
        EXPECT_EQ(UTF8(p->estimatedSize()), c.text) << c.dpi;
        EXPECT_EQ(UTF8(p->estimatedSizeField()->stringValue()), c.text);
        EXPECT_EQ(p->estimatedSizeIsRed(), c.red) << c.text;
    }
}

TEST(PanelRules, UnitChoiceSourceIndexAndContentTypes) {
    Unit flatOnly = kGlass;
    flatOnly.resolutions = {75, 150};
    Unit feedOnly = kFeeder;
    feedOnly.resolutions = {100, 200};
    struct Case {
        const char* what;
        const Unit* flatbed;
        const Unit* feeder;
        std::initializer_list<double> sources;
        SInt32 source;
        std::vector<long> resolutions;
        NSUInteger index;
        std::vector<long> types;
    };
    const Case cases[] = {
        {"glass on a device with both", &flatOnly, &feedOnly, {0, 1, 2}, 1, {75, 150}, 1, {0, 1, 2, 3}},
        {"feeder on a device with both", &flatOnly, &feedOnly, {0, 1, 2}, 2, {100, 200}, 2, {0, 1, 2, 3}},
        {"automatic on a device with both", &flatOnly, &feedOnly, {0, 1, 2}, 0, {100, 200}, 0, {0, 1, 2, 3}},
        {"any other source", &flatOnly, &feedOnly, {0, 1, 2}, 7, {75, 150}, 0, {0, 1, 2, 3}},
        {"feeder only, automatic: index 2 falls back to 0",
         nullptr,
         &feedOnly,
         {2},
         0,
         {100, 200},
         0,
         {0, 2, 3}},
        {"feeder only, glass asked: the feeder", nullptr, &feedOnly, {2}, 1, {100, 200}, 0, {0, 2, 3}},
        {"glass without a FlatBed unit: the feeder, index 0",
         nullptr,
         &feedOnly,
         {1},
         1,
         {100, 200},
         0,
         {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NSAutoreleasePool pool;
        Panel panel;
        panel.configure(Capabilities(c.flatbed, c.feeder, c.sources));
        panel.panel->updateUIForScanSource(c.source);
        std::vector<long> res;
        for (NSUInteger i = 0; i < panel.panel->scanResolutions()->count(); ++i) {
            long v = 0;
            CFNumberGetValue(static_cast<CFNumberRef>(panel.panel->scanResolutions()->objectAtIndex(i)),
                             kCFNumberLongType, &v);
            res.push_back(v);
        }
        EXPECT_EQ(res, c.resolutions);
        EXPECT_EQ(panel.panel->scanSources()->selectionIndex(), c.index);
        EXPECT_EQ(Values(panel.panel->scanTypeList()), c.types);
        EXPECT_EQ(static_cast<size_t>(panel.panel->scanSources()->count()), c.sources.size());
    }
}

// Whether two-sided scanning is offered depends on the host: the unit's own duplexer everywhere,
// and in the scanning application also a glass on the device when the glass is not the chosen
// unit. The host is the main bundle's identifier, so each host's rows run in a copy of this
// program placed in a bundle with that identifier.
TEST(PanelRules, TwoSidedOfferInEachHost) {
    Unit feederNoDuplex = kFeeder;
    feederNoDuplex.duplex = false;
    struct Case {
        const char* host;
        const char* what;
        const Unit* flatbed;
        const Unit* feeder;
        std::initializer_list<double> sources;
        SInt32 source;
        bool offered;
    };
    const char* kApp = "com.qv.scan.app";
    const char* kAction = "com.qv.scan.action";
    const char* kOther = "com.qv.test.otherhost";
    const Case cases[] = {
        {kApp, "feeder without duplexer, device with glass", &kGlass, &feederNoDuplex, {0, 1, 2}, 2, true},
        {kApp, "automatic, feeder without duplexer, glass", &kGlass, &feederNoDuplex, {0, 1, 2}, 0, true},
        {kApp, "glass chosen: the flatbed has no duplexer", &kGlass, &feederNoDuplex, {0, 1, 2}, 1, false},
        {kApp, "feeder only, no duplexer, no glass", nullptr, &feederNoDuplex, {2}, 2, false},
        {kApp, "feeder with duplexer", &kGlass, &kFeeder, {0, 1, 2}, 2, true},
        {kAction,
         "feeder without duplexer, device with glass",
         &kGlass,
         &feederNoDuplex,
         {0, 1, 2},
         2,
         false},
        {kAction, "automatic, feeder without duplexer, glass", &kGlass, &feederNoDuplex, {0, 1, 2}, 0, false},
        {kAction, "glass chosen: the flatbed has no duplexer", &kGlass, &feederNoDuplex, {0, 1, 2}, 1, false},
        {kAction, "feeder with duplexer", &kGlass, &kFeeder, {0, 1, 2}, 2, true},
        {kAction, "feeder only with duplexer", nullptr, &kFeeder, {2}, 2, true},
        {kOther, "feeder without duplexer, device with glass", &kGlass, &feederNoDuplex, {0, 1, 2}, 2, false},
        {kOther, "feeder with duplexer", &kGlass, &kFeeder, {0, 1, 2}, 2, true},
    };
    const char* here = getenv("QV_PANEL_HOST");
    if (here == nullptr) {
        // The parent: one child per host, each in its own bundle.
        std::string self = std::filesystem::read_symlink("/proc/self/exe");
        for (const char* host : {kApp, kAction, kOther}) {
            SCOPED_TRACE(host);
            std::string dir = std::string(getenv("HOME")) + "/" + host + ".app";
            std::string macos = dir + "/Contents/MacOS";
            ASSERT_EQ(
                std::system(("mkdir -p '" + macos + "' && cp '" + self + "' '" + macos + "/panel'").c_str()),
                0);
            std::ofstream(dir + "/Contents/Info.plist")
                << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
                << "<key>CFBundleIdentifier</key><string>" << host << "</string>\n"
                << "<key>CFBundleExecutable</key><string>panel</string>\n</dict></plist>\n";
            std::string out = dir + "/out.txt";
            int rc =
                std::system(("QV_PANEL_HOST='" + std::string(host) + "' '" + macos +
                             "/panel' --gtest_filter=PanelRules.TwoSidedOfferInEachHost > '" + out + "' 2>&1")
                                .c_str());
            std::ifstream in(out);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(rc, 0) << text;
            EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
        }
        return;
    }
    // The child: the host must be the one its bundle names.
    ASSERT_EQ(SCMUtility::isQVScanAppActive(), std::string(here) == kApp);
    int rows = 0;
    for (const Case& c : cases) {
        if (std::string(c.host) != here) {
            continue;
        }
        ++rows;
        SCOPED_TRACE(c.what);
        NSAutoreleasePool pool;
        Panel panel;
        panel.configure(Capabilities(c.flatbed, c.feeder, c.sources));
        panel.panel->updateUIForScanSource(c.source);
        EXPECT_EQ(panel.panel->isDuplexerSupported(), c.offered);
        // Without the offer the binding can never be chosen.
        if (!c.offered) {
            EXPECT_FALSE(panel.panel->duplexBinding()->isEnabled());
        }
    }
    EXPECT_GT(rows, 1);
}

// An option view changes the panel's height by its own: in the scanning application the presets
// box's grandparent (the panel's view) grows, elsewhere its parent (the part a host lays out
// itself); the box grows with it and its rows keep their place under its top. Collapsed in the
// scanning application, the box is shown for the change and hidden again, the grandparent taking
// the recorded box height off and back. Each host's rows run in a copy of this program in a bundle
// with that identifier.
TEST(PanelRules, OptionViewsResizeThePanelInEachHost) {
    const char* kApp = "com.qv.scan.app";
    const char* kAction = "com.qv.scan.action";
    const char* here = getenv("QV_PANEL_HOST");
    if (here == nullptr) {
        std::string self = std::filesystem::read_symlink("/proc/self/exe");
        for (const char* host : {kApp, kAction}) {
            SCOPED_TRACE(host);
            std::string dir = std::string(getenv("HOME")) + "/resize-" + host + ".app";
            std::string macos = dir + "/Contents/MacOS";
            ASSERT_EQ(
                std::system(("mkdir -p '" + macos + "' && cp '" + self + "' '" + macos + "/panel'").c_str()),
                0);
            std::ofstream(dir + "/Contents/Info.plist")
                << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
                << "<key>CFBundleIdentifier</key><string>" << host << "</string>\n"
                << "<key>CFBundleExecutable</key><string>panel</string>\n</dict></plist>\n";
            std::string out = dir + "/out.txt";
            int rc = std::system(
                ("QV_PANEL_HOST='" + std::string(host) + "' '" + macos +
                 "/panel' --gtest_filter=PanelRules.OptionViewsResizeThePanelInEachHost > '" + out + "' 2>&1")
                    .c_str());
            std::ifstream in(out);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(rc, 0) << text;
            EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
        }
        return;
    }
    bool app = std::string(here) == kApp;
    ASSERT_EQ(SCMUtility::isQVScanAppActive(), app);
    NSAutoreleasePool pool;
    Panel panel;
    panel.configure(Capabilities(&kGlass, &kFeeder, {0, 1, 2}));
    SCICPresetUIController* p = panel.panel;
    NSBox* box = p->presetBoxView();
    NSView* parent = p->presetSubView();
    NSView* grand = p->view();
    const double box0 = box->frame().size.height, parent0 = parent->frame().size.height,
                 grand0 = grand->frame().size.height;
    // A row's distance below the box's top.
    auto rowDepth = [&] {
        NSView* content = box->contentView();
        NSRect r = p->scanTypePopUp()->frame();
        return content->frame().size.height - r.origin.y - r.size.height;
    };
    const double depth0 = rowDepth();
    // The option view of each content type and its height: two-sided (170) for documents when the
    // two-sided choice is offered, else the document view (56); the photo and object views (56);
    // none for Automatic.
    auto options = [&](const std::string& type) {
        return type == "Documents"   ? (p->isDuplexerSupported() ? 170.0 : 56.0)
               : type == "Automatic" ? 0.0
                                     : 56.0;
    };
    ASSERT_TRUE(Choose(p->scanSourcePopUp(), "Document Feeder"));
    double last = 0;
    bool sawTwoSided = false;
    for (const char* type : {"Documents", "Pictures", "3D Object", "Automatic", "Documents"}) {
        SCOPED_TRACE(type);
        int notes = panel.owner->host->frameChanges;
        ASSERT_TRUE(Choose(p->scanTypePopUp(), type));
        double h = options(type);
        sawTwoSided = sawTwoSided || h == 170;
        EXPECT_EQ(box->frame().size.height, box0 + h);
        EXPECT_EQ(parent->frame().size.height, parent0 + h);
        EXPECT_EQ(grand->frame().size.height, app ? grand0 + h : grand0);
        EXPECT_EQ(rowDepth(), depth0);
        EXPECT_EQ(panel.owner->boxRect.size.height, box0 + h);
        EXPECT_FALSE(box->isHidden());
        if (h != last) {
            EXPECT_GT(panel.owner->host->frameChanges, notes); // the host lays itself out again
        }
        last = h;
    }
    EXPECT_TRUE(sawTwoSided);
    const double shown = last;
    // Collapsed: the disclosure off and the box taken away.
    p->disclosureButton()->setState(NSOffState);
    p->collapsePresetUI();
    EXPECT_EQ(box->isHidden(), app);
    const double collapsed = app ? grand0 + shown - (box0 + shown) : grand0;
    EXPECT_EQ(grand->frame().size.height, collapsed);
    // A change of option view while collapsed stays collapsed, by the new box height.
    ASSERT_TRUE(Choose(p->scanTypePopUp(), "Automatic"));
    EXPECT_EQ(box->isHidden(), app);
    EXPECT_EQ(panel.owner->boxRect.size.height, box0);
    EXPECT_EQ(grand->frame().size.height, app ? grand0 - box0 : grand0);
    p->disclosureButton()->setState(NSOnState);
    p->expandPresetUI();
    EXPECT_FALSE(box->isHidden());
    EXPECT_EQ(grand->frame().size.height, grand0);
    EXPECT_EQ(box->frame().size.height, box0);
    EXPECT_EQ(rowDepth(), depth0);
}

TEST(PanelRules, ResolutionWarningOptimisationAndEnabledControls) {
    NSAutoreleasePool pool;
    Unit four{{75, 150, 300, 600, 1200}, {0, 1, 2, 3, 4}, false, "{8.5, 14}"};
    Panel panel;
    panel.configure(Capabilities(&four, &kFeeder, {0, 1, 2}));
    SCICPresetUIController* p = panel.panel;
    // A preset's resolution that the list lacks: the last smaller one, else the first.
    for (auto [asked, shown] : {std::pair<UInt64, const char*>{400, "300"}, {50, "75"}, {1200, "1200"}}) {
        SCMPreset* preset = NSAutorelease(SCMPreset::alloc()->init());
        preset->setScanResolution(asked);
        preset->setScanSource(1);
        p->changeToLastUsedSetting(preset);
        EXPECT_EQ(Selected(p->resolutionPopUp()), shown) << asked;
    }
    // The warning shows above 600, chosen through the pop-up.
    EXPECT_TRUE(Choose(p->resolutionPopUp(), "1200"));
    EXPECT_TRUE(p->showResolutionWarning());
    EXPECT_FALSE(p->warningIcon()->isHidden());
    EXPECT_TRUE(Choose(p->resolutionPopUp(), "600"));
    EXPECT_FALSE(p->showResolutionWarning());
    EXPECT_TRUE(p->warningIcon()->isHidden());

    // The optimisation rule.
    struct Opt {
        long source;
        const char* mode;
        NSUInteger start, selection;
        bool enabled;
    };
    for (Opt o :
         {Opt{1, "Black & White", 0, 1, false}, Opt{1, "Color (48 bit)", 0, 1, false},
          Opt{2, "Color", 1, 0, false}, Opt{1, "Grayscale", 0, 0, true}, Opt{1, "Color", 1, 1, true}}) {
        p->scanSources()->setSelectionIndex(static_cast<NSUInteger>(o.source));
        p->optimization()->setSelectionIndex(o.start);
        if (UTF8(p->scanModePopUp()->titleOfSelectedItem()) == o.mode) {
            p->scanModes()->setSelectionIndex(static_cast<NSUInteger>(NSNotFound));
        }
        EXPECT_TRUE(Choose(p->scanModePopUp(), o.mode)) << o.mode;
        EXPECT_EQ(p->optimization()->selectionIndex(), o.selection) << o.mode << " " << o.source;
        EXPECT_EQ(p->isEnableOptimizeButton(), o.enabled) << o.mode << " " << o.source;
    }
    // A mode list without the selected mode selects its last mode.
    EXPECT_TRUE(Choose(p->scanModePopUp(), "Grayscale (16 bit)"));
    p->setScanModes(Numbers({0, 2, 3}));
    EXPECT_EQ(Selected(p->scanModePopUp()), "Black & White");

    // What each content type enables: source, orientation, resolution, mode, crop.
    struct Type {
        NSUInteger type;
        bool e[5];
    };
    for (Type t : {Type{0, {false, false, false, false, false}}, Type{1, {false, true, true, true, true}},
                   Type{2, {true, true, true, true, true}}, Type{3, {false, false, true, true, false}}}) {
        p->scanTypes()->setSelectionIndex(t.type);
        bool got[5] = {p->sourceEnabledState(), p->orientationEnabledState(), p->resolutionEnabledState(),
                       p->modeEnabledState(), p->cropEnabledState()};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(got[i], t.e[i]) << "type " << t.type << " control " << i;
        }
        EXPECT_EQ(p->scanSourcePopUp()->isEnabled(), t.e[0]);
        EXPECT_EQ(p->cropSizes()->isEnabled(), t.e[4]);
    }
    // The option view follows the type: documents on a device without a duplexer.
    EXPECT_EQ(p->currentMoreOptionView(), p->threeDObjectMoreOptionView());
    p->scanTypes()->setSelectionIndex(2);
    EXPECT_EQ(p->currentMoreOptionView(), p->documentMoreOptionView());
}

TEST(PanelSnapshots, BothSnapshotsOfTheCurrentSettings) {
    struct Case {
        const char* what;
        bool metric;
        bool configured;
        const char* area; // the device's; "" for none
        const char* crop;
        const char* active;   // activePreset's crop size
        const char* lastUsed; // activePresetForLastUsedSettings's
    };
    const Case cases[] = {
        {"item bounds", false, true, "{8.5, 14}", "Item Bounds", "{1, 1}", "{0, 0}"},
        {"no crop, device area", false, true, "{8.5, 11.7}", "None", "{8.5, 11.7}", "{0, 0}"},
        {"no crop, no area, metric", true, false, "", "None", "{8.3, 11.7}", "{0, 0}"},
        {"no crop, no area, US", false, false, "", "None", "{8.5, 11}", "{0, 0}"},
        {"a size", false, true, "{8.5, 14}", "5 x 7 in", "{5, 7}", "{5, 7}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NSAutoreleasePool pool;
        Measure m(c.metric);
        Panel panel;
        SCICPresetUIController* p = panel.panel;
        if (c.configured) {
            Unit glass = kGlass;
            glass.size = c.area;
            panel.configure(Capabilities(&glass, &kFeeder, {0, 1, 2}));
            Set(p, 1, 1, 2, 150);
        } else {
            p->initializePreset();
        }
        ASSERT_TRUE(p->cropSizes()->selectItemWithTitle(Str(c.crop)));
        SCMPreset* a = p->activePreset();
        SCMPreset* l = p->activePresetForLastUsedSettings();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(UTF8(a->cropSize()), c.active);
        EXPECT_EQ(UTF8(l->cropSize()), c.lastUsed);
        if (c.configured) {
            // The control values written over a copy of the current preset.
            for (SCMPreset* s : {a, l}) {
                EXPECT_EQ(s->scanType(), 1);
                EXPECT_EQ(s->scanSource(), 1);
                EXPECT_EQ(s->scanMode(), 2);
                EXPECT_EQ(s->scanResolution(), 150u);
                EXPECT_TRUE(CFEqual(s->name(), CFSTR("Standard")) || UTF8(s->name()) == "STANDARD_PRESET");
            }
        }
    }
}

TEST(PanelSnapshots, BeforeCapabilitiesTheSourceComesFromTheOneNameShown) {
    NSAutoreleasePool pool;
    Panel panel;
    SCICPresetUIController* p = panel.panel;
    // After the wiring: the automatic type alone while the type list is (0, 2); the automatic source.
    EXPECT_EQ(Titles(p->scanTypePopUp()), (std::vector<std::string>{"Automatic"}));
    EXPECT_EQ(Values(p->scanTypeList()), (std::vector<long>{0, 2}));
    EXPECT_EQ(Titles(p->scanSourcePopUp()), (std::vector<std::string>{"Automatic"}));
    EXPECT_EQ(UTF8(p->scanSourceToolTip()), "Where the scanner takes the pages from");
    EXPECT_EQ(UTF8(SCICPresetUIController::localizedStringForString(CFSTR("NO_SUCH_KEY"))), "NO_SUCH_KEY");
    p->initializePreset();
    ASSERT_TRUE(p->selectPresetWithName(CFSTR("Pictures")));
    // Not configured: the lists hold the preset's own values only.
    EXPECT_EQ(Titles(p->scanSourcePopUp()), (std::vector<std::string>{"Scanner Glass"}));
    EXPECT_EQ(Titles(p->resolutionPopUp()), (std::vector<std::string>{"300"}));
    EXPECT_EQ(p->activePresetForLastUsedSettings()->scanSource(), 1);
    EXPECT_EQ(p->activePreset()->scanSource(), 0);
}
