#pragma once
// Small text helpers of the scan-destination classes.

#include <corefoundation/CoreFoundation.h>

#include <string>

namespace mvtext {

// A string of UTF-8 text (autoreleased).
inline CFStringRef Str(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                              static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false)));
}
inline std::string U8(CFTypeRef s) {
    return qv::cf::UTF8(s);
}
inline bool IsString(CFTypeRef v) {
    return v != nullptr && CFGetTypeID(v) == CFStringGetTypeID();
}
inline bool Empty(CFStringRef s) {
    return s == nullptr || CFStringGetLength(s) == 0;
}

} // namespace mvtext
