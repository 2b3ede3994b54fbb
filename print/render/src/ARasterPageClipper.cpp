#include "render/ARasterPageClipper.h"

namespace {

// Rows above the visible window are skipped in reads of at most this many, so that a large top
// clip never asks the source for one huge strip.
constexpr uint32_t kSkipChunk = 128;

} // namespace

void ARasterPageClipper::Init(IRasterSource* source, uint32_t top, uint32_t left, uint32_t visibleRows,
                              uint32_t visibleWidth) {
    fSource.Reset(source, true);
    fPageComplete = source == nullptr;
    fRowsToSkip = top;
    fLeft = left;
    uint64_t bound = static_cast<uint64_t>(top) + visibleRows;
    fBottomBound = bound > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bound);
    fVisibleWidth = visibleWidth;
}

void ARasterPageClipper::RawRead(ARasterStrip& strip, uint32_t rows) {
    if (fPageComplete || !fSource) {
        strip = ARasterStrip();
        return;
    }
    uint64_t request = fRowsToSkip >= kSkipChunk ? kSkipChunk : static_cast<uint64_t>(rows) + fRowsToSkip;
    fSource->ReadStrip(strip, request);
    bool reachedBottom = false;
    if (strip.height > fBottomBound) {
        strip.KeepRows(fBottomBound, 0);
        fBottomBound = 0;
        reachedBottom = true;
    } else {
        fBottomBound -= static_cast<uint32_t>(strip.height);
        reachedBottom = fBottomBound == 0 && strip.height > 0;
    }
    if (fRowsToSkip > 0)
        fRowsToSkip -= static_cast<uint32_t>(strip.DropTopRows(fRowsToSkip, 0));
    fPageComplete = strip.IsLast();
    // The last visible rows end the page's bands even while the source still holds rows below.
    if (reachedBottom && !strip.IsEmpty())
        strip.position = strip.IsFirst() ? spOnly : spLast;
}

void ARasterPageClipper::ReadStrip(ARasterStrip& strip, uint32_t rows) {
    RawRead(strip, rows);
    bool first = strip.position != spMiddle && strip.position != spLast;
    while (strip.IsEmpty()) {
        if (fPageComplete)
            break;
        RawRead(strip, rows);
        if (first)
            strip.MakeFirst();
    }
    if (strip.IsEmpty())
        return;
    strip.DropLeftColumns(fLeft, 0);
    strip.KeepColumns(fVisibleWidth, 0);
}

void ARasterPageClipper::DrainPage(bool abandon) {
    if (abandon)
        return;
    ARasterStrip strip;
    while (!fPageComplete)
        RawRead(strip, 128);
}
