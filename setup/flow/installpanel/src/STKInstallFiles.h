#pragma once
// What the install options read of the host's files: its folders, property lists, strings tables and
// scripts, and the plug-in's own bundle.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>

#include <optional>
#include <string>

namespace stk {

// Text in UTF-8 ("" for null), and a new string from UTF-8 (the caller owns it).
inline std::string Text(CFTypeRef value) {
    return qv::cf::UTF8(value);
}
CFStringRef NewString(const std::string& utf8);
// Autoreleased.
CFStringRef String(const std::string& utf8);

bool IsString(CFTypeRef value);
bool IsArray(CFTypeRef value);
bool IsDictionary(CFTypeRef value);
bool IsNumber(CFTypeRef value);
// The value of key when it has that type, else null (not owned).
CFStringRef StringFor(CFDictionaryRef dict, CFStringRef key);
CFArrayRef ArrayFor(CFDictionaryRef dict, CFStringRef key);
CFDictionaryRef DictionaryFor(CFDictionaryRef dict, CFStringRef key);
// A boolean entry (a number counts by being non-zero); none when absent or of another type.
std::optional<bool> BoolFor(CFDictionaryRef dict, CFStringRef key);
bool ArrayContains(CFArrayRef array, CFTypeRef value);

// The extension of a name: what follows its last "." when that dot is neither its first nor its last
// character ("X.pg" -> "pg", "Photo 2.0" -> "0", "Scan" -> "").
std::string Extension(CFStringRef name);
bool HasExtension(CFStringRef name, const char* extension);
std::string LastPathComponent(const std::string& path);

// A name that can only name a file in the folder it is looked up in: not empty, no "/", no NUL, not
// starting with "." (so neither "." nor ".." nor a hidden file).
bool IsPlainFileName(CFStringRef name);

// The host bundle's folder, its "Contents" and a folder or file in it ("" without a host bundle).
std::string HostBundlePath();
std::string HostContentsPath(const char* relative);

// A property-list file's dictionary (the caller owns it); null when it cannot be read or is none.
CFDictionaryRef CopyDictionaryAtPath(const std::string& path);
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

// The plug-in's own bundle (the code's own), not owned; null when it cannot be found.
CFBundleRef OwnBundle();

} // namespace stk
