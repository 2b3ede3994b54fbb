#pragma once
// The URL loading system: requests, responses and the errors of the domain "NSURLErrorDomain", for
// HTTP and HTTPS through libcurl. Every load follows redirects itself, only to http and https (at most
// 16), sends no credentials of its own, keeps no cache of responses (so there is no cache to empty) and
// never decodes a body. Proxies come from the environment (http_proxy, https_proxy, no_proxy);
// loopback addresses are always reached directly. A request's time-out is the time the load may go
// without any progress (connecting, or no byte received).

#include <foundation/NSObject.h>

// ---- errors (CFErrors of this domain; the user info holds the reason as its localized description
// and the failing URL under NSURLErrorFailingURLStringErrorKey) ----
extern const CFStringRef NSURLErrorDomain;
extern const CFStringRef NSURLErrorFailingURLStringErrorKey;
enum : CFIndex {
    NSURLErrorUnknown = -1,
    NSURLErrorCancelled = -999,
    NSURLErrorBadURL = -1000,
    NSURLErrorTimedOut = -1001,
    NSURLErrorUnsupportedURL = -1002, // also a redirect to another scheme
    NSURLErrorCannotFindHost = -1003,
    NSURLErrorCannotConnectToHost = -1004,
    NSURLErrorNetworkConnectionLost = -1005, // the answer ended before its announced end
    NSURLErrorDNSLookupFailed = -1006,
    NSURLErrorHTTPTooManyRedirects = -1007,
    NSURLErrorNotConnectedToInternet = -1009, // no route to the network
    NSURLErrorRedirectToNonExistentLocation = -1010,
    NSURLErrorBadServerResponse = -1011,
    NSURLErrorDataLengthExceedsMaximum = -1103,
    NSURLErrorSecureConnectionFailed = -1200,
    NSURLErrorServerCertificateUntrusted = -1202,
    NSURLErrorCannotCreateFile = -3000,
    NSURLErrorCannotWriteToFile = -3003,
};

enum NSURLRequestCachePolicy : NSUInteger {
    NSURLRequestUseProtocolCachePolicy = 0,
    NSURLRequestReloadIgnoringLocalCacheData = 1,
    NSURLRequestReturnCacheDataElseLoad = 2,
    NSURLRequestReturnCacheDataDontLoad = 3,
};

class NSURLRequest : public NSObject {
    QV_OBJECT_CLASS(NSURLRequest)
public:
    // Autoreleased; null for a null URL. The default time-out is 60 s.
    static NSURLRequest* requestWithURL(CFURLRef url);
    static NSURLRequest* requestWithURL(CFURLRef url, NSURLRequestCachePolicy cachePolicy,
                                        CFTimeInterval timeoutInterval);
    NSURLRequest* initWithURL(CFURLRef url, NSURLRequestCachePolicy cachePolicy,
                              CFTimeInterval timeoutInterval);

    CFURLRef URL() const { return url_; }
    // Kept for the callers' sake: nothing is cached, so every policy loads.
    NSURLRequestCachePolicy cachePolicy() const { return cachePolicy_; }
    CFTimeInterval timeoutInterval() const { return timeout_; }

    CFStringRef copyDescription() const override;

private:
    NSRef<CFURLRef> url_;
    NSURLRequestCachePolicy cachePolicy_ = NSURLRequestUseProtocolCachePolicy;
    CFTimeInterval timeout_ = 60;
};

class NSURLResponse : public NSObject {
    QV_OBJECT_CLASS(NSURLResponse)
public:
    CFURLRef URL() const { return url_; }              // the URL that answered (after redirects)
    CFStringRef MIMEType() const { return mimeType_; } // null when the answer named none
    long long expectedContentLength() const { return expectedLength_; } // -1 when unknown
    // A name for the file: the answer's Content-Disposition file name, else the URL's last path
    // component, reduced to a plain base name (no folder, no leading ".", no control characters);
    // "download" when nothing is left. Not owned.
    CFStringRef suggestedFilename() const { return suggestedFilename_; }

    // The loading system's own.
    static NSURLResponse* create(CFURLRef url, CFStringRef mimeType, long long expectedLength,
                                 CFStringRef suggestedFilename); // owned by the caller

protected:
    NSRef<CFURLRef> url_;
    NSRef<CFStringRef> mimeType_;
    long long expectedLength_ = -1;
    NSRef<CFStringRef> suggestedFilename_;
};

class NSHTTPURLResponse : public NSURLResponse {
    QV_OBJECT_CLASS(NSHTTPURLResponse)
public:
    NSInteger statusCode() const { return status_; }
    // Header names as sent, values as texts (a repeated header: the last one). Not owned.
    CFDictionaryRef allHeaderFields() const { return headers_; }

    // The loading system's own.
    static NSHTTPURLResponse* create(CFURLRef url, NSInteger status, CFDictionaryRef headers,
                                     CFStringRef mimeType, long long expectedLength,
                                     CFStringRef suggestedFilename); // owned

private:
    NSInteger status_ = 0;
    NSRef<CFDictionaryRef> headers_;
};

// A file name chosen by a server as a plain base name for a file of ours (see suggestedFilename). The
// caller owns the answer.
CFStringRef QVURLCreateSafeFileName(CFStringRef name);
