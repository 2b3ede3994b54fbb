#pragma once
// How the pixels of one raster lie in memory, and how a source strip becomes this format's planes.
#include "host/AQVString.h"
#include "render/APlaneGeometry.h"
#include "render/ARasterStrip.h"

#include <cstdint>

// Layout codes: one bit per memory layout of source samples.
enum : uint32_t {
    kLayoutK1 = 1,
    kLayoutW8 = 2,
    kLayoutRGB24Alt = 4,
    kLayoutRGB24 = 8,
    kLayoutXRGB32 = 16,
    kLayoutRGBX32 = 32,
    kLayoutRGBW32 = 64,
    kLayoutCMYK32 = 128,
    kLayoutRGB48 = 256,
    kLayoutRGBW64 = 512,
    // 8-bit grey whose 255 is white (CUPS_CSPACE_W, CUPS_CSPACE_SW), unlike kLayoutW8's ink amounts.
    kLayoutSW8 = 1024,
    kLayoutNone = 0xFF00,
};

class IRasterFormat {
public:
    enum RasterDataFormat : int {
        RasterFormat_RGB24_K8 = 0,
        RasterFormat_RGB24_K1 = 1,
        RasterFormat_XRGB32_K1 = 2,
        RasterFormat_K8 = 3,
        RasterFormat_RGB24_alt_K8 = 4,
        RasterFormat_K2 = 5,
        RasterFormat_K1 = 6,
        RasterFormat_RGB24 = 7,
        RasterFormat_XRGB32 = 8,
        RasterFormat_RGBX32 = 8,
        RasterFormat_RGB48 = 9,
        RasterFormat_None = 10,
        RasterFormat_CMYK32 = 10,
    };

    virtual bool HasColorPlane() const = 0;
    virtual bool HasBlackPlane() const = 0;
    virtual bool IsColorPadded() const = 0;
    virtual bool IsBlackOnly() const = 0;
    virtual int GetColorBitsPerPixel() const = 0;
    virtual int GetColorBitsPerComponent() const = 0;
    virtual int GetColorComponents() const = 0;
    virtual int GetBlackBitsPerPixel() const = 0;
    virtual uint8_t GetColorWhiteValue() const = 0;
    virtual uint8_t GetBlackWhiteValue() const = 0;
    virtual void GetColorModelName(AQVString& name) const = 0;
    virtual AQVString GetName() const = 0;
    // windows, bands and geometries are pairs indexed by EPlane. Answers the source rows consumed
    // by the last extraction that ran, 0 when none ran.
    virtual uint64_t Convert(IRasterFormat* sourceFormat, const ARasterStrip& source, ARasterStrip* windows,
                             ARasterStrip* bands, const APlaneGeometry* geometries) = 0;
    virtual uint32_t GetLayout() const = 0;
    virtual RasterDataFormat GetDataFormat() const = 0;
    virtual int32_t Retain() = 0;
    virtual int32_t Release() = 0;
    virtual ~IRasterFormat() = default;
    virtual void PrepareOutputs(const ARasterStrip& source, ARasterStrip* windows, ARasterStrip* bands) = 0;
    virtual bool IsNeutralStrip(const ARasterStrip& source) const = 0;
    virtual uint64_t ConvertColor(IRasterFormat* sourceFormat, const ARasterStrip& source,
                                  ARasterStrip* windows, const APlaneGeometry* geometries) = 0;
    virtual uint64_t ConvertBlack(IRasterFormat* sourceFormat, const ARasterStrip& source,
                                  ARasterStrip* windows, const APlaneGeometry* geometries) = 0;
};
