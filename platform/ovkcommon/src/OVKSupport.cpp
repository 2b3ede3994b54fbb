// Small conversions the library's files share.

#include "OVKSupport.h"

#include <foundation/NSObject.h>

namespace ovk {

// Turns UTF-8 text into Core Foundation strings and loosely typed values into a bool. CreateString
// first converts the bytes as they are, cleans them only if that fails, and as a last resort gives
// an empty string; String hands on the same result for callers that do not release.
CFStringRef CreateString(const std::string& utf8) {
    CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(utf8.data()),
                                            static_cast<CFIndex>(utf8.size()), kCFStringEncodingUTF8, false);
    if (s == nullptr) {
        // Not UTF-8: keep what can be read, one replacement character for each bad byte.
        std::string cleaned;
        for (unsigned char c : utf8) {
            // Once the text as a whole is invalid, its good multi-byte characters are lost too: a
            // valid two-byte letter and one bad byte become three replacement characters.
            cleaned += c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string("\xEF\xBF\xBD");
        }
        s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(cleaned.data()),
                                    static_cast<CFIndex>(cleaned.size()), kCFStringEncodingUTF8, false);
    }
    return s != nullptr ? s : CFStringCreateCopy(nullptr, CFSTR(""));
}

CFStringRef String(const std::string& utf8) {
    return static_cast<CFStringRef>(CFAutorelease(CreateString(utf8)));
}

bool BoolValue(CFTypeRef value) {
    if (value == nullptr) {
        return false;
    }
    if (CFGetTypeID(value) == CFBooleanGetTypeID()) {
        return CFBooleanGetValue(static_cast<CFBooleanRef>(value));
    }
    if (CFGetTypeID(value) == CFNumberGetTypeID()) {
        // Read as a double so that 0.5 counts as true and is not cut to 0.
        double d = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &d);
        return d != 0;
    }
    return false;
}

} // namespace ovk
