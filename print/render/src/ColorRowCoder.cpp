#include "render/ColorRowCoder.h"

#include "ARowWriter.h"

#include <algorithm>

namespace {

enum Source : uint8_t { kNew = 0, kWest = 1, kNorthEast = 2, kCached = 3 };

// Compared value of the pixel at `p`: R, G and the upper seven bits of B.
inline uint32_t Pixel(const uint8_t* p) {
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | (p[2] & 0xFEu);
}

constexpr uint32_t kWhite = 0xFFFFFE;

class AColorRowEncoder {
public:
    AColorRowEncoder(const uint8_t* row, const uint8_t* seed, size_t pixels, ARowWriter& out)
        : fRow(row), fSeed(seed), fLast(pixels - 1), fOut(out) {}

    void Run();

private:
    uint32_t RowAt(size_t k) const { return Pixel(fRow + 3 * k); }
    uint32_t SeedAt(size_t k) const { return Pixel(fSeed + 3 * k); }

    // First pixel at or after `p` that differs from the seed. The last pixel always counts as
    // differing here: whether it is sent is decided on its own.
    size_t SkipUnchanged(size_t p) const;
    Source ChooseSource(uint32_t c, size_t i);
    void WriteCommand(bool run, Source source, size_t seedCount, size_t count);
    void WritePixelCode(size_t k);
    void WriteRun(size_t seedCount, Source source, size_t i, size_t count);
    void WriteLiteral(size_t seedCount, Source source, size_t i, size_t count);

    const uint8_t* fRow;
    const uint8_t* fSeed;
    size_t fLast;
    ARowWriter& fOut;
    uint32_t fCache = kWhite;
};

size_t AColorRowEncoder::SkipUnchanged(size_t p) const {
    // Eight pixels are three words: exact equality of the words is enough to skip them.
    while (fLast - p >= 8) {
        const uint8_t* r = fRow + 3 * p;
        const uint8_t* s = fSeed + 3 * p;
        if (LoadWord(r) != LoadWord(s) || LoadWord(r + 8) != LoadWord(s + 8) ||
            LoadWord(r + 16) != LoadWord(s + 16))
            break;
        p += 8;
    }
    while (p < fLast && RowAt(p) == SeedAt(p))
        ++p;
    return p;
}

Source AColorRowEncoder::ChooseSource(uint32_t c, size_t i) {
    if (c == fCache)
        return kCached;
    if (c == SeedAt(i + 1))
        return kNorthEast;
    if (i > 0 && c == RowAt(i - 1))
        return kWest;
    fCache = c;
    return kNew;
}

void AColorRowEncoder::WriteCommand(bool run, Source source, size_t seedCount, size_t count) {
    const size_t countField = run ? std::min<size_t>(count - 2, 7) : std::min<size_t>(count - 1, 7);
    fOut.Put(static_cast<uint8_t>((run ? 0x80 : 0) | (source << 5) | (std::min<size_t>(seedCount, 3) << 3) |
                                  countField));
    if (seedCount >= 3)
        fOut.PutExtension(seedCount - 3);
}

void AColorRowEncoder::WritePixelCode(size_t k) {
    const uint8_t* p = fRow + 3 * k;
    if (uint16_t delta = EncodeColorDelta(p, fSeed + 3 * k)) {
        fOut.Put(static_cast<uint8_t>(delta >> 8));
        fOut.Put(static_cast<uint8_t>(delta));
        return;
    }
    const uint32_t whole = (uint32_t(p[0]) << 15) | (uint32_t(p[1]) << 7) | (p[2] >> 1);
    fOut.Put(static_cast<uint8_t>(whole >> 16));
    fOut.Put(static_cast<uint8_t>(whole >> 8));
    fOut.Put(static_cast<uint8_t>(whole));
}

void AColorRowEncoder::WriteRun(size_t seedCount, Source source, size_t i, size_t count) {
    WriteCommand(true, source, seedCount, count);
    if (source == kNew)
        WritePixelCode(i);
    if (count >= 9)
        fOut.PutExtension(count - 9);
}

void AColorRowEncoder::WriteLiteral(size_t seedCount, Source source, size_t i, size_t count) {
    WriteCommand(false, source, seedCount, count);
    // Pixel numbers count from 1 at the first pixel, sent or not; a count byte follows pixel 8 and,
    // while the previous one was 255, every 255 pixels after it.
    for (size_t n = 1; n <= count; ++n) {
        if (n > 1 || source == kNew)
            WritePixelCode(i + n - 1);
        if (n >= 8 && (n - 8) % 255 == 0)
            fOut.Put(static_cast<uint8_t>(std::min<size_t>(count - n, 255)));
    }
}

void AColorRowEncoder::Run() {
    size_t p = 0;
    while (p <= fLast && !fOut.Overflowed()) {
        const size_t i = SkipUnchanged(p);
        const size_t seedCount = i - p;
        if (i == fLast) {
            // The cache is not consulted here: this is the row's final command.
            if (RowAt(fLast) != SeedAt(fLast))
                WriteLiteral(seedCount, kNew, fLast, 1);
            return;
        }
        const uint32_t c = RowAt(i);
        size_t end = i + 1;
        while (end < fLast && RowAt(end) == c)
            ++end;
        if (end - i >= 2) {
            const Source source = ChooseSource(c, i);
            if (end == fLast && RowAt(fLast) == c)
                ++end;
            WriteRun(seedCount, source, i, end - i);
        } else {
            const Source source = ChooseSource(c, i);
            size_t k = i + 1;
            while (k < fLast) {
                const uint32_t pk = RowAt(k);
                // Before the last pixel nothing is compared with it: it is taken whatever it holds.
                const bool nextDiffers = k + 1 == fLast || pk != RowAt(k + 1);
                if (!nextDiffers || pk == SeedAt(k) || pk == SeedAt(k + 1) || pk == fCache)
                    break;
                ++k;
            }
            end = k == fLast ? fLast + 1 : k;
            WriteLiteral(seedCount, source, i, end - i);
        }
        p = end;
    }
}

} // namespace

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
    ARowWriter writer(out, capacity);
    AColorRowEncoder(row, seed, pixels, writer).Run();
    return writer.Result();
}
