/*
 * Finds the system version in a property list file and splits its text into major, minor and patch
 * numbers. current hands out an override if one is set, otherwise the value read from the file
 * once and kept. One lock covers both, so threads can ask and override at the same time.
 */
#include <wirelink/STKSystemVersion.h>

#include "WirelinkValues.h"

#include <qv_config.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

namespace {

std::mutex gLock;
std::optional<STKSystemVersion> gOverride;

STKSystemVersion ReadSystemVersion() {
    std::ifstream in(QV_SYSTEM_VERSION_PLIST, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that is missing or cannot be read yields no bytes and ends here too.
    if (bytes.empty()) {
        return {};
    }
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    CFPropertyListRef plist =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    CFRelease(data);
    STKSystemVersion v;
    if (plist != nullptr) {
        v = STKSystemVersion::parse(wirelink::UTF8(wirelink::StringAt(plist, CFSTR("ProductVersion"))));
        CFRelease(plist);
    }
    return v;
}

} // namespace

// "10.7.5" gives 10, 7 and 5. "10.7" leaves patch at its default, and "11.2b" stops at the letter
// with 11 and 2. Text that does not start with a digit gives the default version.
STKSystemVersion STKSystemVersion::parse(const std::string& text) {
    STKSystemVersion v;
    int* parts[] = {&v.major, &v.minor, &v.patch};
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) {
            if (i == 0) {
                return {};
            }
            break;
        }
        long n = 0;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
            n = n * 10 + (text[pos] - '0');
            // Checked after each digit, so n stays far below overflow; one oversized part rejects
            // the whole text.
            if (n > 99999) {
                return {};
            }
            ++pos;
        }
        *parts[i] = static_cast<int>(n);
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
        } else {
            break;
        }
    }
    return v;
}

STKSystemVersion STKSystemVersion::current() {
    std::lock_guard<std::mutex> guard(gLock);
    if (gOverride) {
        return *gOverride;
    }
    // Read on the first call that finds no override; later changes to the file are not seen.
    static const STKSystemVersion system = ReadSystemVersion();
    return system;
}

void STKSystemVersion::setOverride(const STKSystemVersion* version) {
    std::lock_guard<std::mutex> guard(gLock);
    if (version != nullptr) {
        gOverride = *version;
    } else {
        gOverride.reset();
    }
}
