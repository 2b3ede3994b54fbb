#pragma once
// Running the helper for one request in the tests: unprivileged, without pkexec.

#include <installerhelper/HelperToolRequest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace helpertest {

inline void DirectLaunch() {
    setenv("QV_INSTALLER_HELPER_DIRECT", "1", 1);
}

// Values made for a test stay alive (and reachable) until the process ends.
template <typename T> T Keep(T value) {
    static auto* kept = new std::vector<CFTypeRef>(); // never destroyed: reachable at the leak check
    kept->push_back(value);
    return value;
}

inline CFStringRef Str(const std::string& s) {
    return Keep(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                        static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false));
}

// {"CommandName": name, "Arguments": args}, kept.
inline CFDictionaryRef Request(CFStringRef name, const std::vector<std::string>& args) {
    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const std::string& a : args) {
        CFArrayAppendValue(list, Str(a));
    }
    CFMutableDictionaryRef r = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(r, kHelperCommandNameKey, name);
    CFDictionarySetValue(r, kHelperArgumentsKey, list);
    CFRelease(list);
    return Keep(static_cast<CFDictionaryRef>(r));
}

struct Outcome {
    long transport = 0; // the request's own result
    long error = 0;     // the reply's error number (when there was a reply)
    std::string text;
};

inline Outcome RunHelper(const char* tool, CFDictionaryRef request) {
    UInt8 token[kHelperAuthorizationSize] = {};
    CFMutableDictionaryRef reply = nullptr;
    Outcome o;
    o.transport = HelperExecuteRequest(tool, token, request, &reply);
    if (reply != nullptr) {
        o.error = HelperErrorFromReply(reply);
        o.text = qv::cf::UTF8(CFDictionaryGetValue(reply, kHelperResponseKey));
        HelperCloseDescriptorArray(reply);
        CFRelease(reply);
    }
    return o;
}

} // namespace helpertest
