/*
 * Converts between Core Foundation values and C++ strings and numbers, reads typed dictionary
 * entries, loads property lists and fills message formats. Readers check the CF type first and
 * fall back to an empty, zero, false or null result, so lookups can be chained without checks
 * between them. Functions named Create hand the caller a reference to release, while String,
 * Number and FillFormat return autoreleased objects.
 */
#include "WirelinkValues.h"

#include <foundation/NSAutoreleasePool.h>

#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace wirelink {

std::string UTF8(CFTypeRef value) {
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) {
        return "";
    }
    auto s = static_cast<CFStringRef>(value);
    CFIndex length = CFStringGetLength(s), used = 0;
    // With no buffer, this pass only counts the bytes: "é" has length 1 but needs 2 in UTF-8. The
    // '?' stands in for a character that cannot be converted, such as a lone surrogate, which
    // would otherwise end the conversion early.
    CFStringGetBytes(s, CFRangeMake(0, length), kCFStringEncodingUTF8, '?', false, nullptr, 0, &used);
    std::string out(static_cast<size_t>(used), '\0');
    CFStringGetBytes(s, CFRangeMake(0, length), kCFStringEncodingUTF8, '?', false,
                     reinterpret_cast<UInt8*>(out.data()), used, &used);
    out.resize(static_cast<size_t>(used));
    return out;
}

CFStringRef CreateString(const std::string& s) {
    auto bytes = reinterpret_cast<const UInt8*>(s.data());
    auto n = static_cast<CFIndex>(s.size());
    CFStringRef made = CFStringCreateWithBytes(nullptr, bytes, n, kCFStringEncodingUTF8, false);
    // Latin-1 gives every byte a character, so text that is not valid UTF-8 still yields a string.
    return made != nullptr ? made
                           : CFStringCreateWithBytes(nullptr, bytes, n, kCFStringEncodingISOLatin1, false);
}

CFStringRef String(const std::string& s) {
    return static_cast<CFStringRef>(CFAutorelease(CreateString(s)));
}

CFNumberRef Number(long n) {
    return static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberLongType, &n)));
}

CFNumberRef Number(double d) {
    return static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberDoubleType, &d)));
}

namespace {
// The result is borrowed from the dictionary: retain it if it must outlive that dictionary.
CFTypeRef At(CFTypeRef dict, CFStringRef key, CFTypeID type) {
    if (dict == nullptr || CFGetTypeID(dict) != CFDictionaryGetTypeID()) {
        return nullptr;
    }
    CFTypeRef v = CFDictionaryGetValue(static_cast<CFDictionaryRef>(dict), key);
    return v != nullptr && CFGetTypeID(v) == type ? v : nullptr;
}
} // namespace

CFStringRef StringAt(CFTypeRef dict, CFStringRef key) {
    return static_cast<CFStringRef>(At(dict, key, CFStringGetTypeID()));
}

CFNumberRef NumberAt(CFTypeRef dict, CFStringRef key) {
    return static_cast<CFNumberRef>(At(dict, key, CFNumberGetTypeID()));
}

CFDictionaryRef DictionaryAt(CFTypeRef dict, CFStringRef key) {
    return static_cast<CFDictionaryRef>(At(dict, key, CFDictionaryGetTypeID()));
}

bool BoolValue(CFTypeRef v) {
    if (v == nullptr) {
        return false;
    }
    // CFBoolean is a type of its own, not a CFNumber, so LongValue would give 0 even for true.
    if (CFGetTypeID(v) == CFBooleanGetTypeID()) {
        return CFBooleanGetValue(static_cast<CFBooleanRef>(v));
    }
    return LongValue(v) != 0;
}

long LongValue(CFTypeRef v) {
    long n = 0;
    if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongType, &n);
    }
    return n;
}

CFErrorRef CreateError(CFStringRef domain, long code) {
    return CFErrorCreate(nullptr, domain, code, nullptr);
}

CFDictionaryRef CreateDictionaryWithContentsOfFile(const std::string& path) {
    struct stat st {};
    // Checked before opening, since opening a FIFO could block. A file of exactly 16 MB still
    // passes.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 16 * 1024 * 1024) {
        return nullptr;
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    CFPropertyListRef plist =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    CFRelease(data);
    // A property list's root may also be an array or a string; it is released here because the
    // caller gets null.
    if (plist != nullptr && CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        CFRelease(plist);
        return nullptr;
    }
    return static_cast<CFDictionaryRef>(plist);
}

CFStringRef FillFormat(CFStringRef format, const std::vector<CFStringRef>& values) {
    std::string f = UTF8(format), out;
    size_t next = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] == '%' && i + 1 < f.size() && f[i + 1] == '@') {
            // Values go to the output, which is not scanned again, so a "%@" inside one stays as
            // text. Missing values become empty: "%@ of %@" with only "2" gives "2 of ".
            out += next < values.size() ? UTF8(values[next]) : std::string();
            ++next;
            ++i;
        } else if (f[i] == '%' && i + 1 < f.size() && f[i + 1] == '%') {
            out += '%';
            ++i;
        } else {
            // A '%' before another character, or at the end, is copied unchanged.
            out += f[i];
        }
    }
    return String(out);
}

} // namespace wirelink
