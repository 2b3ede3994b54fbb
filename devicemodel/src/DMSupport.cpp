// Small helpers the framework's files share.

#include "DMSupport.h"

#include <devicemodel/ADMSecureData.h>
#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSBundle.h>

#include <qv_config.h>

#include <climits>
#include <vector>

namespace qv::dm {

// Converts between Core Foundation objects and C++ strings or bytes, and wraps common string,
// dictionary and path lookups. Created objects are autoreleased, so callers retain what they want
// to keep, while values found in a dictionary stay the dictionary's. Characters copies UTF-16
// units, so a character outside the basic plane takes two places in the result.
std::u16string Characters(CFStringRef s) {
    if (s == nullptr) {
        return std::u16string();
    }
    CFIndex n = CFStringGetLength(s);
    std::u16string out(static_cast<size_t>(n), u'\0');
    CFStringGetCharacters(s, CFRangeMake(0, n), reinterpret_cast<UniChar*>(out.data()));
    return out;
}

CFStringRef AutoString(const std::string& utf8) {
    CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(utf8.data()),
                                            static_cast<CFIndex>(utf8.size()), kCFStringEncodingUTF8, false);
    // Bytes that are not valid UTF-8 give no string, so null is possible here, unlike in the
    // UTF-16 overload.
    return s ? static_cast<CFStringRef>(CFAutorelease(s)) : nullptr;
}

CFStringRef AutoString(const std::u16string& chars) {
    CFStringRef s = CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(chars.data()),
                                                 static_cast<CFIndex>(chars.size()));
    return static_cast<CFStringRef>(CFAutorelease(s));
}

// Copies the bytes, so the caller's buffer may go away at once.
CFDataRef AutoData(const void* bytes, size_t n) {
    CFDataRef d = CFDataCreate(nullptr, static_cast<const UInt8*>(bytes), static_cast<CFIndex>(n));
    return static_cast<CFDataRef>(CFAutorelease(d));
}

std::string RootPath(const std::string& fixedPath) {
    // Joins the two as they are and adds no slash.
    return std::string(QV_ROOT_PREFIX) + fixedPath;
}

CFStringRef Lowercased(CFStringRef s) {
    if (s == nullptr) {
        return nullptr;
    }
    CFMutableStringRef m = CFStringCreateMutableCopy(nullptr, 0, s);
    CFStringLowercase(m, nullptr);
    return static_cast<CFStringRef>(CFAutorelease(m));
}

// Neighbouring separators give empty parts: "a,,b" has three. Without a separator the whole string
// is the one part.
CFArrayRef Split(CFStringRef s, CFStringRef separator) {
    if (s == nullptr || separator == nullptr) {
        return nullptr;
    }
    return static_cast<CFArrayRef>(
        CFAutorelease(CFStringCreateArrayBySeparatingStrings(nullptr, s, separator)));
}

bool ContainsCaseless(CFStringRef s, CFStringRef needle) {
    // An empty needle is ruled out here, so it never counts as contained.
    if (s == nullptr || needle == nullptr || CFStringGetLength(needle) == 0) {
        return false;
    }
    return CFStringFind(s, needle, kCFCompareCaseInsensitive).location != kCFNotFound;
}

CFStringRef StringFor(CFDictionaryRef d, CFStringRef key) {
    // Also checks the type of d itself, so a value that was merely cast to a dictionary gives
    // null.
    if (d == nullptr || key == nullptr || CFGetTypeID(d) != CFDictionaryGetTypeID()) {
        return nullptr;
    }
    CFTypeRef v = CFDictionaryGetValue(d, key);
    return v != nullptr && CFGetTypeID(v) == CFStringGetTypeID() ? static_cast<CFStringRef>(v) : nullptr;
}

CFBundleRef FrameworkBundle() {
    // Any class of the framework serves: they all live in its one image.
    return NSBundleForClass(&ADMSecureData::classObject());
}

CFStringRef PathOfURL(CFURLRef url) {
    char buf[PATH_MAX];
    // A path that does not fit in buf makes the call fail, which gives null and not a shortened
    // path.
    if (url == nullptr ||
        !CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(buf), sizeof buf)) {
        return nullptr;
    }
    return AutoString(std::string(buf));
}

} // namespace qv::dm
