#pragma once
// Turns the CUPS raster of one page into the printer's bands: clipping and padding from the page
// geometry, one band buffer per plane with white margins, extraction into the window inside the
// margins, and bands of equal blankness whose heights are multiples of the band-height multiple.
#include "host/ABuffer.h"
#include "host/ASharedObject.h"
#include "render/APlaneGeometry.h"
#include "render/ARasterBand.h"
#include "render/ARasterPageClipper.h"
#include "render/ARasterStrip.h"
#include "render/IRasterConverterInfo.h"
#include "render/IRasterSource.h"

#include <cstdint>
#include <vector>

class IRasterConverter {
public:
    virtual int32_t Retain() = 0;
    virtual int32_t Release() = 0;
    // A non-null info replaces the stored one.
    virtual void BeginPage(IRasterConverterInfo* info, IRasterSource* source) = 0;
    virtual void EndPage(bool abandon) = 0;
    // The bands of the next strip, in page order; empty when nothing was read.
    virtual std::vector<ARasterBand>& ConvertNextStrip() = 0;
    virtual bool IsPageComplete() = 0;
    virtual ~IRasterConverter() = default;
};

// Top, left, bottom, right.
struct ARasterRect {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
};

class ARasterConverter : public IRasterConverter {
public:
    ARasterConverter() = default;
    ~ARasterConverter() override = default;
    ARasterConverter(const ARasterConverter&) = delete;
    ARasterConverter& operator=(const ARasterConverter&) = delete;

    // A new converter (count 1), or null.
    static IRasterConverter* Create();

    void BeginPage(IRasterConverterInfo* info, IRasterSource* source) override;
    void EndPage(bool abandon) override;
    std::vector<ARasterBand>& ConvertNextStrip() override;
    bool IsPageComplete() override { return fClipper.IsPageComplete(); }

    virtual void ComputePlaneGeometry(APlaneGeometry& geometry, const AResolution& scale,
                                      uint32_t bitsPerPixel);
    virtual void OnBeginPage() {}
    virtual bool ReadNextStrip();
    virtual void PreparePlanes(ARasterStrip* windows, ARasterStrip* bands);
    virtual void PreparePlane(ARasterStrip* windows, ARasterStrip* bands, int plane);
    virtual void ConvertStrip(ARasterStrip* windows, ARasterStrip* bands);
    virtual void ProcessColorBand(ARasterStrip& /*window*/, ARasterStrip& /*band*/) {}
    virtual void SplitBands(std::vector<ARasterBand>& list, ARasterStrip* bands);
    virtual void OnEndPage() {}

    // Per axis the plane resolution over the input resolution, at most 1.
    AResolution GetColorScale();
    AResolution GetBlackScale();
    void ComputeClipAndPad();

    const ARasterRect& GetClipRect() const { return fClip; }
    const ARasterRect& GetPadRect() const { return fPad; }
    const APlaneGeometry& GetGeometry(int plane) const { return fGeometry[plane]; }
    uint32_t GetBandRows() const { return fBandRows; }
    uint32_t GetBandMultiple() const { return fBandMultiple; }
    uint32_t GetLineUnit() const { return fLineUnit; }
    uint32_t GetTopPadding() const { return fTopPadding; }
    uint64_t GetPageCounter() const { return fPageCounter; }
    IRasterConverterInfo* GetInfo() const { return fInfo; }
    // The rows the first strip of a page asks for (all remaining rows when negative).
    static int64_t FirstStripRequest(uint32_t bandMultiple, uint32_t lineUnit, uint32_t topPadding);

protected:
    IRasterConverterInfo* fInfo = nullptr;
    ARasterPageClipper fClipper;
    uint32_t fBandRows = 0;
    uint32_t fBandMultiple = 1;
    uint32_t fLineUnit = 1;
    uint32_t fTopPadding = 0;
    APlaneGeometry fGeometry[2];
    ABuffer fRowFlags[2];
    ABuffer fCombinedFlags;
    ARasterStrip fStrip;
    std::vector<ARasterBand> fBands;
    ABuffer fBandBuffer[2];
    double fPageProgress = 0;
    ARasterRect fClip;
    ARasterRect fPad;
    uint64_t fPageCounter = 0;
    // Asked once a page: the answer is a query of the product's description.
    bool fSkipWhiteSpace = false;
    ASharedPtr<IRasterFormat> fSourceFormat;
    IRasterSource* fClipperSource = nullptr; // the page's source while it begins
};
