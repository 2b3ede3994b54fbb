#pragma once
// Log: the plug-in framework's log function. A printf format and its arguments become one line of the
// setup host's log (STKPluginHost::writeLog; standard error without a host). "%@" prints an object
// (a CF value or an NSObject) through the redaction helper, so that no password, key, passphrase or
// PIN that a dictionary holds, at any depth, reaches the log (corefoundation/CFRedaction.h); the other
// conversions take numbers and C strings. Each argument is written by its own type, so a format that
// does not match its arguments prints oddly but never reads what was not passed.
//
//   Log("Device details: %@", request);
//   Log("%d of %d steps", index, count);
//
// Never pass a secret's own text: only the entries of a dictionary are masked.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>

#include <cstddef>
#include <string>
#include <type_traits>

struct STKLogArgument {
    enum Kind { kSigned, kUnsigned, kDouble, kText, kObject } kind;
    long long s = 0;
    unsigned long long u = 0;
    double d = 0;
    const char* text = nullptr;
    CFTypeRef object = nullptr;
};

// The formatted line (without a newline), with "%@" objects redacted.
std::string STKFormatLogLine(const char* format, const STKLogArgument* args, size_t count);
// Writes one line to the host's log (a newline is added).
void STKWriteLogLine(const std::string& line);

template <typename T> STKLogArgument STKMakeLogArgument(const T& value) {
    STKLogArgument a{STKLogArgument::kSigned};
    using U = std::remove_cv_t<std::remove_reference_t<T>>;
    if constexpr (std::is_same_v<U, bool>) {
        a.s = value ? 1 : 0;
    } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
        a.s = value;
    } else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) {
        a.kind = STKLogArgument::kUnsigned;
        a.u = static_cast<unsigned long long>(value);
    } else if constexpr (std::is_floating_point_v<U>) {
        a.kind = STKLogArgument::kDouble;
        a.d = value;
    } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*> ||
                         (std::is_array_v<U> &&
                          std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char>)) {
        a.kind = STKLogArgument::kText;
        a.text = value;
    } else if constexpr (std::is_same_v<U, std::string>) {
        a.kind = STKLogArgument::kText;
        a.text = value.c_str();
    } else if constexpr (qv::objc::IsObjectPointer<U>()) {
        a.kind = STKLogArgument::kObject;
        a.object = NSId(value);
    } else {
        static_assert(std::is_pointer_v<U>, "Log takes numbers, C strings and objects");
        a.kind = STKLogArgument::kObject;
        a.object = static_cast<CFTypeRef>(value);
    }
    return a;
}

template <typename... Args> void Log(const char* format, const Args&... args) {
    const STKLogArgument list[] = {STKMakeLogArgument(args)..., STKLogArgument{STKLogArgument::kText}};
    STKWriteLogLine(STKFormatLogLine(format, list, sizeof...(Args)));
}
