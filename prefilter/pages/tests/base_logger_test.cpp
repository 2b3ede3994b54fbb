// The CUPS logger: prefixes and line cutting, read back through a pipe.

#include "ACUPSLogger.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Runs the writer with a logger at the level over a pipe and answers every byte written.
template <class Writer> std::string Capture(int level, Writer writer) {
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    // Nothing reads until the writer is done, so the pipe has to hold the whole output or the
    // logger would block. The size request is specific to Linux.
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    {
        ACUPSLogger logger(level, fds[1]);
        writer(logger);
    }
    // Closing the write end lets the read loop see the end of the data.
    close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    return out;
}

// Only text closed by a line feed counts as a line, so "a\nb" yields just "a".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

} // namespace

TEST(CUPSLoggerTest, Prefixes) {
    struct Case {
        int level;
        const char* prefix;
    } cases[] = {{0, "ALERT: "},    {1, "ATTR: "},     {3, "DEBUG: "},  {4, "DEBUG2: "},
                 {6, "ERROR: "},    {9, "PAGE: "},     {10, "PAGE: #"}, {12, "STATE: + "},
                 {13, "STATE: - "}, {14, "WARNING: "}, {15, ""},        {-1, ""}};
    for (const auto& c : cases) {
        // The logger is only asked for its prefix here and writes nothing to descriptor 2.
        ACUPSLogger logger(c.level, 2);
        EXPECT_STREQ(logger.GetPrefix(), c.prefix) << c.level;
    }
    EXPECT_EQ(Capture(6, [](ACUPSLogger& l) { l.Log("job %d failed", 7); }), "ERROR: job 7 failed\n");
    EXPECT_EQ(Capture(15, [](ACUPSLogger& l) { l.Log("plain"); }), "plain\n");
}

TEST(CUPSLoggerTest, LongMessageIsCutIntoWholePieces) {
    const std::string message(3000, 'x');
    const std::string out = Capture(6, [&](ACUPSLogger& l) { l.WriteMessage(message.c_str()); });
    auto lines = Lines(out);
    ASSERT_EQ(lines.size(), 3u);
    // The prefix takes 7 bytes, so 1016 characters and the line feed fill 1024 bytes. The last
    // piece holds the remaining 3000 - 2032 = 968.
    EXPECT_EQ(lines[0], "ERROR: " + std::string(1016, 'x'));
    EXPECT_EQ(lines[1], "ERROR: " + std::string(1016, 'x'));
    EXPECT_EQ(lines[2], "ERROR: " + std::string(968, 'x'));
}

TEST(CUPSLoggerTest, LineFeeds) {
    // A line feed at the end closes the last line without starting an empty one, whereas two in a
    // row do give an empty line with its prefix.
    EXPECT_EQ(Capture(7, [](ACUPSLogger& l) { l.WriteMessage("one\ntwo\n"); }), "INFO: one\nINFO: two\n");
    EXPECT_EQ(Capture(7, [](ACUPSLogger& l) { l.WriteMessage("a\n\nb"); }), "INFO: a\nINFO: \nINFO: b\n");
    EXPECT_EQ(Capture(7, [](ACUPSLogger& l) { l.WriteMessage(""); }), "");
    EXPECT_EQ(Capture(7,
                      [](ACUPSLogger& l) {
                          const char* none = nullptr;
                          // A null format has to be as silent as an empty message: no prefix and
                          // no line feed.
                          l.Log(none);
                      }),
              "");
}
