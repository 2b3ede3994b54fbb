#pragma once
// Holder of one CoreGraphics colour space: copies retain, reset and destruction release.

#include <corefoundation/CFData.h>
#include <coregraphics/CGColorSpace.h>

#include <cstddef>
#include <string>

class ACGColorSpace {
public:
    ACGColorSpace() = default;
    // Takes over a reference the caller owns.
    explicit ACGColorSpace(CGColorSpaceRef space) : fSpace(space) {}
    ACGColorSpace(const ACGColorSpace& other);
    ACGColorSpace& operator=(const ACGColorSpace& other);
    ~ACGColorSpace();

    // Each answers an empty holder when CoreGraphics makes nothing.
    static ACGColorSpace CreateCalibratedGray(const double whitePoint[3], const double blackPoint[3],
                                              double gamma);
    static ACGColorSpace CreateCalibratedRGB(const double whitePoint[3], const double blackPoint[3],
                                             const double gamma[3], const double matrix[9]);
    static ACGColorSpace CreateLab(const double whitePoint[3], const double blackPoint[3],
                                   const double range[4]);
    static ACGColorSpace CreateICCBased(size_t components, const double* range, CFDataRef profile);
    static ACGColorSpace CreateWithName(CFStringRef name);
    // "DeviceRGB"/"DefaultRGB", "DeviceGray"/"DefaultGray", "DeviceCMYK"/"DefaultCMYK": the generic
    // spaces; any other name: empty.
    static ACGColorSpace CreateForDeviceName(const std::string& name);

    CGColorSpaceRef Get() const { return fSpace; }
    bool IsEmpty() const { return fSpace == nullptr; }
    void Reset();
    size_t GetComponentCount() const { return CGColorSpaceGetNumberOfComponents(fSpace); }
    CGColorSpaceModel GetModel() const { return CGColorSpaceGetModel(fSpace); }

private:
    CGColorSpaceRef fSpace = nullptr;
};
