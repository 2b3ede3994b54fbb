// The tests' HTTP server as curl sees it: files with ranges, scripted statuses, redirects, slow, cut and
// counted answers, the routes read again when they change, and the log of what was asked.

#include <httpserver/HttpServerProcess.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <sys/wait.h>

using httpservertest::HttpServer;
using httpservertest::Route;

namespace {

struct CurlResult {
    // Stays -1 when the command did not exit normally; otherwise curl's own exit code.
    int exit = -1;
    std::string body;
    std::string headers;
};

// curl with the arguments; the body and the headers it received. No proxy: loopback only.
CurlResult Curl(const std::vector<std::string>& args) {
    // The folder is named by process id alone, so calls within one process must not overlap. It is
    // removed at the end, so no call sees an earlier one's files.
    std::string dir = ::testing::TempDir() + "/httpserver-curl-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    std::string body = dir + "/body", headers = dir + "/headers";
    std::string command =
        std::string("'") + QV_CURL + "' -s --noproxy '*' -o '" + body + "' -D '" + headers + "'";
    // Single quotes keep the shell away from '&' and '?' in URLs; an argument must therefore not
    // contain a single quote itself.
    for (const std::string& a : args) {
        command += " '" + a + "'";
    }
    CurlResult r;
    int status = std::system(command.c_str());
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream b(body, std::ios::binary), h(headers, std::ios::binary);
    std::stringstream bs, hs;
    // If curl wrote no body file, nothing is inserted and the body is "".
    bs << b.rdbuf();
    hs << h.rdbuf();
    r.body = bs.str();
    r.headers = hs.str();
    std::filesystem::remove_all(dir);
    return r;
}

// The standard fixes mt19937's sequence, so a seed gives the same bytes on each run. The varied
// content lets a comparison notice data taken from a wrong offset.
std::string Bytes(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(g());
    }
    return s;
}

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = ::testing::TempDir() + "/httpserver-root-" + std::to_string(getpid());
        std::filesystem::create_directories(root_ + "/files");
        data_ = Bytes(300000, 7);
        std::ofstream(root_ + "/files/data.bin", std::ios::binary) << data_;
    }
    // The servers are locals of the test bodies, so they have already stopped when the folder
    // goes.
    void TearDown() override { std::filesystem::remove_all(root_); }
    std::string root_, data_;
};

TEST_F(HttpServerTest, ServesFilesWholeAndByRangeAndLogsEachRequest) {
    // With no routes, each answer comes from the folder.
    HttpServer server({}, root_);
    ASSERT_TRUE(server.ready());
    CurlResult whole = Curl({server.url("/files/data.bin")});
    EXPECT_EQ(whole.exit, 0);
    EXPECT_EQ(whole.body, data_);
    CurlResult tail = Curl({"-H", "Range: bytes=1000-", server.url("/files/data.bin")});
    EXPECT_EQ(tail.exit, 0);
    EXPECT_NE(tail.headers.find("HTTP/1.1 206"), std::string::npos) << tail.headers;
    EXPECT_EQ(tail.body, data_.substr(1000));
    CurlResult missing = Curl({server.url("/files/none.bin")});
    EXPECT_NE(missing.headers.find("HTTP/1.1 404"), std::string::npos);

    auto log = server.requests();
    // An ASSERT, because the indexing below needs three entries.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].target, "/files/data.bin");
    EXPECT_EQ(log[0].range, "");
    EXPECT_EQ(log[0].host, server.hostAndPort());
    EXPECT_EQ(log[1].range, "bytes=1000-");
    EXPECT_EQ(log[2].target, "/files/none.bin");
    // The whole and the ranged request share this path; the missing file has another.
    EXPECT_EQ(server.count("/files/data.bin"), 2u);
}

TEST_F(HttpServerTest, ScriptedAnswers) {
    // Has to be up before the second server is built, since the redirect needs its port.
    HttpServer other({Route{.path = "/landed", .body = "here"}});
    ASSERT_TRUE(other.ready());
    // Order matters where paths repeat: the /q entry with a query precedes the general one, and
    // the limited /twice entry precedes its successor.
    HttpServer server(
        {
            {.path = "/hop", .status = 302, .location = other.url("/landed")},
            {.path = "/q", .query = "a=1&b=%20x", .body = "matched"},
            {.path = "/q", .status = 400, .body = "other query"},
            {.path = "/twice", .times = 2, .status = 500, .body = "broken"},
            {.path = "/twice", .body = "mended"},
            {.path = "/typed",
             .headers = {{"Content-Disposition", "attachment; filename=\"x.zip\""}},
             .contentType = "application/zip",
             .body = "PK"},
            {.path = "/cut", .file = root_ + "/files/data.bin", .cutAfter = 1234},
        },
        root_);
    ASSERT_TRUE(server.ready());

    // With -L curl saves the headers of both answers, so the redirect's Location is still found
    // after the landing page's arrive.
    CurlResult hop = Curl({"-L", server.url("/hop")});
    EXPECT_EQ(hop.body, "here");
    EXPECT_NE(hop.headers.find("Location: " + other.url("/landed")), std::string::npos) << hop.headers;
    // The redirected request must name the second server in its Host header, not the first.
    EXPECT_EQ(other.requests().at(0).host, other.hostAndPort());

    EXPECT_EQ(Curl({server.url("/q?a=1&b=%20x")}).body, "matched");
    EXPECT_EQ(Curl({server.url("/q?a=1&b=%20y")}).body, "other query");

    // The first two requests use up the entry with times 2, one checked by body and one by status;
    // the third reaches the next entry.
    EXPECT_EQ(Curl({server.url("/twice")}).body, "broken");
    EXPECT_NE(Curl({server.url("/twice")}).headers.find("HTTP/1.1 500"), std::string::npos);
    EXPECT_EQ(Curl({server.url("/twice")}).body, "mended");

    CurlResult typed = Curl({server.url("/typed")});
    EXPECT_NE(typed.headers.find("Content-Type: application/zip"), std::string::npos) << typed.headers;
    EXPECT_NE(typed.headers.find("Content-Disposition: attachment; filename=\"x.zip\""), std::string::npos);

    // The whole length is announced and 1234 bytes come: curl reports a partial file (18).
    CurlResult cut = Curl({server.url("/cut")});
    EXPECT_EQ(cut.exit, 18);
    EXPECT_EQ(cut.body, data_.substr(0, 1234));
    EXPECT_NE(cut.headers.find("Content-Length: 300000"), std::string::npos) << cut.headers;

    EXPECT_EQ(server.count("/twice"), 3u);
    EXPECT_EQ(server.count("/q"), 2u);
    // Index 0 is /hop, and /landed went to the other server's log, so the first /q request is at
    // 1.
    EXPECT_EQ(server.requests().at(1).query(), "a=1&b=%20x");
}

TEST_F(HttpServerTest, SlowAnswersAndRoutesReadAgain) {
    // The 30 second delay is far beyond curl's limits below, so /late can't finish by chance.
    HttpServer server({{.path = "/late", .body = "late", .delay = 30},
                       {.path = "/trickle", .file = root_ + "/files/data.bin", .bytesPerSecond = 100000}},
                      root_);
    ASSERT_TRUE(server.ready());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Curl({"--max-time", "0.5", server.url("/late")}).exit, 28); // curl's time-out
    // 300 kB at 100 kB/s: about three seconds; curl gives up after one with a part of it.
    CurlResult trickle = Curl({"--max-time", "1", server.url("/trickle")});
    EXPECT_EQ(trickle.exit, 28);
    // About 100000 bytes are due in one second; the wide bounds allow for a slow machine and for
    // buffering.
    EXPECT_GT(trickle.body.size(), 20000u);
    EXPECT_LT(trickle.body.size(), 200000u);
    EXPECT_EQ(trickle.body, data_.substr(0, trickle.body.size()));
    // The two limits add up to 1.5 seconds. Staying under ten shows that the pending 30 second
    // answer did not hold up /trickle.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    // This replaces the whole list, so /trickle is gone as well, and /late now has the default
    // delay of 0. The five second limit would expire if the old entry still answered.
    server.setRoutes({{.path = "/late", .body = "now"}});
    EXPECT_EQ(Curl({"--max-time", "5", server.url("/late")}).body, "now");
}

} // namespace
