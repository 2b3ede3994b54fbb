#pragma once
// Helpers shared by the device-model tests.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSAutoreleasePool.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <unistd.h>

namespace dmtest {

// A new string (autoreleased) from UTF-8.
inline CFStringRef S(const std::string& utf8) {
    CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(utf8.data()),
                                            static_cast<CFIndex>(utf8.size()), kCFStringEncodingUTF8, false);
    return static_cast<CFStringRef>(CFAutorelease(s));
}

inline std::string Text(CFStringRef s) {
    return s == nullptr ? "(null)" : qv::cf::UTF8(s);
}

// A new array (autoreleased) of the strings.
inline CFArrayRef Strings(std::initializer_list<const char*> items) {
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const char* s : items) {
        CFArrayAppendValue(a, S(s));
    }
    return static_cast<CFArrayRef>(CFAutorelease(a));
}

inline CFDataRef D(const std::string& bytes) {
    return static_cast<CFDataRef>(CFAutorelease(CFDataCreate(
        nullptr, reinterpret_cast<const UInt8*>(bytes.data()), static_cast<CFIndex>(bytes.size()))));
}

inline std::string Bytes(CFDataRef d) {
    return d ? std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(d)),
                           static_cast<size_t>(CFDataGetLength(d)))
             : std::string("(null)");
}

// Seconds since t.
inline double Since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string MakeTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/qvdevicemodel.XXXXXX";
    char* made = mkdtemp(templ.data());
    return made ? std::string(made) : std::string();
}

} // namespace dmtest
