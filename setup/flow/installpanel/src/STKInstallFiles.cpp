// The host's files as the install options read them.

#include "STKInstallFiles.h"

#include <installpanel/STKCustomInstallOptionsReader.h>

#include <foundation/NSBundle.h>

#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <vector>

namespace stk {

// Helpers that find the host bundle's files and read typed values out of them. A path begins in
// HostBundlePath, which asks the options reader for the bundle, and grows in HostContentsPath; an
// empty string means no bundle, and the file checks answer false for it. CopyDictionaryAtPath
// turns a file into a dictionary, from which the typed getters take entries, so a missing
// dictionary, a missing key and a wrong type all look the same to the caller.
CFStringRef NewString(const std::string& utf8) {
    // The length comes from size(), so a NUL inside the text is kept; bytes that are not valid
    // UTF-8 give null.
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(utf8.data()),
                                   static_cast<CFIndex>(utf8.size()), kCFStringEncodingUTF8, false);
}

CFStringRef String(const std::string& utf8) {
    return NSAutorelease(NewString(utf8));
}

bool IsString(CFTypeRef value) {
    return value != nullptr && CFGetTypeID(value) == CFStringGetTypeID();
}
bool IsArray(CFTypeRef value) {
    return value != nullptr && CFGetTypeID(value) == CFArrayGetTypeID();
}
bool IsDictionary(CFTypeRef value) {
    return value != nullptr && CFGetTypeID(value) == CFDictionaryGetTypeID();
}
bool IsNumber(CFTypeRef value) {
    return value != nullptr && CFGetTypeID(value) == CFNumberGetTypeID();
}

CFStringRef StringFor(CFDictionaryRef dict, CFStringRef key) {
    CFTypeRef v = dict != nullptr ? CFDictionaryGetValue(dict, key) : nullptr;
    return IsString(v) ? static_cast<CFStringRef>(v) : nullptr;
}
CFArrayRef ArrayFor(CFDictionaryRef dict, CFStringRef key) {
    CFTypeRef v = dict != nullptr ? CFDictionaryGetValue(dict, key) : nullptr;
    return IsArray(v) ? static_cast<CFArrayRef>(v) : nullptr;
}
CFDictionaryRef DictionaryFor(CFDictionaryRef dict, CFStringRef key) {
    CFTypeRef v = dict != nullptr ? CFDictionaryGetValue(dict, key) : nullptr;
    return IsDictionary(v) ? static_cast<CFDictionaryRef>(v) : nullptr;
}

std::optional<bool> BoolFor(CFDictionaryRef dict, CFStringRef key) {
    CFTypeRef v = dict != nullptr ? CFDictionaryGetValue(dict, key) : nullptr;
    // Core Foundation gives booleans and numbers different type IDs, so a property list's true and
    // its integer 1 take separate branches here.
    if (v != nullptr && CFGetTypeID(v) == CFBooleanGetTypeID()) {
        return CFBooleanGetValue(static_cast<CFBooleanRef>(v));
    }
    if (IsNumber(v)) {
        long long n = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongLongType, &n);
        return n != 0;
    }
    return std::nullopt;
}

bool ArrayContains(CFArrayRef array, CFTypeRef value) {
    return array != nullptr && value != nullptr &&
           CFArrayContainsValue(array, CFRangeMake(0, CFArrayGetCount(array)), value);
}

std::string Extension(CFStringRef name) {
    std::string text = Text(name);
    size_t dot = text.rfind('.');
    // For "X.pg" the dot is at 1 and the text from 2 on is "pg". A "/" after the dot means the dot
    // belongs to a folder, as in "v1.2/readme", which has no extension.
    if (dot == std::string::npos || dot == 0 || dot + 1 == text.size() ||
        text.find('/', dot) != std::string::npos) {
        return "";
    }
    return text.substr(dot + 1);
}

bool HasExtension(CFStringRef name, const char* extension) {
    return Extension(name) == extension;
}

std::string LastPathComponent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsPlainFileName(CFStringRef name) {
    if (!IsString(name)) {
        return false;
    }
    std::string text = Text(name);
    // A NUL would cut the name short once it is passed on as a C string, so the file opened would
    // not be the name tested here.
    return !text.empty() && text[0] != '.' && text.find('/') == std::string::npos &&
           text.find('\0') == std::string::npos;
}

std::string HostBundlePath() {
    CFBundleRef host = STKCustomInstallOptionsReader::hostBundle();
    if (host == nullptr) {
        return "";
    }
    CFURLRef url = CFBundleCopyBundleURL(host);
    std::string path;
    if (url != nullptr) {
        CFStringRef p = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
        path = Text(p);
        CFRelease(p);
        CFRelease(url);
    }
    // HostContentsPath appends "/Contents", so trailing slashes go; a bare "/" stays, or the path
    // would become the empty string that means no bundle.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string HostContentsPath(const char* relative) {
    std::string bundle = HostBundlePath();
    if (bundle.empty()) {
        return "";
    }
    std::string path = bundle + "/Contents";
    if (relative != nullptr && *relative != '\0') {
        path += "/";
        path += relative;
    }
    return path;
}

CFDictionaryRef CopyDictionaryAtPath(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (path.empty() || !in) {
        return nullptr;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    CFPropertyListRef plist =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    CFRelease(data);
    // A property list's root may also be an array or a string; it is released here because the
    // caller gets null and has nothing to release.
    if (plist != nullptr && !IsDictionary(plist)) {
        CFRelease(plist);
        return nullptr;
    }
    return static_cast<CFDictionaryRef>(plist);
}

bool FileExists(const std::string& path) {
    struct stat st;
    // stat follows links, so a link counts by what it points to.
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool DirectoryExists(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

CFBundleRef OwnBundle() {
    return NSBundleForClass(&STKCustomInstallOptionsReader::classObject());
}

} // namespace stk
