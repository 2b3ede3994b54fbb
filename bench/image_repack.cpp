// The image stage's pixel repackers on a 2,400 x 3,000 photo (an A4 page at about 290 dpi), beside
// OpenCV's mixChannels making the same bytes: 24 to 32 bits a pixel with the first byte left zero,
// and 32 to 24 dropping it. Each peer's result is compared with the repacker's before it is timed.

#include "AImage.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Times four loops over one fixed pseudo-random image. Rgb() builds the 24-bit pixels on first use
// and Xrgb() expands them once to 32 bits; the benchmarks only read both. The OpenCV cases convert
// once and compare bytes before their timed loop, so a mismatch ends the case without a time. All
// four report throughput in bytes of the 24-bit image, so their rates compare directly.
constexpr int kWidth = 2400, kHeight = 3000;

const std::vector<UInt8>& Rgb() {
    static const std::vector<UInt8> pixels = [] {
        std::vector<UInt8> out(static_cast<size_t>(kWidth) * kHeight * 3);
        uint32_t state = 12345;
        for (UInt8& v : out) {
            // The multiplication wraps modulo 2^32. The top byte is taken because the low bits of
            // such a generator repeat quickly: with an odd multiplier and increment the lowest
            // just alternates.
            state = state * 1664525u + 1013904223u;
            v = static_cast<UInt8>(state >> 24);
        }
        return out;
    }();
    return pixels;
}

// Makes one call per row and passes the count in pixels, not bytes. Expanding, row 1 is read from
// byte 7,200 and written at byte 9,600.
void Repack(void (*repacker)(const UInt8*, UInt8*, size_t), const UInt8* source, UInt8* destination,
            int sourcePixelBytes, int destinationPixelBytes) {
    for (int y = 0; y < kHeight; ++y)
        repacker(source + static_cast<size_t>(y) * kWidth * sourcePixelBytes,
                 destination + static_cast<size_t>(y) * kWidth * destinationPixelBytes, kWidth);
}

// OpenCV: channel 0 of the destination comes from no source channel, so it is filled with zero.
void MixTo32(const cv::Mat& rgb, cv::Mat& xrgb) {
    const int pairs[] = {-1, 0, 0, 1, 1, 2, 2, 3};
    cv::mixChannels(&rgb, 1, &xrgb, 1, pairs, 4);
}

void MixTo24(const cv::Mat& xrgb, cv::Mat& rgb) {
    // Source channel 0 is in no pair, so it is dropped: (0, 10, 20, 30) becomes (10, 20, 30).
    const int pairs[] = {1, 0, 2, 1, 3, 2};
    cv::mixChannels(&xrgb, 1, &rgb, 1, pairs, 3);
}

// Must be called before the timed loop: after SkipWithError that loop runs no iterations.
void Check(bool same, benchmark::State& state) {
    if (!same)
        state.SkipWithError("the peer's bytes differ from the repacker's");
}

void BM_Repack24To32(benchmark::State& state) {
    std::vector<UInt8> out(static_cast<size_t>(kWidth) * kHeight * 4);
    for (auto _ : state) {
        Repack(AImageRepack24To32, Rgb().data(), out.data(), 3, 4);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Rgb().size()));
}

void BM_OpenCVMixTo32(benchmark::State& state) {
    // Wraps the shared pixels without copying. The constructor wants a non-const pointer, but the
    // image is only a source here.
    const cv::Mat rgb(kHeight, kWidth, CV_8UC3, const_cast<UInt8*>(Rgb().data()));
    cv::Mat xrgb(kHeight, kWidth, CV_8UC4);
    std::vector<UInt8> ours(static_cast<size_t>(kWidth) * kHeight * 4);
    Repack(AImageRepack24To32, Rgb().data(), ours.data(), 3, 4);
    MixTo32(rgb, xrgb);
    // One memcmp covers the image because a Mat allocated whole has no padding between rows.
    Check(std::memcmp(xrgb.data, ours.data(), ours.size()) == 0, state);
    for (auto _ : state) {
        MixTo32(rgb, xrgb);
        benchmark::DoNotOptimize(xrgb.data);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Rgb().size()));
}

const std::vector<UInt8>& Xrgb() {
    static const std::vector<UInt8> pixels = [] {
        std::vector<UInt8> out(static_cast<size_t>(kWidth) * kHeight * 4);
        Repack(AImageRepack24To32, Rgb().data(), out.data(), 3, 4);
        return out;
    }();
    return pixels;
}

void BM_Repack32To24(benchmark::State& state) {
    std::vector<UInt8> out(Rgb().size());
    for (auto _ : state) {
        Repack(AImageRepack32To24, Xrgb().data(), out.data(), 4, 3);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Rgb().size()));
}

void BM_OpenCVMixTo24(benchmark::State& state) {
    const cv::Mat xrgb(kHeight, kWidth, CV_8UC4, const_cast<UInt8*>(Xrgb().data()));
    cv::Mat rgb(kHeight, kWidth, CV_8UC3);
    MixTo24(xrgb, rgb);
    // Xrgb() was expanded from Rgb(), so dropping the first byte must give Rgb() back.
    Check(std::memcmp(rgb.data, Rgb().data(), Rgb().size()) == 0, state);
    for (auto _ : state) {
        MixTo24(xrgb, rgb);
        benchmark::DoNotOptimize(rgb.data);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Rgb().size()));
}

} // namespace

BENCHMARK(BM_Repack24To32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCVMixTo32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Repack32To24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCVMixTo24)->Unit(benchmark::kMillisecond);
