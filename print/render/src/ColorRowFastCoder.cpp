#include "ColorRowFastCoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QV_COLOR_ROW_X86 1
#endif

namespace color_row_fast {
namespace {

// Words and bitmaps are read back in little-endian order: bit k of a bitmap is bit k % 8 of its
// byte k / 8, and a pixel's word holds R, G, B from the lowest byte up.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

constexpr uint32_t kCompareMask = 0x00FEFFFF; // R, G and B without its lowest bit
constexpr uint32_t kWhite = 0x00FEFFFF;

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// The compared value of pixel k; the last pixel's fourth byte lies past the row.
inline uint32_t PixelWord(const uint8_t* row, size_t k, size_t last) {
    const uint8_t* p = row + 3 * k;
    if (k < last)
        return Load32(p) & kCompareMask;
    return (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16) & kCompareMask;
}

// A pixel's code: the bytes it is sent as from the lowest byte of the word, either the two-byte
// delta (top bit set) when every difference is in range or the pixel whole in three bytes, and
// their count in the top byte (which is stored with the code and written over by what follows).
inline uint32_t PixelCode(const uint8_t* p, const uint8_t* s) {
    const int dR = int(p[0]) - int(s[0]);
    const int dG = int(p[1]) - int(s[1]);
    const int dB = int(p[2] >> 1) - int(s[2] >> 1);
    if ((((dR + 16) | (dG + 16) | (dB + 16)) & ~31) == 0) {
        const uint32_t delta = 0x8000u | uint32_t(dR & 31) << 10 | uint32_t(dG & 31) << 5 | uint32_t(dB & 31);
        return delta >> 8 | (delta & 0xFF) << 8 | 2u << 24;
    }
    const uint32_t whole = uint32_t(p[0]) << 15 | uint32_t(p[1]) << 7 | uint32_t(p[2] >> 1);
    return whole >> 16 | (whole >> 8 & 0xFF) << 8 | (whole & 0xFF) << 16 | 3u << 24;
}

// What the command finder asks of every pixel k of the row, made in one pass:
// same: equal to the seed at k; next: equal to pixel k + 1; ne: equal to the seed at k + 1;
// stop: a literal cannot take it (next, except before the last pixel, or same, or ne).
// The last pixel's same bit is kept apart (in lastSame) and its stop bit set: stretches of pixels
// equal to the seed and literals both end there.
// The arrays run past the row so that words and groups of codes can be read without checks, and
// the bitmaps start a word early so that the bit before pixel 0 reads as clear; bits past the last
// pixel are clear.
constexpr size_t kFront = 8;

// For the walk, made from those: flags, per pixel the command byte's run bit and source (north-east,
// else west, else new) as a command starting there would have them before the cache is asked; the
// codes of all pixels packed one after the other (the stream, which follows pos in one block so
// that one pointer serves both), pos[k] being where pixel k's starts from pos itself, so that a
// command's codes are one copy from the stream; and the bitmaps of where commands end (see
// MakeEnds).
struct ARowAnalysis {
    std::vector<uint32_t> word;
    std::vector<uint32_t> code;
    std::vector<uint8_t> bitmaps[5];
    std::vector<uint8_t> flags;
    std::vector<uint32_t> packed;
    uint32_t streamStart = 0;
    bool lastSame = false;

    uint8_t* Same() { return bitmaps[0].data() + kFront; }
    uint8_t* Next() { return bitmaps[1].data() + kFront; }
    uint8_t* Ne() { return bitmaps[2].data() + kFront; }
    uint8_t* Stop() { return bitmaps[3].data() + kFront; }
    uint8_t* LiteralEnds() { return bitmaps[4].data() + kFront; }
    uint32_t* Pos() { return packed.data(); }

    void Size(size_t pixels) {
        const size_t words = pixels + 16, bytes = kFront + pixels / 8 + 24;
        if (word.size() < words) {
            word.resize(words);
            code.resize(words);
            flags.resize(words);
            // pos, then the stream: up to three bytes a pixel and the 64 bytes a step stores whole.
            packed.resize(words + (3 * words + 64) / 4 + 1);
            streamStart = uint32_t(4 * words);
        }
        if (bitmaps[0].size() < bytes)
            for (auto& bits : bitmaps)
                bits.resize(bytes);
    }
};

// Command byte fields kept in the flags.
constexpr unsigned kRunFlag = 0x80, kSourceBits = 0x60, kNorthEastFlag = 0x40, kWestFlag = 0x20;

// The flags of eight pixels from the bytes of their bitmaps: bit k of `bits` becomes bit 7 of byte
// k. (Byte k of the product holds bit k in bit k; adding 127 carries it into bit 7.)
inline uint64_t SpreadBits(unsigned bits) {
    const uint64_t atTheirPlace = (uint64_t(bits) * 0x0101010101010101ull) & 0x8040201008040201ull;
    return (atTheirPlace + 0x7F7F7F7F7F7F7F7Full) & 0x8080808080808080ull;
}

// Flags from pixel `from` (a multiple of 8) on.
inline void MakeFlags(ARowAnalysis& a, size_t from, size_t last) {
    static_assert(kRunFlag == 0x80 && kNorthEastFlag == kRunFlag >> 1 && kWestFlag == kRunFlag >> 2);
    const uint8_t *next = a.Next(), *ne = a.Ne();
    uint8_t* flags = a.flags.data();
    for (size_t b = from / 8; b <= last / 8; ++b) {
        const unsigned nb = next[b], eb = ne[b];
        const unsigned west = (nb << 1 | unsigned(next[ptrdiff_t(b) - 1]) >> 7) & 0xFF;
        const uint64_t f = SpreadBits(nb) | SpreadBits(eb) >> 1 | SpreadBits(west & ~eb) >> 2;
        std::memcpy(flags + 8 * b, &f, 8);
    }
    // A pixel equal to the last one starts no run: the literal before the last pixel takes it.
    if (last > 0)
        flags[last - 1] &= uint8_t(~kRunFlag);
}

// The stream from the codes of the pixels from `from` on, whose codes start at pos[from]. Pixels
// whose codes were not made (in steps equal to the seed) are never part of a command, and any
// length they carry only shifts the codes after them.
inline void PackCodes(ARowAnalysis& a, size_t from, size_t last) {
    const uint32_t* code = a.code.data();
    uint32_t* pos = a.Pos();
    uint8_t* stream = reinterpret_cast<uint8_t*>(pos);
    uint32_t o = pos[from];
    for (size_t k = from; k <= last; ++k) {
        pos[k] = o;
        std::memcpy(stream + o, &code[k], 4);
        o += code[k] >> 24 & 3;
    }
    pos[last + 1] = o;
}

inline void SetBit(uint8_t* bits, size_t k, bool value) {
    bits[k >> 3] = uint8_t(bits[k >> 3] | unsigned(value) << (k & 7));
}

// Pixels from `from` (a multiple of 8) to the last, one at a time: the end of every row, and whole
// rows without SIMD.
void AnalyseScalar(const uint8_t* row, const uint8_t* seed, size_t last, size_t from, ARowAnalysis& a) {
    for (auto& bits : a.bitmaps)
        std::fill(bits.begin() + ptrdiff_t(kFront + from / 8), bits.end(), 0);
    uint8_t *same = a.Same(), *next = a.Next(), *ne = a.Ne(), *stop = a.Stop();
    for (size_t k = from; k <= last; ++k) {
        const uint32_t w = PixelWord(row, k, last);
        const bool isSame = w == PixelWord(seed, k, last);
        const bool isNext = k < last && w == PixelWord(row, k + 1, last);
        const bool isNe = k < last && w == PixelWord(seed, k + 1, last);
        SetBit(same, k, isSame && k < last);
        SetBit(next, k, isNext);
        SetBit(ne, k, isNe);
        SetBit(stop, k, isSame || isNe || (isNext && k + 1 < last) || k == last);
        a.word[k] = w;
        a.code[k] = PixelCode(row + 3 * k, seed + 3 * k);
    }
    a.lastSame = PixelWord(row, last, last) == PixelWord(seed, last, last);
}

#ifdef QV_COLOR_ROW_X86

__attribute__((target("avx2"))) inline unsigned EqualBits(__m256i x, __m256i y) {
    return unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(x, y))));
}

// Eight pixels a step, while the step's bytes and the pixel after it (compared as "next") lie before
// the last pixel, whose special cases the scalar pass keeps. Gives where that pass starts.
__attribute__((target("avx2"))) size_t AnalyseAvx2(const uint8_t* row, const uint8_t* seed, size_t last,
                                                   ARowAnalysis& a) {
    // Pixels 0-3 come from the low lane (bytes 0-15), 4-7 from the high lane (bytes 12-27); the
    // same lanes hold each pixel's right neighbour three bytes on.
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1,
                                            3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i spreadNext = _mm256_add_epi8(spread, _mm256_set1_epi32(0x00030303));
    // Output byte order of a code: its word reversed.
    const __m256i reverse = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0,
                                             7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const __m256i compare = _mm256_set1_epi32(int(kCompareMask));
    const __m256i low8 = _mm256_set1_epi32(0xFF);
    const __m256i low5 = _mm256_set1_epi32(31);
    const __m256i bias = _mm256_set1_epi32(16);
    const __m256i deltaFlag = _mm256_set1_epi32(0x8000);
    const __m256i wholeLength = _mm256_set1_epi32(3 << 24), lengthStep = _mm256_set1_epi32(1 << 24);
    uint8_t *same = a.Same(), *next = a.Next(), *ne = a.Ne(), *stop = a.Stop();
    size_t k = 0;
    for (; k + 9 <= last; k += 8) {
        const uint8_t* r = row + 3 * k;
        const uint8_t* s = seed + 3 * k;
        const __m256i rBytes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(r + 12),
                                                   reinterpret_cast<const __m128i*>(r));
        const __m256i sBytes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(s + 12),
                                                   reinterpret_cast<const __m128i*>(s));
        const __m256i p = _mm256_shuffle_epi8(rBytes, spread);
        const __m256i w = _mm256_and_si256(p, compare);
        const __m256i wNext = _mm256_and_si256(_mm256_shuffle_epi8(rBytes, spreadNext), compare);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(rBytes, sBytes)) == -1) {
            // Eight pixels and the one after them as in the seed: no command starts here and no
            // literal takes them, so only their likeness to their neighbours is asked of them
            // (by runs and the west source); their words and codes are never read.
            const unsigned isNext = EqualBits(w, wNext);
            same[k / 8] = 0xFF;
            stop[k / 8] = 0xFF;
            next[k / 8] = uint8_t(isNext);
            ne[k / 8] = uint8_t(isNext);
            continue;
        }
        const __m256i q = _mm256_shuffle_epi8(sBytes, spread);
        const __m256i wSeed = _mm256_and_si256(q, compare);
        const __m256i wSeedNext = _mm256_and_si256(_mm256_shuffle_epi8(sBytes, spreadNext), compare);
        const unsigned isSame = EqualBits(w, wSeed), isNext = EqualBits(w, wNext),
                       isNe = EqualBits(w, wSeedNext);
        same[k / 8] = uint8_t(isSame);
        next[k / 8] = uint8_t(isNext);
        ne[k / 8] = uint8_t(isNe);
        stop[k / 8] = uint8_t(isSame | isNext | isNe);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(&a.word[k]), w);

        // The codes, as PixelCode makes them, eight at once.
        const __m256i pR = _mm256_and_si256(p, low8), pG = _mm256_and_si256(_mm256_srli_epi32(p, 8), low8);
        const __m256i pB = _mm256_srli_epi32(p, 17);
        const __m256i dR = _mm256_sub_epi32(pR, _mm256_and_si256(q, low8));
        const __m256i dG = _mm256_sub_epi32(pG, _mm256_and_si256(_mm256_srli_epi32(q, 8), low8));
        const __m256i dB = _mm256_sub_epi32(pB, _mm256_srli_epi32(q, 17));
        const __m256i spill =
            _mm256_or_si256(_mm256_or_si256(_mm256_add_epi32(dR, bias), _mm256_add_epi32(dG, bias)),
                            _mm256_add_epi32(dB, bias));
        const __m256i small = _mm256_cmpeq_epi32(_mm256_andnot_si256(low5, spill), _mm256_setzero_si256());
        const __m256i delta = _mm256_or_si256(
            _mm256_or_si256(deltaFlag, _mm256_slli_epi32(_mm256_and_si256(dR, low5), 10)),
            _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(dG, low5), 5), _mm256_and_si256(dB, low5)));
        const __m256i whole =
            _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(pR, 15), _mm256_slli_epi32(pG, 7)), pB);
        const __m256i code =
            _mm256_blendv_epi8(_mm256_slli_epi32(whole, 8), _mm256_slli_epi32(delta, 16), small);
        const __m256i length = _mm256_sub_epi32(wholeLength, _mm256_and_si256(small, lengthStep));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(&a.code[k]),
                            _mm256_or_si256(_mm256_shuffle_epi8(code, reverse), length));
    }
    return k;
}

#define QV_AVX512 "avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx512vpopcntdq,bmi,bmi2"

inline void Put16(uint8_t* bits, size_t k, unsigned value) {
    const uint16_t v = uint16_t(value);
    std::memcpy(bits + k / 8, &v, 2);
}

// Shifts through their zero-masked forms: the plain ones start from an undefined vector, which
// GCC 12 reports as used uninitialized.
__attribute__((target(QV_AVX512))) inline __m512i SrlAvx512(__m512i x, unsigned n) {
    return _mm512_maskz_srli_epi32(0xFFFF, x, n);
}

__attribute__((target(QV_AVX512))) inline __m512i SllAvx512(__m512i x, unsigned n) {
    return _mm512_maskz_slli_epi32(0xFFFF, x, n);
}

// The flags of sixteen pixels; westCarry is the next bit of the pixel before them.
__attribute__((target(QV_AVX512))) inline void PutFlags16(uint8_t* flags, unsigned isNext, unsigned isNe,
                                                          unsigned& westCarry) {
    const unsigned west = (isNext << 1 | westCarry) & 0xFFFF & ~isNe;
    westCarry = isNext >> 15;
    const __m128i f =
        _mm_or_si128(_mm_or_si128(_mm_maskz_mov_epi8(__mmask16(isNext), _mm_set1_epi8(char(kRunFlag))),
                                  _mm_maskz_mov_epi8(__mmask16(isNe), _mm_set1_epi8(kNorthEastFlag))),
                     _mm_maskz_mov_epi8(__mmask16(west), _mm_set1_epi8(kWestFlag)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(flags), f);
}

// Sixteen pixels a step, as AnalyseAvx2 does eight: one masked load brings the step's pixels and
// the one after them (51 bytes, none read past them), and byte permutes spread them into words.
// The flags and the packed codes of the step are made here too; pos[k] is set for the k returned.
__attribute__((target(QV_AVX512))) size_t AnalyseAvx512(const uint8_t* row, const uint8_t* seed, size_t last,
                                                        ARowAnalysis& a) {
    alignas(64) uint8_t spreadBytes[64];
    for (int j = 0; j < 16; ++j)
        for (int b = 0; b < 4; ++b)
            spreadBytes[4 * j + b] = uint8_t(3 * j + std::min(b, 2));
    const __m512i spread = _mm512_load_si512(spreadBytes);
    const __m512i spreadNext = _mm512_add_epi8(spread, _mm512_set1_epi8(3));
    const __mmask64 threeOfFour = 0x7777777777777777ull, stepBytes = (uint64_t(1) << 51) - 1;
    const __m512i reverse = _mm512_maskz_broadcast_i32x4(
        0xFFFF, _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
    const __m512i compare = _mm512_set1_epi32(int(kCompareMask));
    const __m512i low8 = _mm512_set1_epi32(0xFF);
    const __m512i low5 = _mm512_set1_epi32(31);
    const __m512i bias = _mm512_set1_epi32(16);
    const __m512i deltaFlag = _mm512_set1_epi32(0x8000);
    uint8_t *same = a.Same(), *next = a.Next(), *ne = a.Ne(), *stop = a.Stop();
    uint8_t* flags = a.flags.data();
    uint32_t* pos = a.Pos();
    uint8_t* stream = reinterpret_cast<uint8_t*>(pos);
    // Where each of a step's codes starts in it: twice its place, and one more for every three-byte
    // code before it.
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i twice = _mm512_add_epi32(lanes, lanes);
    const __m512i below =
        _mm512_sub_epi32(_mm512_sllv_epi32(_mm512_set1_epi32(1), lanes), _mm512_set1_epi32(1));
    uint32_t o = a.streamStart;
    unsigned westCarry = 0;
    size_t k = 0;
    for (; k + 17 <= last; k += 16) {
        const __m512i rBytes = _mm512_maskz_loadu_epi8(stepBytes, row + 3 * k);
        const __m512i sBytes = _mm512_maskz_loadu_epi8(stepBytes, seed + 3 * k);
        const __m512i p = _mm512_maskz_permutexvar_epi8(threeOfFour, spread, rBytes);
        const __m512i w = _mm512_and_si512(p, compare);
        const __m512i wNext =
            _mm512_and_si512(_mm512_maskz_permutexvar_epi8(threeOfFour, spreadNext, rBytes), compare);
        const unsigned isNext = _mm512_cmpeq_epi32_mask(w, wNext);
        if (_mm512_cmpneq_epi8_mask(rBytes, sBytes) == 0) {
            // As in AnalyseAvx2: a step equal to the seed only needs its likeness to its neighbours.
            Put16(same, k, 0xFFFF);
            Put16(stop, k, 0xFFFF);
            Put16(next, k, isNext);
            Put16(ne, k, isNext);
            PutFlags16(flags + k, isNext, isNext, westCarry);
            _mm512_storeu_si512(pos + k, _mm512_set1_epi32(int(o)));
            continue;
        }
        const __m512i q = _mm512_maskz_permutexvar_epi8(threeOfFour, spread, sBytes);
        const __m512i wSeedNext =
            _mm512_and_si512(_mm512_maskz_permutexvar_epi8(threeOfFour, spreadNext, sBytes), compare);
        const unsigned isSame = _mm512_cmpeq_epi32_mask(w, _mm512_and_si512(q, compare));
        const unsigned isNe = _mm512_cmpeq_epi32_mask(w, wSeedNext);
        Put16(same, k, isSame);
        Put16(next, k, isNext);
        Put16(ne, k, isNe);
        Put16(stop, k, isSame | isNext | isNe);
        PutFlags16(flags + k, isNext, isNe, westCarry);
        _mm512_storeu_si512(&a.word[k], w);

        const __m512i pR = _mm512_and_si512(p, low8), pG = _mm512_and_si512(SrlAvx512(p, 8), low8);
        const __m512i pB = SrlAvx512(p, 17);
        const __m512i dR = _mm512_sub_epi32(pR, _mm512_and_si512(q, low8));
        const __m512i dG = _mm512_sub_epi32(pG, _mm512_and_si512(SrlAvx512(q, 8), low8));
        const __m512i dB = _mm512_sub_epi32(pB, SrlAvx512(q, 17));
        const __m512i spill =
            _mm512_or_si512(_mm512_or_si512(_mm512_add_epi32(dR, bias), _mm512_add_epi32(dG, bias)),
                            _mm512_add_epi32(dB, bias));
        const __mmask16 small = _mm512_testn_epi32_mask(spill, _mm512_set1_epi32(~31));
        const __m512i delta = _mm512_or_si512(
            _mm512_or_si512(deltaFlag, SllAvx512(_mm512_and_si512(dR, low5), 10)),
            _mm512_or_si512(SllAvx512(_mm512_and_si512(dG, low5), 5), _mm512_and_si512(dB, low5)));
        const __m512i whole = _mm512_or_si512(_mm512_or_si512(SllAvx512(pR, 15), SllAvx512(pG, 7)), pB);
        const __m512i code = _mm512_mask_blend_epi32(small, SllAvx512(whole, 8), SllAvx512(delta, 16));
        // Only packed: the words of the codes are not needed past this pass.
        const __m512i bytes = _mm512_shuffle_epi8(code, reverse);

        // The codes packed: two bytes of every word, and the third of the whole ones.
        const unsigned threeBytes = ~unsigned(small) & 0xFFFF;
        const __mmask64 sent = 0x3333333333333333ull | _pdep_u64(threeBytes, 0x4444444444444444ull);
        _mm512_storeu_si512(stream + o, _mm512_maskz_compress_epi8(sent, bytes));
        const __m512i before =
            _mm512_popcnt_epi32(_mm512_and_si512(_mm512_set1_epi32(int(threeBytes)), below));
        _mm512_storeu_si512(pos + k,
                            _mm512_add_epi32(_mm512_set1_epi32(int(o)), _mm512_add_epi32(twice, before)));
        o += 32 + unsigned(std::popcount(threeBytes));
    }
    pos[k] = o;
    return k;
}

#undef QV_AVX512

#endif

// ---- Finding the commands -------------------------------------------------------------------------

// Where a command from pixel i ends, as bits from i on, so that the windows the walk reads at the
// command's first pixel need no further shift: bit j says whether the command may end before
// pixel i + 1 + j. A run ends after the first pixel unlike the next one, from the clear bits of
// next (the last pixel's is clear, so a run takes it when equal). A literal ends at the first
// pixel it cannot take: literalEnds holds the stop bits one pixel on, the last pixel's moved one
// further, since a literal takes the last pixel whatever it holds. The last pixel's word becomes
// one no pixel has, so that the cached colour never ends a literal there.
inline void MakeEnds(ARowAnalysis& a, size_t last) {
    uint8_t* stop = a.Stop();
    stop[last / 8] = uint8_t(stop[last / 8] & ~(1u << (last % 8)));
    stop[(last + 1) / 8] = uint8_t(stop[(last + 1) / 8] | 1u << ((last + 1) % 8));
    uint8_t* literalEnds = a.LiteralEnds();
    for (size_t b = 0; b <= (last + 1) / 64; ++b) {
        const uint64_t ends = Load64(stop + 8 * b) >> 1 | Load64(stop + 8 * b + 8) << 63;
        std::memcpy(literalEnds + 8 * b, &ends, 8);
    }
    a.word[last] = ~uint32_t(0);
}

// The analysis as plain pointers, so that the walk keeps them in registers.
struct AView {
    const uint32_t* word;
    uint32_t lastCode;
    const uint8_t* flags;
    const uint32_t* pos;
    const uint8_t *same, *next, *literalEnds;
    bool lastSame;
};

// The bits of a bitmap from k on: at least the next 57 are valid, the ones past them clear. k may be
// -1 (the bit before pixel 0, always clear).
inline uint64_t BitsFrom(const uint8_t* bits, ptrdiff_t k) {
    return Load64(bits + (k >> 3)) >> (k & 7);
}

// First k in [from, limit) whose bit is set (or, for FirstClear, clear), else limit.
[[gnu::noinline]] size_t FirstSet(const uint8_t* bits, size_t from, size_t limit) {
    while (from < limit) {
        if (const uint64_t w = BitsFrom(bits, ptrdiff_t(from)))
            return std::min(from + size_t(std::countr_zero(w)), limit);
        from = (from & ~size_t(7)) + 56;
    }
    return limit;
}

[[gnu::noinline]] size_t FirstClear(const uint8_t* bits, size_t from, size_t limit) {
    while (from < limit) {
        // The shift fills with zeros, which read as clear: only the first 57 bits are looked at.
        if (const uint64_t w = ~BitsFrom(bits, ptrdiff_t(from)) & ((uint64_t(1) << 57) - 1))
            return std::min(from + size_t(std::countr_zero(w)), limit);
        from += 57;
    }
    return limit;
}

// Eight words from `words` equal to `value`, as bits.
inline unsigned EqualWords8(const uint32_t* words, uint32_t value) {
#ifdef QV_COLOR_ROW_X86
    // SSE2 is part of x86-64 itself.
    const __m128i v = _mm_set1_epi32(int(value));
    const __m128i lo = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)), v);
    const __m128i hi = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4)), v);
    return unsigned(_mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128())));
#else
    unsigned hits = 0;
    for (unsigned t = 0; t < 8; ++t)
        hits |= unsigned(words[t] == value) << t;
    return hits;
#endif
}

// First k in [from, to) whose word is `value`, else to, for `to` more than 8 past `from`.
[[gnu::noinline]] size_t FirstEqual(const uint32_t* words, size_t from, size_t to, uint32_t value) {
    for (; to - from > 8; from += 8)
        if (const unsigned hits = EqualWords8(words + from, value))
            return from + size_t(std::countr_zero(hits));
    const unsigned hits = EqualWords8(words + from, value) & ((1u << (to - from)) - 1);
    return from + size_t(std::countr_zero(hits | 1u << (to - from)));
}

inline uint8_t* PutExtension(uint8_t* o, size_t value) {
    while (value >= 255) {
        *o++ = 255;
        value -= 255;
    }
    *o++ = uint8_t(value);
    return o;
}

// Stores a code's word; the pointer moves over the code.
inline uint8_t* PutCode(uint8_t* o, uint32_t code) {
    std::memcpy(o, &code, 4);
    return o + (code >> 24);
}

// The codes of pixels [from, to) from the stream: up to 32 bytes (ten pixels) are stored whole
// without a branch, the pointer moving over the ones asked for.
inline uint8_t* PutStream(uint8_t* o, const uint32_t* pos, size_t from, size_t to) {
    const uint32_t start = pos[from];
    std::memcpy(o, reinterpret_cast<const uint8_t*>(pos) + start, 32);
    return o + (pos[to] - start);
}

// Pixels 2 to n of a literal of n from i; a count byte follows pixel 8 and, while the one before is
// 255, every 255 pixels after it.
[[gnu::noinline]] uint8_t* PutLiteralCodes(uint8_t* o, const uint32_t* pos, size_t i, size_t n) {
    const uint8_t* stream = reinterpret_cast<const uint8_t*>(pos);
    size_t done = 1;
    for (size_t due = 8;; due += 255) {
        const size_t upto = std::min(n, due);
        const uint32_t start = pos[i + done], length = pos[i + upto] - start;
        std::memcpy(o, stream + start, length);
        o += length;
        done = upto;
        if (done < due)
            return o;
        *o++ = uint8_t(std::min<size_t>(n - due, 255));
    }
}

// Photographs give a command every three or four pixels, each a run or a literal at random and
// from any of the four sources, and the processor runs out of instructions a cycle before it runs
// out of independent work. So the work of a command is kept small: the bitmaps are read once, from
// its first pixel; where it ends is found with bit scans, the choices made as arithmetic (the
// compiler would otherwise branch on them); its codes are one copy from the packed stream. Only
// rare cases branch: a literal ended early by the cached colour, a stretch of more than 56 pixels,
// a count too large for its field.
// Codes the command at p; false once the row is done. Every command takes at least one pixel, so p
// grows on every turn.
[[gnu::always_inline]] inline bool Step(const AView& a, size_t last, uint8_t*& o, size_t& p,
                                        uint32_t& cache) {
    // The bitmaps are read once, from p (q); only a long stretch equal to the seed reads them again.
    // A window holds 57 valid bits: i is looked for in the first 56, so that the bit after it,
    // which tells a run, is always among them.
    constexpr uint64_t kSameBits = (uint64_t(1) << 56) - 1;
    size_t q = p;
    uint64_t same = BitsFrom(a.same, ptrdiff_t(q)), next = BitsFrom(a.next, ptrdiff_t(q)),
             literalEnds = BitsFrom(a.literalEnds, ptrdiff_t(q));
    const uint64_t changed = ~same & kSameBits;
    size_t d = size_t(std::countr_zero(changed));
    if (changed == 0) [[unlikely]] {
        q = FirstClear(a.same, p, last);
        next = BitsFrom(a.next, ptrdiff_t(q));
        literalEnds = BitsFrom(a.literalEnds, ptrdiff_t(q));
        d = 0;
    }
    const size_t i = q + d;
    const size_t seedCount = i - p;
    const unsigned seedField = unsigned(seedCount ^ ((seedCount ^ 3) & -size_t(seedCount > 3))) << 3;
    uint8_t* command = o++;
    if (seedCount >= 3 + 255) [[unlikely]] {
        o = PutExtension(o, seedCount - 3);
    } else {
        *o = uint8_t(seedCount - 3);
        o += seedCount >= 3;
    }
    if (i == last) [[unlikely]] {
        // The row's final command, from the last pixel's own code; the cache is not consulted.
        if (a.lastSame) {
            o = command;
            return false;
        }
        *command = uint8_t(seedField);
        o = PutCode(o, a.lastCode);
        return false;
    }

    // Bit 0 of the windows from i: whether pixel i equals the next one (a run, unless the next one
    // is the last pixel).
    const size_t b = i + 1;
    const uint64_t runAfter = ~next >> d, literalAfter = literalEnds >> d;
    const unsigned run = unsigned(~runAfter & 1) & unsigned(b < last);
    // Both scans made and one taken as arithmetic: the compiler would otherwise branch on the run.
    const size_t runSpan = size_t(std::countr_zero(runAfter)),
                 literalSpan = size_t(std::countr_zero(literalAfter));
    size_t span = literalSpan ^ ((literalSpan ^ runSpan) & -size_t(run));
    if (d + span >= 57) [[unlikely]]
        span = (run ? FirstClear(a.next, i, last + 1) : FirstSet(a.literalEnds, i, last + 1)) - i;

    const unsigned flags = a.flags[i];
    const uint32_t c = a.word[i];
    const unsigned source = flags | (kSourceBits & -unsigned(c == cache));
    const bool isNew = (source & kSourceBits) == 0;
    cache = isNew ? c : cache;

    // A literal also ends at a pixel of the cached colour: seldom, so checked beside the rest.
    // (A run's own pixels often match the cache: only a literal's hits count, and the test is
    // one value, else the compiler splits it into a branch on the run.)
    const unsigned hits =
        EqualWords8(a.word + b, cache) & ((1u << std::min<size_t>(span, 8)) - 1) & (run - 1u);
    if ((hits | (unsigned(span > 8) & (run ^ 1u))) != 0) [[unlikely]]
        span = hits ? size_t(std::countr_zero(hits)) : FirstEqual(a.word, b, b + span, cache) - b;
    const size_t end = b + span;
    const size_t n = end - i;
    if (n < 8) [[likely]] {
        // A new colour's code, then a literal's pixels.
        o = PutStream(o, a.pos, i + !isNew, end ^ ((end ^ b) & -size_t(run)));
    } else {
        o = PutStream(o, a.pos, i + !isNew, b);
        if (!run)
            o = PutLiteralCodes(o, a.pos, i, n);
        else if (n >= 9)
            o = PutExtension(o, n - 9);
    }
    // A literal counts its pixels less one, a run less two.
    const unsigned countField = unsigned(std::min<size_t>(span - run, 7));
    *command = uint8_t(source | seedField | countField);
    p = end;
    return p <= last;
}

[[gnu::always_inline]] inline size_t Walk(const AView& view, size_t last, uint8_t* out) {
    const AView a = view;
    uint8_t* o = out;
    size_t p = 0;
    uint32_t cache = kWhite;
    while (Step(a, last, o, p, cache)) {
    }
    return size_t(o - out);
}

size_t WalkPortable(const AView& a, size_t last, uint8_t* out) {
    return Walk(a, last, out);
}

#ifdef QV_COLOR_ROW_X86
// The same walk where AVX2 is there (and with it the bit-manipulation instructions): shifts by a
// register and bit scans without their x86-64 detours take a good part off every command.
__attribute__((target("avx2,bmi,bmi2"))) size_t WalkBmi2(const AView& a, size_t last, uint8_t* out) {
    return Walk(a, last, out);
}
#endif

// The tables of a row and its analysis.
AView Analyse(const uint8_t* row, const uint8_t* seed, size_t pixels, Analysis analysis, ARowAnalysis& a) {
    a.Size(pixels);
    const size_t last = pixels - 1;
    size_t from = 0;
#ifdef QV_COLOR_ROW_X86
    if (analysis == Analysis::kAvx2)
        from = AnalyseAvx2(row, seed, last, a);
    else if (analysis == Analysis::kAvx512)
        from = AnalyseAvx512(row, seed, last, a);
#else
    (void)analysis;
#endif
    AnalyseScalar(row, seed, last, from, a);
    // The AVX-512 pass has made the flags and the packed codes of its pixels.
    const size_t made = analysis == Analysis::kAvx512 ? from : 0;
    if (made == 0)
        a.Pos()[0] = a.streamStart;
    MakeFlags(a, made, last);
    PackCodes(a, made, last);
    MakeEnds(a, last);
    return AView{a.word.data(), a.code[last], a.flags.data(),  a.Pos(),
                 a.Same(),      a.Next(),     a.LiteralEnds(), a.lastSame};
}

} // namespace

bool AnalysisAvailable(Analysis analysis) {
    if (!kLittleEndian)
        return false;
    switch (analysis) {
    case Analysis::kScalar:
        return true;
#ifdef QV_COLOR_ROW_X86
    case Analysis::kAvx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
               __builtin_cpu_supports("bmi2");
    case Analysis::kAvx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
               __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("avx512vpopcntdq") &&
               __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
               AnalysisAvailable(Analysis::kAvx2);
#endif
    default:
        return false;
    }
}

size_t Encode(const uint8_t* row, const uint8_t* seed, size_t pixels, uint8_t* out, Analysis analysis) {
    // Kept between rows: a page's rows are all one width.
    thread_local ARowAnalysis a;
    const AView view = Analyse(row, seed, pixels, analysis, a);
#ifdef QV_COLOR_ROW_X86
    if (analysis != Analysis::kScalar)
        return WalkBmi2(view, pixels - 1, out);
#endif
    return WalkPortable(view, pixels - 1, out);
}

} // namespace color_row_fast
