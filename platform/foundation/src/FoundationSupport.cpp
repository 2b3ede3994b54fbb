// Small helpers the Foundation layer's files share.

#include "FoundationSupport.h"

#include <foundation/NSAutoreleasePool.h>

#include <vector>

namespace qv::foundation {

std::string UTF8(CFStringRef s) {
    if (s == nullptr) {
        return std::string();
    }
    if (const char* fast = CFStringGetCStringPtr(s, kCFStringEncodingUTF8)) {
        return fast;
    }
    CFIndex length = CFStringGetLength(s);
    CFIndex size = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 1));
    CFIndex used = 0;
    CFStringGetBytes(s, CFRangeMake(0, length), kCFStringEncodingUTF8, '?', false,
                     reinterpret_cast<UInt8*>(buffer.data()), size, &used);
    return std::string(buffer.data(), static_cast<size_t>(used));
}

CFStringRef CreateString(const std::string& utf8) {
    CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(utf8.data()),
                                            static_cast<CFIndex>(utf8.size()), kCFStringEncodingUTF8, false);
    if (s == nullptr) {
        s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(utf8.data()),
                                    static_cast<CFIndex>(utf8.size()), kCFStringEncodingISOLatin1, false);
    }
    return s;
}

CFStringRef AutoString(const std::string& utf8) {
    return static_cast<CFStringRef>(CFAutorelease(CreateString(utf8)));
}

} // namespace qv::foundation
