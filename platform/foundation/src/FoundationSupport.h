#pragma once
// Small helpers the Foundation layer's files share.

#include <corefoundation/CoreFoundation.h>

#include <string>

namespace qv::foundation {

using qv::cf::UTF8;
// A new string from UTF-8 (owned by the caller); bytes that are not UTF-8 are read as Latin-1.
CFStringRef CreateString(const std::string& utf8);
// The same, autoreleased.
CFStringRef AutoString(const std::string& utf8);

} // namespace qv::foundation
