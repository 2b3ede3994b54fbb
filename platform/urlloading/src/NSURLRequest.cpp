// Requests, responses and the loading system's error domain.

#include <urlloading/NSURLRequest.h>

#include <string>

// Holds the plain value objects of the loading system: a request with its absolute URL and
// time-out, and the responses that CreateResponse fills from a received head. Their fields are set
// in initWithURL or create and have no public setters. QVURLCreateSafeFileName turns a name from
// outside into one base name, and CreateResponse passes its suggested file names through it.
const CFStringRef NSURLErrorDomain = CFSTR("NSURLErrorDomain");
const CFStringRef NSURLErrorFailingURLStringErrorKey = CFSTR("NSErrorFailingURLStringKey");

const NSClass& NSURLRequest::classObject() {
    static const NSClass c = NSClass::make<NSURLRequest, NSObject>("NSURLRequest");
    return c;
}
QV_REGISTER_CLASS(NSURLRequest);

NSURLRequest* NSURLRequest::requestWithURL(CFURLRef url) {
    return requestWithURL(url, NSURLRequestUseProtocolCachePolicy, 60);
}

NSURLRequest* NSURLRequest::requestWithURL(CFURLRef url, NSURLRequestCachePolicy cachePolicy,
                                           CFTimeInterval timeoutInterval) {
    NSURLRequest* r = alloc()->initWithURL(url, cachePolicy, timeoutInterval);
    // initWithURL already released the object when it failed, so a null is not autoreleased.
    return r != nullptr ? NSAutorelease(r) : nullptr;
}

NSURLRequest* NSURLRequest::initWithURL(CFURLRef url, NSURLRequestCachePolicy cachePolicy,
                                        CFTimeInterval timeoutInterval) {
    if (url == nullptr) {
        release();
        return nullptr;
    }
    // A relative URL is resolved against its base, since the loads take only the URL's text.
    // Either branch below yields one owned reference for adopt to take over.
    CFURLRef absolute = CFURLCopyAbsoluteURL(url);
    url_ = NSRef<CFURLRef>::adopt(absolute != nullptr ? absolute : static_cast<CFURLRef>(CFRetain(url)));
    cachePolicy_ = cachePolicy;
    // Zero, negative and NaN all fail the comparison and give 60.
    timeout_ = timeoutInterval > 0 ? timeoutInterval : 60;
    return this;
}

CFStringRef NSURLRequest::copyDescription() const {
    return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("<NSURLRequest %@>"), CFURLGetString(url_));
}

const NSClass& NSURLResponse::classObject() {
    static const NSClass c = NSClass::make<NSURLResponse, NSObject>("NSURLResponse");
    return c;
}
QV_REGISTER_CLASS(NSURLResponse);

NSURLResponse* NSURLResponse::create(CFURLRef url, CFStringRef mimeType, long long expectedLength,
                                     CFStringRef suggestedFilename) {
    NSURLResponse* r = alloc();
    r->url_ = url;
    r->mimeType_ = mimeType;
    r->expectedLength_ = expectedLength;
    r->suggestedFilename_ = suggestedFilename;
    return r;
}

const NSClass& NSHTTPURLResponse::classObject() {
    static const NSClass c = NSClass::make<NSHTTPURLResponse, NSURLResponse>("NSHTTPURLResponse");
    return c;
}
QV_REGISTER_CLASS(NSHTTPURLResponse);

NSHTTPURLResponse* NSHTTPURLResponse::create(CFURLRef url, NSInteger status, CFDictionaryRef headers,
                                             CFStringRef mimeType, long long expectedLength,
                                             CFStringRef suggestedFilename) {
    // The object needs references of its own: CreateResponse releases the ones it made right after
    // this call.
    NSHTTPURLResponse* r = alloc();
    r->url_ = url;
    r->status_ = status;
    r->headers_ = headers;
    r->mimeType_ = mimeType;
    r->expectedLength_ = expectedLength;
    r->suggestedFilename_ = suggestedFilename;
    return r;
}

CFStringRef QVURLCreateSafeFileName(CFStringRef name) {
    std::string text = qv::cf::UTF8(name);
    // Either kind of slash ends a folder: "../../etc/passwd" leaves "passwd", and "a/" leaves
    // nothing and so becomes "download".
    size_t slash = text.find_last_of("/\\");
    if (slash != std::string::npos) {
        text = text.substr(slash + 1);
    }
    std::string clean;
    for (unsigned char c : text) {
        if (c >= 0x20 && c != 0x7f) {
            clean += static_cast<char>(c);
        }
    }
    // Runs after the control characters went, so a dot hidden behind one is stripped too. A name
    // of ".." ends up empty and becomes "download".
    size_t first = clean.find_first_not_of(". ");
    clean = first == std::string::npos ? std::string() : clean.substr(first);
    while (!clean.empty() && clean.back() == ' ') {
        clean.pop_back();
    }
    // At most 200 bytes, cut before a character, not inside one.
    if (clean.size() > 200) {
        // Continuation bytes have the form 10xxxxxx. With 67 characters of three bytes, 201 in
        // all, byte 200 lies inside the last one, so cut goes back to 198 and 66 characters stay.
        size_t cut = 200;
        while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xc0) == 0x80) {
            --cut;
        }
        clean.resize(cut);
    }
    if (clean.empty()) {
        clean = "download";
    }
    CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(clean.data()),
                                            static_cast<CFIndex>(clean.size()), kCFStringEncodingUTF8, false);
    return s != nullptr ? s : CFStringCreateWithCString(nullptr, "download", kCFStringEncodingUTF8);
}
