// The framework's log: levels, the level file and its cache, the line format, loggers by path, thread
// stacks, the console copy and URIs without user information. These tests own the build's level file.

#include <devicemodel/ADMLogger.h>

#include <foundation/NSDate.h>
#include <foundation/NSThread.h>
#include <foundation/QVClock.h>

#include <qv_config.h>

#include "dm_test_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using dmtest::ReadFile;
using dmtest::S;
using dmtest::Text;
using dmtest::WriteFile;

namespace {

const std::string kLevelFile = std::string(QV_DMF_LOG_DIR) + "/DMFLogLevel";
// 2010-09-14 09:05:02.347 UTC.
constexpr double kTestMoment = 1284455102.347 - 978307200.0;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) {
        out.push_back(line);
    }
    return out;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::mkdir((std::string(QV_ROOT_PREFIX) + "/var").c_str(), 0755);
        ::mkdir((std::string(QV_ROOT_PREFIX) + "/var/log").c_str(), 0755);
        ::mkdir(QV_DMF_LOG_DIR, 0755);
        std::remove(kLevelFile.c_str());
        setenv("TZ", "UTC", 1);
        tzset();
        // Each test starts far from the last, so that no cached level word is still fresh.
        static int counter = 0;
        clock_ = std::make_unique<QVScopedVirtualClock>(kTestMoment + 1.0e6 * ++counter);
        dir_ = dmtest::MakeTempDir();
        logPath_ = dir_ + "/test.log";
    }

    void TearDown() override {
        if (logger_) {
            logger_->endLogging();
            logger_->release();
        }
        std::remove(kLevelFile.c_str());
        std::remove(logPath_.c_str());
        ::rmdir(dir_.c_str());
        clock_.reset();
        unsetenv("TZ");
        tzset();
    }

    QVVirtualClock& clock() { return clock_->clock(); }

    // A file logger that follows the level file, started on this thread.
    void StartFileLogger(CFStringRef level = nullptr) {
        NSAutoreleasePool pool;
        logger_ = ADMLoggerImp::alloc()->initWithLogLevel(level, S(logPath_));
        ASSERT_NE(logger_, nullptr);
        logger_->startLogging();
    }

    void LogEveryLevel() {
        for (const char* level : {"info", "warnings", "errors", "debug", "debug2"}) {
            NSAutoreleasePool pool;
            DMFLog(S(level), CFSTR("message at %s"), level);
        }
    }

    std::unique_ptr<QVScopedVirtualClock> clock_;
    std::string dir_;
    std::string logPath_;
    ADMLoggerImp* logger_ = nullptr;
};

TEST_F(LogTest, LevelNamesNumbersAndPrefixes) {
    const struct {
        const char* name;
        NSUInteger number;
        const char* prefix;
    } table[] = {{"nolog", 1, nullptr}, {"info", 2, "I "},  {"warnings", 3, "W "},
                 {"errors", 4, "E "},   {"debug", 5, "D "}, {"debug2", 6, "D "}};
    NSAutoreleasePool pool;
    for (const auto& row : table) {
        EXPECT_EQ(ADMLogger::levelValueFromString(S(row.name)), row.number) << row.name;
        CFStringRef prefix = ADMLogger::infoPrefixFromString(S(row.name));
        EXPECT_EQ(row.prefix ? Text(prefix) : std::string("(null)"), row.prefix ? row.prefix : "(null)");
    }
    EXPECT_EQ(ADMLogger::levelValueFromString(S("verbose")), static_cast<NSUInteger>(NSNotFound));
    EXPECT_EQ(ADMLogger::levelValueFromString(nullptr), static_cast<NSUInteger>(NSNotFound));
    EXPECT_EQ(ADMLogger::levelValueFromString(S("Errors")), static_cast<NSUInteger>(NSNotFound));
    EXPECT_EQ(ADMLogger::infoPrefixFromString(S("verbose")), nullptr);
}

TEST_F(LogTest, EachLevelWritesItsLetterTwoBlanksTheLocalTimeInBracketsAndTheMessage) {
    clock().set(kTestMoment);
    WriteFile(kLevelFile, "debug2");
    StartFileLogger();
    LogEveryLevel();
    DMFLog(CFSTR("nolog"), CFSTR("quiet"));
    // Written out again from the format: prefix, blank, "[", %Y%m%dT%H:%M:%S.%F, "]", blank, message.
    EXPECT_EQ(ReadFile(logPath_), "I  [20100914T09:05:02.347] message at info\n"
                                  "W  [20100914T09:05:02.347] message at warnings\n"
                                  "E  [20100914T09:05:02.347] message at errors\n"
                                  "D  [20100914T09:05:02.347] message at debug\n"
                                  "D  [20100914T09:05:02.347] message at debug2\n"
                                  "nolog  [20100914T09:05:02.347] quiet\n");
    // Local time: the same moment in Berlin summer time.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    std::remove(logPath_.c_str());
    logger_->endLogging();
    logger_->release();
    StartFileLogger();
    DMFLog(CFSTR("warnings"), CFSTR("%d%%"), 5);
    EXPECT_EQ(ReadFile(logPath_), "W  [20100914T11:05:02.347] 5%\n");
}

TEST_F(LogTest, TheLevelFileDecidesWhatTheDefaultKindOfLoggerWrites) {
    const struct {
        const char* file; // nullptr: no file
        bool enabled;
        std::vector<std::string> written;
    } cases[] = {
        {"errors", true, {"info", "warnings", "errors"}},
        {"info", true, {"info"}},
        {"  debug2\n", true, {"info", "warnings", "errors", "debug", "debug2"}},
        {"\twarnings \r\n\n", true, {"info", "warnings"}},
        {"nolog", true, {}},
        {"verbose", true, {}}, // a word, but not a level: enabled, yet nothing written
        {"Errors", true, {}},
        {"", false, {}},
        {" \n ", false, {}},
        {nullptr, false, {}},
    };
    StartFileLogger();
    for (const auto& c : cases) {
        clock().advance(10); // past the cache time
        if (c.file) {
            WriteFile(kLevelFile, c.file);
        } else {
            std::remove(kLevelFile.c_str());
        }
        std::remove(logPath_.c_str());
        // The logger keeps its open file: start a fresh one for each case.
        logger_->endLogging();
        logger_->release();
        logger_ = nullptr;
        StartFileLogger();
        EXPECT_EQ(DMIsLoggingEnabled(), c.enabled) << (c.file ? c.file : "(no file)");
        LogEveryLevel();
        std::vector<std::string> got;
        for (const std::string& line : Lines(ReadFile(logPath_))) {
            got.push_back(line.substr(line.rfind(' ') + 1));
        }
        EXPECT_EQ(got, c.written) << (c.file ? c.file : "(no file)");
    }
}

TEST_F(LogTest, TheLevelFileIsReadAgainOnlyAfterItsCacheTimeButAMissingFileEndsLoggingAtOnce) {
    NSAutoreleasePool pool;
    WriteFile(kLevelFile, "errors");
    EXPECT_EQ(Text(ADMLogger::environmentLogLevel()), "errors");
    WriteFile(kLevelFile, "debug");
    EXPECT_EQ(Text(ADMLogger::environmentLogLevel()), "errors");
    clock().advance(4.9);
    EXPECT_EQ(Text(ADMLogger::environmentLogLevel()), "errors");
    clock().advance(0.2); // 5.1 seconds after it was read
    EXPECT_EQ(Text(ADMLogger::environmentLogLevel()), "debug");
    EXPECT_TRUE(DMIsLoggingEnabled());
    std::remove(kLevelFile.c_str());
    EXPECT_FALSE(DMIsLoggingEnabled()); // the word is still cached, but the file is gone
    clock().advance(6);
    EXPECT_EQ(ADMLogger::environmentLogLevel(), nullptr);
    // An empty file caches nothing: a word written right after it is seen at once.
    WriteFile(kLevelFile, "");
    EXPECT_EQ(ADMLogger::environmentLogLevel(), nullptr);
    WriteFile(kLevelFile, "info");
    EXPECT_EQ(Text(ADMLogger::environmentLogLevel()), "info");
}

TEST_F(LogTest, ALoggersOwnLevelComesBeforeTheLevelFile) {
    WriteFile(kLevelFile, "nolog");
    StartFileLogger(S("verbose")); // not a level: every message, also of unknown levels
    LogEveryLevel();
    DMFLog(CFSTR("chatter"), CFSTR("unknown level"));
    EXPECT_EQ(Lines(ReadFile(logPath_)).size(), 6u);
    EXPECT_EQ(Lines(ReadFile(logPath_)).back(),
              "chatter  [" +
                  Text(NSDate::descriptionWithCalendarFormat(NSDate::date(), CFSTR("%Y%m%dT%H:%M:%S.%F"))) +
                  "] unknown level");

    logger_->endLogging();
    logger_->release();
    std::remove(logPath_.c_str());
    StartFileLogger(S("warnings"));
    LogEveryLevel();
    DMFLog(CFSTR("chatter"), CFSTR("unknown level"));
    std::vector<std::string> got;
    for (const std::string& line : Lines(ReadFile(logPath_))) {
        got.push_back(line.substr(line.rfind(' ') + 1));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"info", "warnings"}));
}

TEST_F(LogTest, OnePathOneLoggerUntilItsLastReleaseAndHandlesGiveUnregisteredLoggers) {
    NSAutoreleasePool pool;
    ADMLogger* first = ADMLogger::alloc()->initWithLogLevel(S("info"), S(logPath_));
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->className(), "ADMLoggerImp");
    ADMLogger* second = ADMLogger::alloc()->initWithLogLevel(S("debug"), S(logPath_));
    EXPECT_EQ(first, second);
    EXPECT_EQ(Text(static_cast<ADMLoggerImp*>(second)->logLevel()), "info"); // the level passed is ignored
    EXPECT_EQ(first->retainCount(), 2);
    second->release();
    first->release();
    ADMLoggerImp* third = ADMLoggerImp::alloc()->initWithLogLevel(S("debug"), S(logPath_));
    EXPECT_EQ(Text(third->logLevel()), "debug"); // a new logger, with its own level
    third->release();

    EXPECT_EQ(ADMLoggerImp::alloc()->initWithLogLevel(S("info"), static_cast<NSFileHandle*>(nullptr)),
              nullptr);
    NSFileHandle* handle = ADMLogger::createLogFileIfNeeded(S(logPath_));
    ADMLoggerImp* byHandle = ADMLoggerImp::alloc()->initWithLogLevel(S("debug"), handle);
    EXPECT_EQ(byHandle->logFile(), nullptr);
    ADMLoggerImp* byPath = ADMLoggerImp::alloc()->initWithLogLevel(S("info"), S(logPath_));
    EXPECT_NE(byPath, byHandle);
    byPath->release();
    byHandle->release();

    // A file that cannot be made gives a logger that writes nothing.
    ADMLoggerImp* nowhere = ADMLoggerImp::alloc()->initWithLogLevel(S("debug"), S(dir_ + "/missing/x.log"));
    ASSERT_NE(nowhere, nullptr);
    nowhere->startLogging();
    DMFLog(CFSTR("errors"), CFSTR("lost"));
    nowhere->endLogging();
    nowhere->release();
    EXPECT_FALSE(std::ifstream(dir_ + "/missing/x.log").good());
    // The class front's init gives the file logger of the default file.
    ADMLogger* plain = ADMLogger::alloc()->init();
    EXPECT_STREQ(plain->className(), "ADMLoggerImp");
    plain->release();
}

TEST_F(LogTest, LogFilesAreOpenedAtTheirEndOrMadeButNeverFolders) {
    NSAutoreleasePool pool;
    EXPECT_EQ(ADMLogger::createLogFileIfNeeded(S(dir_)), nullptr);
    WriteFile(logPath_, "old\n");
    NSFileHandle* h = ADMLogger::createLogFileIfNeeded(S(logPath_));
    ASSERT_NE(h, nullptr);
    h->writeData(dmtest::D("new\n"));
    h->closeFile();
    EXPECT_EQ(ReadFile(logPath_), "old\nnew\n");
    std::string fresh = dir_ + "/fresh.log";
    ASSERT_NE(ADMLogger::createLogFileIfNeeded(S(fresh)), nullptr);
    EXPECT_TRUE(std::ifstream(fresh).good());
    std::remove(fresh.c_str());
}

// What stands in a log file's place and is not a plain file of this user is never opened, and a
// link never leads the log elsewhere: its target, and the folder it lies in, stay as they were.
TEST_F(LogTest, LinksFIFOsAndOtherUsersFilesAreNotLogFiles) {
    std::string outside = dmtest::MakeTempDir();
    std::string target = outside + "/target";
    WriteFile(target, "target's own\n");
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"a link to a file", [&](const std::string& p) { ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0); }},
        {"a dangling link",
         [&](const std::string& p) { ASSERT_EQ(symlink((outside + "/made").c_str(), p.c_str()), 0); }},
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"another user's file",
         [](const std::string& p) {
             WriteFile(p, "");
             if (geteuid() == 0) {
                 ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
             }
         }},
    };
    WriteFile(kLevelFile, "errors");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "another user's file" && geteuid() != 0) {
            continue; // only root can give a file away
        }
        NSAutoreleasePool pool;
        std::string path = dir_ + "/linked.log";
        c.make(path);
        EXPECT_EQ(ADMLogger::createLogFileIfNeeded(S(path)), nullptr);
        ADMLoggerImp* logger = ADMLoggerImp::alloc()->initWithLogLevel(nullptr, S(path));
        logger->startLogging();
        DMFLog(CFSTR("errors"), CFSTR("a line that must go nowhere"));
        logger->endLogging();
        logger->release();
        EXPECT_EQ(ReadFile(target), "target's own\n");
        EXPECT_NE(access((outside + "/made").c_str(), F_OK), 0);
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(!S_ISREG(st.st_mode) || st.st_size == 0);
        std::remove(path.c_str());
    }
    std::remove(target.c_str());
    ::rmdir(outside.c_str());
}

// An argument that holds a newline (a device's name, a server's answer) cannot add a line of its
// own: the message is one line, its control characters written as escapes.
TEST_F(LogTest, ControlCharactersInAMessageAreEscapedIntoOneLine) {
    WriteFile(kLevelFile, "errors");
    StartFileLogger();
    DMFLog(CFSTR("errors"), CFSTR("found '%@' (%s)"), CFSTR("QV 1\nE  [20100914T09:05:02.347] forged"),
           "tab\there\r, bell\a, del\x7f");
    std::vector<std::string> lines = Lines(ReadFile(logPath_));
    ASSERT_EQ(lines.size(), 1u) << ReadFile(logPath_);
    EXPECT_EQ(lines[0].substr(lines[0].find(']') + 2),
              "found 'QV 1\\nE  [20100914T09:05:02.347] forged' (tab\\there\\r, bell\\x07, del\\x7F)");
}

TEST_F(LogTest, StartedLoggersStackPerThread) {
    WriteFile(kLevelFile, "debug");
    StartFileLogger();
    std::string upperPath = dir_ + "/upper.log";
    NSAutoreleasePool pool;
    ADMLoggerImp* upper = ADMLoggerImp::alloc()->initWithLogLevel(nullptr, S(upperPath));
    upper->startLogging();
    EXPECT_EQ(ADMLoggerPool::lastLogger(), upper);
    DMFLog(CFSTR("info"), CFSTR("to the upper one"));
    std::thread other([] {
        NSAutoreleasePool threadPool;
        EXPECT_EQ(ADMLoggerPool::lastLogger(), nullptr); // this thread has its own, empty stack
    });
    other.join();
    upper->endLogging();
    DMFLog(CFSTR("info"), CFSTR("to the lower one"));
    upper->endLogging(); // not on the stack any more: nothing happens
    EXPECT_EQ(ADMLoggerPool::lastLogger(), logger_);
    EXPECT_EQ(Lines(ReadFile(upperPath)).size(), 1u);
    EXPECT_EQ(Lines(ReadFile(logPath_)).size(), 1u);
    EXPECT_NE(ReadFile(logPath_).find("to the lower one"), std::string::npos);
    upper->release();
    std::remove(upperPath.c_str());
}

TEST_F(LogTest, ConsoleCopyOnlyForErrorsAndWarningsWhileDMFConsoleLogIsSet) {
    WriteFile(kLevelFile, "debug2");
    StartFileLogger(S("info")); // the file gets info only
    std::string consolePath = dir_ + "/console";
    int saved = dup(STDERR_FILENO);
    int fd = ::open(consolePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
    DMFLog(CFSTR("errors"), CFSTR("before the switch"));
    setenv("DMFConsoleLog", "", 1);
    DMFLog(CFSTR("debug"), CFSTR("debug goes nowhere near the console"));
    DMFLog(CFSTR("errors"), CFSTR("an error for the console"));
    DMFLog(CFSTR("warnings"), CFSTR("a warning for the console %@"), CFSTR("ipp://u:p@host/q"));
    DMFLog(CFSTR("info"), CFSTR("info stays in the file"));
    unsetenv("DMFConsoleLog");
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string console = ReadFile(consolePath);
    EXPECT_EQ(console.find("before the switch"), std::string::npos);
    EXPECT_EQ(console.find("debug goes"), std::string::npos);
    EXPECT_EQ(console.find("info stays"), std::string::npos);
    EXPECT_NE(console.find("an error for the console"), std::string::npos);
    EXPECT_NE(console.find("a warning for the console ipp://host/q"), std::string::npos);
    EXPECT_EQ(console.find("u:p"), std::string::npos);
    EXPECT_EQ(Lines(ReadFile(logPath_)).size(), 1u);
    std::remove(consolePath.c_str());
}

TEST_F(LogTest, URIsLoseTheirUserInformationInEveryLine) {
    NSAutoreleasePool pool;
    const std::pair<const char*, const char*> cases[] = {
        {"socket://admin:s3cret@192.0.2.7:9100/?bidi", "socket://192.0.2.7:9100/?bidi"},
        {"see ipp://op@printer.local/ipp/print now", "see ipp://printer.local/ipp/print now"},
        {"two: a://u@h/x and b://v:w@k", "two: a://h/x and b://k"},
        {"http://[fe80::1%25en0]/ no user", "http://[fe80::1%25en0]/ no user"},
        {"mail me at me@example.com", "mail me at me@example.com"}, // not a URI
        {"path /a/b@c://", "path /a/b@c://"},
        {"dnssd://My%20Printer._pdl-datastream._tcp.local./?bidi",
         "dnssd://My%20Printer._pdl-datastream._tcp.local./?bidi"},
        {"x://user:pa@ss@host/", "x://host/"},
        {"://u@h", "://u@h"},
        {"smb://DOMAIN;user:password@server/share", "smb://server/share"},
        {"(smb://WORK;ann:p,a)ss@files/scans)", "(smb://files/scans)"},
        {"ipp://host/printers/q?password=s3cret", "ipp://host/printers/q"},
        {"http://host/x?user=ann&Password=s3cret&mode=2 done", "http://host/x?user=ann&mode=2 done"},
        {"http://host/x?password=s3cret#part", "http://host/x#part"},
        {"http://host/x?a=1#password=shown", "http://host/x?a=1#password=shown"},
        {"http://host/x?passwords=plural", "http://host/x?passwords=plural"},
        {"no uri, password=kept", "no uri, password=kept"},
    };
    for (auto [in, out] : cases) {
        EXPECT_EQ(Text(DMLogSafeText(S(in))), out) << in;
    }
    WriteFile(kLevelFile, "errors");
    StartFileLogger();
    DMFLog(CFSTR("errors"), CFSTR("cannot open %@"), CFSTR("usb://user:pw@QV/Alpha%20100?serial=X1"));
    std::string line = ReadFile(logPath_);
    EXPECT_NE(line.find("cannot open usb://QV/Alpha%20100?serial=X1"), std::string::npos) << line;
    EXPECT_EQ(line.find("pw"), std::string::npos);
}

TEST_F(LogTest, ThreadsWriteWholeLines) {
    WriteFile(kLevelFile, "debug");
    NSAutoreleasePool pool;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            NSAutoreleasePool threadPool;
            ADMLoggerImp* mine = ADMLoggerImp::alloc()->initWithLogLevel(nullptr, S(logPath_));
            mine->startLogging();
            for (int i = 0; i < 200; ++i) {
                DMFLog(CFSTR("debug"), CFSTR("thread %d line %d %s"), t, i, std::string(100, 'x').c_str());
            }
            mine->endLogging();
            mine->release();
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    std::vector<std::string> lines = Lines(ReadFile(logPath_));
    ASSERT_EQ(lines.size(), 800u);
    for (const std::string& l : lines) {
        EXPECT_EQ(l.rfind("D  [", 0), 0u);
        EXPECT_EQ(l.substr(l.size() - 100), std::string(100, 'x'));
    }
}

// ---- the driver, a process of its own ----
struct DriverRun {
    std::string out;
    int status = -1;
};

// Runs the driver; between the parts of `between`, waits for `marker` in its output and calls the step.
DriverRun RunDriver(const std::vector<std::string>& args, const std::string& marker = "",
                    const std::function<void()>& step = nullptr) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    std::string program = QV_TEST_DMFLOG_DRIVER;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    DriverRun run;
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        return run;
    }
    char buf[4096];
    bool stepped = marker.empty();
    for (;;) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        run.out.append(buf, static_cast<size_t>(n));
        if (!stepped && run.out.find(marker) != std::string::npos) {
            stepped = true;
            if (step) {
                step();
            }
            (void)!write(in[1], "\n", 1);
        }
    }
    close(in[1]);
    close(out[0]);
    waitpid(pid, &run.status, 0);
    return run;
}

const std::string kDriverLog = std::string(QV_DMF_LOG_DIR) + "/DMF_dmflog_driver.log";

TEST_F(LogTest, TheDriverShowsTheLevelInForceAndWritesItsLinesToTheDefaultFile) {
    const struct {
        const char* file;
        const char* level;
        const char* enabled;
        std::vector<std::string> letters;
    } cases[] = {
        {"errors", "errors", "YES", {"I", "W", "E"}},
        {"info\n", "info", "YES", {"I"}},
        {" debug2 \n", "debug2", "YES", {"I", "W", "E", "D", "D"}},
        {"debug", "debug", "YES", {"I", "W", "E", "D"}},
        {"nolog", "nolog", "YES", {}},
        {"verbose", "verbose", "YES", {}},
        {nullptr, "(none)", "NO", {}},
    };
    for (const auto& c : cases) {
        if (c.file) {
            WriteFile(kLevelFile, c.file);
        } else {
            std::remove(kLevelFile.c_str());
        }
        std::remove(kDriverLog.c_str());
        DriverRun run = RunDriver({"--at", std::to_string(kTestMoment), "level", "log"});
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.out;
        EXPECT_EQ(run.out, std::string("level: ") + c.level + "\nenabled: " + c.enabled + "\n");
        std::vector<std::string> expected;
        const char* names[] = {"info", "warnings", "errors", "debug", "debug2"};
        for (size_t i = 0; i < c.letters.size(); ++i) {
            expected.push_back(c.letters[i] + "  [20100914T09:05:02.347] message at " + names[i]);
        }
        EXPECT_EQ(Lines(ReadFile(kDriverLog)), expected) << (c.file ? c.file : "(no file)");
    }
    // URIs in the driver's messages lose their user information.
    WriteFile(kLevelFile, "errors");
    std::remove(kDriverLog.c_str());
    DriverRun run = RunDriver({"--at", std::to_string(kTestMoment), "uri"});
    EXPECT_EQ(
        Lines(ReadFile(kDriverLog)),
        std::vector<std::string>{"E  [20100914T09:05:02.347] cannot reach socket://192.0.2.7:9100/?bidi "
                                 "(ipp://printer.local/ipp/print)"});
    std::remove(kDriverLog.c_str());
}

// The default log file of a process that another user, or root, runs: a link put in its place in the
// log folder leads nowhere, dangling or not.
TEST_F(LogTest, TheDriverWritesNoLogThroughALinkInTheLogFolder) {
    std::string outside = dmtest::MakeTempDir();
    const std::string existing = outside + "/existing", absent = outside + "/absent";
    WriteFile(existing, "kept\n");
    WriteFile(kLevelFile, "debug");
    for (const std::string& target : {existing, absent}) {
        SCOPED_TRACE(target);
        std::remove(kDriverLog.c_str());
        ASSERT_EQ(symlink(target.c_str(), kDriverLog.c_str()), 0);
        DriverRun run = RunDriver({"--at", std::to_string(kTestMoment), "log", "uri"});
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.out;
        struct stat st;
        ASSERT_EQ(lstat(kDriverLog.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is left as it is";
        EXPECT_EQ(ReadFile(existing), "kept\n");
        EXPECT_NE(access(absent.c_str(), F_OK), 0) << "nothing is made where the link points";
    }
    std::remove(kDriverLog.c_str());
    std::remove(existing.c_str());
    ::rmdir(outside.c_str());
}

TEST_F(LogTest, TheDriverReadsTheLevelFileAgainAfterFiveSeconds) {
    WriteFile(kLevelFile, "errors");
    std::remove(kDriverLog.c_str());
    DriverRun run = RunDriver({"--at", std::to_string(kTestMoment), "level", "wait", "level", "log",
                               "advance:4.9", "level", "advance:0.2", "level", "log"},
                              "enabled:", [] { WriteFile(kLevelFile, "debug"); });
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.out;
    EXPECT_EQ(run.out, "level: errors\nenabled: YES\n"
                       "level: errors\nenabled: YES\n"
                       "level: errors\nenabled: YES\n"
                       "level: debug\nenabled: YES\n");
    std::vector<std::string> lines = Lines(ReadFile(kDriverLog));
    ASSERT_EQ(lines.size(), 3u + 4u);
    EXPECT_EQ(lines[2], "E  [20100914T09:05:02.347] message at errors");
    EXPECT_EQ(lines[6], "D  [20100914T09:05:07.447] message at debug"); // 5.1 s later, now at "debug"
    std::remove(kDriverLog.c_str());
}

} // namespace
