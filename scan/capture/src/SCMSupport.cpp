// Small helpers the framework's files share.

#include "SCMSupport.h"

#include <foundation/NSAutoreleasePool.h>

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace qv::scm {

// Converts strings, reads typed values out of property lists, loads property-list files, builds
// POSIX errors and finds user folders. The typed getters check the type before casting, so a
// damaged or hand-edited file yields null instead of a wrongly typed pointer. They return borrowed
// values, while the functions with Copy or Create in their names hand a reference to the caller.
CFStringRef AutoString(const std::string& utf8) {
    CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(utf8.data()),
                                            static_cast<CFIndex>(utf8.size()), kCFStringEncodingUTF8, false);
    return s ? static_cast<CFStringRef>(CFAutorelease(s)) : nullptr;
}

CFStringRef StringFor(CFDictionaryRef d, CFStringRef key) {
    // Accepting null lets calls be chained, as in StringFor(DictionaryFor(entries, i), key).
    if (d == nullptr || CFGetTypeID(d) != CFDictionaryGetTypeID()) {
        return nullptr;
    }
    CFTypeRef v = CFDictionaryGetValue(d, key);
    return v != nullptr && CFGetTypeID(v) == CFStringGetTypeID() ? static_cast<CFStringRef>(v) : nullptr;
}

CFArrayRef ArrayFor(CFDictionaryRef d, CFStringRef key) {
    if (d == nullptr || CFGetTypeID(d) != CFDictionaryGetTypeID()) {
        return nullptr;
    }
    CFTypeRef v = CFDictionaryGetValue(d, key);
    return v != nullptr && CFGetTypeID(v) == CFArrayGetTypeID() ? static_cast<CFArrayRef>(v) : nullptr;
}

CFDictionaryRef DictionaryFor(CFArrayRef a, CFIndex i) {
    // The index is not checked here: callers must keep it within the array's count.
    CFTypeRef v = CFArrayGetValueAtIndex(a, i);
    return v != nullptr && CFGetTypeID(v) == CFDictionaryGetTypeID() ? static_cast<CFDictionaryRef>(v)
                                                                     : nullptr;
}

CFDictionaryRef CopyDictionaryAtURL(CFURLRef url) {
    if (url == nullptr) {
        return nullptr;
    }
    CFDataRef data = nullptr;
    SInt32 code = 0;
    CFURLCreateDataAndPropertiesFromResource(nullptr, url, &data, nullptr, nullptr, &code);
    // Success is judged by whether data came back; the code is not looked at.
    if (data == nullptr) {
        return nullptr;
    }
    CFPropertyListRef p =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    CFRelease(data);
    // A property list may have another type at its top, such as an array; that object is released
    // here and null is returned.
    if (p != nullptr && CFGetTypeID(p) != CFDictionaryGetTypeID()) {
        CFRelease(p);
        p = nullptr;
    }
    return static_cast<CFDictionaryRef>(p);
}

CFErrorRef CreatePOSIXError(int code, const std::string& path) {
    CFMutableDictionaryRef info = CFDictionaryCreateMutable(nullptr, 1, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    // A path that is not valid UTF-8 is left out, since the dictionary cannot hold null; the error
    // is still made.
    if (CFStringRef p = AutoString(path)) {
        CFDictionarySetValue(info, kCFErrorFilePathKey, p);
    }
    CFErrorRef e = CFErrorCreate(nullptr, kCFErrorDomainPOSIX, code, info);
    CFRelease(info);
    return e;
}

std::string UserFolder(const char* variable, const char* fallback) {
    if (variable != nullptr) {
        const char* v = std::getenv(variable);
        // A set variable such as /data/cfg is returned as it is, without the fallback. A relative
        // value like cfg is ignored and the home folder is used.
        if (v != nullptr && v[0] == '/') {
            return v;
        }
    }
    std::string home;
    if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != '\0') {
        home = h;
    } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        // Asked only when HOME is unset or empty. If this gives nothing too, the result is "/" +
        // fallback.
        home = pw->pw_dir;
    }
    return home + "/" + fallback;
}

} // namespace qv::scm
