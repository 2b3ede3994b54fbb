#pragma once
// The text value of inkrender: one platform string, shared when copied and made private and mutable
// only when changed (copy-on-write by the platform's retain count). Lengths and indexes count UTF-16
// code units. Pointers from GetCharacters and GetCString stay valid until the value is changed,
// destroyed, or asked for a C string in another encoding.
#include <corefoundation/CoreFoundation.h>

#include <cstdarg>
#include <vector>

class ABundle;

class AQVString {
public:
    // How the text of outside bytes is taken.
    enum ECreation {
        kImmutableCopy,
        kMutableCopy,
        kBorrowed, // refers to the caller's bytes, which must outlive the value unchanged
    };

    AQVString();
    AQVString(CFStringRef string); // immutable; implicit so that CFSTR keys read naturally
    explicit AQVString(CFMutableStringRef string);
    AQVString(CFStringRef string, ECreation creation); // kMutableCopy makes a private mutable copy
    AQVString(const AQVString& other);
    AQVString(AQVString&& other) noexcept;
    AQVString(const UniChar* characters, CFIndex count, ECreation creation = kImmutableCopy);
    AQVString(const char* cString, CFStringEncoding encoding = kCFStringEncodingUTF8,
              ECreation creation = kImmutableCopy);
    AQVString(ConstStringPtr pascalString, CFStringEncoding encoding, ECreation creation = kImmutableCopy);
    // A creation form where the encoding belongs is a mistake, not an encoding.
    AQVString(const char* cString, ECreation creation) = delete;
    explicit AQVString(UniChar character);
    explicit AQVString(CFDataRef utf8Bytes);
    AQVString(const AQVString& source, CFIndex start, CFIndex length);
    // The bundle's localized string for the key; a bundle without a platform bundle means the main one.
    AQVString(const AQVString& key, const ABundle& bundle);
    ~AQVString();

    AQVString& operator=(const AQVString& other);
    AQVString& operator=(AQVString&& other) noexcept;
    AQVString& operator=(CFStringRef string);
    AQVString& operator=(const char* utf8String);
    void Swap(AQVString& other) noexcept;

    static AQVString Format(CFStringRef format, ...);
    static AQVString FormatV(CFStringRef format, va_list arguments);
    static CFStringEncoding GetDefaultEncoding() { return kCFStringEncodingUTF8; }

    // Reading.
    CFStringRef GetCFString() const { return fString; }
    bool IsMutable() const { return fMutable; }
    CFIndex GetLength() const;
    bool IsEmpty() const { return GetLength() == 0; }
    UniChar GetCharacterAt(CFIndex index) const;
    const UniChar* GetCharacters();
    const char* GetCString(CFStringEncoding encoding);
    const char* GetUTF8String() { return GetCString(kCFStringEncodingUTF8); }
    CFIndex GetByteCount(CFStringEncoding encoding) const;
    CFDataRef CreateExternalRepresentation(CFStringEncoding encoding, UInt8 lossByte = 0) const;

    CFComparisonResult Compare(const AQVString& other, CFStringCompareFlags options = 0) const;
    CFComparisonResult Compare(const char* utf8String, CFStringCompareFlags options = 0) const;
    CFComparisonResult Compare(ConstStringPtr utf8PascalString, CFStringCompareFlags options = 0) const;

    // Index of the first (backwards: last) occurrence at or after start, or -1.
    CFIndex Find(CFStringRef target, CFIndex start = 0, bool caseSensitive = true,
                 bool backwards = false) const;
    CFIndex Find(const AQVString& target, CFIndex start = 0, bool caseSensitive = true,
                 bool backwards = false) const;
    CFIndex Find(const char* target, CFStringEncoding encoding, CFIndex start = 0, bool caseSensitive = true,
                 bool backwards = false) const;
    CFIndex Find(ConstStringPtr pascalTarget, CFStringEncoding encoding, CFIndex start = 0,
                 bool caseSensitive = true, bool backwards = false) const;
    CFIndex Find(UniChar target, CFIndex start = 0, bool caseSensitive = true, bool backwards = false) const;
    // Searches only the range of length units from start.
    CFIndex FindInRange(const AQVString& target, CFIndex start, CFIndex length, bool caseSensitive = true,
                        bool backwards = false) const;

    // Appends the pieces between separators (empty pieces included); a null separator empties the list.
    void Split(CFStringRef separator, std::vector<AQVString>& list) const;
    void Split(UniChar separator, std::vector<AQVString>& list) const;
    // Pieces of at most maxBytes bytes each in the encoding, read back as UTF-8; a "%" and the two
    // characters after it stay in one piece. An escape that cannot be kept whole counts as plain text.
    std::vector<AQVString> SplitByByteLength(CFIndex maxBytes, CFStringEncoding encoding) const;

    // Changing.
    CFMutableStringRef GetMutableString(AQVString* previous = nullptr);
    AQVString& Set(const UniChar* characters, CFIndex count);
    AQVString& Set(CFStringRef string);
    AQVString& Set(const char* cString, CFStringEncoding encoding = kCFStringEncodingUTF8);
    AQVString& Set(ConstStringPtr pascalString, CFStringEncoding encoding);
    AQVString& Set(UniChar character);
    AQVString& Set(const AQVString& other);
    AQVString& Append(UniChar character);
    AQVString& Append(const UniChar* characters, CFIndex count);
    AQVString& Append(const char* cString, CFStringEncoding encoding = kCFStringEncodingUTF8);
    AQVString& Append(ConstStringPtr pascalString, CFStringEncoding encoding);
    AQVString& Append(CFStringRef string);
    AQVString& Append(const AQVString& other);
    AQVString& Insert(const AQVString& source, CFIndex index);
    AQVString& Replace(CFIndex start, CFIndex length, CFStringRef replacement);
    AQVString& Delete(CFIndex start, CFIndex length);
    AQVString& SetCharacterAt(CFIndex index, UniChar character);
    AQVString& FindAndReplace(const AQVString& target, const AQVString& replacement, CFIndex start = 0,
                              bool caseSensitive = true, bool backwards = false);
    AQVString& TrimWhitespace();
    AQVString& Uppercase();
    AQVString& Lowercase();
    // Escapes every listed character string; "%" is always escaped first and once.
    AQVString& AddPercentEscapes(const std::vector<AQVString>& characters);
    AQVString& Clear();
    AQVString& ReleaseCaches();

    // Literal, case-sensitive order (the order of maps keyed by AQVString).
    bool operator<(const AQVString& other) const { return Compare(other) == kCFCompareLessThan; }
    bool operator==(const AQVString& other) const { return Compare(other) == kCFCompareEqualTo; }
    bool operator!=(const AQVString& other) const { return !(*this == other); }

private:
    AQVString& SetEmpty();
    AQVString& ReplaceText(const AQVString& replacement);
    void Adopt(CFStringRef string, bool isMutable); // takes one owned reference; null gives empty
    CFIndex ClampStart(CFIndex start) const;
    CFIndex ClampLength(CFIndex start, CFIndex length) const;
    CFIndex FindIn(CFStringRef target, CFIndex start, CFIndex length, bool caseSensitive,
                   bool backwards) const;

    CFStringRef fString;
    bool fMutable = false;
    CFDataRef fCharacters = nullptr;
    CFDataRef fCString = nullptr;
    CFStringEncoding fCacheEncoding = kCFStringEncodingInvalidId;
};
