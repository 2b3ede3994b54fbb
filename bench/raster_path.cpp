// The raster page path over a US Letter page at 600 dpi: the same raster read alone, and read
// with extraction and band conversion. Compare the rows per second of the two in one run.
// ExtractPhoto/level: the RGBW extraction alone (black plane at 600 dpi, RGB colour at 300 dpi)
// over a strip of photo rows, with the kernels of each level this processor runs (0 plain, 1 SSE2,
// 2 AVX2, 3 AVX-512); ExtractText/level the same over a strip of text rows.
#include "render/AExtractionKernels.h"
#include "render/ARasterConverter.h"
#include "render/ARasterFormatFactory.h"
#include "render/ARasterStream.h"

#include <benchmark/benchmark.h>

#include <cups/raster.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Measures the page path at two depths. ReadAlone and Convert both go through a temporary raster
// file, written once per colour layout, and both count rows, so the gap between their rates is the
// cost of the stream and converter. Extract leaves out files and streams: it builds one strip in
// memory and calls the target format's Convert directly with a forced kernel level. The page is
// 8.5 by 11 inches at 600 dpi, which gives 5,100 by 6,600 pixels.
constexpr unsigned kWidth = 5100, kHeight = 6600;

// Gives the converter constant answers for a single-sided Letter page with every resolution at 600
// dpi. It keeps a plain pointer to the format, so the format must outlive it; Convert ensures that
// by declaring the shared pointer first.
class ALetterInfo : public IRasterConverterInfo {
public:
    explicit ALetterInfo(IRasterFormat* format) : fFormat(format) {}
    IRasterFormat* GetRasterFormat() override { return fFormat; }
    bool CanSkipWhiteSpace() override { return true; }
    int32_t GetSlope() override { return 0; }
    int32_t GetIntercept() override { return 0; }
    AResolution GetRendererColorResolution() override { return {600, 600}; }
    AResolution GetRendererBlackResolution() override { return {600, 600}; }
    AResolution GetInputResolution() override { return {600, 600}; }
    DCMediaSizeRect GetExtraSkipInfo() override { return {48, 0, 0, 0}; }
    // In points, 72 to the inch: 792 is 11 inches and 612 is 8.5.
    DCMediaSizeRect GetPageRect() override { return {0, 0, 792, 612}; }
    DCMediaSizeRect GetPaperRect() override { return {0, 0, 792, 612}; }
    DCMediaSizeRect GetMediaTypeMargins() override { return {}; }
    DCMediaSizeRect GetOversprayInfo() override { return {}; }
    bool IsDuplex() override { return false; }
    bool IsTumble() override { return false; }
    int64_t GetBandHeight() override { return 64; }
    int64_t GetBandHeightMultiply() override { return 8; }
    int64_t GetUnpaddingMultiplierForInputBandWidth() override { return 8; }

private:
    IRasterFormat* fFormat;
};

// Text-like black stripes, colour blocks and grey: every plane has work.
std::string MakeRaster(cups_cspace_t space, unsigned components) {
    // The process id keeps concurrent runs apart, and the component count keeps the RGBW and RGB
    // files of one run apart.
    std::string path =
        "/tmp/bench_raster_path_" + std::to_string(getpid()) + "_" + std::to_string(components) + ".ras";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Written compressed, so the read benchmarks include decompression.
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE_COMPRESSED);
    cups_page_header2_t header;
    // Every header field not set below must be zero rather than stack contents.
    std::memset(&header, 0, sizeof(header));
    header.cupsWidth = kWidth;
    header.cupsHeight = kHeight;
    header.cupsColorSpace = space;
    header.cupsBitsPerColor = 8;
    header.cupsBitsPerPixel = 8 * components;
    header.cupsBytesPerLine = kWidth * components;
    header.HWResolution[0] = header.HWResolution[1] = 600;
    cupsRasterWriteHeader2(raster, &header);
    std::vector<unsigned char> row(header.cupsBytesPerLine);
    for (unsigned y = 0; y < kHeight; ++y) {
        std::memset(row.data(), 255, row.size());
        for (unsigned x = 0; x < kWidth; ++x) {
            unsigned char* p = row.data() + x * components;
            // Black falls in 40 rows out of every 120 and 25 pixels out of every 100: rows 0 to 39
            // and 120 to 159, columns 25 to 49 and 125 to 149. In RGBW only the W byte goes to 0
            // and the colour bytes stay 255; in RGB all three go to 0.
            if ((y / 40) % 3 == 0 && (x / 25) % 4 == 1) {
                if (components == 4)
                    p[3] = 0;
                else
                    p[0] = p[1] = p[2] = 0;
            } else if (y > 3000 && y < 4000 && x > 1000 && x < 4000) {
                // The casts keep the low byte, so both ramps restart every 256 pixels. The third
                // byte stays 255 from the row fill.
                p[0] = static_cast<unsigned char>(x);
                p[1] = static_cast<unsigned char>(y);
            } else if (components == 4 && y > 5000 && x < 2000) {
                p[3] = 128;
            }
        }
        cupsRasterWritePixels(raster, row.data(), header.cupsBytesPerLine);
    }
    cupsRasterClose(raster);
    close(fd);
    return path;
}

// A raster file made on first use and removed at exit.
struct ARasterFile {
    explicit ARasterFile(std::string made) : path(std::move(made)) {}
    ~ARasterFile() { unlink(path.c_str()); }
    std::string path;
};

// The static makes the file on the first call. Callers pass the result as an argument, so the file
// is written before any timed loop begins.
const std::string& RGBWRaster() {
    static ARasterFile file(MakeRaster(CUPS_CSPACE_RGBW, 4));
    return file.path;
}

const std::string& RGBRaster() {
    static ARasterFile file(MakeRaster(CUPS_CSPACE_RGB, 3));
    return file.path;
}

// The baseline for Convert. The file is opened again in each iteration because a raster is read
// forward once.
void ReadAlone(benchmark::State& state, const std::string& path) {
    std::vector<unsigned char> rows;
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY);
        cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
        cups_page_header2_t header;
        cupsRasterReadHeader2(raster, &header);
        rows.resize(static_cast<size_t>(header.cupsBytesPerLine) * 128);
        for (unsigned y = 0; y < header.cupsHeight; y += 128) {
            // 6,600 rows make 51 blocks of 128 and a last one of 72.
            unsigned n = std::min(128u, header.cupsHeight - y);
            benchmark::DoNotOptimize(cupsRasterReadPixels(raster, rows.data(), n * header.cupsBytesPerLine));
        }
        cupsRasterClose(raster);
        close(fd);
    }
    // Items are rows, as in Convert, so the two rates can be set side by side.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kHeight);
}

void Convert(benchmark::State& state, const std::string& path, IRasterFormat::RasterDataFormat target) {
    ASharedPtr<IRasterFormat> format(ARasterFormatFactory::Instance().CreateById(target));
    ALetterInfo info(format.Get());
    ASharedPtr<IRasterConverter> converter(ARasterConverter::Create());
    int devNull = open("/dev/null", O_WRONLY);
    // Keeps the real standard error so it can be put back after the loop; without that, later
    // messages of the whole process would be lost.
    int savedErr = dup(2);
    dup2(devNull, 2); // the page's DEBUG lines
    uint64_t bands = 0;
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY);
        ASharedPtr<ARasterStream> stream(ARasterStream::Create(1, fd, false));
        stream->Open();
        stream->NextPage();
        // The stream must be open and on its page before the converter begins.
        converter->BeginPage(&info, stream.Get());
        while (!converter->IsPageComplete())
            bands += converter->ConvertNextStrip().size();
        // The converter was given a plain pointer to the stream, so the page is ended before the
        // stream is released, and the descriptor is closed last.
        converter->EndPage(false);
        stream.Reset();
        close(fd);
    }
    dup2(savedErr, 2);
    close(savedErr);
    close(devNull);
    benchmark::DoNotOptimize(bands);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kHeight);
}

void BM_ReadRGBWAlone(benchmark::State& state) {
    ReadAlone(state, RGBWRaster());
}
void BM_ConvertRGBWToXRGB32K1(benchmark::State& state) {
    Convert(state, RGBWRaster(), IRasterFormat::RasterFormat_XRGB32_K1);
}
void BM_ConvertRGBWToRGB24K1(benchmark::State& state) {
    Convert(state, RGBWRaster(), IRasterFormat::RasterFormat_RGB24_K1);
}
void BM_ReadRGBAlone(benchmark::State& state) {
    ReadAlone(state, RGBRaster());
}
void BM_ConvertRGBToRGB24(benchmark::State& state) {
    Convert(state, RGBRaster(), IRasterFormat::RasterFormat_RGB24);
}

// A strip of 128 RGBW rows of a Letter page: photo rows (every W grey, a few black or white), or
// text rows (white with black stripes).
void Extract(benchmark::State& state, bool photo) {
    const auto level = static_cast<EExtractionKernelLevel>(state.range(0));
    // A level this processor lacks is reported as an error instead of being timed with other
    // kernels under its name.
    if (!ForceExtractionKernelLevel(level))
        return state.SkipWithError("this processor cannot run that level");
    constexpr uint64_t kRows = 128;
    std::vector<uint8_t> source(kWidth * 4 * kRows);
    // A fixed seed gives every level the same pixels, so their times are comparable.
    std::mt19937 random(3);
    for (uint64_t i = 0; i < kWidth * kRows; ++i) {
        uint8_t* p = source.data() + 4 * i;
        const uint64_t x = i % kWidth, y = i / kWidth;
        if (photo) {
            const unsigned r = random();
            p[0] = uint8_t(r), p[1] = uint8_t(r >> 8), p[2] = uint8_t(r >> 16);
            // The top byte of the draw becomes W: 0 to 7 turn into 0 (about 3% of pixels), 251 to
            // 255 turn into 255 (about 2%), and the rest stay as they are. So 3 becomes 0, 100
            // stays and 252 becomes 255.
            p[3] = (r >> 24) < 8 ? 0 : (r >> 24) > 250 ? 255 : uint8_t(r >> 24);
        } else {
            p[0] = p[1] = p[2] = 255;
            // Stripes are 8 rows high here, not 40 as in the file, so a 128-row strip holds six
            // black groups, 48 rows in all, with white rows between them.
            p[3] = (y / 8) % 3 == 0 && (x / 25) % 4 == 1 ? 0 : 255;
        }
    }
    ARasterStrip strip;
    strip.Init(kWidth, kRows, 4, 8, 0);
    strip.AttachData(source.data(), 255);
    ASharedPtr<IRasterFormat> rgbw(ARasterFormatFactory::Instance().CreateFromLayout(kLayoutRGBW32));
    ASharedPtr<IRasterFormat> target(
        ARasterFormatFactory::Instance().CreateById(IRasterFormat::RasterFormat_RGB24_K1));
    const uint64_t colorWidth = kWidth / 2;
    // Black takes one bit a pixel rounded up to whole bytes: (5,100 + 7) / 8 = 638 bytes a row.
    // Colour is halved both ways, 2,550 by 64 pixels of 3 bytes. The flags buffer is shared: the
    // first 128 entries go to the black plane and the rest to the colour plane.
    std::vector<uint8_t> black((kWidth + 7) / 8 * kRows), color(colorWidth * 3 * (kRows / 2)),
        flags(2 * kRows);
    ARasterStrip windows[2];
    windows[kBlackPlane].Init(kWidth, kRows, 1, 1, 0);
    windows[kBlackPlane].AttachData(black.data(), 0);
    windows[kBlackPlane].rowFlags = flags.data();
    windows[kColorPlane].Init(colorWidth, kRows / 2, 3, 8, 0);
    windows[kColorPlane].AttachData(color.data(), 255);
    windows[kColorPlane].rowFlags = flags.data() + kRows;
    APlaneGeometry geometries[2];
    // One colour pixel per two source columns and two source rows, matching the halved colour
    // window; the black plane keeps its default geometry.
    geometries[kColorPlane].rowStep = geometries[kColorPlane].columnStep = 2;
    for (auto _ : state) {
        // Fresh copies let every iteration start from the same windows, whatever the call does to
        // them.
        ARasterStrip w[2] = {windows[0], windows[1]}, bands[2] = {windows[0], windows[1]};
        benchmark::DoNotOptimize(target->Convert(rgbw.Get(), strip, w, bands, geometries));
        // Makes the compiler treat the plane buffers as read, so the writes to them cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
    // The forced level would otherwise stay in effect for the page conversions, which run after
    // these benchmarks.
    ForceExtractionKernelLevel(BestExtractionKernelLevel());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

void BM_ExtractPhoto(benchmark::State& state) {
    Extract(state, true);
}
void BM_ExtractText(benchmark::State& state) {
    Extract(state, false);
}

} // namespace

// DenseRange includes both ends, so this runs levels 0, 1, 2 and 3.
BENCHMARK(BM_ExtractPhoto)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExtractText)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadRGBWAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertRGBWToXRGB32K1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertRGBWToRGB24K1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRGBAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertRGBToRGB24)->Unit(benchmark::kMillisecond);
