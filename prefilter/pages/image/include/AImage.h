#pragma once
// The bitmap images exchanged with image-enhancer plug-ins, and the two protocols of that exchange.
//
// A plug-in is a bundle in the pre-filter bundle's built-in plug-ins folder. Its Info.plist lists the
// imager names it serves under "SupportedImagers" (an array of strings) and names its principal class
// under "NSPrincipalClass"; its executable is a shared object that registers that class with the
// object runtime when it is loaded (QV_REGISTER_CLASS). The class conforms to IImageEnhancer and
// answers "enhancedImageForImage:parameters:" by selector: the first argument is an image (an
// AImage; IImage::FromId gives its IImage face), the second the parameters dictionary; the answer is
// an object conforming to IImage (autoreleased), or null. The executable leaves the runtime, the
// CoreFoundation layer and AImage's functions undefined: they are resolved against the pre-filter,
// which exports its symbols, so there is one runtime for both.

#include <coregraphics/CGContext.h>
#include <coregraphics/CGGeometry.h>
#include <coregraphics/CGImage.h>
#include <foundation/NSObject.h>

#include <corefoundation/CFData.h>

#include <cstdint>

// The image protocol: the object runtime lists its methods; the C++ face below reads them.
class IImage {
public:
    static const NSProtocol& protocol();
    // The IImage face of an object of the runtime; null for anything else.
    static IImage* FromId(id object);

    virtual CFDataRef data() = 0;
    virtual int64_t width() const = 0;
    virtual int64_t height() const = 0;
    virtual int64_t bitsPerComponent() const = 0;
    virtual int64_t bitsPerPixel() const = 0;
    virtual int64_t bytesPerRow() const = 0;
    virtual CGColorSpaceRef colorSpace() const = 0;
    virtual CGImageAlphaInfo alphaInfo() const = 0;
    virtual void setResolution(CGSize resolution) = 0;
    virtual CGSize resolution() const = 0;
    // The initialiser: the receiver, or null after releasing it.
    virtual IImage* initWithBitmapData(CFDataRef data, int64_t width, int64_t height,
                                       int64_t bitsPerComponent, int64_t bitsPerPixel, int64_t bytesPerRow,
                                       CGColorSpaceRef colorSpace, CGImageAlphaInfo alphaInfo) = 0;

protected:
    virtual ~IImage();
};

// The enhancer protocol; its one required method is sent by selector.
class IImageEnhancer {
public:
    static const NSProtocol& protocol();
    // "enhancedImageForImage:parameters:"
    static SEL EnhanceSelector();
};

// The form handed to enhancers: 8 bits per component, 32 bits per pixel, the first byte of each
// pixel unused (alpha info kCGImageAlphaNoneSkipFirst), three colour components.
class AImage : public NSObject, public IImage {
    QV_OBJECT_CLASS(AImage)

public:
    AImage() = default;

    // Autoreleased; null when the values do not pass validateData.
    static AImage* imageWithBitmapData(CFDataRef data, int64_t width, int64_t height,
                                       int64_t bitsPerComponent, int64_t bitsPerPixel, int64_t bytesPerRow,
                                       CGColorSpaceRef colorSpace, CGImageAlphaInfo alphaInfo);
    // The image drawn into a new bitmap context: three components give 4 bytes per pixel with the
    // first unused, other counts one byte per component; rows of alignedBytesPerRow. Autoreleased;
    // null when the context or the data cannot be made.
    static AImage* imageWithCGImage(CGImageRef image);
    static AImage* imageWithJPEGData(CFDataRef data);
    // The JPEG's pixels taken to be in the colour space (when given and the component counts agree).
    static AImage* imageWithJPEGData(CFDataRef data, CGColorSpaceRef colorSpace);
    // A new image the caller releases; null for no data or data that does not decode.
    static CGImageRef newCGImageWithJPEGData(CFDataRef data, CGColorSpaceRef colorSpace);
    // A new context (the caller releases it) over the data, whose length becomes the context's rows.
    static CGContextRef newBitmapContextWithImage(CGImageRef image, CFMutableDataRef fillingData);
    static bool validateData(CFDataRef data, int64_t width, int64_t height, int64_t bitsPerComponent,
                             int64_t bitsPerPixel, int64_t bytesPerRow, CGColorSpaceRef colorSpace,
                             CGImageAlphaInfo alphaInfo);
    // The next multiple of 16, and 16 more while that is 0 or a power of two (rows of a size that
    // is a power of two make the cache thrash).
    static int64_t alignedBytesPerRow(int64_t bytesPerRow);

    // IImage. data() makes zero-filled rows on first use.
    AImage* initWithBitmapData(CFDataRef data, int64_t width, int64_t height, int64_t bitsPerComponent,
                               int64_t bitsPerPixel, int64_t bytesPerRow, CGColorSpaceRef colorSpace,
                               CGImageAlphaInfo alphaInfo) override;
    CFDataRef data() override;
    int64_t width() const override { return fWidth; }
    int64_t height() const override { return fHeight; }
    int64_t bitsPerComponent() const override { return fBitsPerComponent; }
    int64_t bitsPerPixel() const override { return fBitsPerPixel; }
    int64_t bytesPerRow() const override { return fBytesPerRow; }
    CGColorSpaceRef colorSpace() const override { return fColorSpace; }
    CGImageAlphaInfo alphaInfo() const override { return fAlphaInfo; }
    void setResolution(CGSize resolution) override { fResolution = resolution; }
    CGSize resolution() const override { return fResolution; }

    // "<AImage: 0x...> Size={w, h} BitsPerComponent=.. BitsPerPixel=.. BytesPerRow=.. AlphaInfo=..
    // Resolution={x, y}".
    CFStringRef copyDescription() const override;

    // Conversion between 24 bits per pixel (alpha info none) and 32 (first byte unused): the image
    // takes the converted data and properties; false when there is no such conversion.
    bool convertToAlphaInfo(CGImageAlphaInfo alphaInfo);
    // The image itself for its own alpha info, an autoreleased converted copy, or null.
    AImage* imageWithAlphaInfo(CGImageAlphaInfo alphaInfo);
    // Takes over the other image's data and properties (all empty for null).
    void assignDataAndPropertiesFromImage(IImage* other);

protected:
    ~AImage() override;

private:
    using Repacker = void (*)(const UInt8* source, UInt8* destination, size_t pixels);
    AImage* convertedImageUsingAlgorithm(Repacker algorithm, int64_t desiredBitsPerPixel,
                                         int64_t desiredBytesPerRow, CGImageAlphaInfo desiredAlphaInfo);

    CFDataRef fData = nullptr; // retained
    int64_t fWidth = 0;
    int64_t fHeight = 0;
    int64_t fBitsPerComponent = 0;
    int64_t fBitsPerPixel = 0;
    int64_t fBytesPerRow = 0;
    CGColorSpaceRef fColorSpace = nullptr; // retained
    CGImageAlphaInfo fAlphaInfo = kCGImageAlphaNone;
    CGSize fResolution = {72, 72};
};

// The row repackers, 16 pixels a pass: 3 bytes a pixel to 4 (bytes 1..3, byte 0 left as it is in
// the zero-filled destination) and back.
void AImageRepack24To32(const UInt8* source, UInt8* destination, size_t pixels);
void AImageRepack32To24(const UInt8* source, UInt8* destination, size_t pixels);
