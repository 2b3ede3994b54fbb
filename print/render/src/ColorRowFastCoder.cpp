#include "ColorRowFastCoder.h"

#include <algorithm>
#include <array>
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
// same: equal to the seed at k; next: equal to pixel k + 1; ne: equal to the seed at k + 1.
// The last pixel's same bit is kept apart (in lastSame).
// The arrays run past the row so that words and groups of codes can be read without checks, and
// the bitmaps start a word early so that the bit before pixel 0 reads as clear; bits past the last
// pixel are clear.
constexpr size_t kFront = 8;

// For the walk, made from those: flags, per pixel the command byte's run bit and source (north-east,
// else west, else new) as a command starting there would have them before the cache is asked; the
// codes of all pixels packed one after the other (the stream, which follows pos in one block so
// that one pointer serves both), pos[k] being where pixel k's starts from pos itself, so that a
// command's codes are one copy from the stream; and the bitmaps of where commands start and end
// (see MakeCommands).
struct ARowAnalysis {
    std::vector<uint32_t> word;
    std::vector<uint32_t> code;
    std::vector<uint8_t> bitmaps[3];
    std::vector<uint8_t> flags;
    std::vector<uint32_t> packed;
    // AVX2's emitting: every pixel's bytes in an 8-byte slot (see EmitAvx2).
    std::vector<uint64_t> slots;
    // Bitmaps of whole words, one word ahead of pixel 0 (see MakeCommands).
    std::vector<uint64_t> commandBits[7];
    uint32_t streamStart = 0;
    bool lastSame = false, lastTaken = false, hasLongStretch = false;

    uint64_t* Starts() { return commandBits[0].data() + 1; }
    uint64_t* Ends() { return commandBits[1].data() + 1; }
    uint64_t* LiteralRest() { return commandBits[2].data() + 1; }
    uint64_t* Busy() { return commandBits[3].data() + 1; }
    uint64_t* Runs() { return commandBits[4].data() + 1; }
    uint64_t* Cached() { return commandBits[5].data() + 1; }
    uint64_t* Eighth() { return commandBits[6].data() + 1; }

    uint8_t* Same() { return bitmaps[0].data() + kFront; }
    uint8_t* Next() { return bitmaps[1].data() + kFront; }
    uint8_t* Ne() { return bitmaps[2].data() + kFront; }
    uint32_t* Pos() { return packed.data(); }

    void Size(size_t pixels) {
        const size_t words = pixels + 16, bytes = kFront + pixels / 8 + 24;
        if (word.size() < words) {
            word.resize(words);
            code.resize(words);
            flags.resize(words);
            slots.resize(words);
            // pos, then the stream: up to three bytes a pixel and the 64 bytes a step stores whole.
            packed.resize(words + (3 * words + 64) / 4 + 1);
            streamStart = uint32_t(4 * words);
        }
        if (bitmaps[0].size() < bytes)
            for (auto& bits : bitmaps)
                bits.resize(bytes);
        if (commandBits[0].size() < pixels / 64 + 5)
            for (auto& bits : commandBits)
                bits.resize(pixels / 64 + 5);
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
    uint8_t *same = a.Same(), *next = a.Next(), *ne = a.Ne();
    uint32_t *words = a.word.data(), *codes = a.code.data();
    for (size_t k = from; k <= last; ++k) {
        const uint32_t w = PixelWord(row, k, last);
        const bool isSame = w == PixelWord(seed, k, last);
        const bool isNext = k < last && w == PixelWord(row, k + 1, last);
        const bool isNe = k < last && w == PixelWord(seed, k + 1, last);
        SetBit(same, k, isSame && k < last);
        SetBit(next, k, isNext);
        SetBit(ne, k, isNe);
        words[k] = w;
        codes[k] = PixelCode(row + 3 * k, seed + 3 * k);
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
    uint8_t *same = a.Same(), *next = a.Next(), *ne = a.Ne();
    // The tables' addresses held in locals: the bitmaps' byte stores could otherwise alias the
    // vectors' own pointers, which would be read again after each of them (and, with the analysis
    // in thread-local storage, its address found again, vector registers saved around it).
    uint32_t *words = a.word.data(), *codes = a.code.data();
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
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + k), w);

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
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes + k),
                            _mm256_or_si256(_mm256_shuffle_epi8(code, reverse), length));
    }
    return k;
}

#define QV_AVX512 "avx512f,avx512bw,avx512cd,avx512vl,avx512vbmi,avx512vbmi2,avx512vpopcntdq,bmi,bmi2"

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

__attribute__((target(QV_AVX512))) inline __m512i MinAvx512(__m512i x, __m512i y) {
    return _mm512_maskz_min_epu32(0xFFFF, x, y);
}

__attribute__((target(QV_AVX512))) inline __m512i AndNotAvx512(__m512i x, __m512i y) {
    return _mm512_maskz_andnot_epi32(0xFFFF, x, y);
}

// Byte 4j + b of pixel j's word: its R, G, B from the packed row, B again in the fourth (masked off).
alignas(64) constexpr std::array<uint8_t, 64> kSpreadBytes = [] {
    std::array<uint8_t, 64> bytes{};
    for (int j = 0; j < 16; ++j)
        for (int b = 0; b < 4; ++b)
            bytes[size_t(4 * j + b)] = uint8_t(3 * j + std::min(b, 2));
    return bytes;
}();

// Sixteen pixels a step, as AnalyseAvx2 does eight: one masked load brings the step's pixels and
// the one after them (51 bytes, none read past them), and byte permutes spread them into words.
__attribute__((target(QV_AVX512))) size_t AnalyseAvx512(const uint8_t* row, const uint8_t* seed, size_t last,
                                                        ARowAnalysis& a) {
    const __m512i spread = _mm512_load_si512(kSpreadBytes.data());
    const __m512i spreadNext = _mm512_add_epi8(spread, _mm512_set1_epi8(3));
    const __mmask64 threeOfFour = 0x7777777777777777ull, stepBytes = (uint64_t(1) << 51) - 1;
    const __m512i reverse = _mm512_maskz_broadcast_i32x4(
        0xFFFF, _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
    const __m512i compare = _mm512_set1_epi32(int(kCompareMask));
    const __m512i low8 = _mm512_set1_epi32(0xFF);
    const __m512i low5 = _mm512_set1_epi32(31);
    const __m512i bias = _mm512_set1_epi32(16);
    const __m512i deltaFlag = _mm512_set1_epi32(0x8000);
    uint8_t *same = a.Same(), *next = a.Next(), *ne = a.Ne();
    // The tables' addresses held in locals: the bitmaps' byte stores could otherwise alias the
    // vectors' own pointers, which would be read again after each of them (and, with the analysis
    // in thread-local storage, its address found again, vector registers saved around it).
    uint32_t *words = a.word.data(), *codes = a.code.data();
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
            Put16(next, k, isNext);
            Put16(ne, k, isNext);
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
        _mm512_storeu_si512(words + k, w);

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
        const __m512i bytes = _mm512_shuffle_epi8(code, reverse);
        _mm512_storeu_si512(codes + k,
                            _mm512_or_si512(bytes, _mm512_mask_blend_epi32(small, _mm512_set1_epi32(3 << 24),
                                                                           _mm512_set1_epi32(2 << 24))));
    }
    return k;
}

#endif

// ---- Finding the commands -------------------------------------------------------------------------

// Where the commands start and end, for the whole row at once, so that the walk over them carries
// nothing from one command to the next but the output pointer and the cached colour.
// Whether pixel k continues a run depends only on the pixels before it: it does when it equals
// pixel k - 1 and that one continued a run or started one (it was unlike its seed and continued no
// run). That is a carry chain, one addition a word: a pixel that may start a run and equals the next
// generates, one that equals the next propagates. A pixel that continues no run and differs from
// its seed belongs to a command: a run starts at it when it equals the next pixel (before the last
// but one), else it is a literal's, and starts one unless the pixel before was a literal's and a
// literal may take it (it is not equal to the seed's next pixel). Literals that the cached colour
// ends are split by the walk. A command ends at the next start or the next pixel skipped as equal
// to its seed. The last pixel is taken by the literal before it or the run that reaches it, else it
// is a command of its own when it differs from its seed. Its word becomes one no pixel has, so that
// the cached colour never ends a literal there.
inline void MakeCommands(ARowAnalysis& a, size_t last) {
    const uint8_t *same = a.Same(), *next = a.Next(), *ne = a.Ne();
    uint64_t *starts = a.Starts(), *ends = a.Ends(), *literalRest = a.LiteralRest(), *busy = a.Busy(),
             *runs = a.Runs();
    const size_t words = (last + 1) / 64 + 1;
    for (uint64_t* bits : {starts, ends, literalRest, busy, runs})
        bits[words] = bits[words + 1] = 0;
    busy[-1] = ~uint64_t(0); // nothing is skipped before the row
    auto below = [](size_t n, size_t base) -> uint64_t {
        return n >= base + 64 ? ~uint64_t(0) : n > base ? (uint64_t(1) << (n - base)) - 1 : 0;
    };
    uint64_t carry = 0, literalBefore = 0;
    bool lastInLiteral = false, lastInRun = false, longStretch = false;
    unsigned skippedBefore = 0; // pixels skipped at the end of the words before
    for (size_t w = 0; w < words; ++w) {
        const size_t base = 64 * w;
        const uint64_t same64 = Load64(same + 8 * w), next64 = Load64(next + 8 * w),
                       ne64 = Load64(ne + 8 * w);
        const uint64_t mayStartRun = next64 & ~same64 & below(last - 1, base);
        const uint64_t sum = next64 + mayStartRun, total = sum + carry;
        const uint64_t inRun = total ^ next64 ^ mayStartRun;
        carry = uint64_t(sum < next64) | uint64_t(total < sum);
        const uint64_t taken = ~inRun & ~same64 & below(last, base);
        const uint64_t runStarts = taken & mayStartRun;
        const uint64_t literal = taken & ~runStarts;
        const uint64_t literalStarts = literal & (~(literal << 1 | literalBefore) | ne64);
        literalBefore = literal >> 63;
        const uint64_t skipped = same64 & ~inRun;
        starts[w] = runStarts | literalStarts;
        ends[w] = runStarts | literalStarts | skipped;
        literalRest[w] = literal & ~literalStarts;
        busy[w] = inRun | taken;
        runs[w] = runStarts;
        // Commands of 64 pixels or more may need more than one extension byte, and 32 skipped
        // pixels or more are more than the coder looks back for.
        if (base + 64 <= last)
            longStretch |= ends[w] == 0;
        uint64_t skippedRuns = skipped;
        for (unsigned shift = 1; shift < 32; shift *= 2)
            skippedRuns &= skippedRuns >> shift;
        longStretch |= skippedRuns != 0 || skippedBefore + unsigned(std::countr_one(skipped)) >= 32;
        skippedBefore = skipped == ~uint64_t(0) ? skippedBefore + 64 : unsigned(std::countl_one(skipped));
        if (last - 1 - base < 64)
            lastInLiteral = (literal >> (last - 1 - base) & 1) != 0;
        if (last - base < 64)
            lastInRun = (inRun >> (last - base) & 1) != 0;
    }
    const uint64_t lastBit = uint64_t(1) << (last % 64);
    if (lastInLiteral) {
        literalRest[last / 64] |= lastBit;
        busy[last / 64] |= lastBit;
    } else if (!lastInRun) {
        ends[last / 64] |= lastBit;
        if (!a.lastSame) {
            starts[last / 64] |= lastBit;
            busy[last / 64] |= lastBit;
        }
    }
    ends[(last + 1) / 64] |= uint64_t(1) << ((last + 1) % 64);
    a.lastTaken = lastInLiteral || lastInRun;
    a.hasLongStretch = longStretch;
    a.word[last] = ~uint32_t(0);
}

// The analysis as plain pointers, so that the walk keeps them in registers.
struct AView {
    const uint32_t* word;
    uint32_t lastCode;
    const uint8_t* flags;
    const uint32_t* pos;
    uint64_t* starts;
    const uint8_t* ends;
    bool lastSame, lastTaken;
};

// The bits of a bitmap from k on: at least the next 57 are valid, the ones past them clear.
inline uint64_t BitsFrom(const uint8_t* bits, size_t k) {
    return Load64(bits + (k >> 3)) >> (k & 7);
}

// First k at or after `from` whose bit is set; one is.
[[gnu::noinline]] size_t FirstSet(const uint8_t* bits, size_t from) {
    for (;; from = (from & ~size_t(7)) + 56)
        if (const uint64_t w = BitsFrom(bits, from))
            return from + size_t(std::countr_zero(w));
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

// Seed counts from 3 on go on in extension bytes.
inline uint8_t* PutSeedCount(uint8_t* o, size_t seedCount) {
    if (seedCount >= 3 + 255) [[unlikely]]
        return PutExtension(o, seedCount - 3);
    *o = uint8_t(seedCount - 3);
    return o + (seedCount >= 3);
}

inline unsigned SeedField(size_t seedCount) {
    return unsigned(std::min<size_t>(seedCount, 3)) << 3;
}

// Photographs give a command every three or four pixels, each a run or a literal at random and
// from any of the four sources. With the starts known, the commands are independent of each other
// but for the cached colour (a conditional move) and where their bytes go, so the processor works
// on several at once. The choices are made as arithmetic; only rare cases branch: a literal the
// cached colour splits or longer than eight pixels, a stretch of more than 56 pixels, a count too
// large for its field.
[[gnu::always_inline]] inline size_t Walk(const AView& view, size_t last, uint8_t* out) {
    const AView a = view;
    uint8_t* o = out;
    size_t done = 0; // where the last command ended
    uint32_t cache = kWhite;
    const size_t words = last / 64 + 1;
    for (size_t w = 0; w < words; ++w) {
        // The last pixel's own command is coded after the loop.
        uint64_t bits = a.starts[w] & ~(uint64_t(w == last / 64) << (last % 64));
        while (bits != 0) {
            const size_t i = 64 * w + size_t(std::countr_zero(bits));
            bits &= bits - 1;
            const unsigned flags = a.flags[i];
            const unsigned run = flags >> 7;
            const uint32_t c = a.word[i];
            const unsigned source = flags | (kSourceBits & -unsigned(c == cache));
            const bool isNew = (source & kSourceBits) == 0;
            cache = isNew ? c : cache;
            const uint64_t after = BitsFrom(a.ends, i + 1);
            size_t end = after ? i + 1 + size_t(std::countr_zero(after)) : FirstSet(a.ends, i + 1);
            // A literal also ends at a pixel of the cached colour, and the rest is a literal of its
            // own, from the cache.
            const size_t span = end - i - 1;
            const unsigned hits =
                EqualWords8(a.word + i + 1, cache) & ((1u << std::min<size_t>(span, 8)) - 1);
            if (((hits | unsigned(span > 8)) & (run - 1u)) != 0) [[unlikely]] {
                const size_t k =
                    hits ? i + 1 + size_t(std::countr_zero(hits)) : FirstEqual(a.word, i + 1, end, cache);
                if (k < end) {
                    end = k;
                    if (k / 64 == w)
                        bits |= uint64_t(1) << (k % 64);
                    else
                        a.starts[k / 64] |= uint64_t(1) << (k % 64);
                }
            }
            const size_t seedCount = i - done;
            uint8_t* command = o++;
            o = PutSeedCount(o, seedCount);
            const size_t n = end - i;
            if (n < 8) [[likely]] {
                // A new colour's code, then a literal's pixels.
                o = PutStream(o, a.pos, i + !isNew, run ? i + 1 : end);
            } else {
                o = PutStream(o, a.pos, i + !isNew, i + 1);
                if (!run)
                    o = PutLiteralCodes(o, a.pos, i, n);
                else if (n >= 9)
                    o = PutExtension(o, n - 9);
            }
            // A literal counts its pixels less one, a run less two.
            const unsigned countField = unsigned(std::min<size_t>(n - 1 - run, 7));
            *command = uint8_t(source | SeedField(seedCount) | countField);
            done = end;
        }
    }
    if (!a.lastTaken && !a.lastSame) {
        // The row's final command, from the last pixel's own code; the cache is not consulted.
        *o++ = uint8_t(SeedField(last - done));
        o = PutSeedCount(o, last - done);
        o = PutCode(o, a.lastCode);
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

#ifdef QV_COLOR_ROW_X86
inline unsigned Bits16(const uint64_t* bits, size_t k) {
    uint16_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(bits) + k / 8, 2);
    return v;
}

inline void OrBits16(uint64_t* bits, size_t k, unsigned value) {
    uint8_t* p = reinterpret_cast<uint8_t*>(bits) + k / 8;
    uint16_t v;
    std::memcpy(&v, p, 2);
    v = uint16_t(v | value);
    std::memcpy(p, &v, 2);
}

// The 32-bit windows (hi:lo >> shift) of every lane, from the 64 bits of a bitmap at byte `p`.
__attribute__((target(QV_AVX512))) inline __m512i Windows(const uint64_t* bits, ptrdiff_t bit,
                                                          __m512i shift) {
    // Both halves are broadcast straight from memory: a move from a general register into a
    // vector costs more.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bits) + bit / 8;
    return _mm512_shrdv_epi32(_mm512_set1_epi32(int(Load32(p))), _mm512_set1_epi32(int(Load32(p + 4))),
                              shift);
}

// The whole row coded sixteen pixels a step, without a loop over commands: each pixel gives its own
// bytes, in fixed places of a 64-bit slot (a command's byte and seed-count extension, its code, a
// count extension), and the slots of eight pixels are packed by one byte compress. What a start
// needs to know is read from bitmaps around it: how many pixels it skips (the busy pixels before it),
// how long it is (the ends after it), and, for a literal's eighth pixel that is followed by its count
// byte, how far its start lies. First a pass finds the cached colour before every pixel (the word of
// the last start that is neither north-east nor west: new, or the cache itself) and splits literals
// at it. Rows with a stretch that could need more than one extension byte take the walk instead.
__attribute__((target(QV_AVX512))) size_t EmitAvx512(ARowAnalysis& a, size_t last, uint8_t* out) {
    uint64_t *starts = a.Starts(), *ends = a.Ends(), *literalRest = a.LiteralRest(), *busy = a.Busy(),
             *runs = a.Runs(), *cached = a.Cached();
    const uint8_t *next = a.Next(), *ne = a.Ne();
    const uint32_t* word = a.word.data();
    const uint32_t* code = a.code.data();
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i below = _mm512_sub_epi32(_mm512_sllv_epi32(one, lanes), one);
    const size_t blocks = last / 16 + 1;
    auto westBits = [&](size_t base) {
        // Equal to the pixel before; the last pixel's own command has no source.
        unsigned west;
        uint32_t v;
        std::memcpy(&v, next + base / 8 - 1, 4);
        west = (v >> 7) & 0xFFFF;
        if (last - base < 16)
            west &= ~(1u << (last - base));
        return west;
    };

    // The cached colour before each pixel, and the literals it splits.
    uint32_t cache = kWhite;
    for (size_t b = 0; b < blocks; ++b) {
        const size_t base = 16 * b;
        const unsigned st = Bits16(starts, base), rest = Bits16(literalRest, base);
        const unsigned candidates =
            st & ~Bits16(reinterpret_cast<const uint64_t*>(ne - 0), base) & ~westBits(base);
        const __m512i w = _mm512_loadu_si512(word + base);
        const __m512i carried = _mm512_set1_epi32(int(cache));
        const __m512i packed = _mm512_mask_compress_epi32(carried, __mmask16(candidates), w);
        const __m512i before =
            _mm512_popcnt_epi32(_mm512_and_si512(_mm512_set1_epi32(int(candidates)), below));
        const __m512i cacheBefore = _mm512_mask_permutexvar_epi32(
            carried, _mm512_test_epi32_mask(before, before), _mm512_sub_epi32(before, one), packed);
        const unsigned hit = _mm512_cmpeq_epi32_mask(w, cacheBefore);
        uint16_t hit16 = uint16_t(hit);
        std::memcpy(reinterpret_cast<uint8_t*>(cached) + base / 8, &hit16, 2);
        {
            // Branch-free: on photographs a literal pixel of the cached colour is too common to
            // predict.
            const unsigned split = rest & hit;
            OrBits16(starts, base, split);
            OrBits16(ends, base, split);
            uint8_t* p = reinterpret_cast<uint8_t*>(literalRest) + base / 8;
            const uint16_t v = uint16_t(rest & ~split);
            std::memcpy(p, &v, 2);
        }
        // Without a branch: photographs make it unpredictable.
        const uint32_t lastCandidate = word[base + 31 - size_t(std::countl_zero(uint32_t(candidates | 1)))];
        cache = candidates ? lastCandidate : cache;
    }

    // Slot bytes 0-3 come from lane j of the first vector, 4-7 from the second.
    const __m512i firstHalf = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i secondHalf = _mm512_add_epi32(firstHalf, _mm512_set1_epi32(8));
    const __m512i lanesPlus1 = _mm512_add_epi32(lanes, one),
                  lanesPlus16 = _mm512_add_epi32(lanes, _mm512_set1_epi32(16));
    const __m512i three = _mm512_set1_epi32(3), seven = _mm512_set1_epi32(7);
    uint8_t* o = out;
    for (size_t b = 0; b < blocks; ++b) {
        const size_t base = 16 * b;
        const unsigned st = Bits16(starts, base), rest = Bits16(literalRest, base), run = Bits16(runs, base),
                       hit = Bits16(cached, base), east = Bits16(reinterpret_cast<const uint64_t*>(ne), base),
                       west = westBits(base);
        const unsigned isNew = st & ~hit & ~east & ~west, hasCode = isNew | rest;
        // Lengths: the distance to the next end (rarely more than 32 pixels on).
        const __m512i endWindow = Windows(ends, ptrdiff_t(base), lanesPlus1);
        __m512i length = _mm512_add_epi32(
            _mm512_popcnt_epi32(AndNotAvx512(endWindow, _mm512_sub_epi32(endWindow, one))), one);
        if (const unsigned far = _mm512_testn_epi32_mask(endWindow, endWindow) & (st | rest)) [[unlikely]] {
            size_t k = base + 16;
            while (!(ends[k / 64] >> (k % 64) & 1))
                ++k;
            length = _mm512_mask_sub_epi32(length, __mmask16(far), _mm512_set1_epi32(int(k - base)), lanes);
        }
        // Pixels skipped before a start: the free ones before it (fewer than 32).
        const __m512i skipped = _mm512_lzcnt_epi32(Windows(busy, ptrdiff_t(base) - 48, lanesPlus16));
        // A literal's eighth pixel is followed by its count byte.
        const __m512i startWindow = Windows(starts, ptrdiff_t(base) - 32, lanesPlus1);
        const unsigned eighth = rest & _mm512_cmpeq_epi32_mask(_mm512_lzcnt_epi32(startWindow), seven);

        const __m512i runs1 = _mm512_maskz_mov_epi32(__mmask16(run), one);
        // The source field: west, north-east over it, the cache over both; the run bit above.
        const unsigned sourceHigh = east | hit, sourceLow = hit | (west & ~east);
        __m512i command = _mm512_maskz_mov_epi32(__mmask16(run), _mm512_set1_epi32(0x80));
        command = _mm512_mask_or_epi32(command, __mmask16(sourceHigh), command, _mm512_set1_epi32(0x40));
        command = _mm512_mask_or_epi32(command, __mmask16(sourceLow), command, _mm512_set1_epi32(0x20));
        command = _mm512_or_si512(command, SllAvx512(MinAvx512(skipped, three), 3));
        command = _mm512_or_si512(command,
                                  MinAvx512(_mm512_sub_epi32(_mm512_sub_epi32(length, one), runs1), seven));
        const unsigned longSkip = st & _mm512_cmpge_epu32_mask(skipped, three);
        const unsigned runExtension = run & _mm512_cmpge_epu32_mask(length, _mm512_set1_epi32(9));
        const __m512i extension = _mm512_mask_sub_epi32(
            _mm512_sub_epi32(length, one), __mmask16(runExtension), length, _mm512_set1_epi32(9));
        const __m512i c = _mm512_loadu_si512(code + base);
        const unsigned whole = hasCode & _mm512_cmpeq_epi32_mask(SrlAvx512(c, 24), three);
        const __m512i first = _mm512_or_si512(
            _mm512_or_si512(
                command,
                SllAvx512(_mm512_and_si512(_mm512_sub_epi32(skipped, three), _mm512_set1_epi32(0xFF)), 8)),
            SllAvx512(c, 16));
        const __m512i second = _mm512_or_si512(_mm512_and_si512(SrlAvx512(c, 16), _mm512_set1_epi32(0xFF)),
                                               SllAvx512(extension, 8));
        __m512i keep = _mm512_maskz_mov_epi32(__mmask16(st), one);
        keep = _mm512_mask_or_epi32(keep, __mmask16(longSkip), keep, _mm512_set1_epi32(2));
        keep = _mm512_mask_or_epi32(keep, __mmask16(hasCode), keep, _mm512_set1_epi32(12));
        keep = _mm512_mask_or_epi32(keep, __mmask16(whole), keep, _mm512_set1_epi32(16));
        keep = _mm512_mask_or_epi32(keep, __mmask16(runExtension | eighth), keep, _mm512_set1_epi32(32));
        const __m128i keepBytes = _mm512_maskz_cvtepi32_epi8(0xFFFF, keep);
        const uint64_t keep0 = uint64_t(_mm_cvtsi128_si64(keepBytes)),
                       keep1 = uint64_t(_mm_extract_epi64(keepBytes, 1));
        const __m512i slots0 = _mm512_permutex2var_epi32(first, firstHalf, second);
        const __m512i slots1 = _mm512_permutex2var_epi32(first, secondHalf, second);
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep0, slots0));
        o += std::popcount(keep0);
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep1, slots1));
        o += std::popcount(keep1);
    }
    return size_t(o - out);
}

// Per 8-bit mask, each bit as a byte of 0 or 0xFF: eight lane masks from one sign-extending load.
alignas(64) constexpr std::array<uint64_t, 256> kLaneMasks = [] {
    std::array<uint64_t, 256> masks{};
    for (unsigned m = 0; m < 256; ++m)
        for (unsigned j = 0; j < 8; ++j)
            if (m >> j & 1)
                masks[m] |= uint64_t(0xFF) << (8 * j);
    return masks;
}();

// Per 8-bit mask, for each lane the index of the mask's last set bit below it, 0xFF where none is.
alignas(64) constexpr std::array<uint64_t, 256> kLastBelow = [] {
    std::array<uint64_t, 256> table{};
    for (unsigned m = 0; m < 256; ++m)
        for (unsigned j = 0; j < 8; ++j) {
            uint64_t index = 0xFF;
            for (unsigned i = 0; i < j; ++i)
                if (m >> i & 1)
                    index = i;
            table[m] |= index << (8 * j);
        }
    return table;
}();

// Per length n of a first slot: the byte moves that put the second slot (bytes 8 to 15) right
// after the first slot's n bytes.
alignas(64) constexpr std::array<uint8_t, 8 * 16> kPairMoves = [] {
    std::array<uint8_t, 8 * 16> moves{};
    for (unsigned n = 0; n < 8; ++n)
        for (unsigned i = 0; i < 16; ++i)
            moves[16 * n + i] = uint8_t(i < n ? i : i - n + 8 <= 15 ? i - n + 8 : 0x80);
    return moves;
}();

__attribute__((target("avx2"))) inline __m256i LaneBytes(uint64_t bytes) {
    return _mm256_cvtepi8_epi32(_mm_cvtsi64_si128(int64_t(bytes)));
}

__attribute__((target("avx2"))) inline __m256i Lanes(unsigned mask) {
    return _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kLaneMasks[mask])));
}

// Lane j: the low 32 bits of the 64 bits at `p` shifted right by shift j, the shifts given as
// {s0, s1, s4, s5} and {s2, s3, s6, s7} (the order the lanes come back in).
__attribute__((target("avx2"))) inline __m256i Windows8(const uint8_t* p, __m256i shiftsA, __m256i shiftsB) {
    const __m256i v = _mm256_set1_epi64x(int64_t(Load64(p)));
    return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(_mm256_srlv_epi64(v, shiftsA)),
                                                 _mm256_castsi256_ps(_mm256_srlv_epi64(v, shiftsB)),
                                                 _MM_SHUFFLE(2, 0, 2, 0)));
}

// The exponent field of each lane's value as a float, for a value whose highest bit it tells: a
// single bit (bit 31 too, read as -2^31), or positive with no two bits neighbours (rounding then
// never carries into a higher power).
__attribute__((target("avx2"))) inline __m256i ExponentOf(__m256i x) {
    return _mm256_and_si256(_mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(x)), 23),
                            _mm256_set1_epi32(0xFF));
}

// The whole row coded as EmitAvx512 codes it, eight pixels a step: the cached colour before every
// pixel and the literals it splits first, then each pixel's bytes made in an 8-byte slot of its own
// with their count in the top byte, then the slots written two at a time. What AVX2 lacks is made
// otherwise: bit counts from the exponents of floats, lane masks from a table, and the bytes packed
// by shifts of each lane and a byte shuffle per pair of slots instead of a byte compress.
__attribute__((target("avx2,bmi,bmi2"))) size_t EmitAvx2(ARowAnalysis& a, size_t last, uint8_t* out) {
    uint8_t* starts = reinterpret_cast<uint8_t*>(a.Starts());
    uint8_t* ends = reinterpret_cast<uint8_t*>(a.Ends());
    uint8_t* literalRest = reinterpret_cast<uint8_t*>(a.LiteralRest());
    const uint8_t* busy = reinterpret_cast<const uint8_t*>(a.Busy());
    const uint8_t* runs = reinterpret_cast<const uint8_t*>(a.Runs());
    uint8_t* cached = reinterpret_cast<uint8_t*>(a.Cached());
    uint64_t* eighth = a.Eighth();
    const uint8_t *next = a.Next(), *ne = a.Ne();
    const uint32_t* word = a.word.data();
    const uint32_t* code = a.code.data();
    uint64_t* slots = a.slots.data();
    const size_t blocks = last / 8 + 1, lastBlock = last / 8;
    const unsigned lastBit = 1u << (last % 8);
    auto westBits = [&](size_t b) {
        // Equal to the pixel before; the last pixel's own command has no source.
        const unsigned west = (unsigned(next[b]) << 1 | unsigned(next[ptrdiff_t(b) - 1]) >> 7) & 0xFF;
        return b == lastBlock ? west & ~lastBit : west;
    };

    // The cached colour before each pixel: the word of the last start that is neither north-east
    // nor west (new, or the cache itself), and the literals it splits.
    uint32_t cache = kWhite;
    for (size_t b = 0; b < blocks; ++b) {
        const size_t base = 8 * b;
        const unsigned st = starts[b], candidates = st & ~unsigned(ne[b]) & ~westBits(b);
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(word + base));
        const __m256i index = LaneBytes(kLastBelow[candidates]);
        const __m256i before = _mm256_castps_si256(
            _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(w, index)),
                             _mm256_castsi256_ps(_mm256_set1_epi32(int(cache))), _mm256_castsi256_ps(index)));
        const unsigned hit = EqualBits(w, before), rest = literalRest[b], split = rest & hit;
        cached[b] = uint8_t(hit);
        starts[b] = uint8_t(st | split);
        ends[b] = uint8_t(ends[b] | split);
        literalRest[b] = uint8_t(rest & ~split);
        // Without a branch: photographs make it unpredictable.
        const uint32_t lastCandidate = word[base + 31 - size_t(std::countl_zero(uint32_t(candidates | 1)))];
        cache = candidates ? lastCandidate : cache;
    }

    // A literal's eighth pixel, which its count byte follows: seven pixels of it before it.
    const uint64_t *startWords = a.Starts(), *restWords = a.LiteralRest();
    uint64_t startsBefore = 0, restBefore = 0;
    for (size_t w = 0; w <= last / 64; ++w) {
        const uint64_t s = startWords[w], r = restWords[w];
        auto back = [](uint64_t now, uint64_t before, unsigned k) { return now << k | before >> (64 - k); };
        eighth[w] = r & back(r, restBefore, 1) & back(r, restBefore, 2) & back(r, restBefore, 3) &
                    back(r, restBefore, 4) & back(r, restBefore, 5) & back(r, restBefore, 6) &
                    back(s, startsBefore, 7);
        startsBefore = s;
        restBefore = r;
    }
    const uint8_t* eighthBytes = reinterpret_cast<const uint8_t*>(eighth);

    // The slots. Lane j's command length is the distance to the next end after it (from the lowest
    // bit of a window of the ends from j + 1), the pixels it skips the free ones before it (from the
    // highest bit of a window of the busy pixels up to j - 1; fewer than 32 on the rows taken here).
    const __m256i endShiftsA = _mm256_setr_epi64x(1, 2, 5, 6), endShiftsB = _mm256_setr_epi64x(3, 4, 7, 8);
    const __m256i busyShiftsA = _mm256_setr_epi64x(0, 1, 4, 5), busyShiftsB = _mm256_setr_epi64x(2, 3, 6, 7);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi32(1), three = _mm256_set1_epi32(3);
    const __m256i seven = _mm256_set1_epi32(7), eight = _mm256_set1_epi32(8);
    const __m256i codeBytes = _mm256_set1_epi32(0x00FFFFFF);
    for (size_t b = 0; b < blocks; ++b) {
        const size_t base = 8 * b;
        const unsigned st = starts[b], rest = literalRest[b], run = runs[b], hit = cached[b], east = ne[b],
                       west = westBits(b), count = eighthBytes[b];
        const unsigned isNew = st & ~hit & ~east & ~west, hasCode = isNew | rest;
        // The source field: west, north-east over it, the cache over both; the run bit above.
        const unsigned sourceHigh = east | hit, sourceLow = hit | (west & ~east);
        const __m256i vStart = Lanes(st), vCode = Lanes(hasCode), vRun = Lanes(run), vCount = Lanes(count);
        const __m256i flags =
            _mm256_or_si256(_mm256_and_si256(vRun, _mm256_set1_epi32(0x80)),
                            _mm256_or_si256(_mm256_and_si256(Lanes(sourceHigh), _mm256_set1_epi32(0x40)),
                                            _mm256_and_si256(Lanes(sourceLow), _mm256_set1_epi32(0x20))));

        const __m256i endWindow = Windows8(ends + b, endShiftsA, endShiftsB);
        __m256i length =
            _mm256_sub_epi32(ExponentOf(_mm256_and_si256(endWindow, _mm256_sub_epi32(zero, endWindow))),
                             _mm256_set1_epi32(126));
        if (const unsigned far = EqualBits(endWindow, zero) & (st | count)) [[unlikely]] {
            // No end in the 32 pixels after: the same next end for every such lane.
            const size_t k = FirstSet(ends, base + 8);
            length = _mm256_blendv_epi8(length, _mm256_sub_epi32(_mm256_set1_epi32(int(k - base)), lanes),
                                        Lanes(far));
        }
        const __m256i busyWindow = Windows8(busy + ptrdiff_t(b) - 4, busyShiftsA, busyShiftsB);
        // The window's top bit (the pixel before busy) reads as a sign, and the count is 0.
        const __m256i skipped = _mm256_andnot_si256(
            _mm256_srai_epi32(busyWindow, 31),
            _mm256_sub_epi32(_mm256_set1_epi32(158),
                             ExponentOf(_mm256_andnot_si256(_mm256_srli_epi32(busyWindow, 1), busyWindow))));

        // A literal counts its pixels less one, a run less two (vRun is -1 on runs).
        const __m256i countField =
            _mm256_min_epi32(_mm256_add_epi32(length, _mm256_sub_epi32(vRun, one)), seven);
        const __m256i command = _mm256_or_si256(
            flags, _mm256_or_si256(_mm256_slli_epi32(_mm256_min_epi32(skipped, three), 3), countField));
        const __m256i longSkip = _mm256_and_si256(vStart, _mm256_cmpgt_epi32(skipped, _mm256_set1_epi32(2)));
        const __m256i head = _mm256_or_si256(
            _mm256_and_si256(command, vStart),
            _mm256_and_si256(_mm256_slli_epi32(_mm256_sub_epi32(skipped, three), 8), longSkip));
        const __m256i headLength = _mm256_sub_epi32(_mm256_sub_epi32(zero, vStart), longSkip);
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(code + base));
        const __m256i codeLength = _mm256_and_si256(_mm256_srli_epi32(c, 24), vCode);
        const __m256i runExtension = _mm256_and_si256(vRun, _mm256_cmpgt_epi32(length, eight));
        const __m256i hasExtension = _mm256_or_si256(runExtension, vCount);
        // A run of n pixels goes on with n - 9, a literal after its eighth pixel with the pixels left.
        const __m256i extension = _mm256_and_si256(
            _mm256_sub_epi32(_mm256_sub_epi32(length, one), _mm256_and_si256(runExtension, eight)),
            hasExtension);
        const __m256i tail = _mm256_or_si256(_mm256_and_si256(c, _mm256_and_si256(vCode, codeBytes)),
                                             _mm256_sllv_epi32(extension, _mm256_slli_epi32(codeLength, 3)));
        const __m256i tailShift = _mm256_slli_epi32(headLength, 3);
        const __m256i total =
            _mm256_add_epi32(_mm256_add_epi32(headLength, codeLength), _mm256_and_si256(hasExtension, one));
        const __m256i low = _mm256_or_si256(head, _mm256_sllv_epi32(tail, tailShift));
        const __m256i high =
            _mm256_or_si256(_mm256_srlv_epi32(tail, _mm256_sub_epi32(_mm256_set1_epi32(32), tailShift)),
                            _mm256_slli_epi32(total, 24));
        // Slots of lanes 0, 1, 4, 5, then 2, 3, 6, 7.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(slots + base), _mm256_unpacklo_epi32(low, high));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(slots + base + 4), _mm256_unpackhi_epi32(low, high));
    }

    // Two slots a store: the second one's bytes moved up against the first one's.
    uint8_t* o = out;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(slots);
    for (size_t b = 0; b < blocks; ++b) {
        const uint8_t* s = bytes + 64 * b;
        for (size_t pair : {0, 32, 16, 48}) {
            const unsigned first = s[pair + 7], both = first + s[pair + 15];
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + pair));
            const __m128i moved = _mm_shuffle_epi8(
                v, _mm_load_si128(reinterpret_cast<const __m128i*>(kPairMoves.data() + 16 * first)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), moved);
            o += both;
        }
    }
    return size_t(o - out);
}
#endif

#undef QV_AVX512

// The tables of a row and its analysis.
void Analyse(const uint8_t* row, const uint8_t* seed, size_t pixels, Analysis analysis, ARowAnalysis& a) {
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
    MakeCommands(a, last);
}

// The flags and the packed codes for the walk.
AView PrepareWalk(ARowAnalysis& a, size_t last) {
    a.Pos()[0] = a.streamStart;
    MakeFlags(a, 0, last);
    PackCodes(a, 0, last);
    return AView{a.word.data(), a.code[last], a.flags.data(),
                 a.Pos(),       a.Starts(),   reinterpret_cast<const uint8_t*>(a.Ends()),
                 a.lastSame,    a.lastTaken};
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
               __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
               __builtin_cpu_supports("avx512vpopcntdq") && __builtin_cpu_supports("bmi") &&
               __builtin_cpu_supports("bmi2") && AnalysisAvailable(Analysis::kAvx2);
#endif
    default:
        return false;
    }
}

size_t Encode(const uint8_t* row, const uint8_t* seed, size_t pixels, uint8_t* out, Analysis analysis) {
    // Kept between rows: a page's rows are all one width.
    thread_local ARowAnalysis a;
    Analyse(row, seed, pixels, analysis, a);
#ifdef QV_COLOR_ROW_X86
    if (analysis == Analysis::kAvx512 && !a.hasLongStretch)
        return EmitAvx512(a, pixels - 1, out);
    if (analysis == Analysis::kAvx2 && !a.hasLongStretch)
        return EmitAvx2(a, pixels - 1, out);
#endif
    const AView view = PrepareWalk(a, pixels - 1);
#ifdef QV_COLOR_ROW_X86
    if (analysis != Analysis::kScalar)
        return WalkBmi2(view, pixels - 1, out);
#endif
    return WalkPortable(view, pixels - 1, out);
}

} // namespace color_row_fast
