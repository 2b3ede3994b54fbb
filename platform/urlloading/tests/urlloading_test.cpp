// The URL loading system against the tests' HTTP server: synchronous loads with their redirects and
// errors, and downloads into files with their delegate calls, names, cuts, time-outs and cancels.

#include <urlloading/NSURLConnection.h>
#include <urlloading/NSURLDownload.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSRunLoop.h>

#include <httpserver/HttpServerProcess.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <thread>

using httpservertest::HttpServer;
using httpservertest::Route;

namespace {

// Both Create calls hand over a reference: the text's is given up once the URL is made, the URL's
// goes to the autorelease pool. Callers therefore release nothing, but the result lasts only as
// long as the current pool, which in these tests is the fixture's pool_.
CFURLRef URL(const std::string& s) {
    CFStringRef text = CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithString(nullptr, text, nullptr);
    CFRelease(text);
    return static_cast<CFURLRef>(CFAutorelease(url));
}

// The standard fixes the output of mt19937 for a given seed, so the same n and seed give the same
// bytes on each run. Keeping the low byte of each draw yields zeros and line ends too, which text
// handling or C strings would spoil.
std::string Bytes(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(g());
    }
    return s;
}

// A file that cannot be opened reads as an empty string, just like an empty file, so a test that
// must tell the two apart has to check existence itself.
std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a folder that does not exist gives an empty list instead of an
    // exception.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        names.push_back(e.path().filename().string());
    }
    // Directory order is unspecified; sorting lets the tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

class URLLoading : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's folders;
        // whatever an earlier run left under the same id is removed first.
        home_ = ::testing::TempDir() + "/urlloading-home-" + std::to_string(getpid());
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        setenv("HOME", home_.c_str(), 1);
        // libcurl takes proxies from the environment, so a proxy set on the developer's machine
        // could otherwise stand between the tests and their server.
        for (const char* v :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            unsetenv(v);
        }
        root_ = home_ + "/served";
        std::filesystem::create_directories(root_);
        // 1 << 20 is 1048576 bytes, well above the 300000 at which one test cuts the answer and
        // the 100000 after which another cancels.
        data_ = Bytes(1 << 20, 3);
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before a server can serve it.
        std::ofstream(root_ + "/firmware.zip", std::ios::binary) << data_;
    }
    void TearDown() override { std::filesystem::remove_all(home_); }
    std::string downloads() const { return home_ + "/Library/Caches/urlloading_tests/Downloads"; }

    std::string home_, root_, data_;
    // Made with the fixture and drained when it is destroyed, after TearDown, so autoreleased URLs
    // and requests live through the whole test body.
    NSAutoreleasePool pool_;
};

TEST_F(URLLoading, SynchronousLoadsFollowRedirectsAndTellTheirErrors) {
    // A second server makes the last redirect cross to another port, and its request count later
    // shows which redirects were followed.
    HttpServer other({Route{.path = "/doc.xml", .contentType = "text/xml; charset=utf-8", .body = "<a/>"}});
    ASSERT_TRUE(other.ready());
    // Built after the other server because two entries need its address. A load of /relative goes
    // to /hop by a bare path and from there to /doc.xml on the other server, while /nowhere
    // answers 302 without naming a location.
    std::vector<Route> routes = {
        {.path = "/hop", .status = 302, .location = other.url("/doc.xml")},
        {.path = "/relative", .status = 301, .location = "/hop"},
        {.path = "/nowhere", .status = 302},
        {.path = "/ftp", .status = 302, .location = "ftp://" + other.hostAndPort() + "/x"},
        {.path = "/file", .status = 307, .location = "file:///etc/passwd"},
        {.path = "/loop", .status = 302, .location = "/loop"},
        {.path = "/missing", .status = 404, .body = "no such page"},
        {.path = "/late", .body = "late", .delay = 5},
    };
    HttpServer server(routes);
    ASSERT_TRUE(server.ready());

    NSURLResponse* response = nullptr;
    CFErrorRef error = nullptr;
    CFDataRef data = NSURLConnection::sendSynchronousRequest(
        NSURLRequest::requestWithURL(URL(server.url("/relative"))), &response, &error);
    ASSERT_NE(data, nullptr);
    // CFData has no terminating zero, so the length has to be passed along.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), CFDataGetLength(data)),
              "<a/>");
    auto* http = NSObjectCast<NSHTTPURLResponse>(response);
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->statusCode(), 200);
    // The response carries the URL that answered, not the one asked for; its type comes without
    // the charset parameter, and the suggested name is the last part of the final path.
    EXPECT_EQ(qv::cf::UTF8(CFURLGetString(http->URL())), other.url("/doc.xml"));
    EXPECT_EQ(qv::cf::UTF8(http->MIMEType()), "text/xml");
    EXPECT_EQ(qv::cf::UTF8(http->suggestedFilename()), "doc.xml");
    EXPECT_EQ(server.count("/relative"), 1u);
    EXPECT_EQ(server.count("/hop"), 1u);

    // An HTTP error is an answer, not a failure: the caller reads its status.
    data = NSURLConnection::sendSynchronousRequest(NSURLRequest::requestWithURL(URL(server.url("/missing"))),
                                                   &response, &error);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(NSObjectCast<NSHTTPURLResponse>(response)->statusCode(), 404);

    struct Case {
        std::string url;
        double timeout;
        CFIndex code;
    };
    // The /late route answers after 5 seconds, so a limit of 1 second must run out first; nothing
    // is expected to listen on port 1. An ftp address gives the same code whether it is asked for
    // directly or reached by a redirect.
    const Case cases[] = {
        {server.url("/nowhere"), 60, NSURLErrorRedirectToNonExistentLocation},
        {server.url("/ftp"), 60, NSURLErrorUnsupportedURL},
        {server.url("/file"), 60, NSURLErrorUnsupportedURL},
        {server.url("/loop"), 60, NSURLErrorHTTPTooManyRedirects},
        {server.url("/late"), 1, NSURLErrorTimedOut},
        {"http://" + server.address() + ":1/", 60, NSURLErrorCannotConnectToHost},
        {"ftp://" + server.hostAndPort() + "/x", 60, NSURLErrorUnsupportedURL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // The previous round released its error, so the old pointer must not be taken for a new
        // one.
        error = nullptr;
        data = NSURLConnection::sendSynchronousRequest(
            NSURLRequest::requestWithURL(URL(c.url), NSURLRequestReloadIgnoringLocalCacheData, c.timeout),
            &response, &error);
        EXPECT_EQ(data, nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(qv::cf::UTF8(CFErrorGetDomain(error)), "NSURLErrorDomain");
        EXPECT_EQ(CFErrorGetCode(error), c.code);
        CFRelease(error);
    }
    // The redirects to other schemes were never followed; a loop stops after 16 redirects.
    EXPECT_EQ(other.count(), 1u);
    // The first request plus 16 followed redirects make 17; the 17th answer is a redirect too, but
    // it ends the load.
    EXPECT_EQ(server.count("/loop"), 17u);
}

// Records every delegate call, in order.
class Recorder : public NSURLDownloadDelegate {
public:
    void downloadDidBegin(NSURLDownload*) override { calls.push_back("begin"); }
    void willSendRequest(NSURLDownload*, NSURLRequest* request, NSURLResponse*) override {
        calls.push_back("redirect " + qv::cf::UTF8(CFURLGetString(request->URL())));
    }
    void didReceiveResponse(NSURLDownload*, NSURLResponse* response) override {
        // The cast gives null for a response that is not an HTTP one, which is recorded as status
        // 0.
        auto* http = NSObjectCast<NSHTTPURLResponse>(response);
        calls.push_back("response " + std::to_string(http ? http->statusCode() : 0));
    }
    void didCreateDestination(NSURLDownload*, CFStringRef path) override {
        this->path = qv::cf::UTF8(path);
        calls.push_back("created");
    }
    // Only the sum is kept: how many parts the body arrives in depends on the network, so listing
    // them in calls would make the exact comparisons fail at random.
    void didReceiveDataOfLength(NSURLDownload*, NSUInteger length) override { received += length; }
    void downloadDidFinish(NSURLDownload*) override {
        calls.push_back("finish");
        done = true;
    }
    void didFailWithError(NSURLDownload*, CFErrorRef error) override {
        code = CFErrorGetCode(error);
        calls.push_back("fail");
        done = true;
    }
    // Runs this thread's run loop until the end was told or the time is over.
    bool wait(double seconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done && std::chrono::steady_clock::now() < until) {
            // Returns after one handled source or 50 ms, so the end and the deadline are checked
            // often. The delegate is called from this loop on the same thread, which is why the
            // fields need no lock.
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
        }
        // False means that neither finish nor fail came in time; the cancel tests rely on this to
        // show silence.
        return done;
    }
    std::vector<std::string> calls;
    std::string path;
    NSUInteger received = 0;
    CFIndex code = 0;
    bool done = false;
};

TEST_F(URLLoading, DownloadsIntoPrivateFilesUnderPlainNames) {
    // The firmware has no route of its own and is served from root_. The redirect also shows that
    // the file is named after the final URL, not after /hop.
    HttpServer server(
        {Route{.path = "/hop", .status = 302, .location = "/files/firmware.zip"},
         Route{.path = "/named",
               .headers = {{"Content-Disposition", "attachment; filename=\"../../escape/..evil.zip\""}},
               .body = "named"},
         Route{.path = "/", .body = "index"}},
        root_);
    ASSERT_TRUE(server.ready());
    std::filesystem::create_directories(root_ + "/files");
    std::filesystem::rename(root_ + "/firmware.zip", root_ + "/files/firmware.zip");

    // Twice the same name: the second file gets "-1" before its extension.
    for (const char* expected : {"firmware.zip", "firmware-1.zip"}) {
        Recorder r;
        // adopt takes over the reference from alloc without adding one. The download is declared
        // after its recorder and so is destroyed first, which keeps the delegate alive for as long
        // as the download.
        NSRef<NSURLDownload*> d = NSRef<NSURLDownload*>::adopt(NSURLDownload::alloc()->initWithRequest(
            NSURLRequest::requestWithURL(URL(server.url("/hop"))), &r));
        ASSERT_TRUE(d);
        ASSERT_TRUE(r.wait(20));
        EXPECT_EQ(r.calls, (std::vector<std::string>{"begin", "redirect " + server.url("/files/firmware.zip"),
                                                     "response 200", "created", "finish"}));
        EXPECT_EQ(r.path, downloads() + "/" + expected);
        EXPECT_EQ(r.received, data_.size());
        EXPECT_EQ(Slurp(r.path), data_);
        struct stat st {};
        ASSERT_EQ(stat(r.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    struct stat folder {};
    // lstat looks at the entry itself, so a symbolic link in place of the folder would not pass by
    // way of its target's mode.
    ASSERT_EQ(lstat(downloads().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    // A server-chosen name is only a base name; a path without one gets "download".
    for (auto [target, expected] : {std::pair{"/named", "evil.zip"}, std::pair{"/", "download"}}) {
        Recorder r;
        NSRef<NSURLDownload*> d = NSRef<NSURLDownload*>::adopt(NSURLDownload::alloc()->initWithRequest(
            NSURLRequest::requestWithURL(URL(server.url(target))), &r));
        ASSERT_TRUE(r.wait(20));
        EXPECT_EQ(r.path, downloads() + "/" + expected);
    }
    // In byte order '-' comes before '.', hence firmware-1.zip before firmware.zip.
    EXPECT_EQ(Files(downloads()),
              (std::vector<std::string>{"download", "evil.zip", "firmware-1.zip", "firmware.zip"}));
    // Two levels up from the downloads folder is Library/Caches, where the name would have led had
    // its folders been kept.
    EXPECT_FALSE(std::filesystem::exists(home_ + "/Library/Caches/escape"));

    // A destination named beforehand; an existing file there is kept unless overwriting is allowed.
    std::string chosen = home_ + "/chosen.bin";
    std::ofstream(chosen) << "old";
    // The refusing round has to come first: it needs the old content that the second round
    // replaces.
    for (bool overwrite : {false, true}) {
        Recorder r;
        NSRef<NSURLDownload*> d = NSRef<NSURLDownload*>::adopt(NSURLDownload::alloc()->initWithRequest(
            NSURLRequest::requestWithURL(URL(server.url("/files/firmware.zip"))), &r));
        CFStringRef path = CFStringCreateWithCString(nullptr, chosen.c_str(), kCFStringEncodingUTF8);
        // Set before the run loop runs, thus before the transfer starts. The test gives up its
        // reference right afterwards, so the download must hold on to the path itself.
        d->setDestination(path, overwrite);
        CFRelease(path);
        ASSERT_TRUE(r.wait(20));
        if (overwrite) {
            EXPECT_EQ(r.calls.back(), "finish");
            EXPECT_EQ(Slurp(chosen), data_);
        } else {
            EXPECT_EQ(r.code, NSURLErrorCannotCreateFile);
            EXPECT_EQ(Slurp(chosen), "old");
        }
    }
}

TEST_F(URLLoading, FailedAndCancelledDownloadsLeaveNoFile) {
    HttpServer server({Route{.path = "/cut", .file = root_ + "/firmware.zip", .cutAfter = 300000},
                       Route{.path = "/slow", .file = root_ + "/firmware.zip", .bytesPerSecond = 200000},
                       Route{.path = "/silent", .delay = 30},
                       Route{.path = "/missing", .status = 404, .body = "not here"}});
    ASSERT_TRUE(server.ready());

    Recorder cut;
    NSRef<NSURLDownload*> d = NSRef<NSURLDownload*>::adopt(
        NSURLDownload::alloc()->initWithRequest(NSURLRequest::requestWithURL(URL(server.url("/cut"))), &cut));
    ASSERT_TRUE(cut.wait(20));
    EXPECT_EQ(cut.code, NSURLErrorNetworkConnectionLost);
    EXPECT_EQ(cut.calls, (std::vector<std::string>{"begin", "response 200", "created", "fail"}));
    // The bytes that came before the cut are still reported; the failure follows them, and the
    // partly written file is gone by then.
    EXPECT_EQ(cut.received, 300000u);
    EXPECT_FALSE(std::filesystem::exists(cut.path));

    Recorder silent;
    d = NSRef<NSURLDownload*>::adopt(NSURLDownload::alloc()->initWithRequest(
        NSURLRequest::requestWithURL(URL(server.url("/silent")), NSURLRequestUseProtocolCachePolicy, 1),
        &silent));
    ASSERT_TRUE(silent.wait(20));
    EXPECT_EQ(silent.code, NSURLErrorTimedOut);

    // Stored as it comes, whatever the status: the caller decides.
    Recorder missing;
    d = NSRef<NSURLDownload*>::adopt(NSURLDownload::alloc()->initWithRequest(
        NSURLRequest::requestWithURL(URL(server.url("/missing"))), &missing));
    ASSERT_TRUE(missing.wait(20));
    EXPECT_EQ(missing.calls, (std::vector<std::string>{"begin", "response 404", "created", "finish"}));

    // Cancelled halfway: no further call, the file goes.
    Recorder slow;
    d = NSRef<NSURLDownload*>::adopt(NSURLDownload::alloc()->initWithRequest(
        NSURLRequest::requestWithURL(URL(server.url("/slow"))), &slow));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // wait() would return only at the end, so the loop is run by hand. At 200000 bytes a second
    // the threshold is reached after about half a second of a transfer of about five, which leaves
    // the cancel well in the middle.
    while (slow.received < 100000 && std::chrono::steady_clock::now() < until) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
    }
    ASSERT_GE(slow.received, 100000u);
    d->cancel();
    // Running the loop for another 1.5 seconds gives a call still queued for this thread the
    // chance to show up as a difference.
    std::vector<std::string> before = slow.calls;
    EXPECT_FALSE(slow.wait(1.5));
    EXPECT_EQ(slow.calls, before);
    EXPECT_FALSE(std::filesystem::exists(slow.path));
    EXPECT_EQ(Files(downloads()), std::vector<std::string>{"missing"});

    // Cancelled after the transfer ended but before the delegate heard of it: the file goes all the same.
    Recorder late;
    d = NSRef<NSURLDownload*>::adopt(NSURLDownload::alloc()->initWithRequest(
        NSURLRequest::requestWithURL(URL(server.url("/missing"))), &late));
    // The earlier download of the same path left its file "missing" behind, so this one gets the
    // "-1".
    std::string lateFile = downloads() + "/missing-1";
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true); // one pass: the transfer starts
    until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The body "not here" is 8 bytes long. Existence is tested first because file_size throws for
    // a missing file.
    while (!(std::filesystem::exists(lateFile) && std::filesystem::file_size(lateFile) == 8) &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the run loop is not run meanwhile
    }
    // The last byte on disk may come a little before the transfer's end; the pause lets that end
    // be reached while the delegate still cannot be told.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    d->cancel();
    EXPECT_FALSE(std::filesystem::exists(lateFile));
    EXPECT_FALSE(late.wait(0.5));
    // Earlier calls such as begin may have been recorded in the single pass, so only the absence
    // of finish is checked.
    EXPECT_TRUE(std::find(late.calls.begin(), late.calls.end(), "finish") == late.calls.end());

    // Only http and https start at all.
    Recorder none;
    EXPECT_EQ(NSURLDownload::alloc()->initWithRequest(NSURLRequest::requestWithURL(URL("file:///etc/passwd")),
                                                      &none),
              nullptr);
    EXPECT_FALSE(none.wait(0.2));
}

} // namespace
