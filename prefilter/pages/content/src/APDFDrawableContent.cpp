/*
 * Couples one content stream with the resources its commands refer to by name. Init must succeed
 * before the decoded data can be read or replaced. Color spaces and fonts are remembered by name
 * once resolved, while graphics states and XObjects are looked up on each call. Fonts behind an
 * indirect reference also go through a font cache, when one is set, keyed by object number and
 * generation.
 */
#include "APDFDrawableContent.h"

#include "AQVException.h"

APDFDrawableContent::~APDFDrawableContent() {
    fColorSpaces.clear();
    fFonts.clear();
    fResources = nullptr;
    fStream = nullptr;
    fParent = nullptr;
    fDrawer = nullptr;
}

bool APDFDrawableContent::Init(const APDFAutoType<APDFReferenceData>& reference,
                               const APDFAutoType<APDFResource>& resources) {
    if (!reference)
        return false;
    APDFAutoType<APDFStream> stream = APDFAutoType<APDFStream>::Create();
    if (!stream || !stream->Init(APDFAutoType<APDFData>(reference)))
        return false;
    // The members change only once the stream has been set up, so a failed call leaves the former
    // content in place.
    fStream = stream;
    fResources = resources;
    fReference = reference->GetReferenceValue();
    return true;
}

const TPDFCFHolder<CFDataRef>& APDFDrawableContent::GetDecodedData() {
    if (!fStream)
        throw AQVNotReadyException();
    return fStream->GetDecodedData();
}

void APDFDrawableContent::SetDecodedData(const TPDFCFHolder<CFDataRef>& data) {
    if (!fStream)
        throw AQVNotReadyException();
    fStream->SetDecodedData(data);
}

void APDFDrawableContent::SetParentResources(const APDFAutoType<APDFDrawableContent>& other) {
    if (!fResources || !other || other.Get() == this)
        return;
    // Link the parent before the first lookup: names already resolved stay in the maps as they
    // are, misses included.
    fResources->SetParent(other->fResources.Get());
    fParent = other;
}

APDFAutoType<APDFColorSpace> APDFDrawableContent::GetColorSpace(const std::string& name) {
    auto found = fColorSpaces.find(name);
    if (found != fColorSpaces.end())
        return found->second;
    APDFAutoType<APDFColorSpace> space;
    if (fResources)
        if (APDFAutoType<APDFData> value = fResources->FindColorSpace(name))
            space = APDFColorSpace::Create(value);
    if (!space)
        space = APDFDeviceColorSpace::CreateByName(name);
    // A null result is stored too, so a name that fails is not searched for again.
    fColorSpaces.emplace(name, space);
    return space;
}

APDFAutoType<APDFFont> APDFDrawableContent::GetFont(const std::string& name) {
    auto found = fFonts.find(name);
    if (found != fFonts.end())
        return found->second;
    APDFAutoType<APDFFont> font;
    if (fResources)
        if (APDFAutoType<APDFData> value = fResources->FindFont(name)) {
            // Taken only when there is a cache, so a non-null reference below also means that
            // fFontCache is set. A font written directly in the resources has no object number and
            // is kept by name alone.
            const APDFAutoType<APDFReferenceData> reference = fFontCache ? value->AsReference() : nullptr;
            if (reference)
                font = fFontCache->Find(reference->GetReferenceValue().GetNumber(),
                                        reference->GetReferenceValue().GetGeneration());
            if (!font) {
                font = APDFFont::Create(value);
                if (reference)
                    fFontCache->Keep(reference->GetReferenceValue().GetNumber(),
                                     reference->GetReferenceValue().GetGeneration(), font);
            }
        }
    fFonts.emplace(name, font);
    return font;
}

APDFAutoType<APDFExtGState> APDFDrawableContent::GetExtGState(const std::string& name) {
    if (!fResources)
        return {};
    APDFAutoType<APDFData> value = fResources->FindExtGState(name);
    if (!value)
        return {};
    APDFAutoType<APDFExtGState> state = APDFAutoType<APDFExtGState>::Create();
    if (!state || !state->Init(value))
        return {};
    return state;
}

APDFAutoType<APDFData> APDFDrawableContent::FindXObject(const std::string& name) {
    if (!fResources)
        return {};
    return fResources->FindXObject(name);
}
