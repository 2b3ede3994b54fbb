// launcher as it is started: command lines and their exit statuses, a missing, refused or vanishing
// application, and the utility host started and then told, or told while it runs, on a session bus
// of the test's own. The launcher is a hard link inside an application bundle of the test's, beside
// a "ZI Vizozov.app" whose program is a hard link of utilityhost with a bundle identifier of its own
// (so that no other test's host is ever taken for it).

#include "OVKOstravikLauncher.h"

#include <processmanager/Processes.h>
#include <qv_private_bus.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A file that can't be opened reads as the empty text, not as an error, so waitForLog() can look
// at the event log before any host has created it.
std::string Read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Truncates in place. Writing to a path that Link() made would change the linked program itself,
// so a fake program may be written only where installApplication() hasn't put the real one.
void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// The error_code overload makes a failed hard link, for instance across file systems, fall back to
// a copy instead of throwing. A failed copy does throw and so fails the test.
void Link(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec) {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    }
}

// Both values go into the XML unescaped, so they must not contain characters such as & or <.
std::string InfoPlist(const std::string& identifier, const std::string& executable) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>" +
           identifier + "</string><key>CFBundleExecutable</key><string>" + executable +
           "</string><key>CFBundleName</key><string>ZI Vizozov</string></dict></plist>\n";
}

struct RunResult {
    // Only the low eight bits of a program's return value survive: the launcher's -1 is seen here
    // as 255 and its -2 as 254. The initial -1 lies outside 0 to 255 and so can't be mistaken for
    // an exit status.
    int status = -1; // the exit status as the shell reads it
    std::string err;
};

class Launcher : public ::testing::Test {
protected:
    // Lays out only the launcher's bundle. The application and the bus are left to each test,
    // since some cases depend on their absence. The process ID and random number in the tag keep
    // directories and bundle identifiers of parallel runs apart.
    void SetUp() override {
        std::random_device rd;
        tag_ = std::to_string(getpid()) + "-" + std::to_string(rd() % 100000);
        root_ = fs::current_path() / ("launcher-" + tag_);
        fs::remove_all(root_);
        identifier_ = "com.qv.test.launcher." + tag_;
        launcher_ = root_ / "Launcher.app/Contents/MacOS/launcher";
        Link(QV_LAUNCHER_PROGRAM, launcher_);
        Write(root_ / "Launcher.app/Contents/Info.plist",
              InfoPlist("com.qv.test.launcherself." + tag_, "launcher"));
        app_ = root_ / "ZI Vizozov.app";
        log_ = root_ / "events.log";
    }
    void TearDown() override {
        // Hosts started by the launcher are not children of the test, so they are found by bundle
        // identifier and only signalled. Those in started_ are children and must also be waited
        // for, or they would stay as zombies.
        for (pid_t p : hosts()) {
            kill(p, SIGTERM);
        }
        for (pid_t p : started_) {
            kill(p, SIGTERM);
            waitpid(p, nullptr, 0);
        }
        // The guard matters: bus_ is -1 when no bus was started, and kill(-1, ...) would signal
        // every process the user is allowed to signal.
        if (bus_ > 0) {
            kill(bus_, SIGTERM);
            waitpid(bus_, nullptr, 0);
        }
        fs::remove_all(root_);
    }

    // The utility application: utilityhost under its own identifier.
    void installApplication() {
        Link(QV_UTILITYHOST_PROGRAM, app_ / "Contents/MacOS/ZI Vizozov");
        Write(app_ / "Contents/Info.plist", InfoPlist(identifier_, "ZI Vizozov"));
    }

    bool startBus() {
        int out = -1;
        bus_ = qvtest::PrivateSystemBus::Spawn(
            {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, &out);
        std::string address;
        char c;
        // The daemon keeps running after it prints its address, so waiting for end of file could
        // block for good. Reading byte by byte stops exactly at the newline.
        while (out >= 0 && read(out, &c, 1) == 1 && c != '\n') {
            address += c;
        }
        if (out >= 0) {
            close(out);
        }
        busAddress_ = address;
        return !address.empty();
    }

    // This list replaces the test's own environment instead of adding to it. Without startBus()
    // the programs get no session bus address, so they are not pointed at the developer's own bus
    // by that variable.
    std::vector<std::string> environment() const {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=offscreen",
                                        "QV_UTILITYHOST_EVENT_LOG=" + log_.string()};
        if (!busAddress_.empty()) {
            env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
        }
        if (const char* home = std::getenv("HOME")) {
            env.push_back(std::string("HOME=") + home);
        }
        return env;
    }

    // Runs a program to its end with the test's environment, standard error captured.
    RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {}) {
        fs::path err = root_ / "stderr.txt";
        std::vector<std::string> env = extraEnv;
        std::vector<std::string> common = environment();
        env.insert(env.end(), common.begin(), common.end());
        // The pointer arrays borrow the characters of argv and env, which must stay unchanged
        // until execve. They are built before fork so that the child has no memory to allocate,
        // and each needs the closing null.
        std::vector<char*> args, envp;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        for (const std::string& e : env) {
            envp.push_back(const_cast<char*>(e.c_str()));
        }
        envp.push_back(nullptr);
        std::string errPath = err.string();
        pid_t pid = fork();
        if (pid == 0) {
            // O_TRUNC drops the text of the previous run, as one test may call run() several times
            // on the same file.
            int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 2);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            execve(args[0], args.data(), envp.data());
            // Reached only when execve fails. _exit skips the exit handlers and buffered output
            // the child inherited from the test program, and 127 shows up as the run's status.
            _exit(127);
        }
        RunResult r;
        int status = 0;
        waitpid(pid, &status, 0);
        // A program ended by a signal has no exit status and gives -1, which matches none of the
        // expected values.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = Read(err);
        return r;
    }

    // Starts the host as a person would (it keeps running), driven by a script that waits.
    pid_t startHost(const std::vector<std::string>& extra) {
        std::vector<std::string> argv = {(app_ / "Contents/MacOS/ZI Vizozov").string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::vector<std::string> env = environment();
        std::vector<char*> args, envp;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        for (const std::string& e : env) {
            envp.push_back(const_cast<char*>(e.c_str()));
        }
        envp.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execve(args[0], args.data(), envp.data());
            _exit(127);
        }
        // Recorded at once, without waiting for the host to come up, so that TearDown() ends and
        // reaps it even when the test fails early.
        started_.push_back(pid);
        return pid;
    }

    // The running processes of the test's application, by the process table.
    std::vector<pid_t> hosts() const {
        std::vector<pid_t> found;
        // kNoProcess makes GetNextProcess begin at the start of the process list; each call then
        // moves psn on to the next process.
        ProcessSerialNumber psn{0, kNoProcess};
        CFStringRef id = CFStringCreateWithCString(nullptr, identifier_.c_str(), kCFStringEncodingUTF8);
        while (GetNextProcess(&psn) == kProcessNoErr) {
            CFDictionaryRef info =
                ProcessInformationCopyDictionary(&psn, kProcessDictionaryIncludeAllInformationMask);
            // A process may end between being listed and being asked about, so missing information
            // skips it and the walk goes on.
            if (info == nullptr) {
                continue;
            }
            // The value is borrowed from info, so info may be released only after the comparison.
            // The null check comes first because CFEqual must not be given null.
            const void* v = CFDictionaryGetValue(info, CFSTR("CFBundleIdentifier"));
            pid_t pid = 0;
            if (v != nullptr && CFEqual(v, id) && GetProcessPID(&psn, &pid) == kProcessNoErr) {
                found.push_back(pid);
            }
            CFRelease(info);
        }
        CFRelease(id);
        return found;
    }

    // Looks every 50 ms and returns as soon as the text appears. The steady clock keeps the limit
    // right when the system time is changed.
    bool waitForLog(const std::string& needle, double seconds) {
        auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < limit) {
            if (Read(log_).find(needle) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::string tag_, identifier_, busAddress_;
    fs::path root_, launcher_, app_, log_;
    pid_t bus_ = -1;
    std::vector<pid_t> started_;
};

const std::string kUsage = "Usage: launcher -uri <device_URI> || -qid  <print_queue_ID>\n"
                           "               [-action <action> [-params <param1> [<param2> ...]]]\n";

TEST_F(Launcher, CommandLinesNotUnderstoodAnswerTheUsageText) {
    // Pins the expected text itself, 60 characters in the first line and 68 in the second with
    // their newlines, so that an accidental edit, such as losing one of the two blanks after -qid,
    // is noticed.
    EXPECT_EQ(kUsage.size(), 128u);
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-uri"},
        {"-uri", "ipp://192.0.2.1/ipp/print", "-params", "x"},
        {"-uri", "ipp://192.0.2.1/ipp/print", "-action"},
        {"-uri", "ipp://192.0.2.1/ipp/print", "-action", "setup", "-params"},
        {"-uri", "ipp://192.0.2.1/ipp/print", "-action", "setup", "-param", "x"},
        {"-qid", "QV4200", "-qid", "x"},
        {"-action", "assistant", "-params"},
        {"-action", "setup", "-params", "AutoWirelessConnect"},
        {"-action", "assistant", "-params", "autowirelessconnect"},
        {"-action", "assistant", "-param", "AutoWirelessConnect"},
        {"-URI", "ipp://192.0.2.1/ipp/print"},
        {"--uri", "ipp://192.0.2.1/ipp/print"},
    };
    // Each case goes through a fresh launcher process, and its arguments are joined into line only
    // to name the case in a failure message.
    for (const auto& c : cases) {
        std::vector<std::string> argv = {launcher_.string()};
        argv.insert(argv.end(), c.begin(), c.end());
        RunResult r = run(argv);
        std::string line;
        for (const auto& a : c) {
            line += a + " ";
        }
        EXPECT_EQ(r.status, 255) << line;
        EXPECT_EQ(r.err, kUsage) << line;
    }
}

TEST_F(Launcher, AMissingRefusedOrVanishingApplicationAnswers254) {
    // No application beside the launcher's bundle.
    RunResult r = run({launcher_.string(), "-uri", "ipp://192.0.2.1/ipp/print"});
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(r.err, "Can't get bundleIdentifier!\n");
    // A bundle without its program.
    Write(app_ / "Contents/Info.plist", InfoPlist(identifier_, "ZI Vizozov"));
    r = run({launcher_.string(), "-qid", "QV4200"});
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(r.err, "Failed to launch ZI Vizozov!\n");
    // A program that ends at once and is no process of the bundle.
    Write(app_ / "Contents/MacOS/ZI Vizozov", "#!/bin/sh\nexit 0\n");
    // A file written through a stream isn't executable. Without this the case would repeat the
    // failure to launch above instead of reaching the search for the started process.
    fs::permissions(app_ / "Contents/MacOS/ZI Vizozov", fs::perms::owner_all);
    // Looks every 10 ms instead of every half second, so the search that can't succeed ends
    // quickly.
    r = run({launcher_.string(), "-qid", "QV4200"}, {"QV_LAUNCHER_LOOK_INTERVAL=0.01"});
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(r.err, "Failed to find launched utility!\n");
}

TEST_F(Launcher, AHostThatIsNotRunningIsStartedAndThenToldTheAssistantAction) {
    ASSERT_TRUE(startBus()) << "dbus-daemon";
    installApplication();
    // The launcher's own bundle says it is the application too: it must never take itself for it.
    Write(root_ / "Launcher.app/Contents/Info.plist", InfoPlist(identifier_, "launcher"));
    // Nothing may run under this identifier yet, otherwise the single host counted at the end
    // would not prove that the launcher started it.
    ASSERT_TRUE(hosts().empty());
    RunResult r =
        run({launcher_.string(), "-action", "assistant", "-params", "AutoWirelessConnect", "second"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(waitForLog("open:", 5));
    EXPECT_EQ(Read(log_), "open: action=\"assistant\" param=\"AutoWirelessConnect\" param=\"second\"\n");
    EXPECT_EQ(hosts().size(), 1u) << "one host was started";
}

TEST_F(Launcher, ARunningHostIsToldTheDeviceAndActionAndNotStartedAgain) {
    ASSERT_TRUE(startBus()) << "dbus-daemon";
    installApplication();
    pid_t host = startHost({});
    // Up once its process is in the table and it answers on the bus.
    for (int i = 0; i < 100 && hosts().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(hosts(), std::vector<pid_t>{host});
    RunResult r =
        run({launcher_.string(), "-uri", "ipp://127.0.0.1:9/ipp/print", "-action", "Scan to E-mail"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The two escaped bytes are one UTF-8 letter, and the blank after them ends the hex escape
    // before the digits. "a b" is passed as one argument and must arrive as one parameter,
    // separate from "c".
    r = run({launcher_.string(), "-qid", "QV \xC3\x9C 4200", "-action", "status", "-params", "a b", "c"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Waits for a field that only the second event has; "open:" would already match the first line
    // and the comparison could come too early.
    EXPECT_TRUE(waitForLog("queue=", 5));
    EXPECT_EQ(Read(log_), "open: uri=\"ipp://127.0.0.1:9/ipp/print\" action=\"Scan to E-mail\"\n"
                          "open: queue=\"QV \xC3\x9C 4200\" action=\"status\" param=\"a b\" param=\"c\"\n");
    EXPECT_EQ(hosts(), std::vector<pid_t>{host}) << "no second host";
}

} // namespace
