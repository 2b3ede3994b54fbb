#pragma once
// Small helpers the framework's files share.

#include <corefoundation/CoreFoundation.h>

#include <cstddef>
#include <string>

namespace qv::dm {

std::string UTF8(CFStringRef s);          // empty for null
std::u16string Characters(CFStringRef s); // empty for null
CFStringRef AutoString(const std::string& utf8);
CFStringRef AutoString(const std::u16string& chars);
CFDataRef AutoData(const void* bytes, size_t n);
// The 16-byte MD5 digest; false when the digest cannot be computed.
bool MD5(const void* bytes, size_t n, unsigned char digest[16]);
// The path of one of the system's fixed paths under the root prefix.
std::string RootPath(const std::string& fixedPath);

} // namespace qv::dm
