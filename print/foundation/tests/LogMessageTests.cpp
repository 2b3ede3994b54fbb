/*
 * Compares the exact bytes that LogMessage and LogPrefixedText write to a descriptor, here the
 * write end of a pipe. A reader thread in APipeCapture collects them while the test writes. Finish
 * closes the write end, which lets the reader reach end of file, and then returns the text, so all
 * writers must be done before it is called.
 */
#include "host/LogMessage.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A pipe whose read end is drained by a thread, so that writers never block on a full pipe.
class APipeCapture {
public:
    APipeCapture() {
        EXPECT_EQ(::pipe(fDescriptors), 0);
        // Started in the body, not the initializer list: fText is declared after fReader and must
        // exist before the thread appends to it.
        fReader = std::thread([this] {
            char buffer[65536];
            for (;;) {
                ssize_t count = ::read(fDescriptors[0], buffer, sizeof(buffer));
                if (count <= 0)
                    break;
                fText.append(buffer, static_cast<size_t>(count));
            }
        });
    }
    // Covers a test that an ASSERT leaves before Finish: destroying a joinable thread would
    // terminate the program, and joining before the close would wait forever.
    ~APipeCapture() {
        CloseWriteEnd();
        if (fReader.joinable())
            fReader.join();
        ::close(fDescriptors[0]);
    }
    int WriteEnd() const { return fDescriptors[1]; }
    // Everything written, once the write end is closed.
    const std::string& Finish() {
        CloseWriteEnd();
        // The join makes the reader's appends visible here without a lock. A second Finish would
        // throw, as the thread is no longer joinable.
        fReader.join();
        return fText;
    }

private:
    void CloseWriteEnd() {
        if (fDescriptors[1] >= 0) {
            ::close(fDescriptors[1]);
            // Keeps the destructor from closing the same number again after Finish, when it may
            // belong to another file.
            fDescriptors[1] = -1;
        }
    }
    int fDescriptors[2] = {-1, -1};
    std::thread fReader;
    std::string fText;
};

TEST(LogMessage, WritesPrefixTextAndNewline) {
    APipeCapture capture;
    LogMessage(capture.WriteEnd(), "DEBUG: ", "%s %d %@ %%", "pages", 3, CFSTR("done"));
    LogMessage(capture.WriteEnd(), "ERROR: ", "caf\xC3\xA9");
    LogMessage(capture.WriteEnd(), nullptr, "no prefix");
    EXPECT_EQ(capture.Finish(), "DEBUG: pages 3 done %\nERROR: caf\xC3\xA9\nno prefix\n");
}

TEST(LogMessage, MissingOrUnreadableFormatWritesNothing) {
    APipeCapture capture;
    LogMessage(capture.WriteEnd(), "DEBUG: ", nullptr);
    // The bytes FF and FE never occur in UTF-8. Not even the prefix or newline may come out.
    LogMessage(capture.WriteEnd(), "DEBUG: ", "\xFF\xFE not UTF-8");
    EXPECT_EQ(capture.Finish(), "");
}

TEST(LogPrefixedText, JoinsPrefixAndTextInUTF8) {
    APipeCapture capture;
    LogPrefixedText(capture.WriteEnd(), AQVString("STATE: + "), AQVString("media-empty-warning"));
    LogPrefixedText(capture.WriteEnd(), CFSTR("INFO: "), AQVString("\xE2\x82\xAC 5"));
    EXPECT_EQ(capture.Finish(), "STATE: + media-empty-warning\nINFO: \xE2\x82\xAC 5\n");
}

TEST(LogMessage, LinesOfManyThreadsNeverInterleave) {
    constexpr int kThreads = 10;
    constexpr int kLinesPerThread = 40;
    APipeCapture capture;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&capture, t] {
            // Lines well above the pipe's atomic size, each of one letter throughout.
            const std::string body(6000 + 500 * t, static_cast<char>('a' + t));
            for (int i = 0; i < kLinesPerThread; ++i) {
                // Alternating the two functions checks that they also exclude each other, not just
                // themselves.
                if (i % 2)
                    LogMessage(capture.WriteEnd(), "DEBUG: ", "%s", body.c_str());
                else
                    LogPrefixedText(capture.WriteEnd(), AQVString("DEBUG: "), AQVString(body.c_str()));
            }
        });
    }
    for (auto& writer : writers)
        writer.join();

    std::istringstream lines(capture.Finish());
    std::map<char, int> counts;
    std::string line;
    while (std::getline(lines, line)) {
        ASSERT_EQ(line.compare(0, 7, "DEBUG: "), 0);
        std::string body = line.substr(7);
        ASSERT_FALSE(body.empty());
        const char letter = body[0];
        // The letter gives the expected length: 'd' is thread 3, so 6000 + 500 * 3 = 7500. A torn
        // or shortened line fails here.
        ASSERT_EQ(body.size(), static_cast<size_t>(6000 + 500 * (letter - 'a')));
        ASSERT_EQ(body.find_first_not_of(letter), std::string::npos) << "a line holds another thread's text";
        ++counts[letter];
    }
    // A thread whose lines were all lost has no entry in the map, so the loop below would not
    // notice it.
    ASSERT_EQ(counts.size(), static_cast<size_t>(kThreads));
    for (const auto& [letter, count] : counts)
        EXPECT_EQ(count, kLinesPerThread) << letter;
}

} // namespace
