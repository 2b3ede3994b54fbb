// The file downloader (under the engine bundle's name it is built for) against the tests' HTTP server:
// downloads with their MD5 (checked by md5sum), the download cache in the application's preferences
// (read back by Python's plistlib), errors and cancels with nothing left behind, and the error map of
// the downloader's domain against real failures of the loading system, in a network namespace where no
// name server can be reached.

#include "fw_net_test_util.h"

#ifdef FW_SIDE_JOBRUNNER
#include "ActivityLogger.h"
#include "QVFileDownloader.h"
using Downloader = QVFileDownloader;
using Log = ActivityLogger;
#else
#include "QVFUJCActivityLogger.h"
#include "QVFUJCFileDownloader.h"
using Downloader = QVFUJCFileDownloader;
using Log = QVFUJCActivityLogger;
#endif

#include <fwcommon/FUFormats.h>
#include <fwcommon/FUPreferences.h>

#include <urlloading/NSURLConnection.h>

#include <httpserver/HttpServerProcess.h>

#include <chrono>

using namespace fwtest;
using httpservertest::HttpServer;
using httpservertest::Route;

// A downloader whose requests give up after a second without progress (the real ones wait 60 s).
class QuickDownloader : public TFileDownloader<QuickDownloader, Log> {
    QV_OBJECT_CLASS(QuickDownloader)
public:
    static constexpr double kDownloadRequestTimeout = 1.0;
};
const NSClass& QuickDownloader::classObject() {
    static const NSClass c = NSClass::make<QuickDownloader, NSObject>("QuickDownloader");
    return c;
}

namespace {

CFURLRef URL(const std::string& s) {
    return static_cast<CFURLRef>(CFAutorelease(CFURLCreateWithString(nullptr, S(s), nullptr)));
}

template <class D = Downloader> NSRef<D*> Make(const std::string& url) {
    return NSRef<D*>::adopt(D::alloc()->initWithUrl(URL(url)));
}

// Polls as the engine does until the download stopped (at most the time).
template <class D> bool Finish(D* d, double seconds = 30) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (d->isDownloading() && std::chrono::steady_clock::now() < until) {
        fwdownload::Poll(0.1);
    }
    return !d->isDownloading();
}

CFIndex Code(CFErrorRef e) {
    return e != nullptr ? CFErrorGetCode(e) : 0;
}

// The download cache as Python's plistlib reads the preferences file: "URL -> path" lines.
std::string CacheByPlistlib(const std::string& preferences) {
    return Output(
        "python3 -c " +
        Quote(
            "import plistlib,sys\nd=plistlib.load(open(sys.argv[1],'rb'))\n"
            "print(d.get('ServerToUse'))\nfor k,v in sorted(d['download cache'].items()): print(k,'->',v)") +
        " " + Quote(preferences));
}

class DownloaderTest : public NetFixture {
protected:
    void SetUp() override {
        NetFixture::SetUp();
        served_ = work_ + "/served";
        data_ = RandomBytes(3 << 20, 11);
        WriteFile(served_ + "/fw/image.zip", data_);
    }
    std::string served_, data_;
};

TEST_F(DownloaderTest, DownloadsTellTheirMD5AndAreCachedInThePreferences) {
    HttpServer server({Route{.path = "/hop", .status = 302, .location = "/fw/image.zip"}}, served_);
    ASSERT_TRUE(server.ready());
    // Another key of the application's preferences stays as it is.
    ASSERT_TRUE(FUSetPreference(kFUServerToUseKey, CFSTR("Testing")));

    auto d = Make(server.url("/hop"));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->usesCache());
    EXPECT_FALSE(d->isDownloading());
    EXPECT_TRUE(d->isURLHostReachable());
    d->startDownload();
    EXPECT_TRUE(d->isDownloading());
    EXPECT_EQ(d->md5Checksum(), nullptr); // not while downloading
    ASSERT_TRUE(Finish(d.get()));
    EXPECT_EQ(d->lastError(), nullptr);
    std::string path = Text(d->filePath());
    EXPECT_EQ(path, downloads() + "/image.zip");
    EXPECT_EQ(ReadFile(path), data_);
    EXPECT_EQ(d->downloadedDataLength(), data_.size());
    EXPECT_EQ(Text(d->md5Checksum()), MD5Sum(served_ + "/fw/image.zip"));
    EXPECT_EQ(CacheByPlistlib(preferences()), "Testing\n" + server.url("/hop") + " -> " + path + "\n");
    auto messages = log();
    EXPECT_TRUE(Contains(messages, "Downloading"));
    EXPECT_TRUE(Contains(messages, "Redirected URL: " + server.url("/fw/image.zip")));
    EXPECT_TRUE(Contains(messages, "Download complete"));
}

TEST_F(DownloaderTest, TheCacheAnswersWithoutTrafficUntilItsFileGoes) {
    HttpServer server({}, served_);
    ASSERT_TRUE(server.ready());
    std::string url = server.url("/fw/image.zip");
    auto first = Make(url);
    first->startDownload();
    ASSERT_TRUE(Finish(first.get()));
    std::string path = Text(first->filePath());
    ASSERT_EQ(server.count(), 1u);

    // Answered from the cache: no request, the cached file's size as length.
    WriteFile(path, "shorter"); // the cache is not checked here; its user compares the MD5
    auto cached = Make(url);
    cached->startDownload();
    ASSERT_TRUE(Finish(cached.get()));
    EXPECT_EQ(server.count(), 1u);
    EXPECT_EQ(Text(cached->filePath()), path);
    EXPECT_EQ(cached->downloadedDataLength(), 7u);
    EXPECT_TRUE(cached->usesCache());
    EXPECT_EQ(Text(cached->md5Checksum()), MD5Sum(path));

    // Without the cache: downloaded again, into a new file, which the cache names from then on.
    auto fresh = Make(url);
    fresh->setUsesCache(false);
    fresh->startDownload();
    fresh->setUsesCache(true); // ignored while downloading
    ASSERT_TRUE(Finish(fresh.get()));
    EXPECT_FALSE(fresh->usesCache());
    EXPECT_EQ(server.count(), 2u);
    EXPECT_EQ(Text(fresh->filePath()), downloads() + "/image-1.zip");
    EXPECT_EQ(ReadFile(downloads() + "/image-1.zip"), data_);

    // A cached file that was deleted is passed over.
    fs::remove(downloads() + "/image-1.zip");
    auto again = Make(url);
    again->startDownload();
    ASSERT_TRUE(Finish(again.get()));
    EXPECT_EQ(server.count(), 3u);
    EXPECT_FALSE(again->usesCache());
    EXPECT_EQ(ReadFile(Text(again->filePath())), data_);
}

TEST_F(DownloaderTest, FailuresAndCancelsLeaveNoFile) {
    HttpServer other({Route{.path = "/x", .body = "x"}});
    ASSERT_TRUE(other.ready());
    HttpServer server(
        {Route{.path = "/missing", .status = 404, .body = "no such file"},
         Route{.path = "/broken", .status = 500, .body = "server error"},
         Route{.path = "/cut", .file = served_ + "/fw/image.zip", .cutAfter = 1000000},
         Route{.path = "/ftp", .status = 302, .location = "ftp://" + other.hostAndPort() + "/x"},
         Route{.path = "/nowhere", .status = 302},
         Route{.path = "/slow", .file = served_ + "/fw/image.zip", .bytesPerSecond = 500000}},
        served_);
    ASSERT_TRUE(server.ready());
    struct Case {
        std::string url;
        CFIndex code;
    };
    const Case cases[] = {
        {server.url("/missing"), kFUDownloadHostUnreachable},
        {server.url("/broken"), kFUDownloadHostUnreachable},
        {server.url("/cut"), kFUDownloadOtherFailure},
        {server.url("/ftp"), kFUDownloadOtherFailure},
        {server.url("/nowhere"), kFUDownloadHostUnreachable},
        {"http://" + server.address() + ":1/image.zip", kFUDownloadHostUnreachable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto d = Make(c.url);
        d->startDownload();
        ASSERT_TRUE(Finish(d.get()));
        EXPECT_EQ(qv::cf::UTF8(CFErrorGetDomain(d->lastError())), "QVFileDownloaderDomain");
        EXPECT_EQ(Code(d->lastError()), c.code);
        EXPECT_EQ(d->filePath(), nullptr);
        EXPECT_EQ(d->md5Checksum(), nullptr);
    }
    EXPECT_TRUE(Contains(log(), "Download failed with HTTP status 404"));
    EXPECT_EQ(other.count(), 0u);

    // Cancelled halfway through a slow answer.
    auto slow = Make(server.url("/slow"));
    slow->startDownload();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (slow->downloadedDataLength() < 200000 && std::chrono::steady_clock::now() < until) {
        fwdownload::Poll(0.05);
    }
    EXPECT_GE(slow->downloadedDataLength(), 200000u);
    slow->cancelDownload();
    ASSERT_TRUE(Finish(slow.get()));
    EXPECT_EQ(Code(slow->lastError()), kFUDownloadCancelled);
    EXPECT_TRUE(Contains(log(), "Download cancelled"));

    // Nothing stayed in the download folder, and the cache names nothing.
    until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!Tree(downloads()).empty() && std::chrono::steady_clock::now() < until) {
        fwdownload::Poll(0.05); // the transfer thread removes its file as it ends
    }
    EXPECT_EQ(Tree(downloads()), std::vector<std::string>{});
    EXPECT_EQ(FUCopyPreference(kFUDownloadCacheKey), nullptr);

    // A URL without a host is not reachable.
    auto hostless = Make("http:///image.zip");
    EXPECT_FALSE(hostless->isURLHostReachable());
    EXPECT_EQ(Code(hostless->lastError()), kFUDownloadHostUnreachable);
    EXPECT_EQ(Downloader::alloc()->initWithUrl(nullptr), nullptr);
}

// The loading system's error and the downloader's code for each kind of failure, as they come from
// libcurl in a network namespace where only loopback is up (so no name can be looked up and no packet
// leaves).
TEST_F(DownloaderTest, ErrorMapOfRealFailures) {
    if (std::getenv("QV_PRIVATE_NETWORK_NAMESPACE") == nullptr) {
        GTEST_SKIP() << "runs through unshare --net (the namespace test of CTest)";
    }
    HttpServer server({Route{.path = "/silent", .delay = 30},
                       Route{.path = "/cut", .file = served_ + "/fw/image.zip", .cutAfter = 4096},
                       Route{.path = "/slow", .file = served_ + "/fw/image.zip", .bytesPerSecond = 200000},
                       Route{.path = "/missing", .status = 404}},
                      served_);
    ASSERT_TRUE(server.ready());
    struct Case {
        const char* what;
        std::string url;
        CFIndex urlError; // what the loading system tells
        CFIndex code;     // what the downloader makes of it
        bool cancel = false;
    };
    const Case cases[] = {
        {"refused connection", "http://" + server.address() + ":1/fw.zip", NSURLErrorCannotConnectToHost,
         kFUDownloadHostUnreachable},
        {"unknown host", "http://firmware.qv-imaging.invalid/fw.zip", NSURLErrorCannotFindHost,
         kFUDownloadHostUnreachable},
        {"no route", "http://192.0.2.1/fw.zip", NSURLErrorNotConnectedToInternet, kFUDownloadNotConnected},
        {"time-out", server.url("/silent"), NSURLErrorTimedOut, kFUDownloadOtherFailure},
        {"cut answer", server.url("/cut"), NSURLErrorNetworkConnectionLost, kFUDownloadOtherFailure},
        {"error page", server.url("/missing"), 0, kFUDownloadHostUnreachable},
        {"cancelled", server.url("/slow"), 0, kFUDownloadCancelled, true},
    };
    std::string table = "\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFIndex urlError = 0;
        if (!c.cancel) {
            CFErrorRef error = nullptr;
            NSURLConnection::sendSynchronousRequest(
                NSURLRequest::requestWithURL(URL(c.url), NSURLRequestReloadIgnoringLocalCacheData, 1),
                nullptr, &error);
            urlError = Code(error);
            if (error != nullptr) {
                CFRelease(error);
            }
            EXPECT_EQ(urlError, c.urlError);
        }
        auto d = Make<QuickDownloader>(c.url);
        d->startDownload();
        if (c.cancel) {
            fwdownload::Poll(0.3);
            d->cancelDownload();
        }
        ASSERT_TRUE(Finish(d.get()));
        EXPECT_EQ(Code(d->lastError()), c.code);
        EXPECT_EQ(d->filePath(), nullptr);
        table += std::string(c.what) + ": loading error " + std::to_string(urlError) + ", downloader code " +
                 std::to_string(Code(d->lastError())) + "\n";
    }
    std::printf("%s", table.c_str());
    // Names that cannot be looked up and addresses without a route are not reachable either.
    for (const char* url : {"http://firmware.qv-imaging.invalid/fw.zip", "http://192.0.2.1/fw.zip"}) {
        auto d = Make(url);
        EXPECT_FALSE(d->isURLHostReachable());
        EXPECT_EQ(Code(d->lastError()), kFUDownloadHostUnreachable);
    }
    EXPECT_TRUE(Make(server.url("/cut"))->isURLHostReachable());
}

} // namespace
