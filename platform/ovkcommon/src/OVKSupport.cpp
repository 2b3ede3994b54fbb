// Small conversions the library's files share.

#include "OVKSupport.h"

#include <foundation/NSObject.h>

namespace ovk {

std::string UTF8(CFTypeRef value) {
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) {
        return "";
    }
    auto s = static_cast<CFStringRef>(value);
    CFIndex length = CFStringGetLength(s);
    CFIndex size = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
    std::string out(static_cast<size_t>(size), '\0');
    CFIndex used = 0;
    CFStringGetBytes(s, CFRangeMake(0, length), kCFStringEncodingUTF8, '?', false,
                     reinterpret_cast<UInt8*>(out.data()), size, &used);
    out.resize(static_cast<size_t>(used));
    return out;
}

CFStringRef CreateString(const std::string& utf8) {
    CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(utf8.data()),
                                            static_cast<CFIndex>(utf8.size()), kCFStringEncodingUTF8, false);
    if (s == nullptr) {
        // Not UTF-8: keep what can be read, one replacement character for each bad byte.
        std::string cleaned;
        for (unsigned char c : utf8) {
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
        double d = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &d);
        return d != 0;
    }
    return false;
}

} // namespace ovk
