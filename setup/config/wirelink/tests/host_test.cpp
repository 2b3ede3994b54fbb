// wirelink in the setup host, driven by the host's script as a person clicks: its first page, the
// more-info sheet over this computer's network (dbusmock's NetworkManager on the private system bus)
// and its key (an item of the desktop's Secret Service, in the D-Bus session with gnome-keyring that
// run_secret_service_test.sh makes); and the temporary network setting that a killed program left
// behind, removed when the plug-in next starts. With QV_PANE_SCREENS naming a folder the host writes
// pictures of the page and the sheet there (under Xvfb with QT_QPA_PLATFORM=xcb: what a person sees).

#include "nm_mock.h"
#include "nm_wifi_world.h"

#include <installerplugin/STKConstants.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string UTF8(CFStringRef s) {
    char buf[256];
    CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8);
    return buf;
}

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

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

const char kWorld[] = R"({"accessPoints": [
  {"name": "home", "ssid": "Home", "flags": 1, "rsn": 392, "frequency": 2462, "key": "correct horse"},
  {"name": "printer", "ssid": "QV-Vela7-1A2B3C", "frequency": 2412}],
  "connections": [{"name": "home", "ssid": "Home", "keyMgmt": "wpa-psk", "psk": "correct horse", "active": true}]})";

class WirelinkHost : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("QV_TEST_SECRET_SERVICE") == nullptr) {
            GTEST_SKIP() << "runs inside run_secret_service_test.sh";
        }
        if (!nmtest::Bus::start()) {
            GTEST_SKIP() << "no private bus with dbusmock's NetworkManager (dbus-daemon, python3-dbusmock)";
        }
        recorder_ = std::make_unique<nmtest::CallRecorder>();
        ASSERT_EQ(nmtest::LoadWorld(kWorld), "");
        home_ = nmtest::ActiveProfile();
        ASSERT_FALSE(home_.isEmpty());
        recorder_->clear();
        dir_ = std::string(std::getenv("QV_TEST_WORK_DIR")) + "/host";
        std::system(("mkdir -p '" + dir_ + "'").c_str());
    }
    // The model: the printer's device dictionary naming its access point (as its property-list form).
    void writeModel() {
        std::ofstream(dir_ + "/model.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict><key>"
            << UTF8(kSTKDeviceDictionary) << "</key><dict><key>" << UTF8(kSTKModelName)
            << "</key><string>Vela 7</string><key>" << UTF8(kSTKWSOWNetwork)
            << "</key><dict><key>SSID</key><string>QV-Vela7-1A2B3C</string></dict></dict></dict>\n</plist>\n";
    }
    std::vector<std::string> host(const std::vector<std::string>& script, int* status = nullptr) {
        writeModel();
        std::ofstream s(dir_ + "/script");
        for (const std::string& line : script) {
            s << line << "\n";
        }
        s.close();
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        std::string command = "QT_QPA_PLATFORM=" + std::string(platform ? platform : "offscreen") + " '" +
                              QV_TEST_SETUPHOST + "' --log '" + dir_ + "/host.log' --model '" + dir_ +
                              "/model.plist' --script '" + dir_ + "/script' '" + QV_TEST_WIRELINK_BUNDLE +
                              "' > '" + dir_ + "/out' 2> '" + dir_ + "/err'";
        int r = std::system(command.c_str());
        if (status != nullptr) {
            *status = WIFEXITED(r) ? WEXITSTATUS(r) : -1;
        }
        err_ = Slurp(dir_ + "/err");
        log_ = Slurp(dir_ + "/host.log");
        return Lines(Slurp(dir_ + "/out"));
    }
    std::string screens(const std::string& name) {
        const char* folder = std::getenv("QV_PANE_SCREENS");
        return folder ? "screenshot " + std::string(folder) + "/" + name + ".png" : "# " + name;
    }
    std::unique_ptr<nmtest::CallRecorder> recorder_;
    QString home_;
    std::string dir_, err_, log_;
};

} // namespace

TEST_F(WirelinkHost, TheFirstPageAndItsMoreInfoSheetOverThisComputersNetworkAndKey) {
    // This computer's key in the desktop's keyring, where the build's system (10.6.8) keeps it: a
    // generic password whose account is the network's name.
    ASSERT_EQ(std::system("printf 'correct horse' | secret-tool store --label='Home' xdg:schema "
                          "com.qv.GenericPassword service 'AirPort Network' account Home"),
              0);
    int status = -1;
    std::vector<std::string> out =
        host({"show", "calls", screens("wirelink-first-page"), "press 4", screens("wirelink-more-info"),
              "key return", "press 4", "key return", "press 1", "calls", "show", "quit", "answer quit"},
             &status);
    EXPECT_EQ(status, 0) << err_;
    const std::string W = "wirelink.plugin ";
    for (const char* line :
         {"plugin: wirelink.plugin", "title: Set Up the Printer on Your Wireless Network",
          "subtitle: The printer joins the wireless network that this computer is on.",
          "button1: \"Continue\" enabled shown", "button2: \"Go Back\" enabled shown",
          "button3: \"\" enabled hidden", "button4: \"More Info\" enabled shown", "press 4 -> 0",
          "key return -> taken", "press 1 -> -4000", "wirelink.plugin performButton4Action -> 0",
          "wirelink.plugin performButton1Action -> -4000", "finished"}) {
        EXPECT_TRUE(Has(out, line)) << line;
    }
    for (const std::string& call : {W + "canLoadPlugin: -> YES", W + "initWithModel: -> plug-in",
                                    W + "hasPluginView -> YES", W + "didEnterPluginView -> -"}) {
        EXPECT_TRUE(Has(out, call)) << call;
    }
    bool content = false;
    for (const std::string& l : out) {
        content =
            content || l.rfind("content: The printer will be connected to the same wireless network", 0) == 0;
    }
    EXPECT_TRUE(content);
    // The key went nowhere but to the sheet (as stars); the host's log names the network only.
    std::string all = Slurp(dir_ + "/out") + err_ + log_;
    EXPECT_EQ(all.find("correct horse"), std::string::npos) << all;
    EXPECT_NE(log_.find("mCurrentMacNetworkInfo = <STKWirelessNetwork_WSOW: ssid Home"), std::string::npos)
        << log_;
    std::system("secret-tool clear xdg:schema com.qv.GenericPassword service 'AirPort Network' account Home");
}

TEST_F(WirelinkHost, TheNextStartRemovesTheTemporarySettingOfAKilledProgramAndTheNetworkComesBack) {
    // A program that made the temporary setting with the printer's fixed address, joined the printer's
    // access point through it, and was killed.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t driver = fork();
    if (driver == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        execl(QV_TEST_LOCATION_DRIVER, QV_TEST_LOCATION_DRIVER, "join", "QV-Vela7-1A2B3C", "127.0.0.9",
              nullptr);
        _exit(127);
    }
    close(fds[1]);
    char ready[16] = {};
    ASSERT_GT(read(fds[0], ready, sizeof ready - 1), 0);
    close(fds[0]);
    ASSERT_STREQ(ready, "ready\n");
    QString left = nmtest::ActiveProfile();
    ASSERT_NE(left, home_);
    EXPECT_NE(nmtest::ProfileText(left).find("'address': '192.168.223.5'"), std::string::npos);
    kill(driver, SIGKILL);
    waitpid(driver, nullptr, 0);
    EXPECT_EQ(nmtest::ActiveProfile(), left); // still there: nobody removed it
    recorder_->clear();

    std::vector<std::string> out = host({"show", "quit", "answer quit"});
    EXPECT_TRUE(Has(out, "plugin: wirelink.plugin")) << err_;
    EXPECT_EQ(nmtest::ProfileText(left), "");
    EXPECT_EQ(nmtest::ActiveProfile(), home_);
    recorder_->drain();
    std::vector<std::string> writes = recorder_->methods();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[0], "Delete");
    EXPECT_EQ(writes[1], "ActivateConnection");
    EXPECT_EQ(recorder_->line("Delete"), left.mid(left.lastIndexOf('/') + 1).toStdString() + " Delete()");
    EXPECT_EQ(recorder_->line("ActivateConnection"), "NetworkManager ActivateConnection(" +
                                                         home_.toStdString() + ", " +
                                                         nmtest::kDevicePath.toStdString() + ", /)");
}
