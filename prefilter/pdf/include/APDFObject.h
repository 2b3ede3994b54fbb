#pragma once
// Base of the typed views over dictionaries: keeps the value it was made from and the dictionary that
// value stands for, with keyed access to the entries.

#include "APDFData.h"

#include <string>

class APDFDictionaryData;
class APDFReferenceValue;

class APDFObject : public IPDFSharedBase {
public:
    APDFObject() = default;
    ~APDFObject() override;

    // Keeps the value and the dictionary it answers (a dictionary, a stream, or a reference to one),
    // replacing both, and answers whether there is a dictionary now. An empty holder changes nothing.
    bool Init(const APDFAutoType<APDFData>& value);
    const APDFAutoType<APDFData>& GetSourceData() const { return fSource; }
    // Copies the reference out when the source value is one.
    bool GetReference(APDFReferenceValue& reference) const;
    // AQVNotReadyException before a successful Init.
    const APDFAutoType<APDFDictionaryData>& GetDictionary() const;
    bool HasValue(const std::string& key) const;
    // AQVNotFoundException when the key is absent.
    APDFAutoType<APDFData>& GetValue(const std::string& key) const;
    void SetValue(const std::string& key, const APDFAutoType<APDFData>& value);
    bool RemoveValue(const std::string& key);
    // The "Type" / "Subtype" name text; empty when absent; AQVNotFoundException when no name.
    std::string GetType() const;
    std::string GetSubtype() const;

private:
    std::string GetNameEntry(const std::string& key) const;

    APDFAutoType<APDFDictionaryData> fDictionary;
    APDFAutoType<APDFData> fSource;
};
