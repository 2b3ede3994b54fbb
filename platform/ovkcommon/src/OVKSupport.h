#pragma once
// Small conversions the library's files share.

#include <corefoundation/CoreFoundation.h>

#include <string>

namespace ovk {

// A new string from UTF-8 bytes (owned by the caller); invalid bytes become U+FFFD.
CFStringRef CreateString(const std::string& utf8);
// The same, autoreleased.
CFStringRef String(const std::string& utf8);
// The boolean value of a CFBoolean or CFNumber (anything else is false).
bool BoolValue(CFTypeRef value);

} // namespace ovk
