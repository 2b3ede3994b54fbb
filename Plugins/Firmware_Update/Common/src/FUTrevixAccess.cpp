// Helpers of the device-services access layer.

#include <fwcommon/FUTrevixAccess.h>

namespace fwaccess {

// Null-tolerant string helpers whose results the caller must not release. LastComponent searches
// backwards for a slash: "a/b" gives "b", "b" stays whole and "a/" gives an empty string.
CFStringRef LastComponent(CFStringRef path) {
    if (path == nullptr) {
        return nullptr;
    }
    CFIndex length = CFStringGetLength(path);
    CFIndex start = 0;
    for (CFIndex i = length - 1; i >= 0; --i) {
        if (CFStringGetCharacterAtIndex(path, i) == '/') {
            start = i + 1;
            break;
        }
    }
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithSubstring(nullptr, path, CFRangeMake(start, length - start))));
}

// Returns the dictionary's own string, unretained; AutoCopy makes one that outlasts the entry.
CFStringRef StringValue(CFDictionaryRef d, CFStringRef key) {
    CFTypeRef v = d ? CFDictionaryGetValue(d, key) : nullptr;
    return v && CFGetTypeID(v) == CFStringGetTypeID() ? static_cast<CFStringRef>(v) : nullptr;
}

CFStringRef AutoCopy(CFStringRef s) {
    return s ? static_cast<CFStringRef>(CFAutorelease(CFStringCreateCopy(nullptr, s))) : nullptr;
}

} // namespace fwaccess
