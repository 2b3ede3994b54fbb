// Property lists: XML and binary through our own bounded readers and the writers, the text format
// through its own reader; what the formats share.

#include "CFInternal.h"
#include "CFPropertyListFormats.h"
#include "CFPropertyListText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// Recognises, reads, checks, copies and writes property lists behind the CFPropertyList calls.
// Reading goes through Read, which picks the format from the leading bytes and hands them to the
// binary, XML or text reader. Writing goes through Write, which fills a byte vector before a data
// object or a stream receives anything. Failures travel as a std::string reason that the outer
// functions turn into a CFError or an error string. The QVPlist functions in between build values,
// convert dates and tell what a format can hold. No state is kept between calls.
constexpr int kMaxDepth = kQVPlistMaxDepth;

// Skips a UTF-8 byte order mark and leading white space, then decides on '<' and the byte after
// it. "<plist" counts as XML because 'p' is no hex digit, while "<0a1b>", "< 0a>" and the empty
// data "<>" are left to the text reader.
bool LooksLikeXML(const UInt8* b, CFIndex n) {
    CFIndex i = 0;
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        i = 3;
    }
    while (i < n && (b[i] == ' ' || b[i] == '\t' || b[i] == '\r' || b[i] == '\n')) {
        ++i;
    }
    if (i >= n || b[i] != '<') {
        return false;
    }
    // "<0a1b>" is text-format data; XML goes on with "?xml", "!DOCTYPE" or an element name.
    if (i + 1 >= n) {
        return false;
    }
    UInt8 c = b[i + 1];
    // OR with 32 folds ASCII upper case to lower, so 'A' (0x41) becomes 'a' (0x61) and one range
    // test covers both cases.
    bool hexOrSpace = (c >= '0' && c <= '9') || ((c | 32) >= 'a' && (c | 32) <= 'f') || c == ' ' ||
                      c == '\t' || c == '\r' || c == '\n' || c == '>';
    return !hexOrSpace;
}

enum class Only { any, xml };

// Tests for binary first, then XML, and treats whatever remains as text, since the text format has
// no signature of its own. On failure it returns null with the reason in error.
CFPropertyListRef Read(const UInt8* bytes, CFIndex length, CFOptionFlags options,
                       CFPropertyListFormat* format, std::string& error, Only only = Only::any) {
    if (bytes == nullptr || length <= 0) {
        error = "empty property list";
        return nullptr;
    }
    // Larger option values are lowered to the most permissive one, so the readers get nothing
    // above it. With the usual constants, both mutability bits together (3) become 2.
    if (options > kCFPropertyListMutableContainersAndLeaves) {
        options = kCFPropertyListMutableContainersAndLeaves;
    }
    const size_t n = static_cast<size_t>(length);
    // The length test comes first so that memcmp does not read past the end of a shorter input.
    const bool binary = length >= 6 && std::memcmp(bytes, "bplist", 6) == 0;
    const bool xml = !binary && LooksLikeXML(bytes, length);
    if (only == Only::xml && !xml) {
        error = binary ? "binary property list where only XML is read" : "not an XML property list";
        return nullptr;
    }
    CFPropertyListRef result = nullptr;
    CFPropertyListFormat found = kCFPropertyListOpenStepFormat;
    if (binary) {
        found = kCFPropertyListBinaryFormat_v1_0;
        result = QVReadBinaryPropertyList(bytes, n, options, error);
    } else if (xml) {
        found = kCFPropertyListXMLFormat_v1_0;
        result = QVReadXMLPropertyList(bytes, n, options, error);
    } else {
        // Any unrecognised input ends up here, so random bytes are reported as a text error,
        // either from decoding or from the parser.
        std::u16string text;
        if (!QVDecodeTextPropertyList(bytes, length, text)) {
            error = "undecodable text property list";
            return nullptr;
        }
        result = QVParseTextPropertyList(text, options, error);
    }
    // The caller's format variable is written on success and keeps its old value on failure.
    if (result != nullptr && format != nullptr) {
        *format = found;
    }
    return result;
}

// A streamLength of 0 means read to the end; otherwise at most that many bytes are taken from the
// stream. The loop ends on end of stream and on a failed read alike, and the bytes gathered so far
// are returned.
std::vector<UInt8> ReadStreamBytes(CFReadStreamRef stream, CFIndex streamLength) {
    std::vector<UInt8> bytes;
    UInt8 buf[16384];
    while (streamLength == 0 || static_cast<CFIndex>(bytes.size()) < streamLength) {
        CFIndex want = sizeof buf;
        if (streamLength > 0) {
            // Limits the last request so that bytes after the property list stay in the stream.
            // For a length of 20000 the requests are 16384 and then 3616, if the first is filled;
            // a short read just leads to another round.
            want = std::min<CFIndex>(want, streamLength - static_cast<CFIndex>(bytes.size()));
        }
        CFIndex got = CFReadStreamRead(stream, buf, want);
        if (got <= 0) {
            break;
        }
        bytes.insert(bytes.end(), buf, buf + got);
    }
    return bytes;
}

// The text format can be read but not written, so asking for it fails with a reason, as does a
// null list.
bool Write(CFPropertyListRef plist, CFPropertyListFormat format, std::vector<UInt8>& out,
           std::string& error) {
    if (plist == nullptr) {
        error = "no property list";
        return false;
    }
    if (format == kCFPropertyListXMLFormat_v1_0) {
        return QVWriteXMLPropertyList(plist, out, error);
    }
    if (format == kCFPropertyListBinaryFormat_v1_0) {
        return QVWriteBinaryPropertyList(plist, out, error);
    }
    error = "property lists are written as XML or binary only";
    return false;
}

// Whether the format can hold the value; a format of 0 asks only for property-list types.
bool Valid(CFTypeRef obj, int depth, CFPropertyListFormat format) {
    // The root has depth 0, so values down to depth kMaxDepth pass. The limit also ends the
    // recursion for a container that holds itself.
    if (obj == nullptr || depth > kMaxDepth) {
        return false;
    }
    // For the text format or 0 this is false, and the string and date content checks below are
    // skipped.
    const bool writable =
        format == kCFPropertyListXMLFormat_v1_0 || format == kCFPropertyListBinaryFormat_v1_0;
    const bool xml = format == kCFPropertyListXMLFormat_v1_0;
    CFTypeID t = CFGetTypeID(obj);
    if (t == CFStringGetTypeID()) {
        // The problem functions return an empty string when there is nothing to object to.
        return !writable || QVPlistStringProblem(static_cast<CFStringRef>(obj), xml).empty();
    }
    if (t == CFDateGetTypeID()) {
        return !writable ||
               QVPlistDateProblem(CFDateGetAbsoluteTime(static_cast<CFDateRef>(obj)), xml).empty();
    }
    if (t == CFDataGetTypeID() || t == CFNumberGetTypeID() || t == CFBooleanGetTypeID()) {
        return true;
    }
    if (t == CFArrayGetTypeID()) {
        CFArrayRef a = static_cast<CFArrayRef>(obj);
        for (CFIndex i = 0, n = CFArrayGetCount(a); i < n; ++i) {
            if (!Valid(CFArrayGetValueAtIndex(a, i), depth + 1, format)) {
                return false;
            }
        }
        return true;
    }
    if (t == CFDictionaryGetTypeID()) {
        CFDictionaryRef d = static_cast<CFDictionaryRef>(obj);
        CFIndex n = CFDictionaryGetCount(d);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        for (size_t i = 0; i < keys.size(); ++i) {
            // Keys need the extra string test because Valid alone would accept, say, a number as a
            // key.
            if (!QVIsString(keys[i]) || !Valid(keys[i], depth + 1, format) ||
                !Valid(values[i], depth + 1, format)) {
                return false;
            }
        }
        return true;
    }
    return false;
}

// Returns a new reference, or null when a value is null or nested too deeply; one such value makes
// the whole copy fail. Values that are not strings, data, arrays or dictionaries are not
// duplicated but retained and shared with the original.
CFTypeRef DeepCopy(CFTypeRef obj, CFOptionFlags options, int depth) {
    if (obj == nullptr || depth > kMaxDepth) {
        return nullptr;
    }
    const bool mutableContainers = options != kCFPropertyListImmutable;
    const bool mutableLeaves = options == kCFPropertyListMutableContainersAndLeaves;
    CFTypeID t = CFGetTypeID(obj);
    if (t == CFStringGetTypeID()) {
        return mutableLeaves
                   ? static_cast<CFTypeRef>(
                         CFStringCreateMutableCopy(nullptr, 0, static_cast<CFStringRef>(obj)))
                   : static_cast<CFTypeRef>(CFStringCreateCopy(nullptr, static_cast<CFStringRef>(obj)));
    }
    if (t == CFDataGetTypeID()) {
        return mutableLeaves
                   ? static_cast<CFTypeRef>(CFDataCreateMutableCopy(nullptr, 0, static_cast<CFDataRef>(obj)))
                   : static_cast<CFTypeRef>(CFDataCreateCopy(nullptr, static_cast<CFDataRef>(obj)));
    }
    if (t == CFArrayGetTypeID()) {
        CFArrayRef a = static_cast<CFArrayRef>(obj);
        CFMutableArrayRef copy = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (CFIndex i = 0, n = CFArrayGetCount(a); i < n; ++i) {
            CFTypeRef v = DeepCopy(CFArrayGetValueAtIndex(a, i), options, depth + 1);
            if (v == nullptr) {
                CFRelease(copy);
                return nullptr;
            }
            // The array retains the value through its callbacks, so the reference from DeepCopy is
            // given up here; without that each element would leak.
            CFArrayAppendValue(copy, v);
            CFRelease(v);
        }
        if (mutableContainers) {
            return copy;
        }
        // The array had to be mutable while it was filled, so an immutable result takes one more
        // shallow copy. The elements are already deep copies and are not copied again.
        CFArrayRef result = CFArrayCreateCopy(nullptr, copy);
        CFRelease(copy);
        return result;
    }
    if (t == CFDictionaryGetTypeID()) {
        CFDictionaryRef d = static_cast<CFDictionaryRef>(obj);
        CFIndex n = CFDictionaryGetCount(d);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        CFMutableDictionaryRef copy = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                &kCFTypeDictionaryValueCallBacks);
        for (size_t i = 0; i < keys.size(); ++i) {
            // Keys are copied as immutable whatever the options say, because the dictionary finds
            // entries by key hash and a key that changed later could no longer be found.
            CFTypeRef k = DeepCopy(keys[i], kCFPropertyListImmutable, depth + 1);
            CFTypeRef v = DeepCopy(values[i], options, depth + 1);
            if (k == nullptr || v == nullptr) {
                CFRelease(k);
                CFRelease(v);
                CFRelease(copy);
                return nullptr;
            }
            CFDictionarySetValue(copy, k, v);
            CFRelease(k);
            CFRelease(v);
        }
        if (mutableContainers) {
            return copy;
        }
        CFDictionaryRef result = CFDictionaryCreateCopy(nullptr, copy);
        CFRelease(copy);
        return result;
    }
    return CFRetain(obj); // numbers, booleans, dates are immutable
}

} // namespace

// ---- what the readers and writers share

CFStringRef QVPlistMakeString(const char* utf8, size_t length, bool isMutable) {
    return QVStringFromUTF8Checked(utf8, length, isMutable);
}

CFDataRef QVPlistMakeData(const UInt8* bytes, size_t length, bool isMutable) {
    if (isMutable) {
        CFMutableDataRef d = CFDataCreateMutable(nullptr, 0);
        CFDataAppendBytes(d, bytes, static_cast<CFIndex>(length));
        return d;
    }
    return CFDataCreate(nullptr, bytes, static_cast<CFIndex>(length));
}

// Represents a UID as a dictionary with the single entry CF$UID. It is created mutable so that the
// entry can be set, and takes the requested mutability afterwards.
CFDictionaryRef QVPlistMakeUID(SInt64 n, bool isMutable) {
    CFNumberRef number = QVNumberInt(n);
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(d, CFSTR("CF$UID"), number);
    CFRelease(number);
    QVPlistSetMutable(d, isMutable);
    return d;
}

// Changes the flag in the object itself, without a copy, so other holders of the same container
// see the change too. The type test must come before each cast, since the casts are unchecked;
// other types are left alone.
void QVPlistSetMutable(CFTypeRef container, bool isMutable) {
    if (CFGetTypeID(container) == CFArrayGetTypeID()) {
        static_cast<QVCFArray*>(const_cast<void*>(container))->isMutable = isMutable;
    } else if (CFGetTypeID(container) == CFDictionaryGetTypeID()) {
        static_cast<QVCFDictionary*>(const_cast<void*>(container))->isMutable = isMutable;
    }
}

// Days between civil dates (the proleptic Gregorian calendar), as in H. Hinnant's algorithms.
SInt64 QVPlistSecondsOfDay(int year, unsigned month, unsigned day) {
    // Years are counted from March, which puts the leap day at the end of the year; January and
    // February belong to the year before. 2001-01-01 gives y 2000, era 5, yoe 0, doy 306, and 5 *
    // 146097 + 306 - 719468 = 11323 days, so the result is 0 seconds.
    const SInt64 y = static_cast<SInt64>(year) - (month <= 2 ? 1 : 0);
    // Subtracting 399 makes the division round down for negative years: y = -1 gives era -1 and
    // yoe 399, where plain division would give era 0 and a negative yoe.
    const SInt64 era = (y >= 0 ? y : y - 399) / 400;
    const SInt64 yoe = y - era * 400;
    // (153 * m + 2) / 5 is the number of days before month m counted from March: 0 for March, 31
    // for April, 306 for January. The arithmetic is unsigned, so day must be at least 1 and month
    // 1 to 12. Days past the month's end are not rejected: 30 February 2001 gives the same result
    // as 2 March.
    const SInt64 doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const SInt64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const SInt64 daysSince1970 = era * 146097 + doe - 719468;
    return (daysSince1970 - 11323) * 86400; // 2001-01-01 is day 11323 of 1970
}

// The inverse of QVPlistSecondsOfDay plus the time of day, counted from 2001-01-01 00:00:00. The
// year must fit an int.
void QVPlistCivilTime(SInt64 seconds, int& year, unsigned& month, unsigned& day, unsigned& hour,
                      unsigned& minute, unsigned& second) {
    SInt64 days = seconds / 86400;
    SInt64 rest = seconds % 86400;
    // Division truncates towards zero, so times before 2001 need a borrow. For -1 the rest becomes
    // 86399 and days -1, which gives 2000-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    hour = static_cast<unsigned>(rest / 3600);
    minute = static_cast<unsigned>(rest / 60 % 60);
    second = static_cast<unsigned>(rest % 60);
    const SInt64 z = days + 11323 + 719468;
    const SInt64 era = (z >= 0 ? z : z - 146096) / 146097;
    const SInt64 doe = z - era * 146097;
    // The correction terms take out the leap days so that dividing by 365 gives the year of the
    // era. On the last day, doe 146096, it is (146096 - 100 + 4 - 1) / 365 = 399; without the
    // final term it would be 400, one year too far.
    const SInt64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const SInt64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const SInt64 mp = (5 * doy + 2) / 153;
    day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March, so 0 to 9 are March to December and 10 and 11 are January and
    // February, for which the next line adds the year back.
    month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// Returns an empty string when the text can be written, else the reason. NUL and lone surrogates
// are refused for both written formats, other control characters for XML alone.
std::string QVPlistStringProblem(CFStringRef s, bool xml) {
    auto* str = QVCast<QVCFString>(s, kQVTypeString);
    if (str == nullptr) {
        return "no string";
    }
    const UniChar* t = str->chars();
    const CFIndex n = str->length();
    char buf[96];
    for (CFIndex i = 0; i < n; ++i) {
        UniChar c = t[i];
        if (c == 0) {
            return "string with a NUL character";
        }
        // A proper surrogate pair is stepped over as a whole, so a surrogate that gets past this
        // test is unpaired. The i + 1 < n test keeps a high surrogate at the very end from reading
        // beyond the text.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            return "string with a lone surrogate";
        }
        if (xml && ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF)) {
            std::snprintf(buf, sizeof buf, "string with a character that XML cannot hold (U+%04X)", c);
            return buf;
        }
    }
    return {};
}

// Infinities and NaN are refused for both formats; the range of years matters for XML alone.
std::string QVPlistDateProblem(CFAbsoluteTime t, bool xml) {
    if (!std::isfinite(t)) {
        return "date that is not a number";
    }
    // 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
    if (xml && (t < -63113904000.0 || t >= 252423993600.0)) {
        return "date outside the years 1 to 9999, which XML cannot hold";
    }
    return {};
}

Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format) {
    // Format 0 and unknown values are turned down here, because Valid would treat them as a
    // request to check types only.
    if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0 &&
        format != kCFPropertyListOpenStepFormat) {
        return false;
    }
    return Valid(plist, 0, format);
}

// The caller owns the result. On failure the reason becomes a read-corrupt error, and QVSetError
// copes with a null error pointer.
CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data, CFOptionFlags options,
                                               CFPropertyListFormat* format, CFErrorRef* error) {
    std::string reason;
    CFPropertyListRef result = Read(CFDataGetBytePtr(data), CFDataGetLength(data), options, format, reason);
    if (result == nullptr) {
        QVSetError(error, kCFErrorDomainCocoa, kCFPropertyListReadCorruptError, reason);
    }
    return result;
}

// Refuses binary and text input that CFPropertyListCreateWithData would accept; no format is
// reported, as it can only be XML.
CFPropertyListRef QVPropertyListCreateWithXMLData(CFDataRef data, CFOptionFlags options, CFErrorRef* error) {
    std::string reason;
    CFPropertyListRef result =
        Read(CFDataGetBytePtr(data), CFDataGetLength(data), options, nullptr, reason, Only::xml);
    if (result == nullptr) {
        QVSetError(error, kCFErrorDomainCocoa, kCFPropertyListReadCorruptError, reason);
    }
    return result;
}

CFPropertyListRef CFPropertyListCreateWithStream(CFAllocatorRef, CFReadStreamRef stream, CFIndex streamLength,
                                                 CFOptionFlags options, CFPropertyListFormat* format,
                                                 CFErrorRef* error) {
    // A bad stream or a negative length is reported as a stream error, while content that cannot
    // be parsed, an empty stream included, is reported as corrupt.
    if (stream == nullptr || CFGetTypeID(stream) != CFReadStreamGetTypeID() || streamLength < 0) {
        QVSetError(error, kCFErrorDomainCocoa, kCFPropertyListReadStreamError, "no readable stream");
        return nullptr;
    }
    std::vector<UInt8> bytes = ReadStreamBytes(stream, streamLength);
    std::string reason;
    CFPropertyListRef result =
        Read(bytes.data(), static_cast<CFIndex>(bytes.size()), options, format, reason);
    if (result == nullptr) {
        QVSetError(error, kCFErrorDomainCocoa, kCFPropertyListReadCorruptError, reason);
    }
    return result;
}

// Despite the name, binary and text lists are read as well, since Read is called without the XML
// restriction. The error string is set to null on success and belongs to the caller on failure.
CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef, CFDataRef xmlData,
                                                  CFOptionFlags mutabilityOption, CFStringRef* errorString) {
    std::string reason;
    CFPropertyListRef result =
        Read(CFDataGetBytePtr(xmlData), CFDataGetLength(xmlData), mutabilityOption, nullptr, reason);
    if (errorString != nullptr) {
        *errorString = result ? nullptr : QVStringFromUTF8(reason);
    }
    return result;
}

// Goes through CFPropertyListCreateWithStream and reduces its error object to a description
// string. The description is copied out before the error is released, so the order of those steps
// matters.
CFPropertyListRef CFPropertyListCreateFromStream(CFAllocatorRef allocator, CFReadStreamRef stream,
                                                 CFIndex streamLength, CFOptionFlags mutabilityOption,
                                                 CFPropertyListFormat* format, CFStringRef* errorString) {
    CFErrorRef error = nullptr;
    CFPropertyListRef result =
        CFPropertyListCreateWithStream(allocator, stream, streamLength, mutabilityOption, format, &error);
    if (errorString != nullptr) {
        *errorString = result ? nullptr : CFErrorCopyDescription(error);
    }
    CFRelease(error);
    return result;
}

// The options argument is ignored, and null is returned when the list cannot be written in the
// format.
CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef propertyList,
                                   CFPropertyListFormat format, CFOptionFlags, CFErrorRef* error) {
    std::vector<UInt8> bytes;
    std::string reason;
    if (!Write(propertyList, format, bytes, reason)) {
        QVSetError(error, kCFErrorDomainCocoa, kCFPropertyListWriteStreamError, reason);
        return nullptr;
    }
    return CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
}

// The list is serialised in memory first, so one that cannot be written leaves the stream
// untouched. Returns the number of bytes written, or 0 on failure.
CFIndex CFPropertyListWrite(CFPropertyListRef propertyList, CFWriteStreamRef stream,
                            CFPropertyListFormat format, CFOptionFlags, CFErrorRef* error) {
    std::vector<UInt8> bytes;
    std::string reason;
    if (!Write(propertyList, format, bytes, reason)) {
        QVSetError(error, kCFErrorDomainCocoa, kCFPropertyListWriteStreamError, reason);
        return 0;
    }
    // There is a single write and no retry. A short count is an error and returns 0, although part
    // of the list may already be in the stream.
    CFIndex n = CFWriteStreamWrite(stream, bytes.data(), static_cast<CFIndex>(bytes.size()));
    if (n != static_cast<CFIndex>(bytes.size())) {
        QVSetError(error, kCFErrorDomainCocoa, kCFPropertyListWriteStreamError,
                   "the stream took not every byte");
        return 0;
    }
    return n;
}

// Passes no error pointer, so a null result is the one sign of failure and the reason is lost.
CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef allocator, CFPropertyListRef propertyList) {
    return CFPropertyListCreateData(allocator, propertyList, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
}

CFIndex CFPropertyListWriteToStream(CFPropertyListRef propertyList, CFWriteStreamRef stream,
                                    CFPropertyListFormat format, CFStringRef* errorString) {
    CFErrorRef error = nullptr;
    CFIndex n = CFPropertyListWrite(propertyList, stream, format, 0, &error);
    // CFPropertyListWrite returns 0 for its failures, which is why a positive count stands for
    // success.
    if (errorString != nullptr) {
        *errorString = n > 0 ? nullptr : CFErrorCopyDescription(error);
    }
    CFRelease(error);
    return n;
}

CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef, CFPropertyListRef propertyList,
                                               CFOptionFlags mutabilityOption) {
    return DeepCopy(propertyList, mutabilityOption, 0);
}
