#pragma once
// Helpers shared by the Foundation tests.

#include <corefoundation/CoreFoundation.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

inline CFStringRef NewString(const std::string& s) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                   static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false);
}

// A fresh folder under the temporary directory, removed by the test's own cleanup.
inline std::string MakeTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/qvfoundation.XXXXXX";
    char* made = mkdtemp(templ.data());
    return made ? std::string(made) : std::string();
}
