// Protocol introspection, the system's version, the user's locale and colour names.

#include <devicemodel/DMUtilities.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSCharacterSet.h>
#include <foundation/NSFileManager.h>
#include <foundation/NSLocale.h>
#include <foundation/NSValue.h>

#include <qv_config.h>

#include "DMSupport.h"

#include <cctype>
#include <mutex>
#include <string>

namespace {

// Protocols nest only so deep; adoption is never circular in practice.
constexpr int kMaxProtocolDepth = 64;

// Answers questions about protocols, the system version, the locale and colour names. The protocol
// functions first pass VersionGateOpen, which wants at least version 10.5, coded 0x1050; below
// that, or when no version can be read, they give empty or false answers. DMGetLocalSysVersion
// reads the version file on each call, while DMGetLocalSysVersionString keeps its first successful
// result for the process.
bool VersionGateOpen() {
    return DMGetLocalSysVersion() >= 0x1050;
}

// Lists adopted protocols before the protocol's own methods, each in reverse order: P with methods
// a and b, adopting Q with c, gives c, b, a. A protocol reached by two ways is listed twice.
void CollectSelectors(const NSProtocol* protocol, CFMutableArrayRef out, int depth) {
    if (protocol == nullptr || depth > kMaxProtocolDepth) {
        return;
    }
    const auto& adopted = protocol->adoptedProtocols();
    for (auto it = adopted.rbegin(); it != adopted.rend(); ++it) {
        CollectSelectors(*it, out, depth + 1);
    }
    const auto& own = protocol->requiredInstanceMethods();
    for (auto it = own.rbegin(); it != own.rend(); ++it) {
        CFArrayAppendValue(out, NSValueWithPointer(*it));
    }
}

// Walks the same tree as CollectSelectors but tries the protocol's own methods first and stops at
// the first hit. The depth limit ends the walk if adoption should run in a circle.
bool HasSelector(const NSProtocol* protocol, SEL selector, int depth) {
    if (protocol == nullptr || depth > kMaxProtocolDepth) {
        return false;
    }
    if (protocol->hasRequiredInstanceMethod(selector)) {
        return true;
    }
    for (const NSProtocol* p : protocol->adoptedProtocols()) {
        if (HasSelector(p, selector, depth + 1)) {
            return true;
        }
    }
    return false;
}

// The "ProductVersion" of the system version file, or empty.
std::string ReadProductVersion() {
    // Frees the path and file data on return; the answer is a std::string and so outlives the
    // pool.
    NSAutoreleasePool pool;
    CFStringRef path = qv::dm::AutoString(std::string(QV_SYSTEM_VERSION_PLIST));
    CFDataRef data = NSFileManager::defaultManager().contentsAtPath(path);
    if (data == nullptr) {
        return std::string();
    }
    std::string version;
    CFPropertyListRef plist =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    if (plist != nullptr) {
        if (CFGetTypeID(plist) == CFDictionaryGetTypeID()) {
            CFTypeRef v = CFDictionaryGetValue(static_cast<CFDictionaryRef>(plist), CFSTR("ProductVersion"));
            if (v != nullptr && CFGetTypeID(v) == CFStringGetTypeID()) {
                // Copied now, because v belongs to plist, which is released below.
                version = qv::dm::UTF8(static_cast<CFStringRef>(v));
            }
        }
        CFRelease(plist);
    }
    return version;
}

} // namespace

CFArrayRef DMGetObjCProtocolSelectors(const NSProtocol* protocol) {
    CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    // With the gate closed the array stays empty, so callers get an empty array and not null.
    if (VersionGateOpen()) {
        CollectSelectors(protocol, out, 0);
    }
    CFArrayRef answer = CFArrayCreateCopy(nullptr, out);
    CFRelease(out);
    return static_cast<CFArrayRef>(CFAutorelease(answer));
}

bool DMObjCProtocolsEqual(const NSProtocol* a, const NSProtocol* b) {
    return VersionGateOpen() && protocol_isEqual(a, b);
}

bool DMObjCProtocolHasSelector(const NSProtocol* protocol, SEL selector) {
    return VersionGateOpen() && selector != nullptr && HasSelector(protocol, selector, 0);
}

CFStringRef DMGetObjCProtocolName(const NSProtocol* protocol) {
    if (protocol == nullptr || !VersionGateOpen()) {
        return CFSTR("");
    }
    return NSStringFromProtocol(protocol);
}

CFStringRef DMGetLocalSysVersionString() {
    static std::mutex lock;
    static CFStringRef version = nullptr; // kept for the process
    std::lock_guard<std::mutex> guard(lock);
    // Only success is kept: after a failed read the next call tries again. The string is not the
    // caller's to release.
    if (version == nullptr) {
        std::string text = ReadProductVersion();
        if (!text.empty()) {
            version = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
        }
    }
    return version;
}

// Packs the version as one decimal digit per four bits, two of them for the major number: "10.5.8"
// gives 0x1058. Unreadable or malformed text gives 0, which is below any version the gate accepts.
uint32_t DMGetLocalSysVersion() {
    std::string text = ReadProductVersion();
    if (text.empty()) {
        return 0;
    }
    unsigned parts[3] = {0, 0, 0};
    size_t pos = 0;
    for (int i = 0; i < 3 && pos < text.size(); ++i) {
        // A part must start with a digit, so "10.x" gives 0. Text after a part's digits just ends
        // the parsing: "10.5b" counts as 10.5.
        if (!std::isdigit(static_cast<unsigned char>(text[pos]))) {
            return 0;
        }
        unsigned v = 0;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
            v = v * 10 + static_cast<unsigned>(text[pos] - '0');
            // Tested after every digit, so v cannot overflow however long the number is.
            if (v > 9999) {
                return 0;
            }
            ++pos;
        }
        parts[i] = v;
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
        } else {
            break;
        }
    }
    // The caps keep each part within its digits, so a large part cannot spill into the next higher
    // one: "10.15.7" gives 0x1097.
    unsigned major = parts[0] > 99 ? 99 : parts[0];
    unsigned minor = parts[1] > 9 ? 9 : parts[1];
    unsigned bugfix = parts[2] > 9 ? 9 : parts[2];
    return (major / 10) << 12 | (major % 10) << 8 | minor << 4 | bugfix;
}

// Takes the first preferred language in canonical form and writes it with hyphens, so "en_US"
// becomes "en-US". No languages, or an identifier of 64 bytes or more, gives null.
CFStringRef DMSystemLocaleString() {
    CFArrayRef languages = NSLocale::preferredLanguages();
    if (CFArrayGetCount(languages) == 0) {
        return nullptr;
    }
    CFStringRef id = NSLocale::canonicalLocaleIdentifierFromString(
        static_cast<CFStringRef>(CFArrayGetValueAtIndex(languages, 0)));
    if (id == nullptr) {
        return nullptr;
    }
    std::string text = qv::dm::UTF8(id);
    if (text.size() >= 64) {
        return nullptr;
    }
    for (char& c : text) {
        if (c == '_') {
            c = '-';
        }
    }
    return qv::dm::AutoString(text);
}

// Reduces a supply's name to the bare colour in lower-case letters: "Light Cyan Ink" becomes
// "light cyan" and then "lightcyan".
CFStringRef DMCanonicalColorName(CFStringRef name) {
    if (name == nullptr) {
        return nullptr;
    }
    std::u16string s = qv::dm::Characters(name);
    for (char16_t& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char16_t>(c - 'A' + 'a');
        }
    }
    CFMutableStringRef lowered = CFStringCreateMutable(nullptr, 0);
    CFStringAppendCharacters(lowered, reinterpret_cast<const UniChar*>(s.data()),
                             static_cast<CFIndex>(s.size()));
    CFStringLowercase(lowered, nullptr);
    // Each word has its leading space, so a name that is just "Ink" stays. This must come before
    // the letter filter, which drops the spaces the words are found by.
    for (CFStringRef word : {CFSTR(" ink"), CFSTR(" cartridge"), CFSTR(" toner"), CFSTR(" supply")}) {
        CFStringFindAndReplace(lowered, word, CFSTR(""), CFRangeMake(0, CFStringGetLength(lowered)),
                               kCFCompareCaseInsensitive);
    }
    std::u16string text = qv::dm::Characters(lowered);
    CFRelease(lowered);
    std::u16string letters;
    NSCharacterSet* isLetter = NSCharacterSet::letterCharacterSet();
    for (char16_t c : text) {
        // Drops digits, spaces and punctuation; a name without letters gives an empty string, not
        // null.
        if (isLetter->characterIsMember(c)) {
            letters += c;
        }
    }
    return qv::dm::AutoString(letters);
}
