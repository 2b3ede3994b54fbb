#pragma once
// Reading what kind of dictionary a typed object was given, without raising: a kind entry that is
// absent or no name reads as the empty text.

#include "APDFDictionaryData.h"
#include "APDFString.h"

#include <string>

inline std::string PDFNameEntry(const APDFDictionaryData& dictionary, const char* key) {
    APDFAutoType<APDFData> value = dictionary.FindValue(key);
    if (!value)
        return {};
    APDFAutoType<APDFNameData> name = value->AsName();
    return name ? name->GetString() : std::string();
}
