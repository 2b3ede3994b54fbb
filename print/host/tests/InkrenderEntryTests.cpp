/*
 * Runs the filter's entry point and its autosetup launcher inside the test process and checks the
 * returned status and standard error. The dispatch test calls InkrenderMain with different
 * argument counts. The fixture writes a shell script to act as the tool, and RunAutosetupToolAt
 * starts it. The script answers through a log file whose path it takes from the environment, so a
 * test launches first and then reads the log to see which arguments arrived.
 */
#include "InkrenderEntryPrivate.h"
#include "host/AProcessInfo.h"
#include "host/InkrenderEntry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int RunInkrender(std::initializer_list<const char*> arguments, std::string* errors = nullptr) {
    // The closing null matches a real argv but is not counted: {"q"} gives a count of 1 and a null
    // at index 1.
    std::vector<const char*> argv(arguments);
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    int status = InkrenderMain(static_cast<int>(arguments.size()), argv.data());
    std::string captured = testing::internal::GetCapturedStderr();
    if (errors)
        *errors = captured;
    return status;
}

TEST(InkrenderMain, DispatchByArgumentCount) {
    std::string errors;
    EXPECT_EQ(RunInkrender({"q", "1", "u", "t", "1"}, &errors), 0);
    EXPECT_EQ(errors, "") << "5 arguments do nothing";
    EXPECT_EQ(RunInkrender({"q"}, &errors), 0);
    EXPECT_EQ(RunInkrender({"q", "1", "u", "t", "1", "o", "f", "x"}, &errors), 0);

    // 6 and 7 arguments reach the print job; without a PPD or a product description it fails
    // before any child filter is started.
    for (int count : {6, 7}) {
        std::vector<const char*> argv = {"q", "1", "u", "t", "1", "opts", "/dev/null", nullptr};
        // Cuts the list to count entries: for 6 the null replaces "/dev/null" at index 6, for 7 it
        // lands on the null already there.
        argv[static_cast<size_t>(count)] = nullptr;
        testing::internal::CaptureStderr();
        int status = InkrenderMain(count, argv.data());
        errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 1) << count;
        EXPECT_EQ(errors.find("Started "), std::string::npos) << errors;
    }
}

class AAutosetupStub : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/host_stub_XXXXXX";
        // mkdtemp replaces the X's inside pattern itself, so the folder's real name is known only
        // after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        fFolder = pattern;
        fTool = fFolder + "/autosetup";
        fLog = fFolder + "/log";
        // The stream is a temporary, closed at the end of the statement; a script still open for
        // writing could not be executed. Its status 3 differs from the launcher's own failure
        // status 1.
        std::ofstream(fTool)
            << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$HOST_STUB_LOG\"\n"
               "exit 3\n";
        chmod(fTool.c_str(), 0755);
        setenv("HOST_STUB_LOG", fLog.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("HOST_STUB_LOG");
        std::string command = "rm -rf '" + fFolder + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    int Launch(std::initializer_list<const char*> arguments, std::string* errors = nullptr) {
        std::vector<const char*> argv(arguments);
        argv.push_back(nullptr);
        ASharedPtr<IProcessInfo> info(AProcessInfo::Create(static_cast<int>(arguments.size()), argv.data()));
        AQVString tool(fTool.c_str());
        testing::internal::CaptureStderr();
        int status = RunAutosetupToolAt(info.Get(), tool.GetCFString());
        std::string captured = testing::internal::GetCapturedStderr();
        if (errors)
            *errors = captured;
        return status;
    }
    std::string Log() {
        // A log that was never created reads as an empty string, which is how the tests see that
        // the script did not run.
        std::ifstream file(fLog);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    std::string fFolder, fTool, fLog;
};

TEST_F(AAutosetupStub, PassesArgumentsAfterTheQueueAndTheStatus) {
    EXPECT_EQ(Launch({"queue", "job", "user", "title"}), 3);
    EXPECT_EQ(Log(), "job\nuser\ntitle\n");
    // Without this, a second launch that never ran the script would leave the first log to be
    // read.
    std::remove(fLog.c_str());
    EXPECT_EQ(Launch({"queue", "a b", "c"}), 3);
    EXPECT_EQ(Log(), "a b\nc\n");
}

TEST_F(AAutosetupStub, WrongCountOrNoToolGivesOne) {
    EXPECT_EQ(Launch({"q", "1", "u", "t", "1"}), 1);
    EXPECT_EQ(Log(), "") << "nothing was started";

    std::string errors;
    chmod(fTool.c_str(), 0644);
    EXPECT_EQ(Launch({"q", "j", "u"}, &errors), 1);
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(errors.rfind("ERROR: ", 0), 0u) << errors;
    EXPECT_EQ(errors.back(), '\n');

    std::remove(fTool.c_str());
    EXPECT_EQ(Launch({"q", "j", "u"}, &errors), 1);
    EXPECT_EQ(errors.rfind("ERROR: ", 0), 0u) << errors;
    EXPECT_EQ(Log(), "");
    // /bin/true would exit with 0, so a status of 1 shows that the null process info was refused.
    EXPECT_EQ(RunAutosetupToolAt(nullptr, CFSTR("/bin/true")), 1);
}

} // namespace
