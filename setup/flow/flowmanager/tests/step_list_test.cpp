// The flow manager's step list: each rule set over the device-setup files of tests/data (every kind
// of entry, a few entries, the web printing offer after the agreements, the web services by either
// name, a step whose plug-in is nowhere, a broken file, no file, a "../" model name) and devices
// that printersim plays (Wi-Fi or not, an administrator password or not, direct printing and
// cartridge protection off or on), compared with the rules written out again below.
//
// The host application comes from QV_FLOW_TEST_AS ("installer", "setup-assistant" or
// "firmware-updater"): the program is run once for each, as the main bundle is made once a process.

#include <flowmanager/STKSetupManagerController.h>

#include <installerplugin/STKConstants.h>
#include <installerplugin/STKPluginHost.h>

#include <foundation/NSAutoreleasePool.h>

#include <printersim/PrinterSimProcess.h>
#include <qv_config.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ---- the process's host ----

STKHostApplication ApplicationFromEnvironment() {
    // An unset variable and an unknown name both end up as the setup assistant, so a misspelt
    // value runs that host's cases without a complaint.
    const char* as = std::getenv("QV_FLOW_TEST_AS");
    std::string a = as ? as : "setup-assistant";
    return a == "installer"          ? STKHostApplication::installer
           : a == "firmware-updater" ? STKHostApplication::firmwareUpdater
                                     : STKHostApplication::setupAssistant;
}

// The controller's view of its host. The tests ask for the list and walk no pages, so the page and
// log calls do nothing and hostApplication is the one answer that matters.
class TestHost : public STKPluginHost {
public:
    explicit TestHost(STKHostApplication app) : app_(app) {}
    void pluginPageDidChange(STKBasePlugin*) override {}
    void pluginGotoNext(STKBasePlugin*) override {}
    void pluginGotoPrevious(STKBasePlugin*) override {}
    void pluginLoadNamed(STKBasePlugin*, CFStringRef) override {}
    id mainWindow() override { return nullptr; }
    STKHostApplication hostApplication() const override { return app_; }
    void writeLog(const char*) override {}

private:
    STKHostApplication app_;
};

// Set up while the program's globals are initialised, before gtest runs any test, so the main
// bundle, the process host and the flow manager's bundle are in place when the first controller is
// made. The value also tells Rules and the hand-written lists which host to expect.
const STKHostApplication gApp = [] {
    STKHostApplication app = ApplicationFromEnvironment();
    const void* keys[] = {kCFBundleIdentifierKey};
    const void* values[] = {STKHostBundleIdentifier(app)};
    CFDictionaryRef entries = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                                 &kCFTypeDictionaryValueCallBacks);
    QVBundleSetMainBundle(nullptr, entries);
    CFRelease(entries);
    STKPluginHost::setProcessHost(new TestHost(app)); // for the process
    // The flow manager's bundle is found by its identifier for its strings (its code is linked here).
    CFURLRef url =
        CFURLCreateWithFileSystemPath(nullptr, CFSTR(QV_FLOWMANAGER_BUNDLE), kCFURLPOSIXPathStyle, true);
    CFBundleCreate(nullptr, url); // kept for the process
    CFRelease(url);
    return app;
}();

// ---- entries ----

struct Entry {
    // An absent entry is kept apart from an empty one: the rules drop entries without a title in
    // several places, and Text prints them differently.
    std::optional<std::string> title, plugin;
    std::optional<bool> hasUI, needToLoad;
};

using qv::cf::UTF8;

// Used for the entries of the file and for those of the controller's list, so both sides of the
// comparison are read in the same way.
Entry EntryOf(CFDictionaryRef d) {
    Entry e;
    if (CFTypeRef t = CFDictionaryGetValue(d, CFSTR("Title"))) {
        e.title = UTF8(t);
    }
    if (CFTypeRef p = CFDictionaryGetValue(d, CFSTR("PluginName"))) {
        e.plugin = UTF8(p);
    }
    if (CFTypeRef h = CFDictionaryGetValue(d, CFSTR("hasUI"))) {
        // A value that is present but not the boolean true counts as NO; an absent key leaves the
        // flag unset, which Text shows as "-".
        e.hasUI = CFEqual(h, kCFBooleanTrue);
    }
    if (CFTypeRef n = CFDictionaryGetValue(d, CFSTR("needToLoad"))) {
        e.needToLoad = CFEqual(n, kCFBooleanTrue);
    }
    return e;
}

// Title, plug-in, then hasUI and needToLoad in that order: "Environment | ecoinfo.plugin | YES NO"
// is a step with a page that need not be loaded.
std::string Text(const Entry& e) {
    auto b = [](const std::optional<bool>& v) { return v ? (*v ? "YES" : "NO") : "-"; };
    return (e.title ? *e.title : "(no title)") + " | " + (e.plugin ? *e.plugin : "-") + " | " + b(e.hasUI) +
           " " + b(e.needToLoad);
}

// The "Setup Plugins" of a model's file, read here on their own; none when the name cannot name a
// file or the file is missing or broken.
std::optional<std::vector<Entry>> FileEntries(const std::string& model) {
    // "../Flow Test Escape" is turned away by its first character, before a path is made from it.
    // The slash test catches names that leave the directory further on.
    if (model.empty() || model[0] == '.' || model.find('/') != std::string::npos) {
        return std::nullopt;
    }
    // A missing file reads as no bytes and goes through the parser like a broken one; both end at
    // the null check below.
    std::ifstream in(std::string(QV_ROOT_PREFIX) + "/Library/Application Support/Quorvane/Device Setup/" +
                     model + ".plist");
    std::stringstream s;
    s << in.rdbuf();
    std::string bytes = s.str();
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    CFRelease(data);
    // No file and a file without steps are different results: Rules stops early for the first in
    // two of its three rule sets, while an empty list is walked as usual.
    if (plist == nullptr) {
        return std::nullopt;
    }
    std::vector<Entry> out;
    auto list = static_cast<CFArrayRef>(
        CFDictionaryGetValue(static_cast<CFDictionaryRef>(plist), CFSTR("Setup Plugins")));
    // A file without "Setup Plugins" gives a null list, which the condition turns into no entries.
    for (CFIndex i = 0; list && i < CFArrayGetCount(list); ++i) {
        out.push_back(EntryOf(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, i))));
    }
    // The entries hold strings of their own by now, so the property list can go.
    CFRelease(plist);
    return out;
}

// ---- the cases ----

struct Case {
    // Becomes part of the gtest name, so it has to be unique and made of letters, digits and
    // underscores.
    const char* name;
    const char* model;
    // The rules walk the file's entries for 1, 2 and 5. Another value, such as the 3 of
    // AllStepsAnotherConnection, matches none of these branches.
    long conn;        // "DeviceDictionary"/STKConnectionType
    long chosen = -1; // "SetupSelectDeviceConnectionType"/STKConnectionType; -1 absent
    // These four describe the device and go into the simulator's scenario; the members after them
    // go into the model.
    bool wifi = true, password = false, directOff = false, cartridgeOff = false;
    // The rules look at the bit of value 8 alone, and on the installer alone: 0 selects the short
    // list there, 8 the walk over the file.
    long installOption = 0;
    bool eligible = true, skipOffer = false, cirrelSelected = false, registrationKnown = false;
    // Three states, since a missing answer and a NO are written differently into the model,
    // although the rules here treat both as not agreed.
    int allowAuto = -1, webServices = -1; // -1 absent, 0 NO, 1 YES
};

// The values are given by position, and the hand-written lists at the end pick cases by index (1,
// 3, 5, 9, 10 and 13), so a new case belongs at the end. As an example,
// AllStepsUSBChoosingWirelessOptions has connection 1, choice 7 and install option 8, with
// allowAuto 0 and webServices 1. On the installer it therefore drops a fwupdate.plugin entry and
// keeps a netoptin.plugin one.
const Case kCases[] = {
    {"AllStepsUSBWithWiFi", "Flow Test All Steps", 1, -1, true, false, true, true},
    {"AllStepsUSBWithoutWiFi", "Flow Test All Steps", 1, -1, false, false, false, true, 0, false},
    {"AllStepsNetworkSkippingTheOffer", "Flow Test All Steps", 2, -1, true, false, true, false, 8, false,
     true},
    {"AllStepsUSBWithAPassword", "Flow Test All Steps", 1, -1, true, true},
    {"AllStepsNetworkWithAPassword", "Flow Test All Steps", 2, -1, true, true, false, false, 8, true, false,
     false, true},
    {"AllStepsThirdKindChoosingWireless", "Flow Test All Steps", 5, 7, true, false, true, true, 8},
    {"AllStepsUSBRecommendedAndOffer", "Flow Test All Steps", 1, -1, true, false, false, false, 8, true,
     false, true},
    {"AllStepsUSBChoosingWirelessOptions", "Flow Test All Steps", 1, 7, true, false, false, false, 8, true,
     false, false, false, 0, 1},
    {"AllStepsAnotherConnection", "Flow Test All Steps", 3, 7},
    {"MinimalUSBWithWiFi", "Flow Test Minimal", 1},
    {"MinimalUSBWithoutWiFi", "Flow Test Minimal", 1, -1, false},
    {"MinimalUSBChosenUSB", "Flow Test Minimal", 1, 1},
    {"CirrelSetupNetworkOffer", "Flow Test Cirrel Setup", 2, -1, true, false, false, false, 0, true, false,
     true, true},
    {"OfferAfterTermsNetwork", "Flow Test Offer After Terms", 2},
    {"MissingPluginNetwork", "Flow Test Missing Plugin", 2, -1, true, false, false, false, 8},
    {"MissingPluginUSBNoQueueUI", "Flow Test Missing Plugin", 1, -1, false},
    {"BrokenFileUSB", "Flow Test Broken", 1},
    {"NoFileUSB", "Flow Test No Such Model", 1},
    {"EscapingNameUSB", "../Flow Test Escape", 1},
};

// ---- the rules, written out again ----

// The flow manager bundle's English titles.
std::string Localized(const std::string& title) {
    static const std::map<std::string, std::string> table = {
        {"QV Albumique", "Photo Software"}, {"Widget", "Desktop Widget"}, {"QV Discora", "Disc Labels"}};
    // Titles outside the table come back unchanged, so "Printer Queue" may pass through here
    // without effect.
    auto found = table.find(title);
    return found == table.end() ? title : found->second;
}

struct Expected {
    std::vector<Entry> steps;
    // Both flags start as false and the test expects that value in the model, not an absent key,
    // so every early return of Rules still states something that is checked.
    bool skipWebServiceOptIn = false;
    bool passwordProtection = false;
};

// Applied when an entry is added, after its title has been compared, since the rules match the
// file's own titles and not the translated ones.
Entry L(Entry e) {
    if (e.title) {
        e.title = Localized(*e.title);
    }
    return e;
}
// Overrides whatever the file says for both flags; with false the step stays in the list but has
// no page and is not loaded.
Entry Flags(Entry e, bool v) {
    e.hasUI = v;
    e.needToLoad = v;
    return e;
}
// This step and the registration below do not come from the file, so the rules can add them even
// when the file is missing.
const Entry kWireless{"Wireless Setup", "airjoin.plugin", true, true};
const Entry kRegistration{"Web Registration", "webenrol.plugin", true, true};

// An absent value equals nothing, which lets the rules compare a plug-in or title without checking
// first that it is there.
bool Is(const std::optional<std::string>& v, const char* s) {
    return v && *v == s;
}

// Three rule sets, tried in this order. A is the installer's short list when bit 8 of the install
// option is clear; B is for a device with an administrator password; C is the full walk over the
// file. As A comes first, a password there keeps the wireless step away but leaves
// passwordProtection false.
Expected Rules(const Case& c, STKHostApplication app, const std::optional<std::vector<Entry>>& file) {
    Expected x;
    const bool installer = app == STKHostApplication::installer,
               assistant = app == STKHostApplication::setupAssistant;
    // A choice of any kind counts as present, while only 7 means wireless. With 1 chosen
    // (MinimalUSBChosenUSB) neither condition for a wireless step holds.
    const bool chosenPresent = c.chosen >= 0, chosenWireless = c.chosen == 7;
    // A missing file acts as an empty one here so that rule set A can search it; B and C test the
    // file itself.
    const std::vector<Entry> entries = file ? *file : std::vector<Entry>{};
    // Goes by the order of the file, not of the names: if both names of the web services step were
    // present, the entry that stands first in the file would win.
    auto first = [&](std::initializer_list<const char*> names) -> std::optional<Entry> {
        for (const Entry& e : entries) {
            for (const char* n : names) {
                if (Is(e.plugin, n)) {
                    return e;
                }
            }
        }
        return std::nullopt;
    };
    auto& out = x.steps;
    // Each call goes in front of the earlier ones, so of two entries put at the head the later one
    // in the file ends up first.
    auto head = [&](const Entry& e) { out.insert(out.begin(), e); };

    if (installer && (c.installOption & 8) == 0) { // A
        bool added = false;
        // A wireless step added because of the choice leaves added false in this rule set, so on
        // USB the queue below then gets NO NO. Rule set C sets it in both cases.
        if (chosenWireless && c.wifi) {
            out.push_back(kWireless);
        }
        // Needs the absence of a choice, so it cannot add a second wireless step after the one
        // above.
        if (c.conn == 1 && !chosenPresent && c.wifi && !c.password) {
            out.push_back(kWireless);
            added = true;
        }
        if (auto q = first({"queuesetup.plugin"})) {
            // The file's flags stay for a connection other than USB or after the unasked wireless
            // step; otherwise the queue is listed without a page.
            out.push_back(c.conn != 1 || added ? *q : Flags(*q, false));
        }
        // The firmware step goes before the web services step whatever their order in the file.
        if (c.cirrelSelected) {
            if (auto f = first({"fwupdate.plugin"})) {
                out.push_back(*f);
            }
            if (auto w = first({"CirrelSetup.plugin", "netoptin.plugin"})) {
                out.push_back(*w);
            }
        }
        // Taken from the constant and not looked up, so BrokenFileUSB on the installer still gives
        // two steps: the wireless one and this one.
        if (!c.registrationKnown) {
            out.push_back(kRegistration);
        }
        return x;
    }
    if (c.password) { // B
        x.passwordProtection = true;
        // The status is already set at this point, so a password is reported even when there are
        // no steps to list.
        if (!file) {
            return x;
        }
        // Works as a list of what is allowed: an entry that matches no branch for its connection
        // is left out. This is the opposite of rule set C, whose last branch keeps unknown entries
        // on connections 1 and 2.
        for (const Entry& e : entries) {
            if (c.conn == 1) {
                if (Is(e.title, "Printer Queue")) {
                    // On USB the queue loses its page whatever the file says, as rule set B adds
                    // no wireless step; on a network it keeps its own flags.
                    out.push_back(Flags(L(e), false));
                } else if (Is(e.title, "QV Albumique")) {
                    if (c.eligible) {
                        out.push_back(L(e));
                    }
                } else if (Is(e.title, "Web Registration") && !c.registrationKnown) {
                    out.push_back(e);
                } else if (Is(e.plugin, "termsview.plugin") && assistant) {
                    // The agreements go to the front although the file may have them later, and
                    // the web services question is then marked as skipped.
                    head(e);
                    x.skipWebServiceOptIn = true;
                }
            } else if (c.conn == 2) {
                // An entry without a title is dropped here even if it names termsview.plugin; the
                // USB branch above has no such test and would take it by its plug-in.
                if (!e.title) {
                } else if (Is(e.title, "QV Albumique")) {
                    if (c.eligible) {
                        out.push_back(L(e));
                    }
                } else if (Is(e.title, "Printer Queue")) {
                    out.push_back(e);
                } else if (Is(e.title, "Web Registration") && !c.registrationKnown) {
                    out.push_back(e);
                } else if (Is(e.plugin, "termsview.plugin") && assistant) {
                    head(e);
                    x.skipWebServiceOptIn = true;
                }
            } else if (c.conn == 5) {
                if (Is(e.title, "Printer Queue")) {
                    out.push_back(L(e));
                } else if (Is(e.title, "QV Albumique") && c.eligible) {
                    out.push_back(L(e));
                }
            }
        }
        return x;
    }
    // C
    if (!file) {
        // Without a file this rule set lists nothing, not even a wireless step for a USB printer
        // with Wi-Fi.
        return x;
    }
    // Tells whether a wireless step leads the list. On USB this decides much of what follows: the
    // offer, the firmware and web services steps, Setup_Scan and the queue's flags.
    bool added = false;
    // Does not look at the connection, so with a choice of 7 the third kind and even connection 3
    // start with this step.
    if (chosenWireless && c.wifi) {
        out.push_back(kWireless);
        added = true;
    }
    if (c.conn == 1 && !chosenPresent && c.wifi) {
        out.push_back(kWireless);
        added = true;
    }
    // Only an explicit YES counts; absent (-1) and NO (0) give the same result.
    auto yes = [](int v) { return v == 1; };
    for (const Entry& e : entries) {
        // Holds for every connection in this rule set, also for entries whose plug-in would match
        // below.
        if (!e.title) {
            continue;
        }
        // The first branch that matches takes the entry, even if it then adds nothing. The order
        // therefore matters: a step that is not wanted must be caught before the last branch,
        // which adds what is left over.
        if (c.conn == 1) {
            if (Is(e.plugin, "termsview.plugin")) {
                if (assistant && !c.skipOffer) {
                    head(e);
                    // The skip is marked only when no wireless step was added, though the
                    // agreements go to the head either way.
                    if (!added) {
                        x.skipWebServiceOptIn = true;
                    }
                }
            } else if (Is(e.title, "Cirrel Offer")) {
                // The offer needs the wireless step on USB; on a network it is listed without one.
                if (assistant && added && !c.skipOffer) {
                    head(e);
                }
            } else if (Is(e.plugin, "hwguide.plugin")) {
                if (installer) {
                    out.push_back(e);
                }
            } else if (Is(e.plugin, "fwupdate.plugin") || Is(e.title, "Cirrel Setup") ||
                       Is(e.plugin, "netoptin.plugin")) {
                // The web services plug-in goes by its own answer, the firmware step and "Cirrel
                // Setup" by the one on automatic updates.
                int option = Is(e.plugin, "netoptin.plugin") ? c.webServices : c.allowAuto;
                // On the installer these steps need the offer taken or their own YES, on the setup
                // assistant the wireless step is enough, and the firmware updater gets none of
                // them.
                if (installer && added) {
                    if (c.cirrelSelected || yes(option)) {
                        out.push_back(e);
                    }
                } else if (assistant && added) {
                    out.push_back(e);
                }
            } else if (Is(e.title, "Printer Queue")) {
                // Both flags follow the wireless step: YES YES with it, NO NO without it, whatever
                // the file says.
                out.push_back(Flags(L(e), added));
            } else if (Is(e.title, "Sharvo")) {
            } else if (Is(e.title, "Widget")) {
                out.push_back(L(e)); // the system is 10.4 or later
            } else if (Is(e.title, "QV Albumique")) {
                if (c.eligible) {
                    out.push_back(L(e));
                }
            } else if (Is(e.title, "Setup_Scan")) {
                if (added) {
                    out.push_back(e);
                }
            } else if (Is(e.plugin, "directoptin.plugin")) {
                // Offered just while the device reports the feature as off; the next branch does
                // the same for cartridge protection.
                if (c.directOff) {
                    out.push_back(e);
                }
            } else if (Is(e.plugin, "supplylock.plugin")) {
                if (c.cartridgeOff) {
                    out.push_back(e);
                }
            } else if (Is(e.title, "Setup_Fax")) {
            } else {
                // Takes every titled entry not named above. "Sharvo" and "Setup_Fax" have empty
                // branches to keep them from getting here.
                out.push_back(L(e));
            }
        } else if (c.conn == 2) {
            // Agreements and offer share one branch and both go to the head, so their order is
            // reversed: agreements before offer in the file gives the offer first. Unlike on USB,
            // skipWebServiceOptIn stays false.
            if (Is(e.plugin, "termsview.plugin") || Is(e.title, "Cirrel Offer")) {
                if (assistant && !c.skipOffer) {
                    head(e);
                }
            } else if (Is(e.plugin, "hwguide.plugin")) {
                if (installer) {
                    out.push_back(e);
                }
            } else if (Is(e.plugin, "fwupdate.plugin") || Is(e.title, "Cirrel Setup") ||
                       Is(e.plugin, "netoptin.plugin")) {
                int option = Is(e.plugin, "netoptin.plugin") ? c.webServices : c.allowAuto;
                // The same choice as on USB, but without asking for a wireless step.
                if (installer) {
                    if (c.cirrelSelected || yes(option)) {
                        out.push_back(e);
                    }
                } else if (assistant) {
                    out.push_back(e);
                }
            } else if (Is(e.title, "Widget")) {
                // "QV Discora" has an empty branch after this one, so it is dropped on a network,
                // whereas on USB it passes through the last branch as "Disc Labels".
                out.push_back(L(e));
            } else if (Is(e.title, "QV Discora")) {
            } else if (Is(e.title, "QV Albumique")) {
                if (c.eligible) {
                    out.push_back(L(e));
                }
            } else if (Is(e.plugin, "directoptin.plugin")) {
                if (c.directOff) {
                    out.push_back(e);
                }
            } else if (Is(e.plugin, "supplylock.plugin")) {
                if (c.cartridgeOff) {
                    out.push_back(e);
                }
            } else if (Is(e.title, "Setup_Fax")) {
            } else {
                // The printer queue has no branch of its own here and so arrives with the file's
                // flags; Setup_Scan is kept as well.
                out.push_back(L(e));
            }
        } else if (c.conn == 5) {
            // The third kind is a closed list: the queue and, for an eligible device, the photo
            // step. The host makes no difference here.
            if (Is(e.title, "Printer Queue")) {
                out.push_back(L(e));
            } else if (Is(e.title, "QV Albumique") && c.eligible) {
                out.push_back(L(e));
            }
        }
    }
    return x;
}

// ---- running a case ----

std::string Scenario(const Case& c) {
    std::string s = "<dict><key>PasswordProtected</key>" + std::string(c.password ? "<true/>" : "<false/>");
    // Without Wi-Fi the key is left out altogether rather than given an empty list.
    if (c.wifi) {
        s +=
            "<key>Adaptors</key><array><dict><key>AdaptorID</key><string>wifi0</string><key>AdaptorType</key>"
            "<string>WifiEmbedded</string></dict></array>";
    }
    // Both features are reported as supported in every case, so a step that comes or goes depends
    // on Enabled alone.
    auto feature = [](const char* name, bool off) {
        return std::string("<key>") + name + "</key><dict><key>Supported</key><true/><key>Enabled</key>" +
               (off ? "<false/>" : "<true/>") + "</dict>";
    };
    s += "<key>Features</key><dict>" + feature("DirectPrint", c.directOff) +
         feature("CartridgeProtection", c.cartridgeOff) + "</dict></dict>";
    return s;
}

// The three helpers return autoreleased objects, so a caller needs an NSAutoreleasePool in scope;
// both tests make theirs first.
CFNumberRef Num(long n) {
    return static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberLongType, &n)));
}
CFStringRef Str(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
}
CFMutableDictionaryRef NewDict() {
    // CFAutorelease returns a pointer to const, hence the const_cast on the way back to a mutable
    // dictionary.
    return static_cast<CFMutableDictionaryRef>(const_cast<void*>(CFAutorelease(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks))));
}

// Writes a case as the model the controller starts from. Options at their default are mostly left
// out rather than written as NO, so that the cases also cover models without those keys.
CFMutableDictionaryRef ModelOf(const Case& c, const std::string& address) {
    CFMutableDictionaryRef model = NewDict();
    CFMutableDictionaryRef device = NewDict();
    CFDictionarySetValue(device, kSTKDeviceURI, Str("socket://" + address + "/?bidi"));
    CFDictionarySetValue(device, kSTKModelName, Str(c.model));
    CFDictionarySetValue(device, kSTKConnectionType, Num(c.conn));
    CFDictionarySetValue(model, kSTKDeviceDictionary, device);
    if (c.chosen >= 0) {
        CFMutableDictionaryRef chosen = NewDict();
        CFDictionarySetValue(chosen, kSTKConnectionType, Num(c.chosen));
        CFDictionarySetValue(model, kSTKSetupSelectDeviceConnectionTypeKey, chosen);
    }
    CFDictionarySetValue(model, kSTKCustomInstallOption, Num(c.installOption));
    CFDictionarySetValue(model, kSTKCanCheckEligibility, c.eligible ? kCFBooleanTrue : kCFBooleanFalse);
    if (c.skipOffer) {
        CFDictionarySetValue(model, kSTKSkipCirrelOffer, kCFBooleanTrue);
    }
    if (c.cirrelSelected) {
        CFDictionarySetValue(model, kSTKCirrelOfferSelectedKey, kCFBooleanTrue);
    }
    // The value is NO on purpose: the rules take the question as answered once the key is there,
    // so a refusal also removes the registration step.
    if (c.registrationKnown) {
        CFDictionarySetValue(model, kSTKWebRegistrationOptIn, kCFBooleanFalse);
    }
    if (c.allowAuto >= 0) {
        CFDictionarySetValue(model, kSTKAllowAutomaticDeviceUpdates,
                             c.allowAuto ? kCFBooleanTrue : kCFBooleanFalse);
    }
    if (c.webServices >= 0) {
        CFDictionarySetValue(model, kSTKWebServicesOptIn, c.webServices ? kCFBooleanTrue : kCFBooleanFalse);
    }
    return model;
}

// Turned into text so that a failure prints both lists in readable form.
std::vector<std::string> Texts(const std::vector<Entry>& steps) {
    std::vector<std::string> out;
    for (const Entry& e : steps) {
        out.push_back(Text(e));
    }
    return out;
}

// The case by its name in test names and messages.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class StepList : public ::testing::TestWithParam<Case> {};

// Runs a case through the real controller and through Rules and compares the results. The two
// flags are read from the model after the list has been asked for, and the same controller is then
// asked a second time.
TEST_P(StepList, IsTheRuleSetsList) {
    // Declared first and therefore destroyed last, after the controller and the simulator.
    NSAutoreleasePool pool;
    const Case& c = GetParam();
    printersimtest::PrinterSim sim(Scenario(c));
    ASSERT_TRUE(sim.ready());
    // adopt takes over the reference that alloc gave, so the controller is released at the end of
    // the test without a call here.
    NSRef<STKSetupManagerController*> controller =
        NSRef<STKSetupManagerController*>::adopt(STKSetupManagerController::alloc()->init());
    ASSERT_EQ(controller->setupModel(ModelOf(c, sim.address())), 0);
    CFArrayRef list = controller->getPluginsList();
    std::vector<Entry> got;
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
        got.push_back(EntryOf(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, i))));
    }
    Expected expected = Rules(c, gApp, FileEntries(c.model));
    EXPECT_EQ(Texts(got), Texts(expected.steps));
    CFDictionaryRef model = controller->modelDictionary();
    // Compares pointers, which works because there is one object each for true and false. An
    // absent key would be null and fail for both expectations.
    EXPECT_EQ(CFDictionaryGetValue(model, kSTKSkipWebServiceOptInKey),
              expected.skipWebServiceOptIn ? kCFBooleanTrue : kCFBooleanFalse);
    EXPECT_EQ(CFDictionaryGetValue(model, kSTKPasswordProtectionStatus),
              expected.passwordProtection ? kCFBooleanTrue : kCFBooleanFalse);
    // The file's device setup plug-in name is copied into the model.
    bool named =
        std::string(c.model) == "Flow Test All Steps" || std::string(c.model) == "Flow Test Cirrel Setup";
    EXPECT_EQ(UTF8(CFDictionaryGetValue(model, kSTKDeviceSetupPluginKey)), named ? "DeviceSetupDMF" : "");
    // The list is built once: asked again, the same object, and the device is not asked again.
    CFIndex asked = sim.receivedCount();
    EXPECT_EQ(controller->getPluginsList(), list);
    EXPECT_EQ(sim.receivedCount(), asked);
}

INSTANTIATE_TEST_SUITE_P(Models, StepList, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// A few of the rules' cases written out as the lists themselves, so that the rules above are checked too.
TEST(StepListByHand, TheListsOfTheRulesEdgeCases) {
    NSAutoreleasePool pool;
    // Answers plain strings, so nothing in the result depends on the controller or the simulator,
    // which both end with the call.
    auto listOf = [](const Case& c) {
        printersimtest::PrinterSim sim(Scenario(c));
        NSRef<STKSetupManagerController*> controller =
            NSRef<STKSetupManagerController*>::adopt(STKSetupManagerController::alloc()->init());
        controller->setupModel(ModelOf(c, sim.address()));
        std::vector<std::string> out;
        CFArrayRef list = controller->getPluginsList();
        for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
            out.push_back(Text(EntryOf(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, i)))));
        }
        return out;
    };
    // One branch runs per process, so all three hosts are needed to check every list. Case 1 shows
    // how the fields act: no Wi-Fi gives no wireless step and a queue with NO NO, cartridgeOff
    // lists Cartridge Protection, directOff false leaves direct printing out, and eligible false
    // removes the photo step. In case 5 the choice of 7 adds the wireless step to connection 5,
    // which lists nothing else but queue and photo software.
    if (gApp == STKHostApplication::installer) {
        // Recommended software not chosen, a USB device with Wi-Fi and no choice: the wireless step, the
        // printer queue with its own flags, the web registration.
        EXPECT_EQ(listOf(kCases[9]),
                  (std::vector<std::string>{"Wireless Setup | airjoin.plugin | YES YES",
                                            "Printer Queue | queuesetup.plugin | YES YES",
                                            "Web Registration | webenrol.plugin | YES YES"}));
        // Without Wi-Fi the printer queue comes without a page.
        EXPECT_EQ(listOf(kCases[10]),
                  (std::vector<std::string>{"Printer Queue | queuesetup.plugin | NO NO",
                                            "Web Registration | webenrol.plugin | YES YES"}));
    } else if (gApp == STKHostApplication::setupAssistant) {
        // A network device with the agreements before the offer: the offer ends up first.
        EXPECT_EQ(listOf(kCases[13]),
                  (std::vector<std::string>{"Cirrel Offer | CirrelOffer.plugin | YES YES",
                                            "Agreements | termsview.plugin | YES YES",
                                            "Printer Queue | queuesetup.plugin | YES YES"}));
        // The USB walk without a wireless step: the agreements at the head; the offer, the firmware and
        // web services and Setup_Scan gone; the printer queue without a page.
        EXPECT_EQ(listOf(kCases[1]),
                  (std::vector<std::string>{"Agreements | termsview.plugin | YES YES",
                                            "Printer Queue | queuesetup.plugin | NO NO",
                                            "Desktop Widget | widget.plugin | YES YES",
                                            "Cartridge Protection | supplylock.plugin | YES YES",
                                            "Disc Labels | discora.plugin | YES YES",
                                            "Web Registration | webenrol.plugin | YES YES",
                                            "Environment | ecoinfo.plugin | YES NO"}));
        // An administrator password on USB: the agreements, the printer queue, the photo step, the web
        // registration.
        EXPECT_EQ(listOf(kCases[3]),
                  (std::vector<std::string>{"Agreements | termsview.plugin | YES YES",
                                            "Printer Queue | queuesetup.plugin | NO NO",
                                            "Photo Software | photooffer.plugin | YES YES",
                                            "Web Registration | webenrol.plugin | YES YES"}));
    } else {
        // The firmware updater is neither host: the third kind lists the queue and the photo step after
        // the wireless step it chose.
        EXPECT_EQ(listOf(kCases[5]),
                  (std::vector<std::string>{"Wireless Setup | airjoin.plugin | YES YES",
                                            "Printer Queue | queuesetup.plugin | YES YES",
                                            "Photo Software | photooffer.plugin | YES YES"}));
    }
}

} // namespace
