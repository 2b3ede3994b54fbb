// Programs run to their end: statuses, arguments whole, the clean environment, captured output, the
// time limit and children left behind.

#include "foundation_test_util.h"

#include <foundation/QVProgramRun.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

std::string WriteScript(const std::string& dir, const std::string& name, const std::string& body) {
    std::string path = dir + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file. The script is therefore complete before it is made executable and run.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
}

// The steady clock cannot jump when the system time is set, so the time bounds below stay
// meaningful.
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

TEST(QVRunProgram, ReportsExitCodesAndSignalsWithTheirWaitStatus) {
    std::string dir = MakeTempDir();
    struct Row {
        std::string body;
        QVProgramResult::Outcome outcome;
        // The field that does not apply to an outcome is expected to be 0: a signalled program has
        // exit status 0, an exited one signal 0.
        int exitStatus, signalNumber;
    } rows[] = {
        {"exit 0", QVProgramResult::Outcome::exited, 0, 0},
        {"exit 3", QVProgramResult::Outcome::exited, 3, 0},
        {"exit 255", QVProgramResult::Outcome::exited, 255, 0},
        {"kill -TERM $$", QVProgramResult::Outcome::signaled, 0, SIGTERM},
        {"kill -HUP $$", QVProgramResult::Outcome::signaled, 0, SIGHUP},
    };
    int i = 0;
    for (const Row& row : rows) {
        std::string script = WriteScript(dir, "s" + std::to_string(i++), row.body);
        QVProgramResult r = QVRunProgram(script, {});
        EXPECT_EQ(r.outcome, row.outcome) << row.body;
        EXPECT_EQ(r.exitStatus, row.exitStatus) << row.body;
        EXPECT_EQ(r.signalNumber, row.signalNumber) << row.body;
        // The wait status as the system encodes it: the code in the second byte, the signal in the first.
        EXPECT_EQ(r.waitStatus & 0x7f, row.signalNumber) << row.body;
        if (row.signalNumber == 0) {
            // For example, "exit 3" gives the wait status 0x0300, and shifting right by 8 leaves
            // 3.
            EXPECT_EQ((r.waitStatus >> 8) & 0xff, row.exitStatus) << row.body;
        }
    }
}

TEST(QVRunProgram, PassesArgumentsWholeInACleanEnvironment) {
    std::string dir = MakeTempDir();
    // Set in the test's own environment so that its absence from the child's shows that nothing
    // was passed on.
    setenv("QV_RUN_TEST_SECRET", "inherited", 1);
    // Prints each argument in brackets on the first line, so splits and empty arguments show, and
    // the sorted environment after it.
    std::string script =
        WriteScript(dir, "args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; env | sort");
    QVProgramOptions options;
    options.captureOutput = true;
    options.environment = {"QV_EXTRA=1"};
    // A shell would split, expand or drop several of these. They must arrive as five arguments,
    // with the empty one shown as "[]".
    QVProgramResult r = QVRunProgram(script, {"a b", "$(id)", "\"q\";rm -rf /", "", "caf\xC3\xA9"}, options);
    unsetenv("QV_RUN_TEST_SECRET");
    ASSERT_TRUE(r.succeeded()) << r.errorText;
    std::string first = r.output.substr(0, r.output.find('\n'));
    EXPECT_EQ(first, "[a b][$(id)][\"q\";rm -rf /][][caf\xC3\xA9]");
    std::string env = r.output.substr(r.output.find('\n') + 1);
    // sh adds PWD (and maybe SHLVL and _) of its own; nothing of ours is inherited.
    EXPECT_NE(env.find("LC_ALL=C\n"), std::string::npos) << env;
    EXPECT_NE(env.find("PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"), std::string::npos) << env;
    // Variables from the options are added to the fixed ones, not put in their place.
    EXPECT_NE(env.find("QV_EXTRA=1\n"), std::string::npos) << env;
    EXPECT_EQ(env.find("QV_RUN_TEST_SECRET"), std::string::npos) << env;
    EXPECT_EQ(env.find("HOME="), std::string::npos) << env;

    std::string nul = "a";
    // Program arguments end at the first NUL, so this one would reach the program as plain "a";
    // the run is refused instead.
    nul.push_back('\0');
    QVProgramResult refused = QVRunProgram(script, {nul});
    EXPECT_EQ(refused.outcome, QVProgramResult::Outcome::notStarted);
    EXPECT_NE(refused.errorText.find("NUL"), std::string::npos);
}

TEST(QVRunProgram, KillsTheGroupAtTheTimeLimitAndChildrenLeftBehind) {
    std::string dir = MakeTempDir();
    std::string mark = dir + "/mark";
    // The program and a child of its own both outlive the limit; neither may touch the mark afterwards.
    std::string script = WriteScript(dir, "slow", "(sleep 1; touch '" + mark + "') & sleep 5");
    QVProgramOptions options;
    // Well below both the child's one second and the program's five, so both are still running
    // when the limit strikes.
    options.timeLimit = 0.3;
    auto start = std::chrono::steady_clock::now();
    QVProgramResult r = QVRunProgram(script, {}, options);
    // Waiting for the program's own end would take five seconds.
    EXPECT_LT(Seconds(start), 2.0);
    EXPECT_EQ(r.outcome, QVProgramResult::Outcome::timedOut);
    EXPECT_EQ(r.signalNumber, SIGKILL);

    // A program that ends at once but leaves a child holding its output: the call does not wait for it.
    std::string leaves = WriteScript(dir, "leaves", "echo started; (sleep 1; touch '" + mark + "') & exit 0");
    // Raised so far that the time limit cannot explain the quick return below.
    options.timeLimit = 10;
    options.captureOutput = true;
    start = std::chrono::steady_clock::now();
    r = QVRunProgram(leaves, {}, options);
    // The bound lies under the child's one second, so waiting until the child closes the output
    // would fail here.
    EXPECT_LT(Seconds(start), 0.9);
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.output, "started\n");
    // Sleeps past the moment when this child would touch the mark. The first script's child was
    // due even earlier, so one check covers both.
    usleep(1300 * 1000);
    struct stat st;
    EXPECT_NE(stat(mark.c_str(), &st), 0) << "a child of the group lived on";
}

TEST(QVRunProgram, CapturesLongOutputUpToItsBoundAndRefusesWhatCannotRun) {
    std::string dir = MakeTempDir();
    std::string script = WriteScript(dir, "lots", "head -c 300000 /dev/zero | tr '\\0' x; echo tail >&2");
    QVProgramOptions options;
    options.captureOutput = true;
    // The script writes 300000 characters, three times this bound. The output keeps the first
    // 100000 and the run still counts as a success.
    options.maxOutput = 100000;
    options.discardErrors = true;
    QVProgramResult r = QVRunProgram(script, {}, options);
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.output, std::string(100000, 'x'));

    std::string plain = dir + "/plain";
    // WriteScript is not used, so the file lacks the execute permission.
    std::ofstream(plain) << "exit 0\n";
    // Three paths that cannot be run: a file without execute permission, a missing file and a
    // directory.
    for (const std::string& path : {plain, dir + "/missing", dir}) {
        QVProgramResult n = QVRunProgram(path, {});
        EXPECT_EQ(n.outcome, QVProgramResult::Outcome::notStarted) << path;
        EXPECT_FALSE(n.errorText.empty());
    }
}

} // namespace
