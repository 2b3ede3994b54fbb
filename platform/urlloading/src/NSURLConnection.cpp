// Synchronous loads into memory.

#include <urlloading/NSURLConnection.h>

#include "URLTransfer.h"

#include <string>

namespace {

// Loads one URL into memory while the caller waits. qv::url::Get drives a MemorySink, which keeps
// the head and gathers the body; on success both become autoreleased objects, on failure the
// partial body is dropped and an error is made. The limit of 67,108,864 bytes is checked on the
// announced length and again as bytes arrive.
constexpr size_t kMaxBody = 64u << 20;

class MemorySink : public qv::url::Sink {
public:
    CFIndex response(const qv::url::Head& head) override {
        head_ = head;
        // An unknown length is -1 and passes here, so data() has to count for itself.
        if (head.expectedLength > static_cast<long long>(kMaxBody)) {
            return NSURLErrorDataLengthExceedsMaximum;
        }
        return 0;
    }
    CFIndex data(const char* bytes, size_t length) override {
        if (body_.size() + length > kMaxBody) {
            return NSURLErrorDataLengthExceedsMaximum;
        }
        body_.append(bytes, length);
        return 0;
    }
    qv::url::Head head_;
    std::string body_;
};

} // namespace

CFDataRef NSURLConnection::sendSynchronousRequest(NSURLRequest* request, NSURLResponse** response,
                                                  CFErrorRef* error) {
    // Both outputs are cleared first, so the caller finds no stale object whichever way the load
    // ends.
    if (response != nullptr) {
        *response = nullptr;
    }
    if (error != nullptr) {
        *error = nullptr;
    }
    std::string url = request != nullptr ? qv::cf::UTF8(CFURLGetString(request->URL())) : std::string();
    MemorySink sink;
    std::string reason;
    CFIndex code =
        request != nullptr ? qv::url::Get(url, request->timeoutInterval(), sink, &reason) : NSURLErrorBadURL;
    if (code != 0) {
        if (error != nullptr) {
            *error = qv::url::CreateError(code, request != nullptr ? reason : "no request", url);
        }
        return nullptr;
    }
    if (response != nullptr) {
        *response = NSAutorelease(qv::url::CreateResponse(sink.head_));
    }
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(sink.body_.data()),
                                  static_cast<CFIndex>(sink.body_.size()));
    return static_cast<CFDataRef>(CFAutorelease(data));
}
