/*
 * Runs the smoother over the colour rows of one strip, in place, and keeps the strip's blank-row
 * flags in step with the result. Without flags every row is smoothed; with them, groups of four
 * rows that are flagged blank throughout are left out. The smoother is flushed at the end of each
 * strip, so no row pointer outlives the call.
 */
#include "render/AVelkorBandProcessor.h"

#include <algorithm>

AVelkorBandProcessor::AVelkorBandProcessor(uint32_t width, bool colorPadded, int32_t threshold)
    : fColorPadded(colorPadded), fSmoother(width, colorPadded ? 4 : 3, threshold) {}

// In padded pixels byte 0 is not colour and is ignored.
bool AVelkorBandProcessor::IsWhiteRow(const uint8_t* row) const {
    const uint32_t width = fSmoother.GetWidth();
    if (fColorPadded) {
        for (uint32_t i = 0; i < width; ++i, row += 4)
            if (row[1] != 255 || row[2] != 255 || row[3] != 255)
                return false;
        return true;
    }
    return std::all_of(row, row + 3 * static_cast<size_t>(width), [](uint8_t byte) { return byte == 255; });
}

void AVelkorBandProcessor::Process(ARasterStrip& window) {
    if (window.IsEmpty())
        return;
    const uint64_t bitsPerPixel = fColorPadded ? 32 : 24;
    // A strip in another layout is left untouched; one wider than the smoother is accepted, and
    // its extra columns stay as they are.
    if (window.bitsPerPixel != bitsPerPixel || window.bitOffset != 0 || window.width < fSmoother.GetWidth() ||
        window.bytesPerRow < window.width * (bitsPerPixel / 8))
        return;

    if (!window.rowFlags) {
        for (uint64_t r = 0; r < window.height; ++r)
            fSmoother.AddRow(window.GetRow(r));
        fSmoother.Flush();
        return;
    }
    // Rows are smoothed when their group of four is complete (or at the flush), so their flags are
    // recomputed only afterwards: a blank row that smoothing gave colour must be printed.
    fSmoothedGroups.clear();
    // Ten rows give groups starting at 0, 4 and 8, the last with two rows. Only the last group can
    // be short, so the smoother's own groups of four stay aligned with these.
    for (uint64_t first = 0; first < window.height; first += 4) {
        const uint64_t count = std::min<uint64_t>(4, window.height - first);
        const uint8_t* flags = window.GetRowFlag(first);
        if (std::all_of(flags, flags + count, [](uint8_t flag) { return flag == 255; }))
            continue;
        for (uint64_t r = first; r < first + count; ++r)
            fSmoother.AddRow(window.GetRow(r));
        fSmoothedGroups.push_back(first);
    }
    fSmoother.Flush();
    for (uint64_t first : fSmoothedGroups) {
        const uint64_t count = std::min<uint64_t>(4, window.height - first);
        for (uint64_t r = first; r < first + count; ++r) {
            uint8_t& flag = *window.GetRowFlag(r);
            // A row stays flagged blank only if it was flagged before and is still white.
            flag = flag == 255 && IsWhiteRow(window.GetRow(r)) ? 255 : 0;
        }
    }
}
