// Extensions of arrays, data, dictionaries, errors and strings.

#include <devicemodel/ADMInfo.h>
#include <devicemodel/ADMSecureData.h>
#include <devicemodel/DMExtensions.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSDate.h>

#include "DMSupport.h"

#include <cctype>
#include <string>
#include <vector>

using qv::dm::AutoData;
using qv::dm::AutoString;
using qv::dm::Characters;
using qv::dm::UTF8;

namespace {

// Encodes and decodes base64 and hexadecimal, compares dictionaries, and builds and parses
// data-store paths, along with smaller helpers for arrays, errors and strings. The exported
// functions unpack Core Foundation arguments into C++ buffers, hand them to the helpers in the
// unnamed namespaces and wrap the result again, so new objects come back autoreleased. Decoders
// signal bad input with false, which the exported functions turn into null. Apart from constants
// the functions share no state, so they can be called in any order.
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and cuts them into four 6-bit indexes. The single byte 0x4D gives
// v = 0x4D0000, so indexes 19 and 16, and the text "TQ==".
std::string Base64(const UInt8* bytes, size_t n) {
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((n + 2) / 3 * 4);
    for (size_t i = 0; i < n; i += 3) {
        uint32_t v = static_cast<uint32_t>(bytes[i]) << 16;
        if (i + 1 < n) {
            v |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        }
        if (i + 2 < n) {
            v |= bytes[i + 2];
        }
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        // Missing bytes leave zero bits in v, which would read as 'A', so the padding is chosen by
        // the byte count and not by the value.
        out += i + 1 < n ? kBase64Alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < n ? kBase64Alphabet[v & 63] : '=';
    }
    return out;
}

// Gives -1 for "=" too, so DecodeBase64 has to handle padding before it calls this.
int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

bool IsSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Decodes base64 text as the extension's rules say; false when the text breaks them.
bool DecodeBase64(const std::string& text, std::vector<UInt8>& out) {
    // Every group, padded or not, takes four characters and gives at most three bytes, so this is
    // an upper bound for the output. White space in the text only makes it larger.
    size_t capacity = text.size() / 4 * 3;
    out.clear();
    out.reserve(capacity);
    int inGroup = 0; // data characters of the current group
    // Holds the group's characters six bits each, the first one highest. It is cleared after each
    // full group, so no more than 24 bits are in use.
    uint32_t bits = 0;
    int padding = 0; // "=" seen
    for (unsigned char c : text) {
        // Comes before the padding test, so white space is allowed anywhere, even between two "=".
        if (IsSpace(c)) {
            continue;
        }
        if (padding > 0) {
            // After the padding only white space, or the second "=" of a two-character group.
            if (c == '=' && inGroup == 2 && padding == 1) {
                padding = 2;
                continue;
            }
            return false;
        }
        if (c == '=') {
            // Two characters carry 12 bits: one byte and four spare bits that must be zero. "TQ=="
            // passes because Q is 16, while "TR==" fails because R is 17.
            if (inGroup == 2) {
                if ((bits & 0x0F) != 0) { // the bits of the second character below a whole byte
                    return false;
                }
                padding = 1;
                continue;
            }
            // Three characters carry 18 bits: two bytes and two spare bits, again required to be
            // zero, so that each byte sequence has just one accepted encoding.
            if (inGroup == 3) {
                if ((bits & 0x03) != 0) {
                    return false;
                }
                padding = 1;
                continue;
            }
            // A "=" after no or one character of a group fails, since six bits cannot make a byte.
            return false;
        }
        int v = Base64Value(c);
        if (v < 0) {
            return false;
        }
        bits = (bits << 6) | static_cast<uint32_t>(v);
        ++inGroup;
        if (inGroup == 4) {
            if (out.size() + 3 > capacity) {
                return false;
            }
            out.push_back(static_cast<UInt8>(bits >> 16));
            out.push_back(static_cast<UInt8>(bits >> 8));
            out.push_back(static_cast<UInt8>(bits));
            inGroup = 0;
            bits = 0;
        }
    }
    if (padding > 0) {
        if (inGroup == 2 && padding != 2) {
            return false; // a two-character group needs both "="
        }
        size_t bytes = inGroup == 2 ? 1 : 2;
        if (out.size() + bytes > capacity) {
            return false;
        }
        // Shifts the 12 or 18 bits up to where a full group would have them, so bytes come out as
        // above: "TQ" is 0x4D0, becomes 0x4D0000 and yields 0x4D.
        uint32_t full = inGroup == 2 ? bits << 12 : bits << 6;
        out.push_back(static_cast<UInt8>(full >> 16));
        if (bytes == 2) {
            out.push_back(static_cast<UInt8>(full >> 8));
        }
        return true;
    }
    // Empty or all-space text also gets here with inGroup 0 and succeeds with no bytes.
    return inGroup == 0; // ending inside a group without padding fails
}

// Writes the high half of each byte first, the order in which DecodeHex reads the digits back.
std::string Hex(const UInt8* bytes, size_t n) {
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out += QVHexDigit(bytes[i] >> 4, true);
        out += QVHexDigit(bytes[i] & 15, true);
    }
    return out;
}

// Takes digits in pairs, so a last unpaired character is not read: "4D5" gives the one byte 0x4D.
// On false, out may already hold the bytes before the bad pair, so callers must drop it.
bool DecodeHex(CFStringRef s, std::vector<UInt8>& out) {
    std::u16string chars = Characters(s);
    out.clear();
    for (size_t i = 0; i + 1 < chars.size(); i += 2) {
        int hi = QVHexDigitValue(chars[i]);
        int lo = QVHexDigitValue(chars[i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        out.push_back(static_cast<UInt8>(hi << 4 | lo));
    }
    return true;
}

bool Contains(CFArrayRef array, CFTypeRef value) {
    return CFArrayContainsValue(array, CFRangeMake(0, CFArrayGetCount(array)), value);
}

// Declared ahead because Matches and ValueMatches call each other.
bool Matches(CFDictionaryRef mine, CFDictionaryRef theirs, int depth);

// The type of mine picks the rule. An array must contain theirs, or each element of theirs when
// that is an array too; order and repeats do not count. So ["a","b"] matches "a" and
// ["b","a","a"], but "a" does not match ["a"]. Elements are compared by equality, without
// descending into them.
bool ValueMatches(CFTypeRef key, CFTypeRef mine, CFTypeRef theirs, int depth) {
    if (CFGetTypeID(mine) == CFArrayGetTypeID()) {
        CFArrayRef m = static_cast<CFArrayRef>(mine);
        if (CFGetTypeID(theirs) == CFArrayGetTypeID()) {
            CFArrayRef t = static_cast<CFArrayRef>(theirs);
            for (CFIndex i = 0; i < CFArrayGetCount(t); ++i) {
                if (!Contains(m, CFArrayGetValueAtIndex(t, i))) {
                    return false;
                }
            }
            // An empty array in theirs asks for nothing and so matches any array.
            return true;
        }
        return Contains(m, theirs);
    }
    if (CFGetTypeID(mine) == CFDictionaryGetTypeID()) {
        if (CFGetTypeID(theirs) == CFDictionaryGetTypeID()) {
            return Matches(static_cast<CFDictionaryRef>(mine), static_cast<CFDictionaryRef>(theirs),
                           depth + 1);
        }
        // A plain value set against a dictionary is looked for one level down under the same key:
        // with key "a", mine {"a": 1} matches theirs 1. The temporary dictionary lets Matches do
        // that lookup.
        CFDictionaryRef single = CFDictionaryCreate(nullptr, &key, &theirs, 1, &kCFTypeDictionaryKeyCallBacks,
                                                    &kCFTypeDictionaryValueCallBacks);
        bool answer = Matches(static_cast<CFDictionaryRef>(mine), single, depth + 1);
        CFRelease(single);
        return answer;
    }
    return CFEqual(mine, theirs);
}

// Property lists nest only so deep; a deeper (or self-containing) pair does not match.
constexpr int kMaxDepth = 64;

// Every entry of theirs must have a match in mine. Further entries in mine are ignored, and an
// empty theirs always matches within the depth limit.
bool Matches(CFDictionaryRef mine, CFDictionaryRef theirs, int depth) {
    if (depth > kMaxDepth) {
        return false;
    }
    CFIndex n = CFDictionaryGetCount(theirs);
    // The pointers are borrowed from theirs, so it must not change during the loop.
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(theirs, keys.data(), values.data());
    for (CFIndex i = 0; i < n; ++i) {
        const void* m = CFDictionaryGetValue(mine, keys[i]);
        // The depth is passed on unchanged; ValueMatches adds one when it goes down into a
        // dictionary.
        if (m == nullptr || !ValueMatches(keys[i], m, values[i], depth)) {
            return false;
        }
    }
    return true;
}

// Reads text at pos; true (and pos moved on) when it is there.
bool Expect(const std::u16string& s, size_t& pos, const std::u16string& text) {
    // compare throws when pos lies beyond the end of s. Both Expect and SkipSpace stop at the end
    // at the latest, which keeps pos valid. A remainder shorter than text simply compares unequal.
    if (s.compare(pos, text.size(), text) == 0) {
        pos += text.size();
        return true;
    }
    return false;
}

void SkipSpace(const std::u16string& s, size_t& pos) {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r')) {
        ++pos;
    }
}

// The opening texts end with the quote mark and kStepClose begins with one, so what lies between
// them is exactly the quoted name.
const std::u16string kDomainOpen = u"domain[@name=\"";
const std::u16string kItemOpen = u"item[@key=\"";
const std::u16string kStepClose = u"\"]";

// Reads a complete step opened by `open`; its quoted text goes to value.
bool ReadStep(const std::u16string& s, size_t& pos, const std::u16string& open, std::u16string& value) {
    // Reads on a copy, so pos moves only past a complete step and the caller can carry on from the
    // old place after a failure. value may have been written even then.
    size_t at = pos;
    SkipSpace(s, at);
    if (!Expect(s, at, open)) {
        return false;
    }
    size_t end = s.find(u'"', at);
    if (end == std::u16string::npos) {
        return false;
    }
    value = s.substr(at, end - at);
    // Goes back to the quote mark itself, because kStepClose includes it. The first quote mark
    // ends the text, so a name cannot contain one.
    at = end;
    if (!Expect(s, at, kStepClose)) {
        return false;
    }
    pos = at;
    return true;
}

} // namespace

// ---- mutable arrays ----
void com_qv_dmf_insertObject(CFMutableArrayRef array, id object, CFComparatorFunction sortFunction,
                             void* context) {
    if (array == nullptr || object == nullptr || sortFunction == nullptr) {
        return;
    }
    // Expects the array to be sorted by the same function already. The object goes before the
    // first element that sorts after it, hence behind its equals: 3 put into [1, 3, 5] lands at
    // index 2.
    CFIndex n = CFArrayGetCount(array);
    for (CFIndex i = 0; i < n; ++i) {
        if (sortFunction(CFArrayGetValueAtIndex(array, i), object, context) == kCFCompareGreaterThan) {
            CFArrayInsertValueAtIndex(array, i, object);
            return;
        }
    }
    CFArrayAppendValue(array, object);
}

// ---- data ----
CFDataRef com_qv_dmf_base64Data(CFDataRef data) {
    if (data == nullptr) {
        return nullptr;
    }
    // The result holds the ASCII characters as bytes with no terminating zero; empty data gives
    // empty data.
    std::string text = Base64(CFDataGetBytePtr(data), static_cast<size_t>(CFDataGetLength(data)));
    return AutoData(text.data(), text.size());
}

CFStringRef com_qv_dmf_base64String(CFDataRef data) {
    if (data == nullptr) {
        return nullptr;
    }
    return AutoString(Base64(CFDataGetBytePtr(data), static_cast<size_t>(CFDataGetLength(data))));
}

// Gives 0 for null data. The helper object is declared after the pool, so it is released before
// the pool drains; the hash is a plain number and outlives both.
uint64_t com_qv_dmf_MD5Hash(CFDataRef data) {
    if (data == nullptr) {
        return 0;
    }
    NSAutoreleasePool pool;
    NSRef<ADMSecureData*> secure = NSRef<ADMSecureData*>::adopt(ADMSecureData::alloc()->init());
    return secure->MD5HashForData(data);
}

// Looks for a zero byte at any position, not just the last one. Empty data has none.
bool com_qv_dmf_hasNULLTermination(CFDataRef data) {
    if (data == nullptr) {
        return false;
    }
    const UInt8* p = CFDataGetBytePtr(data);
    for (CFIndex i = 0; i < CFDataGetLength(data); ++i) {
        if (p[i] == 0) {
            return true;
        }
    }
    return false;
}

CFStringRef com_qv_dmf_hexadecimalRepresentationString(CFDataRef data) {
    if (data == nullptr) {
        return nullptr;
    }
    return AutoString(Hex(CFDataGetBytePtr(data), static_cast<size_t>(CFDataGetLength(data))));
}

// ---- dictionaries ----
bool com_qv_dmf_containsObjectsFromDictionary(CFDictionaryRef receiver, CFDictionaryRef other) {
    if (receiver == nullptr) {
        return false;
    }
    // Reached only with a receiver, so null against null is false, while a null other asks for
    // nothing and is true.
    if (other == nullptr) {
        return true;
    }
    return Matches(receiver, other, 0);
}

namespace {

// A dictionary value read as text, as a number's stringValue gives it; null for other values.
CFStringRef TextOf(CFTypeRef v) {
    if (v == nullptr) {
        return nullptr;
    }
    // The string still belongs to whoever holds v and is not retained here, whereas the text of a
    // number is a new object and is autoreleased.
    if (CFGetTypeID(v) == CFStringGetTypeID()) {
        return static_cast<CFStringRef>(v);
    }
    if (CFGetTypeID(v) == CFBooleanGetTypeID()) {
        return CFBooleanGetValue(static_cast<CFBooleanRef>(v)) ? CFSTR("1") : CFSTR("0");
    }
    if (CFGetTypeID(v) == CFNumberGetTypeID()) {
        return static_cast<CFStringRef>(CFAutorelease(CFCopyDescription(v)));
    }
    return nullptr;
}

} // namespace

// Each child's "name" property picks an entry of the receiver, whose text must equal the child's
// stringValue. Entries without a child are ignored, and a node without children matches any
// receiver.
bool com_qv_dmf_matchesModelInfoAlert(CFDictionaryRef receiver, ADMInfo* node) {
    if (node == nullptr || receiver == nullptr) {
        return false;
    }
    CFArrayRef children = node->allInfos();
    CFIndex n = children ? CFArrayGetCount(children) : 0;
    // More than a shortcut: two children with the same name would both find a single entry, and
    // this count refuses them.
    if (CFDictionaryGetCount(receiver) < n) {
        return false;
    }
    for (CFIndex i = 0; i < n; ++i) {
        ADMInfo* child = DMInfo(CFArrayGetValueAtIndex(children, i));
        CFDictionaryRef properties = child ? child->properties() : nullptr;
        // A missing child, property, entry or text turns into null along this chain and fails in
        // the one test below.
        CFTypeRef key = properties ? CFDictionaryGetValue(properties, CFSTR("name")) : nullptr;
        CFStringRef mine = key ? TextOf(CFDictionaryGetValue(receiver, key)) : nullptr;
        CFStringRef theirs = child ? child->stringValue() : nullptr;
        if (mine == nullptr || theirs == nullptr || !CFEqual(mine, theirs)) {
            return false;
        }
    }
    return true;
}

// ---- errors ----
id objectForKey(CFErrorRef error, CFStringRef key) {
    if (error == nullptr || key == nullptr) {
        return nullptr;
    }
    CFDictionaryRef info = CFErrorCopyUserInfo(error);
    if (info == nullptr) {
        return nullptr;
    }
    id value = CFDictionaryGetValue(info, key);
    // The value belongs to info, which is released next. Retaining and autoreleasing it keeps it
    // alive for the caller.
    if (value != nullptr) {
        CFAutorelease(CFRetain(value));
    }
    CFRelease(info);
    return value;
}

// ---- strings ----
CFStringRef com_qv_dmf_treatKeyStringAsFileName(CFStringRef s) {
    if (s == nullptr) {
        return nullptr;
    }
    // The empty key would encode to an empty name, so "_" stands for it. No other key can give
    // "_", since the rest become pairs of hexadecimal digits.
    if (CFStringGetLength(s) == 0) {
        return CFSTR("_");
    }
    return com_qv_dmf_hexadecimalRepresentationString(s);
}

// Reverses com_qv_dmf_treatKeyStringAsFileName. Names with a pair that is not hexadecimal, or
// whose bytes are not UTF-8, give null.
CFStringRef com_qv_dmf_treatFileNameStringAsKey(CFStringRef s) {
    if (s == nullptr) {
        return nullptr;
    }
    if (CFEqual(s, CFSTR("_"))) {
        return CFSTR("");
    }
    return com_qv_dmf_stringFromHexadecimalRepresentation(s);
}

// Encodes the UTF-8 bytes and not the characters, so "é" takes four digits for its two bytes.
CFStringRef com_qv_dmf_hexadecimalRepresentationString(CFStringRef s) {
    if (s == nullptr) {
        return nullptr;
    }
    std::string bytes = UTF8(s);
    return AutoString(Hex(reinterpret_cast<const UInt8*>(bytes.data()), bytes.size()));
}

// Null means a bad digit; an empty string gives empty data.
CFDataRef com_qv_dmf_dataFromHexadecimalRepresentation(CFStringRef s) {
    if (s == nullptr) {
        return nullptr;
    }
    std::vector<UInt8> bytes;
    if (!DecodeHex(s, bytes)) {
        return nullptr;
    }
    return AutoData(bytes.data(), bytes.size());
}

CFStringRef com_qv_dmf_stringFromHexadecimalRepresentation(CFStringRef s) {
    if (s == nullptr) {
        return nullptr;
    }
    std::vector<UInt8> bytes;
    if (!DecodeHex(s, bytes)) {
        return nullptr;
    }
    // Correct digits can still spell bytes that are not UTF-8. The string is then null and must
    // not reach CFAutorelease.
    CFStringRef text = CFStringCreateWithBytes(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()),
                                               kCFStringEncodingUTF8, false);
    return text ? static_cast<CFStringRef>(CFAutorelease(text)) : nullptr;
}

CFDateRef com_qv_dmf_dateUsingFormat(CFStringRef s, CFStringRef format) {
    return NSDate::dateWithStringCalendarFormat(s, format);
}

// Hashes the UTF-8 bytes without a terminator, so the answer equals that for data holding the same
// bytes. The pool frees that temporary data before returning.
uint64_t com_qv_dmf_MD5Hash(CFStringRef s) {
    if (s == nullptr) {
        return 0;
    }
    std::string bytes = UTF8(s);
    NSAutoreleasePool pool;
    return com_qv_dmf_MD5Hash(AutoData(bytes.data(), bytes.size()));
}

bool com_qv_dmf_isIPv4Adress(CFStringRef s) {
    return s != nullptr && CFStringFind(s, CFSTR("."), 0).location != kCFNotFound;
}

bool com_qv_dmf_isIPv6Adress(CFStringRef s) {
    return s != nullptr && CFStringFind(s, CFSTR(":"), 0).location != kCFNotFound;
}

// Compares text and not the address value: "fe80::1" passes, the same address written
// "fe80:0:0:0:0:0:0:1" does not. The anchored search can only find position 0.
bool com_qv_dmf_isIPv6LinkLocalAdress(CFStringRef s) {
    return s != nullptr &&
           CFStringFind(s, CFSTR("FE80::"), kCFCompareCaseInsensitive | kCFCompareAnchored).location == 0;
}

// The listed characters are legal in a URL but are escaped as well, so the result can serve as one
// component: "a b&c" becomes "a%20b%26c".
CFStringRef com_qv_dmf_stringByEncodingToURLNotation(CFStringRef s) {
    if (s == nullptr) {
        return nullptr;
    }
    CFStringRef escaped = CFURLCreateStringByAddingPercentEscapes(nullptr, s, nullptr, CFSTR(";/?:@&=+,"),
                                                                  kCFStringEncodingUTF8);
    // Tries again without the extra characters, and if that fails too the caller gets its own
    // string back unescaped.
    if (escaped == nullptr) {
        escaped =
            CFURLCreateStringByAddingPercentEscapes(nullptr, s, nullptr, nullptr, kCFStringEncodingUTF8);
    }
    if (escaped == nullptr) {
        return s;
    }
    return static_cast<CFStringRef>(CFAutorelease(escaped));
}

// Cuts at both ends only and leaves members inside the text alone. A null set cuts nothing, and
// text made up of members becomes empty.
CFStringRef com_qv_dmf_trimCharactersInSet(CFStringRef s, NSCharacterSet* set) {
    if (s == nullptr) {
        return nullptr;
    }
    std::u16string chars = Characters(s);
    size_t start = 0, end = chars.size();
    if (set != nullptr) {
        while (start < end && set->characterIsMember(chars[start])) {
            ++start;
        }
        // The bound is start, not 0, so the ends cannot cross once the first loop has used up all
        // the text.
        while (end > start && set->characterIsMember(chars[end - 1])) {
            --end;
        }
    }
    CFStringRef cut = CFStringCreateWithCharacters(
        nullptr, reinterpret_cast<const UniChar*>(chars.data() + start), static_cast<CFIndex>(end - start));
    return static_cast<CFStringRef>(CFAutorelease(cut));
}

CFDataRef com_qv_dmf_dataDecodedWithBase64(CFStringRef s) {
    if (s == nullptr) {
        return nullptr;
    }
    std::vector<UInt8> bytes;
    // Characters outside ASCII become bytes of 0x80 and above, which Base64Value rejects, so they
    // lead to null.
    if (!DecodeBase64(UTF8(s), bytes)) {
        return nullptr;
    }
    return AutoData(bytes.data(), bytes.size());
}

// ---- data-store paths ----
CFStringRef com_qv_dmf_dataStoreDomainName(CFStringRef path) {
    if (path == nullptr) {
        return nullptr;
    }
    std::u16string s = Characters(path);
    size_t pos = 0;
    // The domain must start at the first character; unlike com_qv_dmf_dataStoreKeyList, this skips
    // no leading space. What follows the closing quote mark is not examined.
    if (!Expect(s, pos, kDomainOpen)) {
        return nullptr;
    }
    size_t end = s.find(u'"', pos);
    if (end == std::u16string::npos || end == pos) {
        return nullptr;
    }
    return qv::dm::AutoString(s.substr(pos, end - pos));
}

// Collects the item keys in path order: domain[@name="d"]/item[@key="a"]/item[@key="b"] gives
// ["a", "b"].
CFArrayRef com_qv_dmf_dataStoreKeyList(CFStringRef path) {
    if (path == nullptr) {
        return nullptr;
    }
    std::u16string s = Characters(path);
    size_t pos = 0;
    SkipSpace(s, pos);
    // The domain step is optional. This test leaves pos alone so that ReadStep can read the step
    // whole; once begun, it must be complete and followed by "/".
    if (s.compare(pos, kDomainOpen.size(), kDomainOpen) == 0) {
        std::u16string domain;
        if (!ReadStep(s, pos, kDomainOpen, domain)) {
            return nullptr;
        }
        SkipSpace(s, pos);
        if (!Expect(s, pos, u"/")) {
            return nullptr;
        }
    }
    CFMutableArrayRef keys = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    // Autoreleased at once, so the early returns below need no release.
    CFAutorelease(keys);
    for (;;) {
        std::u16string key;
        // Text that is no item step ends the list but keeps the keys found so far, so a trailing
        // "/" is accepted. Other text directly after a step, without "/", gives null instead.
        if (!ReadStep(s, pos, kItemOpen, key)) {
            break;
        }
        if (key.empty()) {
            return nullptr;
        }
        CFArrayAppendValue(keys, qv::dm::AutoString(key));
        SkipSpace(s, pos);
        if (pos == s.size()) {
            break;
        }
        if (!Expect(s, pos, u"/")) {
            return nullptr;
        }
    }
    // A path without items gives null, so callers never see an empty array.
    return CFArrayGetCount(keys) > 0 ? keys : nullptr;
}

// Writes the form that kItemOpen and kStepClose describe. The key goes in unchanged, so only a
// non-empty key without a quote mark can be read back.
CFStringRef com_qv_dmf_stringByConvertingToDataStoreItemPath(CFStringRef key) {
    if (key == nullptr) {
        return nullptr;
    }
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("item[@key=\"%@\"]"), key)));
}

// The counterpart for the domain step, which com_qv_dmf_dataStoreDomainName reads under the same
// conditions.
CFStringRef com_qv_dmf_stringByConvertingToDataStoreDomainName(CFStringRef name) {
    if (name == nullptr) {
        return nullptr;
    }
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("domain[@name=\"%@\"]"), name)));
}

// A null key becomes item[@key=""], a step that com_qv_dmf_dataStoreKeyList refuses.
CFStringRef com_qv_dmf_stringByAppendingDataStorePathComponent(CFStringRef path, CFStringRef key) {
    if (path == nullptr) {
        return nullptr;
    }
    return static_cast<CFStringRef>(CFAutorelease(
        CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@/%@"), path,
                                 com_qv_dmf_stringByConvertingToDataStoreItemPath(key ? key : CFSTR("")))));
}

bool com_qv_dmf_isValidDataStoreKey(CFStringRef key) {
    if (key == nullptr) {
        return false;
    }
    // Counts UTF-16 units, so a character outside the basic plane uses two of the 100.
    CFIndex n = CFStringGetLength(key);
    return n >= 1 && n <= 100;
}
