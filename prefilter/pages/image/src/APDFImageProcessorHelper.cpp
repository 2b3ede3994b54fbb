/*
 * Gathers images while pages are handled and puts off the work on them until the document is
 * written. HandleImageObject fills fImages, DocumentEnded moves its entries into modificators, and
 * Modify later comes back through ModifyImage to fModifier, which therefore must still be set at
 * that time.
 */
#include "APDFImageProcessorHelper.h"

#include "APDFImageTracker.h"
#include "APDFIndirectData.h"
#include "APDFXObject.h"
#include "ASelvaraImageModifier.h"

#include <utility>
#include <vector>

APDFImageProcessorHelper::~APDFImageProcessorHelper() {
    fImages.clear();
    fModifier.reset();
}

// A failed search also clears an earlier modifier. The new one keeps a pointer to jobInfo, which
// must outlive it.
bool APDFImageProcessorHelper::Init(const ACUPSImagerJobInfo& jobInfo) {
    SetModifier(ASelvaraImageModifier::CreateForJob(jobInfo));
    return fModifier != nullptr;
}

void APDFImageProcessorHelper::SetModifier(std::unique_ptr<IPDFImageModifier> modifier) {
    if (modifier.get() != fModifier.get())
        fModifier = std::move(modifier);
}

bool APDFImageProcessorHelper::RegisterTrackers() {
    // The content builder must be set before this call, or nothing is registered.
    APDFContentBuilder* builder = GetContentBuilder();
    if (!builder)
        return false;
    APDFAutoType<APDFImageTracker> tracker = APDFAutoType<APDFImageTracker>::Create();
    return tracker && tracker->Attach(this, builder);
}

void APDFImageProcessorHelper::HandleImageObject(APDFImageObject& object) {
    const APDFAutoType<APDFImageObject> held(&object);
    if (!fModifier || fModifier->ShouldSkipImage(held))
        return;
    const APDFAutoType<APDFImage>& image = held->GetImage();
    if (!image)
        return;
    // Keying by the source data's reference gives one entry to an image drawn on several pages.
    const APDFReferenceValue key = APDFData::RequireReference(image->GetSourceData())->GetReferenceValue();
    // Drawings at scales 2, 5 and 5 leave the second one in the map.
    auto found = fImages.find(key);
    if (found == fImages.end()) {
        fImages.emplace(key, held);
        return;
    }
    // Enhanced once, at the largest scale it is drawn at; equal scales keep the first drawing.
    if (held->GetMatrix().MaxColumnSum() > found->second->GetMatrix().MaxColumnSum())
        found->second = held;
}

void APDFImageProcessorHelper::DocumentEnded() {
    std::vector<APDFAutoType<APDFImageModificator>> modificators;
    for (const auto& [key, object] : fImages) {
        APDFAutoType<APDFImageModificator> modificator = APDFAutoType<APDFImageModificator>::Create();
        if (!modificator)
            continue;
        const APDFAutoType<APDFImage>& image = object->GetImage();
        const APDFAutoType<APDFData>& source = image ? image->GetSourceData() : APDFAutoType<APDFData>();
        APDFAutoType<APDFIndirectData> indirect = source ? source->GetIndirect() : nullptr;
        if (indirect && indirect->IsLoaded())
            indirect->ReplaceValue(modificator);
        // Set after the modificator has been installed, which works because the handle and the
        // indirect object refer to the same modificator.
        modificator->SetHelper(APDFAutoType<APDFImageProcessorHelper>(this));
        modificator->SetImageObject(object);
        modificators.push_back(modificator);
    }
    modificators.clear();
    fImages.clear();
}

bool APDFImageProcessorHelper::ModifyImage(const APDFAutoType<APDFImageObject>& image) {
    return fModifier && fModifier->ModifyImage(image);
}

bool APDFImageModificator::Modify(const APDFAutoType<APDFData>&) {
    if (!fHelper || !fImage)
        return false;
    return !fHelper->ModifyImage(fImage);
}
