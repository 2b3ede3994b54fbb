// Deleting a device's print queue on a private CUPS scheduler: through the helper's verb and through
// queuedrop. What is left is read back with lpstat -v.

#include "helper_test_util.h"

#include <installerhelper/HelperVerbs.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace helpertest;

namespace {

// Runs cmd through the shell and returns its standard output; standard error is caught only when
// the command itself redirects it. If popen fails, *status is left as the caller set it, which is
// why callers start from -1.
std::string Output(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    std::array<char, 512> buffer{};
    while (fgets(buffer.data(), buffer.size(), p) != nullptr) {
        out += buffer.data();
    }
    // pclose gives a wait status, not an exit code, so it is unpacked: a command that ended with
    // exit 1 yields 1, one ended by a signal yields -1.
    int s = pclose(p);
    if (status != nullptr) {
        *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    }
    return out;
}

class PrivateCups : public ::testing::Test {
protected:
    // Runs once for the suite. The process id in the folder name keeps two runs of the test at the
    // same time apart.
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("qv-helper-cups-" + std::to_string(getpid()));
        std::string line = Output("bash " QV_TEST_PRIVATE_CUPSD " start " + dir_.string() + " 2>&1");
        sock_ = dir_ / "cups.sock";
        // The socket's existence, not the script's exit status, decides whether the scheduler is
        // up; what the script printed becomes the reason for skipping.
        if (!fs::exists(sock_)) {
            skip_ = "no private scheduler: " + line;
            return;
        }
        // Set in this process's environment so that the lpadmin, lpstat and queuedrop children
        // inherit it. An absolute path makes the CUPS tools connect to a domain socket instead of
        // a network host.
        setenv("CUPS_SERVER", sock_.c_str(), 1);
        DirectLaunch();
    }
    // gtest calls this even when every test was skipped. The scheduler is stopped before its
    // folder, with the socket in it, is removed.
    static void TearDownTestSuite() {
        Output("bash " QV_TEST_PRIVATE_CUPSD " stop " + dir_.string());
        fs::remove_all(dir_);
        unsetenv("CUPS_SERVER");
    }
    void SetUp() override {
        // Skipping here also keeps the loop below from running: without a private scheduler
        // CUPS_SERVER was not set by this suite, and lpadmin -x would delete queues of whichever
        // scheduler is the default.
        if (!skip_.empty()) {
            GTEST_SKIP() << skip_;
        }
        // Each test starts from an empty list, because the scheduler and its queues outlive a
        // single test. Queues() returns a copy, so deleting while looping does not disturb the
        // loop.
        for (auto& [name, uri] : Queues()) {
            Output("lpadmin -x " + name + " 2>/dev/null");
        }
    }
    // The single quotes keep the shell from touching "?", "&" or "$" in the URI, so a URI given
    // here must not hold a single quote itself. A failed ASSERT leaves only Add, marking the test
    // as failed while its body goes on.
    static void Add(const std::string& name, const std::string& uri) {
        int status = -1;
        std::string out = Output("lpadmin -p " + name + " -E -v '" + uri + "' 2>&1", &status);
        ASSERT_EQ(status, 0) << out;
    }
    // lpstat -v: queue name -> device URI.
    static std::map<std::string, std::string> Queues() {
        std::map<std::string, std::string> queues;
        std::string out = Output("lpstat -v 2>/dev/null");
        size_t pos = 0;
        while (pos < out.size()) {
            size_t end = out.find('\n', pos);
            // With no newline left, end is npos and the huge count is cut by substr to the rest of
            // the text, so an unterminated last line is still read.
            std::string line = out.substr(pos, end - pos);
            pos = end == std::string::npos ? out.size() : end + 1;
            const std::string head = "device for ";
            size_t colon = line.find(": ");
            if (line.rfind(head, 0) == 0 && colon != std::string::npos) {
                queues[line.substr(head.size(), colon - head.size())] = line.substr(colon + 2);
            }
        }
        return queues;
    }
    // Sends the URI as a request argument, without a shell. A refusal by the helper shows in
    // error, while transport stays 0 as long as the exchange itself worked.
    static Outcome Drop(const std::string& uri) {
        return RunHelper(HelperInstalledToolPath(), Request(kHelperCommandDeleteQueue, {uri}));
    }
    static inline fs::path dir_, sock_;
    static inline std::string skip_;
};

TEST_F(PrivateCups, TheLastQueueOfTheURIGoesAndNoOther) {
    Add("VelaA1", "usb://QV/Vela%207?serial=1");
    Add("VelaA2", "usb://QV/Vela%207?serial=1");
    Add("VelaB", "usb://QV/Vela%207?serial=2");
    Add("Office", "socket://127.0.0.1:9100");
    auto before = Queues();
    ASSERT_EQ(before.size(), 4u);
    Outcome o = Drop("usb://QV/Vela%207?serial=1");
    EXPECT_EQ(o.transport, 0);
    EXPECT_EQ(o.error, 0) << o.text;
    // Two queues share the URI and one request removes one queue, the later in the list: VelaA2
    // goes first and VelaA1 stays for the next request.
    before.erase("VelaA2");
    EXPECT_EQ(Queues(), before);
    // Again: now the first one of that device.
    EXPECT_EQ(Drop("usb://QV/Vela%207?serial=1").error, 0);
    before.erase("VelaA1");
    EXPECT_EQ(Queues(), before);
    // With both gone, a third request must report ENOENT instead of falling back to VelaB, which
    // differs only in its serial.
    EXPECT_EQ(Drop("usb://QV/Vela%207?serial=1").error, ENOENT);
    EXPECT_EQ(Queues(), before);
}

TEST_F(PrivateCups, URIsMatchAsTheyAreOrBothDecoded) {
    Add("Cafe", "usb://QV/Caf%C3%A9%20300?serial=3");
    Add("Other", "usb://QV/Cafe%20300?serial=3");
    // Lower-case escapes and an escaped letter differ as text, not decoded.
    EXPECT_EQ(Drop("usb://QV/Caf%c3%a9%20%33%300?serial=3").error, 0);
    // "%20%33%300" decodes to a space, "3", "0" and a plain "0", so both sides read as "Café 300".
    // Other, spelled with a plain e, must survive.
    EXPECT_EQ(Queues(), (std::map<std::string, std::string>{{"Other", "usb://QV/Cafe%20300?serial=3"}}));
    // Shell text in an argument stays text: nothing matches, nothing else is deleted.
    EXPECT_EQ(Drop("usb://QV/Cafe%20300?serial=3;lpadmin${IFS}-x${IFS}Other").error, ENOENT);
    EXPECT_EQ(Drop("usb://QV/Cafe%20300?serial=3$(lpadmin${IFS}-x${IFS}Other)").error, ENOENT);
    // Had either argument been run as a command, Other would be gone and the count 0.
    EXPECT_EQ(Queues().size(), 1u);
}

// The rule written out: an exact match wins wherever it is; otherwise both sides lose the escapes of
// characters that are not delimiters (RFC 3986 2.2, 6.2.2.2), and hex case does not count; an escaped
// delimiter (or "%") never equals the delimiter itself.
TEST(QueueMatching, AnExactURIFirstThenOnlyEscapesThatKeepTheMeaning) {
    struct Case {
        std::vector<std::string> queues; // device URIs in list order
        std::string uri;
        // Index into queues, or -1 for no match. In the three-queue row "V ?serial=1" at index 2
        // matches once decoded, but the exact text at 0 wins, so 0 is expected.
        long match;
    } cases[] = {
        {{"usb://QV/a%2Fb?serial=1", "usb://QV/a/b?serial=1"}, "usb://QV/a%2Fb?serial=1", 0},
        {{"usb://QV/a/b?serial=1"}, "usb://QV/a%2Fb?serial=1", -1},
        {{"usb://QV/a%2Fb?serial=1"}, "usb://QV/a/b?serial=1", -1},
        {{"usb://QV/a%2fb?serial=1"}, "usb://QV/a%2Fb?serial=1", 0},
        {{"usb://QV/a%3Fb?serial=1"}, "usb://QV/a?b?serial=1", -1},
        {{"usb://QV/a%26b?serial=1"}, "usb://QV/a&b?serial=1", -1},
        {{"usb://QV/a%252Fb?serial=1"}, "usb://QV/a%2Fb?serial=1", -1},
        {{"usb://QV/Vela%207?serial=1"}, "usb://QV/Vela 7?serial=1", 0},
        {{"usb://QV/Caf%C3%A9?serial=3"}, "usb://QV/Caf%c3%a9?serial=3", 0},
        {{"usb://QV/%56ela?serial=1"}, "usb://QV/Vela?serial=1", 0},
        // The last of equal ones; an exact one before a decoded one later in the list.
        {{"usb://QV/V%20?serial=1", "usb://QV/V%20?serial=1"}, "usb://QV/V%20?serial=1", 1},
        {{"usb://QV/V%20?serial=1", "usb://QV/V%2520?serial=1", "usb://QV/V ?serial=1"},
         "usb://QV/V%20?serial=1",
         0},
        {{"usb://QV/V%2?serial=1"}, "usb://QV/V%2?serial=1", 0},    // malformed, yet exactly the same
        {{"usb://QV/V%C3?serial=1"}, "usb://QV/V%c3?serial=1", -1}, // not UTF-8 once decoded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        std::vector<HelperQueue> queues;
        for (size_t i = 0; i < c.queues.size(); ++i) {
            queues.push_back({"Q" + std::to_string(i), c.queues[i]});
        }
        // Called directly on a made-up list, so these cases run even where no private scheduler
        // can be started.
        EXPECT_EQ(HelperLastMatchingQueue(queues, c.uri), c.match);
    }
}

TEST_F(PrivateCups, AnEscapedSlashIsNeverTheSlash) {
    Add("Slashed", "usb://QV/a%2Fb?serial=1");
    Add("Path", "usb://QV/a/b?serial=1");
    EXPECT_EQ(Drop("usb://QV/a%2Fb?serial=1").error, 0);
    EXPECT_EQ(Queues(), (std::map<std::string, std::string>{{"Path", "usb://QV/a/b?serial=1"}}));
    // Only Path is left now, and its plain slash must not satisfy the escaped one.
    EXPECT_EQ(Drop("usb://QV/a%2Fb?serial=1").error, ENOENT);
    EXPECT_EQ(Queues().size(), 1u);
}

TEST_F(PrivateCups, QueuedropTakesOneURI) {
    Add("VelaB", "usb://QV/Vela%207?serial=2");
    Add("Office", "socket://127.0.0.1:9100");
    int status = -1;
    Output(std::string(QV_TEST_QUEUEDROP) + " 2>&1", &status);
    EXPECT_EQ(status, 1);
    // The first argument names a real queue, so the unchanged count below shows that a surplus
    // argument stops the run before anything is deleted.
    Output(std::string(QV_TEST_QUEUEDROP) + " 'usb://QV/Vela%207?serial=2' extra 2>&1", &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(Queues().size(), 2u);
    // A well-formed URI that matches no queue has its own exit status, 2, apart from the 1 for a
    // wrong number of arguments.
    Output(std::string(QV_TEST_QUEUEDROP) + " 'usb://QV/Vela%207?serial=9' 2>&1", &status);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(Queues().size(), 2u);
    Output(std::string(QV_TEST_QUEUEDROP) + " 'usb://QV/Vela%207?serial=2' 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Queues(), (std::map<std::string, std::string>{{"Office", "socket://127.0.0.1:9100"}}));
}

} // namespace
