// Launching children: arguments, environment, descriptors, exit statuses and launch failures.

#include "foundation_test_util.h"

#include <foundation/NSTask.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace {

// Starts real child processes through NSTask and checks exit statuses, argument bytes, descriptors
// and refusal messages. The shell tests go through Shell, which has Args turn its strings into a
// CFArray, launches /bin/sh and hands back the task, or null when the launch failed; a test then
// calls waitUntilExit before it reads a status. Args returns an array with one reference that its
// caller must release.
CFArrayRef Args(const std::vector<std::string>& args) {
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const std::string& s : args) {
        CFStringRef v = NewString(s);
        CFArrayAppendValue(a, v);
        // The array took its own reference through kCFTypeArrayCallBacks, so this drops only the
        // one NewString gave.
        CFRelease(v);
    }
    return a;
}

std::unique_ptr<NSTask> Shell(const std::string& script, const std::vector<std::string>& extra = {},
                              std::string* error = nullptr) {
    // With -c the shell takes the word after the script as $0, so "sh" fills that place and extra
    // starts at $1, where "$@" picks it up.
    std::vector<std::string> args{"-c", script, "sh"};
    args.insert(args.end(), extra.begin(), extra.end());
    CFArrayRef a = Args(args);
    auto task = NSTask::launchedTaskWithLaunchPath(CFSTR("/bin/sh"), a, error);
    CFRelease(a);
    return task;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(NSTask, PassesExitStatusArgumentsAndEnvironment) {
    std::string dir = MakeTempDir();
    std::string out = dir + "/args";
    setenv("QV_TASK_TEST_OUT", out.c_str(), 1); // inherited by the child
    // Brackets around each argument make the empty one and the inner space visible; an argument
    // lost or split would change the bracket pattern.
    auto task = Shell("for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$QV_TASK_TEST_OUT\"; exit 3",
                      {"j", "u t", "caf\xC3\xA9", ""});
    // Removed before the first ASSERT can leave the test, so the variable never leaks into later
    // tests; the running child has its own copy of the environment.
    unsetenv("QV_TASK_TEST_OUT");
    ASSERT_NE(task, nullptr);
    EXPECT_GT(task->processIdentifier(), 0);
    task->waitUntilExit();
    EXPECT_EQ(task->terminationReason(), NSTask::TerminationReason::Exit);
    EXPECT_EQ(task->terminationStatus(), 3);
    EXPECT_EQ(ReadFile(out), "[j][u t][caf\xC3\xA9][]");
    // The file goes first because rmdir removes only empty folders.
    unlink(out.c_str());
    rmdir(dir.c_str());
}

TEST(NSTask, OnlyStandardDescriptorsAreInherited) {
    int fd = open("/dev/null", O_RDONLY); // no close-on-exec
    // 0 to 2 are the standard descriptors, which the child is meant to have; a lower number here
    // would test the wrong thing.
    ASSERT_GE(fd, 3);
    // The status tells which check failed: 1 when the extra descriptor reached the child, 2 when
    // standard error did not, 0 when both are right.
    auto task = Shell("test -e /proc/self/fd/" + std::to_string(fd) +
                      " && exit 1; test -e /proc/self/fd/2 || exit 2");
    ASSERT_NE(task, nullptr);
    task->waitUntilExit();
    close(fd);
    EXPECT_EQ(task->terminationStatus(), 0);
}

TEST(NSTask, EndByASignal) {
    // Signal 9 cannot be caught, so the shell has no way to turn it into an exit status; the
    // status is then the bare signal number, not 128 + 9.
    auto task = Shell("kill -9 $$");
    ASSERT_NE(task, nullptr);
    task->waitUntilExit();
    EXPECT_EQ(task->terminationReason(), NSTask::TerminationReason::UncaughtSignal);
    EXPECT_EQ(task->terminationStatus(), 9);

    // exec puts sleep in the shell's own process, so terminate() reaches sleep itself and leaves
    // no grandchild behind.
    auto sleeper = Shell("exec sleep 30");
    ASSERT_NE(sleeper, nullptr);
    EXPECT_TRUE(sleeper->isRunning());
    sleeper->terminate();
    sleeper->waitUntilExit();
    EXPECT_FALSE(sleeper->isRunning());
    EXPECT_EQ(sleeper->terminationStatus(), 15);
}

TEST(NSTask, LaunchFailuresAreReportedNotThrown) {
    std::string dir = MakeTempDir();
    std::string plain = dir + "/not-executable";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // mode changes.
    std::ofstream(plain) << "#!/bin/sh\n";
    chmod(plain.c_str(), 0644);
    // Each case pairs a path with text the error must contain. The last path needs its explicit
    // length: 7 characters, the NUL and "-c" make 10, where a plain literal would stop at
    // "/bin/sh".
    struct Case {
        std::string path;
        const char* expected;
    } cases[] = {
        {dir + "/missing", "No such file or directory"},
        {plain, "not an executable file"},
        {dir, "not an executable file"},
        {"", "no launch path"},
        {std::string("/bin/sh\0-c", 10), "the launch path holds a NUL"},
    };
    for (const Case& c : cases) {
        std::string error;
        CFStringRef path = NewString(c.path);
        auto task = NSTask::launchedTaskWithLaunchPath(path, nullptr, &error);
        CFRelease(path);
        EXPECT_EQ(task, nullptr) << c.path;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
    // An argument or environment entry with a NUL would reach the child cut short: refused whole.
    std::string error;
    CFArrayRef cut = Args({"-c", std::string("rm -rf /tmp/x\0y", 16)});
    EXPECT_EQ(NSTask::launchedTaskWithLaunchPath(CFSTR("/bin/sh"), cut, &error), nullptr);
    CFRelease(cut);
    // Arguments count from 1 in the message: "-c" is 1 and the script is 2.
    EXPECT_NE(error.find("argument 2 holds a NUL"), std::string::npos) << error;
    NSTask withEnvironment;
    withEnvironment.setLaunchPath(CFSTR("/bin/true"));
    CFStringRef value = NewString(std::string("a\0b", 3));
    const void* k[] = {CFSTR("CUT")};
    const void* v[] = {value};
    CFDictionaryRef env = CFDictionaryCreate(nullptr, k, v, 1, &kCFTypeDictionaryKeyCallBacks,
                                             &kCFTypeDictionaryValueCallBacks);
    withEnvironment.setEnvironment(env);
    // Both references go before the launch, so the test also needs the task to hold the dictionary
    // itself.
    CFRelease(env);
    CFRelease(value);
    EXPECT_FALSE(withEnvironment.launch(&error));
    EXPECT_NE(error.find("an environment entry holds a NUL"), std::string::npos) << error;
    // A task that never ran waits for nothing.
    NSTask idle;
    idle.waitUntilExit();
    EXPECT_EQ(idle.terminationStatus(), 0);
    EXPECT_FALSE(idle.isRunning());
    unlink(plain.c_str());
    rmdir(dir.c_str());
}

TEST(NSTask, ExplicitEnvironmentAndLaunchOnce) {
    NSTask task;
    task.setLaunchPath(CFSTR("/bin/sh"));
    // HOME must be empty, which shows that the given dictionary replaces the inherited environment
    // instead of adding to it.
    CFArrayRef a = Args({"-c", "test \"$ONLY\" = yes && test -z \"$HOME\""});
    task.setArguments(a);
    CFRelease(a);
    const void* k[] = {CFSTR("ONLY")};
    const void* v[] = {CFSTR("yes")};
    CFDictionaryRef env = CFDictionaryCreate(nullptr, k, v, 1, &kCFTypeDictionaryKeyCallBacks,
                                             &kCFTypeDictionaryValueCallBacks);
    task.setEnvironment(env);
    CFRelease(env);
    ASSERT_TRUE(task.launch());
    std::string error;
    // The second launch is refused, and the status read below is still that of the first child.
    EXPECT_FALSE(task.launch(&error));
    task.waitUntilExit();
    EXPECT_EQ(task.terminationStatus(), 0);
}

} // namespace
