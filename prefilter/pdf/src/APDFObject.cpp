/*
 * Wraps a value that should be a dictionary and gives access to its entries by key. Init keeps
 * both the value as given, which may be a reference, and the dictionary it leads to; GetReference
 * answers from the first and the entry methods from the second. The entry methods throw
 * AQVNotReadyException until Init has found a dictionary.
 */
#include "APDFObject.h"

#include "APDFDictionaryData.h"
#include "APDFReferenceData.h"
#include "APDFString.h"
#include "AQVException.h"

APDFObject::~APDFObject() {
    fSource = nullptr;
    fDictionary = nullptr;
}

bool APDFObject::Init(const APDFAutoType<APDFData>& value) {
    if (!value)
        return !fDictionary.IsEmpty();
    APDFAutoType<APDFDictionaryData> dictionary = value->AsDictionary();
    // A value that is no dictionary still replaces the earlier state, whereas an empty value
    // leaves it untouched and only reports whether a dictionary is held.
    fSource = value;
    fDictionary = dictionary;
    return !fDictionary.IsEmpty();
}

bool APDFObject::GetReference(APDFReferenceValue& reference) const {
    APDFAutoType<APDFReferenceData> source =
        fSource ? fSource->AsReference() : APDFAutoType<APDFReferenceData>();
    if (!source)
        return false;
    reference = source->GetReferenceValue();
    return true;
}

const APDFAutoType<APDFDictionaryData>& APDFObject::GetDictionary() const {
    if (!fDictionary)
        throw AQVNotReadyException();
    return fDictionary;
}

bool APDFObject::HasValue(const std::string& key) const {
    return GetDictionary()->HasValue(key);
}

APDFAutoType<APDFData>& APDFObject::GetValue(const std::string& key) const {
    return GetDictionary()->GetValue(key);
}

void APDFObject::SetValue(const std::string& key, const APDFAutoType<APDFData>& value) {
    GetDictionary()->SetValue(key, value);
}

bool APDFObject::RemoveValue(const std::string& key) {
    return GetDictionary()->RemoveValue(key);
}

std::string APDFObject::GetNameEntry(const std::string& key) const {
    APDFAutoType<APDFData> value = GetDictionary()->FindValue(key);
    // An absent entry yields an empty string instead of an exception.
    if (!value)
        return {};
    return APDFData::RequireName(value)->GetString();
}

std::string APDFObject::GetType() const {
    return GetNameEntry("Type");
}

std::string APDFObject::GetSubtype() const {
    return GetNameEntry("Subtype");
}
