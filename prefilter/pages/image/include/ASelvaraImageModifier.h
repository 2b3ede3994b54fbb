#pragma once
// The image modifier of the image-enhancement stage: it finds the image-enhancer plug-in for the
// job's imager, reads a qualifying image into an AImage in the exchanged form, has the plug-in
// enhance it and writes the result back into the image. See AImage.h for the plug-in contract.

#include "ACUPSImagerJobInfo.h"
#include "AImage.h"
#include "APDFImageProcessorHelper.h"

#include <corefoundation/CFURL.h>

#include <memory>

class ASelvaraImageModifier : public IPDFImageModifier {
public:
    // The enhancer is retained; the job information must outlive the modifier.
    ASelvaraImageModifier(NSObject* enhancer, const ACUPSImagerJobInfo* jobInfo);
    ~ASelvaraImageModifier() override;
    ASelvaraImageModifier(const ASelvaraImageModifier&) = delete;
    ASelvaraImageModifier& operator=(const ASelvaraImageModifier&) = delete;

    // The plug-in search in the main bundle's built-in plug-ins folder; null when no plug-in serves
    // the job's imager.
    static std::unique_ptr<IPDFImageModifier> CreateForJob(const ACUPSImagerJobInfo& jobInfo);
    // The same search in a given folder. A plug-in whose code may not be loaded (see
    // CFBundleLoadExecutable) is passed over with a "WARNING: " line that names it and says why.
    static std::unique_ptr<IPDFImageModifier> CreateForJob(const ACUPSImagerJobInfo& jobInfo,
                                                           CFURLRef folder);

    // Every step must succeed, else the image stays as it was.
    bool ModifyImage(const APDFAutoType<APDFImageObject>& image) override;
    bool ShouldSkipImage(const APDFAutoType<APDFImageObject>& image) override;

    // 8-bit RGB, no image mask, and the job does not ignore its kind of mask.
    virtual bool CanModifyImage(const APDFAutoType<APDFImageObject>& image);
    // Autoreleased; null when the data cannot be read into an image.
    virtual AImage* GetJPEGImage(const APDFAutoType<APDFImageObject>& image);
    virtual AImage* GetImage(const APDFAutoType<APDFImageObject>& image);
    virtual bool PrepareImage(AImage* image);
    virtual bool EnhanceImage(AImage* image, CFDictionaryRef parameters);
    virtual bool RestoreImage(AImage* image);
    // Not retained for the caller.
    virtual CFDictionaryRef GetParameters();
    virtual void WriteBackImage(AImage* image, const APDFAutoType<APDFImageObject>& object);

    NSObject* GetEnhancer() const { return fEnhancer; }
    const ACUPSImagerJobInfo* GetJobInfo() const { return fJobInfo; }

private:
    NSObject* fEnhancer; // retained
    const ACUPSImagerJobInfo* fJobInfo;
};
