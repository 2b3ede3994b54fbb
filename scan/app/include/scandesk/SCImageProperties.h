#pragma once
// What the application shows and uses about one item's image file: resolution, pixel size, depth and
// colour model with the colour-mode name, orientation, the estimated uncompressed size, the displayed
// dimension, title and description, and the factors from the reduced display image of a fine scan
// to its full-resolution pixels. Kept in one dictionary that the crash-restore record stores.

#include <foundation/NSGeometry.h>
#include <foundation/NSObject.h>

#include <corefoundation/CoreFoundation.h>

#include <cstdint>

typedef int32_t SCScanMode;
enum : int32_t {
    SCScanModeStandardColor = 0, // 8-bit RGB
    SCScanModeOptimumColor = 1,  // 16-bit RGB
    SCScanModeGrayscale = 2,     // 8-bit grey
    SCScanModeBlackAndWhite = 3, // 1 bit
    SCScanModeOptimumGray = 4,   // 16-bit grey
};

// Keys of the properties record.
extern const CFStringRef kSCImagePropertyResolution;   // "Resolution": number, pixels per inch
extern const CFStringRef kSCImagePropertyPixelWidth;   // "pixelWidth"
extern const CFStringRef kSCImagePropertyPixelHeight;  // "pixelHeight"
extern const CFStringRef kSCImagePropertyOrientation;  // "Orientation": 1 to 8
extern const CFStringRef kSCImagePropertyMode;         // "Mode": the colour-mode name
extern const CFStringRef kSCImagePropertySize;         // "Size": text with its unit
extern const CFStringRef kSCImagePropertyDimension;    // "dimension": "W x H"
extern const CFStringRef kSCImagePropertyTitle;        // "title"
extern const CFStringRef kSCImagePropertyDescription;  // "Description"
extern const CFStringRef kSCImagePropertyWidthFactor;  // "widthFactor": resolution / 300
extern const CFStringRef kSCImagePropertyHeightFactor; // "heightFactor"

class SCImageProperties : public NSObject {
    QV_OBJECT_CLASS(SCImageProperties)
public:
    SCImageProperties();
    // Reads the file's facts; a file that cannot be read leaves the dictionary empty.
    SCImageProperties* initWithFilePath(CFURLRef url);

    // Sets the colour-mode code from the depth and the model; the localized name, or null when the
    // pair has none (the code then stays as it was).
    CFStringRef colorMode(CFStringRef colorModel);
    SCScanMode scanMode() const { return mScanMode; }
    CFStringRef colorModel() const { return mColorModel; }
    void setColorModel(CFStringRef model) { mColorModel = model; }
    // Megabytes uncompressed at the current code's channel count and the depth.
    double computeSize(unsigned width, unsigned height) const;

    // Megabyte text: kept with " MB" up to 1024, else in gigabytes.
    void setEstimatedSize(CFStringRef megabytes);
    CFStringRef estimatedSize() const;
    CFStringRef resolution() const; // "300 PPI" (autoreleased)
    void setResolution(CFNumberRef resolution);
    CFNumberRef orientation() const; // 1 when missing
    void setOrientation(CFNumberRef orientation);
    CFStringRef title() const;
    void setTitle(CFStringRef title);
    CFStringRef dimension() const;
    void setDimension(CFStringRef dimension);
    CFStringRef mode() const;
    void setMode(CFStringRef mode);
    // The user's description: empty when there is none.
    CFStringRef userDescription() const;
    void setDescription(CFStringRef text);
    CFNumberRef depth() const; // 8 when the file states none
    float resizeWFactor() const;
    float resizeHFactor() const;

    // The facts of the image now displayed (its extent's size): dimension and size in full-resolution
    // pixels. Answers {"size", "dimension"} (autoreleased).
    CFDictionaryRef updatedCropSize(NSSize displayedSize, CFStringRef pathExtension);

    CFMutableDictionaryRef imagePropertiesXmlRepresentation() const { return mImageProperties; }
    void setImagePropertiesXmlRepresentation(CFDictionaryRef dictionary);

private:
    CFTypeRef value(CFStringRef key) const;
    void set(CFStringRef key, CFTypeRef value);
    int depthValue() const;

    SCScanMode mScanMode = SCScanModeStandardColor;
    NSRef<CFStringRef> mDepth;
    NSRef<CFStringRef> mColorModel;
    NSRef<CFMutableDictionaryRef> mImageProperties;
};
