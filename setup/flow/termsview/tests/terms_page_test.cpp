// The agreements page in the setup host's window, followed by a page that reads the model back: every
// combination of the model's inputs ("kSTKSkipWebServiceOpt-in", "CirrelOfferSelected", the device's
// disabled features, and what the host offers: the installer's products, the device-setup file
// elsewhere) with every way through the choices (the coupled web-services and automatic-update
// radios, register, skip confirmed, skip refused), checked against the page's rules written out here;
// the page hidden on the setup assistant; More Info and the privacy statement; the model in the log
// without its secrets.

#include <installerplugin/STKPrivacyWindowController.h>
#include <installerplugin/STKSetupHostWindow.h>

#include <appkit/NSApplication.h>
#include <appkit/NSWindow.h>

#include <foundation/NSAutoreleasePool.h>

#include <qv_config.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using qv::cf::UTF8;

// The host bundle of this process (its "Supported Products" change from case to case), on Qt's
// offscreen platform unless the run names another.
std::string gHost;
// Runs before main. gHost is defined above it, and within one source file dynamic initialisation
// follows definition order, so the string is already constructed when this assigns it. Keep that
// order if the two are moved.
[[maybe_unused]] const bool gSetUp = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    char tmpl[] = "/tmp/terms-host-XXXXXX";
    // mkdtemp writes the generated name over the six X's, so the template has to be a writable
    // array and not a pointer to a literal.
    if (mkdtemp(tmpl) == nullptr) {
        return false;
    }
    gHost = tmpl;
    fs::create_directories(gHost + "/Contents/Resources/English.lproj");
    fs::create_directories(gHost + "/Contents/Supported Products");
    // copy_file creates no parent folders, hence the two create_directories calls first. This
    // overload throws on failure, and an exception out of a static initialiser ends the process
    // before a test has run.
    fs::copy_file(QV_TEST_HOST_BUNDLE_SOURCE "/Contents/Info.plist", gHost + "/Contents/Info.plist");
    fs::copy_file(QV_TEST_HOST_BUNDLE_SOURCE "/Contents/Resources/English.lproj/Localizable.strings",
                  gHost + "/Contents/Resources/English.lproj/Localizable.strings");
    fs::copy_file(QV_TEST_HOST_BUNDLE_SOURCE "/Contents/Resources/PrivacyStatement.rtf",
                  gHost + "/Contents/Resources/PrivacyStatement.rtf");
    CFStringRef path = CFStringCreateWithCString(nullptr, gHost.c_str(), kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
    QVBundleSetMainBundle(url, nullptr);
    CFRelease(url);
    CFRelease(path);
    // Registered after gHost was constructed, so at exit it runs before gHost is destroyed and can
    // still read the path. The logs that Host writes into the folder go with it.
    std::atexit([] { fs::remove_all(gHost); });
    return true;
}();

// Missing parent folders are created and an existing file is overwritten. The temporary stream is
// closed at the end of its statement, so the text is on disk when the function returns.
void WriteFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

std::string Plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// The installer's products: none of them with web printing, or one deep in the folder. Around it
// files that must not count: a product without it, a text file and a folder named like a product
// that do say YES, and a file that is no property list.
void SetProducts(bool oneHasWebPrinting) {
    // The folder is emptied first so that no product of the previous offer is left over.
    // remove_all accepts a folder that isn't there, and WriteFile creates it again.
    const std::string folder = gHost + "/Contents/Supported Products";
    fs::remove_all(folder);
    // The decoys and the product that counts share this same text, so only a file's name, kind and
    // place can decide whether its YES is taken.
    const std::string yes = Plist("<dict><key>HasQVCirrel</key><true/></dict>");
    WriteFile(folder + "/QV Office 100.plist", Plist("<dict><key>HasQVCirrel</key><false/></dict>"));
    WriteFile(folder + "/Notes.txt", yes);
    // WriteFile creates the parent path, which makes "Folder.plist" a directory with a file inside
    // it.
    WriteFile(folder + "/Folder.plist/Inner.txt", yes);
    WriteFile(folder + "/Broken.plist", "<plist><dict><key>HasQVCirrel</key>");
    if (oneHasWebPrinting) {
        // Two folders down, so a search that looks only at the top of "Supported Products" misses
        // it.
        WriteFile(folder + "/Series/Home/QV Home 300.plist", yes);
    }
}

// What the host offers the web-services view from, besides the model.
struct Offer {
    const char* name;
    STKHostApplication application;
    bool products = false;  // installer: a product with "HasQVCirrel"
    const char* model = ""; // elsewhere: the model name, whose device-setup file is read
    bool offers = false;    // whether the host offers web services for it
};
// In each row the source the host should not consult says the opposite of the expected answer. The
// first installer row has a product but a model with neither step; the second has no product but a
// model with a web services step; the setup assistant rows set products against their result. A
// host reading the wrong source therefore fails. Keep this opposition when adding rows.
const Offer kOffers[] = {
    {"installer, a web printing product", STKHostApplication::installer, true, "Terms Plain", true},
    {"installer, no web printing product", STKHostApplication::installer, false, "Terms Web Services", false},
    {"setup assistant, a web services step", STKHostApplication::setupAssistant, false, "Terms Web Services",
     true},
    {"setup assistant, a web printing step", STKHostApplication::setupAssistant, false, "Terms Web Printing",
     true},
    {"setup assistant, neither step", STKHostApplication::setupAssistant, true, "Terms Plain", false},
    {"setup assistant, no device-setup file", STKHostApplication::setupAssistant, true, "Terms Missing",
     false},
};

// A model boolean: absent, NO or YES.
enum class Flag { absent, no, yes };
// For the skip key, absent and NO must lead to the same pages; running both shows that a missing
// key isn't taken for YES.
const Flag kFlags[] = {Flag::absent, Flag::no, Flag::yes};
const char* FlagName(Flag f) {
    return f == Flag::absent ? "absent" : f == Flag::no ? "NO" : "YES";
}
// Differs from FlagName only for an absent flag: "(none)" is the text expected from the probe
// page, while FlagName serves the trace messages.
std::string Shown(Flag f) {
    return f == Flag::absent ? "(none)" : f == Flag::no ? "NO" : "YES";
}

struct Disabled {
    const char* name;
    std::vector<const char*> features;
    // The expected outcome for the whole set of features, used by the test's own rule and never
    // put into the model.
    bool blocksWebServices;
};
// "ScanToEmailFeature" stands in one blocking and one non-blocking row, so it must not block by
// itself. Position matters as well: the logging test takes the last row as kDisabled[3].
const Disabled kDisabled[] = {
    {"none", {}, false},
    {"web printing", {"CirrelFeature"}, true},
    {"wireless", {"ScanToEmailFeature", "IOManagementWirelessFeature"}, true},
    {"fax and scan to e-mail", {"FaxDeviceFeature", "ScanToEmailFeature"}, false},
};

// The ways through the web-services view: the radios clicked, what the four radios then show (the
// coupling), and whether the answer is yes.
struct WebChoice {
    const char* name;
    // Button titles in the order they are clicked; the order counts because each click can change
    // the other pair of radios.
    std::vector<std::string> clicks;
    std::vector<std::string> controls;
    // One answer covers both web services and automatic updates, because the coupling lets the two
    // end only as both yes or both no.
    bool yes;
};
// These titles serve both as the argument of "click" and as part of the expected "controls" lines,
// so they must match the page's wording exactly.
const char kWSYes[] = "Yes, turn on web services", kWSNo[] = "No, not now",
           kAUYes[] = "Yes, install updates automatically",
           kAUNo[] = "No, do not install updates automatically";
// Builds the four lines that "controls" should print, in page order. Only the automatic-update
// pair can be disabled. For example, Controls(false, true, false, true, false) gives "( )" before
// the web services yes, "(*)" before its no, then "( )" and "(*)" before the two update choices,
// both ending in ", disabled".
std::vector<std::string> Controls(bool ws, bool wsNo, bool au, bool auNo, bool auEnabled) {
    auto mark = [](bool on) { return std::string(on ? "(*) " : "( ) "); };
    const std::string d = auEnabled ? "" : ", disabled";
    return {"control: " + mark(ws) + kWSYes, "control: " + mark(wsNo) + kWSNo,
            "control: " + mark(au) + kAUYes + d, "control: " + mark(auNo) + kAUNo + d};
}
// The second and third choices end with the same two radios on; what tells them apart is that
// declining updates directly leaves the update radios enabled.
const std::vector<WebChoice>& WebChoices() {
    static const std::vector<WebChoice> choices = {
        // Yes turns automatic updates on with it.
        {"web services yes", {kWSYes}, Controls(true, false, true, false, true), true},
        // No turns them off and takes the choice away.
        {"web services no", {kWSNo}, Controls(false, true, false, true, false), false},
        // Declining automatic updates declines web services.
        {"yes, then automatic updates no", {kWSYes, kAUNo}, Controls(false, true, false, true, true), false},
        // Allowing automatic updates first chooses web services too.
        {"automatic updates yes", {kAUYes}, Controls(true, false, true, false, true), true},
    };
    return choices;
}

// A refused skip is not an end in itself: the walk then registers, so the next page should see the
// same answer as for registers.
enum class Registration { registers, skipConfirmed, skipRefused };
const Registration kRegistrations[] = {Registration::registers, Registration::skipConfirmed,
                                       Registration::skipRefused};
const char* RegistrationName(Registration r) {
    return r == Registration::registers       ? "register"
           : r == Registration::skipConfirmed ? "skip, Yes"
                                              : "skip, No";
}

// The sheet on one line as the "sheet" command prints it: title, message and buttons separated by
// " | ". It is compared whole, so a change of wording in the page has to be made here too.
const char kSkipSheet[] =
    "sheet: Skip product registration? | Registered printers get support notices and offers that fit "
    "them. You can register later from the printer's software. | Yes | No";

// The string is autoreleased: callers don't release it, and an autorelease pool must be in place.
// It lives until that pool drains unless something, such as a dictionary, retains it.
CFStringRef Str(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
}

// Absent means nothing is written; a key that is already there is not removed. The function
// therefore suits a freshly made model.
void SetFlag(CFMutableDictionaryRef model, const char* key, Flag f) {
    if (f != Flag::absent) {
        CFDictionarySetValue(model, Str(key), f == Flag::yes ? kCFBooleanTrue : kCFBooleanFalse);
    }
}

// The caller owns the returned model and has to release it. A null disabled leaves the feature key
// out altogether, whereas the "none" row stores an empty list, which is a different input for the
// page.
CFMutableDictionaryRef MakeModel(const std::string& modelName, Flag skip, Flag offer,
                                 const Disabled* disabled) {
    CFMutableDictionaryRef model = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    CFMutableDictionaryRef device = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                              &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(device, CFSTR("Model Name"), Str(modelName));
    CFDictionarySetValue(model, CFSTR("DeviceDictionary"), device);
    // The model's value callbacks have retained the device dictionary, so giving up this reference
    // leaves the model as its holder. It remains mutable, which the logging test uses to add a
    // password later.
    CFRelease(device);
    SetFlag(model, "kSTKSkipWebServiceOpt-in", skip);
    SetFlag(model, "CirrelOfferSelected", offer);
    if (disabled != nullptr) {
        CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (const char* f : disabled->features) {
            CFArrayAppendValue(list, Str(f));
        }
        CFDictionarySetValue(model, CFSTR("STKDeviceDisabledFeatures"), list);
        CFRelease(list);
    }
    return model;
}

// The setup host's window over the agreements page and the probe page after it.
class Host {
public:
    // Opens the window and starts the flow at once, so a test finds the first page already
    // showing. Tests release their own reference to the model straight afterwards and reach it
    // through model() from then on. The default bundles put the probe directly after the
    // agreements page.
    Host(CFMutableDictionaryRef model, STKHostApplication application,
         std::vector<std::string> bundles = {"termsview.plugin", "OptInProbe.plugin"}) {
        window_ = STKSetupHostWindow::alloc()->initWithModel(
            model, std::vector<std::string>{QV_TERMSVIEW_PLUGINS_DIR, QV_TERMS_PROBE_DIR}, bundles,
            application);
        // The counter gives each Host of the run its own file, so log() never returns lines from
        // an earlier case.
        log_ = gHost + "/host-" + std::to_string(++count_) + ".log";
        // Set before start(), because the first page loads during the start and what it logs on
        // loading has to reach this file.
        window_->flow().setLogFile(log_);
        window_->start();
    }
    // Takes the window off the screen before giving up the reference that alloc returned in the
    // constructor.
    ~Host() {
        window_->window()->orderOut(nullptr);
        window_->release();
    }
    // Sends one text command to the window and splits what it prints into lines. A final newline
    // adds no empty line, and a command that prints nothing gives an empty vector.
    std::vector<std::string> run(const std::string& command) {
        std::ostringstream out;
        window_->runCommand(command, out);
        std::vector<std::string> lines;
        std::istringstream in(out.str());
        for (std::string l; std::getline(in, l);) {
            lines.push_back(l);
        }
        return lines;
    }
    // Only the first line is returned, or an empty string when there was no output, so a silent
    // command fails a comparison instead of reading past the end.
    std::string one(const std::string& command) {
        std::vector<std::string> lines = run(command);
        return lines.empty() ? "" : lines.front();
    }
    // One line of the page ("plugin: ", "subtitle: ", "content: ", "button1: " ...), without its label.
    std::string page(const std::string& label) {
        // Asks the window afresh on each call, so the answer is the page as it is now. The label
        // must include its colon and space; if no line starts with it, the result reads like "(no
        // plugin: )", which shows up clearly in a failed comparison.
        for (const std::string& l : run("show")) {
            if (l.compare(0, label.size(), label) == 0) {
                return l.substr(label.size());
            }
        }
        return "(no " + label + ")";
    }
    // The live dictionary that the pages share, not a copy: the walks clear the earlier answers
    // through it. The caller doesn't own it.
    CFMutableDictionaryRef model() { return window_->flow().model(); }
    STKSetupHostWindow* window() { return window_; }
    // The host's log so far.
    std::string log() const {
        // Opens the file again on each call, so it returns what has been written up to that
        // moment.
        std::ifstream in(log_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    STKSetupHostWindow* window_;
    std::string log_;
    static inline int count_ = 0;
};

const char kContinueOn[] = "\"Continue\" enabled shown", kContinueOff[] = "\"Continue\" disabled shown";
const char kWebSubtitle[] = "Web services and automatic updates",
           kRegistrationSubtitle[] = "Product registration";

// Automatic updates always repeat the web services answer, and the offer is expected to come
// through as it went in. Probe(true, false, Flag::absent) gives "web services YES, automatic
// updates YES, registration NO, offer (none)".
std::string Probe(bool webServices, bool registration, Flag offer) {
    const char* ws = webServices ? "YES" : "NO";
    return std::string("web services ") + ws + ", automatic updates " + ws + ", registration " +
           (registration ? "YES" : "NO") + ", offer " + Shown(offer);
}

} // namespace

// Each combination of inputs gets one window, and all walks for it go through that window one
// after another, so the test also covers going back and choosing again.
TEST(AgreementsPage, EveryModelInputWithEveryChoiceReadBackByTheNextPage) {
    NSAutoreleasePool pool;
    NSApplication::sharedApplication();
    int walks = 0;
    for (const Offer& offer : kOffers) {
        // Done once per offer and before its windows open, since nothing in the inner loops
        // changes the products.
        SetProducts(offer.products);
        for (Flag skip : kFlags) {
            for (Flag cirrel : kFlags) {
                for (const Disabled& disabled : kDisabled) {
                    // The page's rule: all three conditions must hold. The flag named cirrel is
                    // left out on purpose, as it must not affect the view. With a web printing
                    // product in the installer, skip absent and fax disabled, the view is offered;
                    // change skip to YES and it isn't.
                    const bool offered = skip != Flag::yes && !disabled.blocksWebServices && offer.offers;
                    const std::string where = std::string(offer.name) + "; skip " + FlagName(skip) +
                                              "; offer " + FlagName(cirrel) + "; disabled " + disabled.name;
                    SCOPED_TRACE(where);
                    // Declared before the Host, so the window is destroyed first and the pool
                    // drains after it. Without a pool per case, the autoreleased strings of all
                    // 216 cases would pile up until the test ends.
                    NSAutoreleasePool casePool;
                    CFMutableDictionaryRef model = MakeModel(offer.model, skip, cirrel, &disabled);
                    Host host(model, offer.application);
                    CFRelease(model);
                    // ASSERT ends the whole test, not just this case. It is used where a wrong
                    // page would make the steps after it meaningless; the other checks use EXPECT
                    // and carry on.
                    ASSERT_EQ(host.page("plugin: "), "termsview.plugin");
                    EXPECT_EQ(host.page("title: "), "Your Choices");

                    std::vector<WebChoice> webChoices =
                        offered ? WebChoices() : std::vector<WebChoice>{{"not offered", {}, {}, false}};
                    bool first = true;
                    for (const WebChoice& web : webChoices) {
                        for (Registration registration : kRegistrations) {
                            SCOPED_TRACE(std::string(web.name) + "; " + RegistrationName(registration));
                            ++walks;
                            // Each walk starts from a model without answers.
                            for (const char* key : {"STKWebServicesOptIn", "STKAllowAutomaticDeviceUpdates",
                                                    "STKWebRegistrationOptIn"}) {
                                // Taken out while the host still runs, since the previous walk
                                // left its answers in this same model. The "(none)" checks after a
                                // refused skip rely on it. Removing a key that isn't there does
                                // nothing, so the first walk is unaffected.
                                CFDictionaryRemoveValue(host.model(), Str(key));
                            }
                            if (!first) {
                                // Back from the probe to the registration view; Go Back shows the
                                // web-services view again, reset, or (without it) leaves the page,
                                // which the host enters again as the flow's first.
                                ASSERT_EQ(host.one("press 2"), "press 2 -> 0");
                                ASSERT_EQ(host.page("subtitle: "), kRegistrationSubtitle);
                                if (offered) {
                                    EXPECT_EQ(host.one("press 2"), "press 2 -> -4000");
                                } else {
                                    EXPECT_EQ(host.one("press 2"), "press 2 -> 0");
                                    EXPECT_EQ(host.page("plugin: "), "termsview.plugin");
                                }
                            }
                            first = false;
                            if (offered) {
                                ASSERT_EQ(host.page("subtitle: "), kWebSubtitle);
                                // No radio is on and the update pair is enabled, even after a walk
                                // whose "No, not now" had disabled it. This is what shows that
                                // coming back resets the view.
                                EXPECT_EQ(host.run("controls"), Controls(false, false, false, false, true));
                                EXPECT_EQ(host.page("button1: "), kContinueOff);
                                EXPECT_EQ(host.page("button4: "), "\"More Info\" enabled hidden");
                                for (const std::string& c : web.clicks) {
                                    EXPECT_EQ(host.one("click " + c), "click " + c + " -> done");
                                }
                                EXPECT_EQ(host.run("controls"), web.controls);
                                EXPECT_EQ(host.page("button1: "), kContinueOn);
                                EXPECT_EQ(host.one("press 1"), "press 1 -> -4000");
                                // The registration view, reset.
                                EXPECT_EQ(host.run("controls"),
                                          (std::vector<std::string>{"control: ( ) Register my printer",
                                                                    "control: ( ) Skip registration"}));
                                EXPECT_EQ(host.page("button1: "), kContinueOff);
                            }
                            ASSERT_EQ(host.page("subtitle: "), kRegistrationSubtitle);
                            EXPECT_EQ(host.page("button4: "), "\"More Info\" enabled shown");
                            if (registration == Registration::registers) {
                                EXPECT_EQ(host.one("click Register my printer"),
                                          "click Register my printer -> done");
                                EXPECT_EQ(host.one("press 1"), "press 1 -> 0");
                            } else {
                                EXPECT_EQ(host.one("click Skip registration"),
                                          "click Skip registration -> done");
                                EXPECT_EQ(host.page("button1: "), kContinueOn);
                                // Continue with skip chosen doesn't leave the page yet; it puts up
                                // the sheet, and the walk can only go on once that has been
                                // answered.
                                EXPECT_EQ(host.one("press 1"), "press 1 -> -4000");
                                EXPECT_EQ(host.one("sheet"), kSkipSheet);
                                if (registration == Registration::skipConfirmed) {
                                    // Yes on the sheet leaves the page by itself: no second press
                                    // of Continue follows before the probe is expected.
                                    EXPECT_EQ(host.one("click Yes"), "click Yes -> done");
                                } else {
                                    EXPECT_EQ(host.one("click No"), "click No -> done");
                                    // The page stays with nothing written.
                                    EXPECT_EQ(host.one("sheet"), "sheet: none");
                                    EXPECT_EQ(host.page("subtitle: "), kRegistrationSubtitle);
                                    EXPECT_EQ(host.one("model STKWebRegistrationOptIn"),
                                              "model STKWebRegistrationOptIn = (none)");
                                    // The web services choice may have been made on the previous
                                    // view, yet it isn't in the model here: no answer is written
                                    // until the page is left.
                                    EXPECT_EQ(host.one("model STKWebServicesOptIn"),
                                              "model STKWebServicesOptIn = (none)");
                                    EXPECT_EQ(host.one("click Register my printer"),
                                              "click Register my printer -> done");
                                    EXPECT_EQ(host.one("press 1"), "press 1 -> 0");
                                }
                            }
                            // The next page reads the answers from the shared model.
                            ASSERT_EQ(host.page("plugin: "), "OptInProbe.plugin");
                            // Only a confirmed skip gives registration NO; a refused one ended in
                            // registering and counts as YES. Where the view was not offered, both
                            // web answers must read NO.
                            EXPECT_EQ(host.page("content: "),
                                      Probe(offered && web.yes, registration != Registration::skipConfirmed,
                                            cirrel));
                        }
                    }
                }
            }
        }
    }
    // 216 model inputs: 36 offer the web-services view (3 offers x skip absent or NO x 3 x 2 features),
    // with 12 walks each; the other 180 have 3 each.
    EXPECT_EQ(walks, 36 * 12 + 180 * 3);
}

TEST(AgreementsPage, HiddenOnTheSetupAssistantWhenTheFlowComesFromTheWirelessSetup) {
    NSAutoreleasePool pool;
    NSApplication::sharedApplication();
    SetProducts(true);
    // The page is passed over only when both conditions hold: the setup assistant as host and the
    // key set to YES. The other rows each break one of them.
    const struct {
        STKHostApplication application;
        Flag direct; // "loadSelectDeviceDirectlyFromWSOW"
        const char* first;
    } table[] = {
        {STKHostApplication::setupAssistant, Flag::yes, "OptInProbe.plugin"},
        {STKHostApplication::setupAssistant, Flag::no, "termsview.plugin"},
        {STKHostApplication::setupAssistant, Flag::absent, "termsview.plugin"},
        {STKHostApplication::installer, Flag::yes, "termsview.plugin"},
        {STKHostApplication::firmwareUpdater, Flag::yes, "termsview.plugin"},
    };
    for (const auto& row : table) {
        // An application may have no title; the check keeps a null string away from UTF8 and
        // leaves that part of the trace empty.
        SCOPED_TRACE(std::string(STKSetupHostWindow::titleForApplication(row.application)
                                     ? UTF8(STKSetupHostWindow::titleForApplication(row.application))
                                     : "") +
                     ", direct " + FlagName(row.direct));
        CFMutableDictionaryRef model = MakeModel("Terms Web Services", Flag::absent, Flag::absent, nullptr);
        SetFlag(model, "loadSelectDeviceDirectlyFromWSOW", row.direct);
        Host host(model, row.application);
        CFRelease(model);
        EXPECT_EQ(host.page("plugin: "), row.first);
    }
}

TEST(AgreementsPage, MoreInfoAndThePrivacyStatement) {
    NSAutoreleasePool pool;
    NSApplication::sharedApplication();
    // The installer offers web services only with such a product, and this test needs the
    // web-services view to come first.
    SetProducts(true);
    CFMutableDictionaryRef model = MakeModel("Terms Plain", Flag::absent, Flag::absent, nullptr);
    Host host(model, STKHostApplication::installer);
    CFRelease(model);
    ASSERT_EQ(host.page("subtitle: "), kWebSubtitle);
    // The privacy statement opens from either view and closes as the page moves on.
    NSWindow* privacy = STKPrivacyWindowController::privacyWindowController()->window();
    EXPECT_EQ(host.one("click Privacy Statement"), "click Privacy Statement -> done");
    EXPECT_TRUE(privacy->isVisible());
    EXPECT_EQ(host.one("click " + std::string(kWSYes)), "click " + std::string(kWSYes) + " -> done");
    EXPECT_EQ(host.one("press 1"), "press 1 -> -4000");
    // More Info: the bundle's document in a sheet with OK; the page stays.
    EXPECT_EQ(host.one("press 4"), "press 4 -> 0");
    std::string sheet = host.one("sheet");
    EXPECT_NE(sheet.find("Why register?"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("Nothing is sent until you fill in that form."), std::string::npos) << sheet;
    // The buttons come last in the sheet's line, so its final four characters show that it ends
    // with OK.
    EXPECT_EQ(sheet.substr(sheet.size() - 4), "| OK") << sheet;
    EXPECT_EQ(host.one("click OK"), "click OK -> done");
    EXPECT_EQ(host.one("sheet"), "sheet: none");
    EXPECT_EQ(host.page("subtitle: "), kRegistrationSubtitle);
    // Before the skip alert the statement closes.
    EXPECT_TRUE(privacy->isVisible());
    EXPECT_EQ(host.one("click Skip registration"), "click Skip registration -> done");
    // The statement has to close on this press, while the sheet's question is still open, and not
    // only after an answer.
    EXPECT_EQ(host.one("press 1"), "press 1 -> -4000");
    EXPECT_FALSE(privacy->isVisible());
    EXPECT_EQ(host.one("click No"), "click No -> done");
    // Leaving forwards closes it too.
    EXPECT_EQ(host.one("click Privacy Statement"), "click Privacy Statement -> done");
    EXPECT_TRUE(privacy->isVisible());
    EXPECT_EQ(host.one("click Register my printer"), "click Register my printer -> done");
    EXPECT_EQ(host.one("press 1"), "press 1 -> 0");
    EXPECT_FALSE(privacy->isVisible());
    // The yes given on the first view has outlasted More Info and the refused skip, and automatic
    // updates follow it without having been clicked.
    EXPECT_EQ(host.page("content: "), Probe(true, true, Flag::absent));
}

TEST(AgreementsPage, TheModelIsLoggedWithoutItsSecrets) {
    NSAutoreleasePool pool;
    NSApplication::sharedApplication();
    SetProducts(true);
    // The last row, fax and scan to e-mail: it puts a feature name in the model for the log check
    // below, and it doesn't block web services, so the "No, not now" click finds its view.
    CFMutableDictionaryRef model = MakeModel("Terms Plain", Flag::absent, Flag::absent, &kDisabled[3]);
    // Secrets at the top, in the device and deeper: a device password, a Wi-Fi key, a PIN, a proxy
    // passphrase.
    auto device = static_cast<CFMutableDictionaryRef>(
        const_cast<void*>(CFDictionaryGetValue(model, CFSTR("DeviceDictionary"))));
    CFDictionarySetValue(device, CFSTR("Admin Password"), CFSTR("terms-secret-password"));
    CFMutableDictionaryRef network = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                               &kCFTypeDictionaryValueCallBacks);
    // An ordinary value beside a secret. The log must still show it, so leaving out the whole
    // network dictionary would not pass.
    CFDictionarySetValue(network, CFSTR("SSID"), CFSTR("Home"));
    CFDictionarySetValue(network, CFSTR("Security Key"), CFSTR("terms-secret-wifi-key"));
    CFMutableDictionaryRef proxy = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(proxy, CFSTR("Proxy Passphrase"), CFSTR("terms-secret-passphrase"));
    // Places the passphrase two dictionaries below the model, so hiding keys only at the top or
    // one level down is not enough.
    CFDictionarySetValue(network, CFSTR("Proxy"), proxy);
    CFRelease(proxy);
    CFDictionarySetValue(model, CFSTR("Network Info"), network);
    CFRelease(network);
    CFDictionarySetValue(model, CFSTR("Device PIN"), CFSTR("terms-secret-pin"));
    Host host(model, STKHostApplication::installer);
    CFRelease(model);
    EXPECT_EQ(host.one("click " + std::string(kWSNo)), "click " + std::string(kWSNo) + " -> done");
    EXPECT_EQ(host.one("press 1"), "press 1 -> -4000");
    EXPECT_EQ(host.one("click Register my printer"), "click Register my printer -> done");
    EXPECT_EQ(host.one("press 1"), "press 1 -> 0");
    // Read after the page has been left, so that it holds both dumps of the model, the one at load
    // and the one after the answers were written.
    const std::string log = host.log();
    // "STKWebRegistrationOptIn = true" can't come from the dump at load, as the model starts
    // without that key; finding it shows that the later dump has the answers.
    for (const char* line : {"Model at load:", "Disabled Features:", "Model after updating with Opt-ins:",
                             "FaxDeviceFeature", "SSID = Home", "STKWebRegistrationOptIn = true"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    for (const char* secret :
         {"terms-secret-password", "terms-secret-wifi-key", "terms-secret-passphrase", "terms-secret-pin"}) {
        // Searches the entire log, so a secret fails the test wherever it was written and not just
        // inside the two dumps.
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
    }
    // The page did keep them: only the log leaves them out.
    EXPECT_EQ(host.one("model Device PIN"), "model Device PIN = ********");
}
