#include "render/ColorRowCoder.h"

#include "ARowWriter.h"
#include "ColorRowFastCoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>

namespace {

enum Source : uint8_t { kNew = 0, kWest = 1, kNorthEast = 2, kCached = 3 };

// A pixel's compared value: its R, G and B bytes in memory order with the lowest bit of B cleared,
// as one word. Only equality is asked of it.
uint32_t MakeMask() {
    const uint8_t bytes[4] = {0xFF, 0xFF, 0xFE, 0x00};
    uint32_t mask;
    std::memcpy(&mask, bytes, 4);
    return mask;
}
const uint32_t kMask = MakeMask();

// Four bytes at once: only for a pixel that has another one behind it in its row.
inline uint32_t PixelWord(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v & kMask;
}

// The three bytes alone: for the last pixel of a row, whose fourth byte lies past the row.
inline uint32_t PixelBytes(const uint8_t* p) {
    const uint8_t bytes[4] = {p[0], p[1], p[2], 0};
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v & kMask;
}

const uint32_t kWhite = [] {
    const uint8_t white[3] = {0xFF, 0xFF, 0xFF};
    return PixelBytes(white);
}();

// Writes without checks into a buffer the caller has sized for the coder's worst case: every
// command spends at most one byte on its command byte and count extensions per pixel it codes, on
// top of at most three bytes of pixel code, and a seed-count extension is paid for by at least
// three pixels it skips, so a row never takes more than four bytes a pixel. A pixel code is
// stored as a whole word, so the buffer needs four bytes more than that.
class AUncheckedWriter {
public:
    explicit AUncheckedWriter(uint8_t* out) : fStart(out), fPos(out) {}
    void Put(uint8_t byte) { *fPos++ = byte; }
    // The first `count` bytes of `bytes` in memory order; all four are stored (the caller's buffer
    // holds four bytes past the worst case).
    void PutPrefix(const uint8_t (&bytes)[4], size_t count) {
        std::memcpy(fPos, bytes, 4);
        fPos += count;
    }
    void PutExtension(size_t value) {
        while (value >= 255) {
            *fPos++ = 255;
            value -= 255;
        }
        *fPos++ = static_cast<uint8_t>(value);
    }
    size_t Position() const { return static_cast<size_t>(fPos - fStart); }
    void PatchAt(size_t position, uint8_t byte) { fStart[position] = byte; }
    bool Overflowed() const { return false; }
    size_t Written() const { return static_cast<size_t>(fPos - fStart); }

private:
    uint8_t* fStart;
    uint8_t* fPos;
};

template <class TWriter> class AColorRowEncoder {
public:
    AColorRowEncoder(const uint8_t* row, const uint8_t* seed, size_t pixels, TWriter& out)
        : fRow(row), fSeed(seed), fLast(pixels - 1), fOut(out), fRowLast(PixelBytes(row + 3 * fLast)),
          fSeedLast(PixelBytes(seed + 3 * fLast)) {}

    void Run();

private:
    uint32_t RowAt(size_t k) const { return k < fLast ? PixelWord(fRow + 3 * k) : fRowLast; }
    uint32_t SeedAt(size_t k) const { return k < fLast ? PixelWord(fSeed + 3 * k) : fSeedLast; }

    // First pixel at or after `p` that differs from the seed. The last pixel always counts as
    // differing here: whether it is sent is decided on its own.
    size_t SkipUnchanged(size_t p) const;
    Source ChooseSource(uint32_t c, size_t i);
    // The command byte is written once the count is known: a placeholder is left for it.
    [[gnu::always_inline]] size_t BeginCommand(size_t seedCount);
    void EndCommand(size_t position, bool run, Source source, size_t seedCount, size_t count);
    [[gnu::always_inline]] void WritePixelCode(size_t k);
    void WriteRun(size_t seedCount, Source source, size_t i, size_t count);
    // Pixels from i while they stay literal, coded as they are found; the end, one past the last.
    size_t WriteLiteral(size_t seedCount, Source source, size_t i);

    const uint8_t* fRow;
    const uint8_t* fSeed;
    size_t fLast;
    TWriter& fOut;
    uint32_t fRowLast;
    uint32_t fSeedLast;
    uint32_t fCache = kWhite;
};

template <class TWriter> size_t AColorRowEncoder<TWriter>::SkipUnchanged(size_t p) const {
    // Eight pixels are three words: exact equality of the words is enough to skip them.
    while (fLast - p >= 8) {
        const uint8_t* r = fRow + 3 * p;
        const uint8_t* s = fSeed + 3 * p;
        if (LoadWord(r) != LoadWord(s) || LoadWord(r + 8) != LoadWord(s + 8) ||
            LoadWord(r + 16) != LoadWord(s + 16))
            break;
        p += 8;
    }
    while (p < fLast && PixelWord(fRow + 3 * p) == PixelWord(fSeed + 3 * p))
        ++p;
    return p;
}

template <class TWriter> Source AColorRowEncoder<TWriter>::ChooseSource(uint32_t c, size_t i) {
    if (c == fCache)
        return kCached;
    if (c == SeedAt(i + 1))
        return kNorthEast;
    if (i > 0 && c == RowAt(i - 1))
        return kWest;
    fCache = c;
    return kNew;
}

template <class TWriter> inline size_t AColorRowEncoder<TWriter>::BeginCommand(size_t seedCount) {
    const size_t position = fOut.Position();
    fOut.Put(0);
    if (seedCount >= 3)
        fOut.PutExtension(seedCount - 3);
    return position;
}

template <class TWriter>
inline void AColorRowEncoder<TWriter>::EndCommand(size_t position, bool run, Source source, size_t seedCount,
                                                  size_t count) {
    const size_t countField = run ? std::min<size_t>(count - 2, 7) : std::min<size_t>(count - 1, 7);
    fOut.PatchAt(position, static_cast<uint8_t>((run ? 0x80 : 0) | (source << 5) |
                                                (std::min<size_t>(seedCount, 3) << 3) | countField));
}

template <class TWriter> inline void AColorRowEncoder<TWriter>::WritePixelCode(size_t k) {
    const uint8_t* p = fRow + 3 * k;
    const uint8_t* s = fSeed + 3 * k;
    const int dR = int(p[0]) - int(s[0]);
    const int dG = int(p[1]) - int(s[1]);
    const int dB = int(p[2] & 0xFE) - int(s[2] & 0xFE);
    if constexpr (std::is_same_v<TWriter, AUncheckedWriter>) {
        // Photographs mix both codes at random: both are made and one is chosen without a branch.
        const bool small = (unsigned(dR + 16) < 32) & (unsigned(dG + 16) < 32) & (unsigned(dB + 32) <= 62);
        const uint32_t delta =
            0x8000u | (unsigned(dR & 31) << 10) | (unsigned(dG & 31) << 5) | unsigned((dB / 2) & 31);
        const uint32_t whole = (uint32_t(p[0]) << 15) | (uint32_t(p[1]) << 7) | (p[2] >> 1);
        const uint32_t code = small ? delta << 16 : whole << 8;
        const uint8_t bytes[4] = {uint8_t(code >> 24), uint8_t(code >> 16), uint8_t(code >> 8), 0};
        fOut.PutPrefix(bytes, small ? 2 : 3);
        return;
    }
    if (unsigned(dR + 16) < 32 && unsigned(dG + 16) < 32 && unsigned(dB + 32) <= 62) {
        const unsigned delta =
            0x8000u | (unsigned(dR & 31) << 10) | (unsigned(dG & 31) << 5) | unsigned((dB / 2) & 31);
        fOut.Put(static_cast<uint8_t>(delta >> 8));
        fOut.Put(static_cast<uint8_t>(delta));
        return;
    }
    const uint32_t whole = (uint32_t(p[0]) << 15) | (uint32_t(p[1]) << 7) | (p[2] >> 1);
    fOut.Put(static_cast<uint8_t>(whole >> 16));
    fOut.Put(static_cast<uint8_t>(whole >> 8));
    fOut.Put(static_cast<uint8_t>(whole));
}

template <class TWriter>
void AColorRowEncoder<TWriter>::WriteRun(size_t seedCount, Source source, size_t i, size_t count) {
    const size_t position = BeginCommand(seedCount);
    if (source == kNew)
        WritePixelCode(i);
    if (count >= 9)
        fOut.PutExtension(count - 9);
    EndCommand(position, true, source, seedCount, count);
}

template <class TWriter>
size_t AColorRowEncoder<TWriter>::WriteLiteral(size_t seedCount, Source source, size_t i) {
    // Pixel numbers count from 1 at the first pixel, sent or not; a count byte follows pixel 8 and,
    // while the previous one was 255, every 255 pixels after it. Its value needs the whole count,
    // so a place is kept for it.
    const size_t position = BeginCommand(seedCount);
    // Once the next count byte is due, the one before it is known to be 255: only the last one
    // waits for the count.
    bool pending = false;
    size_t pendingAt = 0;
    size_t nextCountByte = 8;
    size_t n = 1;
    if (source == kNew)
        WritePixelCode(i);
    auto take = [&](size_t k) __attribute__((always_inline)) {
        ++n;
        WritePixelCode(k);
        if (n == nextCountByte) {
            if (pending)
                fOut.PatchAt(pendingAt, 255);
            pending = true;
            pendingAt = fOut.Position();
            fOut.Put(0);
            nextCountByte += 255;
        }
    };
    size_t k = i + 1;
    uint32_t pk = RowAt(k);
    while (k < fLast) {
        // Before the last pixel nothing is compared with it: it is taken whatever it holds.
        const uint32_t next = RowAt(k + 1);
        const bool nextDiffers = k + 1 == fLast || pk != next;
        if (!nextDiffers || pk == SeedAt(k) || pk == SeedAt(k + 1) || pk == fCache)
            break;
        take(k);
        ++k;
        pk = next;
    }
    size_t end = k;
    if (k == fLast) {
        take(fLast);
        end = fLast + 1;
    }
    EndCommand(position, false, source, seedCount, n);
    if (pending)
        fOut.PatchAt(pendingAt, static_cast<uint8_t>(n - (nextCountByte - 255)));
    return end;
}

template <class TWriter> void AColorRowEncoder<TWriter>::Run() {
    size_t p = 0;
    while (p <= fLast && !fOut.Overflowed()) {
        const size_t i = SkipUnchanged(p);
        const size_t seedCount = i - p;
        if (i == fLast) {
            // The cache is not consulted here: this is the row's final command.
            if (fRowLast != fSeedLast) {
                const size_t position = BeginCommand(seedCount);
                WritePixelCode(fLast);
                EndCommand(position, false, kNew, seedCount, 1);
            }
            return;
        }
        const uint32_t c = PixelWord(fRow + 3 * i);
        size_t end = i + 1;
        while (end < fLast && PixelWord(fRow + 3 * end) == c)
            ++end;
        const Source source = ChooseSource(c, i);
        if (end - i >= 2) {
            if (end == fLast && fRowLast == c)
                ++end;
            WriteRun(seedCount, source, i, end - i);
        } else {
            end = WriteLiteral(seedCount, source, i);
        }
        p = end;
    }
}

std::optional<color_row_fast::Analysis> FastAnalysis(ColorRowPath path) {
    switch (path) {
    case ColorRowPath::kBitmaps:
        return color_row_fast::Analysis::kScalar;
    case ColorRowPath::kAvx2:
        return color_row_fast::Analysis::kAvx2;
    case ColorRowPath::kAvx512:
        return color_row_fast::Analysis::kAvx512;
    default:
        return std::nullopt;
    }
}

// The bitmaps made one pixel at a time cost more than they save: without SIMD photographs too are
// coded pixel by pixel.
ColorRowPath FastestBitmapPath() {
    for (ColorRowPath path : {ColorRowPath::kAvx512, ColorRowPath::kAvx2})
        if (ColorRowPathAvailable(path))
            return path;
    return ColorRowPath::kPortable;
}

std::atomic<ColorRowPath> gPathInUse{ColorRowPath::kAutomatic};

// Whether a row looks like a photograph to the coder: many of 32 pixels spread over it differ from
// their seed and from their right neighbour, so that commands come every few pixels. Text and white
// rows, mostly equal to their seed or in runs, are coded faster pixel by pixel.
bool LooksDense(const uint8_t* row, const uint8_t* seed, size_t pixels) {
    constexpr size_t kSamples = 32, kDense = 10;
    if (pixels < 2 * kSamples)
        return false;
    // Each sample reads its pixel's and its neighbour's four bytes: both lie before the last pixel.
    const size_t step = (pixels - 2) / kSamples;
    size_t dense = 0;
    for (size_t k = 0; k < kSamples * step; k += step)
        dense += PixelWord(row + 3 * k) != PixelWord(seed + 3 * k) &&
                 PixelWord(row + 3 * k) != PixelWord(row + 3 * k + 3);
    return dense >= kDense;
}

} // namespace

bool ColorRowPathAvailable(ColorRowPath path) {
    const auto analysis = FastAnalysis(path);
    return !analysis || color_row_fast::AnalysisAvailable(*analysis);
}

bool UseColorRowPath(ColorRowPath path) {
    if (!ColorRowPathAvailable(path))
        return false;
    gPathInUse.store(path, std::memory_order_relaxed);
    return true;
}

ColorRowPath CurrentColorRowPath() {
    return gPathInUse.load(std::memory_order_relaxed);
}

uint16_t EncodeColorDelta(const uint8_t* pixel, const uint8_t* seed) {
    const int dR = int(pixel[0]) - int(seed[0]);
    const int dG = int(pixel[1]) - int(seed[1]);
    const int dB = int(pixel[2] & 0xFE) - int(seed[2] & 0xFE);
    if (dR < -16 || dR > 15 || dG < -16 || dG > 15 || dB < -32 || dB > 30)
        return 0;
    return static_cast<uint16_t>(0x8000 | ((dR & 31) << 10) | ((dG & 31) << 5) | ((dB / 2) & 31));
}

std::optional<size_t> EncodeColorRow(const uint8_t* row, const uint8_t* seed, uint8_t* out, size_t capacity,
                                     size_t length, size_t bytesPerPixel) {
    if (bytesPerPixel != 3)
        return std::nullopt;
    const size_t pixels = length / 3;
    if (pixels == 0)
        return 0;
    if (!row || !seed)
        return std::nullopt;
    if (out && capacity / 4 > pixels) {
        ColorRowPath path = CurrentColorRowPath();
        if (path == ColorRowPath::kAutomatic) {
            static const ColorRowPath fastest = FastestBitmapPath();
            path = LooksDense(row, seed, pixels) ? fastest : ColorRowPath::kPortable;
        }
        const auto analysis = FastAnalysis(path);
        if (analysis && capacity - 4 * pixels >= color_row_fast::kSlack)
            return color_row_fast::Encode(row, seed, pixels, out, *analysis);
        AUncheckedWriter writer(out);
        AColorRowEncoder<AUncheckedWriter>(row, seed, pixels, writer).Run();
        return writer.Written();
    }
    ARowWriter writer(out, capacity);
    AColorRowEncoder<ARowWriter>(row, seed, pixels, writer).Run();
    return writer.Result();
}
