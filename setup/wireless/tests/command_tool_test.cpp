// The root helper's client against a stand-in helper that misbehaves on request (framing, limits,
// exit statuses, progress, long runs) and against the real helper.

#include <airjoin/CommandToolHelper_WiFi.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSRunLoop.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs the helper client against a scripted tool and then the real helper, and compares the result
// code, the texts handed to the observer and the tool runs logged on disk. Two environment
// variables steer the script: the mode picks its behaviour, and the log path names the file that
// shows which runs really started. The fixture tests authenticate first, set a mode, then send a
// command. A synchronous command returns its outcome directly, while an asynchronous one returns 0
// at once and its outcome is read after the run loop has been served.
class Observer : public HelperToolController {
public:
    void setCurrentCommandString(CFStringRef text) override { texts.push_back(qv::cf::UTF8(text)); }
    void processFinished() override { ++finished; }
    std::vector<std::string> texts;
    int finished = 0;
};

// The string belongs to the current autorelease pool, so callers need a live pool and must not
// release the result.
CFStringRef Str(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
}

// Builds the array in the order given; an empty list gives an empty array. The array callbacks
// retain the strings, so they stay valid as long as the array does, whatever happens to their own
// autorelease.
CFArrayRef Args(const std::vector<std::string>& args) {
    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const std::string& a : args) {
        CFArrayAppendValue(list, Str(a));
    }
    return static_cast<CFArrayRef>(CFAutorelease(list));
}

// Signal 0 delivers nothing and just tests whether the process exists. The check for a positive
// pid matters, because kill() takes 0 and negative values as process groups. A tool that has
// exited but was not waited for still counts as alive, so a false result also shows that it was
// reaped.
bool Alive(pid_t pid) {
    return pid > 0 && kill(pid, 0) == 0;
}

// Gives a test its own client, observer and empty log. The client is handed the address of
// observer_, so the observer has to stay in place for as long as the client may report to it.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts the tool directly rather than through pkexec, so the tests need neither root nor
        // somebody to answer a prompt.
        setenv("QV_INSTALLER_HELPER_DIRECT", "1", 1);
        log_ = fs::temp_directory_path() / ("qv-tool-log-" + std::to_string(getpid()));
        // The tests of one process share this path, since the name holds just the pid. Without the
        // removal, lines from an earlier test would be counted in ToolRuns().
        fs::remove(log_);
        setenv("QV_TEST_TOOL_LOG", log_.c_str(), 1);
        client_ = NSRef<CommandToolHelper_WiFi*>::adopt(CommandToolHelper_WiFi::alloc());
        // A fatal failure here makes gtest skip the test body, so the bodies can rely on an
        // accepted tool.
        ASSERT_EQ(client_->initilizeWithHelperTool(Str(QV_TEST_SCRIPT_TOOL), Str(" QV Installer Tool 1")), 0);
        client_->setCommandObserver(&observer_);
    }
    void TearDown() override {
        // The client goes first, while observer_ still exists and before its log file is removed.
        client_ = nullptr;
        fs::remove(log_);
        unsetenv("QV_TEST_TOOL_MODE");
    }
    // The tool inherits the environment when it is started, so the mode has to be set before the
    // command; a tool already running does not see a change.
    void Mode(const char* mode) { setenv("QV_TEST_TOOL_MODE", mode, 1); }
    // Serves the run loop until the asynchronous command ends (at most 10 s).
    bool RunUntilEnded() {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (client_->isCommandRunning() && std::chrono::steady_clock::now() < end) {
            // With true as the last argument the call returns after one handled source, so the
            // loop condition is tested again soon after each event; with no event it waits 50 ms.
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
        }
        // False means the ten seconds ran out with the command still running.
        return !client_->isCommandRunning();
    }
    // Reads the log anew on each call and returns the runs since SetUp, oldest first, one line per
    // run. A log that does not exist yet gives an empty list.
    std::vector<std::string> ToolRuns() {
        std::ifstream in(log_);
        std::vector<std::string> runs;
        for (std::string line; std::getline(in, line);) {
            runs.push_back(line);
        }
        return runs;
    }
    // Declared first, so it is built before the other members and destroyed after them;
    // autoreleased strings and arrays last for the whole test.
    NSAutoreleasePool pool_;
    fs::path log_;
    Observer observer_;
    NSRef<CommandToolHelper_WiFi*> client_;
};

TEST_F(ClientTest, RepliesOutsideTheFramingAndToolStatusesEndTheCommand) {
    ASSERT_EQ(client_->authenticate(), 0);
    struct Case {
        const char* mode;
        // Exit statuses 1 to 4 come back as 5360 plus the status, so status 3 gives 5363. The
        // signal mode shares 5364 with status 4.
        long result;
    } cases[] = {
        {"zero", -50},           // a reply of length 0
        {"oversize", -108},      // 1,048,577 bytes
        {"max", 0},              // exactly 1,048,576 bytes is read
        {"array", -50},          // a root that is no dictionary
        {"binary", -50},         // not an XML property list
        {"fds-not-array", 5401}, // descriptors that are not an array
        {"exit1", 5361},
        {"exit2", 5362},
        {"exit3", 5363},
        {"exit4", 5364},
        {"signal", 5364},
        {"echo", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Mode(c.mode);
        // Assigned in place rather than replaced, because the client holds the address of
        // observer_. The counts would otherwise add up over the cases.
        observer_ = Observer();
        EXPECT_EQ(client_->executeCommand(kHelperCommandDeletePath, Args({"/x"}), false), c.result);
        EXPECT_EQ(observer_.finished, c.result == 0 ? 1 : 0); // a failed command is never reported as done
        observer_ = Observer();
        // The 0 means that the command was started, even for a case that ends in an error; its
        // outcome is known after the run loop has been served.
        ASSERT_EQ(client_->executeCommand(kHelperCommandDeletePath, Args({"/x"}), true), 0);
        ASSERT_TRUE(RunUntilEnded());
        EXPECT_EQ(client_->lastCommandResult(), c.result);
        // Unlike the synchronous form, a failed asynchronous run is also reported as finished: the
        // caller has returned long before and learns of the end this way. The code itself is in
        // lastCommandResult().
        EXPECT_EQ(observer_.finished, 1);
        EXPECT_LT(client_->runningToolProcess(), 0);
    }
    Mode("max");
    // Run once more because the later cases have replaced the response of the first "max" run.
    ASSERT_EQ(client_->executeCommand(kHelperCommandDeletePath, Args({"/x"}), false), 0);
    // The XML around the text takes the rest of the 1,048,576 bytes.
    EXPECT_GT(CFStringGetLength(client_->commandResponse()), 1048000);
    // No abort was sent for any of them: every one ended by itself.
    for (const std::string& run : ToolRuns()) {
        EXPECT_NE(run, "abort");
    }
}

TEST_F(ClientTest, RequestsCarryTheCommandAndItsArgumentsAsTheyAre) {
    ASSERT_EQ(client_->authenticate(), 0);
    // Spaces, quotes, $HOME, backticks and a semicolon would come out changed if a shell saw the
    // arguments on the way. The echo mode sends back the verb and the arguments on separate lines,
    // so a change would show.
    const std::vector<std::string> args = {"usb://QV/Vela 7?serial='1'", "a \"b\" $HOME `id` ; rm -rf /"};
    Mode("echo");
    ASSERT_EQ(client_->executeCommand(kHelperCommandDeleteQueue, Args(args), false), 0);
    ASSERT_EQ(observer_.texts.size(), 1u);
    EXPECT_EQ(observer_.texts[0], "delete-queue\n" + args[0] + "\n" + args[1]);
    EXPECT_EQ(observer_.finished, 1);
    // A command the helper has no verb for is not sent.
    EXPECT_EQ(client_->executeCommand(CFSTR("System"), Args({"rm -rf /"}), false), EINVAL);
    // The "check" line comes from authenticate(). The refused command has left no line, so no tool
    // was started for it.
    EXPECT_EQ(ToolRuns(), (std::vector<std::string>{"check", "delete-queue"}));
}

TEST_F(ClientTest, AsynchronousRunsPassEachReplyOnAndEndAtAFinishedInstallation) {
    ASSERT_EQ(client_->authenticate(), 0);
    Mode("skip-errors");
    ASSERT_EQ(client_->executeCommand(kHelperCommandDeletePath, Args({"/x"}), true), 0);
    ASSERT_TRUE(RunUntilEnded());
    // The failed step and the reply without text are skipped.
    EXPECT_EQ(observer_.texts, (std::vector<std::string>{"step two", "done"}));
    // A failed step in the middle does not decide the result; the final reply does, as the next
    // case shows with its 2.
    EXPECT_EQ(client_->lastCommandResult(), 0);

    observer_ = Observer();
    Mode("final-error");
    ASSERT_EQ(client_->executeCommand(kHelperCommandDeletePath, Args({"/x"}), true), 0);
    ASSERT_TRUE(RunUntilEnded());
    EXPECT_EQ(observer_.texts, (std::vector<std::string>{"started"}));
    EXPECT_EQ(client_->lastCommandResult(), 2); // its final reply failed
    EXPECT_EQ(observer_.finished, 1);

    observer_ = Observer();
    Mode("progress");
    ASSERT_EQ(client_->executeCommand(kHelperCommandDeletePath, Args({"/x"}), true), 0);
    // Taken before the run loop is served, since the client no longer gives a pid once the command
    // has ended.
    pid_t tool = client_->runningToolProcess();
    ASSERT_TRUE(RunUntilEnded());
    // 0.99 goes on; exactly 1 ends the command after its text was passed on; the tool (still asleep) is
    // stopped and reaped.
    EXPECT_EQ(observer_.texts, (std::vector<std::string>{"installer:%0.99\n", "installer:%1\n"}));
    EXPECT_EQ(observer_.finished, 1);
    EXPECT_FALSE(Alive(tool));
    EXPECT_EQ(ToolRuns().back(), "abort");
}

TEST_F(ClientTest, ACommandWhileAnotherRunsIsRefusedAndAnAbortStopsTheRunningOne) {
    ASSERT_EQ(client_->authenticate(), 0);
    Mode("slow");
    ASSERT_EQ(client_->executeCommand(kHelperCommandDeletePath, Args({"/x"}), true), 0);
    pid_t tool = client_->runningToolProcess();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for the first text, so the tool is known to be up and at work before the busy checks
    // and the abort.
    while (observer_.texts.empty() && std::chrono::steady_clock::now() < end) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
    }
    ASSERT_EQ(observer_.texts, (std::vector<std::string>{"working"}));
    EXPECT_EQ(client_->executeCommand(kHelperCommandDeleteQueue, Args({"usb://QV/x"}), true), kHelperBusyErr);
    EXPECT_EQ(client_->executeCommand(kHelperCommandDeleteQueue, Args({"usb://QV/x"}), false),
              kHelperBusyErr);
    EXPECT_TRUE(client_->isCommandRunning());
    EXPECT_TRUE(Alive(tool));
    EXPECT_EQ(client_->terminateExecution(), 0);
    EXPECT_FALSE(client_->isCommandRunning());
    // The run loop is not served between the abort and this check, so terminateExecution() itself
    // has to wait until the tool is gone.
    EXPECT_FALSE(Alive(tool));
    // One abort for the running tool; the refused commands never started a tool.
    EXPECT_EQ(ToolRuns(), (std::vector<std::string>{"check", "delete-path", "abort"}));
    // An aborted command is not reported as finished, unlike one that fails by itself.
    EXPECT_EQ(observer_.finished, 0);
    // Nothing more to stop: no further abort.
    EXPECT_EQ(client_->terminateExecution(), 0);
    EXPECT_EQ(ToolRuns().size(), 3u);
}

TEST_F(ClientTest, PassedDescriptorsArriveOpen) {
    ASSERT_EQ(client_->authenticate(), 0);
    Mode("pass-fd");
    UInt8 token[kHelperAuthorizationSize] = {};
    CFMutableDictionaryRef request = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                               &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(request, kHelperCommandNameKey, kHelperCommandDummy);
    CFMutableDictionaryRef reply = nullptr;
    // Calls the request function below the client, because the test needs the reply dictionary
    // with its descriptor array. The reply belongs to the caller and is released at the end.
    ASSERT_EQ(HelperExecuteRequest(QV_TEST_SCRIPT_TOOL, token, request, &reply), 0);
    CFRelease(request);
    // Borrowed from the reply, so it is not released here and must not be used after the reply is
    // gone.
    CFArrayRef fds = static_cast<CFArrayRef>(CFDictionaryGetValue(reply, kHelperFDsKey));
    ASSERT_EQ(CFArrayGetCount(fds), 1);
    int fd = -1;
    CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(fds, 0)), kCFNumberIntType, &fd);
    char text[16] = {};
    // "passed" has 6 bytes. The buffer was zeroed, so the text is terminated for the comparison
    // that follows.
    EXPECT_EQ(read(fd, text, sizeof text), 6);
    EXPECT_STREQ(text, "passed");
    // Closes the descriptors listed in the reply. It has to come before the reply is released, as
    // the numbers are stored there.
    HelperCloseDescriptorArray(reply);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    CFRelease(reply);
}

TEST(ClientTool, OnlyAToolNobodyElseCanChangeIsRun) {
    NSAutoreleasePool pool;
    fs::path dir = fs::temp_directory_path() / ("qv-tool-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Works on a copy, so the permission changes below do not touch the script the other tests
    // run.
    fs::copy_file(QV_TEST_SCRIPT_TOOL, dir / "tool", fs::copy_options::overwrite_existing);
    auto client = NSRef<CommandToolHelper_WiFi*>::adopt(CommandToolHelper_WiFi::alloc());
    fs::permissions(dir / "tool", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_EQ(client->initilizeWithHelperTool(Str((dir / "tool").string()), Str("copy")), 0);
    fs::permissions(dir / "tool", fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(client->initilizeWithHelperTool(Str((dir / "tool").string()), Str("copy")), EPERM);
    // The refusal also drops the tool accepted just before; otherwise commands would go on using
    // the earlier path.
    EXPECT_EQ(client->helperTool(), nullptr);
    EXPECT_EQ(client->initilizeWithHelperTool(Str((dir / "missing").string()), Str("copy")), ENOENT);
    EXPECT_EQ(client->executeCommand(kHelperCommandDeletePath, Args({"/x"}), false), EINVAL); // no tool
    // A null path is accepted with 0, whereas a path that does not exist gives ENOENT.
    EXPECT_EQ(client->initilizeWithHelperTool(nullptr, Str("copy")), 0);
    fs::remove_all(dir);
}

// The real helper behind the client: deleting inside its roots, refusing outside.
TEST(ClientAndHelper, DeletesInstalledFilesInsideTheRootsOnly) {
    NSAutoreleasePool pool;
    setenv("QV_INSTALLER_HELPER_DIRECT", "1", 1);
    auto client = NSRef<CommandToolHelper_WiFi*>::adopt(CommandToolHelper_WiFi::alloc());
    ASSERT_EQ(client->initilizeWithHelperTool(Str("QV Installer Helper Tool"), Str(" QV Installer Tool 2")),
              0);
    ASSERT_EQ(client->authenticate(), 0);
    fs::path inside =
        fs::path(QV_TEST_ROOT_PREFIX "/Library/Caches/qv") / ("client-" + std::to_string(getpid()));
    fs::path outside = fs::temp_directory_path() / ("qv-client-outside-" + std::to_string(getpid()));
    fs::create_directories(inside / "sub");
    fs::create_directories(outside);
    std::ofstream(inside / "sub/file") << "x";
    std::ofstream(outside / "file") << "x";
    fs::create_directory(inside / "litter");
    std::ofstream(inside / "litter/.DS_Store") << "x";
    // One path exists and the other does not. The result is still 0, so deleting something already
    // gone is no error.
    EXPECT_EQ(client->deleteInstalledFilesAndFolders(
                  Args({(inside / "sub").string(), (inside / "missing").string()})),
              0);
    EXPECT_FALSE(fs::exists(inside / "sub"));
    EXPECT_EQ(client->deleteInstalledFilesAndFolders(Args({(outside / "file").string()})), EACCES);
    EXPECT_TRUE(fs::exists(outside / "file"));
    // A folder that holds nothing but .DS_Store counts as empty and is removed together with that
    // file.
    EXPECT_EQ(client->deleteFoldersIfEmpty(Args({(inside / "litter").string()})), 0);
    EXPECT_FALSE(fs::exists(inside / "litter"));
    fs::remove_all(inside);
    fs::remove_all(outside);
}

} // namespace
