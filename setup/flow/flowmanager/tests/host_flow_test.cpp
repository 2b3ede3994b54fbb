// The real flowmanager.plugin in the setup host (setuphost --as installer --host-bundle with the tests'
// host bundle), driven by its script against printersim: Continue with the requests as the printer
// received them, the disabled-features sheet and the device details in the model; the flow's pages
// walked one after another; and no password, key, passphrase or PIN in any log of a run that sets
// each of them. With QV_FLOW_SCREENS set, the pictures of the window and its sheets go there.

#include <printersim/PrinterSimProcess.h>
#include <qv_config.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string rather than an error, so a missing output
// file shows up in the tests as a failed comparison, and in Holding as a file without the text.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Blank lines inside the text are kept, while the newline at the end adds no entry: "a\n\nb\n"
// gives three entries, the middle one empty. The tests rely on this when they compare answers by
// index.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

using qv::cf::UTF8;

// Answers -1 for a request without the entry, such as the feature question, so a comparison with a
// real type fails instead of reading an unset number.
long TypeOf(CFDictionaryRef request) {
    long n = -1;
    if (auto t = static_cast<CFNumberRef>(CFDictionaryGetValue(request, CFSTR("Settings Type")))) {
        CFNumberGetValue(t, kCFNumberLongType, &n);
    }
    return n;
}

// Both scan destinations off on a printer with a Wi-Fi adaptor.
const char kScenario[] =
    "<dict><key>DeviceInfo</key><dict><key>Model Name</key><string>QV Demo 4200</string>"
    "<key>Serial Number</key><string>CN42D0001</string><key>Host Name</key><string>qvdemo4200</string></dict>"
    "<key>Adaptors</key><array><dict><key>AdaptorID</key><string>wifi0</string><key>AdaptorType</key>"
    "<string>WifiEmbedded</string></dict></array>"
    "<key>DisabledFeatures</key><array><string>ScanToEmailFeature</string>"
    "<string>ScanToNetworkFolderFeature</string></array></dict>";

// The whole answer to the script's "sheet" command on one line: title, text and button, parted by
// " | ". It is compared as a whole, so a change of wording in the sheet must be made here too.
const char kSheet[] =
    "sheet: Some features of this device are turned off | The device's administrator has turned "
    "off features that some setup steps need. Those steps will be skipped. | OK";

// Each test starts a simulator, writes the model with its address, runs the host once and then
// reads what was left behind: the answers, the logs and the requests the simulator kept. The
// simulator has to live through all of this, since the host talks to it during the run and the
// requests are read from it afterwards.
class HostFlow : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the template must be an array of the
        // test's own and not a pointer to a literal.
        char tmpl[] = "/tmp/flow-host-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        const char* screens = std::getenv("QV_FLOW_SCREENS");
        // Without the variable the pictures share the temporary directory and go with it in
        // TearDown; a directory named by the variable is left in place with its pictures.
        screens_ = screens ? screens : dir_;
        fs::create_directories(screens_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The model of tests/data/setupflow with the printer's address and more entries.
    void writeModel(const std::string& file, const std::string& address, const std::string& extraDevice = "",
                    const std::string& extra = "") {
        std::string model = Slurp(std::string(QV_TEST_DATA_DIR) + "/setupflow/" + file);
        // Replaces the first occurrence only. The assertion leaves this lambda, not writeModel,
        // and its message names the text that the model file lacks.
        auto replace = [&model](const std::string& what, const std::string& with) {
            size_t at = model.find(what);
            ASSERT_NE(at, std::string::npos) << what;
            model.replace(at, what.size(), with);
        };
        replace("socket://127.0.0.2/?bidi", "socket://" + address + "/?bidi");
        // New entries are put in by writing them in front of a key that is written back after
        // them, so they land in the dictionary that holds that key. With the empty default the
        // text stays as it was.
        replace("<key>Model Name</key>", extraDevice + "<key>Model Name</key>");
        replace("<key>STKCustomInstallOption</key>", extra + "<key>STKCustomInstallOption</key>");
        // The unnamed stream is closed at the end of this statement, so the model is complete on
        // disk before run starts the host.
        std::ofstream(dir_ + "/model.plist") << model;
    }
    // Runs the host with the script; answers its exit status, its output in lines in out.
    int run(const std::vector<std::string>& script, std::vector<std::string>& out) {
        std::ofstream s(dir_ + "/script");
        for (const std::string& line : script) {
            s << line << "\n";
        }
        // Closed before the command starts; otherwise the last lines could still sit in the
        // stream's buffer while the host reads the script.
        s.close();
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        // The offscreen platform is the default, so that no display is needed. A host that hangs
        // is stopped after 120 seconds, which gives a status other than 0 and fails the test. The
        // two output streams go to separate files, so that messages on stderr cannot shift the
        // answers that are compared by line.
        std::string command =
            "QT_QPA_PLATFORM=" + std::string(platform ? platform : "offscreen") + " timeout 120 '" +
            QV_TEST_SETUPHOST "' --as installer --host-bundle '" QV_TEST_HOST_BUNDLE "' --model '" + dir_ +
            "/model.plist' --log '" + dir_ + "/host.log' --script '" + dir_ +
            "/script' flowmanager.plugin > '" + dir_ + "/stdout' 2> '" + dir_ + "/stderr'";
        int status = std::system(command.c_str());
        // Read whatever the status was, so a failed run still leaves its answers to look at.
        out = Lines(Slurp(dir_ + "/stdout"));
        // A shell ended by a signal has no exit status; -1 keeps that apart from the 0 the tests
        // ask for.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string screen(const std::string& name) const { return screens_ + "/" + name + ".png"; }

    std::string dir_, screens_;
};

// The lines of the script's answers that start with prefix.
std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        // A line shorter than the prefix compares as different, so no check of the length is
        // needed. The order of the lines is kept.
        if (l.compare(0, prefix.size(), prefix) == 0) {
            out.push_back(l);
        }
    }
    return out;
}

// Checks one press of Continue from both ends: the script's answers show what the plug-in put on
// screen and in the model, and the simulator's list shows what it asked the printer for and in
// which order.
TEST_F(HostFlow, ContinueAsThePrinterReceivedItWithTheSheetAndTheDetails) {
    printersimtest::PrinterSim sim(kScenario);
    ASSERT_TRUE(sim.ready());
    writeModel("model.plist", sim.address());
    std::vector<std::string> out;
    int status =
        run({"sheet", "screenshot " + screen("flowmanager-disabled-features"), "click OK", "show", "steps",
             "model STKDeviceDetails", "model STKDeviceDisabledFeatures", "model Device Setup Plugin"},
            out);
    ASSERT_EQ(status, 0) << Slurp(dir_ + "/stderr");
    // Guards the indexes below. The script gives 15 lines: one each for the sheet, the picture and
    // the click, eight for "show", one for "steps" and three for the "model" commands.
    ASSERT_GE(out.size(), 15u);
    EXPECT_EQ(out[0], kSheet);
    EXPECT_EQ(out[1], "screenshot written");
    EXPECT_EQ(out[2], "click OK -> done");
    // The wireless step comes first (a USB printer with Wi-Fi); the scan step went with its features.
    EXPECT_EQ(out[3], "plugin: airjoin.plugin");
    EXPECT_EQ(Starting(out, "steps: "),
              (std::vector<std::string>{
                  "steps: flowmanager.plugin, airjoin.plugin, queuesetup.plugin, webenrol.plugin"}));
    // Model Name, Serial Number and Host Name are those of kScenario's DeviceInfo. Settings Type
    // 17 and the Device URI are the same as in the last request checked below, and Device IP is
    // the simulator's address without the scheme.
    EXPECT_EQ(Starting(out, "model "),
              (std::vector<std::string>{
                  "model STKDeviceDetails = {Settings Type = 17; Device URI = socket://" + sim.address() +
                      "/?bidi; Model Name = QV Demo 4200; Serial Number = CN42D0001; Host Name = qvdemo4200; "
                      "Device IP = " +
                      sim.address() + "}",
                  "model STKDeviceDisabledFeatures = (ScanToEmailFeature, ScanToNetworkFolderFeature)",
                  "model Device Setup Plugin = DeviceSetupDMF"}));

    // As the printer received them: the password status and the adaptors for the list, the features of
    // its steps, then after the sheet the clock and the details.
    CFArrayRef got = sim.received();
    ASSERT_NE(got, nullptr);
    // An exact count, checked before the array is indexed: a request made twice or one too many
    // fails here, even if the first five are right.
    ASSERT_EQ(CFArrayGetCount(got), 5);
    auto at = [got](CFIndex i) { return static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(got, i)); };
    const std::string uri = "socket://" + sim.address() + "/?bidi";
    EXPECT_EQ(TypeOf(at(0)), 46);
    EXPECT_EQ(UTF8(CFDictionaryGetValue(at(0), CFSTR("Device URI"))), uri);
    EXPECT_EQ(TypeOf(at(1)), 28);
    // This request carries the device one level down, while the others checked here have the
    // Device URI at their top level.
    auto device = static_cast<CFDictionaryRef>(CFDictionaryGetValue(at(1), CFSTR("TrevixDetails")));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(UTF8(CFDictionaryGetValue(device, CFSTR("Device URI"))), uri);
    EXPECT_EQ(UTF8(CFDictionaryGetValue(device, CFSTR("Model Name"))), "QV Demo 4200");
    EXPECT_EQ(UTF8(CFDictionaryGetValue(at(2), CFSTR("Device Question"))), "DisabledFeatures");
    auto features = static_cast<CFArrayRef>(CFDictionaryGetValue(at(2), CFSTR("Features")));
    ASSERT_NE(features, nullptr);
    // Three features are asked about though the scenario turns off two. The wireless one is not
    // among those turned off, which is why airjoin.plugin is still in the steps above.
    ASSERT_EQ(CFArrayGetCount(features), 3);
    EXPECT_EQ(UTF8(CFArrayGetValueAtIndex(features, 0)), "IOManagementWirelessFeature");
    EXPECT_EQ(UTF8(CFArrayGetValueAtIndex(features, 1)), "ScanToEmailFeature");
    EXPECT_EQ(UTF8(CFArrayGetValueAtIndex(features, 2)), "ScanToNetworkFolderFeature");
    EXPECT_EQ(TypeOf(at(3)), 31);
    EXPECT_EQ(UTF8(CFDictionaryGetValue(at(3), CFSTR("Device URI"))), uri);
    auto clock = static_cast<CFDateRef>(CFDictionaryGetValue(at(3), CFSTR("Device Clock")));
    ASSERT_NE(clock, nullptr);
    // The request was made at some time during the run, and the run is cut off at 120 seconds, so
    // the tolerance covers the longest run that can pass.
    EXPECT_NEAR(CFDateGetAbsoluteTime(clock), CFAbsoluteTimeGetCurrent(), 120);
    EXPECT_EQ(TypeOf(at(4)), 17);
    EXPECT_EQ(UTF8(CFDictionaryGetValue(at(4), CFSTR("Device URI"))), uri);
}

// Goes forward to the registration page, back to the queue page and forward again to the end, then
// asks for the host's record of calls. The whole output is compared, so both the pages and the
// order of the calls behind them are fixed.
TEST_F(HostFlow, WalksTheFlowsPages) {
    // A network printer: no wireless step; its queue and registration steps are the host's.
    printersimtest::PrinterSim sim(kScenario);
    ASSERT_TRUE(sim.ready());
    writeModel("model-network.plist", sim.address());
    std::vector<std::string> out;
    int status =
        run({"sheet", "screenshot " + screen("walk-1-sheet"), "click OK", "show",
             "screenshot " + screen("walk-2-queue"), "press 1", "show",
             "screenshot " + screen("walk-3-registration"), "press 2", "show", "press 1", "press 1", "calls"},
            out);
    ASSERT_EQ(status, 0) << Slurp(dir_ + "/stderr");
    // The eight lines that "show" prints for a page. The two pages differ in plug-in, title and
    // text alone; the buttons are the same on both.
    auto page = [](const std::string& plugin, const std::string& title, const std::string& text) {
        return std::vector<std::string>{"plugin: " + plugin,
                                        "title: " + title,
                                        "subtitle: ",
                                        "content: " + text,
                                        "button1: \"Continue\" enabled shown",
                                        "button2: \"Go Back\" enabled shown",
                                        "button3: \"\" enabled hidden",
                                        "button4: \"More Info\" enabled hidden"};
    };
    std::vector<std::string> queue = page("queuesetup.plugin", "Printer Queue",
                                          "The host adds the printer to this computer's printers here.");
    std::vector<std::string> registration =
        page("webenrol.plugin", "Web Registration",
             "The host offers to register the printer with the maker here.");
    // Built in the order of the script's commands. The queue page goes in twice, since Go Back
    // must show it just as it was the first time.
    std::vector<std::string> expected = {kSheet, "screenshot written", "click OK -> done"};
    expected.insert(expected.end(), queue.begin(), queue.end());
    expected.insert(expected.end(), {"screenshot written", "press 1 -> 0"});
    expected.insert(expected.end(), registration.begin(), registration.end());
    expected.insert(expected.end(), {"screenshot written", "press 2 -> 0"});
    expected.insert(expected.end(), queue.begin(), queue.end());
    // The last two presses have no "show" between them. This "finished" follows the press that
    // ends the flow; the record of calls below ends with one of its own.
    expected.insert(expected.end(), {"press 1 -> 0", "press 1 -> 0", "finished"});
    const std::string F = "flowmanager.plugin ", Q = "queuesetup.plugin ", W = "webenrol.plugin ";
    // The registration plug-in is loaded only after Continue on the queue page, not at the start.
    // On the way back the queue plug-in is entered again without a second canLoadPlugin: or
    // initWithModel:. The record has getSubPlugins after each Continue, but not after Go Back.
    for (const std::string& call :
         {F + "canLoadPlugin: -> YES",      F + "initWithModel: -> plug-in",
          F + "hasPluginView -> NO",        F + "performPluginAction -> -4000",
          F + "getSubPlugins -> 2 entries", F + "model -> a model of its own, 8 entries taken",
          Q + "canLoadPlugin: -> YES",      Q + "initWithModel: -> plug-in",
          Q + "hasPluginView -> YES",       Q + "willEnterPluginView -> -",
          Q + "didEnterPluginView -> -",    Q + "performButton1Action -> 0",
          Q + "getSubPlugins -> 0 entries", W + "canLoadPlugin: -> YES",
          W + "initWithModel: -> plug-in",  W + "hasPluginView -> YES",
          W + "willEnterPluginView -> -",   W + "didEnterPluginView -> -",
          W + "performButton2Action -> 0",  Q + "hasPluginView -> YES",
          Q + "willEnterPluginView -> -",   Q + "didEnterPluginView -> -",
          Q + "performButton1Action -> 0",  Q + "getSubPlugins -> 0 entries",
          W + "hasPluginView -> YES",       W + "willEnterPluginView -> -",
          W + "didEnterPluginView -> -",    W + "performButton1Action -> 0",
          W + "getSubPlugins -> 0 entries", std::string("finished")}) {
        expected.push_back(call);
    }
    // Runs to the end of the longer list, so missing lines and extra lines are both reported, each
    // with its number counted from 1.
    for (size_t i = 0; i < std::max(out.size(), expected.size()); ++i) {
        EXPECT_EQ(i < out.size() ? out[i] : "(missing)", i < expected.size() ? expected[i] : "(none)")
            << "line " << i + 1;
    }
    for (const char* shot : {"walk-1-sheet-sheet", "walk-2-queue", "walk-3-registration"}) {
        // A PNG file starts with one byte that is not text and then the letters PNG, hence the
        // offset of 1. The script asked for walk-1-sheet; the picture of the sheet itself has
        // "-sheet" added to that name.
        EXPECT_EQ(Slurp(screen(shot)).substr(1, 3), "PNG") << shot;
    }
}

// The files of the list that hold the text.
std::vector<std::string> Holding(const std::vector<std::string>& files, const std::string& text) {
    // Paths are returned rather than a yes or no, so that a failed comparison names the files.
    std::vector<std::string> found;
    for (const std::string& f : files) {
        if (Slurp(f).find(text) != std::string::npos) {
            found.push_back(f);
        }
    }
    return found;
}

TEST_F(HostFlow, NoSecretInAnyLog) {
    // The wireless setup's log and the host's default log are written while they exist.
    const std::string wifiLog = QV_ROOT_PREFIX "/Library/Logs/qv/QVWiFiSetupAsst.log";
    fs::create_directories(fs::path(wifiLog).parent_path());
    // Emptied as well as created, so that text left by an earlier run cannot count for this one.
    std::ofstream(wifiLog, std::ios::trunc).flush();
    printersimtest::PrinterSim sim(kScenario);
    ASSERT_TRUE(sim.ready());
    // The values all differ, so a value found in a file points to one key. The keys serve only as
    // the message of a failure.
    const std::vector<std::pair<std::string, std::string>> secrets = {
        {"Password", "pw-7Qe-device"},      {"PIN", "pin-40213"},
        {"Passphrase", "pass-phrase-91x"},  {"Wifi Security Key", "wifi-key-3kd"},
        {"Proxy Password", "proxy-pw-8zz"},
    };
    // The device's own password and PIN in the device dictionary (sent to the printer, so logged with
    // each request); the network and proxy secrets nested in other entries of the model.
    writeModel("model.plist", sim.address(),
               "<key>Password</key><string>pw-7Qe-device</string><key>PIN</key><string>pin-40213</string>",
               "<key>Network Info</key><dict><key>SSID</key><string>Cafe</string><key>Passphrase</key>"
               "<string>pass-phrase-91x</string><key>Profiles</key><array><dict><key>Wifi Security Key</key>"
               "<string>wifi-key-3kd</string></dict></array></dict>"
               "<key>Proxy</key><dict><key>Proxy Password</key><string>proxy-pw-8zz</string></dict>");
    std::vector<std::string> out;
    // The three "model" commands print the dictionaries with the secrets to stdout, and the click
    // then starts the requests that carry the device's own secrets. Both ways into an output are
    // thus used before the files are searched.
    ASSERT_EQ(run({"model DeviceDictionary", "model Network Info", "model Proxy", "click OK", "show", "quit",
                   "answer quit"},
                  out),
              0)
        << Slurp(dir_ + "/stderr");
    // The printer got the device's secrets (the setup needs them there) ...
    CFDictionaryRef adaptors = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(sim.received(), 1));
    auto device = static_cast<CFDictionaryRef>(CFDictionaryGetValue(adaptors, CFSTR("TrevixDetails")));
    EXPECT_EQ(UTF8(CFDictionaryGetValue(device, CFSTR("Password"))), "pw-7Qe-device");
    // ... and every output of the run masks them.
    std::vector<std::string> files = {dir_ + "/host.log", dir_ + "/stdout", dir_ + "/stderr", wifiLog};
    // With the error code a missing log directory gives an empty loop instead of an exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(QV_DMF_LOG_DIR, ec)) {
        files.push_back(e.path().string());
    }
    // These two lines show that the entries did reach the outputs in masked form; without them an
    // empty log would pass the search below as well.
    EXPECT_NE(Slurp(dir_ + "/host.log").find("Password = ********;"), std::string::npos);
    EXPECT_NE(Slurp(dir_ + "/stdout").find("Passphrase = ********"), std::string::npos);
    for (const auto& [key, secret] : secrets) {
        EXPECT_EQ(Holding(files, secret), std::vector<std::string>{}) << key;
    }
    // The check finds a secret that a log line carries.
    std::ofstream(dir_ + "/host.log", std::ios::app) << "planted: PIN pin-40213\n";
    // Must come after the loop, which would otherwise find the planted PIN. Getting back just this
    // one file also shows again that the others do not hold it.
    EXPECT_EQ(Holding(files, "pin-40213"), std::vector<std::string>{dir_ + "/host.log"});
    // This log lies outside the test's directory, so TearDown does not remove it; left there, it
    // would go on being written by later runs.
    fs::remove(wifiLog);
}

} // namespace
