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

inline std::string UTF8(CFTypeRef s) {
    if (s == nullptr || CFGetTypeID(s) != CFStringGetTypeID()) {
        return "(none)";
    }
    char buf[4096] = {};
    CFStringGetCString(static_cast<CFStringRef>(s), buf, sizeof buf, kCFStringEncodingUTF8);
    return buf;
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
