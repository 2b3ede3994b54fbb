// netoptin in the setup host, driven by the host's script as a person does it: the invite answered
// Yes, the printer refusing to register until it has a proxy, the proxy step filled in by typing
// (the password shown as a secret and kept out of the log), the progress and the result; what the
// printer received. With QV_PANE_SCREENS naming a folder the host writes pictures of the steps there
// (under Xvfb with QT_QPA_PLATFORM=xcb: what a person sees).

#include <printersim/PrinterSimWeb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// A file that cannot be opened gives an empty string, so a host that never started shows up as
// failed expectations below, not as an exception.
std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Compares whole lines, so "press 1 -> 0" is not satisfied by "press 1 -> -4000". It tells neither
// how often a line occurs nor in what order.
bool Has(const std::string& text, const std::string& line) {
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

// Without the folder the step becomes a "#" line that carries only the name, so the script keeps
// its shape and no picture is taken.
std::string Screen(const std::string& name) {
    const char* folder = std::getenv("QV_PANE_SCREENS");
    return folder ? "screenshot " + std::string(folder) + "/" + name + ".png" : "# " + name;
}

TEST(NetoptinHost, InviteProxyStepProgressAndResultAsAPersonGoesThroughThem) {
    // The process id keeps test runs that go on at the same time out of each other's folder.
    std::string dir = ::testing::TempDir() + "/netoptin-host-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    // The host inherits this environment. A proxy found in it would be written to the printer
    // without asking, and the wait for "Proxy settings" would not be met.
    for (const char* v :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        unsetenv(v);
    }
    printersimtest::UseWebPorts();
    // The certificate has to exist before the printer is made, since WebOptions below points to it
    // by the same folder and name.
    ASSERT_TRUE(printersimtest::MakeCertificate(dir, "device"));
    printersimtest::PrinterSim printer(
        "<dict><key>WebServices</key><dict><key>PrinterID</key><string>QV-4200-0042</string>"
        "<key>Registration</key><dict><key>NeedsProxy</key><true/></dict></dict></dict>",
        printersimtest::RandomLoopbackAddress(), printersimtest::WebOptions(dir, "device"));
    ASSERT_TRUE(printer.ready());
    // The stream is a temporary, so the model is flushed and closed at the end of this statement,
    // before the host reads it.
    std::ofstream(dir + "/model.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
           "version=\"1.0\"><dict><key>DeviceDictionary</key>"
           "<dict><key>Device URI</key><string>socket://"
        << printer.address()
        << ":8611/?bidi</string></dict><key>STKWebServicesOptIn</key><true/></dict></plist>\n";
    std::ofstream script(dir + "/script");
    // The first press comes before any answer, while Continue is disabled, and must not be sent.
    // The fields are listed once before the proxy box is ticked, when they are disabled, and once
    // after typing. Each box is clicked before typing into the fields it governs. Fields 1 to 4
    // are server, port, user name and password, in the order the nib adds them.
    for (const std::string& line : {std::string("show"),
                                    Screen("netoptin-invite"),
                                    std::string("press 1"),
                                    std::string("click Yes, turn on web services"),
                                    std::string("press 1"),
                                    std::string("wait-for Turning on web services"),
                                    Screen("netoptin-progress"),
                                    std::string("wait-for Proxy settings"),
                                    std::string("fields"),
                                    Screen("netoptin-proxy"),
                                    std::string("click The printer needs a proxy server"),
                                    std::string("type 1 proxy.lan"),
                                    std::string("type 2 8080"),
                                    std::string("click The proxy server needs a user name and password"),
                                    std::string("type 3 alice"),
                                    std::string("type 4 Sw0rdfish-99"),
                                    std::string("fields"),
                                    Screen("netoptin-proxy-typed"),
                                    std::string("press 1"),
                                    std::string("wait-for Web services are on"),
                                    std::string("show"),
                                    Screen("netoptin-result"),
                                    std::string("press 1")}) {
        script << line << "\n";
    }
    // The script object lives on to the end of the test, so it is closed by hand; otherwise
    // buffered lines might not be on disk when the host starts.
    script.close();
    // Qt draws offscreen unless the caller chose a platform, so the test needs no display by
    // default.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // The shell splits this command, and the single quotes keep paths with spaces whole. Output
    // and errors go to separate files, so that the error text alone can explain a bad exit.
    std::string command = "QT_QPA_PLATFORM=" + std::string(platform ? platform : "offscreen") + " '" +
                          QV_TEST_SETUPHOST + "' --log '" + dir + "/host.log' --model '" + dir +
                          "/model.plist' --script '" + dir + "/script' '" + QV_TEST_NETOPTIN_BUNDLE +
                          "' > '" + dir + "/out' 2> '" + dir + "/err'";
    int r = std::system(command.c_str());
    std::string out = Slurp(dir + "/out"), log = Slurp(dir + "/host.log"), err = Slurp(dir + "/err");
    // std::system returns a wait status, not an exit code; WEXITSTATUS means something only once
    // WIFEXITED holds, hence the order.
    EXPECT_TRUE(WIFEXITED(r) && WEXITSTATUS(r) == 0) << err;
    // Each line is looked for on its own, so a failure names the missing one and the rest are
    // still checked. Field 4 is listed only as "(secret)", so "type 4 -> done" is the sign that
    // typing reached it.
    for (const char* line :
         {"subtitle: Turn on web services", "button1: \"Continue\" disabled shown", "press 1 -> not sent",
          "click Yes, turn on web services -> done", "press 1 -> -4000",
          "wait-for Turning on web services -> seen", "wait-for Proxy settings -> seen",
          "field 1: \"\", disabled", "type 1 -> done", "type 4 -> done", "field 1: \"proxy.lan\"",
          "field 2: \"8080\"", "field 3: \"alice\"", "field 4: (secret)",
          "wait-for Web services are on -> seen", "subtitle: Web services are on",
          "button2: \"Go Back\" disabled shown", "press 1 -> 0", "finished"}) {
        EXPECT_TRUE(Has(out, line)) << line << "\n" << out;
    }
    EXPECT_NE(log.find("Printer ID is [QV-4200-0042]"), std::string::npos) << log;
    // Searches all three outputs at once. The script file does contain the password, and is left
    // out for that reason.
    EXPECT_EQ((out + log + err).find("Sw0rdfish-99"), std::string::npos);
    // The printer: refused, then the typed proxy with its credentials over HTTPS, then registered.
    std::vector<std::string> puts;
    // Keeps only the writes and the registrations. The page also sends GET requests, some of them
    // repeated while it waits, so their number is not fixed and an exact comparison would not
    // hold.
    for (const std::string& r : printersimtest::WebRequests(printer)) {
        if (r.rfind("PUT /IoMgmt/ProxyConfig.plist", 0) == 0 ||
            r.rfind("POST /Cirrel/Registration", 0) == 0) {
            puts.push_back(r);
        }
    }
    // The first pair clears the printer's proxy and is refused; the second carries the typed proxy
    // and succeeds. A third pair, or a request without "(secure)", fails the comparison.
    const std::vector<std::string> expected = {
        "PUT /IoMgmt/ProxyConfig.plist (secure)", "POST /Cirrel/Registration (secure)",
        "PUT /IoMgmt/ProxyConfig.plist (secure)", "POST /Cirrel/Registration (secure)"};
    EXPECT_EQ(puts, expected);
    // The last PUT is the one with the typed settings, as the first only cleared the proxy.
    CFDictionaryRef body = printersimtest::LastWebBody(printer, "PUT /IoMgmt/ProxyConfig.plist");
    // Has to stop the test on null, because the lookups below would dereference it.
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(qv::cf::UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(body, CFSTR("UserName")))), "alice");
    // The printer must get the real password, which shows that hiding it on screen and in the log
    // leaves the value sent unchanged.
    EXPECT_EQ(qv::cf::UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(body, CFSTR("Password")))),
              "Sw0rdfish-99");
    std::filesystem::remove_all(dir);
}

} // namespace
