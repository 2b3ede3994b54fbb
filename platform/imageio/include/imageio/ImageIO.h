#pragma once
// Image files: an image source reads one file (PNG, JPEG, TIFF, and the other formats OpenCV decodes)
// and answers the properties and a thumbnail of its first image; an image destination writes PNG.
// Pixels are read as stored: an EXIF orientation is never applied. Sources and destinations are
// objects (CFRetain/CFRelease); functions with Create or Copy in their name hand the caller one
// reference. Nothing here throws or writes to standard error.

#include <coregraphics/CGImage.h>

#include <corefoundation/CFBase.h>
#include <corefoundation/CFDictionary.h>
#include <corefoundation/CFString.h>
#include <corefoundation/CFURL.h>

#include <cstddef>

typedef struct QVCGImageSource* CGImageSourceRef;
typedef struct QVCGImageDestination* CGImageDestinationRef;

// Property keys (values are CFNumbers). The resolution keys are present only when the file states
// a resolution in inches or centimetres: PNG pHYs (rounded to whole dpi, since pixels per metre
// cannot hold most dpi values exactly), JPEG JFIF density, TIFF X/YResolution.
extern const CFStringRef kCGImagePropertyPixelWidth;
extern const CFStringRef kCGImagePropertyPixelHeight;
extern const CFStringRef kCGImagePropertyDPIWidth;
extern const CFStringRef kCGImagePropertyDPIHeight;
// Bits per sample, the colour model (one of the three strings below; a file of another model has
// none) and the orientation 1 to 8 (EXIF for PNG and JPEG, the TIFF tag), each only when the file
// states it.
extern const CFStringRef kCGImagePropertyDepth;
extern const CFStringRef kCGImagePropertyColorModel;
extern const CFStringRef kCGImagePropertyOrientation;
extern const CFStringRef kCGImagePropertyColorModelRGB;  // "RGB"
extern const CFStringRef kCGImagePropertyColorModelGray; // "Gray"
extern const CFStringRef kCGImagePropertyColorModelCMYK; // "CMYK"

// Thumbnail options. Thumbnails are always made from the full image (files' embedded thumbnails are
// not used), so the two "from image" switches change nothing; float samples are read as 8 bits.
extern const CFStringRef kCGImageSourceCreateThumbnailFromImageAlways;   // CFBoolean
extern const CFStringRef kCGImageSourceCreateThumbnailFromImageIfAbsent; // CFBoolean
extern const CFStringRef kCGImageSourceShouldAllowFloat;                 // CFBoolean
// CFNumber: the longest side of the thumbnail; an image that fits already keeps its size.
extern const CFStringRef kCGImageSourceThumbnailMaxPixelSize;

// The PNG type identifier, the one type destinations write.
extern const CFStringRef kUTTypePNG; // "public.png"

CFTypeID CGImageSourceGetTypeID();
CFTypeID CGImageDestinationGetTypeID();

// Null when url is no file URL, the file cannot be opened, or its format is not known.
CGImageSourceRef CGImageSourceCreateWithURL(CFURLRef url, CFDictionaryRef options);
// 1: only the first image of a file is read.
size_t CGImageSourceGetCount(CGImageSourceRef source);
// PixelWidth, PixelHeight and, when stated, DPIWidth, DPIHeight, Depth, ColorModel and Orientation. Null when
// index is not 0 or the file's header cannot be read.
CFDictionaryRef CGImageSourceCopyPropertiesAtIndex(CGImageSourceRef source, size_t index,
                                                   CFDictionaryRef options);
// The image scaled down (area averaging) so that its longest side is at most the options' maximum
// pixel size, the other side in proportion (rounded, at least 1). Grey files give grey images, all
// others red, green, blue. Null when the file cannot be decoded or the maximum is below 1.
CGImageRef CGImageSourceCreateThumbnailAtIndex(CGImageSourceRef source, size_t index,
                                               CFDictionaryRef options);

// Null unless type is kUTTypePNG (compared by value), count is 1 and url is a file URL.
CGImageDestinationRef CGImageDestinationCreateWithURL(CFURLRef url, CFStringRef type, size_t count,
                                                      CFDictionaryRef options);
// The image to write and its properties: kCGImagePropertyDPIWidth/Height become the PNG's pHYs.
// A second image is ignored.
void CGImageDestinationAddImage(CGImageDestinationRef destination, CGImageRef image,
                                CFDictionaryRef properties);
// Writes the file (replacing one that exists); false when no image was added or writing failed, in
// which case no partial file is left. The rows are stored uncompressed: what is written here are
// scratch copies that are read again at once.
bool CGImageDestinationFinalize(CGImageDestinationRef destination);
