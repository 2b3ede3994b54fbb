#pragma once
// Log lines of the install options, in the plug-in framework's form: a format with "%@" for objects
// and the usual conversions for numbers and C strings, one line each.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>

#include <cstdio>
#include <string>
#include <type_traits>

namespace stk::log {

inline std::string Describe(CFTypeRef value) {
    if (value == nullptr) {
        return "(null)";
    }
    if (CFGetTypeID(value) == CFStringGetTypeID()) {
        return qv::cf::UTF8(value);
    }
    CFStringRef d = CFCopyDescription(value);
    std::string text = qv::cf::UTF8(d);
    CFRelease(d);
    return text;
}

template <typename T> std::string Piece(const T& value) {
    using U = std::remove_cv_t<std::remove_reference_t<T>>;
    if constexpr (std::is_arithmetic_v<U>) {
        return std::to_string(value);
    } else if constexpr (std::is_same_v<U, std::string>) {
        return value;
    } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
        return value != nullptr ? value : "(null)";
    } else {
        return Describe(static_cast<CFTypeRef>(value));
    }
}

inline void Write(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace stk::log

// Each conversion ("%@", "%d", "%s", "%llu", ...) takes the next argument as the argument's own type.
template <typename... Args> void Log(const char* format, const Args&... args) {
    const std::string pieces[] = {stk::log::Piece(args)..., std::string()};
    std::string line;
    size_t next = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            line.push_back(*p);
            continue;
        }
        if (p[1] == '%') {
            line.push_back('%');
            ++p;
            continue;
        }
        while (p[1] != '\0' && std::string("0123456789.-+ lhzjqt").find(p[1]) != std::string::npos) {
            ++p;
        }
        if (p[1] != '\0') {
            ++p;
        }
        if (next < sizeof...(Args)) {
            line += pieces[next++];
        }
    }
    stk::log::Write(line);
}
