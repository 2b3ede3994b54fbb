#pragma once
// Property lists written out in the tests, as the device would send them.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSAutoreleasePool.h>

#include <string>

namespace airjointest {

// Reads an XML property list text (autoreleased; null on a parse error).
inline CFPropertyListRef Plist(const std::string& body) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
    CFDataRef data =
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(xml.data()), static_cast<CFIndex>(xml.size()));
    CFPropertyListRef p = CFPropertyListCreateWithData(
        nullptr, data, kCFPropertyListMutableContainersAndLeaves, nullptr, nullptr);
    CFRelease(data);
    return p ? CFAutorelease(p) : nullptr;
}

inline CFDictionaryRef Dict(const std::string& body) {
    return static_cast<CFDictionaryRef>(Plist(body));
}

inline std::string UTF8(CFTypeRef s) {
    return s == nullptr || CFGetTypeID(s) != CFStringGetTypeID() ? "<none>" : qv::cf::UTF8(s);
}

inline double Number(CFTypeRef n) {
    double d = -12345;
    if (n != nullptr && CFGetTypeID(n) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberDoubleType, &d);
    }
    return d;
}

} // namespace airjointest
