// The plug-in's log: written only into a file that exists, formats only from the code, no secret in
// any line, and lines of several threads kept whole. Each test runs in a process of its own, so the
// log's once-per-process opening starts afresh.

#include <airjoin/Logging.h>
#include <airjoin/STKSecret.h>

#include <installerplugin/STKConstants.h>

#include <foundation/NSAutoreleasePool.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <type_traits>

namespace {

namespace fs = std::filesystem;

// Only a literal converts to a format, so no device text can ever be one.
static_assert(!std::is_constructible_v<STKLogFormat, const char*>);
// The check above rules out even an explicit construction from a character pointer. This one rules
// out the implicit conversion a call's argument would need, so passing a std::string as the format
// does not compile.
static_assert(!std::is_convertible_v<std::string, STKLogFormat>);

// A missing file reads as an empty string, just as an empty file does, so a test that needs the
// difference has to ask fs::exists as well.
std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Autoreleased: the caller needs a pool in place and must not release the result.
CFStringRef Str(const char* s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8)));
}

class AirjoinLog : public ::testing::Test {
protected:
    void SetUp() override {
        // The path comes from the logger itself, so a file left there by an earlier run has to go.
        // The folder is made first because opening a stream for writing creates no folders.
        path_ = Logging::logPath();
        fs::create_directories(fs::path(path_).parent_path());
        fs::remove(path_);
    }
    // Has to run before a test's first write, since the logger settles once per process whether it
    // has a file.
    void MakeLog() { std::ofstream(path_).flush(); }
    std::string path_;
};

TEST_F(AirjoinLog, NothingWithoutTheFileAndNoLaterStart) {
    // This write finds no file, and that outcome holds for the rest of the process.
    Logging::WriteToLog("first\n");
    EXPECT_FALSE(fs::exists(path_)); // never created
    MakeLog();
    Logging::WriteToLog("second\n");
    EXPECT_EQ(Read(path_), ""); // a file made later is not picked up
}

TEST_F(AirjoinLog, WritesAsTheyAre) {
    MakeLog();
    NSAutoreleasePool pool;
    Logging::WriteToLog("NetworkIPSettingPluginHandler::loadIPConfig...\n");
    Logging::WriteNSStringToLog(Str("plain ascii\n"));
    Logging::WriteNSStringToLog(Str("Caf\xC3\xA9\n")); // not ASCII: nothing
    Logging::WriteNSStringToLog(nullptr);
    Logging::WriteFormattedStringToLog("count=%d name=%s\n", 3, "x");
    Logging::WriteFormattedStringToLog("%s", ""); // empty: nothing
    // Comparing the whole content shows that the three calls expected to write nothing leave no
    // stray newline either.
    EXPECT_EQ(Read(path_), "NetworkIPSettingPluginHandler::loadIPConfig...\nplain ascii\ncount=3 name=x\n");
}

TEST_F(AirjoinLog, FormattedLinesAreCutAt511) {
    MakeLog();
    std::string longText(600, 'q');
    // 600 characters go in and 511 come out: the last 89 are dropped, with no mark at the cut.
    Logging::WriteFormattedStringToLog("%s", longText.c_str());
    EXPECT_EQ(Read(path_), std::string(511, 'q'));
}

// A name full of conversions is an argument, written as it is.
TEST_F(AirjoinLog, DeviceTextIsNeverAFormat) {
    MakeLog();
    // Taken as a format, this text would read arguments nobody passed, %n would write through one
    // of them, and the double percent sign would shrink to one. The expected line keeps both
    // signs.
    const char* ssid = "%s%n%x%%20";
    Logging::WriteFormattedStringToLog("SSID: %s\n", ssid);
    EXPECT_EQ(Read(path_), "SSID: %s%n%x%%20\n");
}

// Each planted secret starts with "hunter2", so one search covers them all: plain strings under
// telling keys, and STKSecret objects in a dictionary, in a nested array and on their own.
TEST_F(AirjoinLog, NoSecretInAnObjectsLine) {
    MakeLog();
    NSAutoreleasePool pool;
    CFMutableDictionaryRef inner = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(inner, CFSTR("Key"), Str("hunter2-in-Key"));
    CFDictionarySetValue(inner, CFSTR("SSID"), Str("HomeNet"));
    CFMutableDictionaryRef network = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                               &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(network, kSTKWiFiNetworkSecurityKey, Str("hunter2-in-network"));
    CFDictionarySetValue(network, CFSTR("Wifi Security Key"),
                         STKSecret::secretWithString(Str("hunter2-secret")));
    CFDictionarySetValue(network, CFSTR("password"), Str("hunter2-password"));
    CFTypeRef list[] = {inner, NSId(STKSecret::secretWithString(Str("hunter2-in-array")))};
    CFArrayRef array = CFArrayCreate(nullptr, list, 2, &kCFTypeArrayCallBacks);
    CFDictionarySetValue(network, CFSTR("Profiles"), array);
    Logging::WriteNSObjectToLog(network);
    Logging::WriteNSObjectToLog(NSId(STKSecret::secretWithString(Str("hunter2-alone"))));
    CFRelease(array);
    CFRelease(inner);
    CFRelease(network);
    std::string log = Read(path_);
    // The harmless name must show up. Otherwise an empty log, or one that skipped the nested
    // array, would pass the search for secrets below.
    EXPECT_NE(log.find("HomeNet"), std::string::npos) << log;
    EXPECT_NE(log.find(kSTKSecretMask), std::string::npos);
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
}

TEST_F(AirjoinLog, SecretsAreRevealedForTheWireOnly) {
    NSAutoreleasePool pool;
    STKSecret* secret = STKSecret::secretWithString(Str("hunter2"));
    CFTypeRef values[] = {NSId(secret)};
    CFArrayRef array = CFArrayCreate(nullptr, values, 1, &kCFTypeArrayCallBacks);
    // The copy holds the plain text in the secret's place, while the description of the same
    // secret object still gives the mask. The copy is owned here and released below.
    CFTypeRef revealed = STKCopyRevealedValue(array);
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(revealed), 0), CFSTR("hunter2")));
    CFStringRef d = CFCopyDescription(NSId(secret));
    EXPECT_EQ(qv::cf::UTF8(d), kSTKSecretMask);
    CFRelease(d);
    CFRelease(revealed);
    CFRelease(array);
}

TEST_F(AirjoinLog, ThreadsWriteWholeLines) {
    MakeLog();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                // The thread number has one digit and the line number is padded to three, so whole
                // lines all have the same length. A torn or merged line shows up as a wrong length
                // or as a total other than 4 * 200 = 800.
                Logging::WriteFormattedStringToLog("thread %d line %03d ----------------------------------\n",
                                                   t, i);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    std::istringstream in(Read(path_));
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        ASSERT_EQ(line.size(), std::string("thread 0 line 000 ----------------------------------").size())
            << line;
    }
    EXPECT_EQ(lines, 800);
}

TEST(AirjoinActivityLog, FirstPathOnlyNewlineFirstAndEmpty) {
    std::string dir = ::testing::TempDir() + "/activity_log_test";
    fs::create_directories(dir);
    std::string first = dir + "/first.log", second = dir + "/second.log";
    // Creating both files empties what an earlier run left, which the exact comparisons below
    // depend on.
    std::ofstream(first).flush();
    std::ofstream(second).flush();
    NSAutoreleasePool pool;
    // The first call fixes the file for the process, so the two later texts land in first.log
    // although they name second.log. A null string is written as <Empty>, and the percent sign in
    // "a%20b" comes out doubled.
    STKActivityLogger::WriteString("one", first.c_str());
    STKActivityLogger::WriteNSString(nullptr, second.c_str());
    STKActivityLogger::WriteNSString(Str("a%20b"), second.c_str());
    EXPECT_EQ(Read(first), "\none\n<Empty>\na%%20b");
    EXPECT_EQ(Read(second), "");
}

} // namespace
