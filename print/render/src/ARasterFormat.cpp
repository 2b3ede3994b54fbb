/*
 * Turns a source strip into a colour plane and a black plane with extraction algorithms chosen for
 * the pair of source and target formats. Convert lets PrepareOutputs adjust the outputs first,
 * then looks for one algorithm that makes both planes, and otherwise runs colour and then black
 * through RunExtraction. Planes with an empty window are skipped, and the alternating RGB24/K8
 * format relies on that: for each strip it clears the window of the plane it does not want.
 */
#include "render/ARasterFormat.h"

#include "render/AExtractionAlgorithm.h"

ARasterFormat::ARasterFormat(const ARasterFormatDescription& d)
    : fLayout(d.layout), fDataFormat(d.dataFormat), fColorModelName(d.colorModelName), fName(d.name),
      fHasColor(d.hasColor), fHasBlack(d.hasBlack), fColorPadded(d.colorPadded),
      fColorBitsPerComponent(d.colorBitsPerComponent), fColorComponents(d.colorComponents),
      fBlackBitsPerPixel(d.blackBitsPerPixel) {}

IRasterFormat* ARasterFormat::Create(const ARasterFormatDescription& description) {
    return ASharedObject<ARasterFormat>::Create(description);
}

uint64_t ARasterFormat::Convert(IRasterFormat* sourceFormat, const ARasterStrip& source,
                                ARasterStrip* windows, ARasterStrip* bands,
                                const APlaneGeometry* geometries) {
    PrepareOutputs(source, windows, bands);
    if (sourceFormat && !source.IsEmpty() && !windows[kColorPlane].IsEmpty() &&
        !windows[kBlackPlane].IsEmpty()) {
        // Where one algorithm makes both planes, each source row is read once instead of twice.
        if (IExtractionAlgorithm* both =
                AExtractionAlgorithmFactory::Instance().Find(sourceFormat, this, kBothPlanes)) {
            const uint64_t rows = both->Extract(source, windows, geometries, 1);
            both->Release();
            return rows;
        }
    }
    // When both planes run separately, the black count replaces the colour count as the return
    // value.
    uint64_t result = 0;
    // Colour first: the black extraction of an RGBW source corrects colour pixels.
    if (!windows[kColorPlane].IsEmpty())
        result = ConvertColor(sourceFormat, source, windows, geometries);
    if (!windows[kBlackPlane].IsEmpty())
        result = ConvertBlack(sourceFormat, source, windows, geometries);
    return result;
}

uint64_t ARasterFormat::RunExtraction(int plane, IRasterFormat* sourceFormat, const ARasterStrip& source,
                                      ARasterStrip* windows, const APlaneGeometry* geometries) {
    if (!sourceFormat || windows[plane].IsEmpty() || source.IsEmpty())
        return 0;
    IExtractionAlgorithm* algorithm = AExtractionAlgorithmFactory::Instance().Find(sourceFormat, this, plane);
    if (!algorithm) {
        // Nothing can be drawn into this plane from that source: it prints as paper, not as
        // whatever its buffer held; its rows are blank.
        ARasterStrip painted = windows[plane];
        // The count is negative: a 128-row window passes -128, with the white value of its own
        // plane. Working on a copy leaves the row fields of windows[plane] as the caller set them.
        painted.DropTopRows(-static_cast<int64_t>(painted.height),
                            plane == kBlackPlane ? GetBlackWhiteValue() : GetColorWhiteValue());
        return 0;
    }
    uint64_t rows = algorithm->Extract(source, windows, geometries, 1);
    algorithm->Release();
    return rows;
}

uint64_t ARasterFormat::ConvertColor(IRasterFormat* sourceFormat, const ARasterStrip& source,
                                     ARasterStrip* windows, const APlaneGeometry* geometries) {
    return RunExtraction(kColorPlane, sourceFormat, source, windows, geometries);
}

uint64_t ARasterFormat::ConvertBlack(IRasterFormat* sourceFormat, const ARasterStrip& source,
                                     ARasterStrip* windows, const APlaneGeometry* geometries) {
    return RunExtraction(kBlackPlane, sourceFormat, source, windows, geometries);
}

ARasterFormatRGB24AltK8::ARasterFormatRGB24AltK8()
    : ARasterFormat(ARasterFormatDescription{kLayoutRGB24, RasterFormat_RGB24_alt_K8, "RGB",
                                             "RasterFormat_RGB24_alt_K8", true, true, false, 3, 8, 8}) {}

IRasterFormat* ARasterFormatRGB24AltK8::Create() {
    return ASharedObject<ARasterFormatRGB24AltK8>::Create();
}

// Neutral means that black alone can carry the strip. One-component sources qualify without a look
// at their pixels, and an empty strip does not qualify.
bool ARasterFormatRGB24AltK8::IsNeutralStrip(const ARasterStrip& source) const {
    if (source.IsEmpty())
        return false;
    if (source.components == 1)
        return true;
    const uint64_t pixelBytes = source.bitsPerPixel / 8;
    if (pixelBytes < 3)
        return false;
    for (uint64_t row = 0; row < source.height; ++row) {
        const uint8_t* p = source.GetRow(row) + source.bitOffset / 8;
        for (uint64_t x = 0; x < source.width; ++x, p += pixelBytes) {
            // Equal components are not enough: (0,0,0) and (255,255,255) pass, but the grey
            // (128,128,128) ends the scan and sends the strip to the colour plane.
            if (p[0] != p[1] || p[0] != p[2] || (p[0] != 0 && p[0] != 255))
                return false;
        }
    }
    return true;
}

void ARasterFormatRGB24AltK8::PrepareOutputs(const ARasterStrip& source, ARasterStrip* windows,
                                             ARasterStrip* bands) {
    // The choice is made anew for each strip, so one page can mix colour strips and black strips.
    // It has to come before Convert tests the windows. Window and band are cleared together so
    // that both describe the same missing plane.
    int cleared = IsNeutralStrip(source) ? kColorPlane : kBlackPlane;
    windows[cleared].Clear();
    bands[cleared].Clear();
}
