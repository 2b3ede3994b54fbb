#pragma once
// The colour settings of one item, its background-removal state and the crop pane's aspect ratio,
// in one dictionary that the crash-restore record stores as it stands. Each colour setting has a
// neutral band: inside it (or when missing) the setting is not applied. Colour values are 32-bit
// floats; the bands are compared after widening, so a value stored as a band's edge may fall just
// outside.
//
// Observable keys: the six value keys, "attributesDidChange" (told with each of them),
// "removeBackgroundState", "cropAspectRatio", "constrainedToAspectRatio".

#include <appkit/NSKeyValueObserving.h>

#include <foundation/NSObject.h>

extern const CFStringRef kSCProcessingTint;             // "CIRawImage_Tint"
extern const CFStringRef kSCProcessingTemperature;      // "CIRawImage_Temprature"
extern const CFStringRef kSCProcessingSaturation;       // "CIColorControls_Saturation"
extern const CFStringRef kSCProcessingContrast;         // "CIColorControls_Contrast" (slider units)
extern const CFStringRef kSCProcessingBrightness;       // "CIColorControls_Brighness"
extern const CFStringRef kSCProcessingExposure;         // "CIExposureAdjust"
extern const CFStringRef kSCProcessingRemoveBackground; // "Remove_Background"
extern const CFStringRef kSCProcessingCropAspectRatio;  // "CropAspectRatio"
extern const CFStringRef kSCProcessingConstraintState;  // "ConstraintState"

class SCImageProcessingAttributes : public NSObject, public NSKeyValueCoding {
    QV_OBJECT_CLASS(SCImageProcessingAttributes)
public:
    SCImageProcessingAttributes();

    // The stored number or a new one of the default (autoreleased or not owned).
    CFNumberRef tintValue() const;       // default 0
    CFNumberRef tempratureValue() const; // default 5733.5
    CFNumberRef saturationValue() const; // default 1
    CFNumberRef contrastValue() const;   // default 0
    CFNumberRef brightnessValue() const; // default 0
    CFNumberRef exposureValue() const;   // default 0
    // Each registers its undo with the value before and names the action.
    void setTintValue(CFNumberRef value);
    void setTempratureValue(CFNumberRef value);
    void setSaturationValue(CFNumberRef value);
    void setContrastValue(CFNumberRef value);
    void setBrightnessValue(CFNumberRef value);
    void setExposureValue(CFNumberRef value);

    bool shouldApplyTint() const;
    bool shouldApplyTemprature() const;
    bool shouldApplySaturation() const;
    bool shouldApplyContrast() const;
    bool shouldApplyBrightness() const;
    bool shouldApplyExposure() const;

    CFBooleanRef removeBackgroundState() const;
    // With undo, then the host removes (or brings back) the item's background.
    void setRemoveBackgroundState(CFTypeRef state);
    // Without undo or follow-up (new items from a page).
    void setRemoveBackGround(CFTypeRef state);

    float cropAspectRatio() const;
    void setCropAspectRatio(float ratio);
    bool constrainedToAspectRatio() const;
    void setConstrainedToAspectRatio(bool constrained);

    // The live dictionary (not a copy), and its restore.
    CFMutableDictionaryRef imageProcessXmlRepresentation() const { return mImageProcessingAttributes; }
    void setImageProcessXmlRepresentation(CFDictionaryRef dictionary);
    CFStringRef copyDescription() const override;

    id valueForKey(CFStringRef key) override;

private:
    CFNumberRef number(CFStringRef key, float fallback) const;
    void setColour(CFStringRef key, CFStringRef observedKey, float fallback, CFNumberRef value, SEL setter,
                   CFStringRef actionName);
    bool outsideBand(CFStringRef key, double low, bool lowInclusive, double high, bool highInclusive) const;

    NSRef<CFMutableDictionaryRef> mImageProcessingAttributes;
};
