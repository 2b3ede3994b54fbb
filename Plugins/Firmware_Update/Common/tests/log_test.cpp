// The firmware updater's activity log through its four writers, each run in a process of its own
// (fwlog_driver): the entries' form against the date that `date` prints for the same moment, texts with
// "%" written as they are, which writers make the file and with what mode, a failed open that is not
// tried again, a log path that is a symbolic link, a FIFO, a folder or another user's file, and first
// entries from several threads at once.

#include "fw_test_util.h"

#include <qv_config.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace fwtest;

namespace {

const std::string kLog = fwlog::LogPath();

// Runs the driver with the arguments and TZ; answers its exit status (-1 when it did not end in time).
// What it prints goes to *out when asked.
int Driver(const std::vector<std::string>& args, const std::string& tz = "UTC", std::string* out = nullptr) {
    std::vector<std::string> all = {QV_TEST_FWLOG_DRIVER};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env = {"TZ=" + tz};
    for (char** e = environ; *e; ++e) {
        if (std::string(*e).rfind("TZ=", 0) != 0) {
            env.push_back(*e);
        }
    }
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return -2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return -2;
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(10000);
    }
    char buffer[256];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        if (out != nullptr) {
            out->append(buffer, static_cast<size_t>(n));
        }
    }
    close(pipeFds[0]);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

// What `date` prints for the moment in the zone, in the log's form.
std::string DateOf(long seconds, const std::string& tz) {
    std::string command = "TZ=" + tz + " date -d @" + std::to_string(seconds) + " '+%Y-%m-%d %H:%M:%S %z'";
    FILE* p = popen(command.c_str(), "r");
    char line[64] = {};
    if (p == nullptr || fgets(line, sizeof line, p) == nullptr) {
        line[0] = '\0';
    }
    if (p != nullptr) {
        pclose(p);
    }
    std::string s = line;
    if (!s.empty() && s.back() == '\n') {
        s.pop_back();
    }
    return s;
}

struct ActivityLog : ::testing::Test {
    void SetUp() override {
        std::filesystem::create_directories(QV_ROOT_PREFIX "/Library/Logs/qv");
        clear();
    }
    void TearDown() override { clear(); }
    static void clear() {
        std::error_code ignored;
        std::filesystem::remove_all(kLog, ignored);
        std::filesystem::remove(kLog + ".target", ignored);
    }
    static bool exists() {
        struct stat st;
        return lstat(kLog.c_str(), &st) == 0;
    }
};

TEST_F(ActivityLog, EntriesAreALineFeedTheDateAndTheMessageAsItIs) {
    const long moment = 1717657689; // 2024-06-06, a moment `date` describes independently
    for (const char* tz : {"UTC", "Asia/Kolkata", "America/New_York"}) {
        SCOPED_TRACE(tz);
        clear();
        ASSERT_EQ(Driver({"jobmaker", "umask:077", "clock:" + std::to_string(moment), "text:first", "number",
                          "argument:%n%s%x", "object:%n%s %20", "uri", "nil", "nilobject"},
                         tz),
                  0);
        std::string d = DateOf(moment, tz);
        ASSERT_EQ(d.size(), 25u);
        EXPECT_EQ(ReadFile(kLog), "\n" + d + ": first" + "\n" + d + ": 3 entries, status -11997" + "\n" + d +
                                      ": Device said: %n%s%x" + "\n" + d + ": %n%s %20" + "\n" + d +
                                      ": Waiting for usb://QV/Vela%207?serial=SN1" + "\n" + d + ": <Empty>" +
                                      "\n" + d + ": <Empty>");
        // Made by the writer, 0644 whatever the umask, a regular file of this user.
        struct stat st;
        ASSERT_EQ(lstat(kLog.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(st.st_uid, geteuid());
    }
}

TEST_F(ActivityLog, NoSecretOfARequestReachesTheLog) {
    for (const char* writer : {"select", "discovery", "jobmaker", "jobrunner"}) {
        SCOPED_TRACE(writer);
        clear();
        ASSERT_EQ(Driver({writer, "mkfile", "secrets"}), 0);
        std::string log = ReadFile(kLog);
        for (const char* secret : {"fw-passphrase-1", "fw-key-2", "fw-password-3", "fw-pin-4"}) {
            EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
        }
        // Both entries are there, with the rest of the request.
        EXPECT_NE(log.find("Request: {"), std::string::npos) << log;
        size_t first = log.find("Vela 7"),
               second = first == std::string::npos ? first : log.find("Vela 7", first + 1);
        EXPECT_NE(second, std::string::npos) << log;
        EXPECT_NE(log.find("Password = ********;"), std::string::npos) << log;
    }
}

TEST_F(ActivityLog, TheDeviceSelectionWriterLogsOnlyIntoAFileThatExists) {
    struct Case {
        const char* writer;
        bool makes;
    };
    for (Case c :
         {Case{"select", false}, Case{"discovery", true}, Case{"jobmaker", true}, Case{"jobrunner", true}}) {
        SCOPED_TRACE(c.writer);
        clear();
        ASSERT_EQ(Driver({c.writer, "text:hello"}), 0);
        EXPECT_EQ(exists(), c.makes);
        // Into a file that is there, every writer appends.
        if (!c.makes) {
            ASSERT_EQ(Driver({c.writer, "mkfile"}), 0);
        }
        ASSERT_EQ(Driver({c.writer, "text:again"}), 0);
        std::vector<std::string> lines = LogMessages();
        std::vector<std::string> expected = {"again"};
        if (c.makes) {
            expected = {"hello", "again"};
        }
        EXPECT_EQ(lines, expected);
    }
    // A failed open is not tried again in the same process: the file made after it gets nothing.
    clear();
    ASSERT_EQ(Driver({"select", "text:before", "mkfile", "text:after"}), 0);
    EXPECT_TRUE(exists());
    EXPECT_EQ(ReadFile(kLog), "");
}

TEST_F(ActivityLog, OnlyARegularFileOfThisUserIsWrittenTo) {
    struct Case {
        const char* what;
        std::function<void()> make;
        std::function<void()> check;
    };
    const std::string target = kLog + ".target";
    const Case cases[] = {
        {"a symbolic link to a file of this user",
         [&] {
             std::ofstream(target) << "kept";
             std::filesystem::create_symlink(target, kLog);
         },
         [&] {
             EXPECT_TRUE(std::filesystem::is_symlink(kLog));
             EXPECT_EQ(ReadFile(target), "kept");
         }},
        {"a dangling symbolic link", [&] { std::filesystem::create_symlink(target, kLog); },
         [&] { EXPECT_FALSE(std::filesystem::exists(target)); }},
        {"a FIFO (no reader: the writer does not wait for one)",
         [&] { ASSERT_EQ(mkfifo(kLog.c_str(), 0644), 0); },
         [&] { EXPECT_TRUE(std::filesystem::is_fifo(kLog)); }},
        {"a folder", [&] { std::filesystem::create_directory(kLog); },
         [&] { EXPECT_TRUE(std::filesystem::is_empty(kLog)); }},
    };
    for (const char* writer : {"select", "jobmaker"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(writer) + ": " + c.what);
            clear();
            c.make();
            EXPECT_EQ(Driver({writer, "text:secret"}), 0); // and in time
            c.check();
        }
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's file needs root to make";
    }
    for (const char* writer : {"select", "jobmaker"}) {
        SCOPED_TRACE(writer);
        clear();
        std::ofstream(kLog) << "theirs";
        ASSERT_EQ(chown(kLog.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(kLog.c_str(), 0666), 0);
        EXPECT_EQ(Driver({writer, "text:secret"}), 0);
        EXPECT_EQ(ReadFile(kLog), "theirs");
    }
}

TEST_F(ActivityLog, FirstEntriesFromSeveralThreadsAtOnceAllArrive) {
    std::string printed;
    ASSERT_EQ(Driver({"jobrunner", "threads:16", "fds"}, "UTC", &printed), 0);
    EXPECT_EQ(printed, "1\n"); // opened once
    std::vector<std::string> lines = LogMessages();
    std::string all = ReadFile(kLog);
    // Header and text of an entry are two appends: entries of different threads may interleave
    // between them, but every header and every text is there once.
    size_t headers = 0;
    for (size_t at = all.find('\n'); at != std::string::npos; at = all.find('\n', at + 1)) {
        ++headers;
    }
    EXPECT_EQ(headers, 16u);
    for (int t = 0; t < 16; ++t) {
        EXPECT_NE(all.find("thread " + std::to_string(t)), std::string::npos) << t;
    }
}

} // namespace
