// The agreements and environment pages in the installer's own flow (setuphost --as installer with a
// host bundle and no bundles named: environment, agreements, flow manager) against the simulated
// printer: the radios clicked, the skip alert, and the answers read back by the flow manager, whose
// steps follow them, and by the probe page it then runs; and on the setup assistant, where the flow
// manager puts the agreements after it and tells it what to leave out ("kSTKSkipWebServiceOpt-in",
// the device's disabled features). With QV_TERMS_SCREENS set, the pictures go there.

#include <printersim/PrinterSimProcess.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string and no error, so a failure message built from
// it is merely blank.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A printer without Wi-Fi, optionally with features turned off.
std::string Scenario(const std::string& disabled = "") {
    // The argument goes into the array as it stands, so it must be complete plist elements, such
    // as "<string>CirrelFeature</string>". The default leaves the array empty, which means no
    // feature is turned off.
    return "<dict><key>DeviceInfo</key><dict><key>Model Name</key><string>QV Terms 100</string>"
           "<key>Serial Number</key><string>CN100T0001</string></dict>"
           "<key>DisabledFeatures</key><array>" +
           disabled + "</array></dict>";
}

const char kPageEnd[] = "button2: \"Go Back\" enabled shown";

// Gives each test a temporary directory of its own that holds the host bundle, the model, the
// script, the log and the captured output. A test starts the simulated printer, calls writeModel
// with its address, then run, and compares the lines that come back. The simulator must stay alive
// until run returns, because the host talks to it while the script plays.
class HostFlow : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/terms-flow-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        const char* screens = std::getenv("QV_TERMS_SCREENS");
        // Without the variable the pictures land in the temporary directory and go away with it,
        // so the scripts can ask for screenshots in either case.
        screens_ = screens ? screens : dir_;
        fs::create_directories(screens_);
        // The tests' host bundle with the probe page among its plug-ins.
        const fs::path fixture = QV_TEST_HOST_BUNDLE "/Contents";
        // The bundle is a copy made of links. All entries of Contents but Plugins are linked
        // whole; Plugins is a real directory filled link by link, so that the probe can be added
        // without writing into the shared fixture.
        const fs::path contents = dir_ + "/Host/Contents";
        fs::create_directories(contents / "Plugins");
        for (const auto& entry : fs::directory_iterator(fixture)) {
            if (entry.path().filename() != "Plugins") {
                fs::create_symlink(entry.path(), contents / entry.path().filename());
            }
        }
        for (const auto& plugin : fs::directory_iterator(fixture / "Plugins")) {
            // The path is resolved first, so that the new link points at the plug-in itself even
            // where the fixture's entry is a link.
            fs::create_symlink(fs::canonical(plugin.path()), contents / "Plugins" / plugin.path().filename());
        }
        fs::create_symlink(QV_TERMS_PROBE_DIR "/OptInProbe.plugin", contents / "Plugins/OptInProbe.plugin");
    }
    // remove_all deletes the symbolic links and does not follow them, so the fixture and the
    // plug-ins stay untouched.
    void TearDown() override { fs::remove_all(dir_); }

    // A model of the device at the printer's address (connection 1 USB, 2 network) with more entries.
    void writeModel(const std::string& address, int connection, const std::string& extra = "") {
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the file is complete before run starts the host. The extra text is placed unescaped in
        // the outer dictionary, beside DeviceDictionary, and so must be whole key and value pairs.
        std::ofstream(dir_ + "/model.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>DeviceDictionary</key><dict><key>Device URI</key><string>socket://"
            << address
            << "/?bidi</string><key>Model Name</key><string>Terms Host Flow</string>"
               "<key>STKConnectionType</key><integer>"
            << connection << "</integer></dict><key>STKCustomInstallOption</key><integer>8</integer>" << extra
            << "</dict></plist>\n";
    }
    // The host with the script; the answers' lines in out, the exit status returned.
    int run(const std::string& as, const std::vector<std::string>& script, std::vector<std::string>& out,
            const std::string& bundles = "") {
        std::ofstream s(dir_ + "/script");
        for (const std::string& line : script) {
            s << line << "\n";
        }
        // Closing flushes the script to disk; the host is started while this stream is still in
        // scope and could otherwise read a partial file.
        s.close();
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        // The display platform is offscreen unless the environment names another, so the tests run
        // without a screen. The timeout ends a host that hangs, for instance on a sheet the script
        // did not expect, and its status then fails the test's check for 0. Paths are in single
        // quotes, but bundles is left bare so that an empty string adds no argument.
        std::string command = "QT_QPA_PLATFORM=" + std::string(platform ? platform : "offscreen") +
                              " timeout 120 '" QV_TEST_SETUPHOST "' --as " + as + " --host-bundle '" + dir_ +
                              "/Host' --model '" + dir_ + "/model.plist' --log '" + dir_ +
                              "/host.log' --script '" + dir_ + "/script' " + bundles + " > '" + dir_ +
                              "/stdout' 2> '" + dir_ + "/stderr'";
        int status = std::system(command.c_str());
        // The output is collected whatever the status was, so out holds the lines printed before a
        // failure and none from an earlier run.
        out.clear();
        std::istringstream in(Slurp(dir_ + "/stdout"));
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        // A shell that did not exit normally, for instance one killed by a signal, gives -1, which
        // no real exit status can equal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Makes a script line, not a picture: shot("1-environment") is "screenshot ", the pictures'
    // directory and "/1-environment.png". The directory must contain no line break, since a script
    // command is one line.
    std::string shot(const std::string& name) const { return "screenshot " + screens_ + "/" + name + ".png"; }
    std::string dir_, screens_;
};

// The lines of the answers that start with one of the prefixes, in order.
std::vector<std::string> Lines(const std::vector<std::string>& lines,
                               const std::vector<std::string>& prefixes) {
    std::vector<std::string> picked;
    for (const std::string& l : lines) {
        for (const std::string& p : prefixes) {
            // compare clamps the length to the line, so a line shorter than the prefix, even an
            // empty one, simply does not match.
            if (l.compare(0, p.size(), p) == 0) {
                picked.push_back(l);
                // Stopping at the first match keeps a line from being picked twice when two
                // prefixes fit it.
                break;
            }
        }
    }
    return picked;
}

// The kinds of answer the longest test compares. Lines of other kinds are dropped, so they can
// change without breaking it, while the order among the picked ones still counts.
const std::vector<std::string> kPicked = {"plugin: ", "subtitle: ", "control: ", "click ",    "press ",
                                          "sheet: ",  "steps: ",    "model ",    "content: ", "finished"};

} // namespace

// Walks the whole flow with changes of mind on the way: web services go Yes, No and Yes again, and
// registration is skipped, the skip taken back in the alert, then chosen. The final model must
// show the last answers, not the first ones.
TEST_F(HostFlow, InstallerYesToWebServicesAndRegistrationReadBackByTheFlowManagerAndTheNextPage) {
    printersimtest::PrinterSim sim(Scenario());
    // A simulator that did not start would make the host fail in confusing ways later, so the test
    // ends here.
    ASSERT_TRUE(sim.ready());
    writeModel(sim.address(), 2);
    std::vector<std::string> out;
    int status = run("installer",
                     {"show",
                      shot("1-environment"),
                      "press 1",
                      "show",
                      "controls",
                      "click Yes, turn on web services",
                      "controls",
                      shot("2-agreements-yes"),
                      "click No, not now",
                      "controls",
                      shot("3-agreements-no"),
                      "click Yes, install updates automatically",
                      "click Yes, turn on web services",
                      "press 1",
                      "show",
                      shot("4-registration"),
                      "click Skip registration",
                      "press 1",
                      "sheet",
                      shot("5-skip-alert"),
                      "click No",
                      "click Register my printer",
                      "press 1",
                      "show",
                      shot("6-next-page"),
                      "steps",
                      "model STKWebServicesOptIn",
                      "model STKAllowAutomaticDeviceUpdates",
                      "model STKWebRegistrationOptIn"},
                     out);
    // The host's error output goes into the message, because the directory that holds it is
    // deleted after the test. With another status the answers would not be worth comparing.
    ASSERT_EQ(status, 0) << Slurp(dir_ + "/stderr");
    // Traces the coupling of the two questions. Yes to web services also selects Yes for updates;
    // No selects No for updates and disables both of its radios, so the click on "Yes, install
    // updates automatically" is answered with "disabled". The second Yes brings updates back to
    // Yes, which shows in the model at the end. In this list, "press 1" gives -4000 where the
    // agreements page itself goes on to its registration view or its alert, and 0 where another
    // plug-in follows. The doubled backslashes stand for a literal backslash and n in the host's
    // output, which keeps an answer on one line.
    const std::vector<std::string> expected = {
        "plugin: ecoinfo.plugin",
        "subtitle: Print with less energy, paper and waste",
        "content: Save energy\\nThe printer goes to sleep after a few minutes without work and wakes when a "
        "job "
        "arrives. Leave sleep on, and turn the printer off at the switch when you will not print for "
        "days.\\nSave paper\\nPrint on both sides of the sheet and put two pages on one sheet where you can; "
        "both are choices of the print dialog. Check the preview before you print, and use draft quality for "
        "pages you only read once.\\nReturn your cartridges\\nEmpty cartridges can go back to the maker free "
        "of charge: put them in the bag of the new cartridge and take them to a collection point, or send "
        "them with the return label. Returned cartridges are recycled into new plastic parts.\\nRecycle the "
        "packaging\\nThe box and the paper inserts are recyclable cardboard. Keep the packaging of a printer "
        "you may move again; when you pass the printer on, pass its software and cartridges on with it.",
        "press 1 -> 0",
        "plugin: termsview.plugin",
        "subtitle: Web services and automatic updates",
        "content: With web services the printer can print documents sent to its own e-mail address and apps "
        "from the Internet, and it can keep itself up to date. The printer connects to the maker's services "
        "only while they are turned on. | Turn on web services for this printer? | Yes, turn on web services "
        "| "
        "No, not now | Let the printer install its updates automatically? | Yes, install updates "
        "automatically | No, do not install updates automatically | Privacy Statement",
        "control: ( ) Yes, turn on web services",
        "control: ( ) No, not now",
        "control: ( ) Yes, install updates automatically",
        "control: ( ) No, do not install updates automatically",
        "click Yes, turn on web services -> done",
        "control: (*) Yes, turn on web services",
        "control: ( ) No, not now",
        "control: (*) Yes, install updates automatically",
        "control: ( ) No, do not install updates automatically",
        "click No, not now -> done",
        "control: ( ) Yes, turn on web services",
        "control: (*) No, not now",
        "control: ( ) Yes, install updates automatically, disabled",
        "control: (*) No, do not install updates automatically, disabled",
        "click Yes, install updates automatically -> disabled",
        "click Yes, turn on web services -> done",
        "press 1 -> -4000",
        "plugin: termsview.plugin",
        "subtitle: Product registration",
        "content: Registering your printer tells the maker which printer you have, so that support notices, "
        "offers and updates can fit it. Registration takes a minute and happens in your web browser after "
        "the "
        "setup. | Register your printer? | Register my printer | Skip registration | Privacy Statement",
        "click Skip registration -> done",
        "press 1 -> -4000",
        "sheet: Skip product registration? | Registered printers get support notices and offers that fit "
        "them. You can register later from the printer's software. | Yes | No",
        "click No -> done",
        "click Register my printer -> done",
        "press 1 -> 0",
        // The flow manager ran (it has no page) and, on the installer, kept the web printing step for
        // the automatic updates allowed; that step's page reads the answers.
        "plugin: OptInProbe.plugin",
        "subtitle: ",
        "content: web services YES, automatic updates YES, registration YES, offer (none)",
        "steps: ecoinfo.plugin, termsview.plugin, flowmanager.plugin, OptInProbe.plugin, netoptin.plugin, "
        "queuesetup.plugin",
        "model STKWebServicesOptIn = true",
        "model STKAllowAutomaticDeviceUpdates = true",
        "model STKWebRegistrationOptIn = true",
    };
    EXPECT_EQ(Lines(out, kPicked), expected);
    // The flow manager asked the printer as always: it was reached through the agreements' answers.
    CFArrayRef got = sim.received();
    // CFArrayGetCount needs a real array, so a null one ends the test before the count.
    ASSERT_NE(got, nullptr);
    // A lower bound, so that further requests to the printer do not break the test.
    EXPECT_GE(CFArrayGetCount(got), 3);
}

// The counterpart of the test before: one click on No answers both web questions, and the updates
// opt-in must come out false without its radios being touched. Compared with the Yes run,
// OptInProbe.plugin and netoptin.plugin are gone from the steps and queuesetup.plugin follows
// directly.
TEST_F(HostFlow, InstallerNoToWebServicesAndSkippedRegistrationDropTheWebPrintingSteps) {
    printersimtest::PrinterSim sim(Scenario());
    ASSERT_TRUE(sim.ready());
    writeModel(sim.address(), 2);
    std::vector<std::string> out;
    // The last "press 1" raises the skip alert, and "click Yes" confirms it. No further press is
    // needed: the following "show" already finds the next plug-in.
    int status = run("installer",
                     {"press 1", "click No, not now", "press 1", "click Skip registration", "press 1",
                      "click Yes", "show", "steps", "model STKWebServicesOptIn",
                      "model STKAllowAutomaticDeviceUpdates", "model STKWebRegistrationOptIn"},
                     out);
    ASSERT_EQ(status, 0) << Slurp(dir_ + "/stderr");
    // "click Yes" is among the prefixes to prove that the alert was there to be answered. There is
    // one "plugin: " line because the script asks for "show" once, at the end.
    EXPECT_EQ(Lines(out, {"plugin: ", "steps: ", "model ", "click Yes"}),
              (std::vector<std::string>{
                  "click Yes -> done", "plugin: queuesetup.plugin",
                  "steps: ecoinfo.plugin, termsview.plugin, flowmanager.plugin, queuesetup.plugin",
                  "model STKWebServicesOptIn = false", "model STKAllowAutomaticDeviceUpdates = false",
                  "model STKWebRegistrationOptIn = false"}));
}

TEST_F(HostFlow, InstallerWithTheWebPrintingOfferTakenKeepsItsStepsWhateverTheAnswers) {
    // "CirrelOfferSelected" is the offer page's: the agreements page leaves it, the flow manager keeps
    // the web printing steps for it.
    printersimtest::PrinterSim sim(Scenario());
    ASSERT_TRUE(sim.ready());
    // The offer is put into the model before the host starts, as an entry of the outer dictionary.
    // The web services answer is No as in the test before, so the offer is what accounts for the
    // steps that stay.
    writeModel(sim.address(), 2, "<key>CirrelOfferSelected</key><true/>");
    std::vector<std::string> out;
    // "Register my printer" raises no alert, so the press after it leaves the page at once.
    int status = run(
        "installer",
        {"press 1", "click No, not now", "press 1", "click Register my printer", "press 1", "show", "steps"},
        out);
    ASSERT_EQ(status, 0) << Slurp(dir_ + "/stderr");
    // "content: web" in lower case fits the probe's text, while the agreements page's own text
    // starts "With web services". The probe shows web services NO and offer YES together, so the
    // answer was stored and the steps were kept all the same.
    EXPECT_EQ(Lines(out, {"plugin: ", "content: web", "steps: "}),
              (std::vector<std::string>{
                  "plugin: OptInProbe.plugin",
                  "content: web services NO, automatic updates NO, registration YES, offer YES",
                  "steps: ecoinfo.plugin, termsview.plugin, flowmanager.plugin, OptInProbe.plugin, "
                  "netoptin.plugin, queuesetup.plugin"}));
}

TEST_F(HostFlow, SetupAssistantUsbPrinterWithoutWirelessSkipsTheWebServicesView) {
    // The flow manager puts the agreements first and, with no wireless step, tells it to skip web
    // services.
    printersimtest::PrinterSim sim(Scenario());
    ASSERT_TRUE(sim.ready());
    // Connection 1 makes this the USB case, and this is what separates it from the network test
    // below, which uses 2 with the same bundle.
    writeModel(sim.address(), 1);
    std::vector<std::string> out;
    // Naming flowmanager.plugin starts the flow with the flow manager. It has no page, so the
    // first "show" already reports the agreements page.
    int status = run("setup-assistant",
                     {"show", "model kSTKSkipWebServiceOpt-in", "click Register my printer", "press 1",
                      "model STKWebServicesOptIn", "model STKWebRegistrationOptIn"},
                     out, "flowmanager.plugin");
    ASSERT_EQ(status, 0) << Slurp(dir_ + "/stderr");
    // The web services opt-in must be written as false although its view was not shown, so later
    // steps find a definite answer. Once "press 1 -> 0" has ended the flow, the answers come with
    // a "finished" line after them, which is why it appears three times; the model query made
    // before the press has none.
    EXPECT_EQ(Lines(out, {"plugin: ", "subtitle: ", "model ", "press ", "finished"}),
              (std::vector<std::string>{"plugin: termsview.plugin", "subtitle: Product registration",
                                        "model kSTKSkipWebServiceOpt-in = true", "press 1 -> 0", "finished",
                                        "model STKWebServicesOptIn = false", "finished",
                                        "model STKWebRegistrationOptIn = true", "finished"}));
}

TEST_F(HostFlow, SetupAssistantNetworkPrinterWithWebPrintingOffOrOn) {
    // Web printing turned off on the printer: the flow manager drops the web services step (with its
    // warning sheet) and says so in the model, and the agreements page leaves its view out.
    const struct {
        // Plist elements for Scenario, empty for a printer with all its features on.
        std::string disabled;
        // Script lines to play before the common ones. The row with the feature off has to close
        // the warning sheet with OK first; the other row has no sheet to close.
        std::vector<std::string> first;
        // Tells which of the page's two views came up first, and so whether the web services view
        // was left out. It also names the row in failure messages.
        std::string subtitle;
        // The model's list of disabled features as the host prints it: "(CirrelFeature)" with one
        // entry, "()" when empty.
        std::string features;
    } table[] = {
        {"<string>CirrelFeature</string>",
         {"click OK"},
         "subtitle: Product registration",
         "model STKDeviceDisabledFeatures = (CirrelFeature)"},
        {"", {}, "subtitle: Web services and automatic updates", "model STKDeviceDisabledFeatures = ()"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.subtitle);
        // A new printer for each row, since the features are fixed when it is built. Its address
        // may differ from the last one, so the model is written again inside the loop; the files
        // of the row before are overwritten.
        printersimtest::PrinterSim sim(Scenario(row.disabled));
        ASSERT_TRUE(sim.ready());
        writeModel(sim.address(), 2);
        std::vector<std::string> out;
        // The table is const, so the row's opening lines are copied and the common queries
        // appended to the copy. For the first row the script becomes "click OK", "show" and the
        // two model queries.
        std::vector<std::string> script = row.first;
        script.insert(script.end(),
                      {"show", "model kSTKSkipWebServiceOpt-in", "model STKDeviceDisabledFeatures"});
        int status = run("setup-assistant", script, out, "flowmanager.plugin");
        ASSERT_EQ(status, 0) << Slurp(dir_ + "/stderr");
        // The skip entry is expected to be false in both rows. On a network printer it is
        // therefore the list of disabled features, not that entry, that goes with the missing web
        // services view; the USB test above covers the case where the entry is true.
        EXPECT_EQ(Lines(out, {"plugin: ", "subtitle: ", "model "}),
                  (std::vector<std::string>{"plugin: termsview.plugin", row.subtitle,
                                            "model kSTKSkipWebServiceOpt-in = false", row.features}));
    }
}
