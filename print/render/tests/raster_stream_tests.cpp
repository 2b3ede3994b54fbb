/*
 * Exercises the raster stream on rasters made by the real rasteriser, on small ones written here,
 * and on damaged ones. A reader opens the stream, moves to a page with NextPage(), which prints
 * the header dump to stderr, and calls ReadStrip() until the strip says it is the last.
 * TakeFailure() afterwards tells whether the raster ended badly. Tests capture stderr around
 * NextPage(), either to compare the dump or to keep it out of the test output. The later tests
 * reduce a whole raster to an ATakenRaster, so that reading from a file and from a pipe can be
 * compared in one step.
 */
#include "raster_test_support.h"

#include "render/ARasterFormatFactory.h"
#include "render/ARasterStream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using namespace rastertest;

namespace {

// A final newline does not produce an empty last entry, so the number of entries is the number of
// printed lines.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// A stream over a file, closed with it.
struct AOpenedRaster {
    explicit AOpenedRaster(const std::string& path, int jobId = 7, bool dump = false) {
        fd = open(path.c_str(), O_RDONLY);
        stream.Reset(ARasterStream::Create(jobId, fd, dump));
    }
    // The stream is released before its descriptor is closed, so it cannot outlive the file it
    // reads from. A failed open leaves -1, which is not closed.
    ~AOpenedRaster() {
        stream.Reset();
        if (fd >= 0)
            close(fd);
    }
    int fd = -1;
    ASharedPtr<ARasterStream> stream;
};

struct ARasterCase {
    const char* name;
    const char* options;
    bool grayAsK;
};

// The rasteriser's output for the sample PDF, made once per colour model.
std::string SampleRaster(const ARasterCase& c) {
    // Keyed by the case name alone, so two cases with different options need different names. An
    // empty path from a failed run is kept as well, and callers check for it.
    static std::map<std::string, std::string> made;
    auto found = made.find(c.name);
    if (found != made.end())
        return found->second;
    std::string path = RunPdfToRaster(WriteSamplePdf(), c.options, SamplePpd(c.grayAsK), c.name);
    made[c.name] = path;
    return path;
}

const ARasterCase kRGB{"rgb", "ColorModel=RGB Resolution=150x150dpi", false};
const ARasterCase kRGBW{"rgbw", "ColorModel=RGBW Resolution=150x150dpi", false};
const ARasterCase kGray{"gray", "ColorModel=Gray Resolution=150x150dpi", false};
const ARasterCase kGrayK{"grayk", "ColorModel=Gray Resolution=150x150dpi", true};

// The header dump of a US Letter page at 150 dpi inside the sample PPD's imageable area; the colour
// lines differ per model.
std::vector<std::string> LetterHeaderDump(const std::vector<std::string>& colorLines) {
    // Compared character for character, so padding and spelling are part of the expectation. The
    // size follows from the imageable area: 576 pt x 150/72 = 1200 columns, and 747 pt x 150/72 =
    // 1556.25, cut to 1556 rows. These 37 lines, six colour lines and four closing ones make 47.
    std::vector<std::string> lines = {
        "DEBUG: Page Number:      1",
        "DEBUG: Copies:           1d",
        "DEBUG: Media Class:      ",
        "DEBUG: Media Color:      ",
        "DEBUG: Media Type:       Plain",
        "DEBUG: Media Size:       Letter",
        "DEBUG: Output Type:      ",
        "DEBUG: Marker Type:      ",
        "DEBUG: Rendering Intent: ",
        "DEBUG: Advance Distance: 0d (pt)",
        "DEBUG: Advance Media:    ADVANCE_NONE",
        "DEBUG: Collate:          FALSE",
        "DEBUG: Cut Media:        CUT_NONE",
        "DEBUG: Duplex:           FALSE",
        "DEBUG: Tumble:           FALSE",
        "DEBUG: Orientation:      ORIENT_0",
        "DEBUG: HW Resolution:    150dx150d (dpi)",
        "DEBUG: Borderless Scale: 1.000000",
        "DEBUG: Page Size:        612dx792d (pt)",
        "DEBUG: Page Size:        612.000000x792.000000 (pt)",
        "DEBUG: Margins:          (18d, 36d) - (..., ...)",
        "DEBUG: Imaging BBox:     (18d, 36d) - (594d, 783d)",
        "DEBUG: Imaging BBox:     (18.000000, 36.000000) - (594.000000, 783.000000)",
        "DEBUG: Insert Sheet:     FALSE",
        "DEBUG: Jog:              JOG_NONE",
        "DEBUG: Leading Edge:     EDGE_TOP",
        "DEBUG: Manual Feed:      FALSE",
        "DEBUG: Media Position:   1d",
        "DEBUG: Media Weigth:     0d (g/m^2)",
        "DEBUG: Mirror Print:     FALSE",
        "DEBUG: Negative Print:   FALSE",
        "DEBUG: Face Up:          FALSE",
        "DEBUG: Separations:      FALSE",
        "DEBUG: Tray Switch:      FALSE",
        "DEBUG: cupsWidth:        1200d",
        "DEBUG: cupsHeight:       1556d",
        "DEBUG: cupsMediaType:    0d",
    };
    lines.insert(lines.end(), colorLines.begin(), colorLines.end());
    for (const char* tail : {"DEBUG: cupsCompression:  0d", "DEBUG: cupsRowCount:     0d",
                             "DEBUG: cupsRowFeed:      0d", "DEBUG: cupsRowStep:      0d"})
        lines.push_back(tail);
    return lines;
}

// Bytes per line follow from the 1200 columns: 3600 for 24 bits per pixel, 4800 for 32 and 1200
// for 8.
std::vector<std::string> ColorLines(int colors, int bitsPerPixel, const char* space) {
    return {"DEBUG: cupsNumColors:    " + std::to_string(colors) + "d",
            "DEBUG: cupsBitsPerColor: 8d",
            "DEBUG: cupsBitsPerPixel: " + std::to_string(bitsPerPixel) + "d",
            "DEBUG: cupsBytesPerLine: " + std::to_string(1200 * bitsPerPixel / 8) + "d",
            "DEBUG: cupsColorOrder:   0d",
            std::string("DEBUG: cupsColorSpace:   ") + space};
}

class RasterFromRasteriserTest
    : public testing::TestWithParam<std::pair<ARasterCase, std::vector<std::string>>> {};

TEST_P(RasterFromRasteriserTest, HeaderDumpIsTheFortySevenLines) {
    const auto& [rasterCase, expected] = GetParam();
    std::string path = SampleRaster(rasterCase);
    ASSERT_FALSE(path.empty()) << "the rasteriser failed for " << rasterCase.name;
    AOpenedRaster raster(path);
    ASSERT_TRUE(raster.stream->Open());
    // The capture starts after Open() and ends before the assertions, so it holds the output of
    // NextPage() alone and a failed assertion cannot leave it running into the next test.
    testing::internal::CaptureStderr();
    bool page = raster.stream->NextPage();
    std::vector<std::string> lines = SplitLines(testing::internal::GetCapturedStderr());
    ASSERT_TRUE(page);
    ASSERT_EQ(lines.size(), 47u);
    EXPECT_EQ(lines, expected);
}

// The two grey cases request the same colour model and differ in the PPD, which changes the colour
// space line. The case name becomes part of the test name, so it must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    ColorModels, RasterFromRasteriserTest,
    testing::Values(std::make_pair(kRGB, LetterHeaderDump(ColorLines(3, 24, "CSPACE_RGB"))),
                    std::make_pair(kRGBW, LetterHeaderDump(ColorLines(4, 32, "CSPACE_RGBW"))),
                    std::make_pair(kGray, LetterHeaderDump(ColorLines(1, 8, "Undefined"))),
                    std::make_pair(kGrayK, LetterHeaderDump(ColorLines(1, 8, "CSPACE_K")))),
    [](const auto& info) { return std::string(info.param.first.name); });

TEST(RasterStreamTest, StripsOfARasteriserPageCarryTheirPositions) {
    std::string path = SampleRaster(kRGBW);
    ASSERT_FALSE(path.empty());
    AOpenedRaster raster(path);
    ASSERT_TRUE(raster.stream->Open());
    // Peeking must not use up the page: NextPage() still delivers it below, with its full 1556
    // rows.
    ASSERT_TRUE(raster.stream->PeekFirstPage());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(raster.stream->NextPage());
    testing::internal::GetCapturedStderr();
    ASSERT_NE(raster.stream->GetRasterFormat(), nullptr);
    EXPECT_EQ(raster.stream->GetRasterFormat()->GetLayout(), static_cast<uint32_t>(kLayoutRGBW32));

    // 1556 rows in strips of 128: twelve whole strips, then 20 rows.
    std::vector<StripPosition> positions;
    std::vector<uint64_t> heights;
    double progress = 0;
    ARasterStrip strip;
    do {
        raster.stream->ReadStrip(strip, 128);
        positions.push_back(strip.position);
        heights.push_back(strip.height);
        // Progress may stand still between strips but not go back, and it has to arrive at 100
        // with the last one.
        EXPECT_GE(strip.progress, progress);
        progress = strip.progress;
        EXPECT_EQ(strip.width, 1200u);
        EXPECT_EQ(strip.bytesPerRow, 1200u * 4);
        EXPECT_EQ(strip.components, 4u);
    } while (!strip.IsLast());
    ASSERT_EQ(positions.size(), 13u);
    EXPECT_EQ(positions.front(), spFirst);
    // Starts at the second strip and stops before the last, which leaves the 11 strips in between.
    for (size_t i = 1; i + 1 < positions.size(); ++i)
        EXPECT_EQ(positions[i], spMiddle) << i;
    EXPECT_EQ(positions.back(), spLast);
    EXPECT_EQ(heights.back(), 20u);
    EXPECT_DOUBLE_EQ(progress, 100.0);

    // The raster starts at the imageable area (18, 9) pt: black at (260, 300) has white colour
    // bytes and W 0; blue at (740, 300) is colour only.
    AOpenedRaster again(path);
    ASSERT_TRUE(again.stream->Open());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(again.stream->NextPage());
    testing::internal::GetCapturedStderr();
    ARasterStrip rows;
    uint64_t seen = 0;
    // Skips whole strips as long as they end at or before row 300. Two are skipped, seen becomes
    // 256, and row 300 is row 44 of the third strip.
    while (seen + 128 <= 300) {
        again.stream->ReadStrip(rows, 128);
        seen += rows.height;
    }
    again.stream->ReadStrip(rows, 128);
    const uint8_t* row = rows.GetRow(300 - seen);
    EXPECT_EQ(std::vector<int>(row + 260 * 4, row + 260 * 4 + 4), (std::vector<int>{255, 255, 255, 0}));
    EXPECT_EQ(std::vector<int>(row + 740 * 4, row + 740 * 4 + 4), (std::vector<int>{0, 0, 255, 255}));
    // Bare paper near the left edge: the colour bytes and W are all at 255.
    EXPECT_EQ(std::vector<int>(row + 10 * 4, row + 10 * 4 + 4), (std::vector<int>{255, 255, 255, 255}));
}

TEST(RasterStreamTest, PageEdgesOfTheStripSequence) {
    // Page 1: 256 rows read 128 at a time; page 2: 5 rows in one strip.
    std::vector<cups_page_header2_t> headers = {MakeHeader(16, 256, CUPS_CSPACE_RGB, 8, 3),
                                                MakeHeader(16, 5, CUPS_CSPACE_RGB, 8, 3)};
    std::string path = TempDir() + "/edges.ras";
    ASSERT_TRUE(WriteRaster(path, headers, [](unsigned, unsigned y, unsigned char* bytes) {
        // 16 pixels of three bytes fill the 48 bytes of a row with its own number, so a byte tells
        // which row it came from.
        std::memset(bytes, static_cast<int>(y & 0xFF), 48);
    }));
    AOpenedRaster raster(path);
    ASSERT_TRUE(raster.stream->Open());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(raster.stream->NextPage());
    ARasterStrip strip;
    EXPECT_EQ(raster.stream->ReadStrip(strip, 128), 128u);
    EXPECT_EQ(strip.position, spFirst);
    EXPECT_EQ(raster.stream->ReadStrip(strip, 128), 128u);
    EXPECT_EQ(strip.position, spLast) << "a full last strip is already the last one";
    // Row 127 of the second strip is row 255 of the page.
    EXPECT_EQ(strip.GetRow(127)[0], 255);
    // Reading past the end gives no rows and still reports the last position, so a loop that waits
    // for IsLast() ends here too.
    EXPECT_EQ(raster.stream->ReadStrip(strip, 128), 0u);
    EXPECT_TRUE(strip.IsEmpty());
    EXPECT_EQ(strip.position, spLast);

    ASSERT_TRUE(raster.stream->NextPage());
    EXPECT_EQ(raster.stream->GetPageNumber(), 2);
    EXPECT_EQ(raster.stream->ReadStrip(strip, 128), 5u);
    EXPECT_EQ(strip.position, spOnly);
    EXPECT_DOUBLE_EQ(strip.progress, 100.0);
    // The end of the raster is told by the return value alone: no failure is stored and the page
    // number stays at 2.
    EXPECT_FALSE(raster.stream->NextPage());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("ERROR: "), std::string::npos) << err;
    EXPECT_TRUE(raster.stream->TakeFailure().IsEmpty()) << "a whole raster has not failed";
    EXPECT_EQ(raster.stream->GetPageNumber(), 2);
}

TEST(RasterStreamTest, OneBitRowsGetOnesPastTheLastPixel) {
    std::string path = TempDir() + "/onebit.ras";
    ASSERT_TRUE(WriteRaster(path, {MakeHeader(10, 2, CUPS_CSPACE_K, 1, 1)},
                            [](unsigned, unsigned, unsigned char* bytes) { bytes[0] = bytes[1] = 0; }));
    AOpenedRaster raster(path);
    ASSERT_TRUE(raster.stream->Open());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(raster.stream->NextPage());
    testing::internal::GetCapturedStderr();
    ARasterStrip strip;
    ASSERT_EQ(raster.stream->ReadStrip(strip, 128), 2u);
    // Ten pixels take two bytes, and the second byte holds two of them in its top bits. The other
    // six bits are set, so 0x00 becomes 0x3F; the first byte holds pixels alone and stays as
    // written.
    EXPECT_EQ(strip.GetRow(0)[1], 0x3F);
    EXPECT_EQ(strip.GetRow(1)[1], 0x3F);
    EXPECT_EQ(strip.GetRow(0)[0], 0x00);
}

// Colour space, depth and order decide the layout together. Chunked RGB gives 8 at 8 bits and 256
// at 16 bits, while 4 bits or banded order gives 0xFF00, the value for which the format factory
// answers null.
TEST(RasterStreamTest, LayoutFromHeader) {
    struct ACase {
        cups_cspace_t space;
        unsigned bits, components;
        cups_order_t order;
        uint32_t layout;
    } cases[] = {
        {CUPS_CSPACE_K, 8, 1, CUPS_ORDER_CHUNKED, 2},
        // Other depths are not one byte a pixel: read as such, their rows would run past their end.
        {CUPS_CSPACE_K, 1, 1, CUPS_ORDER_CHUNKED, 0xFF00},
        {CUPS_CSPACE_K, 16, 1, CUPS_ORDER_CHUNKED, 0xFF00},
        {CUPS_CSPACE_RGB, 8, 3, CUPS_ORDER_CHUNKED, 8},
        {CUPS_CSPACE_RGB, 16, 3, CUPS_ORDER_CHUNKED, 256},
        {CUPS_CSPACE_RGB, 4, 3, CUPS_ORDER_CHUNKED, 0xFF00},
        {CUPS_CSPACE_RGBW, 8, 4, CUPS_ORDER_CHUNKED, 64},
        {CUPS_CSPACE_RGBW, 16, 4, CUPS_ORDER_CHUNKED, 512},
        {CUPS_CSPACE_RGB, 8, 3, CUPS_ORDER_BANDED, 0xFF00},
        // Grey whose 255 is white has a layout of its own.
        {CUPS_CSPACE_W, 8, 1, CUPS_ORDER_CHUNKED, 1024},
        {CUPS_CSPACE_SW, 8, 1, CUPS_ORDER_CHUNKED, 1024},
        {CUPS_CSPACE_SW, 1, 1, CUPS_ORDER_CHUNKED, 0xFF00},
        {CUPS_CSPACE_CMYK, 8, 4, CUPS_ORDER_CHUNKED, 0xFF00},
    };
    for (const ACase& c : cases) {
        cups_page_header2_t header = MakeHeader(8, 1, c.space, c.bits, c.components);
        header.cupsColorOrder = c.order;
        EXPECT_EQ(ARasterStream::LayoutFromHeader(header), c.layout) << c.space << "/" << c.bits;
    }
    // An unsupported page has no format at all.
    IRasterFormat* none = ARasterFormatFactory::Instance().CreateFromLayout(0xFF00);
    EXPECT_EQ(none, nullptr);
}

// Stores a number the enumeration has no name for, as a raster from outside can.
template <class T> void SetRaw(T& field, int value) {
    static_assert(sizeof(T) == sizeof(int));
    // Copies the bytes because converting a number outside an enumeration's range to that type can
    // be undefined. The size check above keeps the copy within the field.
    std::memcpy(&field, &value, sizeof(value));
}

TEST(RasterStreamTest, HeaderValuesOutsideTheTablesPrintUndefined) {
    cups_page_header2_t header = MakeHeader(8, 1, CUPS_CSPACE_W, 8, 1);
    SetRaw(header.cupsColorSpace, 25);
    SetRaw(header.Duplex, 2);
    SetRaw(header.AdvanceMedia, 5);
    // A negative value must be caught as well as one that is too large; a check of the upper bound
    // alone would let it through as a table index.
    SetRaw(header.Orientation, -1);
    std::memset(header.MediaType, 'x', sizeof(header.MediaType)); // not terminated
    std::vector<std::string> lines;
    // The lines go to a plain function pointer, so the lambda captures nothing and gets the vector
    // through the untyped argument. They arrive without the "DEBUG: " prefix that the stderr dump
    // has.
    ARasterStream::FormatHeaderLines(
        header, 4,
        [](void* to, const char* line) { static_cast<std::vector<std::string>*>(to)->push_back(line); },
        &lines);
    ASSERT_EQ(lines.size(), 47u);
    EXPECT_EQ(lines[0], "Page Number:      4");
    // The field is full and has no terminator, so the text has to stop after its 64 characters and
    // not run on into the next field.
    EXPECT_EQ(lines[4], "Media Type:       " + std::string(64, 'x'));
    EXPECT_EQ(lines[10], "Advance Media:    Undefined");
    EXPECT_EQ(lines[13], "Duplex:           Undefined");
    EXPECT_EQ(lines[15], "Orientation:      Undefined");
    EXPECT_EQ(lines[42], "cupsColorSpace:   CSPACE_UNKNOWN_25");
    // Numbers without a name fall into two groups: 25 is printed with its number, while 18 and 47
    // give "Undefined". The ICC names count in hexadecimal from 32, so 41 is the tenth, A, and 46
    // is F.
    for (auto [space, name] : std::vector<std::pair<int, std::string>>{{17, "CSPACE_RGBW"},
                                                                       {18, "Undefined"},
                                                                       {32, "CSPACE_ICC1"},
                                                                       {41, "CSPACE_ICCA"},
                                                                       {46, "CSPACE_ICCF"},
                                                                       {47, "Undefined"}}) {
        SetRaw(header.cupsColorSpace, space);
        // Without this, index 42 would still show the line from the first colour space tried.
        lines.clear();
        ARasterStream::FormatHeaderLines(
            header, 1,
            [](void* to, const char* line) { static_cast<std::vector<std::string>*>(to)->push_back(line); },
            &lines);
        EXPECT_EQ(lines[42], "cupsColorSpace:   " + name);
    }
}

TEST(RasterStreamTest, DumpFileHoldsThePageBytes) {
    std::vector<cups_page_header2_t> headers(3, MakeHeader(40, 30, CUPS_CSPACE_RGB, 8, 3));
    std::string path = TempDir() + "/dump.ras";
    ASSERT_TRUE(WriteRaster(path, headers, [](unsigned page, unsigned y, unsigned char* bytes) {
        for (int i = 0; i < 120; ++i)
            bytes[i] = static_cast<unsigned char>(page * 31 + y + i);
    }));
    AOpenedRaster raster(path, 12, true);
    ASSERT_TRUE(raster.stream->Open());
    testing::internal::CaptureStderr();
    ARasterStrip strip;
    for (int page = 0; page < 3; ++page) {
        ASSERT_TRUE(raster.stream->NextPage());
        // Strips of 7 rows do not divide the 30 rows, so the dump is put together from four full
        // strips and one of 2 rows.
        while (raster.stream->ReadStrip(strip, 7) > 0) {
        }
        // Closed after the last strip of a page and before the next page begins, so that the file
        // can be read back below.
        raster.stream->ClosePageDump();
    }
    testing::internal::GetCapturedStderr();
    std::string dump = QV_ROOT_PREFIX "/Library/Caches/qvrawdump/12(3)-40x30.3.raw";
    FILE* file = std::fopen(dump.c_str(), "rb");
    ASSERT_NE(file, nullptr) << dump;
    // Larger than the expected 30 rows x 120 bytes = 3600, so surplus bytes in the dump would show
    // in the count.
    std::vector<unsigned char> bytes(4000);
    size_t n = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    ASSERT_EQ(n, 3600u);
    // Pages are counted from 0 when written, so the third page starts with 2 x 31 = 62.
    EXPECT_EQ(bytes[0], 2 * 31);
    EXPECT_EQ(bytes[120 * 29 + 5], static_cast<unsigned char>(2 * 31 + 29 + 5));
}

// Headers that lie end the page with a failure for the job to report, and never reach past the data.
TEST(RasterStreamTest, LyingHeadersEndThePageWithAFailure) {
    struct ACase {
        const char* name;
        std::function<void(cups_page_header2_t&)> lie;
        size_t dataBytes;
    } cases[] = {
        {"zero width", [](cups_page_header2_t& h) { h.cupsWidth = 0; }, 300},
        {"absurd width", [](cups_page_header2_t& h) { h.cupsWidth = 0x7FFFFFFF; }, 300},
        {"short lines", [](cups_page_header2_t& h) { h.cupsBytesPerLine = 7; }, 300},
        {"long lines", [](cups_page_header2_t& h) { h.cupsBytesPerLine = 3 * 1000 * 1000; }, 300},
        {"absurd height", [](cups_page_header2_t& h) { h.cupsHeight = 0x7FFFFFFF; }, 300},
        {"no bits", [](cups_page_header2_t& h) { h.cupsBitsPerColor = 0; }, 300},
        {"pixel bits", [](cups_page_header2_t& h) { h.cupsBitsPerPixel = 7; }, 300},
        {"truncated", [](cups_page_header2_t&) {}, 30 * 10 + 17},
    };
    // What the job is told, by the start of its text: libcups refuses some lies itself.
    const char* const unusable = "Raster page 1 has an unusable header: ";
    const char* const unreadable = "The raster's first page header cannot be read";
    // Matched to the cases by position: a case added or moved above needs its text at the same
    // place here. The truncated case has 317 bytes, ten rows of 30 and 17 more, yet 0 rows are
    // told, because a strip that cannot be filled is dropped whole.
    const char* const told[] = {unusable, unusable,   unreadable, unusable,
                                unusable, unreadable, unusable,   "Raster page 1 ended after 0 of 100 rows"};
    size_t index = 0;
    for (const ACase& c : cases) {
        cups_page_header2_t header = MakeHeader(10, 100, CUPS_CSPACE_RGB, 8, 3);
        c.lie(header);
        std::string path = TempDir() + "/lie.ras";
        ASSERT_TRUE(WriteRawRaster(path, header, c.dataBytes));
        AOpenedRaster raster(path);
        ASSERT_TRUE(raster.stream->Open()) << c.name;
        testing::internal::CaptureStderr();
        uint64_t rows = 0;
        ARasterStrip strip;
        if (raster.stream->NextPage()) {
            do {
                rows += raster.stream->ReadStrip(strip, 128);
                if (!strip.IsEmpty()) {
                    // No strip may claim more bytes than the file has after its header, whatever
                    // the header says.
                    EXPECT_LE(strip.height * strip.bytesPerRow, c.dataBytes) << c.name;
                }
            } while (!strip.IsLast());
        }
        // After a failure the stream stays at its end and does not look for a further page in the
        // bytes that are left.
        EXPECT_FALSE(raster.stream->NextPage()) << c.name;
        std::string err = testing::internal::GetCapturedStderr();
        // The job decides whether it is an error (it is not, at the end of a cancelled job).
        EXPECT_EQ(err.find("ERROR: "), std::string::npos) << c.name << "\n" << err;
        AQVString taken = raster.stream->TakeFailure();
        const char* text = taken.GetUTF8String();
        std::string failure = text ? text : "";
        // rfind with position 0 looks at the start of the text alone, so this checks the beginning
        // and leaves the details open.
        EXPECT_EQ(failure.rfind(told[index++], 0), 0u) << c.name << ": " << failure;
        EXPECT_TRUE(raster.stream->TakeFailure().IsEmpty()) << c.name << ": told once";
        EXPECT_LE(rows, 10u) << c.name;
    }
}

// What a reader takes from a raster: per page its size, every row's bytes, the strip positions, and
// the failure told at the end.
struct ATakenRaster {
    std::vector<std::string> pages;
    std::vector<std::vector<StripPosition>> positions;
    std::string failure;
    // Compares pages, positions and failure text together, so one test of equality covers the
    // whole reading.
    bool operator==(const ATakenRaster&) const = default;
};

// The descriptor stays with the caller, who closes it after the stream here is gone. A stream that
// does not open gives an empty result.
ATakenRaster TakeAll(int fd, uint64_t rowsPerStrip) {
    ATakenRaster taken;
    ASharedPtr<ARasterStream> stream(ARasterStream::Create(3, fd, false));
    if (!stream->Open())
        return taken;
    testing::internal::CaptureStderr();
    // The limit of 10 pages keeps a stream that fails to end from looping for ever; the rasters
    // used here have at most four.
    for (int page = 0; page < 10 && stream->NextPage(); ++page) {
        const cups_page_header2_t& header = stream->GetPageHeader();
        // The size goes in front of the row bytes, so two pages with equal bytes but different
        // dimensions do not compare equal.
        std::string bytes = std::to_string(header.cupsWidth) + "x" + std::to_string(header.cupsHeight) + ":";
        taken.positions.emplace_back();
        ARasterStrip strip;
        do {
            stream->ReadStrip(strip, rowsPerStrip);
            taken.positions.back().push_back(strip.position);
            for (uint64_t y = 0; y < strip.height; ++y)
                bytes.append(reinterpret_cast<const char*>(strip.GetRow(y)), header.cupsBytesPerLine);
        } while (!strip.IsLast());
        taken.pages.push_back(bytes);
    }
    testing::internal::GetCapturedStderr();
    AQVString failure = stream->TakeFailure();
    const char* text = failure.GetUTF8String();
    taken.failure = text ? text : "";
    return taken;
}

ATakenRaster TakeFromFile(const std::string& path, uint64_t rowsPerStrip) {
    int fd = open(path.c_str(), O_RDONLY);
    ATakenRaster taken = TakeAll(fd, rowsPerStrip);
    close(fd);
    return taken;
}

// The file's bytes written into a pipe by another thread, as the rasteriser writes them.
// The pipe's sizes before and after the read go to `sizes` when given.
ATakenRaster TakeFromPipe(const std::string& path, uint64_t rowsPerStrip,
                          std::pair<int, int>* sizes = nullptr) {
    int ends[2];
    if (pipe(ends) != 0)
        return {};
    if (sizes)
        sizes->first = fcntl(ends[0], F_GETPIPE_SZ);
    // The writer needs its own thread: a raster larger than the pipe blocks in write() until the
    // reader takes something out.
    std::thread writer([&] {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> chunk(100000);
        // The last read usually comes up short and fails, but gcount() still reports the bytes it
        // got, so they are written too.
        while (in.read(chunk.data(), long(chunk.size())) || in.gcount() > 0) {
            const char* at = chunk.data();
            // write() may accept part of a chunk, so the rest is sent from where it stopped.
            for (long left = in.gcount(); left > 0;) {
                ssize_t n = write(ends[1], at, size_t(left));
                if (n <= 0)
                    break;
                at += n;
                left -= n;
            }
        }
        // Closing this end is what gives the reader, and the draining loop below, their end of
        // file.
        close(ends[1]);
    });
    ATakenRaster taken = TakeAll(ends[0], rowsPerStrip);
    // Whatever the reader left is drained so the writer can end.
    char sink[4096];
    // When the reader gives up early the writer may still be blocked on a full pipe, and join()
    // would then wait for ever. The read end stays open until after the join, so the writer gets
    // no SIGPIPE.
    while (read(ends[0], sink, sizeof sink) > 0) {
    }
    writer.join();
    if (sizes)
        sizes->second = fcntl(ends[0], F_GETPIPE_SZ);
    close(ends[0]);
    return taken;
}

// Neighbouring rows differ by 13 and pages by 71, modulo 256, so a shifted or swapped row does not
// match. Page 1, row 2, byte 3 is 71 + 26 + 21 = 118.
std::string RowText(unsigned page, unsigned y, unsigned bytes) {
    std::string row(bytes, 0);
    for (unsigned i = 0; i < bytes; ++i)
        row[i] = char(page * 71 + y * 13 + i * 7);
    return row;
}

// A file and a pipe that the writer fills a little at a time give the rows as written, for
// uncompressed rasters of both versions, compressed ones, and pages whose rows end inside a byte.
TEST(RasterStreamTest, FileAndPipeGiveTheSameRows) {
    // The one-bit page of two-byte rows sits between large pages, so a wrong count of its bytes
    // would shift the pages after it. The large pages have 2.8 and 3.6 million bytes, more than a
    // pipe of 1 MiB holds.
    const std::vector<cups_page_header2_t> headers = {
        MakeHeader(1000, 700, CUPS_CSPACE_RGBW, 8, 4), MakeHeader(10, 9, CUPS_CSPACE_K, 1, 1),
        MakeHeader(1000, 900, CUPS_CSPACE_RGBW, 8, 4), MakeHeader(333, 50, CUPS_CSPACE_RGB, 8, 3)};
    auto rows = [&](unsigned page, unsigned y, unsigned char* bytes) {
        const std::string row = RowText(page, y, headers[page].cupsBytesPerLine);
        std::memcpy(bytes, row.data(), row.size());
    };
    ATakenRaster expected;
    for (unsigned page = 0; page < headers.size(); ++page) {
        const cups_page_header2_t& h = headers[page];
        std::string bytes = std::to_string(h.cupsWidth) + "x" + std::to_string(h.cupsHeight) + ":";
        for (unsigned y = 0; y < h.cupsHeight; ++y) {
            std::string row = RowText(page, y, h.cupsBytesPerLine);
            // The bits past a one-bit row's last pixel are set, as the stream hands rows out.
            if (h.cupsBitsPerPixel == 1)
                row.back() = char(row.back() | 0x3F);
            bytes += row;
        }
        expected.pages.push_back(bytes);
    }
    const std::string uncompressed = TempDir() + "/same-v3.ras", compressed = TempDir() + "/same-v2.ras";
    const std::string version1 = TempDir() + "/same-v1.ras";
    ASSERT_TRUE(WriteRaster(uncompressed, headers, rows));
    ASSERT_TRUE(WriteRaster(compressed, headers, rows, CUPS_RASTER_WRITE_COMPRESSED));
    // The first raster version: its own sync word and the shorter first part of each header.
    {
        std::ifstream in(uncompressed, std::ios::binary);
        std::string v3((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Written in the byte order of this machine, like the header fields copied after it.
        const uint32_t sync = CUPS_RASTER_SYNCv1;
        std::string v1(reinterpret_cast<const char*>(&sync), 4);
        // Walks the uncompressed raster, starting after its 4-byte sync word. The old header is
        // the first part of the new one, so the copy takes the shorter size while the position
        // moves by the longer. This relies on rows of fixed length, which a compressed raster does
        // not have.
        size_t at = 4;
        for (const cups_page_header2_t& h : headers) {
            v1 += v3.substr(at, sizeof(cups_page_header_t));
            at += sizeof(cups_page_header2_t);
            v1 += v3.substr(at, size_t(h.cupsBytesPerLine) * h.cupsHeight);
            at += size_t(h.cupsBytesPerLine) * h.cupsHeight;
        }
        // The walk must end exactly at the end of the file; otherwise a wrong size would have put
        // stray bytes into the copy.
        ASSERT_EQ(at, v3.size());
        std::ofstream(version1, std::ios::binary) << v1;
    }
    for (const std::string& path : {uncompressed, version1, compressed})
        for (uint64_t rowsPerStrip : {128u, 77u}) {
            SCOPED_TRACE(path + ", strips of " + std::to_string(rowsPerStrip));
            ATakenRaster fromFile = TakeFromFile(path, rowsPerStrip);
            // (Compared as a whole: a failing comparison of the rows would print megabytes.)
            EXPECT_TRUE(fromFile.pages == expected.pages);
            EXPECT_EQ(fromFile.failure, "");
            // Strip positions are compared here as well, which the expected raster above does not
            // contain.
            EXPECT_TRUE(fromFile == TakeFromPipe(path, rowsPerStrip));
        }
}

// A file cut short inside a page ends it as a pipe that closes there does, whichever way it is read.
TEST(RasterStreamTest, ACutFileEndsThePageAsACutPipeDoes) {
    const std::vector<cups_page_header2_t> headers(2, MakeHeader(500, 300, CUPS_CSPACE_RGBW, 8, 4));
    const std::string path = TempDir() + "/cut.ras";
    ASSERT_TRUE(WriteRaster(path, headers, [](unsigned page, unsigned y, unsigned char* bytes) {
        std::memset(bytes, int(page + y), 2000);
    }));
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // Page 2's rows end halfway through row 200.
    const off_t full = status.st_size;
    // Removes 100 rows and half of another, which leaves page 2 with 199.5 of its 300 rows.
    ASSERT_EQ(truncate(path.c_str(), full - 2000 * 100 - 1000), 0);
    ATakenRaster fromFile = TakeFromFile(path, 128);
    ASSERT_EQ(fromFile.pages.size(), 2u);
    // The first strip of 128 rows is whole. The second lacks data and is dropped with its 71
    // complete rows, so the page keeps 128 x 2000 bytes after its size text.
    EXPECT_EQ(fromFile.pages[1].size(), std::string("500x300:").size() + 128 * 2000);
    EXPECT_EQ(fromFile.failure, "Raster page 2 ended after 128 of 300 rows");
    EXPECT_TRUE(fromFile == TakeFromPipe(path, 128));
    // Cut inside the second page's header: the raster ends after page 1, with the same text both ways.
    ASSERT_EQ(truncate(path.c_str(), 4 + 1796 + 300 * 2000 + 100), 0);
    ATakenRaster header = TakeFromFile(path, 128);
    EXPECT_EQ(header.pages.size(), 1u);
    EXPECT_FALSE(header.failure.empty());
    EXPECT_TRUE(header == TakeFromPipe(path, 128));
}

// A pipe from outside the chain starts at the system's 64 KiB: the stream asks it for 1 MiB, so that a
// fast rasteriser is not held up one small pipe at a time.
TEST(RasterStreamTest, AnInputPipeIsAskedForOneMebibyte) {
    std::ifstream limit("/proc/sys/fs/pipe-max-size");
    long maxSize = 0;
    // A limit that cannot be read leaves maxSize at 0 and skips the test too. Below 1 MiB an
    // ordinary process would be refused the larger pipe.
    if (!(limit >> maxSize) || maxSize < (1 << 20))
        GTEST_SKIP() << "this system allows pipes of " << maxSize << " bytes at most";
    const std::string path = TempDir() + "/pipe-size.ras";
    ASSERT_TRUE(
        WriteRaster(path, {MakeHeader(100, 20, CUPS_CSPACE_RGBW, 8, 4)},
                    [](unsigned, unsigned y, unsigned char* bytes) { std::memset(bytes, int(y), 400); }));
    std::pair<int, int> sizes;
    ATakenRaster taken = TakeFromPipe(path, 128, &sizes);
    EXPECT_EQ(taken.pages.size(), 1u);
    // Confirms the starting size, so that the figure below is known to come from the stream and
    // not from the system's default.
    EXPECT_EQ(sizes.first, 65536);
    EXPECT_EQ(sizes.second, 1 << 20);
}

} // namespace
