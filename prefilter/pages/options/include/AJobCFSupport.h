#pragma once
// Small conversions between UTF-8 text and the platform's strings and values, shared by the job
// options, the PPD layer and the job information.

#include "TPDFCFHolder.h"

#include <corefoundation/CFNumber.h>
#include <corefoundation/CFString.h>

#include <optional>
#include <string>

namespace jobcf {

// Null when the text is no UTF-8.
inline TPDFCFHolder<CFStringRef> MakeString(const char* text) {
    if (!text)
        return nullptr;
    return TPDFCFHolder<CFStringRef>::Adopt(CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8));
}

inline TPDFCFHolder<CFStringRef> MakeString(const std::string& text) {
    return MakeString(text.c_str());
}

// The UTF-8 form of a string (qv::cf::UTF8); nothing for null or for a value of another type.
inline std::optional<std::string> ToUTF8(CFTypeRef value) {
    if (!value || CFGetTypeID(value) != CFStringGetTypeID())
        return std::nullopt;
    return qv::cf::UTF8(value);
}

inline bool IsUTF8(const char* text) {
    return static_cast<bool>(MakeString(text));
}

} // namespace jobcf
