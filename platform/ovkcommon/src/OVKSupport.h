#pragma once
// Small conversions the library's files share.

#include <corefoundation/CoreFoundation.h>

#include <string>

namespace ovk {

// The UTF-8 bytes of a string; empty for null or another kind of value.
std::string UTF8(CFTypeRef string);
// A new string from UTF-8 bytes (owned by the caller); invalid bytes become U+FFFD.
CFStringRef CreateString(const std::string& utf8);
// The same, autoreleased.
CFStringRef String(const std::string& utf8);
// The boolean value of a CFBoolean or CFNumber (anything else is false).
bool BoolValue(CFTypeRef value);

} // namespace ovk
