// Strings: creation, reading, comparing, finding and changing, in UTF-16 code units.

#include "CFInternal.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <mutex>
#include <unordered_map>
#include <wctype.h>

// ---- helpers ----
static bool IsASCIICompatible(CFStringEncoding e) {
    // For text made only of bytes below 0x80, each of these encodings gives the same bytes, so a
    // single ASCII buffer can be handed out for whichever of them the caller names.
    return e == kCFStringEncodingASCII || e == kCFStringEncodingUTF8 || e == kCFStringEncodingISOLatin1 ||
           e == kCFStringEncodingWindowsLatin1 || e == kCFStringEncodingMacRoman;
}

static bool IsASCII(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (static_cast<unsigned char>(s[i]) >= 0x80) {
            return false;
        }
    }
    return true;
}

// The functions that change text get their target through this helper, so a string that is
// immutable, or an object that is not a string, turns the call into a no-op instead of an error.
static QVCFString* MutableString(CFMutableStringRef s) {
    auto* str = QVCast<QVCFString>(s, kQVTypeString);
    return str != nullptr && str->isMutable ? str : nullptr;
}

static QVCFString* StringOf(CFStringRef s) {
    return QVCast<QVCFString>(s, kQVTypeString);
}

bool QVIsString(CFTypeRef obj) {
    return obj != nullptr && CFGetTypeID(obj) == kQVTypeString;
}

// Returns a copy, which stays usable while the source string is changed afterwards. The changing
// functions rely on this when the replacement is the very string being edited. An object that is
// not a string reads as empty text.
std::u16string QVStringText(CFStringRef s) {
    auto* str = StringOf(s);
    return str ? std::u16string(reinterpret_cast<const char16_t*>(str->chars()), str->length())
               : std::u16string();
}

// Widens each byte to one code unit. The cast through unsigned char keeps bytes from 0x80 up from
// being sign-extended: 0xE9 becomes U+00E9, not U+FFE9. The pointer must not be null.
std::u16string QVASCII(const char* s) {
    std::u16string out;
    for (; *s; ++s) {
        out.push_back(static_cast<unsigned char>(*s));
    }
    return out;
}

// Writes one to four bytes per code point. An unpaired surrogate has no UTF-8 form and becomes
// U+FFFD, so this direction cannot fail, though such text does not survive a round trip.
std::string QVUTF16ToUTF8(const UniChar* chars, CFIndex length) {
    std::string out;
    out.reserve(static_cast<size_t>(length));
    for (CFIndex i = 0; i < length; ++i) {
        UTF32Char c = chars[i];
        // The bound on i + 1 comes before the read of the next unit, so a high surrogate at the
        // very end falls through to the U+FFFD branch.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && chars[i + 1] >= 0xDC00 &&
            chars[i + 1] <= 0xDFFF) {
            // For the pair D83D DE00 this gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which
            // the last branch below writes as F0 9F 98 80. The extra step of i skips the low half
            // just used.
            c = 0x10000 + ((c - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // U+00E9, for example, gives 0xC0 | 3 = C3 and then 0x80 | 0x29 = A9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

namespace qv::cf {

std::string UTF8(CFTypeRef string) {
    auto* str = QVIsString(string) ? StringOf(static_cast<CFStringRef>(string)) : nullptr;
    return str ? QVUTF16ToUTF8(str->chars(), str->length()) : std::string();
}

// Unlike UTF8, this tells "not a string" apart from empty text. Text with an embedded NUL is
// refused too, because a reader of a C string would stop there and see a shorter value.
std::optional<std::string> UTF8CString(CFTypeRef string) {
    if (!QVIsString(string)) {
        return std::nullopt;
    }
    std::string text = UTF8(string);
    if (text.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return text;
}

} // namespace qv::cf

// Decodes strictly first and falls back only when the input as a whole is not valid UTF-8. In the
// fallback each byte from 0x80 up becomes its own U+FFFD, also those of sequences that were valid:
// the bytes 41 C3 A9 FF give "A" followed by three U+FFFD.
std::u16string QVUTF8ToUTF16Lossy(const std::string& s) {
    std::u16string out;
    if (QVDecodeBytes(reinterpret_cast<const UInt8*>(s.data()), static_cast<CFIndex>(s.size()),
                      kCFStringEncodingUTF8, false, out)) {
        return out;
    }
    // The failed decode wrote to the same buffer argument, so it is emptied before the
    // byte-by-byte pass fills it.
    out.clear();
    for (unsigned char c : s) {
        out.push_back(c < 0x80 ? c : 0xFFFD);
    }
    return out;
}

// Copies the units, so the caller keeps its buffer. A null pointer or a length of zero or less
// gives an empty string rather than a failure; callers that must reject such input check it before
// coming here.
QVCFString* QVStringAlloc(const UniChar* chars, CFIndex length, bool isMutable) {
    auto* s = new QVCFString();
    s->isMutable = isMutable;
    if (chars != nullptr && length > 0) {
        s->text.assign(reinterpret_cast<const char16_t*>(chars), static_cast<size_t>(length));
    }
    return s;
}

QVCFString* QVStringFromUTF16(const std::u16string& text, bool isMutable) {
    auto* s = new QVCFString();
    s->isMutable = isMutable;
    s->text = text;
    return s;
}

QVCFString* QVStringFromUTF8(const std::string& text, bool isMutable) {
    return QVStringFromUTF16(QVUTF8ToUTF16Lossy(text), isMutable);
}

// Strict counterpart of QVStringFromUTF8: malformed input yields null instead of replacement
// characters, so the caller has to test the result.
QVCFString* QVStringFromUTF8Checked(const char* bytes, size_t length, bool isMutable) {
    std::u16string out;
    if (!QVDecodeBytes(reinterpret_cast<const UInt8*>(bytes), static_cast<CFIndex>(length),
                       kCFStringEncodingUTF8, false, out)) {
        return nullptr;
    }
    return QVStringFromUTF16(out, isMutable);
}

// Only contentsBlock is freed. The external pointer, and asciiPtr when it is not the string's own
// copy, point into that same block, so releasing them separately would free it twice.
QVCFString::~QVCFString() {
    if (contentsBlock != nullptr) {
        CFAllocatorDeallocate(contentsDeallocator, contentsBlock);
    }
}

// Must run before each edit of text. It moves borrowed characters into text and drops everything
// that described the old contents. Callers that take their new text from another string or buffer
// copy it first, since that source may be this string or the block released here.
void QVCFString::MakeOwned() {
    if (external != nullptr) {
        // The characters have to be copied before the block is deallocated below, because external
        // points into it.
        text.assign(reinterpret_cast<const char16_t*>(external), static_cast<size_t>(externalLength));
        external = nullptr;
        externalLength = 0;
    }
    if (contentsBlock != nullptr) {
        CFAllocatorDeallocate(contentsDeallocator, contentsBlock);
        contentsBlock = nullptr;
    }
    // The ASCII view may point into the block just freed and would not match the text after the
    // coming edit, so it is cleared even when the string already owned its characters.
    asciiPtr = nullptr;
    asciiCopy.clear();
}

bool QVCFString::Equal(const QVCFObject* other) const {
    // The cast is unchecked: the caller must already know that both objects are strings.
    // Comparison is by code unit, so a precomposed letter and the same letter with a combining
    // mark are different.
    auto* o = static_cast<const QVCFString*>(other);
    return length() == o->length() &&
           std::memcmp(chars(), o->chars(), static_cast<size_t>(length()) * sizeof(UniChar)) == 0;
}

CFHashCode QVCFString::Hash() const {
    // FNV-1a over the code units.
    UInt64 h = 1469598103934665603ULL;
    const UniChar* c = chars();
    // Reads through chars() and length(), as Equal does, so equal strings hash alike whether their
    // units are owned or borrowed. The multiplication wraps modulo 2^64 by design. The hash
    // follows the contents, so changing a mutable string changes it.
    for (CFIndex i = 0, n = length(); i < n; ++i) {
        h = (h ^ c[i]) * 1099511628211ULL;
    }
    return static_cast<CFHashCode>(h);
}

// ---- literals ----
namespace {
// Maps the bytes of a literal to its one string object. The lock guards the map; the strings in it
// are not changed after they are inserted.
struct ConstantTable {
    std::mutex lock;
    std::unordered_map<std::string, QVCFString*> strings;
};
ConstantTable& Constants() {
    static ConstantTable* table = new ConstantTable(); // never destroyed: literals are immortal
    return *table;
}
} // namespace

CFStringRef QVCFStringMakeConstant(const char* cStr) {
    if (cStr == nullptr) {
        cStr = "";
    }
    ConstantTable& table = Constants();
    // Held across both the lookup and the insertion. Without that, two threads asking for the same
    // literal at once could each build an object, and equal literals would no longer share one
    // pointer.
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.strings.find(cStr);
    if (it != table.strings.end()) {
        return it->second;
    }
    auto* s = new QVCFString(true);
    s->text = QVUTF8ToUTF16Lossy(cStr);
    if (IsASCII(cStr, std::strlen(cStr))) {
        s->asciiCopy = cStr;
        // Points into the object's own member, so it stays valid only while asciiCopy is left
        // alone. Here nothing alters it, since constants are not mutable.
        s->asciiPtr = s->asciiCopy.c_str();
    }
    table.strings.emplace(cStr, s);
    return s;
}

CFTypeID CFStringGetTypeID(void) {
    return kQVTypeString;
}

// ---- creation ----
static CFStringRef CreateFromBytes(const UInt8* bytes, CFIndex numBytes, CFStringEncoding encoding,
                                   bool external, bool isMutable) {
    std::u16string text;
    // A null pointer is accepted only with a count of zero. Negative counts are turned away in the
    // next test, before the decoder could see them.
    if (bytes == nullptr && numBytes != 0) {
        return nullptr;
    }
    if (numBytes < 0 || !QVDecodeBytes(bytes, numBytes, encoding, external, text)) {
        return nullptr;
    }
    return QVStringFromUTF16(text, isMutable);
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex numChars) {
    // Null characters are fine for an empty string, but a null pointer with a positive count is
    // refused here, because QVStringAlloc would quietly make an empty string of it.
    if (numChars < 0 || (chars == nullptr && numChars > 0)) {
        return nullptr;
    }
    return QVStringAlloc(chars, numChars, false);
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding) {
    if (cStr == nullptr) {
        return nullptr;
    }
    size_t n = std::strlen(cStr);
    auto* s = const_cast<QVCFString*>(static_cast<const QVCFString*>(CreateFromBytes(
        reinterpret_cast<const UInt8*>(cStr), static_cast<CFIndex>(n), encoding, false, false)));
    // Keeping the original bytes lets CFStringGetCStringPtr answer without converting. It is done
    // only for pure ASCII, where the bytes are the same in each encoding that function accepts.
    if (s != nullptr && IsASCIICompatible(encoding) && IsASCII(cStr, n)) {
        s->asciiCopy.assign(cStr, n);
        s->asciiPtr = s->asciiCopy.c_str();
    }
    return s;
}

CFStringRef CFStringCreateWithPascalString(CFAllocatorRef, ConstStringPtr pStr, CFStringEncoding encoding) {
    if (pStr == nullptr) {
        return nullptr;
    }
    // The first byte holds the length and the text follows it without a terminator: 03 61 62 63 is
    // "abc". The length therefore cannot exceed 255.
    return CreateFromBytes(pStr + 1, pStr[0], encoding, false, false);
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation) {
    return CreateFromBytes(bytes, numBytes, encoding, isExternalRepresentation, false);
}

CFStringRef CFStringCreateFromExternalRepresentation(CFAllocatorRef, CFDataRef data,
                                                     CFStringEncoding encoding) {
    if (data == nullptr) {
        return nullptr;
    }
    return CreateFromBytes(CFDataGetBytePtr(data), CFDataGetLength(data), encoding, true, false);
}

// Releases a caller's buffer when a NoCopy creation fails. The caller thus gives up the buffer
// whether or not it gets a string back, and must not free it again.
static void HandOver(void* block, CFAllocatorRef deallocator) {
    if (block != nullptr) {
        CFAllocatorDeallocate(deallocator, block);
    }
}

CFStringRef CFStringCreateWithCharactersNoCopy(CFAllocatorRef, const UniChar* chars, CFIndex numChars,
                                               CFAllocatorRef contentsDeallocator) {
    if (numChars < 0 || (chars == nullptr && numChars > 0)) {
        HandOver(const_cast<UniChar*>(chars), contentsDeallocator);
        return nullptr;
    }
    auto* s = new QVCFString();
    // With zero characters external stays null and the string reads its own empty text. The block
    // is still recorded below, so that it is released together with the string.
    if (numChars > 0) {
        s->external = chars;
        s->externalLength = numChars;
    }
    s->contentsBlock = const_cast<UniChar*>(chars);
    s->contentsDeallocator = contentsDeallocator;
    return s;
}

CFStringRef CFStringCreateWithCStringNoCopy(CFAllocatorRef, const char* cStr, CFStringEncoding encoding,
                                            CFAllocatorRef contentsDeallocator) {
    if (cStr == nullptr) {
        return nullptr;
    }
    // The bytes are decoded into the string's own text, so here "no copy" concerns ownership: the
    // block is kept until the string dies or is made owned, and for ASCII it also serves as the C
    // string view.
    size_t n = std::strlen(cStr);
    auto* s = const_cast<QVCFString*>(static_cast<const QVCFString*>(CreateFromBytes(
        reinterpret_cast<const UInt8*>(cStr), static_cast<CFIndex>(n), encoding, false, false)));
    if (s == nullptr) {
        HandOver(const_cast<char*>(cStr), contentsDeallocator);
        return nullptr;
    }
    if (IsASCIICompatible(encoding) && IsASCII(cStr, n)) {
        // Borrowed rather than copied: cStr is NUL-terminated and lives as long as contentsBlock,
        // which is set to the same buffer just below.
        s->asciiPtr = cStr;
    }
    s->contentsBlock = const_cast<char*>(cStr);
    s->contentsDeallocator = contentsDeallocator;
    return s;
}

CFStringRef CFStringCreateWithPascalStringNoCopy(CFAllocatorRef, ConstStringPtr pStr,
                                                 CFStringEncoding encoding,
                                                 CFAllocatorRef contentsDeallocator) {
    if (pStr == nullptr) {
        return nullptr;
    }
    auto* s = const_cast<QVCFString*>(
        static_cast<const QVCFString*>(CreateFromBytes(pStr + 1, pStr[0], encoding, false, false)));
    if (s == nullptr) {
        HandOver(const_cast<unsigned char*>(pStr), contentsDeallocator);
        return nullptr;
    }
    // No ASCII view is set, because the bytes of a Pascal string are not followed by a NUL and
    // CFStringGetCStringPtr must return a terminated string.
    s->contentsBlock = const_cast<unsigned char*>(pStr);
    s->contentsDeallocator = contentsDeallocator;
    return s;
}

CFStringRef CFStringCreateWithBytesNoCopy(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes,
                                          CFStringEncoding encoding, Boolean isExternalRepresentation,
                                          CFAllocatorRef contentsDeallocator) {
    auto* s = const_cast<QVCFString*>(static_cast<const QVCFString*>(
        CreateFromBytes(bytes, numBytes, encoding, isExternalRepresentation, false)));
    if (s == nullptr) {
        HandOver(const_cast<UInt8*>(bytes), contentsDeallocator);
        return nullptr;
    }
    // As the byte count is given separately, a NUL after the last byte cannot be assumed, so this
    // string gets no ASCII view either.
    s->contentsBlock = const_cast<UInt8*>(bytes);
    s->contentsDeallocator = contentsDeallocator;
    return s;
}

// Cuts a range to the string; false when it starts outside.
static bool ClampRange(CFIndex length, CFRange& r) {
    // A range that starts exactly at the end is valid and comes out empty, which is what lets an
    // insertion at the end work.
    if (r.location < 0 || r.location > length || r.length < 0) {
        return false;
    }
    // Compares with what is left instead of adding location and length, since that sum could
    // overflow for a huge length. With 5 units, the range {3, 10} becomes {3, 2}.
    if (r.length > length - r.location) {
        r.length = length - r.location;
    }
    return true;
}

CFStringRef CFStringCreateWithSubstring(CFAllocatorRef, CFStringRef str, CFRange range) {
    auto* s = StringOf(str);
    if (s == nullptr || !ClampRange(s->length(), range)) {
        return nullptr;
    }
    // Indexes are code units, so a range may cut a surrogate pair in two; each half is then kept
    // as an unpaired surrogate.
    return QVStringAlloc(s->chars() + range.location, range.length, false);
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef theString) {
    auto* s = StringOf(theString);
    if (s == nullptr) {
        return nullptr;
    }
    // A string over the caller's bytes is copied, so that the copy does not outlive them.
    if (!s->isMutable && s->external == nullptr && s->contentsBlock == nullptr) {
        // An immutable string that owns its text can stand for its own copy, so only the reference
        // count goes up and the caller still owes one release. A mutable string takes the copying
        // path below, since later edits must not show in the copy.
        return static_cast<CFStringRef>(CFRetain(s));
    }
    return QVStringAlloc(s->chars(), s->length(), false);
}

CFStringRef CFStringCreateWithFormat(CFAllocatorRef alloc, CFDictionaryRef formatOptions, CFStringRef format,
                                     ...) {
    va_list args;
    va_start(args, format);
    CFStringRef result = CFStringCreateWithFormatAndArguments(alloc, formatOptions, format, args);
    va_end(args);
    return result;
}

CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef, CFDictionaryRef, CFStringRef format,
                                                 va_list arguments) {
    if (StringOf(format) == nullptr) {
        return nullptr;
    }
    return QVStringFromUTF16(QVFormat(format, arguments));
}

CFMutableStringRef CFStringCreateMutable(CFAllocatorRef, CFIndex) {
    return QVStringAlloc(nullptr, 0, true);
}

CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef, CFIndex, CFStringRef theString) {
    auto* s = StringOf(theString);
    if (s == nullptr) {
        // A null source gives an empty mutable string, while an object of another type gives null.
        return theString == nullptr ? QVStringAlloc(nullptr, 0, true) : nullptr;
    }
    return QVStringAlloc(s->chars(), s->length(), true);
}

// ---- reading ----
CFIndex CFStringGetLength(CFStringRef theString) {
    auto* s = StringOf(theString);
    return s ? s->length() : 0;
}

// An index outside the text gives 0, which a caller cannot tell from a real U+0000 in the string
// without checking the length.
UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx) {
    auto* s = StringOf(theString);
    if (s == nullptr || idx < 0 || idx >= s->length()) {
        return 0;
    }
    return s->chars()[idx];
}

void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar* buffer) {
    auto* s = StringOf(theString);
    if (s == nullptr || buffer == nullptr || !ClampRange(s->length(), range)) {
        return;
    }
    // Copies the clamped range, so fewer units than asked for may be written, and no terminator is
    // added. The buffer needs room for the part of the range that lies inside the string.
    std::memcpy(buffer, s->chars() + range.location, static_cast<size_t>(range.length) * sizeof(UniChar));
}

const UniChar* CFStringGetCharactersPtr(CFStringRef theString) {
    auto* s = StringOf(theString);
    // The pointer belongs to the string and goes stale at its next change, as an edit may
    // reallocate or free the storage behind it.
    return s ? s->chars() : nullptr; // never null for a string, also an empty one
}

const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding) {
    auto* s = StringOf(theString);
    // Null is an ordinary answer here, given for non-ASCII text, mutable strings and strings made
    // without an ASCII view. Callers need CFStringGetCString as a fallback.
    if (s == nullptr || s->isMutable || s->asciiPtr == nullptr || !IsASCIICompatible(encoding)) {
        return nullptr;
    }
    return s->asciiPtr;
}

Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding) {
    auto* s = StringOf(theString);
    if (s == nullptr || buffer == nullptr || bufferSize <= 0) {
        return false;
    }
    CFIndex used = 0;
    // One byte is held back for the terminator. A loss byte of 0 asks for no substitution, so a
    // count below the full length means that a character did not fit or could not be encoded.
    CFIndex converted = CFStringGetBytes(theString, CFRangeMake(0, s->length()), encoding, 0, false,
                                         reinterpret_cast<UInt8*>(buffer), bufferSize - 1, &used);
    if (converted != s->length()) {
        // All or nothing: a partial conversion is hidden behind an empty C string, so a caller
        // that ignores the result does not read truncated text.
        buffer[0] = 0;
        return false;
    }
    buffer[used] = 0;
    return true;
}

Boolean CFStringGetPascalString(CFStringRef theString, StringPtr buffer, CFIndex bufferSize,
                                CFStringEncoding encoding) {
    auto* s = StringOf(theString);
    if (s == nullptr || buffer == nullptr || bufferSize <= 0) {
        return false;
    }
    CFIndex used = 0;
    // One byte goes to the length prefix, which can express at most 255. Longer encoded text
    // therefore fails even in a larger buffer.
    CFIndex room = std::min<CFIndex>(bufferSize - 1, 255);
    CFIndex converted =
        CFStringGetBytes(theString, CFRangeMake(0, s->length()), encoding, 0, false, buffer + 1, room, &used);
    if (converted != s->length()) {
        buffer[0] = 0;
        return false;
    }
    buffer[0] = static_cast<unsigned char>(used);
    return true;
}

// Parses from the start of the text with the C library, after converting the leading ASCII part.
static std::string LeadingASCII(CFStringRef str) {
    auto* s = StringOf(str);
    std::string out;
    if (s == nullptr) {
        return out;
    }
    // Stops at the first unit from 0x80 up, which could not be part of a number in any case.
    // Digits from other scripts are therefore not read.
    for (CFIndex i = 0; i < s->length() && s->chars()[i] < 0x80; ++i) {
        out.push_back(static_cast<char>(s->chars()[i]));
    }
    return out;
}

SInt32 CFStringGetIntValue(CFStringRef str) {
    std::string t = LeadingASCII(str);
    long long v = std::strtoll(t.c_str(), nullptr, 10);
    // strtoll skips leading white space, stops at the first character that does not fit and gives
    // 0 when there is no number: "12abc" is 12. The clamp pins values outside 32 bits, so
    // "3000000000" becomes 2147483647 instead of wrapping.
    return static_cast<SInt32>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

double CFStringGetDoubleValue(CFStringRef str) {
    std::string t = LeadingASCII(str);
    // strtod takes the decimal separator from the current C locale, so the result for "1.5"
    // depends on what the process has set.
    return std::strtod(t.c_str(), nullptr);
}

// ---- case mapping ----
static locale_t UnicodeLocale() {
    // Built once, on first use, and kept for the life of the process. It holds character classes
    // only and leaves the process locale untouched. Both spellings of the name are tried, as
    // systems differ; if neither exists the result is null and callers must cope.
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
        if (l == nullptr) {
            l = newlocale(LC_CTYPE_MASK, "C.utf8", nullptr);
        }
        return l;
    }();
    return loc;
}

// Maps one code point to one code point, so a letter whose other case takes several characters
// cannot expand. ASCII is handled without the locale and works even when UnicodeLocale returns
// null; other characters are then left as they are.
static UTF32Char MapCase(UTF32Char c, bool upper) {
    if (c < 0x80) {
        if (upper) {
            return (c >= 'a' && c <= 'z') ? c - 32 : c;
        }
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    }
    locale_t loc = UnicodeLocale();
    if (loc == nullptr) {
        return c;
    }
    wint_t m = upper ? towupper_l(static_cast<wint_t>(c), loc) : towlower_l(static_cast<wint_t>(c), loc);
    UTF32Char r = static_cast<UTF32Char>(m);
    // Keep the UTF-16 length unchanged so that indexes stay valid.
    if ((r >= 0x10000) != (c >= 0x10000) || (r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) {
        // A mapping that would cross between one and two UTF-16 units, or give no valid code
        // point, is dropped and the character stays as it was. MapCodePoints writes back into the
        // same slots and depends on this.
        return c;
    }
    return r;
}

// Applies a per-code-point mapping in place; lengths never change.
template <typename F> static void MapCodePoints(std::u16string& t, F f) {
    for (size_t i = 0; i < t.size(); ++i) {
        UTF32Char c = t[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
            UTF32Char cp = 0x10000 + ((c - 0xD800) << 10) + (t[i + 1] - 0xDC00);
            UTF32Char m = f(cp);
            // Splits the result into a pair again, which needs m to be at least 0x10000; MapCase
            // ensures that for such input. For 0x1F600 the halves are 0xD800 + 0x3D and 0xDC00 +
            // 0x200.
            t[i] = static_cast<char16_t>(0xD800 + ((m - 0x10000) >> 10));
            t[i + 1] = static_cast<char16_t>(0xDC00 + ((m - 0x10000) & 0x3FF));
            ++i;
        } else if (c < 0xD800 || c > 0xDFFF) {
            // Unpaired surrogates match neither branch, so they stay unchanged and are not passed
            // to the callback.
            t[i] = static_cast<char16_t>(f(c));
        }
    }
}

static std::u16string Folded(const UniChar* chars, CFIndex length) {
    std::u16string t(reinterpret_cast<const char16_t*>(chars), static_cast<size_t>(length));
    // Going to upper case and then to lower brings together letters that share a capital: U+03C2
    // and U+03C3 both rise to U+03A3 and come back as U+03C3. Lower case alone would keep them
    // apart.
    MapCodePoints(t, [](UTF32Char c) { return MapCase(MapCase(c, true), false); });
    return t;
}

// ---- comparing ----
static bool IsDigit(UniChar c) {
    return c >= '0' && c <= '9';
}

// Returns -1, 0 or 1 by the first difference; if one text is a prefix of the other, the shorter
// comes first. Order is by code unit, so characters stored as surrogate pairs sort before U+E000
// to U+FFFF.
static int CompareUnits(const char16_t* a, size_t na, const char16_t* b, size_t nb, bool numeric) {
    size_t i = 0, j = 0;
    while (i < na && j < nb) {
        if (numeric && IsDigit(a[i]) && IsDigit(b[j])) {
            // Two digit runs are compared by value without converting them, so their length is not
            // limited by an integer type. Leading zeros are skipped first, which makes "007" equal
            // to "7" and leaves a run of zeros with no digits at all, below any other number.
            size_t si = i, sj = j;
            while (si < na && a[si] == '0') {
                ++si;
            }
            while (sj < nb && b[sj] == '0') {
                ++sj;
            }
            size_t ei = si, ej = sj;
            while (ei < na && IsDigit(a[ei])) {
                ++ei;
            }
            while (ej < nb && IsDigit(b[ej])) {
                ++ej;
            }
            // Without leading zeros the longer run is the larger number: for "file9" and "file10"
            // the runs have 1 and 2 digits, so "file9" comes first. Only runs of equal length need
            // the digit loop.
            if (ei - si != ej - sj) {
                return ei - si < ej - sj ? -1 : 1;
            }
            for (size_t k = 0; k < ei - si; ++k) {
                if (a[si + k] != b[sj + k]) {
                    return a[si + k] < b[sj + k] ? -1 : 1;
                }
            }
            // Equal numbers may have taken up different amounts of text, so each index jumps to
            // the end of its own run.
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j] ? -1 : 1;
        }
        ++i;
        ++j;
    }
    if (i < na) {
        return 1;
    }
    if (j < nb) {
        return -1;
    }
    return 0;
}

CFComparisonResult CFStringCompareWithOptions(CFStringRef theString1, CFStringRef theString2,
                                              CFRange rangeToCompare, CFStringCompareFlags compareOptions) {
    auto* a = StringOf(theString1);
    auto* b = StringOf(theString2);
    if (a == nullptr || b == nullptr) {
        // At least one side is missing here, so a == b holds only when both are. A missing string
        // sorts before any real one.
        return a == b ? kCFCompareEqualTo : (a == nullptr ? kCFCompareLessThan : kCFCompareGreaterThan);
    }
    // The range applies to the first string only; the second is always compared whole. A range
    // that starts outside falls back to the entire first string.
    if (!ClampRange(a->length(), rangeToCompare)) {
        rangeToCompare = CFRangeMake(0, a->length());
    }
    std::u16string x(reinterpret_cast<const char16_t*>(a->chars()) + rangeToCompare.location,
                     static_cast<size_t>(rangeToCompare.length));
    std::u16string y(reinterpret_cast<const char16_t*>(b->chars()), static_cast<size_t>(b->length()));
    if (compareOptions & kCFCompareCaseInsensitive) {
        x = Folded(reinterpret_cast<const UniChar*>(x.data()), static_cast<CFIndex>(x.size()));
        y = Folded(reinterpret_cast<const UniChar*>(y.data()), static_cast<CFIndex>(y.size()));
    }
    int c =
        CompareUnits(x.data(), x.size(), y.data(), y.size(), (compareOptions & kCFCompareNumerically) != 0);
    // The cast relies on kCFCompareLessThan, kCFCompareEqualTo and kCFCompareGreaterThan being -1,
    // 0 and 1.
    return static_cast<CFComparisonResult>(c);
}

CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                   CFStringCompareFlags compareOptions) {
    return CFStringCompareWithOptions(theString1, theString2, CFRangeMake(0, CFStringGetLength(theString1)),
                                      compareOptions);
}

// ---- finding ----
Boolean CFStringFindWithOptions(CFStringRef theString, CFStringRef stringToFind, CFRange rangeToSearch,
                                CFStringCompareFlags searchOptions, CFRange* result) {
    auto* s = StringOf(theString);
    auto* f = StringOf(stringToFind);
    // The order of these tests matters: the range is clamped before the needle is measured against
    // it. An empty needle is never found, which FindAll needs in order to make progress.
    if (s == nullptr || f == nullptr || f->length() == 0 || !ClampRange(s->length(), rangeToSearch) ||
        f->length() > rangeToSearch.length) {
        return false;
    }
    const bool caseless = (searchOptions & kCFCompareCaseInsensitive) != 0;
    const bool backwards = (searchOptions & kCFCompareBackwards) != 0;
    const bool anchored = (searchOptions & kCFCompareAnchored) != 0;
    // Search works on copies of the range and the needle, so they can be folded. Folding keeps the
    // number of units, so a position in the copy is also a position in the original.
    std::u16string hay(reinterpret_cast<const char16_t*>(s->chars()) + rangeToSearch.location,
                       static_cast<size_t>(rangeToSearch.length));
    std::u16string needle(reinterpret_cast<const char16_t*>(f->chars()), static_cast<size_t>(f->length()));
    if (caseless) {
        hay = Folded(reinterpret_cast<const UniChar*>(hay.data()), static_cast<CFIndex>(hay.size()));
        needle = Folded(reinterpret_cast<const UniChar*>(needle.data()), static_cast<CFIndex>(needle.size()));
    }
    // The highest start at which the needle still fits: 10 units and a needle of 3 give 7. The
    // length test above keeps this unsigned subtraction from wrapping.
    const CFIndex last = static_cast<CFIndex>(hay.size() - needle.size());
    auto matchAt = [&](CFIndex i) { return hay.compare(static_cast<size_t>(i), needle.size(), needle) == 0; };
    CFIndex found = kCFNotFound;
    if (anchored) {
        // An anchored search tries a single position: the start of the range, or its end when
        // backwards is also set.
        CFIndex at = backwards ? last : 0;
        if (matchAt(at)) {
            found = at;
        }
    } else if (backwards) {
        // The index is signed, so the loop can end by going below 0 after position 0 has been
        // tried.
        for (CFIndex i = last; i >= 0; --i) {
            if (matchAt(i)) {
                found = i;
                break;
            }
        }
    } else {
        size_t p = hay.find(needle);
        if (p != std::u16string::npos) {
            found = static_cast<CFIndex>(p);
        }
    }
    if (found == kCFNotFound) {
        return false;
    }
    // Positions were counted from the start of the range, so its location is added back: a match
    // at 2 in a range that starts at 4 is reported at 6. When nothing is found, result is left
    // untouched.
    if (result != nullptr) {
        *result = CFRangeMake(rangeToSearch.location + found, f->length());
    }
    return true;
}

CFRange CFStringFind(CFStringRef theString, CFStringRef stringToFind, CFStringCompareFlags compareOptions) {
    CFRange r = CFRangeMake(kCFNotFound, 0);
    if (!CFStringFindWithOptions(theString, stringToFind, CFRangeMake(0, CFStringGetLength(theString)),
                                 compareOptions, &r)) {
        return CFRangeMake(kCFNotFound, 0);
    }
    return r;
}

// Every non-overlapping match, in text order.
static std::vector<CFRange> FindAll(CFStringRef theString, CFStringRef stringToFind, CFRange range,
                                    CFStringCompareFlags options) {
    std::vector<CFRange> found;
    if (!ClampRange(CFStringGetLength(theString), range)) {
        return found;
    }
    // The scan goes forward whatever the caller asked for. CFStringFindAndReplace depends on the
    // text order this gives.
    options &= ~static_cast<CFStringCompareFlags>(kCFCompareBackwards | kCFCompareAnchored);
    CFRange rest = range;
    CFRange r;
    while (rest.length > 0 && CFStringFindWithOptions(theString, stringToFind, rest, options, &r)) {
        found.push_back(r);
        // Searching resumes after the match, so "aa" in "aaaa" yields {0, 2} and {2, 2} but not
        // {1, 2}. With the range {2, 8} and a match {4, 3}, next is 7 and {7, 3} remains.
        CFIndex next = r.location + r.length;
        rest = CFRangeMake(next, range.location + range.length - next);
    }
    return found;
}

CFArrayRef CFStringCreateArrayWithFindResults(CFAllocatorRef, CFStringRef theString, CFStringRef stringToFind,
                                              CFRange rangeToSearch, CFStringCompareFlags compareOptions) {
    std::vector<CFRange> found = FindAll(theString, stringToFind, rangeToSearch, compareOptions);
    // No match gives null, not an empty array, so callers must test before counting.
    if (found.empty()) {
        return nullptr;
    }
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const CFRange& r : found) {
        // Each element is a data object holding the raw bytes of one CFRange, to be read back as
        // that struct. The array retains what is appended, so the local reference is released
        // straight away.
        CFDataRef d = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&r), sizeof r);
        CFArrayAppendValue(array, d);
        CFRelease(d);
    }
    return array;
}

Boolean CFStringHasPrefix(CFStringRef theString, CFStringRef prefix) {
    // An anchored search at position 0. An empty prefix gives false, because the search rejects an
    // empty needle.
    return CFStringFindWithOptions(theString, prefix, CFRangeMake(0, CFStringGetLength(theString)),
                                   kCFCompareAnchored, nullptr);
}

Boolean CFStringHasSuffix(CFStringRef theString, CFStringRef suffix) {
    return CFStringFindWithOptions(theString, suffix, CFRangeMake(0, CFStringGetLength(theString)),
                                   kCFCompareAnchored | kCFCompareBackwards, nullptr);
}

CFArrayRef CFStringCreateArrayBySeparatingStrings(CFAllocatorRef, CFStringRef theString,
                                                  CFStringRef separatorString) {
    auto* s = StringOf(theString);
    if (s == nullptr || StringOf(separatorString) == nullptr) {
        return nullptr;
    }
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFIndex start = 0;
    // Each match closes the part before it, so neighbouring separators yield empty parts. For
    // "a,,b" the matches are {1, 1} and {2, 1}, giving "a", then a part of length 2 - 2 = 0, and
    // "b" from the tail below.
    for (const CFRange& r : FindAll(theString, separatorString, CFRangeMake(0, s->length()), 0)) {
        CFStringRef part = QVStringAlloc(s->chars() + start, r.location - start, false);
        CFArrayAppendValue(array, part);
        CFRelease(part);
        start = r.location + r.length;
    }
    // The tail is added even when empty, so the array has one element more than there were
    // separators. Text without a separator comes back as a single part.
    CFStringRef part = QVStringAlloc(s->chars() + start, s->length() - start, false);
    CFArrayAppendValue(array, part);
    CFRelease(part);
    return array;
}

CFStringRef CFStringCreateByCombiningStrings(CFAllocatorRef, CFArrayRef theArray,
                                             CFStringRef separatorString) {
    if (theArray == nullptr) {
        return nullptr;
    }
    std::u16string out;
    std::u16string sep = QVStringText(separatorString);
    for (CFIndex i = 0, n = CFArrayGetCount(theArray); i < n; ++i) {
        if (i > 0) {
            out += sep;
        }
        // An element that is not a string adds no text but keeps its separator, so the positions
        // of the others still line up.
        out += QVStringText(static_cast<CFStringRef>(CFArrayGetValueAtIndex(theArray, i)));
    }
    return QVStringFromUTF16(out);
}

CFDataRef CFStringCreateExternalRepresentation(CFAllocatorRef, CFStringRef theString,
                                               CFStringEncoding encoding, UInt8 lossByte) {
    auto* s = StringOf(theString);
    if (s == nullptr) {
        return nullptr;
    }
    CFRange all = CFRangeMake(0, s->length());
    CFIndex size = 0;
    // The first pass has no buffer and only measures. It must cover the whole string; otherwise a
    // character cannot be encoded even with lossByte, and the result is null. The second pass
    // repeats the same arguments so that its output fits the measured size.
    if (CFStringGetBytes(theString, all, encoding, lossByte, true, nullptr, 0, &size) != s->length()) {
        return nullptr;
    }
    std::vector<UInt8> bytes(static_cast<size_t>(size));
    CFStringGetBytes(theString, all, encoding, lossByte, true, bytes.data(), size, &size);
    return CFDataCreate(nullptr, bytes.data(), size);
}

// ---- changing ----
void CFStringAppend(CFMutableStringRef theString, CFStringRef appendedString) {
    auto* s = MutableString(theString);
    auto* a = StringOf(appendedString);
    if (s == nullptr || a == nullptr) {
        return;
    }
    // Copied before the target is touched, so that appending a string to itself doubles it.
    std::u16string add(reinterpret_cast<const char16_t*>(a->chars()), static_cast<size_t>(a->length()));
    s->MakeOwned();
    s->text += add;
}

void CFStringAppendCharacters(CFMutableStringRef theString, const UniChar* chars, CFIndex numChars) {
    auto* s = MutableString(theString);
    if (s == nullptr || chars == nullptr || numChars <= 0) {
        return;
    }
    // The characters may lie inside the target's own storage, obtained from
    // CFStringGetCharactersPtr, so they are copied before that storage can move.
    std::u16string add(reinterpret_cast<const char16_t*>(chars), static_cast<size_t>(numChars));
    s->MakeOwned();
    s->text += add;
}

void CFStringAppendCString(CFMutableStringRef theString, const char* cStr, CFStringEncoding encoding) {
    auto* s = MutableString(theString);
    std::u16string add;
    if (s == nullptr || cStr == nullptr ||
        !QVDecodeBytes(reinterpret_cast<const UInt8*>(cStr), static_cast<CFIndex>(std::strlen(cStr)),
                       encoding, false, add)) {
        return;
    }
    s->MakeOwned();
    s->text += add;
}

void CFStringAppendPascalString(CFMutableStringRef theString, ConstStringPtr pStr,
                                CFStringEncoding encoding) {
    auto* s = MutableString(theString);
    std::u16string add;
    if (s == nullptr || pStr == nullptr || !QVDecodeBytes(pStr + 1, pStr[0], encoding, false, add)) {
        return;
    }
    s->MakeOwned();
    s->text += add;
}

void CFStringAppendFormat(CFMutableStringRef theString, CFDictionaryRef formatOptions, CFStringRef format,
                          ...) {
    va_list args;
    va_start(args, format);
    CFStringAppendFormatAndArguments(theString, formatOptions, format, args);
    va_end(args);
}

void CFStringAppendFormatAndArguments(CFMutableStringRef theString, CFDictionaryRef, CFStringRef format,
                                      va_list arguments) {
    auto* s = MutableString(theString);
    if (s == nullptr || StringOf(format) == nullptr) {
        return;
    }
    // Formatting runs before the edit, so the target may itself be one of the arguments and is
    // read with its old contents.
    std::u16string add = QVFormat(format, arguments);
    s->MakeOwned();
    s->text += add;
}

void CFStringReplace(CFMutableStringRef theString, CFRange range, CFStringRef replacement) {
    auto* s = MutableString(theString);
    if (s == nullptr || !ClampRange(s->length(), range)) {
        return;
    }
    // Taken before the edit, as the replacement may be the target itself. A replacement that is
    // not a string counts as empty, which makes the call a deletion.
    std::u16string with = QVStringText(replacement);
    s->MakeOwned();
    s->text.replace(static_cast<size_t>(range.location), static_cast<size_t>(range.length), with);
}

void CFStringInsert(CFMutableStringRef str, CFIndex idx, CFStringRef insertedStr) {
    // A replacement of zero units. An index equal to the length appends; one below 0 or beyond the
    // end fails the range check and changes nothing.
    CFStringReplace(str, CFRangeMake(idx, 0), insertedStr);
}

void CFStringDelete(CFMutableStringRef theString, CFRange range) {
    auto* s = MutableString(theString);
    if (s == nullptr || !ClampRange(s->length(), range) || range.length == 0) {
        return;
    }
    s->MakeOwned();
    s->text.erase(static_cast<size_t>(range.location), static_cast<size_t>(range.length));
}

void CFStringReplaceAll(CFMutableStringRef theString, CFStringRef replacement) {
    auto* s = MutableString(theString);
    if (s == nullptr) {
        return;
    }
    std::u16string with = QVStringText(replacement);
    s->MakeOwned();
    s->text = with;
}

CFIndex CFStringFindAndReplace(CFMutableStringRef theString, CFStringRef stringToFind,
                               CFStringRef replacementString, CFRange rangeToSearch,
                               CFStringCompareFlags compareOptions) {
    auto* s = MutableString(theString);
    if (s == nullptr) {
        return 0;
    }
    // The matches are collected on the unmodified text, so inserted text is not searched again and
    // replacing "a" with "aa" ends.
    std::vector<CFRange> found = FindAll(theString, stringToFind, rangeToSearch, compareOptions);
    if (found.empty()) {
        return 0;
    }
    std::u16string with = QVStringText(replacementString);
    s->MakeOwned();
    // From the end, so that earlier ranges stay valid.
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        // Replacing "X" with "--" in "aXbX" handles {3, 1} first, giving "aXb--", and then {1, 1},
        // giving "a--b--". Front to back, the second range would have shifted by one.
        s->text.replace(static_cast<size_t>(it->location), static_cast<size_t>(it->length), with);
    }
    return static_cast<CFIndex>(found.size());
}

void CFStringSetExternalCharactersNoCopy(CFMutableStringRef theString, UniChar* chars, CFIndex length,
                                         CFIndex) {
    auto* s = MutableString(theString);
    if (s == nullptr) {
        return;
    }
    s->MakeOwned();
    s->text.assign(reinterpret_cast<const char16_t*>(chars),
                   chars ? static_cast<size_t>(std::max<CFIndex>(length, 0)) : 0);
}

void CFStringPad(CFMutableStringRef theString, CFStringRef padString, CFIndex length, CFIndex indexIntoPad) {
    auto* s = MutableString(theString);
    if (s == nullptr || length < 0) {
        return;
    }
    s->MakeOwned();
    // The requested length is the final one, so a string already longer is cut down to it and the
    // pad text is not used.
    if (static_cast<size_t>(length) <= s->text.size()) {
        s->text.resize(static_cast<size_t>(length));
        return;
    }
    std::u16string pad = QVStringText(padString);
    // Besides leaving the string unpadded, this keeps the remainder below from dividing by zero.
    if (pad.empty()) {
        return;
    }
    // Chooses where in the pad text to begin, wrapping around: index 4 in "abc" gives 1, so
    // padding "x" to length 5 yields "xbcab". A negative index starts at 0.
    size_t k = indexIntoPad >= 0 ? static_cast<size_t>(indexIntoPad) % pad.size() : 0;
    while (s->text.size() < static_cast<size_t>(length)) {
        s->text.push_back(pad[k]);
        k = (k + 1) % pad.size();
    }
}

void CFStringTrim(CFMutableStringRef theString, CFStringRef trimString) {
    auto* s = MutableString(theString);
    std::u16string t = QVStringText(trimString);
    if (s == nullptr || t.empty()) {
        return;
    }
    s->MakeOwned();
    size_t begin = 0;
    // Removes whole copies of the trim string, not any of its characters. Trimming "ab" from
    // "ababcab" moves begin to 4 and end to 5, which leaves "c".
    while (begin + t.size() <= s->text.size() && s->text.compare(begin, t.size(), t) == 0) {
        begin += t.size();
    }
    size_t end = s->text.size();
    // The end may not reach into what the front loop removed. For "aaa" and "aa", begin is 2 and 3
    // is less than 4, so one "a" remains.
    while (end >= begin + t.size() && s->text.compare(end - t.size(), t.size(), t) == 0) {
        end -= t.size();
    }
    s->text = s->text.substr(begin, end - begin);
}

static bool IsWhitespace(UniChar c) {
    // Tests single units, which is enough because each listed character lies below 0x10000.
    // Besides ASCII blanks the set takes in U+00A0 and the zero-width U+200B and U+FEFF.
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200B) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000 || c == 0xFEFF;
}

void CFStringTrimWhitespace(CFMutableStringRef theString) {
    auto* s = MutableString(theString);
    if (s == nullptr) {
        return;
    }
    s->MakeOwned();
    size_t begin = 0, end = s->text.size();
    while (begin < end && IsWhitespace(s->text[begin])) {
        ++begin;
    }
    // The bound on begin makes a string of nothing but white space end up empty, without walking
    // past its start.
    while (end > begin && IsWhitespace(s->text[end - 1])) {
        --end;
    }
    s->text = s->text.substr(begin, end - begin);
}

void CFStringLowercase(CFMutableStringRef theString, const void*) {
    auto* s = MutableString(theString);
    if (s == nullptr) {
        return;
    }
    s->MakeOwned();
    // Changes characters in place and keeps the length, so indexes a caller holds stay valid
    // across the call.
    MapCodePoints(s->text, [](UTF32Char c) { return MapCase(c, false); });
}

void CFStringUppercase(CFMutableStringRef theString, const void*) {
    auto* s = MutableString(theString);
    if (s == nullptr) {
        return;
    }
    s->MakeOwned();
    MapCodePoints(s->text, [](UTF32Char c) { return MapCase(c, true); });
}

void CFStringCapitalize(CFMutableStringRef theString, const void*) {
    auto* s = MutableString(theString);
    if (s == nullptr) {
        return;
    }
    s->MakeOwned();
    // Carried from one callback to the next by reference, so the result depends on MapCodePoints
    // visiting the text from front to back.
    bool startOfWord = true;
    MapCodePoints(s->text, [&](UTF32Char c) {
        locale_t loc = UnicodeLocale();
        // Setting bit 32 folds ASCII capitals onto small letters, so one range test covers both.
        // Digits count as part of a word, so "3rd" stays "3rd" instead of becoming "3Rd".
        bool letter = c < 0x80 ? ((c | 32) >= 'a' && (c | 32) <= 'z') || IsDigit(static_cast<UniChar>(c))
                               : (loc != nullptr && iswalnum_l(static_cast<wint_t>(c), loc));
        // The first letter of a word is raised and the rest are lowered, so "hELLO wORLD" becomes
        // "Hello World". Other characters pass through unchanged and start a new word.
        UTF32Char r = letter ? MapCase(c, startOfWord) : c;
        startOfWord = !letter;
        return r;
    });
}
