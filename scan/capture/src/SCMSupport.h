#pragma once
// Small helpers the framework's files share.

#include <corefoundation/CoreFoundation.h>

#include <string>

namespace qv::scm {

using qv::cf::UTF8;
CFStringRef AutoString(const std::string& utf8); // autoreleased; null when not UTF-8
// The value under key when it has the type; not owned, null otherwise.
CFStringRef StringFor(CFDictionaryRef d, CFStringRef key);
CFArrayRef ArrayFor(CFDictionaryRef d, CFStringRef key);
CFDictionaryRef DictionaryFor(CFArrayRef a, CFIndex i);
// The property-list dictionary stored at url (owned by the caller); null when missing, unreadable or
// not a dictionary.
CFDictionaryRef CopyDictionaryAtURL(CFURLRef url);
// A POSIX-domain error for errno value code, with the file path (owned by the caller).
CFErrorRef CreatePOSIXError(int code, const std::string& path);
// The environment variable when it is set to an absolute path, else home + "/" + fallback.
std::string UserFolder(const char* variable, const char* fallback);

} // namespace qv::scm
