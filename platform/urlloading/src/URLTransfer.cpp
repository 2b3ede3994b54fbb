// One GET through libcurl, its redirects followed here so that every hop is checked.

#include "URLTransfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>

namespace qv::url {

namespace {

// Performs a GET with libcurl and turns what comes back into the head, error and response objects
// the loads use. Get runs a fresh handle per hop; OnHeader collects the head and gives the final
// one to the sink, OnData passes the body on, and OnProgress lets the sink cancel. A Hop carries
// this state, and its sinkCode tells Get why a callback stopped the transfer. Redirects are
// checked and followed in Get's loop, so the sink's response() is not called for them. CreateError
// and CreateResponse make objects the caller owns.
constexpr int kMaxRedirects = 16;

// Owned by the caller. A lone byte 0xE9, invalid as UTF-8, comes out as U+00E9 by the second try.
CFStringRef String(const std::string& s) {
    CFStringRef text = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                               static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false);
    if (text == nullptr) { // not UTF-8: kept byte for byte as Latin-1
        text = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                       static_cast<CFIndex>(s.size()), kCFStringEncodingISOLatin1, false);
    }
    return text;
}

bool IsHTTP(const std::string& url) {
    return strncasecmp(url.c_str(), "http://", 7) == 0 || strncasecmp(url.c_str(), "https://", 8) == 0;
}

// 300 and 304 are not followed: they go to the sink as ordinary answers.
bool IsRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The environment's no_proxy with loopback added: loopback is never reached through a proxy.
std::string NoProxy() {
    const char* env = std::getenv("no_proxy");
    if (env == nullptr || *env == '\0') {
        env = std::getenv("NO_PROXY");
    }
    std::string list = env != nullptr ? env : "";
    // libcurl takes "*" as "no proxy at all" only when it stands alone, so nothing may be added to
    // it.
    if (list == "*") {
        return list;
    }
    if (!list.empty()) {
        list += ",";
    }
    return list + "localhost,127.0.0.0/8,::1";
}

// Reached only when no callback set a code of its own: Get looks at sinkCode first, so a sink's
// refusal keeps its own code. osErrno serves to tell a missing network from a host that cannot be
// connected to.
CFIndex CodeForCurl(CURLcode code, long osErrno) {
    switch (code) {
    case CURLE_OK:
        return 0;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return NSURLErrorUnsupportedURL;
    case CURLE_URL_MALFORMAT:
        return NSURLErrorBadURL;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
        return NSURLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return osErrno == ENETUNREACH || osErrno == ENETDOWN ? NSURLErrorNotConnectedToInternet
                                                             : NSURLErrorCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
        return NSURLErrorTimedOut;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return NSURLErrorNetworkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
        return NSURLErrorBadServerResponse;
    case CURLE_TOO_MANY_REDIRECTS:
        return NSURLErrorHTTPTooManyRedirects;
    case CURLE_PEER_FAILED_VERIFICATION:
        return NSURLErrorServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_USE_SSL_FAILED:
        return NSURLErrorSecureConnectionFailed;
    case CURLE_ABORTED_BY_CALLBACK:
        return NSURLErrorCancelled;
    case CURLE_FILESIZE_EXCEEDED:
        return NSURLErrorDataLengthExceedsMaximum;
    case CURLE_WRITE_ERROR:
        return NSURLErrorCannotWriteToFile;
    default:
        return NSURLErrorUnknown;
    }
}

// The state of one hop.
struct Hop {
    Sink* sink = nullptr;
    CURL* curl = nullptr;
    Head head;
    bool headDone = false;
    bool redirecting = false; // a redirect's body is dropped
    CFIndex sinkCode = 0;     // why a callback ended the load
};

std::string Trim(std::string s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// libcurl calls this for each header line, the blank line at the end included. A return other than
// n stops the transfer.
size_t OnHeader(char* buffer, size_t size, size_t count, void* info) {
    Hop* hop = static_cast<Hop*>(info);
    size_t n = size * count;
    std::string line(buffer, n);
    if (line.rfind("HTTP/", 0) == 0) { // a new answer (an interim one came before, say)
        hop->head.headers.clear();
        hop->headDone = false;
        return n;
    }
    std::string trimmed = Trim(line);
    if (!trimmed.empty()) {
        size_t colon = trimmed.find(':');
        if (colon != std::string::npos) {
            hop->head.headers.emplace_back(Trim(trimmed.substr(0, colon)), Trim(trimmed.substr(colon + 1)));
        }
        return n;
    }
    // The end of a head.
    long status = 0;
    curl_easy_getinfo(hop->curl, CURLINFO_RESPONSE_CODE, &status);
    // An interim answer such as 100 is not the real one; the next status line clears its headers.
    if (status >= 100 && status < 200) {
        return n;
    }
    hop->head.status = status;
    char* effective = nullptr;
    curl_easy_getinfo(hop->curl, CURLINFO_EFFECTIVE_URL, &effective);
    hop->head.url = effective != nullptr ? effective : "";
    curl_off_t length = -1;
    curl_easy_getinfo(hop->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    hop->head.expectedLength = length;
    hop->headDone = true;
    if (IsRedirect(status)) {
        if (hop->head.header("Location").empty()) {
            hop->sinkCode = NSURLErrorRedirectToNonExistentLocation;
            return 0;
        }
        hop->redirecting = true;
        return n;
    }
    hop->redirecting = false;
    // Called when the head is whole and before its body, so the sink can open its file or refuse
    // by size.
    hop->sinkCode = hop->sink->response(hop->head);
    return hop->sinkCode == 0 ? n : 0;
}

size_t OnData(char* buffer, size_t size, size_t count, void* info) {
    Hop* hop = static_cast<Hop*>(info);
    size_t n = size * count;
    // Dropped bytes are still reported as taken, or libcurl would end the transfer with an error
    // and the redirect would not be followed.
    if (hop->redirecting || !hop->headDone) {
        return n;
    }
    hop->sinkCode = hop->sink->data(buffer, n);
    return hop->sinkCode == 0 ? n : 0;
}

// Runs also while nothing arrives, so a cancel is noticed on a silent connection too. A non-zero
// answer makes libcurl stop.
int OnProgress(void* info, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    Hop* hop = static_cast<Hop*>(info);
    if (hop->sink->cancelled()) {
        hop->sinkCode = NSURLErrorCancelled;
        return 1;
    }
    return 0;
}

void GlobalInit() {
    // Downloads call Get from threads of their own, and the library's global set-up must not run
    // twice at once.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

std::string Head::header(const char* name) const {
    // Searched from the back, so of a repeated header the last one counts; names match in upper or
    // lower case.
    for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
        if (strcasecmp(it->first.c_str(), name) == 0) {
            return it->second;
        }
    }
    return "";
}

// Returns 0 or an NSURLError code. reason must not be null and is written on failure only.
CFIndex Get(const std::string& firstURL, double timeout, Sink& sink, std::string* reason) {
    GlobalInit();
    std::string url = firstURL;
    if (!IsHTTP(url)) {
        *reason = "only http and https addresses are loaded";
        return NSURLErrorUnsupportedURL;
    }
    // libcurl counts the idle time in whole seconds, and 0 would switch that limit off: 2.5
    // becomes 3, 0.2 becomes 1, and 0 becomes 60.
    long idleSeconds = std::max(1L, static_cast<long>(std::ceil(timeout > 0 ? timeout : 60)));
    std::string noProxy = NoProxy();
    for (int redirects = 0;; ++redirects) {
        CURL* curl = curl_easy_init();
        if (curl == nullptr) {
            *reason = "the transfer could not be set up";
            return NSURLErrorUnknown;
        }
        Hop hop;
        hop.sink = &sink;
        hop.curl = curl;
        char errors[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // Off, so that each redirect target comes back to this loop to be checked.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        // Without this libcurl may use signals for time-outs, which does not suit a program with
        // several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy.c_str());
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errors);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(idleSeconds * 1000));
        // Less than 1 byte per second over idleSeconds ends the load. No limit is set on the total
        // time, so a long download may go on while bytes come.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, idleSeconds);
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &hop);
        CURLcode code = curl_easy_perform(curl);
        long osErrno = 0;
        curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErrno);
        char* next = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
        // The text belongs to the handle, so it is copied before the clean-up. libcurl has already
        // resolved a relative Location against the current URL.
        std::string nextURL = next != nullptr ? next : "";
        curl_easy_cleanup(curl);

        // Looked at before code, because a callback that stopped the load shows up in libcurl
        // merely as a write error or an abort.
        if (hop.sinkCode != 0) {
            *reason = hop.sinkCode == NSURLErrorRedirectToNonExistentLocation
                          ? "a redirect without a location"
                      : hop.sinkCode == NSURLErrorCancelled ? "cancelled"
                                                            : "the answer could not be kept";
            return hop.sinkCode;
        }
        if (code != CURLE_OK) {
            *reason = errors[0] != '\0' ? errors : curl_easy_strerror(code);
            return CodeForCurl(code, osErrno);
        }
        if (!hop.headDone) {
            *reason = "no answer";
            return NSURLErrorBadServerResponse;
        }
        if (!hop.redirecting) {
            return 0;
        }
        // redirects counts the hops already followed: at 15 the 16th is still taken, at 16 the
        // next is refused, so at most 17 requests are made.
        if (redirects + 1 > kMaxRedirects) {
            *reason = "too many redirects";
            return NSURLErrorHTTPTooManyRedirects;
        }
        if (nextURL.empty()) {
            *reason = "a redirect to an address that cannot be read";
            return NSURLErrorRedirectToNonExistentLocation;
        }
        if (!IsHTTP(nextURL)) {
            *reason = "a redirect to an address that is not http or https: " + nextURL;
            return NSURLErrorUnsupportedURL;
        }
        // The sink hears of a redirect only after its target passed the checks above and will be
        // requested.
        sink.redirect(nextURL, hop.head);
        url = nextURL;
    }
}

CFErrorRef CreateError(CFIndex code, const std::string& reason, const std::string& url) {
    CFStringRef description = String(reason);
    CFStringRef failing = String(url);
    const void* keys[] = {kCFErrorLocalizedDescriptionKey, NSURLErrorFailingURLStringErrorKey};
    const void* values[] = {description, failing};
    // The dictionary's callbacks cannot take null, so both entries go in or neither; the error
    // keeps its code either way.
    CFIndex n = description != nullptr && failing != nullptr ? 2 : 0;
    CFDictionaryRef info = CFDictionaryCreate(nullptr, keys, values, n, &kCFTypeDictionaryKeyCallBacks,
                                              &kCFTypeDictionaryValueCallBacks);
    CFErrorRef error = CFErrorCreate(nullptr, NSURLErrorDomain, code, info);
    CFRelease(info);
    if (description != nullptr) {
        CFRelease(description);
    }
    if (failing != nullptr) {
        CFRelease(failing);
    }
    return error;
}

namespace {

// The file name of a Content-Disposition header ("" when it names none).
std::string DispositionFileName(const std::string& value) {
    size_t at = 0;
    while ((at = value.find("filename", at)) != std::string::npos) {
        size_t p = at + 8;
        // Moves the next search past this match, so the loop advances even when no "=" follows.
        at = p;
        while (p < value.size() && value[p] == ' ') {
            ++p;
        }
        if (p >= value.size() || value[p] != '=') {
            continue; // "filename*" and the like
        }
        ++p;
        while (p < value.size() && value[p] == ' ') {
            ++p;
        }
        if (p < value.size() && value[p] == '"') {
            std::string name;
            for (++p; p < value.size() && value[p] != '"'; ++p) {
                // A backslash stands for the character after it, so a quoted name may hold a
                // quote: "a\"b.txt" gives a"b.txt.
                if (value[p] == '\\' && p + 1 < value.size()) {
                    ++p;
                }
                name += value[p];
            }
            return name;
        }
        // An unquoted name runs to the next semicolon: filename=a.txt; size=3 gives "a.txt".
        size_t end = value.find(';', p);
        return Trim(value.substr(p, end == std::string::npos ? std::string::npos : end - p));
    }
    return "";
}

} // namespace

NSURLResponse* CreateResponse(const Head& head) {
    CFStringRef urlText = String(head.url);
    CFURLRef url = urlText != nullptr ? CFURLCreateWithString(nullptr, urlText, nullptr) : nullptr;
    if (urlText != nullptr) {
        CFRelease(urlText);
    }
    std::string type = head.header("Content-Type");
    // Parameters are cut off: "text/html; charset=utf-8" becomes "text/html". Without a semicolon
    // find gives npos and the whole value stays.
    type = Trim(type.substr(0, type.find(';')));
    CFStringRef mime = type.empty() ? nullptr : String(type);

    CFStringRef suggested = nullptr;
    std::string disposition = DispositionFileName(head.header("Content-Disposition"));
    if (!disposition.empty()) {
        CFStringRef raw = String(disposition);
        suggested = QVURLCreateSafeFileName(raw);
        if (raw != nullptr) {
            CFRelease(raw);
        }
    } else {
        CFStringRef last = url != nullptr ? CFURLCopyLastPathComponent(url) : nullptr;
        suggested = QVURLCreateSafeFileName(last);
        if (last != nullptr) {
            CFRelease(last);
        }
    }

    CFMutableDictionaryRef headers = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                               &kCFTypeDictionaryValueCallBacks);
    for (const auto& [name, value] : head.headers) {
        CFStringRef k = String(name), v = String(value);
        if (k != nullptr && v != nullptr) {
            // A later header of the same spelling replaces the earlier one, in line with
            // Head::header, which also prefers the last.
            CFDictionarySetValue(headers, k, v);
        }
        if (k != nullptr) {
            CFRelease(k);
        }
        if (v != nullptr) {
            CFRelease(v);
        }
    }
    NSURLResponse* response =
        NSHTTPURLResponse::create(url, head.status, headers, mime, head.expectedLength, suggested);
    CFRelease(headers);
    if (url != nullptr) {
        CFRelease(url);
    }
    if (mime != nullptr) {
        CFRelease(mime);
    }
    if (suggested != nullptr) {
        CFRelease(suggested);
    }
    return response;
}

} // namespace qv::url
