// Property lists: XML and binary through libplist, the text format through our own reader.

#include "CFInternal.h"
#include "CFPropertyListText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <plist/plist.h>

namespace {

constexpr int kMaxDepth = 512;

struct PlistHolder {
    plist_t node = nullptr;
    ~PlistHolder() {
        if (node != nullptr) {
            plist_free(node);
        }
    }
};

// Some libplist versions read a negative binary date as its whole seconds towards zero plus the
// magnitude of the fraction (-1.5 reads as -1 and 500000 us). Find out once by a round trip so that
// the sign can be put back. (Between -1 and 0 seconds such versions lose the sign for good.)
bool NegativeDatesLoseFractionSign() {
    static const bool lost = [] {
        PlistHolder date;
        date.node = plist_new_date(-2, 500000); // -1.5 s
        char* bytes = nullptr;
        uint32_t length = 0;
        plist_to_bin(date.node, &bytes, &length);
        if (bytes == nullptr) {
            return false;
        }
        PlistHolder back;
        plist_from_bin(bytes, length, &back.node);
        plist_to_bin_free(bytes);
        if (back.node == nullptr || plist_get_node_type(back.node) != PLIST_DATE) {
            return false;
        }
        int32_t sec = 0, usec = 0;
        plist_get_date_val(back.node, &sec, &usec);
        return sec == -1 && usec == 500000;
    }();
    return lost;
}

CFStringRef MakeString(const char* utf8, size_t length, CFOptionFlags options) {
    QVCFString* s =
        QVStringFromUTF8Checked(utf8, length, options == kCFPropertyListMutableContainersAndLeaves);
    if (s == nullptr) {
        // Not UTF-8: keep every byte rather than fail the whole list.
        std::u16string text;
        QVDecodeBytes(reinterpret_cast<const UInt8*>(utf8), static_cast<CFIndex>(length),
                      kCFStringEncodingISOLatin1, false, text);
        s = QVStringFromUTF16(text, options == kCFPropertyListMutableContainersAndLeaves);
    }
    return s;
}

CFTypeRef FromPlist(plist_t node, CFOptionFlags options, int depth, std::string& error) {
    if (depth > kMaxDepth) {
        error = "property list nested too deeply";
        return nullptr;
    }
    const bool mutableContainers = options != kCFPropertyListImmutable;
    const bool mutableLeaves = options == kCFPropertyListMutableContainersAndLeaves;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        return v ? kCFBooleanTrue : kCFBooleanFalse;
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return QVNumberInt(static_cast<SInt64>(v));
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return QVNumberDouble(v);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        char* v = nullptr;
        if (plist_get_node_type(node) == PLIST_STRING) {
            plist_get_string_val(node, &v);
        } else {
            plist_get_key_val(node, &v);
        }
        CFStringRef s = MakeString(v ? v : "", v ? std::strlen(v) : 0, options);
        std::free(v);
        return s;
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        if (mutableLeaves) {
            CFMutableDataRef d = CFDataCreateMutable(nullptr, 0);
            CFDataAppendBytes(d, reinterpret_cast<const UInt8*>(bytes), static_cast<CFIndex>(length));
            return d;
        }
        return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes), static_cast<CFIndex>(length));
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        double fraction = static_cast<double>(usec) / 1e6;
        if (sec < 0 && NegativeDatesLoseFractionSign()) {
            fraction = -fraction;
        }
        return CFDateCreate(nullptr, static_cast<double>(sec) + fraction);
    }
    case PLIST_UID: {
        // Keyed archives' references read as {"CF$UID" = n}.
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        CFNumberRef n = QVNumberInt(static_cast<SInt64>(v));
        CFMutableDictionaryRef m = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(m, CFSTR("CF$UID"), n);
        CFRelease(n);
        if (mutableContainers) {
            return m;
        }
        CFDictionaryRef d = CFDictionaryCreateCopy(nullptr, m);
        CFRelease(m);
        return d;
    }
    case PLIST_ARRAY: {
        CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i) {
            CFTypeRef v = FromPlist(plist_array_get_item(node, i), options, depth + 1, error);
            if (v == nullptr) {
                CFRelease(a);
                return nullptr;
            }
            CFArrayAppendValue(a, v);
            CFRelease(v);
        }
        if (mutableContainers) {
            return a;
        }
        CFArrayRef copy = CFArrayCreateCopy(nullptr, a);
        CFRelease(a);
        return copy;
    }
    case PLIST_DICT: {
        CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        while (it != nullptr) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (key == nullptr || value == nullptr) {
                std::free(key);
                break;
            }
            CFStringRef k = MakeString(key, std::strlen(key), kCFPropertyListImmutable);
            std::free(key);
            CFTypeRef v = FromPlist(value, options, depth + 1, error);
            if (v == nullptr) {
                CFRelease(k);
                std::free(it);
                CFRelease(d);
                return nullptr;
            }
            CFDictionarySetValue(d, k, v);
            CFRelease(k);
            CFRelease(v);
        }
        std::free(it);
        if (mutableContainers) {
            return d;
        }
        CFDictionaryRef copy = CFDictionaryCreateCopy(nullptr, d);
        CFRelease(d);
        return copy;
    }
    default:
        error = "unsupported property-list value";
        return nullptr;
    }
}

// UTF-8 of a string that libplist can carry (no NUL inside, no lone surrogates).
bool PlistText(CFStringRef s, std::string& out) {
    std::u16string t = QVStringText(s);
    for (size_t i = 0; i < t.size(); ++i) {
        char16_t c = t[i];
        if (c == 0) {
            return false;
        }
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= t.size() || t[i + 1] < 0xDC00 || t[i + 1] > 0xDFFF) {
                return false;
            }
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    out = QVUTF16ToUTF8(reinterpret_cast<const UniChar*>(t.data()), static_cast<CFIndex>(t.size()));
    return true;
}

plist_t ToPlist(CFTypeRef obj, int depth, std::string& error) {
    if (depth > kMaxDepth) {
        error = "property list nested too deeply";
        return nullptr;
    }
    CFTypeID type = CFGetTypeID(obj);
    if (type == CFStringGetTypeID()) {
        std::string text;
        if (!PlistText(static_cast<CFStringRef>(obj), text)) {
            error = "string with a NUL character or a lone surrogate";
            return nullptr;
        }
        return plist_new_string(text.c_str());
    }
    if (type == CFBooleanGetTypeID()) {
        return plist_new_bool(CFBooleanGetValue(static_cast<CFBooleanRef>(obj)) ? 1 : 0);
    }
    if (type == CFNumberGetTypeID()) {
        CFNumberRef n = static_cast<CFNumberRef>(obj);
        if (CFNumberIsFloatType(n)) {
            double d = 0;
            CFNumberGetValue(n, kCFNumberFloat64Type, &d);
            return plist_new_real(d);
        }
        SInt64 v = 0;
        CFNumberGetValue(n, kCFNumberSInt64Type, &v);
        return plist_new_uint(static_cast<uint64_t>(v));
    }
    if (type == CFDataGetTypeID()) {
        CFDataRef d = static_cast<CFDataRef>(obj);
        const UInt8* bytes = CFDataGetBytePtr(d);
        static const char empty = 0;
        return plist_new_data(bytes ? reinterpret_cast<const char*>(bytes) : &empty,
                              static_cast<uint64_t>(CFDataGetLength(d)));
    }
    if (type == CFDateGetTypeID()) {
        double t = CFDateGetAbsoluteTime(static_cast<CFDateRef>(obj));
        double whole = std::floor(t);
        if (!(whole >= std::numeric_limits<int32_t>::min() && whole <= std::numeric_limits<int32_t>::max())) {
            error = "date out of range";
            return nullptr;
        }
        int32_t usec = static_cast<int32_t>(std::lround((t - whole) * 1e6));
        int32_t sec = static_cast<int32_t>(whole);
        if (usec >= 1000000) {
            usec -= 1000000;
            sec += 1;
        }
        return plist_new_date(sec, usec);
    }
    if (type == CFArrayGetTypeID()) {
        CFArrayRef a = static_cast<CFArrayRef>(obj);
        plist_t node = plist_new_array();
        for (CFIndex i = 0, n = CFArrayGetCount(a); i < n; ++i) {
            plist_t item = ToPlist(CFArrayGetValueAtIndex(a, i), depth + 1, error);
            if (item == nullptr) {
                plist_free(node);
                return nullptr;
            }
            plist_array_append_item(node, item);
        }
        return node;
    }
    if (type == CFDictionaryGetTypeID()) {
        CFDictionaryRef d = static_cast<CFDictionaryRef>(obj);
        CFIndex n = CFDictionaryGetCount(d);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        plist_t node = plist_new_dict();
        for (CFIndex i = 0; i < n; ++i) {
            std::string key;
            if (!QVIsString(keys[static_cast<size_t>(i)]) ||
                !PlistText(static_cast<CFStringRef>(keys[static_cast<size_t>(i)]), key)) {
                error = "dictionary key that is not a string";
                plist_free(node);
                return nullptr;
            }
            plist_t item = ToPlist(values[static_cast<size_t>(i)], depth + 1, error);
            if (item == nullptr) {
                plist_free(node);
                return nullptr;
            }
            plist_dict_set_item(node, key.c_str(), item);
        }
        return node;
    }
    error = "value that is no property-list type";
    return nullptr;
}

// A binary property list whose string objects hold a NUL character. libplist stops the process on such
// a string (its length and its C string disagree), so the reader refuses the list before libplist sees
// it. Anything else that does not fit the format is left for libplist to refuse.
bool BinaryListHasNULString(const UInt8* b, CFIndex n) {
    if (n < 8 + 32) {
        return false;
    }
    auto readInt = [&](uint64_t at, unsigned size, uint64_t* out) {
        if (size == 0 || size > 8 || at + size > static_cast<uint64_t>(n)) {
            return false;
        }
        uint64_t v = 0;
        for (unsigned i = 0; i < size; ++i) {
            v = (v << 8) | b[at + i];
        }
        *out = v;
        return true;
    };
    const uint64_t trailer = static_cast<uint64_t>(n) - 32;
    unsigned offsetSize = b[trailer + 6];
    uint64_t objects = 0, table = 0;
    if (!readInt(trailer + 8, 8, &objects) || !readInt(trailer + 24, 8, &table) || offsetSize == 0 ||
        offsetSize > 8 || objects > static_cast<uint64_t>(n) || table > trailer ||
        objects * offsetSize > trailer - table) {
        return false;
    }
    for (uint64_t i = 0; i < objects; ++i) {
        uint64_t at = 0;
        if (!readInt(table + i * offsetSize, offsetSize, &at) || at >= trailer) {
            continue;
        }
        unsigned kind = b[at] >> 4;
        if (kind != 0x5 && kind != 0x6) {
            continue;
        }
        uint64_t count = b[at] & 0x0f;
        uint64_t start = at + 1;
        if (count == 0x0f) { // the count follows as an integer object
            if (start >= trailer || (b[start] >> 4) != 0x1) {
                continue;
            }
            unsigned size = 1u << (b[start] & 0x0f);
            if (!readInt(start + 1, size, &count)) {
                continue;
            }
            start += 1 + size;
        }
        uint64_t unit = kind == 0x5 ? 1 : 2;
        if (count > (trailer - std::min(start, trailer)) / unit) {
            continue;
        }
        for (uint64_t k = 0; k < count; ++k) {
            bool nul = unit == 1 ? b[start + k] == 0 : (b[start + 2 * k] == 0 && b[start + 2 * k + 1] == 0);
            if (nul) {
                return true;
            }
        }
    }
    return false;
}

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
    bool hexOrSpace = (c >= '0' && c <= '9') || ((c | 32) >= 'a' && (c | 32) <= 'f') || c == ' ' ||
                      c == '\t' || c == '\r' || c == '\n' || c == '>';
    return !hexOrSpace;
}

CFPropertyListRef Read(const UInt8* bytes, CFIndex length, CFOptionFlags options,
                       CFPropertyListFormat* format, std::string& error) {
    if (bytes == nullptr || length <= 0) {
        error = "empty property list";
        return nullptr;
    }
    if (static_cast<UInt64>(length) > std::numeric_limits<uint32_t>::max()) {
        error = "property list too large";
        return nullptr;
    }
    if (options > kCFPropertyListMutableContainersAndLeaves) {
        options = kCFPropertyListMutableContainersAndLeaves;
    }
    const char* chars = reinterpret_cast<const char*>(bytes);
    const uint32_t n = static_cast<uint32_t>(length);
    PlistHolder root;
    CFPropertyListFormat found;
    if (length >= 8 && std::memcmp(bytes, "bplist00", 8) == 0) {
        found = kCFPropertyListBinaryFormat_v1_0;
        if (BinaryListHasNULString(bytes, length)) {
            error = "binary property list with a NUL character in a string";
            return nullptr;
        }
        plist_from_bin(chars, n, &root.node);
    } else if (LooksLikeXML(bytes, length)) {
        found = kCFPropertyListXMLFormat_v1_0;
        plist_from_xml(chars, n, &root.node);
    } else {
        std::u16string text;
        if (!QVDecodeTextPropertyList(bytes, length, text)) {
            error = "undecodable text property list";
            return nullptr;
        }
        CFPropertyListRef result = QVParseTextPropertyList(text, options, error);
        if (result != nullptr && format != nullptr) {
            *format = kCFPropertyListOpenStepFormat;
        }
        return result;
    }
    if (root.node == nullptr) {
        error = found == kCFPropertyListBinaryFormat_v1_0 ? "malformed binary property list"
                                                          : "malformed XML property list";
        return nullptr;
    }
    CFPropertyListRef result = FromPlist(root.node, options, 0, error);
    if (result != nullptr && format != nullptr) {
        *format = found;
    }
    return result;
}

std::vector<UInt8> ReadStreamBytes(CFReadStreamRef stream, CFIndex streamLength) {
    std::vector<UInt8> bytes;
    UInt8 buf[16384];
    while (streamLength == 0 || static_cast<CFIndex>(bytes.size()) < streamLength) {
        CFIndex want = sizeof buf;
        if (streamLength > 0) {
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

bool Write(CFPropertyListRef plist, CFPropertyListFormat format, std::vector<UInt8>& out,
           std::string& error) {
    if (plist == nullptr) {
        error = "no property list";
        return false;
    }
    if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0) {
        error = "property lists are written as XML or binary only";
        return false;
    }
    PlistHolder root;
    root.node = ToPlist(plist, 0, error);
    if (root.node == nullptr) {
        return false;
    }
    char* bytes = nullptr;
    uint32_t length = 0;
    if (format == kCFPropertyListXMLFormat_v1_0) {
        plist_to_xml(root.node, &bytes, &length);
    } else {
        plist_to_bin(root.node, &bytes, &length);
    }
    if (bytes == nullptr) {
        error = "property list could not be written";
        return false;
    }
    out.assign(bytes, bytes + length);
    if (format == kCFPropertyListXMLFormat_v1_0) {
        plist_to_xml_free(bytes);
    } else {
        plist_to_bin_free(bytes);
    }
    return true;
}

bool Valid(CFTypeRef obj, int depth) {
    if (obj == nullptr || depth > kMaxDepth) {
        return false;
    }
    CFTypeID t = CFGetTypeID(obj);
    if (t == CFStringGetTypeID() || t == CFDataGetTypeID() || t == CFNumberGetTypeID() ||
        t == CFBooleanGetTypeID() || t == CFDateGetTypeID()) {
        return true;
    }
    if (t == CFArrayGetTypeID()) {
        CFArrayRef a = static_cast<CFArrayRef>(obj);
        for (CFIndex i = 0, n = CFArrayGetCount(a); i < n; ++i) {
            if (!Valid(CFArrayGetValueAtIndex(a, i), depth + 1)) {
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
            if (!QVIsString(keys[i]) || !Valid(values[i], depth + 1)) {
                return false;
            }
        }
        return true;
    }
    return false;
}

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
            CFArrayAppendValue(copy, v);
            CFRelease(v);
        }
        if (mutableContainers) {
            return copy;
        }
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

Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format) {
    if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0 &&
        format != kCFPropertyListOpenStepFormat) {
        return false;
    }
    return Valid(plist, 0);
}

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data, CFOptionFlags options,
                                               CFPropertyListFormat* format, CFErrorRef* error) {
    std::string reason;
    CFPropertyListRef result = Read(CFDataGetBytePtr(data), CFDataGetLength(data), options, format, reason);
    if (result == nullptr) {
        QVSetError(error, kCFErrorDomainCocoa, kCFPropertyListReadCorruptError, reason);
    }
    return result;
}

CFPropertyListRef CFPropertyListCreateWithStream(CFAllocatorRef, CFReadStreamRef stream, CFIndex streamLength,
                                                 CFOptionFlags options, CFPropertyListFormat* format,
                                                 CFErrorRef* error) {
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

CFIndex CFPropertyListWrite(CFPropertyListRef propertyList, CFWriteStreamRef stream,
                            CFPropertyListFormat format, CFOptionFlags, CFErrorRef* error) {
    std::vector<UInt8> bytes;
    std::string reason;
    if (!Write(propertyList, format, bytes, reason)) {
        QVSetError(error, kCFErrorDomainCocoa, kCFPropertyListWriteStreamError, reason);
        return 0;
    }
    CFIndex n = CFWriteStreamWrite(stream, bytes.data(), static_cast<CFIndex>(bytes.size()));
    if (n != static_cast<CFIndex>(bytes.size())) {
        QVSetError(error, kCFErrorDomainCocoa, kCFPropertyListWriteStreamError,
                   "the stream took not every byte");
        return 0;
    }
    return n;
}

CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef allocator, CFPropertyListRef propertyList) {
    return CFPropertyListCreateData(allocator, propertyList, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
}

CFIndex CFPropertyListWriteToStream(CFPropertyListRef propertyList, CFWriteStreamRef stream,
                                    CFPropertyListFormat format, CFStringRef* errorString) {
    CFErrorRef error = nullptr;
    CFIndex n = CFPropertyListWrite(propertyList, stream, format, 0, &error);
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
