/*
 * Describes a raster format by its planes, depths, names and white values, and converts source
 * strips into the colour and black windows through the IRasterFormat interface. A description
 * supplies the values, and the getters answer from the fields kept in the object. The alternate
 * format inherits those getters and the conversion declarations, but replaces the black white
 * value and the two per-strip hooks, which do nothing in the base.
 */
#pragma once
// The raster formats: a plain description with the shared conversion, and the alternate K8 format
// that sends each strip either as colour or as black.
#include "host/ASharedObject.h"
#include "render/IRasterFormat.h"

struct ARasterFormatDescription {
    uint32_t layout = 0;
    IRasterFormat::RasterDataFormat dataFormat = IRasterFormat::RasterFormat_RGB24_K8;
    const char* colorModelName = "";
    const char* name = "";
    bool hasColor = false;
    bool hasBlack = false;
    bool colorPadded = false;
    int colorComponents = 0;
    int colorBitsPerComponent = 0;
    int blackBitsPerPixel = 0;
};

class ARasterFormat : public IRasterFormat {
public:
    // Leaves both planes absent and the depths zero while the data format still reads RGB24_K8, so
    // the data format alone does not show which planes exist.
    ARasterFormat() = default;
    explicit ARasterFormat(const ARasterFormatDescription& description);

    bool HasColorPlane() const override { return fHasColor; }
    bool HasBlackPlane() const override { return fHasBlack; }
    bool IsColorPadded() const override { return fColorPadded; }
    // A format with neither plane is not black only, so false does not imply that colour is
    // present.
    bool IsBlackOnly() const override { return !fHasColor && fHasBlack; }
    // Three components of 8 bits give 24; a description that leaves either number at its default
    // gives 0.
    int GetColorBitsPerPixel() const override { return fColorComponents * fColorBitsPerComponent; }
    int GetColorBitsPerComponent() const override { return fColorBitsPerComponent; }
    int GetColorComponents() const override { return fColorComponents; }
    int GetBlackBitsPerPixel() const override { return fBlackBitsPerPixel; }
    // Full colour components mean white, while in the black plane below zero means no ink; without
    // a colour plane the answer is 0.
    uint8_t GetColorWhiteValue() const override { return fHasColor ? 255 : 0; }
    uint8_t GetBlackWhiteValue() const override { return 0; }
    void GetColorModelName(AQVString& name) const override { name = fColorModelName; }
    AQVString GetName() const override { return fName; }
    uint64_t Convert(IRasterFormat* sourceFormat, const ARasterStrip& source, ARasterStrip* windows,
                     ARasterStrip* bands, const APlaneGeometry* geometries) override;
    uint32_t GetLayout() const override { return fLayout; }
    RasterDataFormat GetDataFormat() const override { return fDataFormat; }
    void PrepareOutputs(const ARasterStrip&, ARasterStrip*, ARasterStrip*) override {}
    bool IsNeutralStrip(const ARasterStrip&) const override { return false; }
    uint64_t ConvertColor(IRasterFormat* sourceFormat, const ARasterStrip& source, ARasterStrip* windows,
                          const APlaneGeometry* geometries) override;
    uint64_t ConvertBlack(IRasterFormat* sourceFormat, const ARasterStrip& source, ARasterStrip* windows,
                          const APlaneGeometry* geometries) override;

    // A shared format (count 1) from a description; null when it cannot be made.
    static IRasterFormat* Create(const ARasterFormatDescription& description);

protected:
    uint64_t RunExtraction(int plane, IRasterFormat* sourceFormat, const ARasterStrip& source,
                           ARasterStrip* windows, const APlaneGeometry* geometries);

    uint32_t fLayout = 0;
    RasterDataFormat fDataFormat = RasterFormat_RGB24_K8;
    AQVString fColorModelName;
    AQVString fName;
    bool fHasColor = false;
    bool fHasBlack = false;
    bool fColorPadded = false;
    int fColorBitsPerComponent = 0;
    int fColorComponents = 0;
    int fBlackBitsPerPixel = 0;
};

class ARasterFormatRGB24AltK8 : public ARasterFormat {
public:
    ARasterFormatRGB24AltK8();

    // The inverse of the base value, so blank black pixels here are set bits; code that fills or
    // pads must ask the format instead of assuming zero.
    uint8_t GetBlackWhiteValue() const override { return 255; }
    void PrepareOutputs(const ARasterStrip& source, ARasterStrip* windows, ARasterStrip* bands) override;
    bool IsNeutralStrip(const ARasterStrip& source) const override;

    // Takes no arguments, unlike the base's maker, so it fits the factory's Creator pointer type.
    static IRasterFormat* Create();
};
