#pragma once
// Bitmap images: 8 bits per component, 1 component (grey), 3 (red, green, blue) or 4 (red, green,
// blue, alpha), rows top first. An image is an object (CFRetain/CFRelease) and never changes.

#include <corefoundation/CFBase.h>

#include <cstddef>
#include <vector>

typedef const struct QVCGImage* CGImageRef;

CFTypeID CGImageGetTypeID();

CGImageRef CGImageRetain(CGImageRef image); // null is ignored
void CGImageRelease(CGImageRef image);      // null is ignored

// 0 for null.
size_t CGImageGetWidth(CGImageRef image);
size_t CGImageGetHeight(CGImageRef image);
size_t CGImageGetBitsPerComponent(CGImageRef image);
size_t CGImageGetBitsPerPixel(CGImageRef image);
size_t CGImageGetBytesPerRow(CGImageRef image);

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
