// wirelink in the setup host, driven by the host's script as a person clicks: its first page, the
// more-info sheet over this computer's network (dbusmock's NetworkManager on the private system bus)
// and its key (an item of the desktop's Secret Service, in the D-Bus session with gnome-keyring that
// run_secret_service_test.sh makes); the whole setup through the printer's access point with
// printersim and then the flow manager's steps; and the temporary network setting that a killed
// program (or a killed host in the middle of the setup) left behind, removed when the plug-in next
// starts. With QV_PANE_SCREENS naming a folder the host writes pictures of its pages and sheets there
// (under Xvfb with QT_QPA_PLATFORM=xcb: what a person sees).
//
// The printer's fixed address is always a loopback address of the test's (the user defaults of the
// host's applications say so), where the printer is reachable only through the mock's access point.

#include "nm_mock.h"
#include "nm_wifi_world.h"

#include <printersim/PrinterSimProcess.h>

#include <installerplugin/STKConstants.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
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
        // The root helper runs unprivileged in the hosts started here.
        setenv("QV_INSTALLER_HELPER_DIRECT", "1", 1);
        fixedAddress(printersimtest::RandomLoopbackAddress());
    }
    // The printer's fixed address on its access point, for the patterns of both models, in the user
    // defaults of each application the host plays.
    void fixedAddress(const std::string& address) {
        ap_ = address;
        const char* config = std::getenv("XDG_CONFIG_HOME");
        ASSERT_NE(config, nullptr);
        std::string folder = std::string(config) + "/qvprint/defaults";
        std::system(("mkdir -p '" + folder + "'").c_str());
        for (const char* domain : {"com.qv.Installer", "com.qv.SetupAssistant"}) {
            std::ofstream(folder + "/" + domain + ".plist")
                << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>WSOW "
                   "Details</key><dict>"
                << "<key>QV-Vela7-[0-9A-F]{6}</key><dict><key>Model Name</key><string>Vela "
                   "7</string><key>Fixed "
                   "IP</key><string>"
                << address << "</string></dict>"
                << "<key>QV-Demo4200-[0-9A-F]{6}</key><dict><key>Model Name</key><string>QV Demo "
                   "4200</string>"
                   "<key>Fixed IP</key><string>"
                << address << "</string></dict></dict></dict></plist>\n";
        }
    }
    // A model whose device names its model and access point (and more entries, as property-list text).
    void writeModel(const std::string& model, const std::string& ssid, const std::string& more = "") {
        std::ofstream(dir_ + "/model.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict><key>"
            << UTF8(kSTKDeviceDictionary) << "</key><dict><key>" << UTF8(kSTKModelName) << "</key><string>"
            << model << "</string><key>" << UTF8(kSTKWSOWNetwork) << "</key><dict><key>SSID</key><string>"
            << ssid << "</string></dict></dict>" << more << "</dict>\n</plist>\n";
    }
    // The setup host as "setup-assistant" over the plug-in's bundle, or with the given arguments.
    std::string command(const std::vector<std::string>& script, const std::string& arguments) {
        std::ofstream s(dir_ + "/script");
        for (const std::string& line : script) {
            s << line << "\n";
        }
        s.close();
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        return "QT_QPA_PLATFORM=" + std::string(platform ? platform : "offscreen") + " '" +
               QV_TEST_SETUPHOST + "' --log '" + dir_ + "/host.log' --model '" + dir_ +
               "/model.plist' --script '" + dir_ + "/script' " +
               (arguments.empty() ? "'" + std::string(QV_TEST_WIRELINK_BUNDLE) + "'" : arguments) + " > '" +
               dir_ + "/out' 2> '" + dir_ + "/err'";
    }
    std::vector<std::string> host(const std::vector<std::string>& script, int* status = nullptr,
                                  const std::string& arguments = "") {
        if (access((dir_ + "/model.plist").c_str(), R_OK) != 0) {
            writeModel("Vela 7", "QV-Vela7-1A2B3C");
        }
        std::string command = this->command(script, arguments);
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
    // NetworkManager's calls that change something and the connections to the printer, in order.
    std::vector<std::string> events() {
        recorder_->drain();
        std::vector<std::string> out;
        for (const nmtest::RecordedCall& c : recorder_->calls) {
            if (c.method.rfind("Get", 0) != 0 && c.method.rfind("List", 0) != 0) {
                out.push_back(c.object + " " + c.method);
            }
        }
        return out;
    }
    std::unique_ptr<nmtest::CallRecorder> recorder_;
    QString home_;
    std::string dir_, err_, log_, ap_;
};

} // namespace

TEST_F(WirelinkHost, TheFirstPageAndItsMoreInfoSheetOverThisComputersNetworkAndKey) {
    // This computer's key in the desktop's keyring, where the build's system (10.6.8) keeps it: a
    // generic password whose account is the network's name.
    ASSERT_EQ(std::system("printf 'correct horse' | secret-tool store --label='Home' xdg:schema "
                          "com.qv.GenericPassword service 'AirPort Network' account Home"),
              0);
    int status = -1;
    std::vector<std::string> out = host({"show", "calls", screens("wirelink-first-page"), "press 4",
                                         screens("wirelink-more-info"), "key return", "press 4", "key return",
                                         "press 1", "calls", "show", "quit", "answer quit", "wait finished"},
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

TEST_F(WirelinkHost, TheSetupRunsThroughThePrintersAccessPointAndTheFlowManagerFollows) {
    // The installer with the tests' host bundle: wirelink, then the flow manager over the printer now
    // on the home network. printersim is reachable at the fixed address only through the printer's
    // access point, and at its home address only through the home network.
    std::string home = printersimtest::RandomLoopbackAddress();
    printersimtest::PrinterSim printer(
        "<dict><key>DeviceInfo</key><dict><key>Model Name</key><string>QV Demo 4200</string>"
        "<key>Serial Number</key><string>CN42D0001</string><key>Host "
        "Name</key><string>qvdemo4200</string></dict>"
        "<key>Adaptors</key><array><dict><key>AdaptorID</key><string>wifi0</string><key>AdaptorType</key>"
        "<string>WifiEmbedded</string><key>AdaptorState</key><string>On</string></dict></array>"
        "<key>HomeNetwork</key><dict><key>SSID</key><string>Home</string><key>Key</key><string>correct "
        "horse</string>"
        "</dict><key>HomeConfiguration</key><dict><key>addressMode</key><string>DHCP</"
        "string><key>subnetMask</key>"
        "<string>255.255.255.0</string><key>defaultGateway</key><string>10.1.2.1</string><key>Host Name</key>"
        "<string>qvdemo4200</string></dict></dict>",
        printersimtest::RandomLoopbackAddress(), {"--home-address", home});
    ASSERT_TRUE(printer.ready());
    const std::string to = R"(, "port": 8611, "to": ")" + printer.address() + R"(", "toPort": 8611}])";
    ASSERT_EQ(nmtest::LoadWorld(R"({"accessPoints": [
        {"name": "home", "ssid": "Home", "flags": 1, "rsn": 392, "frequency": 2462, "key": "correct horse",
         "reach": [{"address": ")" +
                                home + "\"" + to + R"(},
        {"name": "printer", "ssid": "QV-Demo4200-1A2B3C", "frequency": 2412, "strength": 100,
         "reach": [{"address": ")" +
                                ap_ + "\"" + to + R"(}],
      "connections": [{"name": "home", "ssid": "Home", "keyMgmt": "wpa-psk", "psk": "correct horse", "active": true}]})"),
              "");
    home_ = nmtest::ActiveProfile();
    recorder_->clear();
    // The installer's recommended software was chosen: the flow manager walks the model's steps.
    writeModel("QV Demo 4200", "QV-Demo4200-1A2B3C",
               "<key>" + UTF8(kSTKCustomInstallOption) + "</key><integer>8</integer>");
    ASSERT_EQ(std::system("printf 'correct horse' | secret-tool store --label='Home' xdg:schema "
                          "com.qv.GenericPassword service 'AirPort Network' account Home"),
              0);
    int status = -1;
    std::vector<std::string> out =
        host({screens("wirelink-setup-first-page"), "press 1", "show", screens("wirelink-setup-configuring"),
              "wait-for The printer is now connected", "show", screens("wirelink-setup-result"), "press 1",
              "show", screens("wirelink-setup-next"), "steps", "model DeviceDictionary", "calls", "quit",
              "answer quit", "wait finished"},
             &status,
             "--as installer --host-bundle '" + std::string(QV_TEST_HOST_BUNDLE) +
                 "' wirelink.plugin flowmanager.plugin");
    EXPECT_EQ(status, 0) << err_;
    std::system("secret-tool clear xdg:schema com.qv.GenericPassword service 'AirPort Network' account Home");

    // The configuring page, then the result page with Continue and Go Back on.
    for (const char* line :
         {"press 1 -> -4000", "title: Set Up the Printer on Your Wireless Network",
          "subtitle: The printer is being connected to your wireless network. This takes a minute or two.",
          "button1: \"Continue\" disabled shown", "button2: \"Go Back\" disabled shown",
          "wait-for The printer is now connected -> seen",
          "subtitle: The printer is on your wireless network.", "button1: \"Continue\" enabled shown",
          "button2: \"Go Back\" enabled shown", "wirelink.plugin performButton1Action -> -4000",
          "finished"}) {
        EXPECT_TRUE(Has(out, line)) << line << "\n" << Slurp(dir_ + "/out");
    }
    auto content = [&](const std::string& begins) {
        return std::any_of(out.begin(), out.end(),
                           [&](const std::string& l) { return l.rfind("content: " + begins, 0) == 0; });
    };
    EXPECT_TRUE(content("Setting up the printer..."));
    EXPECT_TRUE(content("The printer is now connected to the wireless network \"Home\"."));
    // Continue found the printer on the home network and the flow went on with the flow manager's
    // steps for that model: its first page with a view is the printer queue's.
    EXPECT_TRUE(Has(out, "plugin: queuesetup.plugin"));
    std::string steps;
    for (const std::string& l : out) {
        if (l.rfind("steps: ", 0) == 0) {
            steps = l;
        }
    }
    // wirelink's sub-step names the flow manager without loading it; the flow's own flow manager step
    // then puts the model's steps after it.
    EXPECT_EQ(
        steps.rfind("steps: wirelink.plugin, flowmanager.plugin, flowmanager.plugin, queuesetup.plugin", 0),
        0u)
        << steps;
    std::string device;
    for (const std::string& l : out) {
        if (l.rfind("model DeviceDictionary = ", 0) == 0) {
            device = l;
        }
    }
    EXPECT_NE(device.find("socket://" + home + ":8611/?bidi"), std::string::npos) << device;
    EXPECT_NE(device.find("QV Demo 4200"), std::string::npos) << device;
    EXPECT_NE(device.find("CN42D0001"), std::string::npos) << device;

    // What the printer received, in order: the setup at its fixed address (34, 33), the discovery on
    // the home network (35), then the flow manager's questions over the home network.
    CFArrayRef received = printer.received();
    ASSERT_NE(received, nullptr);
    std::vector<long> types;
    for (CFIndex i = 0; i < CFArrayGetCount(received); ++i) {
        auto r = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(received, i));
        long t = -1;
        if (auto n = static_cast<CFNumberRef>(CFDictionaryGetValue(r, CFSTR("Settings Type")))) {
            CFNumberGetValue(n, kCFNumberLongType, &t);
        }
        types.push_back(t);
    }
    ASSERT_GE(types.size(), 4u);
    EXPECT_EQ(std::vector<long>(types.begin(), types.begin() + 3), (std::vector<long>{34, 33, 35}));
    EXPECT_NE(std::find(types.begin() + 3, types.end(), 46), types.end()); // the flow manager's questions
    // NetworkManager's calls and the printer's connections: over to the printer's access point, the
    // printer reached there twice, back to the home network, the printer reached there from then on.
    std::vector<std::string> seen = events();
    auto at = [&](const std::string& e, size_t from = 0) {
        for (size_t i = from; i < seen.size(); ++i) {
            if (seen[i] == e) {
                return static_cast<long>(i);
            }
        }
        return -1L;
    };
    long made = at("Settings AddConnectionUnsaved"), joined = at("NetworkManager ActivateConnection");
    long first = at("printer Reached"), second = at("printer Reached", static_cast<size_t>(first + 1));
    long back = at("NetworkManager ActivateConnection", static_cast<size_t>(joined + 1));
    long found = at("home Reached");
    ASSERT_GE(made, 0);
    EXPECT_LT(made, joined);
    EXPECT_LT(joined, first);
    EXPECT_LT(first, second);
    EXPECT_LT(second, back);
    EXPECT_LT(back, found);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "printer Reached"), 2);
    EXPECT_EQ(nmtest::ActiveProfile(), home_);
    // The key reached the printer in the write and nothing else of the host's.
    std::string all = Slurp(dir_ + "/out") + err_ + log_;
    EXPECT_EQ(all.find("correct horse"), std::string::npos);
    EXPECT_NE(log_.find("Fixed IP  = " + ap_), std::string::npos);
    EXPECT_EQ(log_.find("192.168.223.1"), std::string::npos);
}

TEST_F(WirelinkHost, AHostKilledInTheMiddleGetsThisComputersNetworkBackAtItsNextStart) {
    // The host joins the printer's access point and is killed while it is there.
    ASSERT_EQ(std::system("printf 'correct horse' | secret-tool store --label='Home' xdg:schema "
                          "com.qv.GenericPassword service 'AirPort Network' account Home"),
              0);
    writeModel("Vela 7", "QV-Vela7-1A2B3C");
    std::string line = command({"press 1", "wait-for a page that never comes"}, "");
    pid_t shell = fork();
    if (shell == 0) {
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", line.c_str(), nullptr);
        _exit(127);
    }
    ASSERT_GT(shell, 0);
    QString onPrinter;
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
        QString active = nmtest::ActiveProfile();
        if (!active.isEmpty() && active != home_) {
            onPrinter = active;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-shell, SIGKILL); // the host and the shell that started it
    waitpid(shell, nullptr, 0);
    std::system("secret-tool clear xdg:schema com.qv.GenericPassword service 'AirPort Network' account Home");
    ASSERT_FALSE(onPrinter.isEmpty()) << Slurp(dir_ + "/err");
    EXPECT_NE(nmtest::ProfileText(onPrinter).find("'address': '192.168.223.5'"), std::string::npos);
    EXPECT_EQ(nmtest::ActiveProfile(), onPrinter); // nobody brought the network back
    recorder_->clear();

    // The next start of the plug-in removes the setting and brings the home network back.
    std::vector<std::string> out = host({"show", "quit", "answer quit", "wait finished"});
    EXPECT_TRUE(Has(out, "plugin: wirelink.plugin")) << err_;
    EXPECT_EQ(nmtest::ProfileText(onPrinter), "");
    EXPECT_EQ(nmtest::ActiveProfile(), home_);
    std::vector<std::string> seen = events();
    std::string object = onPrinter.mid(onPrinter.lastIndexOf('/') + 1).toStdString();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], object + " Delete");
    EXPECT_EQ(seen[1], "NetworkManager ActivateConnection");
}
