/*
 * Inline helpers that move strings between std::string and Core Foundation dictionaries and
 * recognize USB URIs.
 */
#pragma once
// What both plug-ins of this folder share: reading the parameters and writing results.

#include <trevix/QVTrevix.h>

#include <corefoundation/CoreFoundation.h>

#include <string>

namespace trevix {

inline std::string StringParam(CFDictionaryRef params, CFStringRef key) {
    return qv::cf::UTF8(params ? CFDictionaryGetValue(params, key) : nullptr);
}

// Unlike a skipped entry, an empty value is stored as an empty string. Bytes that are not UTF-8
// leave the key untouched.
inline void PutString(CFMutableDictionaryRef d, CFStringRef key, const std::string& value) {
    CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(value.data()),
                                            static_cast<CFIndex>(value.size()), kCFStringEncodingUTF8, false);
    if (s != nullptr) {
        CFDictionarySetValue(d, key, s);
        CFRelease(s);
    }
}

inline bool IsUSBURI(const std::string& uri) {
    return uri.size() > 6 && (uri.compare(0, 6, "usb://") == 0 || uri.compare(0, 6, "USB://") == 0);
}

// The caller owns the result and must release it.
inline CFMutableDictionaryRef NewDictionary() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

} // namespace trevix
