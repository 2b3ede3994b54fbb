#pragma once
// Holder of one CoreGraphics bitmap context, with the drawing calls the colour conversions use.

#include "ACGColorSpace.h"

#include <coregraphics/CGContext.h>

#include <cstddef>
#include <cstdint>

class ACGBitmapContext {
public:
    // The "use the default" marker of Create's bytes per row and bitmap info: all bits set.
    static constexpr size_t kDefaultBytesPerRow = static_cast<size_t>(-1);
    static constexpr uint32_t kDefaultBitmapInfo = static_cast<uint32_t>(-1);

    ACGBitmapContext() = default;
    ACGBitmapContext(const ACGBitmapContext& other);
    ACGBitmapContext& operator=(const ACGBitmapContext& other);
    ~ACGBitmapContext();

    // A context over the caller's pixel memory; empty when CoreGraphics makes none. Defaults: bytes
    // per row 4 x width for three or four components, width for one; bitmap info 5 (no alpha, last
    // byte skipped) for three components, 0 for one or four, and then the bytes per row rounded up
    // to a multiple of 16. Other component counts keep the marker, which CoreGraphics refuses.
    static ACGBitmapContext Create(void* data, size_t width, size_t height, const ACGColorSpace& space,
                                   uint32_t bitmapInfo = kDefaultBitmapInfo,
                                   size_t bytesPerRow = kDefaultBytesPerRow, size_t bitsPerComponent = 8);

    bool IsEmpty() const { return fContext == nullptr; }
    CGContextRef Get() const { return fContext; }

    void SaveGState();
    void RestoreGState();
    void SetRenderingIntent(CGColorRenderingIntent intent);
    // AQVBadParameterException for an empty space.
    void SetFillColorSpace(const ACGColorSpace& space);
    // Components of the fill colour space, then alpha.
    void SetFillColor(const double* components);
    void FillRect(const CGRect& rect, bool clearFirst);
    void* GetData() const;

private:
    CGContextRef fContext = nullptr;
};
