#pragma once
// Strings: immutable and mutable text with UTF-16 semantics. Every length, index and range counts
// UTF-16 code units; a character outside the Basic Multilingual Plane takes two.

#include <stdarg.h>

#include <corefoundation/CFArray.h>
#include <corefoundation/CFBase.h>
#include <corefoundation/CFData.h>
#include <corefoundation/CFDictionary.h>
#include <corefoundation/QVHexDigits.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef UInt32 CFStringEncoding;

// Encoding numbers (the values are part of stored and exchanged data, so they are fixed).
enum {
    kCFStringEncodingMacRoman = 0, // only its ASCII half is supported
    kCFStringEncodingWindowsLatin1 = 0x0500,
    kCFStringEncodingISOLatin1 = 0x0201,
    kCFStringEncodingNextStepLatin = 0x0B01, // not supported
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUnicode = 0x0100,
    kCFStringEncodingUTF8 = 0x08000100,
    kCFStringEncodingNonLossyASCII = 0x0BFF, // not supported
    kCFStringEncodingUTF16 = 0x0100,         // host order; external representation starts with a BOM
    kCFStringEncodingUTF16BE = 0x10000100,
    kCFStringEncodingUTF16LE = 0x14000100,
    kCFStringEncodingUTF32 = 0x0c000100, // host order; external representation starts with a BOM
    kCFStringEncodingUTF32BE = 0x18000100,
    kCFStringEncodingUTF32LE = 0x1c000100,
};
#define kCFStringEncodingInvalidId (0xffffffffU)

// Comparison and search options.
enum {
    kCFCompareCaseInsensitive = 1,
    kCFCompareBackwards = 4,              // search from the end of the range
    kCFCompareAnchored = 8,               // match only at the start (or, backwards, the end) of the range
    kCFCompareNonliteral = 16,            // accepted, no effect
    kCFCompareLocalized = 32,             // accepted, no effect
    kCFCompareNumerically = 64,           // runs of ASCII digits compare by their value ("a9" < "a10")
    kCFCompareDiacriticInsensitive = 128, // accepted, no effect
    kCFCompareWidthInsensitive = 256,     // accepted, no effect
    kCFCompareForcedOrdering = 512,       // accepted, no effect
};
typedef CFOptionFlags CFStringCompareFlags;

// String literals: CFSTR("text") answers an immortal string, the same object for the same text
// (UTF-8 source text). In C++ each use looks its string up once.
CFStringRef QVCFStringMakeConstant(const char* cStr);
#ifdef __cplusplus
#define CFSTR(cStr)                                                                                          \
    ([]() -> CFStringRef {                                                                                   \
        static const CFStringRef qvLiteral = QVCFStringMakeConstant("" cStr "");                             \
        return qvLiteral;                                                                                    \
    }())
#else
#define CFSTR(cStr) QVCFStringMakeConstant("" cStr "")
#endif

CFTypeID CFStringGetTypeID(void);

// Encodings.
// The system encoding is ISO Latin-1. Every byte sequence decodes in Latin-1, so text that is not
// valid UTF-8 (command-line arguments, file names) still becomes a string when a caller falls back
// to the system encoding after UTF-8; with UTF-8 as system encoding that fallback would fail again.
CFStringEncoding CFStringGetSystemEncoding(void);
Boolean CFStringIsEncodingAvailable(CFStringEncoding encoding);
// IANA names ("utf-8", "iso-8859-1", "us-ascii", "windows-1252", "utf-16", ...), case-insensitive;
// kCFStringEncodingInvalidId when unknown.
CFStringEncoding CFStringConvertIANACharSetNameToEncoding(CFStringRef theString);
CFStringRef
CFStringConvertEncodingToIANACharSetName(CFStringEncoding encoding); // not owned; null when unknown
CFStringRef CFStringGetNameOfEncoding(CFStringEncoding encoding);    // not owned
// Bytes that length UTF-16 units can take at most in the encoding; kCFNotFound for an unknown encoding.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);

// Creation. Null is answered when the bytes are not valid in the encoding or the encoding is unknown.
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc, const UniChar* chars, CFIndex numChars);
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding);
CFStringRef CFStringCreateWithPascalString(CFAllocatorRef alloc, ConstStringPtr pStr,
                                           CFStringEncoding encoding);
// isExternalRepresentation: a leading byte-order mark of UTF-16/UTF-32 is read and removed.
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
CFStringRef CFStringCreateFromExternalRepresentation(CFAllocatorRef alloc, CFDataRef data,
                                                     CFStringEncoding encoding);
// No-copy forms: the string may keep using the caller's bytes; when it no longer needs them it hands
// them to contentsDeallocator (kCFAllocatorNull: never freed, the caller keeps them alive and unchanged
// for the string's lifetime; kCFAllocatorDefault: free()). Also on failure the bytes are handed over.
CFStringRef CFStringCreateWithCharactersNoCopy(CFAllocatorRef alloc, const UniChar* chars, CFIndex numChars,
                                               CFAllocatorRef contentsDeallocator);
CFStringRef CFStringCreateWithCStringNoCopy(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding,
                                            CFAllocatorRef contentsDeallocator);
CFStringRef CFStringCreateWithPascalStringNoCopy(CFAllocatorRef alloc, ConstStringPtr pStr,
                                                 CFStringEncoding encoding,
                                                 CFAllocatorRef contentsDeallocator);
CFStringRef CFStringCreateWithBytesNoCopy(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                          CFStringEncoding encoding, Boolean isExternalRepresentation,
                                          CFAllocatorRef contentsDeallocator);
CFStringRef CFStringCreateWithSubstring(CFAllocatorRef alloc, CFStringRef str, CFRange range);
CFStringRef CFStringCreateCopy(CFAllocatorRef alloc, CFStringRef theString);
// printf-style formats ("%d", "%s", "%.*f", "%lld", "%x", "%%", ...) plus "%@" (the argument's
// CFCopyDescription), "%C" (one UniChar) and "%S" (a NUL-terminated UniChar string); positional
// arguments ("%2$@") are supported. formatOptions is ignored. Null when the format is null.
CFStringRef CFStringCreateWithFormat(CFAllocatorRef alloc, CFDictionaryRef formatOptions, CFStringRef format,
                                     ...);
CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef alloc, CFDictionaryRef formatOptions,
                                                 CFStringRef format, va_list arguments);
// The parts between occurrences of separatorString, empty parts included (an empty string gives one
// empty part; a string without the separator gives itself).
CFArrayRef CFStringCreateArrayBySeparatingStrings(CFAllocatorRef alloc, CFStringRef theString,
                                                  CFStringRef separatorString);
// Joins the strings of the array with the separator between them.
CFStringRef CFStringCreateByCombiningStrings(CFAllocatorRef alloc, CFArrayRef theArray,
                                             CFStringRef separatorString);
// The text in the encoding as data (external representation: UTF-16/UTF-32 get a BOM). Unconvertible
// characters become lossByte; with lossByte 0 such text gives null.
CFDataRef CFStringCreateExternalRepresentation(CFAllocatorRef alloc, CFStringRef theString,
                                               CFStringEncoding encoding, UInt8 lossByte);

// Mutable strings. maxLength is a capacity hint.
CFMutableStringRef CFStringCreateMutable(CFAllocatorRef alloc, CFIndex maxLength);
CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef alloc, CFIndex maxLength, CFStringRef theString);

// Reading.
CFIndex CFStringGetLength(CFStringRef theString);
UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx); // 0 when out of range
void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar* buffer);
// A pointer to the UTF-16 storage (valid until the string changes); null only for a null string.
const UniChar* CFStringGetCharactersPtr(CFStringRef theString);
// A pointer to the NUL-terminated text in the encoding when the string holds it in that form (strings
// made from ASCII C strings do); may answer null.
const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding);
// Copies the text with a terminating NUL; false when it does not fit or cannot be converted.
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);
Boolean CFStringGetPascalString(CFStringRef theString, StringPtr buffer, CFIndex bufferSize,
                                CFStringEncoding encoding);
// Converts the characters of the range until one cannot be converted (lossByte 0) or the buffer is
// full; a surrogate pair is never split. Answers the number of UTF-16 units converted and stores the
// bytes used in *usedBufLen. A null buffer only counts. isExternalRepresentation adds a BOM for
// UTF-16/UTF-32.
CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
                         Boolean isExternalRepresentation, UInt8* buffer, CFIndex maxBufLen,
                         CFIndex* usedBufLen);
// Parses a decimal integer / floating number at the start (leading whitespace allowed); 0 when none.
SInt32 CFStringGetIntValue(CFStringRef str);
double CFStringGetDoubleValue(CFStringRef str);

// Comparing and finding. Ordering is by UTF-16 code unit, after simple case folding when asked.
CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                   CFStringCompareFlags compareOptions);
CFComparisonResult CFStringCompareWithOptions(CFStringRef theString1, CFStringRef theString2,
                                              CFRange rangeToCompare, CFStringCompareFlags compareOptions);
// {kCFNotFound, 0} when not found (also for an empty or null target).
CFRange CFStringFind(CFStringRef theString, CFStringRef stringToFind, CFStringCompareFlags compareOptions);
// Searches only inside rangeToSearch; the match lies wholly inside it. result may be null.
Boolean CFStringFindWithOptions(CFStringRef theString, CFStringRef stringToFind, CFRange rangeToSearch,
                                CFStringCompareFlags searchOptions, CFRange* result);
// Every non-overlapping match in the range, as an array of CFRange values packed in CFData objects
// (each data holds one CFRange); null when there is none.
CFArrayRef CFStringCreateArrayWithFindResults(CFAllocatorRef alloc, CFStringRef theString,
                                              CFStringRef stringToFind, CFRange rangeToSearch,
                                              CFStringCompareFlags compareOptions);
Boolean CFStringHasPrefix(CFStringRef theString, CFStringRef prefix);
Boolean CFStringHasSuffix(CFStringRef theString, CFStringRef suffix);

// Changing a mutable string (ignored for an immutable one or out-of-range arguments).
void CFStringAppend(CFMutableStringRef theString, CFStringRef appendedString);
void CFStringAppendCharacters(CFMutableStringRef theString, const UniChar* chars, CFIndex numChars);
void CFStringAppendCString(CFMutableStringRef theString, const char* cStr, CFStringEncoding encoding);
void CFStringAppendPascalString(CFMutableStringRef theString, ConstStringPtr pStr, CFStringEncoding encoding);
void CFStringAppendFormat(CFMutableStringRef theString, CFDictionaryRef formatOptions, CFStringRef format,
                          ...);
void CFStringAppendFormatAndArguments(CFMutableStringRef theString, CFDictionaryRef formatOptions,
                                      CFStringRef format, va_list arguments);
void CFStringInsert(CFMutableStringRef str, CFIndex idx, CFStringRef insertedStr);
void CFStringDelete(CFMutableStringRef theString, CFRange range);
void CFStringReplace(CFMutableStringRef theString, CFRange range, CFStringRef replacement);
void CFStringReplaceAll(CFMutableStringRef theString, CFStringRef replacement);
// Replaces every match in the range; answers the number of replacements.
CFIndex CFStringFindAndReplace(CFMutableStringRef theString, CFStringRef stringToFind,
                               CFStringRef replacementString, CFRange rangeToSearch,
                               CFStringCompareFlags compareOptions);
void CFStringSetExternalCharactersNoCopy(CFMutableStringRef theString, UniChar* chars, CFIndex length,
                                         CFIndex capacity); // copies instead (no external storage)
// Pads with padString (from indexIntoPad on) or cuts to length.
void CFStringPad(CFMutableStringRef theString, CFStringRef padString, CFIndex length, CFIndex indexIntoPad);
void CFStringTrim(CFMutableStringRef theString, CFStringRef trimString); // repeated trimString at both ends
void CFStringTrimWhitespace(CFMutableStringRef theString);               // Unicode white space and line ends
// Simple (one-to-one) Unicode case mapping; the locale is ignored.
void CFStringLowercase(CFMutableStringRef theString, const void* locale);
void CFStringUppercase(CFMutableStringRef theString, const void* locale);
void CFStringCapitalize(CFMutableStringRef theString, const void* locale);

#ifdef __cplusplus
}

#include <optional>
#include <string>

namespace qv::cf {

// The text of a string in UTF-8; empty for null and for a value that is not a string. This is the
// one conversion to UTF-8 for the code base. Nothing is cut, so that a name written to a file or
// sent to a device arrives whole:
// - every character converts, those outside the Basic Multilingual Plane (a surrogate pair) too;
// - a surrogate without its partner, the one UTF-16 unit that has no UTF-8 form, becomes U+FFFD
//   ("\xEF\xBF\xBD"), as property lists and descriptions write it: the result is always UTF-8;
// - an embedded NUL stays a 0 byte inside the result (size() counts past it).
std::string UTF8(CFTypeRef string);

// The same text for a caller that hands it on as a C string (a path or an argument for the OS):
// nothing for null, for a value that is not a string, and for text that holds a NUL, which the C
// string would silently end at.
std::optional<std::string> UTF8CString(CFTypeRef string);

} // namespace qv::cf
#endif
