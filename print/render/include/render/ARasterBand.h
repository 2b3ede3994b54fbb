#pragma once
// One band of the printer's raster as the converter hands it to the renderer, and the interface
// of whoever turns bands into device commands.
#include "host/ABuffer.h"
#include "host/ADictionary.h"

#include <cstdint>

struct ARasterBandPlane {
    uint64_t rows = 0;
    uint64_t width = 0; // pixels
    uint64_t bytesPerRow = 0;
    uint64_t bitsPerPixel = 0;
    AMutableByteRange bytes; // rows * bytes per row, inside the converter's band buffer
};

// The first plane is the colour band when the page has one, else the black band; the second is
// then the black band or empty. The bytes stay valid until the next strip or the end of the page.
struct ARasterBand {
    ARasterBandPlane first;
    ARasterBandPlane second;
    uint8_t blankMarker = 0; // 255 when no row of the band carries anything to print
    uint64_t firstLeftMargin = 0;
    uint64_t secondLeftMargin = 0;
    uint64_t firstRightMargin = 0;
    uint64_t secondRightMargin = 0;
    double progress = 0; // page progress in percent after this band
};

class IBandConsumer {
public:
    virtual void BeginPage() = 0;
    virtual void EndPage() = 0;
    // info holds "last band of last strip" for content bands and "band height" for blank runs.
    virtual bool ConsumeBand(const ARasterBand& band, ADictionary& info) = 0;
    virtual ~IBandConsumer() = default;
};
