#pragma once
// Small conversions between the plug-in's CF values and C++ ones.

#include <corefoundation/CoreFoundation.h>

#include <string>
#include <vector>

namespace wirelink {

// A string's UTF-8 bytes ("" for null or a value that is no string).
std::string UTF8(CFTypeRef s);
// A new string of UTF-8 bytes (bytes that are no UTF-8 are taken as Latin-1); the caller owns it.
CFStringRef CreateString(const std::string& s);
// Autoreleased forms.
CFStringRef String(const std::string& s);
CFNumberRef Number(long n);
CFNumberRef Number(double d);
// The value of a dictionary entry when it has the type; null otherwise.
CFStringRef StringAt(CFTypeRef dict, CFStringRef key);
CFNumberRef NumberAt(CFTypeRef dict, CFStringRef key);
CFDictionaryRef DictionaryAt(CFTypeRef dict, CFStringRef key);
bool BoolValue(CFTypeRef v); // a boolean or a number; false otherwise
long LongValue(CFTypeRef v); // 0 when no number
// A new error of the domain and code (the caller owns it).
CFErrorRef CreateError(CFStringRef domain, long code);
// A property-list file (at most 16 MB) as a dictionary (the caller owns it); null for anything else.
CFDictionaryRef CreateDictionaryWithContentsOfFile(const std::string& path);
// The format with each "%@" in turn replaced by the next value's text ("%%" is "%"); the values are
// never read as formats. Autoreleased.
CFStringRef FillFormat(CFStringRef format, const std::vector<CFStringRef>& values);

} // namespace wirelink
