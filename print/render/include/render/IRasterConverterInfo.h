#pragma once
// What the band converter asks about the job: formats, resolutions, page geometry and band sizes.
// Rectangles are in points (top, left, bottom, right; y grows downwards) unless said otherwise.
#include "host/AResolution.h"
#include "render/IRasterFormat.h"

#include <drivercore/DCMediaSizeRect.h>

#include <cstdint>

class IRasterConverterInfo {
public:
    // Not retained for the caller.
    virtual IRasterFormat* GetRasterFormat() = 0;
    virtual bool CanSkipWhiteSpace() = 0;
    virtual int32_t GetSlope() = 0;
    virtual int32_t GetIntercept() = 0;
    virtual AResolution GetRendererColorResolution() = 0;
    virtual AResolution GetRendererBlackResolution() = 0;
    virtual AResolution GetInputResolution() = 0;
    // Top (vertical) and left (horizontal) in 1/2400 inch; bottom and right are 0.
    virtual DCMediaSizeRect GetExtraSkipInfo() = 0;
    virtual DCMediaSizeRect GetPageRect() = 0;
    virtual DCMediaSizeRect GetPaperRect() = 0;
    virtual DCMediaSizeRect GetMediaTypeMargins() = 0;
    // Per side, 1/2400 inch.
    virtual DCMediaSizeRect GetOversprayInfo() = 0;
    virtual bool IsDuplex() = 0;
    virtual bool IsTumble() = 0;
    virtual int64_t GetBandHeight() = 0;
    virtual int64_t GetBandHeightMultiply() = 0;
    virtual int64_t GetUnpaddingMultiplierForInputBandWidth() = 0;
    virtual ~IRasterConverterInfo() = default;
};
