#pragma once
// The downloader of one file for the firmware engine, written once for the classes that carry it under
// their own names:
//     class Name : public TFileDownloader<Name, Logger> { QV_OBJECT_CLASS(Name) };
// It checks that the URL's host is reachable, answers a file it downloaded before for the same URL from
// the download cache when asked to, otherwise downloads on a thread of its own (the URL loading system's
// download, into its private folder), and tells the MD5 of the result. The caller polls it. When a
// download ends, the run loop of the thread that started it is woken with a source, so a caller that
// runs it until a source is handled sees the end at once.
//
// Failures are errors of the domain "QVFileDownloaderDomain": 1 the download could not be started, 2
// cancelled, 3 not connected to the internet, 4 host not reachable or a bad server answer (an HTTP
// status other than 2xx among them), 5 any other failure.
//
// A file taken from the download cache is not checked here: the caller compares its MD5 with the one
// expected (FUChecksumsMatch) and tries again without the cache when it differs.

#include <fwcommon/FUActivityLogger.h>
#include <fwcommon/FUPreferences.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSDate.h>
#include <foundation/NSFileManager.h>
#include <foundation/NSRunLoop.h>
#include <foundation/NSThread.h>

#include <systemconfiguration/SCNetworkReachability.h>
#include <urlloading/NSURLDownload.h>

#include <atomic>
#include <cstdint>
#include <mutex>

extern const CFStringRef kFUDownloaderErrorDomain; // "QVFileDownloaderDomain"
enum : CFIndex {
    kFUDownloadCouldNotStart = 1,
    kFUDownloadCancelled = 2,
    kFUDownloadNotConnected = 3,
    kFUDownloadHostUnreachable = 4,
    kFUDownloadOtherFailure = 5,
};

namespace fwdownload {
// The downloader's code for an error of the URL loading system.
CFIndex CodeForURLError(CFIndex urlErrorCode);
// An error of the downloader's domain (owned by the caller); the underlying error's description is
// kept as its localized description.
CFErrorRef CreateError(CFIndex code, CFErrorRef underlying);
// The download cache's path for the URL's absolute string (owned by the caller), or null.
CFStringRef CopyCachedPath(CFStringRef absoluteURL);
// Remembers the file downloaded from the URL; false when the preferences could not be written.
bool StoreCachedPath(CFStringRef absoluteURL, CFStringRef path);
// The MD5 of the whole file as 32 lower-case hexadecimal digits (owned by the caller); null when it
// cannot be read.
CFStringRef CreateMD5OfFile(CFStringRef path);
// The size of a regular file; false when path names none.
bool RegularFileSize(CFStringRef path, uint64_t* size);
// A run loop source that does nothing when performed: it only ends a run that waits for a source.
CFRunLoopSourceRef CreateWakeSource(); // owned by the caller
// One poll of a caller: runs the current run loop in its default mode until a source was handled (a
// download that ended, say) or the time is over; sleeps the time when the mode has nothing to run.
void Poll(double seconds);
} // namespace fwdownload

template <class Self, class Log> class TFileDownloader : public NSObject, public NSURLDownloadDelegate {
public:
    // Null (the receiver released) for a null URL.
    Self* initWithUrl(CFURLRef url) {
        if (url == nullptr) {
            release();
            return nullptr;
        }
        CFURLRef absolute = CFURLCopyAbsoluteURL(url);
        url_ = NSRef<CFURLRef>::adopt(absolute != nullptr ? absolute : static_cast<CFURLRef>(CFRetain(url)));
        return static_cast<Self*>(this);
    }

    bool usesCache() const { return usesCache_; }
    // Ignored while downloading.
    void setUsesCache(bool use) {
        if (!isDownloading()) {
            usesCache_ = use;
        }
    }

    // Whether the URL's host can be reached (at most 10 s, on the calling thread's run loop). When it
    // cannot, the error becomes code 4.
    bool isURLHostReachable() {
        reachable_ = false;
        reachabilityUpdated_ = false;
        CFStringRef host = CFURLCopyHostName(url_);
        std::optional<std::string> name = qv::cf::UTF8CString(host);
        if (host != nullptr) {
            CFRelease(host);
        }
        if (name && !name->empty()) {
            SCNetworkReachabilityRef target = SCNetworkReachabilityCreateWithName(nullptr, name->c_str());
            SCNetworkReachabilityContext context{0, this, nullptr, nullptr, nullptr};
            if (target != nullptr &&
                SCNetworkReachabilitySetCallback(target, MyReachabilityCallback, &context) &&
                SCNetworkReachabilityScheduleWithRunLoop(target, CFRunLoopGetCurrent(),
                                                         kCFRunLoopDefaultMode)) {
                NSRunLoop* loop = NSRunLoop::currentRunLoop();
                for (int i = 0; i < 50 && !reachabilityUpdated_; ++i) {
                    NSAutoreleasePool pool;
                    loop->runModeBeforeDate(NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSinceNow(0.2));
                }
                SCNetworkReachabilityUnscheduleFromRunLoop(target, CFRunLoopGetCurrent(),
                                                           kCFRunLoopDefaultMode);
            }
            if (target != nullptr) {
                CFRelease(target);
            }
        }
        if (!reachable_) {
            setError(NSRef<CFErrorRef>::adopt(fwdownload::CreateError(kFUDownloadHostUnreachable, nullptr)));
        }
        return reachable_;
    }

    // Starts downloading on a thread of its own, unless a download runs.
    void startDownload() {
        bool expected = true;
        if (!doneDownloading_.compare_exchange_strong(expected, false)) {
            return;
        }
        CFRunLoopRef starter = CFRunLoopGetCurrent();
        CFRunLoopSourceRef wake = fwdownload::CreateWakeSource();
        CFRunLoopAddSource(starter, wake, kCFRunLoopDefaultMode);
        {
            std::lock_guard<std::mutex> hold(lock_);
            starter_ = starter;
            wake_ = NSRef<CFRunLoopSourceRef>::adopt(wake);
        }
        NSRef<Self*> self(static_cast<Self*>(this));
        NSThread::detachNewThread([self] { self->downloadFile(); });
    }
    void cancelDownload() { shouldCancelDownload_ = true; }
    bool isDownloading() const { return !doneDownloading_; }

    CFStringRef filePath() const { // autoreleased
        std::lock_guard<std::mutex> hold(lock_);
        return filePath_ ? static_cast<CFStringRef>(CFAutorelease(CFRetain(filePath_.get()))) : nullptr;
    }
    uint32_t downloadedDataLength() const { return downloadedLength_; }
    CFErrorRef lastError() const { // autoreleased
        std::lock_guard<std::mutex> hold(lock_);
        return error_ ? static_cast<CFErrorRef>(const_cast<void*>(CFAutorelease(CFRetain(error_.get()))))
                      : nullptr;
    }
    // The MD5 of the file as 32 lower-case hexadecimal digits (autoreleased); null while downloading or
    // when there is no file.
    CFStringRef md5Checksum() const {
        if (isDownloading()) {
            return nullptr;
        }
        CFStringRef path = filePath();
        if (path == nullptr || !NSFileManager::defaultManager().fileExistsAtPath(path)) {
            return nullptr;
        }
        CFStringRef md5 = fwdownload::CreateMD5OfFile(path);
        return md5 != nullptr ? static_cast<CFStringRef>(CFAutorelease(md5)) : nullptr;
    }

    // ---- the download's delegate (on the download thread) ----
    void willSendRequest(NSURLDownload*, NSURLRequest* request, NSURLResponse*) override {
        Log::WriteNSStringToLog("Redirected URL: %@", CFURLGetString(request->URL()));
    }
    void didReceiveResponse(NSURLDownload* download, NSURLResponse* response) override {
        // An error page is not the file: any status but 2xx fails as a bad server answer.
        auto* http = NSObjectCast<NSHTTPURLResponse>(response);
        if (http != nullptr && (http->statusCode() < 200 || http->statusCode() > 299)) {
            download->cancel();
            Log::WriteNSStringToLog("Download failed with HTTP status %ld",
                                    static_cast<long>(http->statusCode()));
            setError(NSRef<CFErrorRef>::adopt(fwdownload::CreateError(kFUDownloadHostUnreachable, nullptr)));
            doneDownloading_ = true;
        }
    }
    void didCreateDestination(NSURLDownload*, CFStringRef path) override {
        std::lock_guard<std::mutex> hold(lock_);
        filePath_ = path;
    }
    void didReceiveDataOfLength(NSURLDownload*, NSUInteger length) override {
        downloadedLength_ += static_cast<uint32_t>(length);
    }
    void downloadDidFinish(NSURLDownload*) override { doneDownloading_ = true; }
    void didFailWithError(NSURLDownload*, CFErrorRef error) override {
        Log::WriteNSStringToLog("%@", error);
        setError(NSRef<CFErrorRef>::adopt(
            fwdownload::CreateError(fwdownload::CodeForURLError(CFErrorGetCode(error)), error)));
        doneDownloading_ = true;
    }

    ~TFileDownloader() override = default;

private:
    static void MyReachabilityCallback(SCNetworkReachabilityRef, SCNetworkReachabilityFlags flags,
                                       void* info) {
        auto* self = static_cast<TFileDownloader*>(info);
        Log::WriteNSStringToLog("MyReachabilityCallback. Reachability: %d", static_cast<int>(flags));
        self->reachable_ = (flags & kSCNetworkReachabilityFlagsReachable) != 0;
        self->reachabilityUpdated_ = true;
    }

    // The request's time-out: a class may name its own (kDownloadRequestTimeout), else the default.
    static double requestTimeout() {
        if constexpr (requires { Self::kDownloadRequestTimeout; }) {
            return Self::kDownloadRequestTimeout;
        } else {
            return 60.0;
        }
    }

    void setError(NSRef<CFErrorRef> error) {
        std::lock_guard<std::mutex> hold(lock_);
        error_ = std::move(error);
    }
    void setFilePath(CFStringRef path) {
        std::lock_guard<std::mutex> hold(lock_);
        filePath_ = path;
    }

    void downloadFile() {
        NSAutoreleasePool pool;
        CFStringRef urlText = CFURLGetString(url_);
        if (usesCache_) {
            CFStringRef cached = fwdownload::CopyCachedPath(urlText);
            uint64_t size = 0;
            if (cached != nullptr && fwdownload::RegularFileSize(cached, &size)) {
                setFilePath(cached);
                downloadedLength_ = static_cast<uint32_t>(size);
                setError(nullptr);
                CFRelease(cached);
                finish();
                return;
            }
            if (cached != nullptr) {
                CFRelease(cached);
            }
        }
        usesCache_ = false;
        // The loading system keeps no responses, so there is none to remove before loading.
        NSURLRequest* request =
            NSURLRequest::requestWithURL(url_, NSURLRequestUseProtocolCachePolicy, requestTimeout());
        doneDownloading_ = false;
        setError(nullptr);
        setFilePath(nullptr);
        downloadedLength_ = 0;
        NSRef<NSURLDownload*> download =
            NSRef<NSURLDownload*>::adopt(NSURLDownload::alloc()->initWithRequest(request, this));
        if (!download) {
            Log::WriteNSStringToLog("Download error");
            setError(NSRef<CFErrorRef>::adopt(fwdownload::CreateError(kFUDownloadCouldNotStart, nullptr)));
            finish();
            return;
        }
        Log::WriteNSStringToLog("Downloading");
        NSRunLoop* loop = NSRunLoop::currentRunLoop();
        while (!doneDownloading_ && !shouldCancelDownload_) {
            NSAutoreleasePool inner;
            loop->runModeBeforeDate(NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSinceNow(0.1));
        }
        if (doneDownloading_) {
            CFErrorRef error = lastError();
            if (error != nullptr) {
                Log::WriteNSStringToLog("Download error:\n%@", error);
                // A refused answer leaves no file behind.
                setFilePath(nullptr);
            } else {
                Log::WriteNSStringToLog("Download complete");
                CFStringRef path = filePath();
                if (path != nullptr) {
                    fwdownload::StoreCachedPath(urlText, path);
                }
            }
            finish();
            return;
        }
        Log::WriteNSStringToLog("Download cancelled");
        download->cancel();
        setError(NSRef<CFErrorRef>::adopt(fwdownload::CreateError(kFUDownloadCancelled, nullptr)));
        setFilePath(nullptr);
        shouldCancelDownload_ = false;
        finish();
    }

    // Done: the starting thread's run loop hears of it.
    void finish() {
        NSRef<CFRunLoopSourceRef> wake;
        NSRef<CFRunLoopRef> starter;
        {
            std::lock_guard<std::mutex> hold(lock_);
            wake = std::move(wake_);
            starter = std::move(starter_);
        }
        doneDownloading_ = true;
        if (wake) {
            CFRunLoopSourceSignal(wake.get());
            CFRunLoopWakeUp(starter.get());
        }
    }

    NSRef<CFURLRef> url_;
    std::atomic<bool> reachable_{true};
    std::atomic<bool> reachabilityUpdated_{false};
    std::atomic<bool> doneDownloading_{true};
    std::atomic<bool> shouldCancelDownload_{false};
    std::atomic<bool> usesCache_{true};
    std::atomic<uint32_t> downloadedLength_{0};
    mutable std::mutex lock_;
    NSRef<CFErrorRef> error_;
    NSRef<CFStringRef> filePath_;
    NSRef<CFRunLoopRef> starter_;
    NSRef<CFRunLoopSourceRef> wake_;
};
