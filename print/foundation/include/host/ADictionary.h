#pragma once
// Owns a mutable platform dictionary (shared between copies) with typed access, property-list
// reading and writing, deep comparison and a visitor.
#include "host/AArray.h"
#include "host/AQVString.h"

#include <corefoundation/CoreFoundation.h>

#include <cstdint>

class ADictionary {
public:
    // Visits the entries whose keys are strings.
    class IDictionaryApplier {
    public:
        IDictionaryApplier() = default;
        virtual ~IDictionaryApplier() = default;
        virtual void Apply(const AQVString& key, CFTypeRef value) = 0;
        ADictionary* GetDictionary() const { return fDictionary; }
        // The same visit as ADictionary::Apply.
        void ApplyTo(ADictionary& dictionary);

    private:
        friend class ADictionary;
        ADictionary* fDictionary = nullptr;
    };

    enum EDataFormat {
        kAnyFormat, // XML, binary or text, detected
        kXMLFormat,
    };

    ADictionary();
    explicit ADictionary(CFMutableDictionaryRef dictionary); // shares it
    explicit ADictionary(CFDictionaryRef dictionary);        // a mutable copy
    // A property list read from data; empty when it cannot be read or is no dictionary.
    ADictionary(CFDataRef data, EDataFormat format);
    ADictionary(const ADictionary& other);
    ~ADictionary();

    ADictionary& operator=(const ADictionary& other);
    ADictionary& operator=(CFMutableDictionaryRef dictionary); // shares it
    ADictionary& operator=(CFDictionaryRef dictionary);        // a mutable copy

    // Gives the dictionary and its retain to the caller; this value is then empty and missing.
    CFMutableDictionaryRef Detach();
    CFMutableDictionaryRef GetCFDictionary() const { return fDictionary; }

    CFIndex GetCount() const;
    bool ContainsKey(const AQVString& key) const;
    void RemoveValue(const AQVString& key);
    void RemoveAllValues();

    void SetValue(CFTypeRef key, CFTypeRef value);
    void SetValue(const AQVString& key, CFTypeRef value);
    void SetValue(const AQVString& key, const AQVString& value);
    void SetValue(const AQVString& key, const char* utf8Value);
    void SetValue(const AQVString& key, AArray& value);
    void SetValue(const AQVString& key, const ADictionary& value);
    void SetInteger(const AQVString& key, int64_t value);
    void SetInteger(const AQVString& key, int32_t value);
    void SetInteger(const AQVString& key, int16_t value);
    void SetInteger(const AQVString& key, int8_t value);
    void SetDouble(const AQVString& key, double value);
    void SetBoolean(const AQVString& key, bool value);

    // Each getter answers false when the key is absent (or the value has another type).
    bool GetValue(const AQVString& key, CFTypeRef* value = nullptr) const;
    bool GetCFString(const AQVString& key, CFStringRef* value) const;
    bool GetString(const AQVString& key, AQVString& value) const;
    // Strings "true"/"yes" in any case, numbers not 0 and booleans read as true.
    bool GetBoolean(const AQVString& key, CFBooleanRef& value) const;
    bool GetBoolean(const AQVString& key, bool& value) const;
    bool GetInteger64(const AQVString& key, int64_t& value) const;
    bool GetInteger32(const AQVString& key, int32_t& value) const;
    bool GetInteger16(const AQVString& key, int16_t& value) const;
    bool GetInteger8(const AQVString& key, int8_t& value) const;
    bool GetDouble(const AQVString& key, double& value) const;
    bool GetArray(const AQVString& key, AArray& value) const;
    bool GetDictionary(const AQVString& key, ADictionary& value) const;

    void Merge(const ADictionary& other, bool replace);
    void GetKeysAndValues(AArray& keys, AArray& values) const;
    bool IsEqual(const ADictionary& other) const;
    bool operator==(const ADictionary& other) const { return IsEqual(other); }
    bool operator!=(const ADictionary& other) const { return !IsEqual(other); }

    CFDataRef CreatePropertyListData(CFPropertyListFormat format) const;
    CFDataRef CreateXMLData() const;
    void Apply(IDictionaryApplier& applier);

private:
    bool GetNumber(const AQVString& key, CFNumberType type, void* value) const;
    void SetNumber(const AQVString& key, CFNumberType type, const void* value);

    CFMutableDictionaryRef fDictionary = nullptr;
};
