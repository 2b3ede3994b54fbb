#pragma once
// Colour spaces on littleCMS 2. Choices of this layer:
// - generic RGB is sRGB; generic gray is gamma 2.2 on the D50 white;
// - generic CMYK is the plain complement of sRGB: red = (1 - cyan)(1 - black) and so on, and back
//   with full black generation (black = 1 - the largest of red, green and blue). It keeps paper
//   white white and 0 0 0 1 black without a profile of a press;
// - calibrated gray and RGB spaces are matrix-shaper profiles built from the white point, gamma and
//   matrix (colorants adapted to D50 with Bradford); the black point is not used;
// - Lab values are taken relative to their white point and adapted to D50;
// - an ICC-based space takes the profile littleCMS reads when its colour space has the given number
//   of components and it can be converted from; no space otherwise.
// Spaces are reference counted (atomic); the generic spaces are shared instances.

#include <corefoundation/CFData.h>
#include <corefoundation/CFString.h>
#include <coregraphics/CGBase.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QVCGColorSpace* CGColorSpaceRef;
typedef struct QVCGDataProvider* CGDataProviderRef;

typedef enum {
    kCGColorSpaceModelUnknown = -1,
    kCGColorSpaceModelMonochrome = 0,
    kCGColorSpaceModelRGB = 1,
    kCGColorSpaceModelCMYK = 2,
    kCGColorSpaceModelLab = 3,
    kCGColorSpaceModelDeviceN = 4,
    kCGColorSpaceModelIndexed = 5,
    kCGColorSpaceModelPattern = 6,
} CGColorSpaceModel;

typedef int32_t CGColorRenderingIntent;
enum {
    kCGRenderingIntentDefault = 0, // relative colorimetric here
    kCGRenderingIntentAbsoluteColorimetric = 1,
    kCGRenderingIntentRelativeColorimetric = 2,
    kCGRenderingIntentPerceptual = 3,
    kCGRenderingIntentSaturation = 4,
};

// Names for CGColorSpaceCreateWithName.
extern const CFStringRef kCGColorSpaceGenericRGB;
extern const CFStringRef kCGColorSpaceGenericGray;
extern const CFStringRef kCGColorSpaceGenericCMYK;

// A provider over the bytes of a data (retained).
CGDataProviderRef CGDataProviderCreateWithCFData(CFDataRef data);
CGDataProviderRef CGDataProviderRetain(CGDataProviderRef provider);
void CGDataProviderRelease(CGDataProviderRef provider);

// Null for an unknown name.
CGColorSpaceRef CGColorSpaceCreateWithName(CFStringRef name);
// Null when the white point is not a valid white (Y must be 1 after scaling, X and Z positive) or
// the gamma is not positive.
CGColorSpaceRef CGColorSpaceCreateCalibratedGray(const CGFloat whitePoint[3], const CGFloat blackPoint[3],
                                                 CGFloat gamma);
CGColorSpaceRef CGColorSpaceCreateCalibratedRGB(const CGFloat whitePoint[3], const CGFloat blackPoint[3],
                                                const CGFloat gamma[3], const CGFloat matrix[9]);
// range: minimum and maximum of a*, then of b*.
CGColorSpaceRef CGColorSpaceCreateLab(const CGFloat whitePoint[3], const CGFloat blackPoint[3],
                                      const CGFloat range[4]);
// range: minimum and maximum per component (null: 0 to 1, Lab profiles 0 to 100 and -128 to 127).
// The alternate is not used.
CGColorSpaceRef CGColorSpaceCreateICCBased(size_t nComponents, const CGFloat* range,
                                           CGDataProviderRef profile, CGColorSpaceRef alternate);

CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space);
void CGColorSpaceRelease(CGColorSpaceRef space);
size_t CGColorSpaceGetNumberOfComponents(CGColorSpaceRef space); // 0 for null
CGColorSpaceModel CGColorSpaceGetModel(CGColorSpaceRef space);

// Converts one colour (components in the source's own units) into the target's components with the
// intent; the transforms are cached per source, target and intent. False when no transform can be
// made between the two. Results within 1e-6 of an end of the target's range are that end, so the
// transforms' rounding noise does not keep black from black or white from white. Used by the
// bitmap contexts; callers of the platform draw instead.
bool QVCGColorSpaceConvert(CGColorSpaceRef source, const CGFloat* components, CGColorSpaceRef target,
                           CGColorRenderingIntent intent, CGFloat* result);
// Turns the transform cache off (every conversion then builds and drops its own transform) or on,
// for measuring; answers the previous setting. On by default.
bool QVCGSetTransformCacheEnabled(bool enabled);

#ifdef __cplusplus
}
#endif
