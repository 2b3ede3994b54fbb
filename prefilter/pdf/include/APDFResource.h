#pragma once
// A resource dictionary with the four lookups content needs: XObjects, fonts, graphics states and
// colour spaces by name. A category missing here is looked up in the parent resources.

#include "APDFDictionaryData.h"
#include "APDFObject.h"

#include <string>

class APDFResource : public APDFObject {
public:
    // Lookups climb at most this many parents, so a parent chain that loops ends with no result.
    static constexpr int kMaxParentDepth = 1024;

    APDFResource() = default;
    ~APDFResource() override;

    // APDFObject::Init: false when the value is no dictionary.
    bool Init(const APDFAutoType<APDFData>& value);
    // Takes no reference: the parent's owner keeps it alive while this object is used.
    void SetParent(APDFResource* parent) { fParent = parent; }
    APDFResource* GetParent() const { return fParent; }

    // The category dictionaries, looked up on first call and then fixed; empty when the entry is
    // absent, null or no dictionary.
    const APDFAutoType<APDFDictionaryData>& GetXObjects();
    const APDFAutoType<APDFDictionaryData>& GetFonts();
    const APDFAutoType<APDFDictionaryData>& GetExtGStates();
    const APDFAutoType<APDFDictionaryData>& GetColorSpaces();

    // The entry as stored (usually a reference), from the nearest resources that have the category;
    // empty when that category lacks the name or no one has it.
    APDFAutoType<APDFData> FindXObject(const std::string& name);
    APDFAutoType<APDFData> FindFont(const std::string& name);
    APDFAutoType<APDFData> FindExtGState(const std::string& name);
    APDFAutoType<APDFData> FindColorSpace(const std::string& name);

    // This object's own category entries in key order; the parent is not visited.
    void EnumerateXObjects(const APDFDictionaryData::Visitor& visitor);
    void EnumerateFonts(const APDFDictionaryData::Visitor& visitor);
    void EnumerateExtGStates(const APDFDictionaryData::Visitor& visitor);
    void EnumerateColorSpaces(const APDFDictionaryData::Visitor& visitor);

private:
    // In field order: XObject, ColorSpace, ExtGState, Font.
    enum Kind { kXObject, kColorSpace, kExtGState, kFont, kKindCount };
    struct Category {
        bool loaded = false;
        APDFAutoType<APDFDictionaryData> dictionary;
    };

    const APDFAutoType<APDFDictionaryData>& Load(Kind kind);
    APDFAutoType<APDFData> Find(Kind kind, const std::string& name);
    void Enumerate(Kind kind, const APDFDictionaryData::Visitor& visitor);

    Category fCategories[kKindCount];
    APDFResource* fParent = nullptr;
};
