/*
 * Measures the peak memory needed to convert a full Letter page, to show that the work goes strip
 * by strip and not through a buffer of the whole page. The test writes a compressed raster, forks,
 * and lets the child run ConvertRaster and send its row count and peak resident size back through
 * a pipe. The parent cleans up first and then checks both numbers. Sanitized builds skip the test.
 */
#include "raster_test_support.h"

#include "render/ARasterConverter.h"
#include "render/ARasterFormatFactory.h"
#include "render/ARasterStream.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

using namespace rastertest;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with this macro; Clang is asked through __has_feature in the
// next branch.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr unsigned kWidth = 5100, kHeight = 6600; // US Letter at 600 dpi

// Black text-like stripes, a blue block and grey, so that every plane and algorithm has work.
void PageRow(unsigned, unsigned y, unsigned char* row) {
    // Starts from white, 255 in the four bytes of each pixel. Black and grey then lower the fourth
    // byte alone, and the block clears the first two so that blue remains. Stripes are tested
    // first: 40 rows in 120, 25 columns in 100.
    std::memset(row, 255, kWidth * 4);
    for (unsigned x = 0; x < kWidth; ++x) {
        unsigned char* p = row + x * 4;
        if ((y / 40) % 3 == 0 && (x / 25) % 4 == 1)
            p[3] = 0;
        else if (y > 3000 && y < 4000 && x > 1000 && x < 4000) {
            p[0] = p[1] = 0;
        } else if (y > 5000 && x < 2000)
            p[3] = 128;
    }
}

// Converts the whole page in this process and answers the bands' rows, or -1.
int64_t ConvertRaster(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return -1;
    ASharedPtr<ARasterStream> stream(ARasterStream::Create(1, fd, false));
    if (!stream->Open() || !stream->NextPage())
        return -1;
    AFakeConverterInfo info;
    ASharedPtr<IRasterFormat> format(
        ARasterFormatFactory::Instance().CreateById(IRasterFormat::RasterFormat_XRGB32_K1));
    info.format = format.Get();
    info.input = info.color = info.black = {600, 600};
    ASharedPtr<IRasterConverter> converter(ARasterConverter::Create());
    converter->BeginPage(&info, stream.Get());
    int64_t rows = 0;
    // ConvertNextStrip() may give several bands or none, so completion is asked of the converter
    // and not read from the band list.
    while (!converter->IsPageComplete())
        for (const ARasterBand& band : converter->ConvertNextStrip())
            rows += static_cast<int64_t>(band.first.rows);
    converter->EndPage(false);
    stream->ClosePageDump();
    close(fd);
    return rows;
}

TEST(RasterMemoryTest, ALetterPageAt600DpiIsConvertedInLittleMemory) {
    if (kSanitized)
        GTEST_SKIP() << "sanitizer shadow memory makes resident sizes meaningless";
    std::string path = TempDir() + "/letter600.ras";
    cups_page_header2_t header = MakeHeader(kWidth, kHeight, CUPS_CSPACE_RGBW, 8, 4);
    header.HWResolution[0] = header.HWResolution[1] = 600;
    ASSERT_TRUE(WriteRaster(path, {header}, PageRow, CUPS_RASTER_WRITE_COMPRESSED));

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // Peak size belongs to a process and does not fall again, so the conversion gets one of its
    // own.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        int saved = open("/dev/null", O_WRONLY); // the DEBUG lines are not wanted here
        dup2(saved, 2);
        int64_t rows = ConvertRaster(path);
        struct rusage usage;
        getrusage(RUSAGE_SELF, &usage);
        int64_t report[2] = {rows, usage.ru_maxrss};
        ssize_t written = write(pipeFds[1], report, sizeof(report));
        // _exit skips the exit handlers and stdio buffers inherited from the test runner, which
        // would otherwise run or print twice.
        _exit(written == sizeof(report) ? 0 : 1);
    }
    // With its own write end closed, the parent's read ends if the child dies without reporting,
    // instead of blocking for good.
    close(pipeFds[1]);
    int64_t report[2] = {0, 0};
    ssize_t got = read(pipeFds[0], report, sizeof(report));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    unlink(path.c_str());
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof(report)));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(report[0], 6600) << "every row of the page reaches a band";
    // The limit of 64 MiB is half of the page, 5100 x 6600 x 4 bytes or 128 MiB. On Linux
    // ru_maxrss is in KiB.
    EXPECT_LT(report[1], 64 * 1024) << "peak resident size in KiB of converting a "
                                    << (uint64_t(kWidth) * kHeight * 4 >> 20) << " MiB page";
    std::printf("peak resident size %lld KiB\n", static_cast<long long>(report[1]));
}

} // namespace
