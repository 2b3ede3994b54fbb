#pragma once
// Bitmap images: 8 bits per component, rows top first, in a colour space. What is held: 1 component
// (grey), 3 (red, green, blue), 4 as red, green, blue and alpha (the images made from bytes) or 4
// without alpha (CMYK JPEG images). An image is an object (CFRetain/CFRelease) and never changes.

#include <corefoundation/CFBase.h>
#include <coregraphics/CGColorSpace.h>

#include <cstddef>
#include <vector>

typedef const struct QVCGImage* CGImageRef;

// Plain constants rather than an enum, so that they combine with the bitmap-info flags.
typedef uint32_t CGImageAlphaInfo;
constexpr CGImageAlphaInfo kCGImageAlphaNone = 0;
constexpr CGImageAlphaInfo kCGImageAlphaPremultipliedLast = 1;
constexpr CGImageAlphaInfo kCGImageAlphaPremultipliedFirst = 2;
constexpr CGImageAlphaInfo kCGImageAlphaLast = 3;
constexpr CGImageAlphaInfo kCGImageAlphaFirst = 4;
constexpr CGImageAlphaInfo kCGImageAlphaNoneSkipLast = 5;
constexpr CGImageAlphaInfo kCGImageAlphaNoneSkipFirst = 6;
constexpr CGImageAlphaInfo kCGImageAlphaOnly = 7;

CFTypeID CGImageGetTypeID();

CGImageRef CGImageRetain(CGImageRef image); // null is ignored
void CGImageRelease(CGImageRef image);      // null is ignored

// 0 for null.
size_t CGImageGetWidth(CGImageRef image);
size_t CGImageGetHeight(CGImageRef image);
size_t CGImageGetBitsPerComponent(CGImageRef image);
size_t CGImageGetBitsPerPixel(CGImageRef image);
size_t CGImageGetBytesPerRow(CGImageRef image);
// Not owned by the caller; null for null. Images made from bytes are in generic grey or RGB.
CGColorSpaceRef CGImageGetColorSpace(CGImageRef image);
// kCGImageAlphaLast for the red, green, blue and alpha images, else kCGImageAlphaNone.
CGImageAlphaInfo CGImageGetAlphaInfo(CGImageRef image);

// The platform reaches an image's bytes through data providers; here they are made from and read as
// one block. Create copies bytesPerRow x height bytes; null when the sizes do not fit together or the
// component count is not 1, 3 or 4.
CGImageRef QVCGImageCreateWithBytes(size_t width, size_t height, size_t components, size_t bytesPerRow,
                                    const UInt8* bytes);
// The same, taking over the bytes instead of copying them.
CGImageRef QVCGImageCreateWithBytes(size_t width, size_t height, size_t components, size_t bytesPerRow,
                                    std::vector<UInt8>&& bytes);
// The image's rows (CGImageGetBytesPerRow apart); valid while the image lives. Null for null.
const UInt8* QVCGImageGetBytes(CGImageRef image);

// The largest JPEG image decoded, in bytes of samples (width x height x components).
constexpr size_t kQVCGMaxJPEGSampleBytes = size_t(256) << 20;

// A JPEG (baseline or progressive; grey, YCbCr/RGB, CMYK/YCCK) decoded into an image of 1, 3 or 4
// components in generic grey, RGB or CMYK; Adobe CMYK data, stored inverted, is turned back. Null when
// the data is missing or no JPEG, when the decoder reports damage (a warning counts), when it has more
// than 500 scans, when its samples would pass kQVCGMaxJPEGSampleBytes, and when decode is not null
// (decode arrays are not supported). Interpolation and intent do not change the pixels.
CGImageRef CGImageCreateWithJPEGDataProvider(CGDataProviderRef source, const CGFloat* decode,
                                             bool shouldInterpolate, CGColorRenderingIntent intent);
// The same pixels taken to be in another colour space (no conversion); null when the space's
// component count is not the image's colour component count or the image has alpha.
CGImageRef CGImageCreateCopyWithColorSpace(CGImageRef image, CGColorSpaceRef space);
