#pragma once
// Object layout shared by the implementation files.

#include <corefoundation/CFRuntime.h>
#include <corefoundation/CoreFoundation.h>

#include <atomic>
#include <string>
#include <unordered_map>
#include <vector>

enum : CFTypeID {
    kQVTypeNull = 1,
    kQVTypeBoolean,
    kQVTypeNumber,
    kQVTypeString,
    kQVTypeData,
    kQVTypeArray,
    kQVTypeDictionary,
    kQVTypeDate,
    kQVTypeURL,
    kQVTypeBundle,
    kQVTypeError,
    kQVTypeReadStream,
    kQVTypeWriteStream,
    kQVTypeAllocator,
    kQVTypeCount
};

// ---- strings ----
struct QVCFString : QVCFObject {
    explicit QVCFString(bool immortalObject = false) : QVCFObject(kQVTypeString, immortalObject) {}
    ~QVCFString() override;
    bool Equal(const QVCFObject* other) const override;
    CFHashCode Hash() const override;
    std::u16string Describe() const override {
        return std::u16string(reinterpret_cast<const char16_t*>(chars()), static_cast<size_t>(length()));
    }

    const UniChar* chars() const {
        return external ? external : reinterpret_cast<const UniChar*>(text.data());
    }
    CFIndex length() const { return external ? externalLength : static_cast<CFIndex>(text.size()); }
    // Drops borrowed storage so that text can change.
    void MakeOwned();

    bool isMutable = false;
    std::u16string text;
    // Borrowed UTF-16 storage of a no-copy string.
    const UniChar* external = nullptr;
    CFIndex externalLength = 0;
    // Caller's block of a no-copy creation and who frees it.
    void* contentsBlock = nullptr;
    CFAllocatorRef contentsDeallocator = nullptr;
    // The text as NUL-terminated ASCII, when the string was made from such bytes.
    const char* asciiPtr = nullptr;
    std::string asciiCopy;
};

QVCFString* QVStringAlloc(const UniChar* chars, CFIndex length, bool isMutable);
QVCFString* QVStringFromUTF16(const std::u16string& s, bool isMutable = false);
QVCFString* QVStringFromUTF8(const std::string& s, bool isMutable = false);
// Null when the bytes are not UTF-8.
QVCFString* QVStringFromUTF8Checked(const char* bytes, size_t length, bool isMutable = false);
// The text of a string (empty for null or another type).
std::u16string QVStringText(CFStringRef s);
// UTF-8 of UTF-16 units, lone surrogates replaced by U+FFFD (qv::cf::UTF8 of a string).
std::string QVUTF16ToUTF8(const UniChar* chars, CFIndex length);
bool QVIsString(CFTypeRef obj);

// ---- encodings ----
// Decodes bytes into UTF-16; false when they are not valid in the encoding or it is unknown.
bool QVDecodeBytes(const UInt8* bytes, CFIndex length, CFStringEncoding encoding, bool externalRepresentation,
                   std::u16string& out);
bool QVEncodingKnown(CFStringEncoding encoding);

// ---- formatting ----
std::u16string QVFormat(CFStringRef format, va_list args);
std::u16string QVDescribe(CFTypeRef obj);

// ---- data ----
struct QVCFData : QVCFObject {
    QVCFData() : QVCFObject(kQVTypeData) {}
    ~QVCFData() override;
    bool Equal(const QVCFObject* other) const override;
    CFHashCode Hash() const override;
    std::u16string Describe() const override;

    const UInt8* bytes() const { return external ? external : bytesOwned.data(); }
    CFIndex length() const { return external ? externalLength : static_cast<CFIndex>(bytesOwned.size()); }

    bool isMutable = false;
    std::vector<UInt8> bytesOwned;
    const UInt8* external = nullptr;
    CFIndex externalLength = 0;
    CFAllocatorRef deallocator = nullptr;
};

// ---- collections ----
struct QVCFArray : QVCFObject {
    QVCFArray() : QVCFObject(kQVTypeArray) {}
    ~QVCFArray() override;
    bool Equal(const QVCFObject* other) const override;
    CFHashCode Hash() const override { return static_cast<CFHashCode>(values.size()); }
    std::u16string Describe() const override;

    bool isMutable = false;
    CFArrayCallBacks callBacks{};
    bool hasCallBacks = false;
    std::vector<const void*> values;
};

struct QVCFDictionary : QVCFObject {
    QVCFDictionary() : QVCFObject(kQVTypeDictionary) {}
    ~QVCFDictionary() override;
    bool Equal(const QVCFObject* other) const override;
    CFHashCode Hash() const override { return static_cast<CFHashCode>(keys.size()); }
    std::u16string Describe() const override;

    CFIndex Find(const void* key) const; // index or -1
    CFHashCode KeyHash(const void* key) const;
    void Insert(const void* key, const void* value); // key and value already kept
    void Erase(size_t at);                           // the caller drops key and value
    void RebuildIndex();
    bool KeysEqual(const void* a, const void* b) const;
    bool ValuesEqual(const void* a, const void* b) const;

    bool isMutable = false;
    CFDictionaryKeyCallBacks keyCallBacks{};
    CFDictionaryValueCallBacks valueCallBacks{};
    bool hasKeyCallBacks = false;
    bool hasValueCallBacks = false;
    std::vector<const void*> keys;
    std::vector<const void*> values;
    std::unordered_multimap<CFHashCode, size_t> index; // key hash to entry position
};

// ---- scalars ----
struct QVCFNumber : QVCFObject {
    QVCFNumber() : QVCFObject(kQVTypeNumber) {}
    explicit QVCFNumber(double d)
        : QVCFObject(kQVTypeNumber, true), isFloat(true), dValue(d), numberType(kCFNumberFloat64Type) {}
    bool Equal(const QVCFObject* other) const override;
    CFHashCode Hash() const override;
    std::u16string Describe() const override;

    bool isFloat = false;
    SInt64 iValue = 0;
    double dValue = 0;
    CFNumberType numberType = kCFNumberSInt64Type;
};

struct QVCFDate : QVCFObject {
    QVCFDate() : QVCFObject(kQVTypeDate) {}
    bool Equal(const QVCFObject* other) const override;
    CFHashCode Hash() const override;
    std::u16string Describe() const override;
    CFAbsoluteTime time = 0;
};

struct QVCFError : QVCFObject {
    QVCFError() : QVCFObject(kQVTypeError) {}
    ~QVCFError() override;
    std::u16string Describe() const override;
    CFStringRef domain = nullptr;
    CFIndex code = 0;
    CFDictionaryRef userInfo = nullptr;
};

// A new error with a description; stored in *error when error is not null, else released.
void QVSetError(CFErrorRef* error, CFStringRef domain, CFIndex code, const std::string& description);

// ---- helpers ----
std::u16string QVUTF8ToUTF16Lossy(const std::string& s);
std::u16string QVASCII(const char* s);
// A number made from a 64-bit integer / double (owned by the caller).
CFNumberRef QVNumberInt(SInt64 v);
CFNumberRef QVNumberDouble(double v);
// Retains obj when it is not null.
inline CFTypeRef QVRetain(CFTypeRef obj) {
    return obj ? CFRetain(obj) : nullptr;
}
// The callbacks of the CF-type arrays and dictionaries.
inline const void* QVRetainCallBack(CFAllocatorRef, const void* value) {
    return CFRetain(value);
}
inline void QVReleaseCallBack(CFAllocatorRef, const void* value) {
    CFRelease(value);
}
inline Boolean QVEqualCallBack(const void* a, const void* b) {
    return CFEqual(a, b);
}
