#pragma once
// What the library's tests share.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSAutoreleasePool.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace ovktest {

// A string's text, "(none)" for null or another kind of value.
inline std::string UTF8(CFTypeRef s) {
    return s != nullptr && CFGetTypeID(s) == CFStringGetTypeID() ? qv::cf::UTF8(s) : "(none)";
}

inline CFStringRef Str(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
}

inline std::string WriteFile(const std::string& name, const std::string& text) {
    std::string path = ::testing::TempDir() + "/ovk-" + std::to_string(getpid()) + "-" + name;
    std::ofstream(path) << text;
    return path;
}

} // namespace ovktest
