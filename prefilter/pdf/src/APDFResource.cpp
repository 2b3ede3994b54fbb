/*
 * Looks up named entries in the XObject, ColorSpace, ExtGState and Font dictionaries of a resource
 * dictionary. The getters, finders and enumerators all go through Load, which fetches a category
 * on first use and keeps it. The finders may climb to a parent resource, while the getters and
 * enumerators look at this object alone.
 */
#include "APDFResource.h"

namespace {

// Indexed by Kind, so the order here must match the values of that enumeration.
const char* const kCategoryKeys[] = {"XObject", "ColorSpace", "ExtGState", "Font"};

} // namespace

APDFResource::~APDFResource() {
    for (Category& category : fCategories)
        category.dictionary = nullptr;
}

bool APDFResource::Init(const APDFAutoType<APDFData>& value) {
    return APDFObject::Init(value);
}

// The result refers to the cached field and is empty when the resource dictionary lacks the
// category.
const APDFAutoType<APDFDictionaryData>& APDFResource::Load(Kind kind) {
    Category& category = fCategories[kind];
    if (!category.loaded) {
        const APDFAutoType<APDFDictionaryData>& resources = GetDictionary();
        if (resources->HasValue(kCategoryKeys[kind]))
            category.dictionary = resources->FindValue(kCategoryKeys[kind])->AsDictionary();
        // Set for a missing category too, so the dictionary is searched once; a category added to
        // it later is not seen.
        category.loaded = true;
    }
    return category.dictionary;
}

const APDFAutoType<APDFDictionaryData>& APDFResource::GetXObjects() {
    return Load(kXObject);
}

const APDFAutoType<APDFDictionaryData>& APDFResource::GetFonts() {
    return Load(kFont);
}

const APDFAutoType<APDFDictionaryData>& APDFResource::GetExtGStates() {
    return Load(kExtGState);
}

const APDFAutoType<APDFDictionaryData>& APDFResource::GetColorSpaces() {
    return Load(kColorSpace);
}

// The nearest resource that has the category decides: when the name is missing there, the parents
// are not asked.
APDFAutoType<APDFData> APDFResource::Find(Kind kind, const std::string& name) {
    // Climbs with a bound: a parent chain that loops gives no result instead of running for ever.
    APDFResource* resource = this;
    for (int depth = 0; resource && depth <= kMaxParentDepth; ++depth) {
        const APDFAutoType<APDFDictionaryData>& category = resource->Load(kind);
        if (category)
            return category->FindValue(name);
        resource = resource->fParent;
    }
    return {};
}

APDFAutoType<APDFData> APDFResource::FindXObject(const std::string& name) {
    return Find(kXObject, name);
}

APDFAutoType<APDFData> APDFResource::FindFont(const std::string& name) {
    return Find(kFont, name);
}

APDFAutoType<APDFData> APDFResource::FindExtGState(const std::string& name) {
    return Find(kExtGState, name);
}

APDFAutoType<APDFData> APDFResource::FindColorSpace(const std::string& name) {
    return Find(kColorSpace, name);
}

void APDFResource::Enumerate(Kind kind, const APDFDictionaryData::Visitor& visitor) {
    const APDFAutoType<APDFDictionaryData>& category = Load(kind);
    if (category)
        category->ForEach(visitor);
}

void APDFResource::EnumerateXObjects(const APDFDictionaryData::Visitor& visitor) {
    Enumerate(kXObject, visitor);
}

void APDFResource::EnumerateFonts(const APDFDictionaryData::Visitor& visitor) {
    Enumerate(kFont, visitor);
}

void APDFResource::EnumerateExtGStates(const APDFDictionaryData::Visitor& visitor) {
    Enumerate(kExtGState, visitor);
}

void APDFResource::EnumerateColorSpaces(const APDFDictionaryData::Visitor& visitor) {
    Enumerate(kColorSpace, visitor);
}
