/*
 * Holds the imager's settings as a dictionary of named parameters plus a few flags and an imager
 * name. The constructor stores a default for every enhancement, the output mode and the
 * compression switch; ReadOptions then overwrites them with what the option source answers. The
 * derived JobResolution comes last, because it depends on the stored enhancements and OutputMode.
 */
#include "ACUPSImagerJobInfo.h"

#include "AJobCFSupport.h"

#include <cstdio>

namespace {

// In the order they are read and tested.
const char* const kEnhancementNames[] = {"QVContrastEnhance", "QVLumaboost", "QVSharpness",
                                         "QVSmoothing",       "QVAcuvia",    "QVRedEye"};

} // namespace

ACUPSImagerJobInfo::ACUPSImagerJobInfo()
    : fParameters(TPDFCFHolder<CFMutableDictionaryRef>::Adopt(CFDictionaryCreateMutable(
          nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks))) {
    SetParameter(jobcf::MakeString("normal").Get(), "OutputMode");
    for (const char* name : kEnhancementNames)
        SetParameter(jobcf::MakeString("off").Get(), name);
    SetParameter(kCFBooleanFalse, "QVSLCompression");
}

ACUPSImagerJobInfo::~ACUPSImagerJobInfo() = default;

// Null values and keys that cannot be made into a string are ignored, so callers may pass the
// result of a failed conversion and the earlier value stays.
void ACUPSImagerJobInfo::SetParameter(CFTypeRef value, const char* key) {
    if (!value || !key || !fParameters)
        return;
    if (TPDFCFHolder<CFStringRef> cfKey = jobcf::MakeString(key))
        CFDictionarySetValue(fParameters.Get(), cfKey.Get(), value);
}

CFTypeRef ACUPSImagerJobInfo::GetParameter(const char* key) const {
    TPDFCFHolder<CFStringRef> cfKey = jobcf::MakeString(key);
    return cfKey && fParameters ? CFDictionaryGetValue(fParameters.Get(), cfKey.Get()) : nullptr;
}

std::string ACUPSImagerJobInfo::GetStringParameter(const char* key) const {
    return jobcf::ToUTF8(GetParameter(key)).value_or(std::string());
}

// The comparison is exact: a missing value, a value that is no string and "Off" with a capital all
// count as a request.
bool ACUPSImagerJobInfo::IsEnhancementRequested() const {
    for (const char* name : kEnhancementNames) {
        const std::optional<std::string> value = jobcf::ToUTF8(GetParameter(name));
        if (!value || *value != "off")
            return true;
    }
    return false;
}

void ACUPSImagerJobInfo::SetJobResolution() {
    const std::string mode = GetStringParameter("OutputMode");
    double resolution = 600.0;
    if (mode == "highest")
        resolution = 1200.0;
    else if (mode == "draft" || mode == "high-speed-draft")
        resolution = 300.0;
    char text[128];
    // OutputMode "draft" gives "{300.000000, 300.000000}"; a mode not tested above keeps 600.
    std::snprintf(text, sizeof text, "{%f, %f}", resolution, resolution);
    SetParameter(jobcf::MakeString(text).Get(), "JobResolution");
}

void ACUPSImagerJobInfo::ReadOptions(IJobOptionSource& source) {
    for (const char* name : {"QVContrastEnhance", "QVLumaboost", "QVSharpness", "QVSmoothing", "QVAcuvia",
                             "QVRedEye", "OutputMode"})
        if (std::optional<std::string> value = source.GetOptionValue(name))
            SetParameter(jobcf::MakeString(*value).Get(), name);

    SetParameter(source.GetBoolOption("QVSLCompression", false) ? kCFBooleanTrue : kCFBooleanFalse,
                 "QVSLCompression");
    fIgnoreSoftMask = source.GetBoolOption("QVSLIgnoreImageWithSoftMask", false);
    fIgnoreExplicitMask = source.GetBoolOption("QVSLIgnoreImageWithExplicitMask", false);
    fIgnoreColorMask = source.GetBoolOption("QVSLIgnoreImageWithColorMask", true);

    std::optional<std::string> imager;
    // QVSLAlgorithm wins over QVImager, which is looked up in the job options only. Two algorithm
    // names are translated, others are taken as the imager name unchanged. When neither option is
    // there, fImagerName keeps its value.
    if (std::optional<std::string> algorithm = source.GetOptionValue("QVSLAlgorithm")) {
        if (*algorithm == "PreMonoclick")
            imager = "AKRXImager";
        else if (*algorithm == "Monoclick")
            imager = "AKRXMonoclickImager";
        else
            imager = algorithm;
    } else {
        imager = source.GetCUPSOptionValue("QVImager");
    }
    if (imager)
        fImagerName = *imager;

    // Must follow the loop that stores OutputMode. With every enhancement "off", no JobResolution
    // is set here.
    if (IsEnhancementRequested())
        SetJobResolution();
}
