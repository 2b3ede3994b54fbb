/*
 * Runs small pages through the raster converter and checks the bands that come out: row counts,
 * pixel bytes, blank markers and the logged clip and padding. An in-memory source hands out rows
 * from the top down, a helper drives one page from BeginPage through repeated ConvertNextStrip
 * calls to EndPage, and the tests compare the collected bands with numbers worked out by hand.
 * Page boxes are given in points, so rows * 72.0 / dpi turns a wanted row count into a page
 * length. One test takes its page from the PDF rasteriser instead, and the last one exercises the
 * buffer pool alone.
 */
#include "raster_test_support.h"

#include "render/ABufferPool.h"
#include "render/ARasterConverter.h"
#include "render/ARasterFormatFactory.h"
#include "render/ARasterStream.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace rastertest;

namespace {

using F = IRasterFormat;

// A page held in memory; remembers what each read asked for.
class AMemorySource : public IRasterSource {
public:
    // A layout for which the factory yields no format falls back to three components, so such a
    // source still has rows to serve while GetRasterFormat returns null.
    AMemorySource(uint32_t width, uint32_t height, uint32_t layout)
        : fWidth(width), fHeight(height), fFormat(ARasterFormatFactory::Instance().CreateFromLayout(layout)) {
        fComponents = fFormat ? (fFormat->GetLayout() == kLayoutW8       ? 1
                                 : fFormat->GetLayout() == kLayoutRGBW32 ? 4
                                                                         : 3)
                              : 3;
        // One-component pages start out as 0 and the others as 255, so a test only has to write
        // the rows that should carry content.
        fBytes.assign(static_cast<size_t>(width) * height * fComponents, fComponents == 1 ? 0 : 255);
    }
    // Serves at most maxRows rows from the cursor fNext and moves it on. The cursor is never
    // rewound, so one source serves one pass over one page. The strip points into fCopy, which the
    // next call overwrites, so its data must be used before then.
    uint64_t ReadStrip(ARasterStrip& strip, uint64_t maxRows) override {
        // This records the request itself, which can be larger than the number of rows returned
        // near the end of the page.
        requests.push_back(maxRows);
        // At the end of the page this is 0 rather than an error, and the strip then carries a null
        // data pointer.
        uint64_t rows = std::min<uint64_t>(maxRows, fHeight - fNext);
        // Taken before fNext moves, because afterwards the first strip could no longer be told
        // from a later one.
        const bool first = fNext == 0;
        fCopy.assign(fBytes.begin() + static_cast<std::ptrdiff_t>(fNext * BytesPerRow()),
                     fBytes.begin() + static_cast<std::ptrdiff_t>((fNext + rows) * BytesPerRow()));
        fNext += rows;
        // A read past the end also counts as last, so a caller that keeps asking still gets an end
        // marker.
        const bool last = rows == 0 || fNext == fHeight;
        strip.Init(fWidth, rows, fComponents, 8, BytesPerRow());
        // A page delivered in a single read is both first and last and is marked spOnly. With 300
        // rows read as 128, 128 and 44, the positions are spFirst, spMiddle and spLast.
        strip.position = first ? (last ? spOnly : spFirst) : (last ? spLast : spMiddle);
        // A page without rows reports 100 percent, which avoids dividing by a height of zero.
        strip.progress = fHeight ? 100.0 * static_cast<double>(fNext) / fHeight : 100.0;
        strip.AttachData(rows ? fCopy.data() : nullptr, 255);
        return rows;
    }
    IRasterFormat* GetRasterFormat() override { return fFormat.Get(); }
    uint32_t GetWidth() override { return fWidth; }
    uint32_t GetHeight() override { return fHeight; }

    uint64_t BytesPerRow() const { return static_cast<uint64_t>(fWidth) * fComponents; }
    // Gives write access to one row, without a range check. ReadStrip copies rows when they are
    // requested, so a change must be made before the row is read to show up in a strip.
    uint8_t* Row(uint32_t y) { return fBytes.data() + y * BytesPerRow(); }
    // Equals the cursor, so comparing it with the page height tells whether the source has been
    // drained.
    uint64_t RowsRead() const { return fNext; }

    std::vector<uint64_t> requests;

private:
    uint32_t fWidth, fHeight;
    ASharedPtr<IRasterFormat> fFormat;
    uint64_t fComponents;
    std::vector<uint8_t> fBytes, fCopy;
    uint64_t fNext = 0;
};

// The tests hand the converter a raw pointer from Get(), so the returned pointer has to be kept
// until EndPage.
ASharedPtr<AMemorySource> MemorySource(uint32_t width, uint32_t height, uint32_t layout) {
    return ASharedPtr<AMemorySource>(ASharedObject<AMemorySource>::Create(width, height, layout));
}

// Entry b of first and second belongs to bands[b]. The second plane's entry may be empty, for
// instance with RGB24, where the band has no second rows.
struct AConverted {
    std::vector<ARasterBand> bands;
    std::vector<std::vector<uint8_t>> first, second; // the bytes of each band
    std::string log;
};

// Runs a whole page through a converter and keeps copies of the bands' bytes.
AConverted ConvertPage(ARasterConverter& converter, AFakeConverterInfo& info, IRasterSource* source) {
    // The log is captured around the whole page. Google Test allows one stderr capture at a time,
    // so a caller must finish its own capture before calling ConvertPage.
    AConverted out;
    testing::internal::CaptureStderr();
    converter.BeginPage(&info, source);
    // The counter ends the loop after 99999 calls, so a converter that never reports completion
    // makes the test's checks fail instead of hanging the run.
    int guard = 0;
    while (!converter.IsPageComplete() && ++guard < 100000) {
        for (const ARasterBand& band : converter.ConvertNextStrip()) {
            out.bands.push_back(band);
            const auto& f = band.first.bytes;
            // The bytes are copied out at once, so later checks do not depend on what the
            // following calls do with the band's buffer.
            out.first.emplace_back(f.GetBytes(), f.GetBytes() + f.GetLength());
            const auto& s = band.second.bytes;
            out.second.emplace_back(s.GetBytes(), s.GetBytes() + s.GetLength());
        }
    }
    // Passing false means the page is not abandoned, so source rows that are still unread are read
    // here. It comes before the capture ends, which keeps its messages in the log.
    converter.EndPage(false);
    out.log = testing::internal::GetCapturedStderr();
    return out;
}

// Keeps the lines that begin with the prefix. rfind with position 0 can match only at the start of
// a line, so the same text further along does not count.
std::vector<std::string> DebugLines(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("DEBUG: ", 0) == 0)
            lines.push_back(line);
    return lines;
}

struct AConverterFixture : testing::Test {
    AConverterFixture() : converter(ASharedObject<ARasterConverter>::Create()) {}
    ASharedPtr<ARasterConverter> converter;
    AFakeConverterInfo info;
    ASharedPtr<IRasterFormat> format;
    // info.format is a plain pointer to the object that format owns. Both are replaced together,
    // so the info does not keep pointing at a format that has been released.
    void UseFormat(F::RasterDataFormat id) {
        format.Reset(ARasterFormatFactory::Instance().CreateById(id));
        info.format = format.Get();
    }
};

// Checks the logged geometry for one page box per case. The default box is 612 by 792 points at
// 150 dpi, that is 1275 by 1650 pixels, and the source is centred on it: a width of 1300 loses
// 12.5 on both sides, while 1200 gains 37.5 on both.
TEST_F(AConverterFixture, ClipAndPadLines) {
    struct ACase {
        const char* name;
        uint32_t width, height;
        std::function<void(AFakeConverterInfo&)> setUp;
        int pages;
        const char* clip;
        const char* pad;
    } cases[] = {
        {"larger source is clipped equally", 1300, 1700, [](AFakeConverterInfo&) {}, 1,
         "top=25.000000, left=12.500000, bottom=1675.000000, right=1287.500000",
         "top=0.000000, left=0.000000, bottom=0.000000, right=0.000000"},
        {"smaller source is padded equally", 1200, 1556, [](AFakeConverterInfo&) {}, 1,
         "top=0.000000, left=0.000000, bottom=1556.000000, right=1200.000000",
         "top=47.000000, left=37.500000, bottom=47.000000, right=37.500000"},
        {"margins take paper away on every side", 1275, 1650,
         [](AFakeConverterInfo& i) {
             // The order is top, left, bottom, right. At 150 dpi the margins take 75 + 150 rows
             // and leave 1425. The clip is centred in the source however unequal the margins are:
             // (1650 - 1425) / 2 = 112.5 rows go at the top and at the bottom.
             i.margins = {36, 18, 72, 18};
         },
         1, "top=112.500000, left=37.500000, bottom=1537.500000, right=1237.500000",
         "top=0.000000, left=0.000000, bottom=0.000000, right=0.000000"},
        {"negative margins count as none", 1275, 1650,
         [](AFakeConverterInfo& i) {
             i.margins = {-36, -18, -72, -18};
         },
         1, "top=0.000000, left=0.000000, bottom=1650.000000, right=1275.000000",
         "top=0.000000, left=0.000000, bottom=0.000000, right=0.000000"},
        {"overspray and extra skip", 1275, 1650,
         [](AFakeConverterInfo& i) {
             // These values count in 1/2400 inch, so at 150 dpi 48 gives 3 rows and 96 gives 6
             // columns. Overspray pads all four sides and the skip adds to top and left: 3 + 3 = 6
             // at the top, 6 + 6 = 12 at the left, 3 and 6 elsewhere.
             i.overspray = {48, 96, 48, 96};
             i.extraSkip = {48, 96, 0, 0};
         },
         1, "top=0.000000, left=0.000000, bottom=1650.000000, right=1275.000000",
         "top=6.000000, left=12.000000, bottom=3.000000, right=6.000000"},
        {"no overlap gives no content", 1275, 1650,
         [](AFakeConverterInfo& i) {
             // This page box starts below the 792 point sheet. The clip collapses to the centre of
             // the source, 825 by 637.5, instead of getting negative extents.
             i.page = {800, 0, 900, 612};
         },
         1, "top=825.000000, left=637.500000, bottom=825.000000, right=637.500000",
         "top=0.000000, left=0.000000, bottom=0.000000, right=0.000000"},
        // The back of a duplex sheet moves by the bottom margin, scaled vertically.
        {"duplex back side", 2550, 1650,
         [](AFakeConverterInfo& i) {
             // The horizontal and vertical resolutions differ on purpose. The 36 point margin is
             // 75 rows at 150 dpi but would be 150 at 300, so the expected 75 shows that the
             // vertical one is used.
             i.input = {300, 150};
             i.color = i.black = {300, 150};
             i.margins = {0, 0, 36, 0};
             i.duplex = true;
         },
         2, "top=37.500000, left=0.000000, bottom=1612.500000, right=2550.000000",
         "top=75.000000, left=0.000000, bottom=0.000000, right=0.000000"},
        {"tumbled back side stays", 2550, 1650,
         [](AFakeConverterInfo& i) {
             i.input = {300, 150};
             i.color = i.black = {300, 150};
             i.margins = {0, 0, 36, 0};
             i.duplex = true;
             i.tumble = true;
         },
         2, "top=37.500000, left=0.000000, bottom=1612.500000, right=2550.000000",
         "top=0.000000, left=0.000000, bottom=0.000000, right=0.000000"},
    };
    for (const ACase& c : cases) {
        // Each case gets its own converter, which is kept for all pages of that case, since the
        // back side of a duplex sheet is recognised only as the second page on the same converter.
        ASharedPtr<ARasterConverter> fresh(ASharedObject<ARasterConverter>::Create());
        AFakeConverterInfo caseInfo;
        ASharedPtr<IRasterFormat> rgb(ARasterFormatFactory::Instance().CreateById(F::RasterFormat_RGB24));
        caseInfo.format = rgb.Get();
        c.setUp(caseInfo);
        std::string log;
        // The log is overwritten for each page, so the comparison below sees only the last one,
        // which is the back side in the duplex cases.
        for (int page = 0; page < c.pages; ++page) {
            ASharedPtr<AMemorySource> source = MemorySource(c.width, c.height, kLayoutRGB24);
            testing::internal::CaptureStderr();
            fresh->BeginPage(&caseInfo, source.Get());
            // Abandoning the page is enough here, because the geometry has been logged by then and
            // no rows are needed.
            fresh->EndPage(true);
            log = testing::internal::GetCapturedStderr();
        }
        // The whole list is compared, so a further DEBUG line from BeginPage or EndPage fails the
        // case too.
        EXPECT_EQ(DebugLines(log), (std::vector<std::string>{std::string("DEBUG: Clipping to: ") + c.clip,
                                                             std::string("DEBUG: Paddint to: ") + c.pad}))
            << c.name;
    }
}

TEST_F(AConverterFixture, FirstStripRequestsAlignTheBandsWithTheTopPadding) {
    // Padding plus request ends on a whole band boundary: 5 + 123 = 128 and 20 + 108 = 128. Once
    // the padding alone passes 128, the request only fills up to the next multiple of 8: 130 + 6 =
    // 136.
    EXPECT_EQ(ARasterConverter::FirstStripRequest(8, 1, 5), 123);
    EXPECT_EQ(ARasterConverter::FirstStripRequest(8, 1, 0), 128);
    EXPECT_EQ(ARasterConverter::FirstStripRequest(8, 2, 20), 108);
    EXPECT_EQ(ARasterConverter::FirstStripRequest(8, 1, 130), 6);

    // Through the converter: 5 rows of extra skip at 2400 dpi give a top padding of 5.
    UseFormat(F::RasterFormat_RGB24);
    info.input = info.color = info.black = {2400, 2400};
    // The box is top, left, bottom, right, so the bottom edge allows 300 rows and the right edge
    // 16 columns at 2400 dpi, exactly the size of the source.
    info.page = info.paper = {0, 0, 300 * 72.0 / 2400, 16 * 72.0 / 2400};
    info.extraSkip = {5, 0, 0, 0};
    ASharedPtr<AMemorySource> source = MemorySource(16, 300, kLayoutRGB24);
    AConverted page = ConvertPage(*converter, info, source.Get());
    ASSERT_GE(source->requests.size(), 2u);
    EXPECT_EQ(source->requests[0], 123u);
    // Only the first request is shortened. Once the padding has been made up for, full requests of
    // 128 keep the following strips aligned.
    EXPECT_EQ(source->requests[1], 128u);
    EXPECT_EQ(converter->GetTopPadding(), 5u);
    // 5 + 300 rows, rounded up to whole band multiples at the end: 312 rows in bands of 8 rows each.
    uint64_t rows = 0;
    for (const ARasterBand& band : page.bands) {
        EXPECT_EQ(band.first.rows % 8, 0u);
        rows += band.first.rows;
    }
    EXPECT_EQ(rows, 312u);
    EXPECT_DOUBLE_EQ(page.bands.back().progress, 100.0);
}

// Blank rows leave as a blank band only in whole multiples of 8. Of the 13 blank rows, 8 form that
// band and the other 5 join the 51 content rows, which makes a band of 56.
TEST_F(AConverterFixture, ThirteenBlankUnitsGiveOneBlankBandAndMergeTheRest) {
    UseFormat(F::RasterFormat_RGB24);
    info.page = info.paper = {0, 0, 64 * 72.0 / 150, 16 * 72.0 / 150};
    ASharedPtr<AMemorySource> source = MemorySource(16, 64, kLayoutRGB24);
    // One byte below 255 is enough to make a row count as content. Byte 5 is the third component
    // of pixel 1.
    for (uint32_t y = 13; y < 64; ++y)
        source->Row(y)[5] = 0;
    AConverted page = ConvertPage(*converter, info, source.Get());
    ASSERT_EQ(page.bands.size(), 2u);
    EXPECT_EQ(page.bands[0].first.rows, 8u);
    EXPECT_EQ(page.bands[0].blankMarker, 255);
    EXPECT_EQ(page.bands[1].first.rows, 56u);
    EXPECT_EQ(page.bands[1].blankMarker, 0);
    EXPECT_EQ(page.bands[1].second.rows, 0u);
    EXPECT_EQ(page.bands[1].first.bytesPerRow, 48u);
    EXPECT_EQ(page.first[1][5 * 48 + 5], 0) << "row 13 is the sixth row of the second band";

    // Without white-space skipping there are no flags and every band is marked as content.
    info.skipWhite = false;
    // A new source is needed because the first one has been read to its end.
    ASharedPtr<AMemorySource> again = MemorySource(16, 64, kLayoutRGB24);
    AConverted plain = ConvertPage(*converter, info, again.Get());
    ASSERT_FALSE(plain.bands.empty());
    for (const ARasterBand& band : plain.bands)
        EXPECT_EQ(band.blankMarker, 0);
}

// Blank and content stretches alternate every 37 rows. As 37 is not a multiple of 4, the changes
// fall inside a band multiple, where splitting and merging are hardest. The total of 300 is a
// multiple of both 4 and 20, so no filler rows are expected.
TEST_F(AConverterFixture, BandsNeverExceedTheBandHeight) {
    UseFormat(F::RasterFormat_RGB24);
    info.page = info.paper = {0, 0, 300 * 72.0 / 150, 16 * 72.0 / 150};
    info.bandHeight = 20;
    info.bandMultiple = 4;
    ASharedPtr<AMemorySource> source = MemorySource(16, 300, kLayoutRGB24);
    for (uint32_t y = 0; y < 300; ++y)
        if ((y / 37) % 2)
            source->Row(y)[0] = 1;
    AConverted page = ConvertPage(*converter, info, source.Get());
    uint64_t rows = 0;
    for (const ARasterBand& band : page.bands) {
        EXPECT_LE(band.first.rows, 20u);
        EXPECT_EQ(band.first.rows % 4, 0u);
        rows += band.first.rows;
    }
    EXPECT_EQ(rows, 300u);
}

// A page of 100 source rows becomes 50 black rows, which are rounded up to 56, the next multiple
// of 8. The rounding therefore applies to output rows, not to source rows.
TEST_F(AConverterFixture, CoarseBlackRowsStillMakeWholeBands) {
    // Black only at half the input resolution: two source rows per black row.
    UseFormat(F::RasterFormat_K8);
    info.input = {300, 300};
    info.black = {150, 150};
    info.page = info.paper = {0, 0, 100 * 72.0 / 300, 40 * 72.0 / 300};
    ASharedPtr<AMemorySource> source = MemorySource(40, 100, kLayoutW8);
    source->Row(50)[10] = 200;
    AConverted page = ConvertPage(*converter, info, source.Get());
    EXPECT_EQ(converter->GetLineUnit(), 2u);
    EXPECT_EQ(converter->GetGeometry(kBlackPlane).rowsPerLineUnit, 1u);
    uint64_t rows = 0;
    bool found = false;
    for (size_t b = 0; b < page.bands.size(); ++b) {
        const ARasterBand& band = page.bands[b];
        EXPECT_EQ(band.first.width, 20u);
        for (uint64_t r = 0; r < band.first.rows; ++r)
            if (page.first[b][r * band.first.bytesPerRow + 5] == 200)
                found = rows + r == 25;
        rows += band.first.rows;
    }
    EXPECT_TRUE(found) << "source row 50, column 10 lands on black row 25, column 5";
    EXPECT_EQ(rows, 56u);
}

// The argument of EndPage decides what happens to unread rows: true leaves the source where it is,
// false reads it to the end. Both pages stop after one strip, so rows remain for EndPage to deal
// with.
TEST_F(AConverterFixture, AbandonedPageReadsNothingMore) {
    UseFormat(F::RasterFormat_RGB24);
    info.page = info.paper = {0, 0, 1000 * 72.0 / 150, 16 * 72.0 / 150};
    ASharedPtr<AMemorySource> source = MemorySource(16, 1000, kLayoutRGB24);
    testing::internal::CaptureStderr();
    converter->BeginPage(&info, source.Get());
    converter->ConvertNextStrip();
    uint64_t read = source->RowsRead();
    converter->EndPage(true);
    EXPECT_EQ(source->RowsRead(), read);

    ASharedPtr<AMemorySource> drained = MemorySource(16, 1000, kLayoutRGB24);
    converter->BeginPage(&info, drained.Get());
    converter->ConvertNextStrip();
    converter->EndPage(false);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(drained->RowsRead(), 1000u);
}

TEST_F(AConverterFixture, ClippedBottomRowsStillEndInABand) {
    // The source is taller than the content: its last rows are clipped, yet the page's last visible
    // rows still make a band and the rest of the source is read.
    UseFormat(F::RasterFormat_RGB24);
    // The page has room for 101 of the 121 rows. Centring clips 10 at the top and 10 at the
    // bottom, so the page's content ends before the source does.
    info.page = info.paper = {0, 0, 101 * 72.0 / 150, 16 * 72.0 / 150};
    ASharedPtr<AMemorySource> source = MemorySource(16, 121, kLayoutRGB24);
    // Marking every row as content keeps blank bands out of the picture, so the count depends on
    // clipping and rounding alone.
    for (uint32_t y = 0; y < 121; ++y)
        source->Row(y)[0] = 0;
    AConverted page = ConvertPage(*converter, info, source.Get());
    uint64_t rows = 0;
    for (const ARasterBand& band : page.bands)
        rows += band.first.rows;
    EXPECT_EQ(rows, 104u) << "101 visible rows rounded up to the band multiple";
    EXPECT_EQ(source->RowsRead(), 121u);
}

TEST_F(AConverterFixture, RasteriserRGBWPageGivesBlackBitsAndColour) {
    std::string path = RunPdfToRaster(WriteSamplePdf(), "ColorModel=RGBW Resolution=150x150dpi",
                                      SamplePpd(false), "convert-rgbw");
    ASSERT_FALSE(path.empty());
    int fd = open(path.c_str(), O_RDONLY);
    ASharedPtr<ARasterStream> stream(ARasterStream::Create(1, fd, false));
    ASSERT_TRUE(stream->Open());
    // The capture keeps the page header's log lines out of the test output and ends before
    // ConvertPage starts its own.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(stream->NextPage());
    testing::internal::GetCapturedStderr();

    // The printer's raster is the imageable area of the raster: 1200 x 1556 at 150 dpi.
    UseFormat(F::RasterFormat_XRGB32_K1);
    info.page = info.paper = {0, 0, 1556 * 72.0 / 150, 1200 * 72.0 / 150};
    AConverted page = ConvertPage(*converter, info, stream.Get());
    // The descriptor has to stay open until the conversion is over, because the stream supplies
    // the page's rows during ConvertPage.
    close(fd);

    // Finds the band that holds page row y by adding up band heights, then reads the pixel from
    // both planes. Colour takes 4 bytes per pixel, with the first one skipped. Black takes one
    // bit, highest bit first: x = 260 is byte 32, shifted right by 3. The return value is the
    // band's blank marker.
    auto at = [&](uint32_t x, uint32_t y, bool& black, std::vector<int>& color) {
        uint64_t start = 0;
        for (size_t b = 0; b < page.bands.size(); ++b) {
            const ARasterBand& band = page.bands[b];
            if (y < start + band.first.rows) {
                const uint8_t* c = page.first[b].data() + (y - start) * band.first.bytesPerRow + x * 4;
                color = {c[1], c[2], c[3]};
                const uint8_t* k = page.second[b].data() + (y - start) * band.second.bytesPerRow;
                black = (k[x / 8] >> (7 - x % 8)) & 1;
                return band.blankMarker;
            }
            start += band.first.rows;
        }
        ADD_FAILURE() << "no band holds row " << y;
        // The cast is required: the return type is deduced, and both return statements must have
        // the same type.
        return uint8_t(0);
    };
    bool black = false;
    std::vector<int> color;
    EXPECT_EQ(at(260, 300, black, color), 0);
    EXPECT_TRUE(black);
    EXPECT_EQ(color, (std::vector<int>{255, 255, 255})) << "black leaves the colour plane white";
    at(740, 300, black, color);
    EXPECT_FALSE(black);
    EXPECT_EQ(color, (std::vector<int>{0, 0, 255})) << "blue is colour only";
    EXPECT_EQ(at(600, 20, black, color), 255) << "the top of the page is a blank band";
    EXPECT_FALSE(black);
    EXPECT_EQ(at(600, 1500, black, color), 255);
    uint64_t rows = 0;
    for (const ARasterBand& band : page.bands) {
        EXPECT_EQ(band.first.width, 1200u);
        EXPECT_EQ(band.second.width, 1200u);
        EXPECT_EQ(band.first.rows, band.second.rows);
        rows += band.first.rows;
    }
    // The 1556 rows are rounded up to 195 bands' worth of 8 rows, which is 1560.
    EXPECT_EQ(rows, 1560u);
}

// The 200 source rows give 100 colour rows, rounded up to 104, and 208 black rows beside them. The
// band multiple thus counts rows of the first plane; 200 black rows would already have been a
// multiple of 8.
TEST_F(AConverterFixture, HalfResolutionColourWithFullResolutionBlack) {
    // The sample product's normal mode: input and black at 600 dpi, colour at 300 dpi.
    UseFormat(F::RasterFormat_XRGB32_K1);
    info.input = info.black = {600, 600};
    info.color = {300, 300};
    info.page = info.paper = {0, 0, 200 * 72.0 / 600, 64 * 72.0 / 600};
    info.unpadding = 8;
    ASharedPtr<AMemorySource> source = MemorySource(64, 200, kLayoutRGBW32);
    for (uint32_t y = 100; y < 104; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            source->Row(y)[x * 4 + 3] = 0; // black rows
    AConverted page = ConvertPage(*converter, info, source.Get());
    EXPECT_EQ(converter->GetLineUnit(), 2u);
    EXPECT_EQ(converter->GetGeometry(kColorPlane).rowsPerLineUnit, 1u);
    EXPECT_EQ(converter->GetGeometry(kBlackPlane).rowsPerLineUnit, 2u);
    uint64_t colorRows = 0, blackRows = 0;
    bool blackFound = false;
    for (size_t b = 0; b < page.bands.size(); ++b) {
        const ARasterBand& band = page.bands[b];
        EXPECT_EQ(band.first.width, 32u);
        EXPECT_EQ(band.second.width, 64u);
        EXPECT_EQ(band.second.rows, 2 * band.first.rows);
        // Column 0 is enough, since the black rows span the full width and fill the first byte of
        // eight pixels. The running total must include row 100, the first black row of the source,
        // for the test to pass.
        for (uint64_t r = 0; r < band.second.rows; ++r)
            if (page.second[b][r * band.second.bytesPerRow] == 0xFF) {
                EXPECT_EQ(band.blankMarker, 0);
                blackFound = blackFound || blackRows + r == 100;
            }
        colorRows += band.first.rows;
        blackRows += band.second.rows;
    }
    EXPECT_TRUE(blackFound) << "black stays at full resolution beside half-resolution colour";
    EXPECT_EQ(blackRows, 208u) << "the last band is filled up to the band multiple";
    EXPECT_EQ(colorRows, 104u);
}

// A page that ends inside a colour row's cell: its last black row still goes out, beside a colour
// row taken from the cell's first source row.
TEST_F(AConverterFixture, TheLastBlackRowOfAnOddPageBesideHalfResolutionColourIsKept) {
    UseFormat(F::RasterFormat_XRGB32_K1);
    info.input = info.black = {600, 600};
    info.color = {300, 300};
    info.page = info.paper = {0, 0, 201 * 72.0 / 600, 64 * 72.0 / 600};
    info.unpadding = 8;
    info.bandMultiple = 1; // as the sample product: no band rounds the page's end up
    ASharedPtr<AMemorySource> source = MemorySource(64, 201, kLayoutRGBW32);
    for (uint32_t x = 0; x < 64; ++x) {
        source->Row(200)[x * 4 + 3] = 0; // a black last row
        source->Row(200)[x * 4 + 1] = 0; // over magenta-free (red) colour
    }
    // Source row 200 is the only row of colour row 100's cell, as row 201 does not exist. Colour
    // row 100 needs at least 101 colour rows, and the two to one ratio then needs 202 black rows,
    // one more than the source has.
    AConverted page = ConvertPage(*converter, info, source.Get());
    uint64_t blackRows = 0, colorRows = 0;
    bool lastBlack = false, lastColor = false;
    for (size_t b = 0; b < page.bands.size(); ++b) {
        const ARasterBand& band = page.bands[b];
        for (uint64_t r = 0; r < band.second.rows; ++r)
            lastBlack =
                lastBlack || (blackRows + r == 200 && page.second[b][r * band.second.bytesPerRow] == 0xFF);
        for (uint64_t r = 0; r < band.first.rows; ++r)
            lastColor =
                lastColor || (colorRows + r == 100 && page.first[b][r * band.first.bytesPerRow + 2] == 0);
        blackRows += band.second.rows;
        colorRows += band.first.rows;
    }
    EXPECT_TRUE(lastBlack) << "black row 200 is sent";
    EXPECT_TRUE(lastColor) << "colour row 100 holds source row 200";
    EXPECT_EQ(blackRows, 2 * colorRows);
}

// A missing format must not stop the page: the converter logs an error, still reads the source to
// the end so that the input stays in step, and gives out blank bands.
TEST_F(AConverterFixture, ARasterWithoutAFormatIsReportedAndDrained) {
    UseFormat(F::RasterFormat_RGB24);
    info.page = info.paper = {0, 0, 300 * 72.0 / 150, 16 * 72.0 / 150};
    ASharedPtr<AMemorySource> source = MemorySource(16, 300, kLayoutNone);
    ASSERT_EQ(source->GetRasterFormat(), nullptr);
    AConverted page = ConvertPage(*converter, info, source.Get());
    EXPECT_NE(page.log.find("ERROR: "), std::string::npos) << page.log;
    EXPECT_EQ(source->RowsRead(), 300u);
    for (const ARasterBand& band : page.bands)
        EXPECT_EQ(band.blankMarker, 255) << "nothing is extracted, so every band is blank";
}

TEST(BufferPoolTest, HeldBuffersAreNotHandedOutAndTheRestIsTrimmed) {
    // The argument is the number of buffers the pool keeps when they are free. It does not limit
    // buffers in use, so the count can grow to 5 and then 6 while the queue holds its shares.
    ABufferPool pool(2);
    std::vector<ABuffer> queue;
    for (int i = 0; i < 5; ++i) {
        ABuffer& buffer = pool.Acquire(16);
        EXPECT_EQ(buffer.GetLength(), 16u);
        queue.push_back(buffer); // the command queue shares it
    }
    EXPECT_EQ(pool.GetCount(), 5u);
    ABuffer& reused = pool.Acquire(8);
    EXPECT_EQ(pool.GetCount(), 6u) << "every buffer is still held: a new one is appended";
    EXPECT_EQ(reused.GetLength(), 8u);
    // Dropping the queue's copies releases the five shared buffers. The sixth was never queued, so
    // the next Acquire finds all six free, reuses one and trims the pool to 2.
    queue.clear();
    ABuffer& first = pool.Acquire(32);
    // A reused buffer takes the newly requested length, not the 16 bytes it had before.
    EXPECT_EQ(first.GetLength(), 32u);
    EXPECT_EQ(pool.GetCount(), 2u) << "released buffers past the first are trimmed to the kept count";
}

} // namespace
