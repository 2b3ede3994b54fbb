// The scan controller's device side with its preset panel: the panel set up from SANE's test device
// and from a simulated scanner that has only a feeder (capabilities fetched through libsane), and
// from the capabilities cache before the device answers. Each case runs in its own process.

#include <capturekit/SCICPresetUIController.h>
#include <capturekit/SCMDeviceOperations.h>
#include <capturekit/SCMPreferenceStore.h>
#include <capturekit/SCScanUIController.h>

#include "appkit_test_util.h"
#include "capturekit_test_util.h"

#include <foundation/NSValue.h>
#include <imagecapture/ICScannerDevice.h>

#include <fstream>
#include <memory>
#include <sys/stat.h>

using namespace appkit_test;
using qvtest::Str;
using qvtest::UTF8;

namespace {

// Stays empty until Environment::SetUp fills it. Nothing that runs during static initialization
// may build a path from it.
std::string gSaneDir;

// Prepares the whole process before the first case: a SANE configuration of its own, a list of
// known models and the environment variables that point to them. All of this has to be in place
// before libsane is first used, because SANE looks up its configuration folder from the
// environment.
class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        // Comes first because each path below is built from this home's root.
        home_ = std::make_unique<qvtest::PrivateHome>();
        gSaneDir = home_->root() + "/sane";
        mkdir(gSaneDir.c_str(), 0755);
        // dll.conf names the backends that SANE's dll backend loads, so only these two can
        // contribute devices. Each stream here is a temporary, so its file is flushed and closed
        // at the end of its own statement, before anything can read it.
        std::ofstream(gSaneDir + "/dll.conf") << "test\nqvsim\n";
        std::ofstream(gSaneDir + "/qvsim.conf") << "model QVSim Simplex\nflatbed 0\n";
        std::ofstream(gSaneDir + "/models.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Models</key><array>
<dict><key>Backend</key><string>test</string><key>Model</key><string>frontend-tester</string>
<key>ModelName</key><string>Test Scanner</string><key>Development</key><true/></dict>
<dict><key>Backend</key><string>qvsim</string><key>Model</key><string>QVSim</string>
<key>ModelName</key><string></string><key>Development</key><true/></dict>
</array></dict></plist>
)";
        setenv("SANE_CONFIG_DIR", gSaneDir.c_str(), 1);
        setenv("QV_SCAN_DEVELOPMENT", "1", 1);
        setenv("QV_SCANNER_MODELS", (gSaneDir + "/models.plist").c_str(), 1);
        // Points CUPS at a socket inside the private home that this setup does not create, so
        // print queues on the machine running the tests stay out of the results.
        setenv("CUPS_SERVER", (home_->root() + "/no-cups.sock").c_str(), 1);
        // LC_ALL overrides every single locale category. Were it left set, the US measurement
        // setting on the next line would have no effect, and the feeder case expects US Letter and
        // US Legal.
        unsetenv("LC_ALL");
        setenv("LC_MEASUREMENT", "en_US.utf8", 1);
        // Created last, so that whatever the application reads from the environment at start-up is
        // already set.
        NSApplication::sharedApplication();
    }
    // Ends the private home here, while the process is still running normally, instead of leaving
    // it to the destruction of static objects.
    void TearDown() override { home_.reset(); }
    std::unique_ptr<qvtest::PrivateHome> home_;
};
// The variable exists only so that its initializer registers the environment before main runs.
// GoogleTest takes ownership of the object, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const gEnv = ::testing::AddGlobalTestEnvironment(new Environment);

// Returns the device with this SANE name once the shared browser has completed a refresh, or null
// if it is not in the list. The wait is limited to 30 seconds and its result is not checked: after
// a timeout the list is searched as it stands, and the caller's assertion reports a missing
// device. The pointer is borrowed from the browser's list.
ICScannerDevice* Device(const std::string& saneName) {
    ICDeviceBrowser* b = ICDeviceBrowser::shared();
    b->setPollInterval(0.2);
    b->start();
    // Atomic, so the completion block may set it from whichever thread it is called on.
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

// Separators become "-", so a single list comparison checks both the titles and the grouping of a
// menu.
std::vector<std::string> Titles(NSPopUpButton* p) {
    std::vector<std::string> out;
    for (const auto& item : p->itemArray()) {
        out.push_back(item->isSeparatorItem() ? "-" : UTF8(item->title()));
    }
    return out;
}

// Turns an array controller's contents into text, so that lists of names and lists of numbers
// compare alike: the number 300 becomes "300". Whatever is not a string is cast to a number
// without a further check, so this is only for controllers that hold those two types.
std::vector<std::string> Names(NSArrayController* c) {
    std::vector<std::string> out;
    for (NSUInteger i = 0; i < c->count(); ++i) {
        id o = c->objectAtIndex(i);
        if (CFGetTypeID(o) == CFStringGetTypeID()) {
            out.push_back(UTF8(static_cast<CFStringRef>(o)));
        } else {
            long v = 0;
            CFNumberGetValue(static_cast<CFNumberRef>(o), kCFNumberLongType, &v);
            out.push_back(std::to_string(v));
        }
    }
    return out;
}

// Gives each case a new controller whose view sits in a visible window. Members are destroyed in
// reverse order, so the window goes first, then the controller, and the pool last; objects
// autoreleased while the first two are torn down still have a pool to go to. panel_ is a plain
// pointer obtained from the controller and must not be used after it.
class PanelDevice : public ::testing::Test {
protected:
    void SetUp() override {
        controller_ = NSRef<SCScanUIController*>::adopt(SCScanUIController::alloc()->init());
        controller_->initializeUI();
        panel_ = controller_->presetUIController();
        // A fatal failure in SetUp makes GoogleTest skip the test body, which is why the cases use
        // panel_ without checking it again.
        ASSERT_NE(panel_, nullptr);
        window_ = NSRef<NSWindow*>::adopt(NSWindow::alloc()->initWithContentRect(
            NSMakeRect(60, 60, 400, 420), NSTitledWindowMask, NSBackingStoreBuffered, false));
        window_->contentView()->addSubview(controller_->view());
        window_->makeKeyAndOrderFront(nullptr);
    }
    void TearDown() override {
        window_->orderOut(nullptr);
        // Lets events left over from hiding the window be handled while the window and the
        // controller still exist.
        Spin(0.1);
    }
    // Builds the record a person would select. A null device stands for a scanner not yet found by
    // image capture, and a null uri leaves the record's URI unset. The record is autoreleased, so
    // it lasts until the pool drains unless something else retains it.
    SCScanDevice* Record(ICScannerDevice* device, const char* uri, const char* name) {
        SCScanDevice* r = NSAutorelease(SCScanDevice::alloc()->init());
        r->setIcDeviceRep(device);
        if (uri != nullptr) {
            r->setUri(Str(uri));
        }
        r->setDeviceName(Str(name));
        return r;
    }
    NSAutoreleasePool pool_;
    NSRef<SCScanUIController*> controller_;
    SCICPresetUIController* panel_ = nullptr;
    NSRef<NSWindow*> window_;
};

} // namespace

TEST_F(PanelDevice, TheTestDeviceFillsThePanelAndTheCache) {
    ICScannerDevice* device = Device("test:0");
    ASSERT_NE(device, nullptr);
    controller_->didSelectDevice(NSId(Record(device, "test://device", "Test Scanner")));
    // Capabilities arrive after didSelectDevice has returned, so the case has to wait. The second
    // condition asks for more than one resolution, as a sign that the device's own list is in.
    ASSERT_TRUE(
        RunUntil([&] { return panel_->isConfigured() && panel_->scanResolutions()->count() > 1; }, 60));
    Spin(0.2);
    // The test device has a glass and a feeder: every source and content type.
    EXPECT_EQ(Names(panel_->scanSources()),
              (std::vector<std::string>{"Automatic", "Scanner Glass", "Document Feeder"}));
    EXPECT_EQ(Titles(panel_->scanTypePopUp()),
              (std::vector<std::string>{"Automatic", "Pictures", "Documents", "3D Object"}));
    // Its resolutions run 1 to 1200 dpi in steps of 1: the ends and the standard values between.
    std::vector<std::string> res = Names(panel_->scanResolutions());
    // Stops the case here if the list is empty, because front() and back() below are undefined on
    // an empty vector.
    ASSERT_FALSE(res.empty());
    std::string described;
    // Asks SANE's own command line tool for the range, independently of the code under test. If
    // the test backend ever offered another range, the check of this text would fail and print it,
    // which explains a mismatch in the two ends below.
    qvtest::Run({"sh", "-c", "scanimage -d test:0 -A | grep -- '--resolution'"}, &described);
    EXPECT_NE(described.find("1..1200dpi"), std::string::npos) << described;
    EXPECT_EQ(res.front(), "1");
    EXPECT_EQ(res.back(), "1200");
    // The standard preset's 300 dpi is chosen in the list; the modes are the device's.
    EXPECT_EQ(UTF8(panel_->resolutionPopUp()->titleOfSelectedItem()), "300");
    EXPECT_FALSE(Names(panel_->scanModes()).empty());
    // The capabilities are cached under the device's URI.
    EXPECT_EQ(qvtest::PlistCheck(
                  UTF8(SCMPreferenceStore::path()),
                  {"'test://device' in d['ScanDeviceCapabilities']",
                   "len(d['ScanDeviceCapabilities']['test://device']['supportedScanSources']) == 3"}),
              "");
}

TEST_F(PanelDevice, AFeederOnlyScannerOffersNoPictures) {
    ICScannerDevice* device = Device("qvsim:0");
    ASSERT_NE(device, nullptr);
    controller_->didSelectDevice(NSId(Record(device, "qvsim://feeder", "QVSim")));
    // The device with a glass and a feeder offers four content types. Without Pictures that leaves
    // 4 - 1 = 3, so the count shows when the feeder's capabilities have reached the list.
    ASSERT_TRUE(RunUntil([&] { return panel_->isConfigured() && panel_->scanTypes()->count() == 3; }, 60));
    Spin(0.2);
    EXPECT_EQ(Titles(panel_->scanTypePopUp()),
              (std::vector<std::string>{"Automatic", "Documents", "3D Object"}));
    EXPECT_EQ(Names(panel_->scanSources()), (std::vector<std::string>{"Document Feeder"}));
    EXPECT_EQ(panel_->scanSources()->selectionIndex(), 0u); // index 2 falls back to the only entry
    // Only the paper sizes and no crop stay for the feeder.
    std::vector<std::string> enabled;
    for (const auto& item : panel_->cropSizes()->itemArray()) {
        if (!item->isSeparatorItem() && item->isEnabled()) {
            enabled.push_back(UTF8(item->title()));
        }
    }
    // Tests for a subset: no title outside these three may be enabled, but not all three have to
    // be.
    for (const std::string& t : enabled) {
        EXPECT_TRUE(t == "None" || t == "US Letter" || t == "US Legal") << t;
    }
}

TEST_F(PanelDevice, TheCacheConfiguresThePanelBeforeTheDeviceAnswers) {
    // A cache entry written with percent escapes and other letter case still matches.
    const char* kCached = R"(
import plistlib, sys
caps = {'FlatBed': {'resolutions': [100, 200, 400], 'modes': [0, 2], 'duplexSupported': False,
                    'physicalSize': '{8.5, 11.7}'},
        'supportedScanSources': [1], 'supports3DObjectScan': False}
path = sys.argv[1]
try:
    d = plistlib.load(open(path, 'rb'))
except Exception:
    d = {}
d['ScanDeviceCapabilities'] = {'NET://Scanner%20One': caps}
plistlib.dump(d, open(path, 'wb'))
)";
    std::string path = UTF8(SCMPreferenceStore::path());
    // Everything before the last slash is the folder. It has to exist beforehand, because Python's
    // open creates the file but no missing folders.
    qvtest::Run({"mkdir", "-p", path.substr(0, path.rfind('/'))}, nullptr);
    // With -c, the first argument after the script text is sys.argv[1], here the store's path. The
    // script keeps other keys of an existing store and starts from an empty dictionary if the file
    // cannot be loaded.
    ASSERT_EQ(qvtest::Run({"python3", "-c", kCached, path}, nullptr), 0);
    // No image-capture device yet: the cache answers at once, no discovery is needed.
    controller_->didSelectDevice(NSId(Record(nullptr, "net://scanner one", "Scanner One")));
    // Checked without spinning first: the panel has to be configured by the time didSelectDevice
    // returns.
    EXPECT_TRUE(panel_->isConfigured());
    Spin(0.2);
    EXPECT_EQ(Names(panel_->scanResolutions()), (std::vector<std::string>{"100", "200", "400"}));
    // The cached source list holds only the number 1, which the panel shows as the glass.
    EXPECT_EQ(Names(panel_->scanSources()), (std::vector<std::string>{"Scanner Glass"}));
    // The remembered 300 dpi is not listed: the last resolution is chosen.
    EXPECT_EQ(UTF8(panel_->resolutionPopUp()->titleOfSelectedItem()), "400");
    // A null operation shows that the cache hit kept discovery from being started.
    EXPECT_EQ(controller_->deviceDiscoveryOperation(), nullptr);
}

TEST_F(PanelDevice, CapabilitiesOfADeviceWithoutURIAreAppliedNotCached) {
    SCScanDevice* record = Record(nullptr, nullptr, "No URI");
    // Makes the record current directly. Going through didSelectDevice would bring in the cache
    // and discovery, while this case delivers the capabilities by hand.
    controller_->setCurrentDevice(record);
    const void* rk[] = {CFSTR("resolutions"), CFSTR("modes"), CFSTR("duplexSupported"),
                        CFSTR("physicalSize")};
    int r1 = 150, r2 = 300, m0 = 0;
    // Core Foundation's Create functions return a reference the caller owns. adopt takes it over
    // without another retain, so the single release by NSRef balances it; the same pattern holds
    // for each Create call below.
    NSRef<CFNumberRef> n1 = NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberIntType, &r1));
    NSRef<CFNumberRef> n2 = NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberIntType, &r2));
    NSRef<CFNumberRef> n0 = NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberIntType, &m0));
    const void* rl[] = {n1.get(), n2.get()};
    const void* ml[] = {n0.get()};
    NSRef<CFArrayRef> resolutions =
        NSRef<CFArrayRef>::adopt(CFArrayCreate(nullptr, rl, 2, &kCFTypeArrayCallBacks));
    NSRef<CFArrayRef> modes = NSRef<CFArrayRef>::adopt(CFArrayCreate(nullptr, ml, 1, &kCFTypeArrayCallBacks));
    // Values pair with the keys in rk by position, so the two arrays and the count of 4 have to
    // change together. The standard callbacks retain what is stored, so these C arrays are needed
    // only during the call.
    const void* rv[] = {resolutions.get(), modes.get(), kCFBooleanFalse, CFSTR("{8.5, 11}")};
    NSRef<CFDictionaryRef> unit = NSRef<CFDictionaryRef>::adopt(CFDictionaryCreate(
        nullptr, rk, rv, 4, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    int glass = 1;
    NSRef<CFNumberRef> g = NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberIntType, &glass));
    const void* sl[] = {g.get()};
    NSRef<CFArrayRef> sources =
        NSRef<CFArrayRef>::adopt(CFArrayCreate(nullptr, sl, 1, &kCFTypeArrayCallBacks));
    const void* ck[] = {CFSTR("FlatBed"), CFSTR("supportedScanSources")};
    const void* cv[] = {unit.get(), sources.get()};
    NSRef<CFDictionaryRef> entry = NSRef<CFDictionaryRef>::adopt(CFDictionaryCreate(
        nullptr, ck, cv, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    // A delivery is a dictionary from a device's URI to its capabilities. With no URI to use, the
    // key here is the literal text DeviceURI, and that text must not end up as a key in the cache.
    const void* dk[] = {CFSTR("DeviceURI")};
    const void* dv[] = {entry.get()};
    NSRef<CFDictionaryRef> delivered = NSRef<CFDictionaryRef>::adopt(CFDictionaryCreate(
        nullptr, dk, dv, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    // Set by hand because this case skips didSelectDevice, the call that gets the panel configured
    // in the cases above.
    panel_->setIsConfigured(true);
    controller_->deviceUpdateUIWithDeviceCapabilities(NSId(record), delivered.get());
    Spin(0.2);
    EXPECT_EQ(Names(panel_->scanResolutions()), (std::vector<std::string>{"150", "300"}));
    NSRef<SCPresetDefaults*> defaults = NSRef<SCPresetDefaults*>::adopt(SCPresetDefaults::alloc());
    EXPECT_EQ(defaults->defaultProperties(), nullptr); // nothing cached under "DeviceURI"
    // A single key is no capabilities at all: neither applied nor cached.
    record->setUri(CFSTR("test://one-key"));
    const void* ok[] = {CFSTR("test://one-key")};
    const void* onlySources[] = {CFSTR("supportedScanSources")};
    const void* onlyValues[] = {sources.get()};
    NSRef<CFDictionaryRef> thin = NSRef<CFDictionaryRef>::adopt(
        CFDictionaryCreate(nullptr, onlySources, onlyValues, 1, &kCFTypeDictionaryKeyCallBacks,
                           &kCFTypeDictionaryValueCallBacks));
    const void* tv[] = {thin.get()};
    NSRef<CFDictionaryRef> thinDelivered = NSRef<CFDictionaryRef>::adopt(CFDictionaryCreate(
        nullptr, ok, tv, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    controller_->deviceUpdateUIWithDeviceCapabilities(NSId(record), thinDelivered.get());
    Spin(0.1);
    EXPECT_EQ(defaults->defaultProperties(), nullptr);
    // The values of the earlier delivery remain: a rejected one leaves the lists as they were and
    // does not empty them.
    EXPECT_EQ(Names(panel_->scanResolutions()), (std::vector<std::string>{"150", "300"}));
}

namespace {

// Records the value each change of an observed key announces.
class BindingObserver : public NSKeyValueObserver {
public:
    void observeValueForKeyPath(CFStringRef key, id, CFDictionaryRef change, void*) override {
        CFTypeRef v = change != nullptr ? CFDictionaryGetValue(change, CFSTR("new")) : nullptr;
        // Null has to be tested first, since CFGetTypeID may not be given a null pointer; kCFNull
        // is a single shared object, so comparing addresses is enough. Numbers become their
        // digits, an array of six becomes "[6]", and other types, such as a preset, become
        // "object". Converting at once means no announced value has to be retained.
        std::string text = v == nullptr || v == kCFNull            ? "-"
                           : CFGetTypeID(v) == CFStringGetTypeID() ? UTF8(static_cast<CFStringRef>(v))
                           : CFGetTypeID(v) == CFNumberGetTypeID() ? std::to_string([&] {
                                 long n = 0;
                                 CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongType, &n);
                                 return n;
                             }())
                           : CFGetTypeID(v) == CFArrayGetTypeID()
                               ? "[" + std::to_string(CFArrayGetCount(static_cast<CFArrayRef>(v))) + "]"
                               : "object";
        seen.emplace_back(UTF8(key), text);
    }
    std::vector<std::pair<std::string, std::string>> seen;
};

} // namespace

// The four bindings answer the panel's own values and announce each change of the selection.
TEST_F(PanelDevice, TheBindingsAnswerThePanelsPresetsAndTheirChanges) {
    EXPECT_EQ(SCScanUIController::exposedBindings().size(), 4u);
    BindingObserver observer;
    for (CFStringRef key : SCScanUIController::exposedBindings()) {
        // The observer is a local object registered by address, so it has to be removed from each
        // key before it goes out of scope, as the loop at the end does.
        NSAddObserver(controller_.get(), &observer, key, NSKeyValueObservingOptionNew, nullptr);
    }
    CFArrayRef presets = panel_->availablePresets();
    // With a single preset there would be no other one to pick below.
    ASSERT_GT(CFArrayGetCount(presets), 1);
    long count = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(controller_->valueForKey(CFSTR("presetCount"))),
                     kCFNumberLongType, &count);
    EXPECT_EQ(count, CFArrayGetCount(presets));
    auto names = static_cast<CFArrayRef>(controller_->valueForKey(CFSTR("availablePresetNames")));
    EXPECT_EQ(CFArrayGetCount(names), CFArrayGetCount(presets));
    // A person picks another preset: both selection keys announce it, with the pop-up's title.
    std::string other;
    // Only items that carry a preset qualify, which leaves out separators and commands such as
    // Save. The loop does not stop at the first match, so the last preset that is not selected is
    // the one used.
    for (const auto& item : panel_->presetPopUp()->itemArray()) {
        if (NSObjectCast<SCMPreset>(item->representedObject()) != nullptr &&
            item.get() != panel_->presetPopUp()->selectedItem()) {
            other = UTF8(item->title());
        }
    }
    ASSERT_FALSE(other.empty());
    NSMenuItem* item = panel_->presetPopUp()->itemWithTitle(Str(other));
    panel_->presetPopUp()->itemChosen(item);
    EXPECT_EQ(UTF8(static_cast<CFStringRef>(controller_->valueForKey(CFSTR("selectedPresetName")))), other);
    auto* selected = NSObjectCast<SCMPreset>(controller_->valueForKey(CFSTR("selectedPreset")));
    ASSERT_NE(selected, nullptr);
    // A preset's stored name can differ from the title shown for it, so it is converted to its
    // display name before being compared with the pop-up's title.
    EXPECT_EQ(UTF8(SCScanUIController::displayNameForPresetName(selected->name())), other);
    // Looks for the pair anywhere in the record, so neither the order of the announcements nor a
    // repeated one matters.
    auto saw = [&](const std::string& key, const std::string& value) {
        return std::find(observer.seen.begin(), observer.seen.end(), std::make_pair(key, value)) !=
               observer.seen.end();
    };
    EXPECT_TRUE(saw("selectedPresetName", other));
    EXPECT_TRUE(saw("selectedPreset", "object"));
    // An unknown key yields null here, whereas Cocoa's own key-value coding raises an exception by
    // default.
    EXPECT_EQ(controller_->valueForKey(CFSTR("noSuchKey")), nullptr);
    for (CFStringRef key : SCScanUIController::exposedBindings()) {
        NSRemoveObserver(controller_.get(), &observer, key);
    }
}

// The user's Preferences folder: $XDG_CONFIG_HOME when absolute, else ~/.config; other folders and
// domains are not known here. The hand-over file lives in it.
TEST_F(PanelDevice, TheUsersPreferencesFolderAndTheHandOverFileInIt) {
    std::string home = getenv("HOME");
    const char* xdg = getenv("XDG_CONFIG_HOME");
    // Copied into a string because the pointer from getenv may become invalid once the setenv
    // calls below change the variable.
    std::string savedXdg = xdg != nullptr ? xdg : "";
    struct Case {
        const char* xdg;
        std::string expected;
    };
    // Covers unset, relative and absolute values. The relative one is ignored in favour of
    // ~/.config, while the absolute one is taken as given, even though this test never creates
    // that folder.
    for (const Case& c : {Case{nullptr, home + "/.config"}, Case{"relative/cfg", home + "/.config"},
                          Case{"/elsewhere/cfg", "/elsewhere/cfg"}}) {
        if (c.xdg != nullptr) {
            setenv("XDG_CONFIG_HOME", c.xdg, 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        EXPECT_EQ(UTF8(controller_->findSystemFolderType(SCSystemFolderType::Preferences,
                                                         SCSystemFolderDomain::User)),
                  c.expected)
            << (c.xdg ? c.xdg : "unset");
        // Asked again for each value, which also shows that the path follows the environment and
        // is not remembered from the first call.
        EXPECT_EQ(UTF8(controller_->workflowPreferenceFilePath()),
                  c.expected + "/com.qv.workflow.scaneditparameters.plist");
    }
    EXPECT_EQ(controller_->findSystemFolderType(SCSystemFolderType::Preferences, SCSystemFolderDomain::Local),
              nullptr);
    // The loop ends with the variable at /elsewhere/cfg. Clearing it moves the path back under the
    // home folder, where the file can be created.
    unsetenv("XDG_CONFIG_HOME");
    std::string file = UTF8(controller_->workflowPreferenceFilePath());
    // Checked before and after the file is written, so the answer has to come from the disk each
    // time.
    EXPECT_FALSE(controller_->isWorkflowPreferenceFileFound());
    qvtest::Run({"mkdir", "-p", home + "/.config"}, nullptr);
    std::ofstream(file) << "<plist version=\"1.0\"><dict/></plist>\n";
    EXPECT_TRUE(controller_->isWorkflowPreferenceFileFound());
    unlink(file.c_str());
    if (!savedXdg.empty()) {
        setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    }
}

// Discovery relative to a window brings that window to the front as key first (the browser itself
// is not opened from the main thread outside the scanning application).
TEST_F(PanelDevice, DiscoveryRelativeToAWindowMakesItKeyFirst) {
    NSWindow* other = NSAutorelease(NSWindow::alloc()->initWithContentRect(
        NSMakeRect(200, 200, 200, 100), NSTitledWindowMask, NSBackingStoreBuffered, false));
    other->makeKeyAndOrderFront(nullptr);
    Spin(0.1);
    // Unless the other window holds key status first, the checks below could pass without the call
    // having done anything.
    ASSERT_TRUE(other->isKeyWindow());
    controller_->initateDeviceDiscoveryRelativeToWindow(window_);
    Spin(0.1);
    EXPECT_TRUE(window_->isKeyWindow());
    EXPECT_TRUE(window_->isVisible());
    EXPECT_FALSE(other->isKeyWindow());
    controller_->initateDeviceDiscoveryRelativeToWindow(nullptr); // no window: nothing to bring up
    EXPECT_TRUE(window_->isKeyWindow());
    other->orderOut(nullptr);
}

namespace {

// Stands in for the controller's host and keeps the height of each frame it is told about, in
// order, so the test can check both the values and the number of messages.
class FrameHost : public NSObject {
    QV_OBJECT_CLASS(FrameHost)
public:
    void frameSizeDidChange(id frame) {
        NSRect r{};
        NSValueGetRect(frame, &r);
        heights.push_back(r.size.height);
    }
    std::vector<double> heights;
};

const NSClass& FrameHost::classObject() {
    // Built once, on the first call. The selector text, colon included, is what links a message to
    // the C++ method, so renaming the method alone does not change what the controller can send.
    static const NSClass c = NSClass::make<FrameHost, NSObject>("PanelDeviceFrameHost")
                                 .method<&FrameHost::frameSizeDidChange>("frameSizeDidChange:");
    return c;
}

} // namespace

// The panel's disclosure button hides the presets box and takes the box height recorded at load off
// the view, and shows it again with that height back; the head stays at the view's top, and the host
// is told the view's frame each time.
TEST_F(PanelDevice, TheDisclosureButtonHidesAndShowsThePresetsBox) {
    auto host = NSRef<FrameHost*>::adopt(FrameHost::alloc());
    controller_->setDelegate(NSId(host.get()));
    NSButton* disclosure = controller_->presetsDisclosureButton();
    ASSERT_NE(disclosure, nullptr);
    EXPECT_EQ(disclosure->state(), NSOnState);
    NSView* view = controller_->view();
    const double height = view->frame().size.height;
    const double box = controller_->presetsControlsBoxRect().size.height;
    // The arithmetic below relies on the recorded height being the box's present one, so this is
    // confirmed before the first click.
    EXPECT_EQ(box, controller_->presetsBox()->frame().size.height);
    // Measures the gap between the view's top and the scanner pop-up's top edge. Y runs upward, so
    // a top edge is origin plus height. With a view 400 high, the main view at 100 and a pop-up at
    // 250 that is 26 high, the gap is 400 - 376 = 24. Taking off a box of 100 gives 300 and 0, and
    // 300 - 276 is again 24.
    auto headTop = [&] {
        NSRect r = panel_->scannerPopUp()->frame();
        return view->frame().size.height -
               (panel_->presetMainView()->frame().origin.y + r.origin.y + r.size.height);
    };
    const double top = headTop();
    disclosure->performClick(nullptr);
    EXPECT_EQ(disclosure->state(), NSOffState);
    EXPECT_TRUE(controller_->presetHiddenState());
    EXPECT_EQ(view->frame().size.height, height - box);
    EXPECT_EQ(headTop(), top);
    disclosure->performClick(nullptr);
    EXPECT_EQ(disclosure->state(), NSOnState);
    EXPECT_FALSE(controller_->presetHiddenState());
    EXPECT_EQ(view->frame().size.height, height);
    EXPECT_EQ(controller_->presetsBox()->frame().size.height, box);
    EXPECT_EQ(headTop(), top);
    // Comparing the whole list also rules out extra messages: one for each click and none for
    // setting the delegate.
    EXPECT_EQ(host->heights, (std::vector<double>{height - box, height}));
    // The host is local and is released at the end of this test, before the fixture's controller,
    // so the controller must not keep pointing to it.
    controller_->setDelegate(nullptr);
}
