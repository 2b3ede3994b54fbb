// The system version, from the system version file.

#include <foundation/Gestalt.h>

#include <qv_config.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

// Answers the version selectors by reading ProductVersion from a property list on each call,
// without caching. The response is zeroed first, so a failing call with a non-null response leaves
// 0 there.
OSErr Gestalt(OSType selector, SInt32* response) {
    if (response != nullptr) {
        *response = 0;
    }
    if ((selector != gestaltSystemVersion && selector != gestaltSystemVersionMajor &&
         selector != gestaltSystemVersionMinor && selector != gestaltSystemVersionBugFix) ||
        response == nullptr) {
        return gestaltUndefSelectorErr;
    }
    std::ifstream in(QV_SYSTEM_VERSION_PLIST, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    CFRelease(data);
    const void* v = plist && CFGetTypeID(plist) == CFDictionaryGetTypeID()
                        ? CFDictionaryGetValue(static_cast<CFDictionaryRef>(plist), CFSTR("ProductVersion"))
                        : nullptr;
    // The dictionary still owns v, so its text is copied out before plist is released.
    std::string text = qv::cf::UTF8(v);
    if (plist != nullptr) {
        CFRelease(plist);
    }
    unsigned major = 0, minor = 0, bugfix = 0;
    // Two numbers are enough: "10.4" leaves bugfix at 0. A major above 99 would not fit the two
    // decimal digits packed below.
    if (std::sscanf(text.c_str(), "%u.%u.%u", &major, &minor, &bugfix) < 2 || major > 99) {
        return gestaltUndefSelectorErr;
    }
    // Single components are returned unclamped. The packed form has four bits each for minor and
    // bugfix, which stop at 15: 10.4.11 gives 0x104B, and 10.16.0 gives 0x10F0.
    if (selector != gestaltSystemVersion) {
        *response = static_cast<SInt32>(selector == gestaltSystemVersionMajor   ? major
                                        : selector == gestaltSystemVersionMinor ? minor
                                                                                : bugfix);
        return noErr;
    }
    *response = static_cast<SInt32>(((major / 10) << 12) | ((major % 10) << 8) | (std::min(minor, 15u) << 4) |
                                    std::min(bugfix, 15u));
    return noErr;
}
