#pragma once
// What the firmware update's tests share: texts and values, the activity log's lines.

#include <fwcommon/FUActivityLogger.h>

#include <foundation/NSAutoreleasePool.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fwtest {

inline std::string Text(CFTypeRef s) {
    return s != nullptr && CFGetTypeID(s) == CFStringGetTypeID() ? qv::cf::UTF8(s) : "<none>";
}

inline long long Number(CFTypeRef n) {
    long long v = -1;
    if (n != nullptr && CFGetTypeID(n) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberLongLongType, &v);
    }
    return v;
}

// "[a,b]" of an array of texts, "<none>" for null.
inline std::string List(CFTypeRef a) {
    if (a == nullptr || CFGetTypeID(a) != CFArrayGetTypeID()) {
        return "<none>";
    }
    std::string out = "[";
    for (CFIndex i = 0; i < CFArrayGetCount(static_cast<CFArrayRef>(a)); ++i) {
        out += (i ? "," : "") + Text(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(a), i));
    }
    return out + "]";
}

inline CFStringRef S(const std::string& s) { // autoreleased
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                              static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false)));
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The messages of the activity log's entries (the text after each header), from byte offset on.
inline std::vector<std::string> LogMessages(size_t from = 0) {
    std::string all = ReadFile(fwlog::LogPath());
    std::vector<std::string> out;
    if (from > all.size()) {
        return out;
    }
    all = all.substr(from);
    size_t at = 0;
    while ((at = all.find('\n', at)) != std::string::npos) {
        size_t colon = all.find(": ", at);
        size_t next = all.find("\n", at + 1);
        // A header is a line feed, a date of 25 characters and ": "; messages may hold line feeds.
        while (next != std::string::npos &&
               !(next + 28 <= all.size() && all.compare(next + 26, 2, ": ") == 0 && all[next + 5] == '-' &&
                 all[next + 14] == ':')) {
            next = all.find('\n', next + 1);
        }
        if (colon == std::string::npos) {
            break;
        }
        out.push_back(all.substr(colon + 2, (next == std::string::npos ? all.size() : next) - colon - 2));
        at = next == std::string::npos ? all.size() : next;
    }
    return out;
}

inline size_t LogSize() {
    return ReadFile(fwlog::LogPath()).size();
}

inline bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

} // namespace fwtest
