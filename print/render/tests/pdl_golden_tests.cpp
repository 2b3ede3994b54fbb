// A synthetic three-page raster through the KRX renderer, the PCL server and the command sender
// into a collecting device: the bytes must equal the golden file. Set QV_UPDATE_GOLDEN=1 to rewrite
// it (and check the new bytes by hand before committing them).
#include "pcl_reader.h"
#include "pdl_renderer_fakes.h"
#include "raster_test_support.h"

#include "render/ARasterStream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace {

// At 72 points an inch, 48 pt is 48 / 72 * 600 = 400 pixels and 36 pt is 300. These must agree
// with the resolution, page size and page rectangle that the test sets below.
constexpr unsigned kWidth = 400;  // 48 pt at 600 dpi
constexpr unsigned kHeight = 300; // 36 pt

// Page 1: a red bar and a black bar; page 2: white; page 3: a colour ramp with a black dot.
void PageRow(unsigned page, unsigned y, unsigned char* row) {
    // A pixel is four bytes, R, G, B and W, and starts as white. The fourth byte decides black:
    // only the shapes that clear it are expected in the black plane.
    for (unsigned x = 0; x < kWidth; ++x) {
        unsigned char* p = row + 4 * x;
        p[0] = p[1] = p[2] = p[3] = 255;
        if (page == 0 && y >= 10 && y < 14 && x >= 100 && x < 300) {
            p[1] = p[2] = 0;
        } else if (page == 0 && y >= 40 && y < 42 && x < 64) {
            p[0] = p[1] = p[2] = p[3] = 0;
        } else if (page == 2 && y >= 200 && y < 203 && x >= 8 && x < 24) {
            // x runs from 8 to 23, so x * 10 stays within 80 to 230 and fits a byte. Pixel 9 of
            // row 201 becomes 90, 201, 40, which the test looks up again.
            p[0] = static_cast<unsigned char>(x * 10);
            p[1] = static_cast<unsigned char>(y);
            p[2] = 40;
        } else if (page == 2 && y == 250 && x == 399) {
            p[0] = p[1] = p[2] = p[3] = 0;
        }
    }
}

// The pages as a printer rebuilds them from the stream (pcl_reader.h): colour rows (RGB) and black
// rows (1 bit a pixel), both planes at 600 dpi here.
bool BlackAt(const pcl_reader::APage& page, size_t y, size_t x) {
    // The leftmost pixel is the highest bit of its byte: x = 399 is byte 49, shift 0, and x = 64
    // is byte 8, shift 7.
    return (page.blackRows[y][x / 8] >> (7 - x % 8)) & 1;
}

// Blue's lowest bit is masked off, so colours that differ only there compare equal. That is why
// white is expected as 255, 255, 254.
std::vector<int> ColorAt(const pcl_reader::APage& page, size_t y, size_t x) {
    return {page.colorRows[y][3 * x], page.colorRows[y][3 * x + 1], page.colorRows[y][3 * x + 2] & 0xFE};
}

// A file that cannot be opened gives an empty string, which the test reports as a missing golden
// file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PDLGolden, ThreePageRasterGivesTheGoldenBytes) {
    // The zone is pinned together with currentTime below, so local time cannot differ from one
    // machine to the next. tzset makes the C library pick up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    // Declared first, so its folder is removed only after the printer, the renderer and the rest
    // are gone.
    ASampleVariant variant("golden", PCLServerChanges());
    ASharedPtr<IPrinterInformation> printer = CreateSamplePrinterInformation(variant.Path());
    ASSERT_TRUE(printer);

    ASharedPtr<AFakeJobSettings> settings(ASharedObject<AFakeJobSettings>::Create());
    settings->physicalMediaSizeName = AQVString("Letter");
    settings->mediaTypeName = AQVString("Plain");
    settings->mediaSourceName = AQVString("Tray1");
    settings->printQualityName = AQVString("Best");
    settings->adjustedPrintQualityName = AQVString("Best");
    settings->penConfigName = AQVString("BlackAndColor");
    settings->colorModeName = AQVString("Chromaxe");
    settings->pageOrientationName = PDLName(kDCJSPageOrientationPortraitName);
    settings->pageRect = settings->paperRect = DCMediaSizeRect{0, 0, 36, 48};
    settings->totalSidesImaged = 3;
    settings->currentTime = 1700000000;

    // The connection keeps only a plain pointer to the device, so the device is declared before it
    // and outlives both it and the renderer.
    ASharedObject<ACollectingStream> device;
    ASharedPtr<AFakeConnection> connection(ASharedObject<AFakeConnection>::Create());
    connection->stream = &device;

    cups_page_header2_t header = rastertest::MakeHeader(kWidth, kHeight, CUPS_CSPACE_RGBW, 8, 4);
    header.HWResolution[0] = header.HWResolution[1] = 600;
    header.PageSize[0] = 48;
    header.PageSize[1] = 36;
    std::string rasterPath = rastertest::TempDir() + "/golden.ras";
    ASSERT_TRUE(rastertest::WriteRaster(rasterPath, {header, header, header}, PageRow));
    int fd = open(rasterPath.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASharedPtr<ARasterStream> raster(ARasterStream::Create(1, fd, false));
    ASSERT_TRUE(raster->Open());

    ASharedPtr<IRenderer> renderer(
        ARenderer::Create(printer.Get(), settings.Get(), connection.Get(), nullptr));
    ASSERT_TRUE(renderer);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(renderer->OpenDevice(ADictionary(), nullptr));
    ASSERT_TRUE(renderer->BeginJob());
    int pages = 0;
    while (raster->NextPage()) {
        ASSERT_TRUE(renderer->BeginPage(raster.Get()));
        EXPECT_TRUE(renderer->RenderPage());
        renderer->EndPage(false);
        // The count is checked after the loop, so a raster that ends early fails instead of
        // passing with fewer pages.
        ++pages;
    }
    renderer->EndJob();
    renderer->CloseDevice();
    std::string log = testing::internal::GetCapturedStderr();
    close(fd);
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(log.find("ERROR: "), std::string::npos) << log;

    // A printer takes the whole stream; the rows decode to the input, 12 rows lower (the product's
    // extra skip of 48/2400 inch).
    const pcl_reader::AJob job = pcl_reader::Read(device.bytesWritten);
    ASSERT_TRUE(job.Ok()) << job.error;
    const std::vector<pcl_reader::APage>& decoded = job.pages;
    ASSERT_EQ(decoded.size(), 3u);
    for (const pcl_reader::APage& page : decoded) {
        // 48/2400 inch at 600 dpi is 12 rows, so 300 input rows become 312, and input row y is
        // found at y + 12.
        ASSERT_EQ(page.colorRows.size(), kHeight + 12);
        ASSERT_EQ(page.blackRows.size(), kHeight + 12);
        EXPECT_EQ(page.black.width, kWidth);
        EXPECT_EQ(page.color.width, kWidth);
    }
    const std::vector<int> white{255, 255, 254}, red{255, 0, 0};
    // The bar covers input rows 10 to 13 and columns 100 to 299, so rows 22 to 25 here. The probes
    // sit on both sides of its right and lower edges.
    EXPECT_EQ(ColorAt(decoded[0], 22, 100), red);
    EXPECT_EQ(ColorAt(decoded[0], 25, 299), red);
    EXPECT_EQ(ColorAt(decoded[0], 25, 300), white);
    EXPECT_EQ(ColorAt(decoded[0], 26, 100), white);
    EXPECT_FALSE(BlackAt(decoded[0], 22, 100));
    EXPECT_TRUE(BlackAt(decoded[0], 52, 0));
    EXPECT_TRUE(BlackAt(decoded[0], 53, 63));
    EXPECT_FALSE(BlackAt(decoded[0], 53, 64));
    EXPECT_FALSE(BlackAt(decoded[0], 54, 0));
    for (size_t y = 0; y < kHeight + 12; ++y)
        EXPECT_EQ(decoded[1].colorRows[y], std::vector<uint8_t>(kWidth * 3, 255)) << "blank page row " << y;
    EXPECT_EQ(ColorAt(decoded[2], 213, 9), (std::vector<int>{90, 201, 40}));
    EXPECT_TRUE(BlackAt(decoded[2], 262, 399));
    EXPECT_FALSE(BlackAt(decoded[2], 262, 398));

    const std::string golden = PDLTestDataPath("golden/pdl-three-pages.pcl");
    // A failed ASSERT above returns before this point, so an unreadable stream is not written as
    // the new golden file. A failed EXPECT does not stop the rewrite.
    if (std::getenv("QV_UPDATE_GOLDEN")) {
        std::ofstream(golden, std::ios::binary) << device.bytesWritten;
        GTEST_SKIP() << "golden file rewritten: " << golden;
    }
    std::string expected = ReadFile(golden);
    ASSERT_FALSE(expected.empty()) << "missing " << golden;
    EXPECT_EQ(device.bytesWritten.size(), expected.size());
    // Comparing inside EXPECT_TRUE keeps both streams out of the failure message. The
    // four-iterator mismatch stops at the shorter end, so a truncated output reports its own
    // length as the offset.
    EXPECT_TRUE(device.bytesWritten == expected)
        << "first difference at byte "
        << std::distance(expected.begin(),
                         std::mismatch(expected.begin(), expected.end(), device.bytesWritten.begin(),
                                       device.bytesWritten.end())
                             .first);
}

} // namespace
