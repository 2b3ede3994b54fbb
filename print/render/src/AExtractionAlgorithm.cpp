#include "render/AExtractionAlgorithm.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

uint64_t Step(uint32_t step) {
    return step ? step : 1;
}

// Pixels of the target that have a source pixel at the given column step.
uint64_t PixelsAtStep(const ARasterStrip& source, const ARasterStrip& target, uint64_t step) {
    uint64_t available = (source.width + step - 1) / step;
    return std::min<uint64_t>(target.width, available);
}

bool AnyByteOtherThan(const uint8_t* bytes, uint64_t count, uint8_t value) {
    // Word compares for the body; the row starts need not be aligned.
    uint64_t word = 0x0101010101010101ull * value;
    uint64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t chunk;
        std::memcpy(&chunk, bytes + i, 8);
        if (chunk != word)
            return true;
    }
    for (; i < count; ++i)
        if (bytes[i] != value)
            return true;
    return false;
}

// The fourth byte of two four-byte pixels, as a word in memory order.
uint64_t FourthBytesMask() {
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
        if ((word & kW) != kW)
            return true;
    }
    return j < count && pixels[4 * j + 3] != 255;
}

bool AnyRGBNot255(const uint8_t* pixels, uint64_t count) {
    uint64_t j = 0;
#if defined(__SSE2__)
    // Sixteen pixels at a time: with every W byte set, a row without colour is all ones.
    const __m128i w = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i ones = _mm_set1_epi32(-1);
    for (; j + 16 <= count; j += 16) {
        const __m128i* p = reinterpret_cast<const __m128i*>(pixels + 4 * j);
        __m128i all = _mm_and_si128(_mm_and_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                    _mm_and_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(all, w), ones)) != 0xFFFF)
            return true;
    }
#endif
    const uint64_t kW = FourthBytesMask();
    for (; j + 2 <= count; j += 2) {
        uint64_t word;
        std::memcpy(&word, pixels + 4 * j, 8);
        if ((word | kW) != ~0ull)
            return true;
    }
    if (j < count) {
        const uint8_t* p = pixels + 4 * j;
        return (p[0] & p[1] & p[2]) != 255;
    }
    return false;
}

// Black dots of pixels RGBW pixels (step 1) into out, most significant bit first, a set bit where W
// is 0; whole bytes only, eight pixels each. Answers the pixels done and whether any of them had a W
// other than 255 (black or grey).
uint64_t BlackBytesFromW(const uint8_t* from, uint64_t pixels, uint8_t* out, bool& notWhite) {
    uint64_t j = 0;
    bool any = false;
#if defined(__SSE2__)
    static const struct AReversed {
        uint8_t bits[256];
        AReversed() {
            for (unsigned v = 0; v < 256; ++v) {
                unsigned r = 0;
                for (unsigned b = 0; b < 8; ++b)
                    r |= ((v >> b) & 1u) << (7 - b);
                bits[v] = static_cast<uint8_t>(r);
            }
        }
    } reversed;
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi8(static_cast<char>(0xFF));
    unsigned white = 0xFFFF;
    for (; j + 16 <= pixels; j += 16, from += 64) {
        const __m128i* p = reinterpret_cast<const __m128i*>(from);
        // W is the high byte of each little-endian pixel word.
        const __m128i w01 = _mm_packs_epi32(_mm_srli_epi32(_mm_loadu_si128(p), 24),
                                            _mm_srli_epi32(_mm_loadu_si128(p + 1), 24));
        const __m128i w23 = _mm_packs_epi32(_mm_srli_epi32(_mm_loadu_si128(p + 2), 24),
                                            _mm_srli_epi32(_mm_loadu_si128(p + 3), 24));
        const __m128i w = _mm_packus_epi16(w01, w23);
        const unsigned black = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, zero)));
        white &= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, full)));
        *out++ = reversed.bits[black & 0xFF];
        *out++ = reversed.bits[black >> 8];
    }
    any = white != 0xFFFF;
#endif
    for (; j + 8 <= pixels; j += 8, from += 32) {
        unsigned value = 0;
        for (unsigned k = 0; k < 8; ++k) {
            value |= static_cast<unsigned>(from[4 * k + 3] == 0) << (7 - k);
            any |= from[4 * k + 3] != 255;
        }
        *out++ = static_cast<uint8_t>(value);
    }
    notWhite = any;
    return j;
}

// One bit per pixel, pixel 0 the lowest: which of sixteen RGBW pixels are grey (W neither 0 nor 255).
unsigned GreyPixels16(const uint8_t* from) {
#if defined(__SSE2__)
    const __m128i* p = reinterpret_cast<const __m128i*>(from);
    const __m128i w01 =
        _mm_packs_epi32(_mm_srli_epi32(_mm_loadu_si128(p), 24), _mm_srli_epi32(_mm_loadu_si128(p + 1), 24));
    const __m128i w23 = _mm_packs_epi32(_mm_srli_epi32(_mm_loadu_si128(p + 2), 24),
                                        _mm_srli_epi32(_mm_loadu_si128(p + 3), 24));
    const __m128i w = _mm_packus_epi16(w01, w23);
    const __m128i plain = _mm_or_si128(_mm_cmpeq_epi8(w, _mm_setzero_si128()),
                                       _mm_cmpeq_epi8(w, _mm_set1_epi8(static_cast<char>(0xFF))));
    return ~static_cast<unsigned>(_mm_movemask_epi8(plain)) & 0xFFFFu;
#else
    unsigned grey = 0;
    for (unsigned k = 0; k < 16; ++k)
        grey |= static_cast<unsigned>(from[4 * k + 3] != 0 && from[4 * k + 3] != 255) << k;
    return grey;
#endif
}

// The frame every algorithm shares: target row i reads source row i * row step; with row flags a
// row without content is painted white and flagged 255, a row with content flagged 0 and converted.
template <class Test, class Convert>
uint64_t RunRows(const ARasterStrip& source, ARasterStrip& target, uint64_t rowStep, uint8_t white, Test test,
                 Convert convert) {
    if (source.IsEmpty() || target.IsEmpty())
        return source.height;
    const uint64_t whiteBytes = (target.bitsPerPixel * target.width + target.bitOffset) / 8;
    for (uint64_t i = 0; i < target.height; ++i) {
        uint64_t sourceRow = i * rowStep;
        if (sourceRow >= source.height)
            break;
        const uint8_t* from = source.GetRow(sourceRow) + source.bitOffset / 8;
        uint8_t* to = target.GetRow(i);
        if (target.rowFlags) {
            if (!test(from)) {
                std::memset(to, white, whiteBytes);
                target.rowFlags[i] = 255;
                continue;
            }
            target.rowFlags[i] = 0;
        }
        convert(from, to + target.bitOffset / 8);
    }
    return source.height;
}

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
    if (step != 1 && step != 2)
        return;
    if (!invert && step == 1 && stride == 1) {
        std::memcpy(to, from, n);
        return;
    }
    const uint64_t advance = step * stride;
    for (uint64_t j = 0; j < n; ++j)
        to[j] = invert ? static_cast<uint8_t>(255 - from[advance * j]) : from[advance * j];
}

} // namespace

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
    return RunRows(
        source, target, Step(g.rowStep), 255,
        [&](const uint8_t* from) { return AnyRGBNot255(from, source.width); },
        [&](const uint8_t* from, uint8_t* to) {
            if (step != 1 && step != 2)
                return;
            const uint64_t stride = 4 * step;
            uint64_t j = 0;
            // A pixel as one word: its fourth byte lands where the next pixel then goes, so the
            // last pixel is copied bytewise and nothing is written past the row.
            for (; j + 1 < n; ++j) {
                uint32_t pixel;
                std::memcpy(&pixel, from + stride * j, 4);
                std::memcpy(to + 3 * j, &pixel, 4);
            }
            for (; j < n; ++j) {
                to[3 * j] = from[stride * j];
                to[3 * j + 1] = from[stride * j + 1];
                to[3 * j + 2] = from[stride * j + 2];
            }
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
    return RunRows(
        source, target, Step(g.rowStep), 255,
        [&](const uint8_t* from) { return AnyRGBNot255(from, source.width); },
        [&](const uint8_t* from, uint8_t* to) {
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
    const uint64_t n = std::min(target.width, source.width);
    return RunRows(
        source, target, Step(g.rowStep), 255,
        [&](const uint8_t* from) { return AnyByteOtherThan(from, source.width * 6, 255); },
        [&](const uint8_t* from, uint8_t* to) {
            if (step == 1)
                std::memcpy(to, from, n * 6);
        });
}

uint64_t AK1FromRGBW32ExtractionAlgorithm::Extract(const ARasterStrip& source, ARasterStrip* windows,
                                                   const APlaneGeometry* geometries, int) {
    ARasterStrip& black = windows[kBlackPlane];
    ARasterStrip& color = windows[kColorPlane];
    if (source.IsEmpty() || black.IsEmpty())
        return source.height;
    const uint64_t pixelBytes = source.bitsPerPixel / 8;

    // Black dots, each black row and pixel at the black plane's own steps (the colour plane may be
    // coarser); a set bit means ink.
    {
        const APlaneGeometry& g = geometries[kBlackPlane];
        const uint64_t rowStep = Step(g.rowStep), step = Step(g.columnStep);
        const uint64_t sourceStride = step * pixelBytes;
        const uint64_t pixels = PixelsAtStep(source, black, step);
        const uint64_t bitOffset = black.bitOffset;
        for (uint64_t i = 0; i < black.height; ++i) {
            uint64_t sourceRow = i * rowStep;
            if (sourceRow >= source.height)
                break;
            const uint8_t* from = source.GetRow(sourceRow) + source.bitOffset / 8;
            uint8_t* out = black.GetRow(i);
            const uint64_t rowBytes = (bitOffset + black.width * black.bitsPerPixel + 7) / 8;
            uint64_t j = 0;
            uint8_t* byte = out;
            bool notWhite = true;
            if (bitOffset == 0 && step == 1 && pixelBytes == 4) {
                // Whole bytes of eight pixels at a time; the same pass tells a blank row, from the
                // pixels it took and then the rest of the source row.
                j = BlackBytesFromW(from, pixels, out, notWhite);
                if (!notWhite)
                    notWhite = AnyWNot255(from + 4 * j, source.width - j);
                from += j * sourceStride;
                byte += j / 8;
            } else if (black.rowFlags) {
                notWhite = AnyWNot255(from, source.width);
            }
            if (black.rowFlags) {
                if (!notWhite) {
                    // Nothing black and nothing grey: the black row is empty.
                    std::memset(out, 0, rowBytes);
                    black.rowFlags[i] = 255;
                    continue;
                }
                black.rowFlags[i] = 0;
            }
            // The high bits of the first byte before the first pixel belong to the margin.
            uint64_t bit = bitOffset;
            unsigned accumulator = bit ? (out[0] & (0xFFu << (8 - bit)) & 0xFFu) : 0;
            for (; j < pixels; ++j, from += sourceStride) {
                if (from[3] == 0)
                    accumulator |= 0x80u >> bit;
                if (++bit == 8) {
                    *byte++ = static_cast<uint8_t>(accumulator);
                    accumulator = 0;
                    bit = 0;
                }
            }
            if (bit) {
                unsigned keep = 0xFFu >> bit;
                *byte = static_cast<uint8_t>((*byte & keep) | (accumulator & ~keep & 0xFFu));
            }
        }
    }

    // Grey (0 < W < 255) moves into the colour plane: R, G and B lose 255 - W each.
    if (color.IsEmpty())
        return source.height;
    const APlaneGeometry& g = geometries[kColorPlane];
    const uint64_t rowStep = Step(g.rowStep), step = Step(g.columnStep);
    const uint64_t sourceStride = step * pixelBytes;
    const uint64_t colorBytes = color.bitsPerPixel / 8;
    const uint64_t colorFirst = color.components == 4 ? 1 : 0;
    const uint64_t pixels = PixelsAtStep(source, color, step);
    for (uint64_t i = 0; i < color.height; ++i) {
        uint64_t sourceRow = i * rowStep;
        if (sourceRow >= source.height)
            break;
        const uint8_t* from = source.GetRow(sourceRow) + source.bitOffset / 8;
        uint8_t* pixel = color.GetRow(i) + color.bitOffset / 8 + colorFirst;
        bool changed = false;
        auto moveGrey = [&](const uint8_t* at, uint8_t* to) {
            uint8_t w = at[3];
            if (w == 0 || w == 255)
                return;
            int k = 255 - w;
            to[0] = static_cast<uint8_t>(std::max(to[0] - k, 0));
            to[1] = static_cast<uint8_t>(std::max(to[1] - k, 0));
            to[2] = static_cast<uint8_t>(std::max(to[2] - k, 0));
            changed = true;
        };
        uint64_t j = 0;
        if ((step == 1 || step == 2) && pixelBytes == 4) {
            // Sixteen source pixels without grey are passed over in one test: sixteen pixels of
            // the plane at step 1, eight at step 2.
            const uint64_t taken = 16 / step;
            const unsigned sampled = step == 1 ? 0xFFFFu : 0x5555u;
            for (; j + taken <= pixels && (j + taken) * step <= source.width;
                 j += taken, from += 64, pixel += taken * colorBytes) {
                if (GreyPixels16(from) & sampled)
                    for (unsigned k = 0; k < taken; ++k)
                        moveGrey(from + 4 * step * k, pixel + k * colorBytes);
            }
        }
        for (; j < pixels; ++j, from += sourceStride, pixel += colorBytes)
            moveGrey(from, pixel);
        if (changed && color.rowFlags)
            color.rowFlags[i] = 0;
    }
    return source.height;
}

AExtractionAlgorithmFactory& AExtractionAlgorithmFactory::Instance() {
    static AExtractionAlgorithmFactory* factory = new AExtractionAlgorithmFactory;
    return *factory;
}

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
    // K8 and RGB24_K8 planes hold ink amounts (white 0), the alternate K8 plane light (white 255).
    for (int format : {F::RasterFormat_K8, F::RasterFormat_RGB24_K8}) {
        Register({kBlackPlane, kLayoutW8, format}, MakeK8Algorithm<AK8FromW8ExtractionAlgorithm, 0>);
        Register({kBlackPlane, kLayoutRGB24, format}, MakeK8Algorithm<AK8FromRGB24ExtractionAlgorithm, 0>);
        Register({kBlackPlane, kLayoutSW8, format}, MakeK8Algorithm<AK8FromSW8ExtractionAlgorithm, 0>);
    }
    const int alt = F::RasterFormat_RGB24_alt_K8;
    Register({kBlackPlane, kLayoutW8, alt}, MakeK8Algorithm<AK8FromW8ExtractionAlgorithm, 255>);
    Register({kBlackPlane, kLayoutRGB24, alt}, MakeK8Algorithm<AK8FromRGB24ExtractionAlgorithm, 255>);
    Register({kBlackPlane, kLayoutSW8, alt}, MakeK8Algorithm<AK8FromSW8ExtractionAlgorithm, 255>);
}

IExtractionAlgorithm* AExtractionAlgorithmFactory::Find(const IRasterFormat* sourceFormat,
                                                        const IRasterFormat* targetFormat, int plane) const {
    if (!sourceFormat || !targetFormat)
        return nullptr;
    auto found = fCreators.find(
        Key{plane, sourceFormat->GetLayout(), static_cast<int>(targetFormat->GetDataFormat())});
    return found == fCreators.end() ? nullptr : found->second();
}
