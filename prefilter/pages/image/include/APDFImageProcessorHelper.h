#pragma once
// The image-enhancement stage: it keeps, for every image XObject the pages draw, the drawing with the
// largest scale, and when the document ends it gives each such image's indirect object a modificator
// that has the image enhanced while the document writes that object.

#include "ACUPSImagerJobInfo.h"
#include "APDFDataModificator.h"
#include "APDFGraphicObject.h"
#include "APDFGraphicsProcessor.h"
#include "APDFReferenceData.h"

#include <map>
#include <memory>

// What changes an image's samples.
class IPDFImageModifier {
public:
    // True when the image took new samples.
    virtual bool ModifyImage(const APDFAutoType<APDFImageObject>& image) = 0;
    virtual bool ShouldSkipImage(const APDFAutoType<APDFImageObject>& image) = 0;
    virtual ~IPDFImageModifier() = default;
};

class APDFImageProcessorHelper : public APDFGraphicsProcessorHelper {
public:
    ~APDFImageProcessorHelper() override;

    // Keeps the drawing with the largest scale of each image the modifier does not skip.
    // AQVNotFoundException when the image is no indirect object.
    void HandleImageObject(APDFImageObject& object) override;
    // Hands each kept image's indirect object a modificator, then forgets the images.
    void DocumentEnded() override;
    // An image tracker on the processor's builder, with this stage as its handler.
    bool RegisterTrackers() override;

    // The modifier for the job's imager; true when there is one.
    bool Init(const ACUPSImagerJobInfo& jobInfo);
    // The stage takes the modifier over (a different earlier one is deleted).
    void SetModifier(std::unique_ptr<IPDFImageModifier> modifier);
    IPDFImageModifier* GetModifier() const { return fModifier.get(); }
    // The modifier's answer; false without one.
    bool ModifyImage(const APDFAutoType<APDFImageObject>& image);
    // The kept images, by object number.
    const std::map<APDFReferenceValue, APDFAutoType<APDFImageObject>>& GetImages() const { return fImages; }

private:
    std::unique_ptr<IPDFImageModifier> fModifier;
    std::map<APDFReferenceValue, APDFAutoType<APDFImageObject>> fImages;
};

// Carried by an image's indirect object until the document writes it.
class APDFImageModificator : public APDFDataModificator {
public:
    // The stage's modification of the image; true (write the object now) when the image is left as
    // it was, false when it took new samples and so is written on a later turn.
    bool Modify(const APDFAutoType<APDFData>& value) override;

    void SetHelper(const APDFAutoType<APDFImageProcessorHelper>& helper) { fHelper = helper; }
    void SetImageObject(const APDFAutoType<APDFImageObject>& image) { fImage = image; }

private:
    APDFAutoType<APDFImageProcessorHelper> fHelper;
    APDFAutoType<APDFImageObject> fImage;
};
