#pragma once
// The colour space and data provider objects shared by the colour spaces, the images and the bitmap
// contexts.

#include <coregraphics/CGColorSpace.h>

#include <corefoundation/CFData.h>

#include <lcms2.h>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

struct QVCGColorSpace {
    enum class Kind { GenericGray, GenericRGB, GenericCMYK, CalGray, CalRGB, Lab, ICC };

    ~QVCGColorSpace();

    std::atomic<long> references{1};
    bool shared = false; // the generic instances are never destroyed
    Kind kind = Kind::GenericRGB;
    size_t components = 0;
    CGColorSpaceModel model = kCGColorSpaceModelUnknown;
    // Minimum and maximum of each component; values are clamped into them before a conversion.
    std::vector<double> range;
    // The white point (XYZ, Y = 1) a Lab space's values are relative to.
    cmsCIEXYZ labWhite = {0.9642, 1.0, 0.8249};
    // What littleCMS converts: the profile, the double format of its values, and its digest, which
    // keys the transform cache (equal profiles share transforms). A generic space makes its profile
    // on the first conversion or comparison (QVCGColorSpaceHasProfile): most jobs never convert.
    mutable cmsHPROFILE profile = nullptr;
    cmsUInt32Number format = 0;
    mutable std::array<uint8_t, 16> digest{};
    cmsHPROFILE (*makeProfile)() = nullptr;
    mutable std::once_flag profileMade;
};

// Makes a generic space's profile and digest when they are not made yet; false when the space has
// no usable profile.
bool QVCGColorSpaceHasProfile(const QVCGColorSpace& space);

struct QVCGDataProvider {
    std::atomic<long> references{1};
    CFDataRef data = nullptr;
};

// Two spaces that hold colours alike: the same object, or the same kind, profile, ranges and white.
bool QVCGColorSpaceIsSame(CGColorSpaceRef a, CGColorSpaceRef b);
