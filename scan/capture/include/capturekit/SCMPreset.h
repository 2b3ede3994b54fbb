#pragma once
// A scan preset: every choice one scan is made with, under a name. Its property-list form is a
// dictionary whose keys are the property names (kSCMPreset... below).

#include <foundation/NSObject.h>

// The property-list keys (also the property names).
extern const CFStringRef kSCMPresetName;
extern const CFStringRef kSCMPresetScanMode;
extern const CFStringRef kSCMPresetScanResolution;
extern const CFStringRef kSCMPresetOrientation;
extern const CFStringRef kSCMPresetScanOptimization;
extern const CFStringRef kSCMPresetADFPaperBinding;
extern const CFStringRef kSCMPresetCreationDate;
extern const CFStringRef kSCMPresetCropSize;
extern const CFStringRef kSCMPresetScanSource;
extern const CFStringRef kSCMPresetScanType;
extern const CFStringRef kSCMPresetShouldStraightenSkewedPages;
extern const CFStringRef kSCMPresetShouldRemoveBackground;

// The names of the three built-in presets (the panel shows them under localised names).
extern const CFStringRef kSCMPresetPicturesName;  // "_SCAN_PRESET_PICTURES_"
extern const CFStringRef kSCMPresetDocumentsName; // "_SCAN_PRESET_DOCUMENTS"
extern const CFStringRef kSCMPreset3DObjectName;  // "_SCAN_PRESET_3D_OBJECT"

// The crop size text of no crop (the whole scan area), and of the bounds of the items found.
extern const CFStringRef kSCMCropSizeNone;       // "{0, 0}"
extern const CFStringRef kSCMCropSizeItemBounds; // "{1, 1}"

enum SCMScanMode : SInt32 {
    SCMScanModeStandardColor = 0, // 8 bits per channel
    SCMScanModeOptimumColor = 1,  // 16 bits per channel
    SCMScanModeGrayscale = 2,
    SCMScanModeBlackAndWhite = 3,
    SCMScanModeOptimumGray = 4,
};
enum SCMOrientation : SInt32 { SCMOrientationPortrait = 0, SCMOrientationLandscape = 1 };
enum SCMScanOptimization : SInt32 {
    SCMScanOptimizationImageQuality = 0,
    SCMScanOptimizationScanningSpeed = 1
};
enum SCMPaperBinding : SInt32 {
    SCMPaperBindingFrontSideOnly = 0,
    SCMPaperBindingBothSidesSideBound = 1,
    SCMPaperBindingBothSidesTopBound = 2,
};
enum SCMScanSource : SInt32 { SCMScanSourceAutomatic = 0, SCMScanSourceGlass = 1, SCMScanSourceADF = 2 };
enum SCMScanType : SInt32 {
    SCMScanTypeAutomatic = 0,
    SCMScanTypePictures = 1,
    SCMScanTypeDocuments = 2,
    SCMScanType3DObject = 3,
};

class SCMPreset : public NSObject {
    QV_OBJECT_CLASS(SCMPreset)
public:
    // Every property at its initial value; creationDate now.
    SCMPreset* init();
    // A new preset (owned by the caller) with the receiver's values and a creation date of now.
    SCMPreset* copy() const;
    // A new dictionary (owned by the caller) with the twelve keys; a missing name is left out, a
    // missing crop size is written as no crop and a missing date as now.
    CFMutableDictionaryRef propertyListRepresentation() const;

    CFStringRef name() const { return name_; }
    void setName(CFStringRef v) { name_ = v; }
    SInt32 scanMode() const { return scanMode_; }
    void setScanMode(SInt32 v) { scanMode_ = v; }
    UInt64 scanResolution() const { return scanResolution_; }
    void setScanResolution(UInt64 v) { scanResolution_ = v; }
    SInt32 orientation() const { return orientation_; }
    void setOrientation(SInt32 v) { orientation_ = v; }
    SInt32 scanOptimization() const { return scanOptimization_; }
    void setScanOptimization(SInt32 v) { scanOptimization_ = v; }
    SInt32 adfPaperBinding() const { return adfPaperBinding_; }
    void setAdfPaperBinding(SInt32 v) { adfPaperBinding_ = v; }
    CFDateRef creationDate() const { return creationDate_; }
    void setCreationDate(CFDateRef v) { creationDate_ = v; }
    CFStringRef cropSize() const { return cropSize_; }
    void setCropSize(CFStringRef v) { cropSize_ = v; }
    SInt32 scanSource() const { return scanSource_; }
    void setScanSource(SInt32 v) { scanSource_ = v; }
    SInt32 scanType() const { return scanType_; }
    void setScanType(SInt32 v) { scanType_ = v; }
    bool shouldStraightenSkewedPages() const { return shouldStraightenSkewedPages_; }
    void setShouldStraightenSkewedPages(bool v) { shouldStraightenSkewedPages_ = v; }
    bool shouldRemoveBackground() const { return shouldRemoveBackground_; }
    void setShouldRemoveBackground(bool v) { shouldRemoveBackground_ = v; }

    // Sets the property named key from a property-list value (numbers and booleans for the numeric
    // properties, strings, a date); answers NO, changing nothing, for any other key or a value of the
    // wrong type.
    bool setValueForKey(CFStringRef key, CFTypeRef value);

private:
    NSRef<CFStringRef> name_;
    SInt32 scanMode_ = SCMScanModeStandardColor;
    UInt64 scanResolution_ = 300;
    SInt32 orientation_ = SCMOrientationPortrait;
    SInt32 scanOptimization_ = SCMScanOptimizationScanningSpeed;
    SInt32 adfPaperBinding_ = SCMPaperBindingFrontSideOnly;
    NSRef<CFDateRef> creationDate_;
    NSRef<CFStringRef> cropSize_;
    SInt32 scanSource_ = SCMScanSourceAutomatic;
    SInt32 scanType_ = SCMScanTypeAutomatic;
    bool shouldStraightenSkewedPages_ = true;
    bool shouldRemoveBackground_ = true;
};
