/*
 * Wraps a graphics state parameter dictionary and reads its entries on demand. Init comes first;
 * the getters fill in no default, so the caller has to know that an entry is present before asking
 * for it.
 */
#include "APDFExtGState.h"

#include "APDFNameEntry.h"
#include "APDFNumberData.h"

bool APDFExtGState::Init(const APDFAutoType<APDFData>& value) {
    if (!value || !APDFObject::Init(value))
        return false;
    // A "Type" that is no name refuses the dictionary like any other type would.
    if (!GetDictionary()->HasValue("Type"))
        return true;
    return PDFNameEntry(*GetDictionary(), "Type") == "ExtGState";
}

APDFAutoType<APDFArrayData> APDFExtGState::GetFont() const {
    return APDFData::RequireArray(GetValue("Font"));
}

double APDFExtGState::GetReal(const std::string& key) const {
    return APDFData::RequireNumber(GetValue(key))->GetNumberValue().GetReal();
}

double APDFExtGState::GetLineWidth() const {
    return GetReal("LW");
}

double APDFExtGState::GetStrokeAlpha() const {
    return GetReal("CA");
}

// Keys differ by case: "ca" is for fills, "CA" for strokes.
double APDFExtGState::GetFillAlpha() const {
    return GetReal("ca");
}

std::string APDFExtGState::GetRenderingIntent() const {
    return APDFData::RequireName(GetValue("RI"))->GetString();
}
