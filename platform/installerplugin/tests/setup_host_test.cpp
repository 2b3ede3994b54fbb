// The setup host's window, driven by its script over the flow tests' plug-ins: the pages it shows
// (the plug-in's titles or the host's own, the content, the button states), the plug-ins that come
// next and before, a sub-plug-in, one that is passed over, a jump by name, the quit sheet with the
// plug-in's texts and with the host's own, and a screenshot.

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
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Page(const std::string& plugin, const std::string& title,
                              const std::string& subtitle, const std::string& content) {
    return {"plugin: " + plugin,
            "title: " + title,
            "subtitle: " + subtitle,
            "content: " + content,
            "button1: \"Continue\" enabled shown",
            "button2: \"Go Back\" enabled shown",
            "button3: \"\" enabled hidden",
            "button4: \"More Info\" enabled shown"};
}

} // namespace

TEST(SetupHostWindow, WalksAFlowOfPlugInsByItsScript) {
    char tmpl[] = "/tmp/setuphost-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, shot = dir + "/first.png";
    const std::string first = "FlowFirst.plugin", sub = "FlowSub.plugin", last = "FlowLast.plugin";
    std::vector<std::pair<std::string, std::vector<std::string>>> table = {
        {"show", Page(first, "First", "", "view 1")},
        {"press 1", {"press 1 -> -4000"}},
        {"press 1", {"press 1 -> -3998"}},
        {"show", Page(first, "First", "second pane", "view 2")},
        // Done: its sub-plug-in comes next; it sets nothing, so the host's titles stand.
        {"press 1", {"press 1 -> 0"}},
        {"show", Page(sub, "", "", "")},
        {"quit", {"sheet: Do you want to quit the setup? |  | Cancel | Quit"}},
        {"answer cancel", {"answer cancel -> 1"}},
        // It leaves by itself; the plug-in that is not valid is passed over.
        {"press 1", {"press 1 -> -4000"}},
        {"show", Page(last, "", "", "")},
        // More Info jumps back to the first plug-in by name.
        {"press 4", {"press 4 -> -4000"}},
        {"show", Page(first, "First", "second pane", "view 2")},
        // Nothing before it: it is entered again.
        {"press 2", {"press 2 -> 0"}},
        {"show", Page(first, "First", "second pane", "view 2")},
        {"screenshot " + shot, {"screenshot written"}},
        {"quit", {"sheet: Quit setup? | The printer is not set up yet. | Quit | Cancel"}},
        {"answer quit", {"answer quit -> 0", "finished"}},
        {"calls",
         {first + " canLoadPlugin: -> YES",
          first + " initWithModel: -> plug-in",
          first + " hasPluginView -> YES",
          first + " willEnterPluginView -> -",
          first + " didEnterPluginView -> -",
          first + " performButton1Action -> -4000",
          first + " performButton1Action -> -3998",
          first + " performButton1Action -> 0",
          first + " getSubPlugins -> 1 entries",
          sub + " canLoadPlugin: -> YES",
          sub + " initWithModel: -> plug-in",
          sub + " hasPluginView -> YES",
          sub + " willEnterPluginView -> -",
          sub + " didEnterPluginView -> -",
          sub + " needToShowQuitSheet -> YES",
          sub + " willShowQuitSheet -> -",
          sub + " stringsForQuitSheet -> nil",
          sub + " didExitQuitSheet: -> 1",
          sub + " performButton1Action -> -4000",
          sub + " getSubPlugins -> 0 entries",
          "FlowInvalid.plugin canLoadPlugin: -> YES",
          "FlowInvalid.plugin initWithModel: -> plug-in, not valid",
          last + " canLoadPlugin: -> YES",
          last + " initWithModel: -> plug-in",
          last + " hasPluginView -> YES",
          last + " willEnterPluginView -> -",
          last + " didEnterPluginView -> -",
          last + " performButton4Action -> -4000",
          first + " hasPluginView -> YES",
          first + " willEnterPluginView -> -",
          first + " didEnterPluginView -> -",
          first + " performButton2Action -> 0",
          first + " hasPluginView -> YES",
          first + " willEnterPluginView -> -",
          first + " didEnterPluginView -> -",
          first + " needToShowQuitSheet -> YES",
          first + " willShowQuitSheet -> -",
          first + " stringsForQuitSheet -> Quit setup?",
          first + " didExitQuitSheet: -> 0",
          first + " canTerminatePluginNow -> YES",
          "finished"}},
    };
    std::ofstream script(dir + "/script");
    std::vector<std::string> expected;
    for (const auto& [command, lines] : table) {
        script << command << "\n";
        expected.insert(expected.end(), lines.begin(), lines.end());
    }
    script.close();
    const std::string plugins = QV_TEST_FLOW_PLUGINS;
    std::string command = "QT_QPA_PLATFORM=offscreen '" QV_TEST_SETUPHOST "' --script '" + dir +
                          "/script' '" + plugins + "/FlowFirst.plugin' '" + plugins +
                          "/FlowInvalid.plugin' '" + plugins + "/FlowLast.plugin' > '" + dir + "/out' 2> '" +
                          dir + "/err'";
    int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Slurp(dir + "/err");
    std::vector<std::string> out;
    std::istringstream in(Slurp(dir + "/out"));
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    for (size_t i = 0; i < std::max(out.size(), expected.size()); ++i) {
        EXPECT_EQ(i < out.size() ? out[i] : "(missing)", i < expected.size() ? expected[i] : "(none)")
            << "line " << i + 1;
    }
    // A PNG of the window's size (760 x 480): the signature and the header's width and height.
    std::string png = Slurp(shot);
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    auto be32 = [&png](size_t at) {
        return (unsigned char)png[at] << 24 | (unsigned char)png[at + 1] << 16 |
               (unsigned char)png[at + 2] << 8 | (unsigned char)png[at + 3];
    };
    EXPECT_EQ(be32(16), 760);
    EXPECT_EQ(be32(20), 480);
    std::system(("rm -rf '" + dir + "'").c_str());
}

// The three applications the host plays, with a host bundle: the plug-ins read the identifier from the
// main bundle and ask the framework which host runs them; a bundle file name is found in the host
// bundle's "Contents/Plugins"; the host's log keeps the plug-in's line with its secret masked.
TEST(SetupHostWindow, PlaysEachApplicationWithItsHostBundle) {
    char tmpl[] = "/tmp/setuphost-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, bundle = dir + "/Host.app";
    ASSERT_EQ(std::system(("mkdir -p '" + bundle + "/Contents' && ln -s '" QV_TEST_FLOW_PLUGINS "' '" +
                           bundle + "/Contents/Plugins'")
                              .c_str()),
              0);
    std::ofstream(bundle + "/Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>com.qv.fixture</string></dict></plist>\n";
    std::ofstream(dir + "/script") << "model hostIdentifier\nmodel isInstaller\nmodel isSetupAssistant\n";
    const struct {
        const char* as;
        const char* identifier;
        const char* installer;
        const char* assistant;
    } table[] = {
        {"installer", "com.qv.Installer", "true", "false"},
        {"setup-assistant", "com.qv.SetupAssistant", "false", "true"},
        {"firmware-updater", "com.qv.FirmwareUpdater", "false", "false"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.as);
        std::remove((dir + "/host.log").c_str());
        std::string command = std::string("QT_QPA_PLATFORM=offscreen '" QV_TEST_SETUPHOST "' --as ") +
                              row.as + " --host-bundle '" + bundle + "' --log '" + dir +
                              "/host.log' --script '" + dir + "/script' FlowFirst.plugin > '" + dir +
                              "/out' 2> '" + dir + "/err'";
        int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Slurp(dir + "/err");
        EXPECT_EQ(Slurp(dir + "/out"), std::string("model hostIdentifier = ") + row.identifier +
                                           "\nmodel isInstaller = " + row.installer +
                                           "\nmodel isSetupAssistant = " + row.assistant + "\n");
        std::string log = Slurp(dir + "/host.log");
        EXPECT_NE(log.find("Proxy Password = ********;"), std::string::npos) << log;
        EXPECT_NE(log.find("user = anna;"), std::string::npos) << log;
        EXPECT_EQ(log.find("flow-secret-1"), std::string::npos) << log;
    }
    // An application it does not play, and a host bundle that is not one.
    for (const std::string& options : {std::string("--as firmware FlowFirst.plugin"),
                                       "--as installer --host-bundle '" + dir + "/none' FlowFirst.plugin"}) {
        int status = std::system(("'" QV_TEST_SETUPHOST "' " + options + " 2> /dev/null").c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << options;
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}
