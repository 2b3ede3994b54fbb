#pragma once
// Small helpers the framework's files share.

#include <corefoundation/CoreFoundation.h>

#include <cstddef>
#include <string>

namespace qv::dm {

using qv::cf::UTF8;
std::u16string Characters(CFStringRef s); // empty for null
CFStringRef AutoString(const std::string& utf8);
CFStringRef AutoString(const std::u16string& chars);
CFDataRef AutoData(const void* bytes, size_t n);
// The path of one of the system's fixed paths under the root prefix.
std::string RootPath(const std::string& fixedPath);
// Lower case (autoreleased); null for null.
CFStringRef Lowercased(CFStringRef s);
// The parts between the separators (autoreleased); null for null.
CFArrayRef Split(CFStringRef s, CFStringRef separator);
// needle occurs in s, without regard to case; NO when either is null or needle is empty.
bool ContainsCaseless(CFStringRef s, CFStringRef needle);
// The string under key in the dictionary (not owned), or null when missing or no string.
CFStringRef StringFor(CFDictionaryRef d, CFStringRef key);
// The bundle of the framework (the one that holds its code); not owned, null when unknown.
CFBundleRef FrameworkBundle();
// A file's path in the file system (autoreleased) for a folder URL's path and a name.
CFStringRef PathOfURL(CFURLRef url);

} // namespace qv::dm
