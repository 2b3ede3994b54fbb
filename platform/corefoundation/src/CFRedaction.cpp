// Masked copies of property-list values for logs.

#include <corefoundation/CFArray.h>
#include <corefoundation/CFDictionary.h>
#include <corefoundation/CFRedaction.h>

#include <string>
#include <vector>

const char kCFRedactionMask[] = "********";

namespace {

bool IsUpper(UniChar c) {
    return c >= 'A' && c <= 'Z';
}
bool IsLower(UniChar c) {
    return (c >= 'a' && c <= 'z') || c > 0x7F; // letters of other scripts count as lower case
}
bool IsDigit(UniChar c) {
    return c >= '0' && c <= '9';
}

// The key's last word, in lower case (ASCII letters only; a word with others never matches).
std::string LastWord(CFStringRef key) {
    CFIndex n = CFStringGetLength(key);
    std::string word, last;
    UniChar prev = 0;
    for (CFIndex i = 0; i < n; ++i) {
        UniChar c = CFStringGetCharacterAtIndex(key, i);
        UniChar next = i + 1 < n ? CFStringGetCharacterAtIndex(key, i + 1) : 0;
        if (!IsUpper(c) && !IsLower(c) && !IsDigit(c)) {
            if (!word.empty()) {
                last = word;
            }
            word.clear();
            prev = c;
            continue;
        }
        // "proxyPassword": a new word at the upper-case letter; "STKWiFi": the last capital of a run
        // that a lower-case letter follows starts one.
        bool boundary = !word.empty() && IsUpper(c) &&
                        (IsLower(prev) || IsDigit(prev) || (IsUpper(prev) && IsLower(next) && next <= 0x7F));
        if (boundary) {
            last = word;
            word.clear();
        }
        word += c <= 0x7F ? static_cast<char>(IsUpper(c) ? c - 'A' + 'a' : c) : '?';
        prev = c;
    }
    return word.empty() ? last : word;
}

CFTypeRef Mask() {
    return CFStringCreateWithCString(nullptr, kCFRedactionMask, kCFStringEncodingUTF8);
}

CFTypeRef Walk(CFTypeRef value, bool maskKeys, CFRedactionLeafCopier leaf, void* context, int depth) {
    if (value == nullptr) {
        return nullptr;
    }
    if (depth > 64) {
        return CFStringCreateWithCString(nullptr, "<too deep>", kCFStringEncodingUTF8);
    }
    CFTypeID type = CFGetTypeID(value);
    if (type == CFDictionaryGetTypeID()) {
        auto dict = static_cast<CFDictionaryRef>(value);
        CFIndex n = CFDictionaryGetCount(dict);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
        CFMutableDictionaryRef out = CFDictionaryCreateMutable(nullptr, n, &kCFTypeDictionaryKeyCallBacks,
                                                               &kCFTypeDictionaryValueCallBacks);
        for (CFIndex i = 0; i < n; ++i) {
            auto key = static_cast<CFStringRef>(keys[i]);
            CFTypeRef v = maskKeys && CFRedactionIsSecretKey(key)
                              ? Mask()
                              : Walk(values[i], maskKeys, leaf, context, depth + 1);
            if (v != nullptr) {
                CFDictionarySetValue(out, keys[i], v);
                CFRelease(v);
            }
        }
        return out;
    }
    if (type == CFArrayGetTypeID()) {
        auto array = static_cast<CFArrayRef>(value);
        CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
            CFTypeRef v = Walk(CFArrayGetValueAtIndex(array, i), maskKeys, leaf, context, depth + 1);
            if (v != nullptr) {
                CFArrayAppendValue(out, v);
                CFRelease(v);
            }
        }
        return out;
    }
    return leaf ? leaf(value, context) : CFRetain(value);
}

} // namespace

Boolean CFRedactionIsSecretKey(CFStringRef key) {
    if (key == nullptr || CFGetTypeID(key) != CFStringGetTypeID()) {
        return false;
    }
    static const char* const kWords[] = {"password", "passwd", "passphrase", "passcode", "pin",
                                         "pincode",  "psk",    "secret",     "key"};
    std::string last = LastWord(key);
    for (const char* w : kWords) {
        if (last == w) {
            return true;
        }
    }
    // A PIN spelt out: "personalIdentificationNumber", "Personal Identification Number".
    if (last == "number") {
        std::string letters;
        for (CFIndex i = 0; i < CFStringGetLength(key); ++i) {
            UniChar c = CFStringGetCharacterAtIndex(key, i);
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
                letters += static_cast<char>(c | 0x20);
            }
        }
        const std::string phrase = "identificationnumber";
        return letters.size() >= phrase.size() &&
               letters.compare(letters.size() - phrase.size(), phrase.size(), phrase) == 0;
    }
    return false;
}

CFTypeRef CFRedactionCopyValueWithLeaves(CFTypeRef value, Boolean maskSecretKeys, CFRedactionLeafCopier leaf,
                                         void* context) {
    return Walk(value, maskSecretKeys, leaf, context, 0);
}

CFTypeRef CFRedactionCopyValue(CFTypeRef value) {
    return Walk(value, true, nullptr, nullptr, 0);
}

CFStringRef CFRedactionCopyDescription(CFTypeRef value) {
    CFTypeRef safe = CFRedactionCopyValue(value);
    CFStringRef d = CFCopyDescription(safe);
    if (safe != nullptr) {
        CFRelease(safe);
    }
    return d;
}
