#pragma once
// Presets from property lists and from the framework's preset resource "QVPresets" (a dictionary:
// "StandardPreset", one preset; "DefaultPresets", the presets a user starts with). The resource gives
// crop sizes twice, "metricCropSize" and "USCropSize"; a preset takes the one of the user's
// measurement system.

#include <capturekit/SCMPreset.h>

extern const CFStringRef kSCMPresetMetricCropSize; // "metricCropSize"
extern const CFStringRef kSCMPresetUSCropSize;     // "USCropSize"

class SCMPresetFactory : public NSObject {
    QV_OBJECT_CLASS(SCMPresetFactory)
public:
    // Autoreleased; null for null, an empty dictionary or no dictionary. Keys that name no property
    // are passed over.
    SCMPreset* scanPresetFromPropertyList(CFDictionaryRef dictionary) const;
    // The standard preset, named by the localised "STANDARD_PRESET"; autoreleased, null without the
    // resource.
    SCMPreset* standardPreset() const;
    // The default presets in resource order (autoreleased array of SCMPreset; empty without the
    // resource). "PICTURES", "DOCUMENTS" and "3D_OBJECT" become the built-in names; any other name
    // its localised string.
    CFArrayRef defaultQVPresets() const;

private:
    CFDictionaryRef presetResource() const; // autoreleased; null when missing
};
