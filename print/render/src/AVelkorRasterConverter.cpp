/*
 * Adds colour smoothing to raster conversion, one page at a time. OnBeginPage derives a threshold
 * from the resolution and builds a band processor if the page has colour, ProcessColorBand hands
 * it each colour window, and OnEndPage drops it. A page without a processor passes through
 * unchanged.
 */
#include "render/AVelkorRasterConverter.h"

#include "host/APrinterInformation.h"
#include "render/ARenderingInfoProvider.h"

#include <cmath>
#include <limits>
#include <new>

IRasterConverter* AVelkorRasterConverter::Create() {
    return ASharedObject<AVelkorRasterConverter>::Create();
}

AVelkorRasterConverter::~AVelkorRasterConverter() = default;

// The threshold is a line in the scaled horizontal resolution, divided by 100000. With resolution
// 600, scale 1, slope 1000 and intercept 100000 it is 700000 / 100000 = 7. Results up to 4 turn
// smoothing off.
int32_t AVelkorRasterConverter::ComputeCompressValue() {
    if (!fInfo)
        return 0;
    const double x = fInfo->GetInputResolution().x;
    const double scale = GetColorScale().x;
    const double value =
        (x * scale * static_cast<double>(fInfo->GetSlope()) + static_cast<double>(fInfo->GetIntercept())) /
        100000;
    if (!std::isfinite(value) || value <= 4)
        return 0;
    const double truncated = std::trunc(value);
    if (truncated >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    // The check is repeated after truncation because 4.9 passes the first one but becomes 4; the
    // smallest threshold in use is 5.
    return truncated <= 4 ? 0 : static_cast<int32_t>(truncated);
}

void AVelkorRasterConverter::OnBeginPage() {
    fProcessor.reset();
    IRasterFormat* target = fInfo ? fInfo->GetRasterFormat() : nullptr;
    if (!target || !target->HasColorPlane())
        return;
    // A product description can turn smoothing off.
    if (auto* provider = dynamic_cast<ARenderingInfoProvider*>(fInfo)) {
        IPrinterInformation* printer = provider->GetPrinterInformation();
        if (printer && !printer->NeedsVelkorProcessing())
            return;
    }
    const int32_t threshold = ComputeCompressValue();
    // Without a threshold nothing would merge: the bands pass exactly as the standard converter's.
    if (threshold == 0)
        return;
    const APlaneGeometry& geometry = GetGeometry(kColorPlane);
    try {
        fProcessor =
            std::make_unique<AVelkorBandProcessor>(geometry.contentWidth, target->IsColorPadded(), threshold);
    } catch (const std::bad_alloc&) {
        // Running out of memory costs only the smoothing: the page goes on without it.
        fProcessor.reset();
    }
}

void AVelkorRasterConverter::ProcessColorBand(ARasterStrip& window, ARasterStrip& /*band*/) {
    if (fProcessor)
        fProcessor->Process(window);
}

void AVelkorRasterConverter::OnEndPage() {
    fProcessor.reset();
}
