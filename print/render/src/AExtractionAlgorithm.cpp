/*
 * Converts strips of source pixels into the planes of a raster and picks the converter that fits a
 * source layout and target format. The factory maps plane, layout and format to a creator. Most
 * Extract methods then run through RunRows, which samples source rows, flags blank ones and hands
 * the others to a conversion lambda. The black-dot converters instead derive one-bit black from W
 * and subtract the grey part of W from the colour plane, which must already hold its colour or be
 * packed in the same pass. Row flags carry blankness between these passes.
 */
#include "render/AExtractionAlgorithm.h"

#include "render/AExtractionKernels.h"

#include <algorithm>
#include <cstring>

namespace {

// A step of 0 counts as 1. Without this the divisions by the step in PixelsAtStep and in the row
// counts would divide by zero, and a row step of 0 would read source row 0 for every target row.
uint64_t Step(uint32_t step) {
    return step ? step : 1;
}

// Pixels of the target that have a source pixel at the given column step.
uint64_t PixelsAtStep(const ARasterStrip& source, const ARasterStrip& target, uint64_t step) {
    // Rounds up, because column 0 is always sampled: a source 5 pixels wide at step 2 gives
    // columns 0, 2 and 4, so (5 + 1) / 2 = 3 pixels, even if the target has room for 4.
    uint64_t available = (source.width + step - 1) / step;
    return std::min<uint64_t>(target.width, available);
}

// Tells whether a row holds anything but its blank value. A count of 0 gives false, so a row
// without bytes is blank.
bool AnyByteOtherThan(const uint8_t* bytes, uint64_t count, uint8_t value) {
    // Word compares for the body; the row starts need not be aligned.
    uint64_t word = 0x0101010101010101ull * value;
    // The multiplication puts the value into each of the eight bytes. No byte carries into the
    // next, since 1 * 255 still fits in one.
    uint64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t chunk;
        std::memcpy(&chunk, bytes + i, 8);
        if (chunk != word)
            return true;
    }
    // The up to seven bytes after the last whole word, and the entire row when it is shorter than
    // eight bytes.
    for (; i < count; ++i)
        if (bytes[i] != value)
            return true;
    return false;
}

// The fourth byte of two four-byte pixels, as a word in memory order.
uint64_t FourthBytesMask() {
    // Built from bytes in memory rather than written as a number, so that it picks the fourth and
    // eighth byte whichever byte order the machine has.
    static const uint64_t mask = [] {
        const uint8_t bytes[8] = {0, 0, 0, 0xFF, 0, 0, 0, 0xFF};
        uint64_t word;
        std::memcpy(&word, bytes, 8);
        return word;
    }();
    return mask;
}

// Two four-byte pixels per 64-bit word; W is the fourth byte of each.
bool AnyWNot255(const uint8_t* pixels, uint64_t count) {
    const uint64_t kW = FourthBytesMask();
    uint64_t j = 0;
    for (; j + 2 <= count; j += 2) {
        uint64_t word;
        std::memcpy(&word, pixels + 4 * j, 8);
        // Fails as soon as either W lacks a bit, that is, when either is below 255.
        if ((word & kW) != kW)
            return true;
    }
    // With an odd count one pixel is left over: for 5 pixels the pairs end at j = 4 and byte 19 is
    // the last W.
    return j < count && pixels[4 * j + 3] != 255;
}

// The frame every algorithm shares: target row i reads source row i * row step; with row flags a
// row without content is painted white and flagged 255, a row with content flagged 0 and converted.
template <class Test, class Convert>
uint64_t RunRows(const ARasterStrip& source, ARasterStrip& target, uint64_t rowStep, uint8_t white, Test test,
                 Convert convert) {
    // Nothing is written, yet the source height is returned just as after a full run.
    if (source.IsEmpty() || target.IsEmpty())
        return source.height;
    // Counted from the start of the row, where the memset begins, so the offset before the first
    // pixel is included: 10 pixels of 24 bits at bit offset 24 give (240 + 24) / 8 = 33 bytes.
    const uint64_t whiteBytes = (target.bitsPerPixel * target.width + target.bitOffset) / 8;
    for (uint64_t i = 0; i < target.height; ++i) {
        uint64_t sourceRow = i * rowStep;
        // Target rows past the end of the source keep their content and their flags. With 5 source
        // rows at row step 2, rows 0, 2 and 4 are read and target row 3 would need row 6.
        if (sourceRow >= source.height)
            break;
        const uint8_t* from = source.GetRow(sourceRow) + source.bitOffset / 8;
        uint8_t* to = target.GetRow(i);
        // Without row flags there is nowhere to record blankness, so the test is skipped and a
        // blank row is converted like the rest.
        if (target.rowFlags) {
            // The tests look at the full width of the source row, including pixels that the column
            // step passes over. A row can thus be flagged 0 although its sampled pixels are all
            // white.
            if (!test(from)) {
                std::memset(to, white, whiteBytes);
                target.rowFlags[i] = 255;
                continue;
            }
            target.rowFlags[i] = 0;
        }
        // Source and target are both addressed in whole bytes here, so the bit offsets count only
        // in multiples of 8.
        convert(from, to + target.bitOffset / 8);
    }
    return source.height;
}

// Instantiated per algorithm class, which gives the factory a plain function to store for each
// entry.
template <class T> IExtractionAlgorithm* MakeAlgorithm() {
    return ASharedObject<T>::Create();
}

// The grey algorithms are made for the white byte of their target plane.
template <class T, uint8_t TargetWhite> IExtractionAlgorithm* MakeK8Algorithm() {
    return ASharedObject<T>::Create(TargetWhite);
}

// One grey row into an 8-bit black row: copied when source and target have the same sense (both
// ink or both light), inverted otherwise; step 1 takes every source byte, step 2 every second one.
void GreyRow(const uint8_t* from, uint8_t* to, uint64_t n, uint64_t step, uint64_t stride, bool invert) {
    // Any other step leaves the target row as it was.
    if (step != 1 && step != 2)
        return;
    if (!invert && step == 1 && stride == 1) {
        std::memcpy(to, from, n);
        return;
    }
    // Distance between the source bytes taken: step 1 with stride 3 reads bytes 0, 3, 6, the first
    // component of each RGB pixel; step 2 with stride 1 reads bytes 0, 2, 4.
    const uint64_t advance = step * stride;
    for (uint64_t j = 0; j < n; ++j)
        to[j] = invert ? static_cast<uint8_t>(255 - from[advance * j]) : from[advance * j];
}

} // namespace

// Takes R alone as the grey value and reads each source row and column in turn, without consulting
// the plane's geometry. The blank test still covers all three components. For a target with white
// 0, an R of 200 becomes 55.
uint64_t AK8FromRGB24ExtractionAlgorithm::Extract(const ARasterStrip& source, ARasterStrip* windows,
                                                  const APlaneGeometry*, int) {
    ARasterStrip& target = windows[kBlackPlane];
    const uint64_t n = std::min(target.width, source.width);
    // R is light (255 white): as it is for a light target, inverted into ink amounts.
    const bool invert = fTargetWhite != 255;
    return RunRows(
        source, target, 1, fTargetWhite,
        [&](const uint8_t* from) { return AnyByteOtherThan(from, source.width * 3, 255); },
        [&](const uint8_t* from, uint8_t* to) { GreyRow(from, to, n, 1, 3, invert); });
}

// The source is 0 where the page is blank, so it holds ink. It is copied for a target whose white
// is 0 and inverted for one whose white is 255, where a source byte of 40 becomes 215.
uint64_t AK8FromW8ExtractionAlgorithm::Extract(const ARasterStrip& source, ARasterStrip* windows,
                                               const APlaneGeometry* geometries, int) {
    ARasterStrip& target = windows[kBlackPlane];
    const APlaneGeometry& g = geometries[kBlackPlane];
    const uint64_t step = Step(g.columnStep);
    const uint64_t n = PixelsAtStep(source, target, step);
    const bool invert = fTargetWhite == 255;
    return RunRows(
        source, target, Step(g.rowStep), fTargetWhite,
        [&](const uint8_t* from) { return AnyByteOtherThan(from, source.width, 0); },
        [&](const uint8_t* from, uint8_t* to) { GreyRow(from, to, n, step, 1, invert); });
}

// The mirror image of the W8 case: here 255 is blank, so the bytes are copied for a target with
// white 255 and inverted otherwise.
uint64_t AK8FromSW8ExtractionAlgorithm::Extract(const ARasterStrip& source, ARasterStrip* windows,
                                                const APlaneGeometry* geometries, int) {
    ARasterStrip& target = windows[kBlackPlane];
    const APlaneGeometry& g = geometries[kBlackPlane];
    const uint64_t step = Step(g.columnStep);
    const uint64_t n = PixelsAtStep(source, target, step);
    const bool invert = fTargetWhite != 255;
    return RunRows(
        source, target, Step(g.rowStep), fTargetWhite,
        [&](const uint8_t* from) { return AnyByteOtherThan(from, source.width, 255); },
        [&](const uint8_t* from, uint8_t* to) { GreyRow(from, to, n, step, 1, invert); });
}

uint64_t ARGB24FromRGB24ExtractionAlgorithm::Extract(const ARasterStrip& source, ARasterStrip* windows,
                                                     const APlaneGeometry* geometries, int) {
    ARasterStrip& target = windows[kColorPlane];
    const APlaneGeometry& g = geometries[kColorPlane];
    const uint64_t step = Step(g.columnStep);
    const uint64_t n = PixelsAtStep(source, target, step);
    return RunRows(
        source, target, Step(g.rowStep), 255,
        [&](const uint8_t* from) { return AnyByteOtherThan(from, source.width * 3, 255); },
        [&](const uint8_t* from, uint8_t* to) {
            // At step 1 both rows have the same packed layout and one copy does; at step 2 every
            // second three-byte pixel is taken, hence the source stride of 6.
            if (step == 1) {
                std::memcpy(to, from, n * 3);
            } else if (step == 2) {
                for (uint64_t j = 0; j < n; ++j) {
                    to[3 * j] = from[6 * j];
                    to[3 * j + 1] = from[6 * j + 1];
                    to[3 * j + 2] = from[6 * j + 2];
                }
            }
        });
}

uint64_t ARGB24FromRGBW32ExtractionAlgorithm::Extract(const ARasterStrip& source, ARasterStrip* windows,
                                                      const APlaneGeometry* geometries, int) {
    ARasterStrip& target = windows[kColorPlane];
    const APlaneGeometry& g = geometries[kColorPlane];
    const uint64_t step = Step(g.columnStep);
    const uint64_t n = PixelsAtStep(source, target, step);
    // Fetched once per call, so that all rows of the strip go through the same set of kernels.
    const AExtractionKernels& kernels = ExtractionKernels();
    return RunRows(
        source, target, Step(g.rowStep), 255,
        [&](const uint8_t* from) { return kernels.anyRGBNot255(from, source.width); },
        [&](const uint8_t* from, uint8_t* to) {
            // The kernels are written for steps 1 and 2 only. The source width goes along so that
            // the wide loads can stop before the end of the source row.
            if (step == 1 || step == 2)
                kernels.packRGB(from, source.width, step, to, n);
        });
}

uint64_t ARGB32FromRGB24ExtractionAlgorithm::Extract(const ARasterStrip& source, ARasterStrip* windows,
                                                     const APlaneGeometry* geometries, int) {
    ARasterStrip& target = windows[kColorPlane];
    const APlaneGeometry& g = geometries[kColorPlane];
    const uint64_t step = Step(g.columnStep);
    const uint64_t n = PixelsAtStep(source, target, step);
    return RunRows(
        source, target, Step(g.rowStep), 255,
        [&](const uint8_t* from) { return AnyByteOtherThan(from, source.width * 3, 255); },
        [&](const uint8_t* from, uint8_t* to) {
            if (step != 1 && step != 2)
                return;
            // Source pixels have three bytes and target pixels four, so they are moved one by one.
            // Byte 0 of each target pixel is not written here, whereas a blank row has it painted
            // 255 with the rest.
            const uint64_t stride = 3 * step;
            for (uint64_t j = 0; j < n; ++j) {
                to[4 * j + 1] = from[stride * j];
                to[4 * j + 2] = from[stride * j + 1];
                to[4 * j + 3] = from[stride * j + 2];
            }
        });
}

uint64_t ARGB32FromRGBW32ExtractionAlgorithm::Extract(const ARasterStrip& source, ARasterStrip* windows,
                                                      const APlaneGeometry* geometries, int) {
    ARasterStrip& target = windows[kColorPlane];
    const APlaneGeometry& g = geometries[kColorPlane];
    const uint64_t step = Step(g.columnStep);
    const uint64_t n = PixelsAtStep(source, target, step);
    const AExtractionKernels& kernels = ExtractionKernels();
    return RunRows(
        source, target, Step(g.rowStep), 255,
        [&](const uint8_t* from) { return kernels.anyRGBNot255(from, source.width); },
        [&](const uint8_t* from, uint8_t* to) {
            // For n = 2 the copy moves 7 bytes: R, G, B, W of the first pixel to bytes 1-4, then
            // R, G, B of the second to bytes 5-7. The first W lands in the unused byte of the next
            // pixel; the last W is left out because it would fall past the row. With n = 0 the
            // length would wrap round to a huge number, hence the check.
            if (step == 1) {
                // One byte further on: each target pixel has R, G, B in bytes 1-3.
                if (n)
                    std::memcpy(to + 1, from, n * 4 - 1);
            } else if (step == 2) {
                for (uint64_t j = 0; j < n; ++j) {
                    to[4 * j + 1] = from[8 * j];
                    to[4 * j + 2] = from[8 * j + 1];
                    to[4 * j + 3] = from[8 * j + 2];
                }
            }
        });
}

uint64_t ARGB48FromRGB48ExtractionAlgorithm::Extract(const ARasterStrip& source, ARasterStrip* windows,
                                                     const APlaneGeometry* geometries, int) {
    ARasterStrip& target = windows[kColorPlane];
    const APlaneGeometry& g = geometries[kColorPlane];
    const uint64_t step = Step(g.columnStep);
    // Not divided by the step, because pixels are copied only at step 1, where the two counts
    // agree.
    const uint64_t n = std::min(target.width, source.width);
    return RunRows(
        source, target, Step(g.rowStep), 255,
        [&](const uint8_t* from) { return AnyByteOtherThan(from, source.width * 6, 255); },
        [&](const uint8_t* from, uint8_t* to) {
            if (step == 1)
                std::memcpy(to, from, n * 6);
        });
}

namespace {

// Black dots and the grey moved into colour; with packColor also the colour rows themselves (as
// ARGB24FromRGBW32 makes them), each in the same visit of its source row.
uint64_t ExtractK1FromRGBW32(const ARasterStrip& source, ARasterStrip* windows,
                             const APlaneGeometry* geometries, bool packColor) {
    // Without packColor the colour plane is read and changed in place, so its rows must have been
    // extracted beforehand. A second run over the same planes would subtract the grey a second
    // time.
    ARasterStrip& black = windows[kBlackPlane];
    ARasterStrip& color = windows[kColorPlane];
    if (source.IsEmpty() || black.IsEmpty())
        return source.height;
    const uint64_t pixelBytes = source.bitsPerPixel / 8;
    const AExtractionKernels& kernels = ExtractionKernels();

    // Black dots, each black row and pixel at the black plane's own steps (the colour plane may be
    // coarser); a set bit means ink.
    const APlaneGeometry& bg = geometries[kBlackPlane];
    const uint64_t blackRowStep = Step(bg.rowStep), blackStep = Step(bg.columnStep);
    const uint64_t blackPixels = PixelsAtStep(source, black, blackStep);
    // Makes one black row. Bits gather in the accumulator, highest bit first, and go out as whole
    // bytes. At step 1 a kernel takes the bulk of the row; the loop at the end takes what remains,
    // or the entire row at other steps.
    auto blackRow = [&](uint64_t i) {
        const uint64_t step = blackStep, pixels = blackPixels, sourceStride = step * pixelBytes;
        const uint64_t bitOffset = black.bitOffset;
        const uint8_t* from = source.GetRow(i * blackRowStep) + source.bitOffset / 8;
        uint8_t* out = black.GetRow(i);
        // Rounded up to cover a partly used last byte: offset 4 and 10 one-bit pixels make 14
        // bits, so 2 bytes.
        const uint64_t rowBytes = (bitOffset + black.width * black.bitsPerPixel + 7) / 8;
        uint64_t j = 0;
        uint8_t* byte = out;
        // Stays true when there are no row flags and the kernel path is not taken, so the row is
        // then converted without a scan for blankness.
        bool notWhite = true;
        // The high bits of the first byte before the first pixel belong to the margin.
        uint64_t bit = bitOffset;
        // For an offset of 3 the mask is 0xE0, which keeps the three margin bits so that storing
        // the first byte puts them back unchanged.
        unsigned accumulator = bit ? (out[0] & (0xFFu << (8 - bit)) & 0xFFu) : 0;
        if (step == 1 && pixelBytes == 4) {
            // The pixels up to the first whole byte one at a time, then whole bytes of eight
            // pixels; the same pass tells a blank row, from the pixels it took and then the rest
            // of the source row.
            notWhite = false;
            // With offset 3, five pixels fill bits 4 down to 0 and the loop ends at bit 8. If the
            // row is narrower than that, bit stays below 8 and the partial byte is merged at the
            // end.
            for (; bit && bit < 8 && j < pixels; ++j, ++bit, from += 4) {
                accumulator |= static_cast<unsigned>(from[3] == 0) << (7 - bit);
                notWhite |= from[3] != 255;
            }
            if (bit == 8) {
                *byte++ = static_cast<uint8_t>(accumulator);
                accumulator = 0;
                bit = 0;
            }
            // The kernel writes only whole bytes and returns a multiple of 8, so at most seven
            // pixels are left for the loop below. It may set notWhite but does not reset it.
            if (bit == 0) {
                const uint64_t done = kernels.blackBytes(from, pixels - j, byte, notWhite);
                j += done;
                from += 4 * done;
                byte += done / 8;
            }
            // Covers the pixels not yet looked at, also those beyond the target's width: with 100
            // source and 50 target pixels at offset 0 the kernel takes 48 and this scans the other
            // 52.
            if (!notWhite)
                notWhite = AnyWNot255(from, source.width - j);
        } else if (black.rowFlags) {
            notWhite = AnyWNot255(from, source.width);
        }
        if (black.rowFlags) {
            // Must come before the remaining pixels are written. Bytes the kernel has already
            // stored for such a row hold no ink.
            if (!notWhite) {
                // Nothing black and nothing grey: the black row is empty.
                std::memset(out, 0, rowBytes);
                black.rowFlags[i] = 255;
                return;
            }
            black.rowFlags[i] = 0;
        }
        for (; j < pixels; ++j, from += sourceStride) {
            if (from[3] == 0)
                accumulator |= 0x80u >> bit;
            if (++bit == 8) {
                *byte++ = static_cast<uint8_t>(accumulator);
                accumulator = 0;
                bit = 0;
            }
        }
        // Merges a partly filled last byte: with bit = 3, keep is 0x1F, so three bits come from
        // the accumulator and the low five stay as they are in the plane.
        if (bit) {
            unsigned keep = 0xFFu >> bit;
            *byte = static_cast<uint8_t>((*byte & keep) | (accumulator & ~keep & 0xFFu));
        }
    };

    // Grey (0 < W < 255) moves into the colour plane: R, G and B lose 255 - W each.
    const APlaneGeometry& g = geometries[kColorPlane];
    const uint64_t colorRowStep = Step(g.rowStep), step = Step(g.columnStep);
    const uint64_t sourceStride = step * pixelBytes;
    const uint64_t colorBytes = color.bitsPerPixel / 8;
    // A four-component colour pixel has an unused byte before R, which the grey must not touch.
    const uint64_t colorFirst = color.components == 4 ? 1 : 0;
    // An empty colour plane gets 0 pixels here and 0 rows further down, so only black is produced.
    const uint64_t pixels = color.IsEmpty() ? 0 : PixelsAtStep(source, color, step);
    // Subtracts the grey of one source row from colour that is already in the plane, through the
    // kernel for packed or four-byte colour and pixel by pixel for other combinations.
    auto greyRow = [&](uint64_t i) {
        const uint8_t* from = source.GetRow(i * colorRowStep) + source.bitOffset / 8;
        uint8_t* pixel = color.GetRow(i) + color.bitOffset / 8 + colorFirst;
        bool changed = false;
        if ((step == 1 || step == 2) && pixelBytes == 4 && colorBytes == 3 + colorFirst) {
            kernels.moveGrey(from, source.width, step, pixel, colorBytes, pixels, changed);
        } else {
            for (uint64_t j = 0; j < pixels; ++j, from += sourceStride, pixel += colorBytes) {
                const uint8_t w = from[3];
                // W = 0 is a black dot and belongs to the black plane; W = 255 has nothing to
                // move.
                if (w == 0 || w == 255)
                    continue;
                // With W = 200, k is 55: a component of 100 becomes 45, and one of 30 stops at 0
                // instead of wrapping round.
                const int k = 255 - w;
                pixel[0] = static_cast<uint8_t>(std::max(pixel[0] - k, 0));
                pixel[1] = static_cast<uint8_t>(std::max(pixel[1] - k, 0));
                pixel[2] = static_cast<uint8_t>(std::max(pixel[2] - k, 0));
                changed = true;
            }
        }
        // A row flagged 255 counts as blank. Once grey has been moved into it the flag has to go
        // back to 0, or the grey would be lost to whoever relies on the flag.
        if (changed && color.rowFlags)
            color.rowFlags[i] = 0;
    };

    // Both planes row by row in source order, so that a source row is still in the cache when the
    // second plane takes it; the planes' rows do not depend on each other.
    const uint64_t blackRows =
        std::min<uint64_t>(black.height, (source.height + blackRowStep - 1) / blackRowStep);
    // Both row counts round up as the pixel count does: 5 source rows at row step 2 give 3 plane
    // rows, fewer if the plane is lower.
    const uint64_t colorRows =
        color.IsEmpty() ? 0
                        : std::min<uint64_t>(color.height, (source.height + colorRowStep - 1) / colorRowStep);
    // The colour row first painted as ARGB24FromRGBW32 paints it, then its grey moved in; a row
    // with colour takes both in one pass.
    const uint64_t whiteBytes = (color.bitsPerPixel * color.width + color.bitOffset) / 8;
    auto colorRow = [&](uint64_t i) {
        const uint8_t* from = source.GetRow(i * colorRowStep) + source.bitOffset / 8;
        uint8_t* to = color.GetRow(i);
        if (color.rowFlags) {
            // The test ignores W. A row with white R, G and B can still hold grey, so it is
            // painted and flagged blank first and greyRow then clears the flag if it moves
            // anything.
            if (!kernels.anyRGBNot255(from, source.width)) {
                std::memset(to, 255, whiteBytes);
                color.rowFlags[i] = 255;
                greyRow(i);
                return;
            }
            color.rowFlags[i] = 0;
        }
        // The value of changed is not needed afterwards, since the row is already flagged 0 where
        // flags exist.
        if ((step == 1 || step == 2) && pixelBytes == 4 && colorBytes == 3) {
            bool changed = false;
            kernels.packRGBGrey(from, source.width, step, to + color.bitOffset / 8, pixels, changed);
            return;
        }
        if (step == 1 || step == 2)
            kernels.packRGB(from, source.width, step, to + color.bitOffset / 8, pixels);
        greyRow(i);
    };

    uint64_t nextBlack = 0, nextColor = 0;
    // Merges the two row sequences by source row, black first on a tie. With row steps 1 for black
    // and 2 for colour the order is black 0, colour 0, black 1, black 2, colour 1.
    while (nextBlack < blackRows || nextColor < colorRows) {
        if (nextColor >= colorRows ||
            (nextBlack < blackRows && nextBlack * blackRowStep <= nextColor * colorRowStep))
            blackRow(nextBlack++);
        else if (packColor)
            colorRow(nextColor++);
        else
            greyRow(nextColor++);
    }
    return source.height;
}

} // namespace

// Leaves the colour rows unpacked and only moves grey into them, so it has to run after the colour
// plane's own algorithm.
uint64_t AK1FromRGBW32ExtractionAlgorithm::Extract(const ARasterStrip& source, ARasterStrip* windows,
                                                   const APlaneGeometry* geometries, int) {
    return ExtractK1FromRGBW32(source, windows, geometries, false);
}

// Does the work of the colour algorithm and of the black one in a single walk over the source, so
// neither has to run for these planes as well.
uint64_t ARGB24K1FromRGBW32ExtractionAlgorithm::Extract(const ARasterStrip& source, ARasterStrip* windows,
                                                        const APlaneGeometry* geometries, int) {
    return ExtractK1FromRGBW32(source, windows, geometries, true);
}

AExtractionAlgorithmFactory& AExtractionAlgorithmFactory::Instance() {
    // Created on first use and never deleted, so it remains usable while other static objects are
    // being destroyed.
    static AExtractionAlgorithmFactory* factory = new AExtractionAlgorithmFactory;
    return *factory;
}

// Each entry is keyed by plane, source layout and target format. Formats that share a plane's
// pixel layout share an algorithm class; a combination not entered here has no converter.
AExtractionAlgorithmFactory::AExtractionAlgorithmFactory() {
    using F = IRasterFormat;
    for (int format : {F::RasterFormat_XRGB32, F::RasterFormat_XRGB32_K1})
        Register({kColorPlane, kLayoutRGB24, format}, MakeAlgorithm<ARGB32FromRGB24ExtractionAlgorithm>);
    for (int format : {F::RasterFormat_RGB24, F::RasterFormat_RGB24_K1, F::RasterFormat_RGB24_K8,
                       F::RasterFormat_RGB24_alt_K8})
        Register({kColorPlane, kLayoutRGB24, format}, MakeAlgorithm<ARGB24FromRGB24ExtractionAlgorithm>);
    for (int format : {F::RasterFormat_XRGB32, F::RasterFormat_XRGB32_K1})
        Register({kColorPlane, kLayoutRGBW32, format}, MakeAlgorithm<ARGB32FromRGBW32ExtractionAlgorithm>);
    for (int format : {F::RasterFormat_RGB24, F::RasterFormat_RGB24_K1, F::RasterFormat_RGB24_K8,
                       F::RasterFormat_RGB24_alt_K8})
        Register({kColorPlane, kLayoutRGBW32, format}, MakeAlgorithm<ARGB24FromRGBW32ExtractionAlgorithm>);
    Register({kColorPlane, kLayoutRGB48, F::RasterFormat_RGB48},
             MakeAlgorithm<ARGB48FromRGB48ExtractionAlgorithm>);
    for (int format : {F::RasterFormat_K1, F::RasterFormat_RGB24_K1, F::RasterFormat_XRGB32_K1})
        Register({kBlackPlane, kLayoutRGBW32, format}, MakeAlgorithm<AK1FromRGBW32ExtractionAlgorithm>);
    // The only entry for both planes at once. Other formats with colour and black need a separate
    // lookup for each plane.
    Register({kBothPlanes, kLayoutRGBW32, F::RasterFormat_RGB24_K1},
             MakeAlgorithm<ARGB24K1FromRGBW32ExtractionAlgorithm>);
    // K8 and RGB24_K8 planes hold ink amounts (white 0), the alternate K8 plane light (white 255).
    for (int format : {F::RasterFormat_K8, F::RasterFormat_RGB24_K8}) {
        Register({kBlackPlane, kLayoutW8, format}, MakeK8Algorithm<AK8FromW8ExtractionAlgorithm, 0>);
        Register({kBlackPlane, kLayoutRGB24, format}, MakeK8Algorithm<AK8FromRGB24ExtractionAlgorithm, 0>);
        Register({kBlackPlane, kLayoutSW8, format}, MakeK8Algorithm<AK8FromSW8ExtractionAlgorithm, 0>);
    }
    // Same classes as above with white 255, which flips the inversion inside each of them.
    const int alt = F::RasterFormat_RGB24_alt_K8;
    Register({kBlackPlane, kLayoutW8, alt}, MakeK8Algorithm<AK8FromW8ExtractionAlgorithm, 255>);
    Register({kBlackPlane, kLayoutRGB24, alt}, MakeK8Algorithm<AK8FromRGB24ExtractionAlgorithm, 255>);
    Register({kBlackPlane, kLayoutSW8, alt}, MakeK8Algorithm<AK8FromSW8ExtractionAlgorithm, 255>);
}

IExtractionAlgorithm* AExtractionAlgorithmFactory::Find(const IRasterFormat* sourceFormat,
                                                        const IRasterFormat* targetFormat, int plane) const {
    if (!sourceFormat || !targetFormat)
        return nullptr;
    // The order of the key's parts must match that of the Register calls: plane, layout, format.
    auto found = fCreators.find(
        Key{plane, sourceFormat->GetLayout(), static_cast<int>(targetFormat->GetDataFormat())});
    // The creator runs on each successful lookup; an unregistered combination yields null, which
    // callers must expect.
    return found == fCreators.end() ? nullptr : found->second();
}
