#pragma once
// What the image-enhancement stage needs of the job: the imager name, the parameters handed to the
// image-enhancer plug-in and the three kinds of masked images it leaves alone.

#include "IJobOptionSource.h"
#include "TPDFCFHolder.h"

#include <corefoundation/CFDictionary.h>

#include <string>

class ACUPSImagerJobInfo {
public:
    ACUPSImagerJobInfo();
    // Any of the six enhancement values other than exactly "off".
    virtual bool IsEnhancementRequested() const;
    virtual ~ACUPSImagerJobInfo();

    ACUPSImagerJobInfo(const ACUPSImagerJobInfo&) = delete;
    ACUPSImagerJobInfo& operator=(const ACUPSImagerJobInfo&) = delete;

    // Fills the record; missing or unusable values keep their defaults.
    void ReadOptions(IJobOptionSource& source);

    const std::string& GetImagerName() const { return fImagerName; }
    // String keys compared exactly; not retained for the caller.
    CFDictionaryRef GetParameters() const { return fParameters.Get(); }
    bool IgnoresImagesWithSoftMask() const { return fIgnoreSoftMask; }
    bool IgnoresImagesWithExplicitMask() const { return fIgnoreExplicitMask; }
    bool IgnoresImagesWithColorMask() const { return fIgnoreColorMask; }

    std::string GetRedEye() const { return GetStringParameter("QVRedEye"); }
    std::string GetAcuvia() const { return GetStringParameter("QVAcuvia"); }
    std::string GetSmoothing() const { return GetStringParameter("QVSmoothing"); }
    std::string GetSharpness() const { return GetStringParameter("QVSharpness"); }
    std::string GetLumaboost() const { return GetStringParameter("QVLumaboost"); }
    std::string GetContrastEnhance() const { return GetStringParameter("QVContrastEnhance"); }

    // Nothing happens when either is null. The value is retained.
    void SetParameter(CFTypeRef value, const char* key);
    // Not retained for the caller; null when absent.
    CFTypeRef GetParameter(const char* key) const;
    // "JobResolution" = "{R, R}" with six decimals: 1200 for "highest", 300 for "draft" and
    // "high-speed-draft", 600 otherwise.
    void SetJobResolution();

private:
    std::string GetStringParameter(const char* key) const;

    bool fIgnoreSoftMask = false;
    bool fIgnoreExplicitMask = false;
    bool fIgnoreColorMask = true;
    std::string fImagerName = "AKCMYImager";
    TPDFCFHolder<CFMutableDictionaryRef> fParameters;
};
