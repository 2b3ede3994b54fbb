#pragma once
// How one plane of the printer's raster is laid out against the source raster.
#include <cstdint>

struct APlaneGeometry {
    uint32_t rowStep = 1;    // source rows per plane row
    uint32_t columnStep = 1; // source pixels per plane pixel
    uint32_t rowsPerLineUnit = 1;
    uint32_t bitsPerPixel = 0;
    uint32_t bytesPerRow = 0;
    uint32_t contentWidth = 0; // pixels
    uint32_t fullWidth = 0;    // content plus margins
    uint32_t leftMargin = 0;
    uint32_t rightMargin = 0;
};

enum EPlane : int {
    kBlackPlane = 0,
    kColorPlane = 1,
};
