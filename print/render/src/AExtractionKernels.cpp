/*
 * Provides the inner loops of the RGBW conversion at several instruction set levels: black bits
 * from W, packed RGB, moving grey into colour, both of these at once, and the test for a row
 * without colour. Each level is a table of function pointers with the same contract. A wide loop
 * handles whole blocks and passes the rest of the row down to a narrower one, ending in the plain
 * loops that define the result. The table is chosen from the processor on first use, kept in one
 * atomic pointer, and can be replaced by a forced level.
 */
#include "render/AExtractionKernels.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#define QV_EXTRACTION_X86 1
#include <immintrin.h>
#endif

namespace {

// ---- Plain loops: the rule, a pixel at a time. They also finish the rows the wide loops leave.

uint64_t BlackBytesPlain(const uint8_t* from, uint64_t pixels, uint8_t* out, bool& notWhite) {
    // Handles only full groups of eight and returns how many pixels it took. The caller has to
    // deal with the up to seven left over.
    uint64_t j = 0;
    bool any = false;
    for (; j + 8 <= pixels; j += 8, from += 32) {
        unsigned value = 0;
        for (unsigned k = 0; k < 8; ++k) {
            // Pixel 0 of a group sets 0x80 and pixel 7 sets 0x01, so eight pixels with only the
            // first black give the byte 0x80.
            value |= static_cast<unsigned>(from[4 * k + 3] == 0) << (7 - k);
            any |= from[4 * k + 3] != 255;
        }
        *out++ = static_cast<uint8_t>(value);
    }
    // Only ever sets the flag. A wider loop or the caller may have set it before, and that finding
    // must survive.
    if (any)
        notWhite = true;
    return j;
}

void PackRGBPlain(const uint8_t* from, uint64_t, uint64_t step, uint8_t* to, uint64_t count) {
    // Distance between sampled pixels in bytes, 4 at step 1 and 8 at step 2. The available width
    // is not needed, since only the sampled pixels themselves are read.
    const uint64_t stride = 4 * step;
    uint64_t j = 0;
    // A pixel as one word: its fourth byte lands where the next pixel then goes, so the last pixel
    // is copied bytewise and nothing is written past the row.
    for (; j + 1 < count; ++j) {
        uint32_t pixel;
        std::memcpy(&pixel, from + stride * j, 4);
        std::memcpy(to + 3 * j, &pixel, 4);
    }
    for (; j < count; ++j) {
        to[3 * j] = from[stride * j];
        to[3 * j + 1] = from[stride * j + 1];
        to[3 * j + 2] = from[stride * j + 2];
    }
}

// Returns true for a grey pixel even if the colour was already 0 and nothing could be taken away.
// With W = 200 a component of 100 becomes 45 and one of 30 becomes 0.
inline bool MoveGreyPixel(const uint8_t* at, uint8_t* to) {
    const uint8_t w = at[3];
    if (w == 0 || w == 255)
        return false;
    const int k = 255 - w;
    to[0] = static_cast<uint8_t>(to[0] > k ? to[0] - k : 0);
    to[1] = static_cast<uint8_t>(to[1] > k ? to[1] - k : 0);
    to[2] = static_cast<uint8_t>(to[2] > k ? to[2] - k : 0);
    return true;
}

// The colour pointer addresses the R of the first pixel, and colorBytes is the distance to the
// next R: 3 for packed colour, 4 where an extra byte precedes R.
void MoveGreyPlain(const uint8_t* from, uint64_t, uint64_t step, uint8_t* color, uint64_t colorBytes,
                   uint64_t count, bool& changed) {
    bool any = false;
    for (uint64_t j = 0; j < count; ++j)
        any |= MoveGreyPixel(from + 4 * step * j, color + colorBytes * j);
    if (any)
        changed = true;
}

// The two passes one after the other: the wide levels that have no fused loop of their own.
template <auto Pack, auto Move>
void PackRGBGreyInTurn(const uint8_t* from, uint64_t available, uint64_t step, uint8_t* to, uint64_t count,
                       bool& changed) {
    // The order matters: moving grey subtracts from the colour in the target, so that colour has
    // to be there first.
    Pack(from, available, step, to, count);
    Move(from, available, step, to, 3, count, changed);
}

bool AnyRGBNot255Plain(const uint8_t* pixels, uint64_t count) {
    // Two pixels per word: with every W byte set, a pixel without colour is all ones.
    uint64_t w;
    // Laid out as bytes, which keeps the mask right for either byte order.
    const uint8_t wBytes[8] = {0, 0, 0, 0xFF, 0, 0, 0, 0xFF};
    std::memcpy(&w, wBytes, 8);
    uint64_t j = 0;
    for (; j + 2 <= count; j += 2) {
        uint64_t word;
        std::memcpy(&word, pixels + 4 * j, 8);
        if ((word | w) != ~0ull)
            return true;
    }
    // The AND of three bytes is 255 only if each of them is, so one comparison settles the odd
    // last pixel.
    return j < count && (pixels[4 * j] & pixels[4 * j + 1] & pixels[4 * j + 2]) != 255;
}

// Reverses the bits of each byte: bit i of a mask is pixel i, the plane's first pixel is its
// byte's most significant bit.
inline uint64_t ReverseBitsInBytes(uint64_t x) {
    // Swaps neighbouring bits, then pairs, then halves of each byte: 0x01 becomes 0x02, 0x08 and
    // finally 0x80. The bytes themselves keep their places.
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    return ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
}

#if QV_EXTRACTION_X86

// ---- SSE2: sixteen pixels a pass for the black bits; grey is looked for sixteen pixels at a time.

uint64_t BlackBytesSSE2(const uint8_t* from, uint64_t pixels, uint8_t* out, bool& notWhite) {
    // W is the fourth byte in memory, which is the top byte of a 32-bit lane on this little-endian
    // platform.
    const __m128i wMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i zero = _mm_setzero_si128();
    // Gathers the AND of all pixels seen, so that blankness takes one test after the loop instead
    // of one per pass.
    __m128i all = _mm_set1_epi32(-1);
    uint64_t j = 0;
    for (; j + 16 <= pixels; j += 16, from += 64, out += 2) {
        const __m128i* p = reinterpret_cast<const __m128i*>(from);
        const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1);
        const __m128i c = _mm_loadu_si128(p + 2), d = _mm_loadu_si128(p + 3);
        all = _mm_and_si128(all, _mm_and_si128(_mm_and_si128(a, b), _mm_and_si128(c, d)));
        auto black = [&](__m128i v) {
            // A lane with W = 0 compares equal and turns into all ones; movemask then collects the
            // four sign bits, one for each pixel.
            return static_cast<unsigned>(
                _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(v, wMask), zero))));
        };
        const uint64_t m = black(a) | black(b) << 4 | black(c) << 8 | black(d) << 12;
        // With pixels 0 and 9 black, m is 0x0201 and becomes 0x4080, stored low byte first as 80
        // 40: the top bit of the first byte and the second bit of the next.
        const uint16_t bytes = static_cast<uint16_t>(ReverseBitsInBytes(m));
        std::memcpy(out, &bytes, 2);
    }
    // One W below 255 anywhere clears at least one bit of the gathered value, and its lane no
    // longer matches.
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(all, wMask), wMask)) != 0xFFFF)
        notWhite = true;
    // Both pointers have moved along with j, so the plain loop continues at the next whole byte
    // and the sum is again a multiple of 8.
    return j + BlackBytesPlain(from, pixels - j, out, notWhite);
}

bool AnyRGBNot255SSE2(const uint8_t* pixels, uint64_t count) {
    // Sixteen pixels at a time: with every W byte set, a row without colour is all ones.
    const __m128i w = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i ones = _mm_set1_epi32(-1);
    uint64_t j = 0;
    for (; j + 16 <= count; j += 16) {
        const __m128i* p = reinterpret_cast<const __m128i*>(pixels + 4 * j);
        // ANDing four vectors keeps a 0 bit from any of the sixteen pixels, so one comparison
        // covers them all.
        const __m128i all = _mm_and_si128(_mm_and_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                          _mm_and_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(all, w), ones)) != 0xFFFF)
            return true;
    }
    // Up to fifteen pixels remain. An empty rest counts as being without colour.
    return AnyRGBNot255Plain(pixels + 4 * j, count - j);
}

// One bit per pixel, pixel 0 the lowest: which of sixteen RGBW pixels are grey (W neither 0 nor 255).
unsigned GreyPixels16(const uint8_t* from) {
    const __m128i* p = reinterpret_cast<const __m128i*>(from);
    // The shift leaves W alone in each lane as 0 to 255, so the saturating packs neither clip it
    // nor change the order of the pixels.
    const __m128i w01 =
        _mm_packs_epi32(_mm_srli_epi32(_mm_loadu_si128(p), 24), _mm_srli_epi32(_mm_loadu_si128(p + 1), 24));
    const __m128i w23 = _mm_packs_epi32(_mm_srli_epi32(_mm_loadu_si128(p + 2), 24),
                                        _mm_srli_epi32(_mm_loadu_si128(p + 3), 24));
    const __m128i w = _mm_packus_epi16(w01, w23);
    const __m128i plain = _mm_or_si128(_mm_cmpeq_epi8(w, _mm_setzero_si128()),
                                       _mm_cmpeq_epi8(w, _mm_set1_epi8(static_cast<char>(0xFF))));
    // The complement also sets the upper 16 bits, which stand for no pixel and are masked off.
    return ~static_cast<unsigned>(_mm_movemask_epi8(plain)) & 0xFFFFu;
}

void MoveGreySSE2(const uint8_t* from, uint64_t available, uint64_t step, uint8_t* color, uint64_t colorBytes,
                  uint64_t count, bool& changed) {
    // Sixteen source pixels without grey are passed over in one test: sixteen pixels of the plane
    // at step 1, eight at step 2.
    const uint64_t taken = 16 / step;
    // At step 2 only even source pixels reach the plane, so 0x5555 ignores grey in the odd ones.
    // The masks cover no other step.
    const unsigned sampled = step == 1 ? 0xFFFFu : 0x5555u;
    uint64_t j = 0;
    bool any = false;
    // The second condition keeps the sixteen-pixel load inside the source row. For 31 source
    // pixels at step 2 there are 16 plane pixels: the first eight pass, the next would need 32
    // source pixels and go to the plain loop.
    for (; j + taken <= count && (j + taken) * step <= available; j += taken) {
        const uint8_t* at = from + 4 * step * j;
        if (GreyPixels16(at) & sampled)
            for (unsigned k = 0; k < taken; ++k)
                any |= MoveGreyPixel(at + 4 * step * k, color + colorBytes * (j + k));
    }
    if (any)
        changed = true;
    // Adds its own finding to changed without clearing the one above.
    MoveGreyPlain(from + 4 * step * j, available, step, color + colorBytes * j, colorBytes, count - j,
                  changed);
}

// ---- AVX2: eight plane pixels a pass.

#define QV_AVX2 __attribute__((target("avx2")))

// The target attribute allows AVX2 instructions here even if the rest of the program is built
// without them, so functions marked this way may run only after the processor has been checked.
QV_AVX2 inline unsigned BlackMask8(__m256i v, __m256i wMask) {
    return static_cast<unsigned>(_mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(v, wMask), _mm256_setzero_si256()))));
}

QV_AVX2 uint64_t BlackBytesAVX2(const uint8_t* from, uint64_t pixels, uint8_t* out, bool& notWhite) {
    const __m256i wMask = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    __m256i all = _mm256_set1_epi32(-1);
    uint64_t j = 0;
    for (; j + 32 <= pixels; j += 32, from += 128, out += 4) {
        const __m256i* p = reinterpret_cast<const __m256i*>(from);
        const __m256i a = _mm256_loadu_si256(p), b = _mm256_loadu_si256(p + 1);
        const __m256i c = _mm256_loadu_si256(p + 2), d = _mm256_loadu_si256(p + 3);
        all = _mm256_and_si256(all, _mm256_and_si256(_mm256_and_si256(a, b), _mm256_and_si256(c, d)));
        // Each vector adds eight bits, a the lowest, so bit i of m is pixel i, as the bit reversal
        // expects.
        const uint64_t m = BlackMask8(a, wMask) | BlackMask8(b, wMask) << 8 | BlackMask8(c, wMask) << 16 |
                           static_cast<uint64_t>(BlackMask8(d, wMask)) << 24;
        const uint32_t bytes = static_cast<uint32_t>(ReverseBitsInBytes(m));
        std::memcpy(out, &bytes, 4);
    }
    // The comparison must hold in all 32 bytes; the cast makes the signed mask comparable with
    // 0xFFFFFFFF.
    if (static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(all, wMask), wMask))) != 0xFFFFFFFFu)
        notWhite = true;
    return j + BlackBytesPlain(from, pixels - j, out, notWhite);
}

QV_AVX2 bool AnyRGBNot255AVX2(const uint8_t* pixels, uint64_t count) {
    const __m256i w = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i ones = _mm256_set1_epi32(-1);
    uint64_t j = 0;
    for (; j + 32 <= count; j += 32) {
        const __m256i* p = reinterpret_cast<const __m256i*>(pixels + 4 * j);
        const __m256i all =
            _mm256_and_si256(_mm256_and_si256(_mm256_loadu_si256(p), _mm256_loadu_si256(p + 1)),
                             _mm256_and_si256(_mm256_loadu_si256(p + 2), _mm256_loadu_si256(p + 3)));
        // testc yields 1 only if every bit of the second operand is set in the first, here if the
        // pixels are all ones once W is masked out.
        if (!_mm256_testc_si256(_mm256_or_si256(all, w), ones))
            return true;
    }
    return AnyRGBNot255SSE2(pixels + 4 * j, count - j);
}

// Eight source pixels at the step, in order, as one vector.
QV_AVX2 inline __m256i SampledPixels8(const uint8_t* at, uint64_t step) {
    // At step 1 this reads 32 bytes, at any other value 64 and takes every second pixel. Callers
    // have to make sure that many source pixels exist.
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    if (step == 1)
        return a;
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
    // Even pixels of each lane of a and b, then the lanes' halves back in order.
    const __m256i even =
        _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), 0x88));
    // The shuffle leaves source pixels 0 2 8 10 in one lane and 4 6 12 14 in the other; 0xD8 swaps
    // the middle 64-bit quarters, giving 0 2 4 6 8 10 12 14.
    return _mm256_permute4x64_epi64(even, 0xD8);
}

// Byte shuffles within each lane: the packed R, G, B of four pixels; the W of the pixel each of those
// bytes belongs to; the W of each pixel in its R, G and B bytes (X, R, G, B layout).
#define QV_RGB_OF_FOUR 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1
// Lines each W up with the colour bytes it applies to. An index of -1 makes the shuffle write 0,
// which later counts as nothing to subtract.
#define QV_W_OF_PACKED_FOUR 3, 3, 3, 7, 7, 7, 11, 11, 11, 15, 15, 15, -1, -1, -1, -1
// The byte before R gets index -1 and so a grey amount of 0.
#define QV_W_OF_XRGB_FOUR -1, 3, 3, 3, -1, 7, 7, 7, -1, 11, 11, 11, -1, 15, 15, 15

// The 24 packed bytes of a lane-packed vector (12 bytes in each lane) in its first 24 bytes.
QV_AVX2 inline __m256i CompactLanes(__m256i v) {
    // Words 3 and 7 are the unused ends of the two lanes; they move to the back and the six words
    // of colour close up.
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
}

QV_AVX2 inline void Store24(uint8_t* to, __m256i v) {
    // Sixteen bytes and then eight, exactly 24, so the pixel after these eight is not overwritten.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(v));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 16), _mm256_extracti128_si256(v, 1));
}

QV_AVX2 inline __m256i Load24(const uint8_t* from) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    // Loads eight bytes and zeroes the rest, so nothing beyond the 24 bytes is read.
    const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + 16));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// 255 - W where a W byte is neither 0 nor 255, else 0 (255 - 255 is 0 already).
QV_AVX2 inline __m256i GreyAmounts(__m256i w) {
    // XOR with all ones is 255 - W. W = 0 would give 255 that way and wipe out the colour, so
    // those bytes are cleared.
    return _mm256_andnot_si256(_mm256_cmpeq_epi8(w, _mm256_setzero_si256()),
                               _mm256_xor_si256(w, _mm256_set1_epi8(-1)));
}

QV_AVX2 void PackRGBAVX2(const uint8_t* from, uint64_t available, uint64_t step, uint8_t* to,
                         uint64_t count) {
    const __m256i rgb = _mm256_setr_epi8(QV_RGB_OF_FOUR, QV_RGB_OF_FOUR);
    uint64_t j = 0;
    // The bound on available matters at step 2, where eight plane pixels load sixteen source
    // pixels although the last of them is not used.
    for (; j + 8 <= count && (j + 8) * step <= available; j += 8)
        Store24(to + 3 * j,
                CompactLanes(_mm256_shuffle_epi8(SampledPixels8(from + 4 * step * j, step), rgb)));
    PackRGBPlain(from + 4 * step * j, available, step, to + 3 * j, count - j);
}

QV_AVX2 void MoveGreyAVX2(const uint8_t* from, uint64_t available, uint64_t step, uint8_t* color,
                          uint64_t colorBytes, uint64_t count, bool& changed) {
    const __m256i packedW = _mm256_setr_epi8(QV_W_OF_PACKED_FOUR, QV_W_OF_PACKED_FOUR);
    const __m256i xrgbW = _mm256_setr_epi8(QV_W_OF_XRGB_FOUR, QV_W_OF_XRGB_FOUR);
    uint64_t j = 0;
    bool any = false;
    // Blocks without grey are skipped without touching the plane, and only a block with grey sets
    // the flag for the row.
    for (; j + 8 <= count && (j + 8) * step <= available; j += 8) {
        const __m256i pixels = SampledPixels8(from + 4 * step * j, step);
        if (colorBytes == 3) {
            const __m256i k = CompactLanes(GreyAmounts(_mm256_shuffle_epi8(pixels, packedW)));
            if (_mm256_testz_si256(k, k))
                continue;
            uint8_t* at = color + 3 * j;
            // The saturating subtraction stops at 0, which matches the clamping of the plain loop.
            Store24(at, _mm256_subs_epu8(Load24(at), k));
        } else {
            const __m256i k = GreyAmounts(_mm256_shuffle_epi8(pixels, xrgbW));
            if (_mm256_testz_si256(k, k))
                continue;
            // Whole X, R, G, B pixels from the X byte before R; X loses nothing.
            __m256i* at = reinterpret_cast<__m256i*>(color - 1 + 4 * j);
            _mm256_storeu_si256(at, _mm256_subs_epu8(_mm256_loadu_si256(at), k));
        }
        any = true;
    }
    if (any)
        changed = true;
    MoveGreyPlain(from + 4 * step * j, available, step, color + colorBytes * j, colorBytes, count - j,
                  changed);
}

// ---- AVX-512 (F and BW): sixteen plane pixels a pass.

#define QV_AVX512 __attribute__((target("avx512f,avx512bw")))

QV_AVX512 uint64_t BlackBytesAVX512(const uint8_t* from, uint64_t pixels, uint8_t* out, bool& notWhite) {
    const __m512i wMask = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
    __m512i all = _mm512_set1_epi32(-1);
    uint64_t j = 0;
    for (; j + 64 <= pixels; j += 64, from += 256, out += 8) {
        const __m512i a = _mm512_loadu_si512(from), b = _mm512_loadu_si512(from + 64);
        const __m512i c = _mm512_loadu_si512(from + 128), d = _mm512_loadu_si512(from + 192);
        all = _mm512_and_si512(all, _mm512_and_si512(_mm512_and_si512(a, b), _mm512_and_si512(c, d)));
        // testn sets a bit where W is 0, sixteen per vector, so one pass fills the 64 bits of m
        // and writes eight bytes.
        const uint64_t m = static_cast<uint64_t>(_mm512_testn_epi32_mask(a, wMask)) |
                           static_cast<uint64_t>(_mm512_testn_epi32_mask(b, wMask)) << 16 |
                           static_cast<uint64_t>(_mm512_testn_epi32_mask(c, wMask)) << 32 |
                           static_cast<uint64_t>(_mm512_testn_epi32_mask(d, wMask)) << 48;
        const uint64_t bytes = ReverseBitsInBytes(m);
        std::memcpy(out, &bytes, 8);
    }
    if (_mm512_cmpneq_epi32_mask(_mm512_and_si512(all, wMask), wMask) != 0)
        notWhite = true;
    // Up to 63 pixels are left; the AVX2 loop takes 32 of them if it can, and the plain loop the
    // rest down to whole bytes.
    return j + BlackBytesAVX2(from, pixels - j, out, notWhite);
}

QV_AVX512 bool AnyRGBNot255AVX512(const uint8_t* pixels, uint64_t count) {
    const __m512i w = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
    uint64_t j = 0;
    for (; j + 64 <= count; j += 64) {
        const uint8_t* p = pixels + 4 * j;
        const __m512i all =
            _mm512_and_si512(_mm512_and_si512(_mm512_loadu_si512(p), _mm512_loadu_si512(p + 64)),
                             _mm512_and_si512(_mm512_loadu_si512(p + 128), _mm512_loadu_si512(p + 192)));
        if (_mm512_cmpneq_epi32_mask(_mm512_or_si512(all, w), _mm512_set1_epi32(-1)) != 0)
            return true;
    }
    // The rest goes down through the narrower levels, each taking the blocks that still fit.
    return AnyRGBNot255AVX2(pixels + 4 * j, count - j);
}

// Sixteen source pixels at the step, in order, as one vector.
QV_AVX512 inline __m512i SampledPixels16(const uint8_t* at, uint64_t step) {
    const __m512i a = _mm512_loadu_si512(at);
    if (step == 1)
        return a;
    // Indices 0-15 select from the first vector and 16-31 from the second, so the even numbers
    // pick every second one of 32 source pixels, already in order.
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    return _mm512_permutex2var_epi32(a, even, _mm512_loadu_si512(at + 64));
}

// The 48 packed bytes of a lane-packed vector (12 bytes in each lane) in its first 48 bytes.
QV_AVX512 inline __m512i CompactLanes48(__m512i v) {
    // Takes the first three words of each lane in turn and puts the four unused words, 3, 7, 11
    // and 15, last.
    return _mm512_maskz_permutexvar_epi32(
        0xFFFF, _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15), v);
}

QV_AVX512 inline __m512i Bytes64(const char (&b)[16]) {
    // The byte shuffle works within 16-byte lanes, so the same table is needed in all four.
    __m128i lane;
    std::memcpy(&lane, b, 16);
    return _mm512_maskz_broadcast_i32x4(0xFFFF, lane);
}

// One bit per byte for the 16 packed pixels. Used as a load or store mask it leaves bytes 48-63
// alone, which may lie past the row.
constexpr __mmask64 kFirst48 = (1ull << 48) - 1;

QV_AVX512 void PackRGBAVX512(const uint8_t* from, uint64_t available, uint64_t step, uint8_t* to,
                             uint64_t count) {
    static const char kRGB[16] = {QV_RGB_OF_FOUR};
    const __m512i rgb = Bytes64(kRGB);
    uint64_t j = 0;
    for (; j + 16 <= count && (j + 16) * step <= available; j += 16)
        _mm512_mask_storeu_epi8(
            to + 3 * j, kFirst48,
            CompactLanes48(_mm512_shuffle_epi8(SampledPixels16(from + 4 * step * j, step), rgb)));
    // The AVX2 loop checks its reads against its own starting point, so the source pixels already
    // passed must come off the available count; otherwise it could read beyond the row.
    PackRGBAVX2(from + 4 * step * j, available - j * step, step, to + 3 * j, count - j);
}

QV_AVX512 void MoveGreyAVX512(const uint8_t* from, uint64_t available, uint64_t step, uint8_t* color,
                              uint64_t colorBytes, uint64_t count, bool& changed) {
    static const char kPackedW[16] = {QV_W_OF_PACKED_FOUR};
    static const char kXRGBW[16] = {QV_W_OF_XRGB_FOUR};
    const __m512i packedW = Bytes64(kPackedW), xrgbW = Bytes64(kXRGBW);
    const __m512i ones = _mm512_set1_epi8(-1);
    uint64_t j = 0;
    bool any = false;
    for (; j + 16 <= count && (j + 16) * step <= available; j += 16) {
        const __m512i pixels = SampledPixels16(from + 4 * step * j, step);
        const __m512i w = _mm512_shuffle_epi8(pixels, colorBytes == 3 ? packedW : xrgbW);
        // 255 - W where W is neither 0 nor 255 (255 - 255 is 0 already), else 0.
        const __mmask64 grey = _mm512_test_epi8_mask(w, w);
        __m512i k = _mm512_maskz_mov_epi8(grey, _mm512_xor_si512(w, ones));
        // No grey in these sixteen pixels, so the plane is neither read nor written.
        if (_mm512_test_epi8_mask(k, k) == 0)
            continue;
        if (colorBytes == 3) {
            k = CompactLanes48(k);
            uint8_t* at = color + 3 * j;
            _mm512_mask_storeu_epi8(at, kFirst48, _mm512_subs_epu8(_mm512_maskz_loadu_epi8(kFirst48, at), k));
        } else {
            // Whole X, R, G, B pixels from the X byte before R; X loses nothing.
            uint8_t* at = color - 1 + 4 * j;
            _mm512_storeu_si512(at, _mm512_subs_epu8(_mm512_loadu_si512(at), k));
        }
        any = true;
    }
    if (any)
        changed = true;
    MoveGreyAVX2(from + 4 * step * j, available - j * step, step, color + colorBytes * j, colorBytes,
                 count - j, changed);
}

// Sixteen pixels packed and their grey moved at once: the source row is read once for both.
QV_AVX512 void PackRGBGreyAVX512(const uint8_t* from, uint64_t available, uint64_t step, uint8_t* to,
                                 uint64_t count, bool& changed) {
    static const char kRGB[16] = {QV_RGB_OF_FOUR};
    static const char kPackedW[16] = {QV_W_OF_PACKED_FOUR};
    const __m512i rgb = Bytes64(kRGB), packedW = Bytes64(kPackedW);
    const __m512i ones = _mm512_set1_epi8(-1);
    uint64_t j = 0;
    // Collects the masks of all blocks, so the flag is decided once after the loop rather than by
    // a branch in each pass.
    __mmask64 anyGrey = 0;
    for (; j + 16 <= count && (j + 16) * step <= available; j += 16) {
        const __m512i pixels = SampledPixels16(from + 4 * step * j, step);
        const __m512i w = _mm512_shuffle_epi8(pixels, packedW);
        // 255 - W where W is neither 0 nor 255 (255 - 255 is 0 already), else 0.
        const __mmask64 grey = _mm512_test_epi8_mask(w, w);
        const __m512i k = _mm512_maskz_mov_epi8(grey, _mm512_xor_si512(w, ones));
        anyGrey |= _mm512_test_epi8_mask(k, k);
        // Colour and amounts are still in the same lane layout here, so subtracting first needs
        // one compaction instead of two.
        const __m512i moved = _mm512_subs_epu8(_mm512_shuffle_epi8(pixels, rgb), k);
        _mm512_mask_storeu_epi8(to + 3 * j, kFirst48, CompactLanes48(moved));
    }
    if (anyGrey)
        changed = true;
    // The rest has no fused loop: it is packed first and its grey taken off afterwards, with the
    // same result.
    PackRGBGreyInTurn<PackRGBAVX2, MoveGreyAVX2>(from + 4 * step * j, available - j * step, step, to + 3 * j,
                                                 count - j, changed);
}

#endif // QV_EXTRACTION_X86

// The entries are positional: level, black bytes, pack, move grey, pack with grey, colour test. A
// function in the wrong place is caught by the compiler only where the signatures differ.
const AExtractionKernels kPlain{EExtractionKernelLevel::kPlain,
                                BlackBytesPlain,
                                PackRGBPlain,
                                MoveGreyPlain,
                                PackRGBGreyInTurn<PackRGBPlain, MoveGreyPlain>,
                                AnyRGBNot255Plain};
#if QV_EXTRACTION_X86
// Packing has no SSE2 loop, so this level uses the plain one for it.
const AExtractionKernels kSSE2{EExtractionKernelLevel::kSSE2,
                               BlackBytesSSE2,
                               PackRGBPlain,
                               MoveGreySSE2,
                               PackRGBGreyInTurn<PackRGBPlain, MoveGreySSE2>,
                               AnyRGBNot255SSE2};
const AExtractionKernels kAVX2{EExtractionKernelLevel::kAVX2,
                               BlackBytesAVX2,
                               PackRGBAVX2,
                               MoveGreyAVX2,
                               PackRGBGreyInTurn<PackRGBAVX2, MoveGreyAVX2>,
                               AnyRGBNot255AVX2};
// The one level whose fourth function is a loop of its own rather than two passes in turn.
const AExtractionKernels kAVX512{EExtractionKernelLevel::kAVX512,
                                 BlackBytesAVX512,
                                 PackRGBAVX512,
                                 MoveGreyAVX512,
                                 PackRGBGreyAVX512,
                                 AnyRGBNot255AVX512};
#endif

const AExtractionKernels* KernelsFor(EExtractionKernelLevel level) {
    switch (level) {
    case EExtractionKernelLevel::kPlain:
        return &kPlain;
#if QV_EXTRACTION_X86
    case EExtractionKernelLevel::kSSE2:
        return &kSSE2;
    case EExtractionKernelLevel::kAVX2:
        return &kAVX2;
    case EExtractionKernelLevel::kAVX512:
        return &kAVX512;
#endif
    // Reached for levels this build has no table for, such as the x86 ones on another processor
    // family.
    default:
        return nullptr;
    }
}

// Null until the first use or a forced level. It points to constant tables with static lifetime,
// so a reference handed out stays valid after a later switch.
std::atomic<const AExtractionKernels*> gKernels{nullptr};

} // namespace

EExtractionKernelLevel BestExtractionKernelLevel() {
#if QV_EXTRACTION_X86
    static const EExtractionKernelLevel best = [] {
        // Fills in the data that the support queries read, which matters if this runs before the
        // static constructors.
        __builtin_cpu_init();
        // Both features are required because the functions of this level are compiled for both.
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
            return EExtractionKernelLevel::kAVX512;
        if (__builtin_cpu_supports("avx2"))
            return EExtractionKernelLevel::kAVX2;
        // SSE2 belongs to every x86-64 processor and needs no query.
        return EExtractionKernelLevel::kSSE2;
    }();
    return best;
#else
    return EExtractionKernelLevel::kPlain;
#endif
}

const AExtractionKernels& ExtractionKernels() {
    const AExtractionKernels* kernels = gKernels.load(std::memory_order_acquire);
    // Threads that arrive here together detect the same level and store the same pointer, so no
    // lock is taken for the detection.
    if (!kernels) {
        kernels = KernelsFor(BestExtractionKernelLevel());
        gKernels.store(kernels, std::memory_order_release);
    }
    return *kernels;
}

bool ForceExtractionKernelLevel(EExtractionKernelLevel level) {
    const AExtractionKernels* kernels = KernelsFor(level);
    // Compares the levels as ranks, so the enumerators must ascend with what the processor needs.
    // A refused level leaves the current table in place.
    if (!kernels || static_cast<int>(level) > static_cast<int>(BestExtractionKernelLevel()))
        return false;
    // Takes effect for later calls of ExtractionKernels; an extraction already under way keeps the
    // table it fetched at its start.
    gKernels.store(kernels, std::memory_order_release);
    return true;
}
