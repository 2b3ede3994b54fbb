// Logs written only into files that exist: indentation, dropped lines, switches, and lines of two
// logs on one file from several threads.

#include "capturekit_test_util.h"

#include <capturekit/ScanLog.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/QVClock.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

using qvtest::Str;
using qvtest::UTF8;

// A file that cannot be opened reads as an empty string. Binary mode keeps the bytes as the log
// wrote them.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The log is autoreleased, so the caller needs a pool that outlives its use. When the file is
// missing, initWithPath gives null and that null comes through to the caller.
ScanLog* Open(const std::string& path) {
    return NSAutorelease(ScanLog::alloc()->initWithPath(Str(path)));
}

TEST(ScanLog, WritesOnlyIntoAFileThatExists) {
    NSAutoreleasePool pool;
    qvtest::PrivateHome home;
    std::string path = UTF8(SCMWorkflowLogPath());
    EXPECT_EQ(path, home.state() + "/qv/QVScanWorkflow.log");
    EXPECT_EQ(UTF8(SCMAnalysisLogPath()), home.state() + "/qv/shapefinder.log");
    // Tried before the folder is made: the two checks after it show that a failed open creates
    // neither the log file nor its parent folders.
    EXPECT_EQ(Open(path), nullptr);
    EXPECT_FALSE(Exists(path));
    EXPECT_FALSE(Exists(home.state()));

    ASSERT_EQ(qvtest::Run({"mkdir", "-p", home.state() + "/qv"}, nullptr), 0);
    std::ofstream(path) << "before\n";
    ScanLog* log = Open(path);
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->logEnabled());
    log->log(CFSTR("level 0"));
    // Two spaces go before the text for each level, up to ten levels: 12 gives 20 spaces rather
    // than 24, and -3 gives none. The null text after them adds no line at all.
    log->logAtLevel(CFSTR("level 12"), 12);
    log->logAtLevel(CFSTR("level -3"), -3);
    log->logAtLevel(nullptr, 2);
    log->setLogLevel(3);
    log->logHBar(2);
    log->log(CFSTR("three"));
    log->indentIncrease();
    log->log(CFSTR("four"));
    log->indentIncrease();
    // The increase takes the level from 4 to 5 and this call takes it to ten or beyond, so the
    // line gets the full 20 spaces. The decrease returns to the 4 held before the increase; taking
    // one off the level would leave "four again" much deeper than its 8 spaces.
    log->advanceLogLevel(20);
    log->log(CFSTR("ten"));
    log->indentDecrease();
    log->log(CFSTR("four again"));
    log->indentDecrease();
    log->indentDecrease(); // the stack is empty: nothing changes
    log->log(CFSTR("three again"));
    log->log(Str("caf\xC3\xA9")); // not ASCII: dropped
    log->setLogEnabled(false);
    log->log(CFSTR("while off"));
    log->logHBar(1);
    log->logTimeStamp();
    log->logWithTimeStamp(CFSTR("while off"));
    // Forced text passes the switch but keeps the indentation of level 3, and the log stays off
    // afterwards.
    log->forceLog(CFSTR("forced"));
    EXPECT_FALSE(log->logEnabled());
    log->setLogEnabled(true);
    log->closeLog();
    log->log(CFSTR("after close"));

    std::string bar(64, '=');
    EXPECT_EQ(Slurp(path), "before\n"
                           "level 0\n" +
                               std::string(20, ' ') + "level 12\n" + "level -3\n" + bar + "\n" + bar + "\n" +
                               "      three\n"
                               "        four\n" +
                               std::string(20, ' ') + "ten\n" +
                               "        four again\n"
                               "      three again\n"
                               "      forced\n");
}

TEST(ScanLog, TimeStampsAndTheDefaultFile) {
    NSAutoreleasePool pool;
    qvtest::PrivateHome home;
    setenv("TZ", "UTC", 1);
    tzset();
    // The clock counts from the start of 2001, which is 978307200 seconds after the Unix epoch,
    // hence the subtraction: 1709294400 becomes 730987200.
    QVScopedVirtualClock clock(1709294400.0 - 978307200.0); // 2024-03-01 12:00:00 UTC
    // Without a path: the documents folder, the host bundle's folder name and the date.
    std::string file = home.root() + "/Documents/LOG__tests_2024-03-01 12:00:00 +0000.log";
    EXPECT_EQ(NSAutorelease(ScanLog::alloc()->initWithPath(nullptr)), nullptr);
    ASSERT_EQ(qvtest::Run({"mkdir", "-p", home.root() + "/Documents"}, nullptr), 0);
    std::ofstream(file).flush();
    ScanLog* log = NSAutorelease(ScanLog::alloc()->initWithPath(nullptr));
    ASSERT_NE(log, nullptr);
    log->setLogLevel(1);
    log->logTimeStamp();
    log->logWithTimeStamp(CFSTR("scan started"));
    log->closeLog();
    EXPECT_EQ(Slurp(file), "  Time: 2024-03-01 12:00:00 +0000\n\n"
                           "  Time: 2024-03-01 12:00:00 +0000 ::::: scan started\n\n");
    // A leading tilde is the home folder.
    ScanLog* tilde = NSAutorelease(
        ScanLog::alloc()->initWithPath(Str("~/Documents/LOG__tests_2024-03-01 12:00:00 +0000.log")));
    EXPECT_NE(tilde, nullptr);
}

TEST(ScanLog, LinesOfTwoLogsOnOneFileNeverInterleave) {
    NSAutoreleasePool pool;
    qvtest::PrivateHome home;
    std::string path = home.root() + "/shared.log";
    std::ofstream(path).flush();
    ScanLog* logs[2] = {Open(path), Open(path)};
    ASSERT_NE(logs[0], nullptr);
    ASSERT_NE(logs[1], nullptr);
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            NSAutoreleasePool threadPool;
            // Threads 0 and 2 share one log, 1 and 3 the other, so writers compete both inside one
            // object and between two objects on the same file.
            ScanLog* log = logs[t % 2];
            for (int i = 0; i < kLines; ++i) {
                std::string text = "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                                   std::string(100, static_cast<char>('a' + t));
                log->logAtLevel(Str(text), t);
            }
        });
    }
    for (std::thread& w : writers) {
        w.join();
    }
    std::istringstream in(Slurp(path));
    std::string line;
    // The shape alone would accept a tail of mixed letters, so the loop also compares the
    // indentation and the last 100 characters with the thread's number: thread 3 must have 6
    // spaces and 100 times 'd'. The final count of 800 catches lines that were lost.
    std::regex shape("( *)thread ([0-9]) line ([0-9]+) ([a-z])+");
    int count = 0;
    while (std::getline(in, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        int t = std::stoi(m[2]);
        EXPECT_EQ(m[1].length(), static_cast<size_t>(2 * t)) << line;
        EXPECT_EQ(line.substr(line.size() - 100), std::string(100, static_cast<char>('a' + t))) << line;
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

} // namespace
