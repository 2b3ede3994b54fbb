#pragma once
// One GET through libcurl with the loading system's rules (redirects followed here, only to http and
// https; loopback never through a proxy; the request's time-out as an idle limit), handing the final
// answer's head and body to a sink.

#include <urlloading/NSURLRequest.h>

#include <string>
#include <utility>
#include <vector>

namespace qv::url {

struct Head {
    long status = 0;
    std::string url; // the URL that answered
    std::vector<std::pair<std::string, std::string>> headers;
    long long expectedLength = -1;
    std::string header(const char* name) const; // the last one of that name (any letter case); "" when none
};

class Sink {
public:
    virtual ~Sink() = default;
    // The final answer's head; a non-zero NSURLError code ends the load with it.
    virtual CFIndex response(const Head& head) = 0;
    // A part of its body; a non-zero code ends the load with it.
    virtual CFIndex data(const char* bytes, size_t length) = 0;
    // A redirect is about to be followed.
    virtual void redirect(const std::string& /*to*/, const Head& /*from*/) {}
    // Polled while the load runs: true ends it with NSURLErrorCancelled.
    virtual bool cancelled() { return false; }
};

// 0 when the answer came whole, else an NSURLError code with its reason.
CFIndex Get(const std::string& url, double timeout, Sink& sink, std::string* reason);

// A CFError of NSURLErrorDomain (owned by the caller).
CFErrorRef CreateError(CFIndex code, const std::string& reason, const std::string& url);
// The response object of a head (owned by the caller).
NSURLResponse* CreateResponse(const Head& head);

} // namespace qv::url
