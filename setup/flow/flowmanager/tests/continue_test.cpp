// The flow manager's Continue on a host window (offscreen) against printersim: the features the steps
// need, what the device reports disabled, the steps that go with them, the warning sheet and what its
// end does (the device clock, the device details, the flow moving on), as the device received it; and
// the principal without a model, without a device address, and its sub-plug-ins given and taken back.

#include <flowmanager/STKSetupManagerController.h>
#include <flowmanager/STKSetupManagerInterface.h>

#include <installerplugin/STKConstants.h>
#include <installerplugin/STKPluginHost.h>

#include <appkit/NSAlert.h>
#include <appkit/NSApplication.h>
#include <appkit/NSButton.h>
#include <appkit/NSWindow.h>

#include <foundation/NSAutoreleasePool.h>

#include <printersim/PrinterSimProcess.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The setup assistant's window: the plug-in's sheets hang on it; moves of the flow are counted.
class WindowHost : public STKPluginHost {
public:
    // The shared application has to exist before a window is made. The window is owned by the host
    // and released in the destructor, so a host must outlive the principal whose sheets hang on
    // it.
    WindowHost() {
        NSApplication::sharedApplication();
        window = NSWindow::alloc()->initWithContentRect(NSMakeRect(100, 100, 640, 460), NSTitledWindowMask,
                                                        NSBackingStoreBuffered, false);
        window->makeKeyAndOrderFront(nullptr);
    }
    ~WindowHost() override { window->release(); }
    void pluginPageDidChange(STKBasePlugin*) override {}
    void pluginGotoNext(STKBasePlugin*) override { ++forwards; }
    void pluginGotoPrevious(STKBasePlugin*) override {}
    void pluginLoadNamed(STKBasePlugin*, CFStringRef) override {}
    id mainWindow() override { return NSId(window); }
    STKHostApplication hostApplication() const override { return STKHostApplication::setupAssistant; }
    void writeLog(const char*) override {}
    NSWindow* window = nullptr;
    int forwards = 0;
};

// Runs while the program's statics are initialised, before any test body, so the platform choice
// and both bundles are in place when the first window or localized string is needed. The last
// argument of setenv is 0, so a platform already set in the environment wins.
const bool gSetUp = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const void* keys[] = {kCFBundleIdentifierKey};
    const void* values[] = {CFSTR("com.qv.SetupAssistant")};
    CFDictionaryRef entries = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                                 &kCFTypeDictionaryValueCallBacks);
    QVBundleSetMainBundle(nullptr, entries);
    CFRelease(entries);
    CFURLRef url =
        CFURLCreateWithFileSystemPath(nullptr, CFSTR(QV_FLOWMANAGER_BUNDLE), kCFURLPOSIXPathStyle, true);
    CFBundleCreate(nullptr, url); // its strings, found by its identifier; kept for the process
    CFRelease(url);
    return true;
}();

using qv::cf::UTF8;

// Turns the step list into comparable text, with both flags folded into the title: a step with
// hasUI and needToLoad false reads "Printer Queue (no UI) (not loaded)". Each entry must carry
// both flags, since CFEqual does not take null. A null list gives an empty vector.
std::vector<std::string> Titles(CFArrayRef list) {
    std::vector<std::string> out;
    for (CFIndex i = 0; list && i < CFArrayGetCount(list); ++i) {
        auto e = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, i));
        CFTypeRef ui = CFDictionaryGetValue(e, CFSTR("hasUI")),
                  load = CFDictionaryGetValue(e, CFSTR("needToLoad"));
        out.push_back(UTF8(CFDictionaryGetValue(e, CFSTR("Title"))) +
                      (CFEqual(ui, kCFBooleanFalse) ? " (no UI)" : "") +
                      (CFEqual(load, kCFBooleanFalse) ? " (not loaded)" : ""));
    }
    return out;
}

// What the device received: settings types, and the questions by name.
std::vector<std::string> Received(const printersimtest::PrinterSim& sim) {
    std::vector<std::string> out;
    CFArrayRef all = sim.received();
    for (CFIndex i = 0; all && i < CFArrayGetCount(all); ++i) {
        auto r = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(all, i));
        // A question becomes its name, followed by a space and its features joined with commas if
        // it has some; "DisabledFeatures" about A and B reads "DisabledFeatures A,B". The order
        // and repeats are kept, so the tests check them as well.
        if (CFTypeRef q = CFDictionaryGetValue(r, CFSTR("Device Question"))) {
            std::string features;
            if (auto f = static_cast<CFArrayRef>(CFDictionaryGetValue(r, CFSTR("Features")))) {
                for (CFIndex j = 0; j < CFArrayGetCount(f); ++j) {
                    features += (j ? "," : "") + UTF8(CFArrayGetValueAtIndex(f, j));
                }
            }
            out.push_back(UTF8(q) + (features.empty() ? "" : " " + features));
        } else {
            // What is not a question is a settings message and is shown by its type number alone,
            // such as "31".
            long type = 0;
            CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(r, CFSTR("Settings Type"))),
                             kCFNumberLongType, &type);
            out.push_back(std::to_string(type));
        }
    }
    return out;
}

// Builds the model a host would pass in. An empty address leaves the device URI out altogether,
// which is how a test gets a device that cannot be reached. The result is autoreleased, so the
// caller needs a pool that outlives its use.
CFMutableDictionaryRef Model(const std::string& address) {
    CFMutableDictionaryRef model = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    CFMutableDictionaryRef device = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                              &kCFTypeDictionaryValueCallBacks);
    if (!address.empty()) {
        CFStringRef uri = CFStringCreateWithCString(nullptr, ("socket://" + address + "/?bidi").c_str(),
                                                    kCFStringEncodingUTF8);
        CFDictionarySetValue(device, kSTKDeviceURI, uri);
        CFRelease(uri);
    }
    CFDictionarySetValue(device, kSTKModelName, CFSTR("Flow Test All Steps"));
    long usb = 1;
    CFNumberRef conn = CFNumberCreate(nullptr, kCFNumberLongType, &usb);
    CFDictionarySetValue(device, kSTKConnectionType, conn);
    CFRelease(conn);
    CFDictionarySetValue(model, kSTKDeviceDictionary, device);
    // The model retains the device dictionary, so the reference from its creation is given up
    // here.
    CFRelease(device);
    CFDictionarySetValue(model, kSTKCanCheckEligibility, kCFBooleanTrue);
    return static_cast<CFMutableDictionaryRef>(const_cast<void*>(CFAutorelease(model)));
}

// The steps of "Flow Test All Steps" for a USB device with Wi-Fi on the setup assistant.
const std::vector<std::string> kSteps = {"Cirrel Offer",    "Agreements",       "Wireless Setup",
                                         "Firmware Update", "Web Services",     "Printer Queue",
                                         "Desktop Widget",  "Photo Software",   "Setup_Scan",
                                         "Disc Labels",     "Web Registration", "Environment (not loaded)"};

// One device answer and what Continue must make of it. The steps are those listed after Continue,
// and disabledFeatures is in the order of the question, not of the answer: BothScans has the
// device name ScanToNetworkFolderFeature first, yet ScanToEmailFeature is expected first.
struct Case {
    const char* name;
    const char* disabled; // the scenario's array body
    bool warning;
    std::vector<std::string> steps;
    std::vector<std::string> disabledFeatures;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// The scan cases belong together: ScanToEmailFeature alone changes nothing and gives no warning,
// and Setup_Scan goes only when ScanToNetworkFolderFeature is disabled with it. Wireless takes
// four of the twelve steps away and keeps Printer Queue without UI and not loaded, so a step can
// change as well as vanish.
const Case kCases[] = {
    {"OnlyScanToEmail", "<string>ScanToEmailFeature</string>", false, kSteps, {"ScanToEmailFeature"}},
    {"Nothing", "", false, kSteps, {}},
    {"Wireless",
     "<string>IOManagementWirelessFeature</string>",
     true,
     {"Agreements", "Firmware Update", "Printer Queue (no UI) (not loaded)", "Desktop Widget",
      "Photo Software", "Disc Labels", "Web Registration", "Environment (not loaded)"},
     {"IOManagementWirelessFeature"}},
    {"BothScans",
     "<string>ScanToNetworkFolderFeature</string><string>ScanToEmailFeature</string>",
     true,
     {"Cirrel Offer", "Agreements", "Wireless Setup", "Firmware Update", "Web Services", "Printer Queue",
      "Desktop Widget", "Photo Software", "Disc Labels", "Web Registration", "Environment (not loaded)"},
     {"ScanToEmailFeature", "ScanToNetworkFolderFeature"}},
    {"WebPrinting",
     "<string>CirrelFeature</string>",
     true,
     {"Agreements", "Wireless Setup", "Firmware Update", "Printer Queue", "Desktop Widget", "Photo Software",
      "Setup_Scan", "Disc Labels", "Web Registration", "Environment (not loaded)"},
     {"CirrelFeature"}},
    // Fax is asked about only because the file names a fax driver; no step goes, yet the warning shows.
    {"FaxOfTheDriver", "<string>FaxDeviceFeature</string>", true, kSteps, {"FaxDeviceFeature"}},
};

class Continue : public ::testing::TestWithParam<Case> {};

// Follows one Continue from the untouched step list to the final model. With a warning, the clock
// and details must wait for the OK click; without one, they are done when the call returns. Both
// ways must end with the same messages at the device.
TEST_P(Continue, DropsTheStepsOfDisabledFeaturesAndWarns) {
    NSAutoreleasePool pool;
    const Case& c = GetParam();
    printersimtest::PrinterSim sim(
        "<dict><key>Adaptors</key><array><dict><key>AdaptorID</key><string>wifi0</string></dict></array>"
        "<key>DeviceInfo</key><dict><key>Model Name</key><string>Flow Test All Steps</string>"
        "<key>Serial Number</key><string>SN-4711</string></dict>"
        "<key>DisabledFeatures</key><array>" +
        std::string(c.disabled) + "</array></dict>");
    ASSERT_TRUE(sim.ready());
    WindowHost host;
    // The host is current only while the principal is made. Later calls still reach this window
    // and its counter, so the principal has to take the host up during its creation.
    STKBasePlugin::setCurrentHost(&host);
    NSRef<STKSetupManagerInterface*> principal =
        NSRef<STKSetupManagerInterface*>::adopt(static_cast<STKSetupManagerInterface*>(
            STKSetupManagerInterface::alloc()->initWithModel(Model(sim.address()))));
    STKBasePlugin::setCurrentHost(nullptr);
    ASSERT_TRUE(principal->isPluginValid());
    // initWithModel turns all four buttons off, so none may be enabled at this point.
    for (int b = 1; b <= 4; ++b) {
        EXPECT_FALSE(principal->isButtonEnabled(b));
    }
    // The device has not been asked for its disabled features yet, so the full list is expected
    // even in cases that lose steps later.
    EXPECT_EQ(Titles(principal->getSubPlugins()), kSteps);
    // These four messages are sent before Continue is pressed. The simulator's record only grows,
    // so the later expectations start with the same four.
    EXPECT_EQ(Received(sim), (std::vector<std::string>{"46", "28", "FeatureState", "FeatureState"}));

    SInt32 result = principal->performButton1Action();
    // All features go out in a single question. CirrelFeature stands in it twice, so repeats are
    // expected to stay in the list that is sent.
    const std::string asked = "DisabledFeatures CirrelFeature,IOManagementWirelessFeature,CirrelFeature,"
                              "ScanToEmailFeature,ScanToNetworkFolderFeature,FaxDeviceFeature";
    // In the warning cases this is taken before the OK click but read after it, so the details
    // written when the sheet ends must land in this same dictionary.
    CFDictionaryRef model = principal->model();
    if (c.warning) {
        EXPECT_EQ(result, kPluginResultStay);
        NSWindow* sheet = host.window->attachedSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(principal->performButton1Action(), kPluginResultStay); // while the sheet is up
        // The question was sent once in spite of two presses, and neither the clock nor the
        // details request has gone out while the sheet waits.
        EXPECT_EQ(Received(sim),
                  (std::vector<std::string>{"46", "28", "FeatureState", "FeatureState", asked}));
        EXPECT_EQ(host.forwards, 0);
        // The sheet's one button; the flow goes on after it.
        NSButton* ok = nullptr;
        // Looks only at the direct subviews of the sheet and picks the button by its title, so a
        // different title or a nested button would fail the assertion below.
        for (const auto& v : sheet->contentView()->subviews()) {
            if (auto* b = dynamic_cast<NSButton*>(v.get()); b && UTF8(b->title()) == "OK") {
                ok = b;
            }
        }
        ASSERT_NE(ok, nullptr);
        // The click runs the sheet's end handler before it returns, so the checks that follow need
        // no event loop. The flow moves through the host here, because the press itself had
        // already answered Stay.
        ok->performClick(nullptr);
        EXPECT_EQ(host.window->attachedSheet(), nullptr);
        EXPECT_EQ(host.forwards, 1);
    } else {
        EXPECT_EQ(result, kPluginResultContinue);
        EXPECT_EQ(host.window->attachedSheet(), nullptr);
    }
    // The clock message, 31, comes before the details request, 17, in both branches, matching the
    // order of the two calls in performButton1Action.
    EXPECT_EQ(Received(sim),
              (std::vector<std::string>{"46", "28", "FeatureState", "FeatureState", asked, "31", "17"}));
    // A second call gives a list that reflects the device's answer, so a host has to fetch the
    // steps again after Continue.
    EXPECT_EQ(Titles(principal->getSubPlugins()), c.steps);
    std::vector<std::string> disabled;
    auto list = static_cast<CFArrayRef>(CFDictionaryGetValue(model, kSTKDeviceDisabledFeatures));
    ASSERT_NE(list, nullptr);
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
        disabled.push_back(UTF8(CFArrayGetValueAtIndex(list, i)));
    }
    EXPECT_EQ(disabled, c.disabledFeatures);
    // The device clock went with this computer's time; the details are what the device answered.
    auto clock = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(sim.received(), 5));
    // Index 5 is the sixth message: four from the set-up, then the question at index 4, then the
    // clock. A further message before it would shift this index.
    auto date = static_cast<CFDateRef>(CFDictionaryGetValue(clock, CFSTR("Device Clock")));
    ASSERT_NE(date, nullptr);
    // A minute of tolerance, in seconds, covers the time between sending the clock and this check.
    EXPECT_NEAR(CFDateGetAbsoluteTime(date), CFAbsoluteTimeGetCurrent(), 60);
    auto details = static_cast<CFDictionaryRef>(CFDictionaryGetValue(model, kSTKDeviceDetails));
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(UTF8(CFDictionaryGetValue(details, CFSTR("Serial Number"))), "SN-4711");
    EXPECT_EQ(UTF8(CFDictionaryGetValue(details, CFSTR("Model Name"))), "Flow Test All Steps");
    // The scenario's DeviceInfo has no such key; the value must equal the address that Model put
    // into the device URI.
    EXPECT_EQ(UTF8(CFDictionaryGetValue(details, CFSTR("Device IP"))), sim.address());
}

// The case name becomes the last part of the test's name, so it must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(DisabledFeatures, Continue, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// With a null model initWithModel returns before it makes a controller, so both getters must
// answer null and no host or simulator is needed.
TEST(Principal, WithoutAModelIsNotValid) {
    NSAutoreleasePool pool;
    NSRef<STKSetupManagerInterface*> principal = NSRef<STKSetupManagerInterface*>::adopt(
        static_cast<STKSetupManagerInterface*>(STKSetupManagerInterface::alloc()->initWithModel(nullptr)));
    EXPECT_FALSE(principal->isPluginValid());
    EXPECT_EQ(principal->model(), nullptr);
    EXPECT_EQ(principal->getSubPlugins(), nullptr);
}

// Without a URI, Continue must neither warn nor stop the flow. The list of disabled features is
// still written, but empty, while the details are left out entirely, so readers of the model have
// to expect a missing entry there.
TEST(Principal, WithoutADeviceAddressContinueGoesStraightOn) {
    NSAutoreleasePool pool;
    WindowHost host;
    STKBasePlugin::setCurrentHost(&host);
    NSRef<STKSetupManagerInterface*> principal = NSRef<STKSetupManagerInterface*>::adopt(
        static_cast<STKSetupManagerInterface*>(STKSetupManagerInterface::alloc()->initWithModel(Model(""))));
    STKBasePlugin::setCurrentHost(nullptr);
    EXPECT_EQ(principal->performButton1Action(), kPluginResultContinue);
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(
                  CFDictionaryGetValue(principal->model(), kSTKDeviceDisabledFeatures))),
              0);
    EXPECT_EQ(CFDictionaryGetValue(principal->model(), kSTKDeviceDetails), nullptr);
    EXPECT_EQ(host.window->attachedSheet(), nullptr);
}

TEST(Principal, GivesItsStepsAndTakesBackWhatTheHostKept) {
    NSAutoreleasePool pool;
    printersimtest::PrinterSim sim("<dict/>");
    ASSERT_TRUE(sim.ready());
    WindowHost host;
    // Kept in a variable because the test plays the host's part and changes this model after
    // handing it over.
    CFMutableDictionaryRef shared = Model(sim.address());
    STKBasePlugin::setCurrentHost(&host);
    NSRef<STKSetupManagerInterface*> principal = NSRef<STKSetupManagerInterface*>::adopt(
        static_cast<STKSetupManagerInterface*>(STKSetupManagerInterface::alloc()->initWithModel(shared)));
    STKBasePlugin::setCurrentHost(nullptr);
    CFArrayRef steps = principal->getSubPlugins();
    ASSERT_NE(steps, nullptr);
    // Compares pointers, not contents: the model must hold the very array that getSubPlugins
    // returned.
    EXPECT_EQ(CFDictionaryGetValue(principal->model(), kSTKSubPluginsListForPluginManagerKey), steps);
    // The writes stay in the plug-in's copy until the host takes its model.
    EXPECT_EQ(CFDictionaryGetValue(shared, kSTKSubPluginsListForPluginManagerKey), nullptr);
    // Null although the plug-in's own copy holds the list: the lookup goes to the host's model,
    // which has no such entry yet.
    EXPECT_EQ(principal->removeSubPlugins(), nullptr);
    CFDictionarySetValue(shared, kSTKSubPluginsListForPluginManagerKey, steps); // the host kept them
    // Now that the host's model has the list, the same array comes back.
    EXPECT_EQ(principal->removeSubPlugins(), steps);
    auto emptied = static_cast<CFDictionaryRef>(
        CFDictionaryGetValue(principal->model(), kSTKSubPluginsListForPluginManagerKey));
    // The entry is not removed but replaced by an empty dictionary, so code that reads this key
    // must check the type before treating the value as an array.
    ASSERT_NE(emptied, nullptr);
    EXPECT_EQ(CFGetTypeID(emptied), CFDictionaryGetTypeID());
    EXPECT_EQ(CFDictionaryGetCount(emptied), 0);
}

} // namespace
