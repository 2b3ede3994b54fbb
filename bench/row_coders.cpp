// Throughput of the black (method 9) and colour row coders on bands of a 600 dpi A4 page, each row
// coded against the previous one as the PDL generator does. The "MB" rate counts megabytes of raster in.
#include "render/AMode9Compression.h"
#include "render/ColorRowCoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Synthetic page content is built into a band of rows, and the two benchmarks push those rows
// through the coders into one reused output buffer. MakeBand fills the black and the colour plane
// together from a fixed random seed, so repeated runs code the same bytes. The timed loops walk
// the band with a seed pointer that starts at a blank row and then follows the row just coded.
// SetRates comes after the loop, when the iteration count is final.
constexpr size_t kWidth = 4960; // pixels
constexpr size_t kRows = 64;

// The order matters: benchmark arguments are these numbers cast back to Content, so reordering
// changes what an argument measures.
enum Content { kText, kPhoto, kBlank, kRamp };

struct Band {
    std::vector<std::vector<uint8_t>> black; // 1 bit a pixel, set = ink
    std::vector<std::vector<uint8_t>> color; // RGB
};

// Text: lines of glyph cells whose strokes repeat over a few rows; photo: smooth gradients with
// sensor noise and a dithered black plane; blank: white; ramp: a noiseless blend, across and down.
Band MakeBand(Content content) {
    std::mt19937 rng(42);
    Band band;
    for (size_t y = 0; y < kRows; ++y) {
        std::vector<uint8_t> black((kWidth + 7) / 8, 0), color(3 * kWidth, 255);
        for (size_t x = 0; x < kWidth; ++x) {
            bool ink = false;
            uint8_t r = 255, g = 255, b = 255;
            if (content == kText) {
                // A text line takes 48 rows, the last 16 empty, and a cell 28 columns, the last 6
                // empty. Row 50 is thus row 2 of the second line.
                const size_t line = y % 48, cell = x / 28;
                if (line < 32 && x % 28 < 22 && x > 300 && x < kWidth - 300) {
                    // Dividing by 4 keeps the hash the same for four rows, so a row often equals
                    // its seed. The column picks the bit; columns 16 to 21 of a cell reuse bits 0
                    // to 5.
                    const uint32_t h = uint32_t(cell * 2654435761u) ^ uint32_t((line / 4) * 40503u);
                    ink = (h >> ((x % 28) % 16)) & 1;
                }
                if (ink)
                    r = g = b = (cell % 17 == 0) ? 0x20 : 0;
                if (ink && cell % 23 == 0)
                    r = 200, g = 0, b = 0;
            } else if (content == kPhoto) {
                const int noise = int(rng() % 7) - 3;
                r = uint8_t(std::clamp(int(x * 255 / kWidth) + noise, 0, 255));
                g = uint8_t(std::clamp(int(y * 4 % 256) + noise, 0, 255));
                b = uint8_t(std::clamp(int((x + y) / 24 % 256) - noise, 0, 255));
                // Darker red means more ink: at r = 55 about 200 of 256 draws set the bit, at r =
                // 255 none does.
                ink = int(rng() & 255) < 255 - r;
            } else if (content == kRamp) {
                // No clamp is needed: r runs from 0 to 254 and g from 255 down to 129. Ink stays
                // false, so the black plane of a ramp equals that of a blank page.
                r = uint8_t(x * 255 / kWidth);
                g = uint8_t(255 - y * 2);
                b = uint8_t((x + 2 * y) * 255 / (kWidth + 2 * kRows));
            }
            // The leftmost pixel is the top bit of its byte: x = 10 sets 0x20 in byte 1.
            if (ink)
                black[x / 8] |= uint8_t(0x80 >> (x % 8));
            color[3 * x] = r;
            color[3 * x + 1] = g;
            color[3 * x + 2] = b;
        }
        band.black.push_back(std::move(black));
        band.color.push_back(std::move(color));
    }
    return band;
}

void SetRates(benchmark::State& state, size_t bytesPerBand) {
    const double bytes = double(state.iterations()) * double(bytesPerBand);
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["MB"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

void BM_Mode9(benchmark::State& state) {
    const Band band = MakeBand(Content(state.range(0)));
    const size_t rowBytes = band.black[0].size();
    std::vector<uint8_t> out(AMode9Compression::MaxCompressedSize(rowBytes));
    const std::vector<uint8_t> blankSeed(rowBytes, 0);
    AMode9Compression coder;
    for (auto _ : state) {
        // Starting again from the blank row makes each iteration code the same 64 pairs of rows.
        const uint8_t* seed = blankSeed.data();
        for (const auto& row : band.black) {
            benchmark::DoNotOptimize(coder.Compress(row.data(), rowBytes, seed, out.data(), out.size()));
            // The seed points into the band itself, so the rows must stay unchanged while the loop
            // runs.
            seed = row.data();
        }
        benchmark::ClobberMemory();
    }
    SetRates(state, rowBytes * kRows);
}

void BM_Color(benchmark::State& state) {
    const auto path = ColorRowPath(state.range(1));
    // EncodeColorRow takes no path argument, so the path has to be selected before the first row
    // is coded.
    if (!UseColorRowPath(path)) {
        state.SkipWithError("this processor cannot run that path");
        return;
    }
    const Band band = MakeBand(Content(state.range(0)));
    const size_t rowBytes = band.color[0].size();
    std::vector<uint8_t> out(ColorRowMaxEncodedSize(rowBytes));
    // White is 255 in the RGB rows, where the black plane uses 0 for no ink.
    const std::vector<uint8_t> blankSeed(rowBytes, 255);
    for (auto _ : state) {
        const uint8_t* seed = blankSeed.data();
        for (const auto& row : band.color) {
            benchmark::DoNotOptimize(EncodeColorRow(row.data(), seed, out.data(), out.size(), rowBytes));
            seed = row.data();
        }
        benchmark::ClobberMemory();
    }
    SetRates(state, rowBytes * kRows);
    // The coded size is summed in an extra pass, so the addition stays out of the timed loop. A
    // row without a result adds 0.
    size_t coded = 0;
    const uint8_t* seed = blankSeed.data();
    for (const auto& row : band.color) {
        coded += EncodeColorRow(row.data(), seed, out.data(), out.size(), rowBytes).value_or(0);
        seed = row.data();
    }
    state.counters["out/pixel"] = double(coded) / double(kRows * kWidth);
    // Inverting the rate gives seconds per pixel, which the console shows with an SI suffix: 1 ms
    // for a band of 317,440 pixels reads as about 3.15n.
    state.counters["ns/pixel"] = benchmark::Counter(
        double(kRows * kWidth), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void ContentArgs(benchmark::internal::Benchmark* b) {
    b->ArgName("content");
    for (int c : {kText, kPhoto, kBlank, kRamp})
        b->Arg(c);
}

void ColorArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"content", "path"});
    for (int c : {kText, kPhoto, kBlank, kRamp})
        for (ColorRowPath path : {ColorRowPath::kPortable, ColorRowPath::kBitmaps, ColorRowPath::kAvx2,
                                  ColorRowPath::kAvx512, ColorRowPath::kAutomatic})
            b->Args({c, int(path)});
}

} // namespace

// content: 0 text, 1 photo, 2 blank, 3 ramp; path: 0 portable, 1 bitmaps, 2 AVX2, 3 AVX-512, 4 automatic (the
// default)
BENCHMARK(BM_Mode9)->Apply(ContentArgs);
BENCHMARK(BM_Color)->Apply(ColorArgs);
