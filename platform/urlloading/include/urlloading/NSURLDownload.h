#pragma once
// Downloads into a file. The transfer runs on a thread of its own, started when the run loop of the
// thread that made the download next runs; the delegate is called on that run loop, in its default
// mode, so that thread has to run it.
//
// The file is made (mode 0600, never over an existing file or through a link) when the answer comes:
// at the destination set before, else in the default folder under the answer's suggested name, made
// unique with "-1", "-2", ... before the extension. The body is stored as it comes, whatever the HTTP
// status. A download that fails or is cancelled removes its file, also one cancelled after its transfer
// ended but before its delegate heard so. After cancel() the delegate hears nothing more; a cancel after
// the delegate heard the end changes nothing. A download keeps itself alive until its delegate heard
// the end or it was cancelled.

#include <urlloading/NSURLRequest.h>

#include <memory>

class NSURLDownload;

class NSURLDownloadDelegate {
public:
    virtual ~NSURLDownloadDelegate() = default;
    virtual void downloadDidBegin(NSURLDownload*) {}
    // A redirect is followed: the new request and the answer that redirected.
    virtual void willSendRequest(NSURLDownload*, NSURLRequest* /*request*/,
                                 NSURLResponse* /*redirectResponse*/) {}
    virtual void didReceiveResponse(NSURLDownload*, NSURLResponse*) {}
    virtual void didCreateDestination(NSURLDownload*, CFStringRef /*path*/) {}
    // Bytes stored since the last call.
    virtual void didReceiveDataOfLength(NSURLDownload*, NSUInteger /*length*/) {}
    virtual void downloadDidFinish(NSURLDownload*) {}
    virtual void didFailWithError(NSURLDownload*, CFErrorRef) {}
};

struct QVURLDownloadState;

class NSURLDownload : public NSObject {
    QV_OBJECT_CLASS(NSURLDownload)
public:
    // Starts the download; null (and the delegate hears nothing) when it cannot start: a request
    // without an http or https URL, or no delegate.
    NSURLDownload* initWithRequest(NSURLRequest* request, NSURLDownloadDelegate* delegate);
    NSURLRequest* request() const { return request_; }
    // Before that run loop ran (or at least before the answer came); ignored afterwards. allowOverwrite:
    // an existing file there is replaced.
    void setDestination(CFStringRef path, bool allowOverwrite);
    void cancel();

    NSURLDownload();
    ~NSURLDownload() override;

private:
    NSRef<NSURLRequest*> request_;
    std::shared_ptr<QVURLDownloadState> state_;
};

// The default folder of downloads: "<user's Caches>/<main bundle identifier, else the
// program's name>/Downloads", made with mode 0700 when missing. Null when it cannot be made, or is a
// link, or is not the user's own, or others may write to it. Owned by the caller.
CFStringRef QVURLDownloadCopyDefaultFolder();
