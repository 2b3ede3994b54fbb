// Day-based file numbers drawn by many threads in two processes, and the day change.

#include "capturekit_test_util.h"

#include <capturekit/SCMPreferenceStore.h>
#include <capturekit/SCMUtility.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/QVClock.h>

#include <ctime>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#ifndef QV_TEST_HELPER
#error "QV_TEST_HELPER names the helper program"
#endif

namespace {

using qvtest::UTF8;

std::string DateDay() {
    // The date program gives an independent answer: two digits of the year and three for the day
    // of the year, so 2024-12-31 is "24366".
    std::string out;
    EXPECT_EQ(qvtest::Run({"date", "+%y%j"}, &out), 0);
    // The program ends its output with a newline, which would spoil the comparisons.
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

TEST(FileNumbering, TwoProcessesOfEightThreadsNeverShareANumber) {
    // The home is set up before the helpers start, because they inherit its environment and so
    // share one preferences file. It lives in memory where possible, since 2 x 8 x 500 = 8000
    // numbers are drawn.
    qvtest::PrivateHome home(true);
    constexpr int kThreads = 8, kEach = 500;
    // The day is read before and after the run, so a number drawn on either side of midnight has a
    // day to match.
    std::string dayBefore = DateDay();
    std::string outputs[2];
    int status[2] = {-1, -1};
    std::thread processes[2];
    for (int p = 0; p < 2; ++p) {
        // Run blocks until its child ends, so each helper gets a thread of its own to make them
        // overlap. The index is captured by value because the loop changes it; each thread writes
        // just its own slots, which are read after the joins.
        processes[p] = std::thread([&, p] {
            status[p] = qvtest::Run(
                {QV_TEST_HELPER, "numbers", std::to_string(kThreads), std::to_string(kEach)}, &outputs[p]);
        });
    }
    for (std::thread& t : processes) {
        t.join();
    }
    std::string dayAfter = DateDay();

    // One set spans both processes, so a number drawn by one and then by the other is caught too.
    std::set<long> all;
    for (int p = 0; p < 2; ++p) {
        ASSERT_EQ(status[p], 0) << "process " << p;
        std::map<int, std::vector<long>> byThread;
        std::istringstream in(outputs[p]);
        int thread;
        std::string number;
        size_t lines = 0;
        // Each line holds a thread index and a number. The number is read as text to keep its
        // zeros: "243660007" splits into day "24366" and counter 7.
        while (in >> thread >> number) {
            ++lines;
            // Five digits of day and four of counter; the counter ends at 7999 here, so it does
            // not outgrow four digits.
            ASSERT_EQ(number.size(), 9u) << number;
            std::string day = number.substr(0, 5);
            ASSERT_TRUE(day == dayBefore || day == dayAfter) << number << " on " << dayBefore;
            ASSERT_EQ(day, number.substr(0, 5));
            long n = std::stol(number.substr(5));
            byThread[thread].push_back(n);
            EXPECT_TRUE(all.insert(n).second) << "drawn twice: " << number;
        }
        EXPECT_EQ(lines, static_cast<size_t>(kThreads * kEach));
        EXPECT_EQ(byThread.size(), static_cast<size_t>(kThreads));
        for (const auto& [t, numbers] : byThread) {
            // Within one thread the numbers must rise in the order they were drawn; gaps are
            // expected, because other threads draw in between.
            for (size_t i = 1; i < numbers.size(); ++i) {
                ASSERT_LT(numbers[i - 1], numbers[i]) << "process " << p << " thread " << t;
            }
        }
    }
    // No number lost or skipped: the day's numbers are 0 to 7999.
    ASSERT_EQ(all.size(), 8000u);
    // With 8000 distinct values, a lowest of 0 and a highest of 7999 leave no room for a gap.
    EXPECT_EQ(*all.begin(), 0);
    EXPECT_EQ(*all.rbegin(), 7999);
    EXPECT_EQ(
        qvtest::PlistCheck(UTF8(SCMPreferenceStore::path()),
                           {"d['LastFileNumber'] == 7999", "d['LastDateString'] == '" + dayAfter + "'"}),
        "");
}

TEST(FileNumbering, DayChangeOnTheClockStartsAgain) {
    qvtest::PrivateHome home;
    // The day in a number follows the local time zone, so it is fixed to UTC; tzset makes the C
    // library take up the change.
    setenv("TZ", "UTC", 1);
    tzset();
    NSAutoreleasePool pool;
    // 2024-12-31 23:59:58 UTC, the 366th day of a leap year.
    QVScopedVirtualClock clock(1735689598.0 - 978307200.0);
    EXPECT_EQ(UTF8(SCMUtility::nextFileNumberString()), "243660000");
    EXPECT_EQ(UTF8(SCMUtility::nextFileNumberString()), "243660001");
    // Three seconds take the clock from 23:59:58 to 00:00:01 on 1 January, so the day becomes
    // 25001 and the counter starts again at 0000.
    clock.clock().advance(3);
    EXPECT_EQ(UTF8(SCMUtility::nextFileNumberString()), "250010000");
    EXPECT_EQ(UTF8(SCMUtility::nextFileNumberString()), "250010001");
    EXPECT_TRUE(SCMUtility::isSCMPreferenceFileFound());
    EXPECT_EQ(UTF8(SCMUtility::preferenceFilePath()), home.config() + "/com.qv.scan.capturekit.plist");
    // The file keeps the last number given, not the next one: 1 after "250010001".
    EXPECT_EQ(qvtest::PlistCheck(UTF8(SCMPreferenceStore::path()),
                                 {"d == {'LastFileNumber': 1, 'LastDateString': '25001'}"}),
              "");
}

TEST(FileNumbering, StoredStatesAndOtherKeys) {
    qvtest::PrivateHome home;
    setenv("TZ", "UTC", 1);
    tzset();
    NSAutoreleasePool pool;
    // Subtracting 978307200 turns seconds since 1970 into seconds since 2001-01-01, the reference
    // date of CoreFoundation.
    QVScopedVirtualClock clock(1735776000.0 - 978307200.0); // 2025-01-02 00:00:00 UTC
    std::string path = UTF8(SCMPreferenceStore::path());
    // The stored date decides: without one, or with an earlier day, counting starts at 0 and
    // unrelated keys stay. With today's date it goes on from the stored number, so 9999 leads to
    // 10000 and a string one digit longer, and a missing number starts at 0.
    struct Case {
        const char* stored; // a Python literal written with plistlib
        const char* number;
        const char* check;
    } cases[] = {
        {"{'LastFileNumber': 17, 'UserPresets': [], 'ScanDevice': {'uri': 'x'}}", "250020000",
         "d == {'LastFileNumber': 0, 'LastDateString': '25002', 'UserPresets': [], 'ScanDevice': {'uri': "
         "'x'}}"},
        {"{'LastFileNumber': 9999, 'LastDateString': '25002'}", "2500210000", "d['LastFileNumber'] == 10000"},
        {"{'LastDateString': '25002'}", "250020000", "d['LastFileNumber'] == 0"},
        {"{'LastFileNumber': 5, 'LastDateString': '25001'}", "250020000", "d['LastDateString'] == '25002'"},
    };
    for (const Case& c : cases) {
        // The new home has no config folder yet, so the script creates it. The path goes in as an
        // argument, which avoids quoting it inside the Python text.
        std::string script =
            "import plistlib, sys, os\nos.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)\n"
            "plistlib.dump(" +
            std::string(c.stored) + ", open(sys.argv[1], 'wb'))\n";
        ASSERT_EQ(qvtest::Run({"python3", "-c", script, path}, nullptr), 0);
        // The file was just replaced by another process, so the right number depends on reading it
        // again and not on values kept from the previous row.
        EXPECT_EQ(UTF8(SCMUtility::nextFileNumberString()), c.number) << c.stored;
        EXPECT_EQ(qvtest::PlistCheck(path, {c.check}), "") << c.stored;
    }
}

TEST(FileNumbering, NumbersEvenWhenTheFileCannotBeWritten) {
    qvtest::PrivateHome home;
    NSAutoreleasePool pool;
    // /dev/null is no directory, so nothing can be created below it, whatever the user's rights.
    // This has to follow the home's constructor, which sets the same variable.
    setenv("XDG_CONFIG_HOME", "/dev/null/config", 1);
    std::string n = UTF8(SCMUtility::nextFileNumberString());
    EXPECT_EQ(n.size(), 9u);
    // The day is cut off, since this test runs on the real clock; the counter still starts at 0.
    EXPECT_EQ(n.substr(5), "0000");
    EXPECT_FALSE(SCMUtility::isQVScanAppActive());
}

} // namespace
