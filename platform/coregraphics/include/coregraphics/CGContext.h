#pragma once
// Bitmap contexts: pixel memory of one colour space that rectangles are filled into, with the fill
// colour converted from its own colour space through the rendering intent. What is supported:
// - 8 bits per component, or 32 with kCGBitmapFloatComponents;
// - one or four components with kCGImageAlphaNone, three with kCGImageAlphaNoneSkipLast or
//   kCGImageAlphaNoneSkipFirst;
// - byte order default, 32 big or 32 little (little reverses the four bytes of an 8-bit pixel;
//   float components are stored in the host's order, which is little-endian here).
// Other combinations answer null. A pixel is filled when its centre lies inside the rectangle (no
// anti-aliasing); a colour with alpha below 1 is blended over the pixel. The user space is the
// pixel grid with its origin at the bottom left.

#include <coregraphics/CGColorSpace.h>
#include <coregraphics/CGGeometry.h>
#include <coregraphics/CGImage.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QVCGContext* CGContextRef;

typedef uint32_t CGBitmapInfo;
enum {
    kCGBitmapAlphaInfoMask = 0x1F,
    kCGBitmapFloatComponents = 0x100,
    kCGBitmapByteOrderMask = 0x7000,
    kCGBitmapByteOrderDefault = 0,
    kCGBitmapByteOrder32Little = 0x2000,
    kCGBitmapByteOrder32Big = 0x4000,
};

// data null: the context keeps pixel memory of its own (zeroed). bytesPerRow 0: the smallest.
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo bitmapInfo);
void* CGBitmapContextGetData(CGContextRef context);
// 0 (null for the colour space) for null.
size_t CGBitmapContextGetBytesPerRow(CGContextRef context);
size_t CGBitmapContextGetWidth(CGContextRef context);
size_t CGBitmapContextGetHeight(CGContextRef context);
size_t CGBitmapContextGetBitsPerComponent(CGContextRef context);
size_t CGBitmapContextGetBitsPerPixel(CGContextRef context);
CGColorSpaceRef CGBitmapContextGetColorSpace(CGContextRef context); // not owned
CGImageAlphaInfo CGBitmapContextGetAlphaInfo(CGContextRef context);
CGBitmapInfo CGBitmapContextGetBitmapInfo(CGContextRef context);

CGContextRef CGContextRetain(CGContextRef context);
void CGContextRelease(CGContextRef context);

// The graphics state: fill and stroke colour spaces (generic gray at first), fill colour (its black)
// and rendering intent (default). Nothing strokes here; the stroke space is only kept.
void CGContextSaveGState(CGContextRef context);
void CGContextRestoreGState(CGContextRef context); // nothing when nothing was saved
void CGContextSetRenderingIntent(CGContextRef context, CGColorRenderingIntent intent);
// Also sets the fill colour to the space's black (zeros; cyan, magenta, yellow 0 and black 1).
void CGContextSetFillColorSpace(CGContextRef context, CGColorSpaceRef space);
void CGContextSetStrokeColorSpace(CGContextRef context, CGColorSpaceRef space);
CGColorSpaceRef QVCGContextGetStrokeColorSpace(CGContextRef context); // not owned
// The components of the fill colour space followed by alpha.
void CGContextSetFillColor(CGContextRef context, const CGFloat* components);
void CGContextFillRect(CGContextRef context, CGRect rect);
// Sets the pixels to all bits zero.
void CGContextClearRect(CGContextRef context, CGRect rect);
// Draws the image stretched over the rectangle: each pixel whose centre lies inside takes the image
// pixel under that centre (no interpolation), converted from the image's colour space into the
// context's through the rendering intent (copied as it is between spaces that hold colours alike);
// an image with alpha is blended over what is there. Nothing is drawn when no conversion between the
// two spaces can be made.
void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image);

#ifdef __cplusplus
}
#endif
