// The tool runner: a program that outlives its limit is ended by SIGTERM at the limit, one that ends
// first is not waited for longer, one that ignores SIGTERM is waited for; the program's command line
// (arguments passed whole and in order, the limit as whole seconds, no limit, a limit that is not a
// number, a path that cannot be started).

#include <runtool/STKRunTool.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSRunLoop.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Seconds as a fraction, taken from the steady clock so that a change of the system time during a
// test cannot distort the measured limits.
double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The caller owns the returned array and releases it. The array's callbacks retain the strings, so
// the local reference is dropped right after the append.
CFArrayRef Arguments(const std::vector<const char*>& list) {
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const char* s : list) {
        CFStringRef t = CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8);
        CFArrayAppendValue(a, t);
        CFRelease(t);
    }
    return a;
}

// A file that does not exist reads as an empty string, so a note the child did not write fails the
// comparison instead of stopping the test.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Outcome {
    int status = -1; // runtool's exit status
    double seconds = 0;
    std::string out, err;
};

// Runs the built program as a separate process, with a fresh folder per test for its captured
// output and for the notes its children write.
class RunToolProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this buffer, so it has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/runtool-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // runtool with these arguments (each passed whole, no shell between).
    Outcome run(const std::vector<std::string>& args) {
        Outcome r;
        const std::string out = dir_ + "/out", err = dir_ + "/err";
        Clock::time_point start = Clock::now();
        // The child redirects its own output and becomes runtool; the parent measures from before
        // the fork until the exit, so process start-up counts in the seconds.
        pid_t pid = fork();
        if (pid == 0) {
            std::vector<char*> argv{const_cast<char*>(QV_TEST_RUNTOOL)};
            for (const std::string& a : args) {
                // The pointers refer to strings in args, which stay alive in the child's copy of
                // memory until execv replaces it.
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) {
                // The codes 120 and 121 lie outside runtool's own 0 and 1, so a failed redirection
                // or exec is told apart from a result of the program. _exit skips the exit
                // handlers and buffered output inherited from the test process.
                _exit(120);
            }
            execv(QV_TEST_RUNTOOL, argv.data());
            _exit(121);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        r.seconds = Since(start);
        // An end by signal becomes a negative number, for example -15 for SIGTERM, and so cannot
        // be mistaken for an exit status.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        r.out = Slurp(out);
        r.err = Slurp(err);
        return r;
    }
    std::string dir_;
};

} // namespace

// ---- the runner ----

TEST(RunTool, AToolThatOutlivesItsLimitIsEndedBySigtermAtTheLimit) {
    NSAutoreleasePool pool;
    STKRunTool* tool = STKRunTool::alloc();
    CFArrayRef args = Arguments({"30"});
    Clock::time_point start = Clock::now();
    ASSERT_TRUE(tool->launchToolWithArguments(CFSTR("/bin/sleep"), args, 0.3));
    double took = Since(start);
    EXPECT_TRUE(tool->timerDidFire());
    EXPECT_EQ(tool->currentTask()->terminationReason(), NSTask::TerminationReason::UncaughtSignal);
    EXPECT_EQ(tool->currentTask()->terminationStatus(), SIGTERM);
    EXPECT_GE(took, 0.3);
    // The upper bound leaves room for a slow machine yet stays far below the 30 seconds the
    // sleeper would take without the limit.
    EXPECT_LT(took, 1.5) << "ended " << took << " s after the start, for a limit of 0.3 s";
    CFRelease(args);
    tool->release();
}

TEST(RunTool, AToolThatEndsFirstIsNotWaitedForAndTheTimerNeverFires) {
    NSAutoreleasePool pool;
    STKRunTool* tool = STKRunTool::alloc();
    Clock::time_point start = Clock::now();
    // The null argument list also covers the launch's replacement by an empty array.
    ASSERT_TRUE(tool->launchToolWithArguments(CFSTR("/bin/true"), nullptr, 20));
    EXPECT_LT(Since(start), 1.0);
    EXPECT_FALSE(tool->timerDidFire());
    EXPECT_EQ(tool->currentTask()->terminationReason(), NSTask::TerminationReason::Exit);
    // The timer went with the launch: nothing fires later.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false);
    // Had the launch left its 20 second timer scheduled, the loop would still hold a pointer to a
    // runner that is released next.
    EXPECT_FALSE(tool->timerDidFire());
    tool->release();
}

TEST(RunTool, AToolThatIgnoresSigtermIsWaitedForUntilItEnds) {
    NSAutoreleasePool pool;
    STKRunTool* tool = STKRunTool::alloc();
    // An ignored signal stays ignored across exec, so the sleep started by the shell survives
    // SIGTERM as well and the script reaches its exit 7.
    CFArrayRef args = Arguments({"-c", "trap '' TERM; sleep 1; exit 7"});
    Clock::time_point start = Clock::now();
    ASSERT_TRUE(tool->launchToolWithArguments(CFSTR("/bin/sh"), args, 0.2));
    double took = Since(start);
    EXPECT_TRUE(tool->timerDidFire());
    // The timer fired, but the end is still an ordinary exit: the reason reports how the program
    // ended, not whether it was asked to.
    EXPECT_EQ(tool->currentTask()->terminationReason(), NSTask::TerminationReason::Exit);
    EXPECT_EQ(tool->currentTask()->terminationStatus(), 7);
    EXPECT_GE(took, 1.0);
    CFRelease(args);
    tool->release();
}

TEST(RunTool, APathThatCannotBeStartedIsReported) {
    NSAutoreleasePool pool;
    STKRunTool* tool = STKRunTool::alloc();
    std::string error;
    EXPECT_FALSE(tool->launchToolWithArguments(CFSTR("/nonexistent/tool"), nullptr, 5, &error));
    EXPECT_EQ(error, "cannot launch /nonexistent/tool: No such file or directory");
    tool->release();
}

TEST(RunTool, TheLimitIsTheIntegerValueOfItsText) {
    // Leading blanks, a sign and the digits that follow; nothing else counts.
    const struct {
        const char* text;
        long value;
        bool whole;
    } table[] = {
        {"5", 5, true},
        {"  12", 12, true},
        {"+3", 3, true},
        {"-4", -4, true},
        {"0", 0, true},
        {"abc", 0, false},
        {"", 0, false},
        {"5s", 5, false},
        {"2.5", 2, false},
        {"1e3", 1, false},
        {"-", 0, false},
        {"99999999999", 2147483647, true},
        {"-99999999999", -2147483648L, true},
    };
    for (const auto& row : table) {
        // Starts as the opposite of the expected answer, so a call that failed to write the flag
        // would be noticed.
        bool whole = !row.whole;
        EXPECT_EQ(STKIntegerValue(row.text, &whole), row.value) << row.text;
        EXPECT_EQ(whole, row.whole) << row.text;
    }
    // The command line: the path, the limit, and the rest as the tool's arguments.
    const char* argv[] = {"runtool", "/bin/echo", "7", "a", "b c", ""};
    // Index 1 is the path, 2 the limit and 3 to 5 the arguments; the blank inside "b c" and the
    // empty last entry must both survive.
    STKRunToolCommand c = STKReadRunToolCommand(6, argv);
    EXPECT_TRUE(c.hasTool);
    EXPECT_EQ(c.path, "/bin/echo");
    EXPECT_EQ(c.seconds, 7);
    EXPECT_EQ(c.arguments, (std::vector<std::string>{"a", "b c", ""}));
    // The same array with a smaller count stands for a shorter command line: 1 is the program name
    // alone, 2 adds the path, 3 adds the limit.
    EXPECT_FALSE(STKReadRunToolCommand(1, argv).hasTool);
    STKRunToolCommand onlyPath = STKReadRunToolCommand(2, argv);
    EXPECT_EQ(onlyPath.seconds, 0);
    EXPECT_TRUE(onlyPath.arguments.empty());
    EXPECT_TRUE(STKReadRunToolCommand(3, argv).arguments.empty());
}

// ---- the program ----

TEST_F(RunToolProgram, ASleeperPastTheLimitIsEndedBySigtermAtTheLimit) {
    // The child notes the signal it got and when; runtool exits 0 though the child's status is 3.
    const std::string note = dir_ + "/note";
    // With sh -c, the first word after the script becomes $0, which is how the note's path gets
    // in. The sleep runs in the background because a shell interrupts wait to run a trap, but
    // would hold the trap back until a foreground sleep had ended.
    Outcome r = run({"/bin/sh", "1", "-c", "trap 'echo TERM > \"$0\"; exit 3' TERM; sleep 30 & wait", note});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Slurp(note), "TERM\n");
    EXPECT_GE(r.seconds, 1.0);
    EXPECT_LT(r.seconds, 2.5) << "runtool ended " << r.seconds << " s after its start, for a limit of 1 s";
    std::printf("a 1 s limit ended the child and runtool after %.3f s\n", r.seconds);
}

TEST_F(RunToolProgram, AToolThatExitsAtOnceEndsTheProgramAtOnce) {
    Outcome r = run({"/bin/false", "30"});
    EXPECT_EQ(r.status, 0); // the tool's own status is not passed on
    EXPECT_LT(r.seconds, 1.0);
    EXPECT_EQ(r.err, "");
}

TEST_F(RunToolProgram, AToolThatIgnoresSigtermKeepsTheProgramWaitingUntilItEnds) {
    const std::string note = dir_ + "/note";
    // The script lasts 1.6 seconds against a limit of 1, so the request to end arrives while it is
    // still sleeping and must have no effect.
    Outcome r = run({"/bin/sh", "1", "-c", "trap '' TERM; sleep 1.6; echo done > \"$0\"", note});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Slurp(note), "done\n");
    EXPECT_GE(r.seconds, 1.6);
}

TEST_F(RunToolProgram, ArgumentsReachTheToolWholeAndInOrder) {
    // Five arguments after the limit, with blanks, quotes and shell characters that no shell sees.
    Outcome r = run({"/usr/bin/printf", "0", "[%s]\\n", "a b", "$HOME", "it's;", "*"});
    EXPECT_EQ(r.status, 0) << r.err;
    // printf repeats its format for each remaining argument, so one bracketed line per argument
    // shows where each began and ended. The literal $HOME and * show that nothing was expanded.
    EXPECT_EQ(r.out, "[a b]\n[$HOME]\n[it's;]\n[*]\n");
    // Only a path: no arguments and no limit.
    Outcome alone = run({"/bin/echo"});
    EXPECT_EQ(alone.status, 0);
    EXPECT_EQ(alone.out, "\n");
}

TEST_F(RunToolProgram, ALimitThatIsNotANumberMeansNoLimitAndIsSaidSo) {
    const std::string note = dir_ + "/note";
    // "abc" has no digits and reads as 0, which schedules no timer; the message tells the user so.
    Outcome r = run({"/bin/sh", "abc", "-c", "sleep 1.2; echo done > \"$0\"", note});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Slurp(note), "done\n"); // ran to its end
    EXPECT_EQ(r.err,
              "runtool: the time limit \"abc\" is not a whole number of seconds; running without a limit\n");
    // "0" leads to the same unlimited run but is a whole number, so this time nothing is printed.
    Outcome zero = run({"/bin/sh", "0", "-c", "sleep 1.2; echo zero > \"$0\"", note});
    EXPECT_EQ(Slurp(note), "zero\n");
    EXPECT_EQ(zero.err, "");
}

TEST_F(RunToolProgram, APathThatCannotBeStartedEndsWithAnError) {
    Outcome missing = run({"/nonexistent/tool", "5", "x"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "runtool: cannot launch /nonexistent/tool: No such file or directory\n");
    const std::string plain = dir_ + "/plain";
    // The temporary stream is destroyed at the end of this statement, so the text is on disk
    // before the mode changes and the launch.
    std::ofstream(plain) << "not a program\n";
    chmod(plain.c_str(), 0644);
    Outcome notExecutable = run({plain});
    // The file exists but has no execute bit, which gives a different message from the missing
    // path above.
    EXPECT_EQ(notExecutable.status, 1);
    EXPECT_EQ(notExecutable.err, "runtool: cannot launch " + plain + ": not an executable file\n");
    Outcome none = run({});
    // Without a path the usage goes to stderr, yet the exit status is 0 and not 1.
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.err, "usage: runtool PATH [SECONDS [ARGS...]]\n");
}
