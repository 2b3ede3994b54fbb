#pragma once
// Where the page path reads raster rows from.
#include "render/ARasterStrip.h"
#include "render/IRasterFormat.h"

#include <cstdint>

class IRasterSource {
public:
    virtual int32_t Retain() = 0;
    virtual int32_t Release() = 0;
    // The next rows of the current page, at most maxRows; answers the rows read. The strip's bytes
    // stay valid until the next call.
    virtual uint64_t ReadStrip(ARasterStrip& strip, uint64_t maxRows) = 0;
    // The current page's format, not retained for the caller; may be null.
    virtual IRasterFormat* GetRasterFormat() = 0;
    virtual uint32_t GetWidth() = 0;
    virtual uint32_t GetHeight() = 0;
    virtual ~IRasterSource() = default;
};
