// The setup host, driven by its script, over airjoin's bundle: every host call and its answer, the
// page the host shows, the quit sheet and what the plug-in hands back in the model. The bundle here
// carries the tests' panes; the product's bundle, without panes of its own yet, is refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

struct HostRun {
    int status = -1;
    std::vector<std::string> out;
    std::string err;
};

// Each command of a script with the lines the host answers to it.
using Steps = std::vector<std::pair<std::string, std::vector<std::string>>>;

class SetupHost : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/airjoin-host-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    HostRun run(const std::string& bundle, const std::string& model, const std::vector<std::string>& script,
                const std::string& options = "") {
        std::ofstream(dir_ + "/model.plist") << model;
        std::ofstream s(dir_ + "/script");
        for (const std::string& line : script) {
            s << line << "\n";
        }
        s.close();
        std::string command = "QT_QPA_PLATFORM=offscreen '" QV_TEST_SETUPHOST "' --model '" + dir_ +
                              "/model.plist' --script '" + dir_ + "/script' " + options + " '" + bundle +
                              "' > '" + dir_ + "/out' 2> '" + dir_ + "/err'";
        HostRun r;
        int status = std::system(command.c_str());
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = Lines(Slurp(dir_ + "/out"));
        r.err = Slurp(dir_ + "/err");
        return r;
    }
    // Runs the steps' commands over airjoin's bundle and kModel: it must end well and answer each
    // command with its lines, in order.
    void runSteps(const Steps& steps);

    std::string dir_;
};

const char kModel[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>DeviceDictionary</key>
  <dict><key>Device URI</key><string>socket://127.0.0.1:1</string>
        <key>Model Name</key><string>QV Jet 100</string></dict>
  <key>AirJoinTestEvents</key><array/>
  <key>AirJoinTestPanes</key>
  <dict>
    <key>Pane_DeviceConfiguration</key>
    <dict><key>Result</key><dict><key>isWiFiConfigurationSuccess</key><true/></dict></dict>
    <key>Pane_WiFiAdjust</key><dict><key>NoView</key><true/><key>NoUI</key><true/></dict>
  </dict>
</dict>
</plist>
)";

std::vector<std::string> Page(const std::string& pane) {
    return {"plugin: airjoin.plugin",
            "title: " + pane,
            "subtitle: " + pane + " subtitle",
            "content: " + pane + " view",
            "button1: \"Continue\" enabled shown",
            "button2: \"Go Back\" enabled shown",
            "button3: \"\" enabled hidden",
            "button4: \"More Info\" enabled shown"};
}

// Line by line, so that a difference shows where it is.
void ExpectLines(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
    for (size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
        EXPECT_EQ(i < actual.size() ? actual[i] : "(missing)", i < expected.size() ? expected[i] : "(none)")
            << "line " << i + 1;
    }
}

const char kQuitTitle[] = "Are you sure you want to quit the wireless setup?";

void SetupHost::runSteps(const Steps& steps) {
    std::vector<std::string> script, expected;
    for (const auto& [command, lines] : steps) {
        script.push_back(command);
        expected.insert(expected.end(), lines.begin(), lines.end());
    }
    HostRun r = run(QV_TEST_AIRJOIN_BUNDLE, kModel, script);
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectLines(r.out, expected);
}

} // namespace

TEST_F(SetupHost, WalksTheContractOfAirjoinsBundle) {
    // Each command with the lines the host answers, and the host calls it made meanwhile (the calls
    // come out with "calls"). A pane that answers NO stays; the first pane has nothing to go back to;
    // button 3 is hidden by the plug-in; a click does nothing while the quit sheet is up; the last
    // pane never shows a view and its Continue ends the flow.
    const std::string A = "airjoin.plugin ";
    Steps table = {
        {"show", Page("Pane_LoadWiFi")},
        {"calls",
         {A + "canLoadPlugin: -> YES", A + "initWithModel: -> plug-in", A + "hasPluginView -> YES",
          A + "willEnterPluginView -> -", A + "didEnterPluginView -> -"}},
        {"press 2", {"press 2 -> -3998"}},
        {"press 4", {"press 4 -> -3998"}},
        {"press 3", {"press 3 -> not sent"}},
        {"press 1", {"press 1 -> -3998"}},
        {"key return", {"key return -> taken"}},
        {"press 2", {"press 2 -> -3998"}},
        {"show", Page("Pane_ConfirmDeviceSettings")},
        {"quit",
         {std::string("sheet: ") + kQuitTitle +
          " | Your printer is not set up on the wireless network yet.\\n\\nIf you quit now, the printer "
          "keeps its current connection. | Cancel | Quit"}},
        {"press 1", {"press 1 -> not sent"}},
        {"answer cancel", {"answer cancel -> 1"}},
        {"press 1", {"press 1 -> -3998"}},
        {"press 1", {"press 1 -> -3998"}},
        {"press 1", {"press 1 -> -3998"}},
        {"press 1", {"press 1 -> -3998"}},
        {"model isWiFiConfigurationSuccess", {"model isWiFiConfigurationSuccess = (none)"}},
        {"press 1", {"press 1 -> -3998"}},
        {"model isWiFiConfigurationSuccess", {"model isWiFiConfigurationSuccess = true"}},
        // The last pane has no view of its own: it was entered (and set its title), the view stays.
        {"show",
         [] {
             std::vector<std::string> p = Page("Pane_DeviceConfiguration");
             p[1] = "title: Pane_WiFiAdjust";
             return p;
         }()},
        {"press 1", {"press 1 -> 0", "finished"}},
        {"calls",
         {A + "performButton2Action -> -3998", A + "performButton4Action -> -3998",
          A + "performButton1Action -> -3998", A + "performButton1Action -> -3998",
          A + "performButton2Action -> -3998", A + "needToShowQuitSheet -> YES", A + "willShowQuitSheet -> -",
          A + "stringsForQuitSheet -> " + kQuitTitle, A + "didExitQuitSheet: -> 1",
          A + "performButton1Action -> -3998", A + "performButton1Action -> -3998",
          A + "performButton1Action -> -3998", A + "performButton1Action -> -3998",
          A + "performButton1Action -> -3998", A + "performButton1Action -> 0",
          A + "getSubPlugins -> 0 entries", "finished"}},
    };
    runSteps(table);
}

TEST_F(SetupHost, TheQuitSheetKeepsTheFlowOnReturnAndEndsItOnQuit) {
    const std::string A = "airjoin.plugin ";
    const std::string sheet =
        std::string("sheet: ") + kQuitTitle +
        " | Your printer is not set up on the wireless network yet.\\n\\nIf you quit now, "
        "the printer keeps its current connection. | Cancel | Quit";
    // Escape is no answer to this sheet; Return answers its default button, Cancel (1).
    Steps table = {
        {"quit", {sheet}},
        {"key escape", {"key escape -> not taken"}},
        {"key return", {"key return -> taken"}},
        {"answer quit", {"answer quit -> no sheet"}},
        {"quit", {sheet}},
        {"answer quit", {"answer quit -> 0", "finished"}},
        {"calls",
         {A + "canLoadPlugin: -> YES", A + "initWithModel: -> plug-in", A + "hasPluginView -> YES",
          A + "willEnterPluginView -> -", A + "didEnterPluginView -> -", A + "needToShowQuitSheet -> YES",
          A + "willShowQuitSheet -> -", A + "stringsForQuitSheet -> " + kQuitTitle,
          A + "didExitQuitSheet: -> 1", A + "needToShowQuitSheet -> YES", A + "willShowQuitSheet -> -",
          A + "stringsForQuitSheet -> " + kQuitTitle, A + "didExitQuitSheet: -> 0",
          A + "canTerminatePluginNow -> YES", "finished"}},
    };
    runSteps(table);
}

TEST_F(SetupHost, ButtonsThePaneDisablesOrHidesAreNotSent) {
    std::string model = kModel;
    model.replace(model.find("<key>Pane_DeviceConfiguration</key>"), 0,
                  "<key>Pane_LoadWiFi</key><dict><key>DisableContinue</key><true/>"
                  "<key>HideMoreInfo</key><true/></dict>");
    HostRun r = run(QV_TEST_AIRJOIN_BUNDLE, model, {"show", "press 1", "press 4", "key return", "calls"});
    std::vector<std::string> expected = Page("Pane_LoadWiFi");
    expected[4] = "button1: \"Continue\" disabled shown";
    expected[7] = "button4: \"More Info\" enabled hidden";
    const std::string A = "airjoin.plugin ";
    for (const char* line : {"press 1 -> not sent", "press 4 -> not sent", "key return -> not taken"}) {
        expected.push_back(line);
    }
    for (const std::string& call :
         {A + "canLoadPlugin: -> YES", A + "initWithModel: -> plug-in", A + "hasPluginView -> YES",
          A + "willEnterPluginView -> -", A + "didEnterPluginView -> -"}) {
        expected.push_back(call);
    }
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectLines(r.out, expected);
}

TEST_F(SetupHost, ThePlugInIsToldWhichHostRunsIt) {
    const std::vector<std::string> script = {"model AirJoinTestInInstaller",
                                             "model AirJoinTestInSetupAssistant"};
    HostRun assistant = run(QV_TEST_AIRJOIN_BUNDLE, kModel, script);
    EXPECT_EQ(assistant.out, (std::vector<std::string>{"model AirJoinTestInInstaller = false",
                                                       "model AirJoinTestInSetupAssistant = true"}));
    HostRun installer = run(QV_TEST_AIRJOIN_BUNDLE, kModel, script, "--as installer");
    EXPECT_EQ(installer.out, (std::vector<std::string>{"model AirJoinTestInInstaller = true",
                                                       "model AirJoinTestInSetupAssistant = false"}));
    EXPECT_EQ(run(QV_TEST_AIRJOIN_BUNDLE, kModel, script, "--as firmware").status, 2);
}

TEST_F(SetupHost, APaneLeavingOnItsOwnEndsTheWindowedHost) {
    // No script: the window runs until the flow is done, here when the only pane leaves by itself.
    std::string model = kModel;
    model.replace(model.find("<key>Pane_DeviceConfiguration</key>"), 0,
                  "<key>Pane_LoadWiFi</key><dict><key>LeaveAfter</key><real>0.3</real></dict>");
    std::ofstream(dir_ + "/model.plist") << model;
    std::string command = "QT_QPA_PLATFORM=offscreen timeout 20 '" QV_TEST_SETUPHOST "' --model '" + dir_ +
                          "/model.plist' '" QV_TEST_AIRJOIN_BUNDLE "' > '" + dir_ + "/out' 2>&1";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << Slurp(dir_ + "/out"); // 124: still up after 20 s
}

TEST_F(SetupHost, TheProductBundleShowsItsFirstPane) {
    HostRun r = run(QV_AIRJOIN_BUNDLE, kModel, {"show", "calls"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              (std::vector<std::string>{
                  "plugin: airjoin.plugin", "title: Wireless Network Setup", "subtitle: ",
                  "content: The device can join your wireless network, so that you can print without a "
                  "cable. | Keep the device connected over USB while its settings are transferred. | Set "
                  "up the device on my wireless network",
                  // Go Back would leave the plug-in backwards, and no page comes before this one.
                  "button1: \"Continue\" enabled shown", "button2: \"Go Back\" disabled shown",
                  "button3: \"\" disabled hidden", "button4: \"More Info\" disabled hidden",
                  "airjoin.plugin canLoadPlugin: -> YES", "airjoin.plugin initWithModel: -> plug-in",
                  "airjoin.plugin hasPluginView -> YES", "airjoin.plugin willEnterPluginView -> -",
                  "airjoin.plugin didEnterPluginView -> -"}));
}
