// Velkor smoothing: similarity and averages, the blocks each threshold allows, blank rows, three-
// and four-byte windows, and the converter that smooths the colour bands of a page.
#include "render/ARasterFormatFactory.h"
#include "render/AVelkorBandProcessor.h"
#include "render/AVelkorRasterConverter.h"
#include "render/AVelkorSmoother.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using RGB = std::array<int, 3>;
using Rows = std::vector<std::vector<RGB>>;

// The X byte sits in the lowest eight bits with red, green and blue above it, so on a
// little-endian machine the word matches four bytes stored as X, R, G, B. Word({1, 2, 3}, 4) is
// 0x03020104. Components must lie in 0 to 255, or they spill into the bits of their neighbours.
uint32_t Word(const RGB& c, uint8_t x = 0) {
    return static_cast<uint32_t>(x) | static_cast<uint32_t>(c[0]) << 8 | static_cast<uint32_t>(c[1]) << 16 |
           static_cast<uint32_t>(c[2]) << 24;
}

// Rows of three-byte pixels through a smoother, flushed at the end.
Rows Smooth(const Rows& in, int32_t threshold) {
    // The first row sets the width for the whole image, so the other rows must be equally long. An
    // image without rows makes at() throw.
    const uint32_t width = static_cast<uint32_t>(in.at(0).size());
    std::vector<std::vector<uint8_t>> bytes;
    for (const auto& row : in) {
        std::vector<uint8_t> b;
        for (const RGB& c : row)
            b.insert(b.end(),
                     {static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2])});
        bytes.push_back(b);
    }
    // All row buffers are complete before the first one is handed over. The smoother changes rows
    // in place, including rows added earlier, so the buffers must not move until the flush is
    // done.
    AVelkorSmoother smoother(width, 3, threshold);
    for (auto& row : bytes)
        smoother.AddRow(row.data());
    // Without the flush a group of fewer than four rows would stay unsmoothed, and the cases with
    // one or three rows depend on it.
    smoother.Flush();
    Rows out;
    for (const auto& b : bytes) {
        std::vector<RGB> row;
        for (uint32_t i = 0; i < width; ++i)
            row.push_back({b[3 * i], b[3 * i + 1], b[3 * i + 2]});
        out.push_back(row);
    }
    return out;
}

Rows Uniform(size_t height, size_t width, const RGB& c) {
    return Rows(height, std::vector<RGB>(width, c));
}

// Columns [from, to) of every row set to the colour.
Rows Paint(Rows rows, size_t from, size_t to, const RGB& c) {
    // The parameter is a copy, so a shared constant passed in keeps its colours. The bounds are
    // not checked and must not exceed the row width.
    for (auto& row : rows)
        std::fill(row.begin() + static_cast<std::ptrdiff_t>(from),
                  row.begin() + static_cast<std::ptrdiff_t>(to), c);
    return rows;
}

// Rows [from, to) set to the colour.
Rows PaintRows(Rows rows, size_t from, size_t to, const RGB& c) {
    for (size_t r = from; r < to; ++r)
        std::fill(rows[r].begin(), rows[r].end(), c);
    return rows;
}

// kRedder lies 4 above kBase in red alone, and kMiddle is their exact average, (100 + 104) / 2 =
// 102, so tests using these colours do not depend on the rounding direction.
constexpr RGB kBase{100, 100, 100};
constexpr RGB kRedder{104, 100, 100};
constexpr RGB kMiddle{102, 100, 100};
constexpr RGB kWhite{255, 255, 255};

// The numbers in this test fit Y = 5R + 9G + 2B, a red term of 16R - Y and a blue term of 16B - Y,
// each difference divided and truncated before it is compared with the level. Greys 128 and 133
// give 25 + 45 + 2 x 4 = 78, and 78 / 16 = 4; greys 128 and 134 give 96 / 16 = 6, which is beyond
// level 5.
TEST(VelkorSimilarity, TermsAndLevels) {
    // Y differs by 20: 20 / 16 = 1; the red term 44 / 32 = 1; the blue term 20 / 64 = 0.
    EXPECT_TRUE(AVelkorSmoother::IsSimilar(Word(kBase), Word(kRedder), 1));
    EXPECT_FALSE(AVelkorSmoother::IsSimilar(Word(kBase), Word(kRedder), 0));
    // Greys differ in Y only; the lowest blue bit does not count.
    EXPECT_TRUE(AVelkorSmoother::IsSimilar(Word({128, 128, 128}), Word({133, 133, 133}), 4));
    EXPECT_FALSE(AVelkorSmoother::IsSimilar(Word({128, 128, 128}), Word({134, 134, 134}), 5));
    EXPECT_TRUE(AVelkorSmoother::IsSimilar(Word({128, 128, 128}), Word({128, 128, 129}), 0));
    // A red tint: red term 132 / 32 = 4; a blue tint: blue term 448 / 64 = 7.
    EXPECT_TRUE(AVelkorSmoother::IsSimilar(Word({128, 128, 128}), Word({140, 128, 128}), 4));
    EXPECT_FALSE(AVelkorSmoother::IsSimilar(Word({128, 128, 128}), Word({140, 128, 128}), 3));
    EXPECT_TRUE(AVelkorSmoother::IsSimilar(Word({128, 128, 128}), Word({128, 128, 160}), 7));
    EXPECT_FALSE(AVelkorSmoother::IsSimilar(Word({128, 128, 128}), Word({128, 128, 160}), 6));
    // The X byte is not a colour.
    EXPECT_TRUE(AVelkorSmoother::IsSimilar(Word(kBase, 0), Word(kBase, 0xFF), 0));
}

TEST(VelkorSimilarity, AveragesRoundBySelector) {
    // With true, red rounds up and green down: (1 + 2 + 1) / 2 = 2 and (1 + 2) / 2 = 1. With false
    // the two swap. Blue is 3 both ways, because two values with the lowest bit cleared have an
    // even sum and leave nothing to round.
    EXPECT_EQ(AVelkorSmoother::Average(Word({1, 1, 2}), Word({2, 2, 4}), true), Word({2, 1, 3}));
    EXPECT_EQ(AVelkorSmoother::Average(Word({1, 1, 2}), Word({2, 2, 4}), false), Word({1, 2, 3}));
    // Blue enters with its lowest bit cleared: (254 + 254 + 1) / 2.
    EXPECT_EQ(AVelkorSmoother::Average(Word({0, 0, 255}), Word({0, 0, 255}), true), Word({0, 0, 254}));
    // The white test ignores the lowest blue bit as well, so an averaged white with blue 254 still
    // counts as white, while 254 in green does not.
    EXPECT_TRUE(AVelkorSmoother::IsWhite(Word({255, 255, 254})));
    EXPECT_FALSE(AVelkorSmoother::IsWhite(Word({255, 254, 255})));
}

// The expected image is compared whole, so a case also fails when a pixel that should stay apart
// gets merged. The name becomes part of the test name and must therefore be unique and made of
// letters, digits or underscores.
struct ASmoothCase {
    const char* name;
    int32_t threshold;
    Rows in;
    Rows out;
};

class VelkorEdgeCases : public testing::TestWithParam<ASmoothCase> {};

TEST_P(VelkorEdgeCases, GiveTheBlocks) {
    EXPECT_EQ(Smooth(GetParam().in, GetParam().threshold), GetParam().out);
}

// The pairs average to 102 and 110. These differ by 8 in red, which gives 40 / 16 = 2 in Y and 88
// / 32 = 2 in the red term, so joining them takes level 2 where each pair needed only level 1. The
// joined four average to 106.
const Rows kFourReds = {{{100, 100, 100}, {104, 100, 100}, {108, 100, 100}, {112, 100, 100}}};
// Each half is uniform, so merging inside a half leaves no trace and only a join of the upper two
// rows with the lower two shows in the result.
const Rows kTopBottom = PaintRows(Uniform(4, 4, kBase), 2, 4, kRedder);
// The edge lies at column 4, where the first 4 x 4 block ends, so only the join of both blocks can
// change this image.
const Rows kLeftRight = Paint(Uniform(4, 8, kBase), 4, 8, kRedder);

// Most limits are pinned by two cases one threshold apart. kBase and kRedder need only level 1,
// yet they stay apart at 2, so 3 is the least threshold that merges them. The greys 128 and 133
// show the rounding: red (128 + 133 + 1) / 2 = 131, green (128 + 133) / 2 = 130, blue (128 + 132 +
// 1) / 2 = 130. In the last case the top row is too different to pair with the second, which
// leaves the second free for the third.
INSTANTIATE_TEST_SUITE_P(
    Velkor, VelkorEdgeCases,
    testing::Values(
        // A single row: the pair at odd x averages with R and B rounding up.
        ASmoothCase{"PairAtThree", 3, {{kBase, kRedder}}, {{kMiddle, kMiddle}}},
        ASmoothCase{"NothingBelowThree", 2, {{kBase, kRedder}}, {{kBase, kRedder}}},
        ASmoothCase{"ZeroThresholdPassesThrough", 0, kLeftRight, kLeftRight},
        // T = 5: pairs merge (level 5), fours do not (level 2); T = 6 makes the four.
        ASmoothCase{"PairsButNoFourAtFive",
                    5,
                    kFourReds,
                    {{{102, 100, 100}, {102, 100, 100}, {110, 100, 100}, {110, 100, 100}}}},
        ASmoothCase{"FourAtSix", 6, kFourReds, {std::vector<RGB>(4, {106, 100, 100})}},
        // Greys differ in luminance only; a near grey by its tint.
        ASmoothCase{"GreysWithinFive",
                    5,
                    {{{128, 128, 128}, {133, 133, 133}}},
                    {std::vector<RGB>(2, {131, 130, 130})}},
        ASmoothCase{
            "GreysBeyondFive", 5, {{{128, 128, 128}, {134, 134, 134}}}, {{{128, 128, 128}, {134, 134, 134}}}},
        ASmoothCase{
            "RedTintAtFour", 4, {{{128, 128, 128}, {140, 128, 128}}}, {std::vector<RGB>(2, {134, 128, 128})}},
        ASmoothCase{"RedTintNotAtThree",
                    3,
                    {{{128, 128, 128}, {140, 128, 128}}},
                    {{{128, 128, 128}, {140, 128, 128}}}},
        ASmoothCase{"BlueTintAtSeven",
                    7,
                    {{{128, 128, 128}, {128, 128, 160}}},
                    {std::vector<RGB>(2, {128, 128, 144})}},
        ASmoothCase{"BlueTintNotAtSix",
                    6,
                    {{{128, 128, 128}, {128, 128, 160}}},
                    {{{128, 128, 128}, {128, 128, 160}}}},
        // White pixels are never the right half of a pair.
        ASmoothCase{"WhiteStays", 40, {{{250, 255, 255}, kWhite}}, {{{250, 255, 255}, kWhite}}},
        // Four rows: 4 x 2 blocks above and below join into a 4 x 4 block at T = 24 (level 3).
        ASmoothCase{"FourByFourAtTwentyFour", 24, kTopBottom, Uniform(4, 4, kMiddle)},
        ASmoothCase{"NoFourByFourAtTwentyThree", 23, kTopBottom, kTopBottom},
        // Two 4 x 4 blocks join into 8 x 4 at T = 48 (level 3), not at 47.
        ASmoothCase{"EightByFourAtFortyEight", 48, kLeftRight, Uniform(4, 8, kMiddle)},
        ASmoothCase{"NoEightByFourAtFortySeven", 47, kLeftRight, kLeftRight},
        // Three rows: the single third row joins an unmerged second one in a vertical pair.
        ASmoothCase{"ThreeRowsJoinTheMiddle",
                    3,
                    {{{200, 50, 50}, kWhite, kWhite, kWhite},
                     {kBase, kWhite, kWhite, kWhite},
                     {kRedder, kWhite, kWhite, kWhite}},
                    {{{200, 50, 50}, kWhite, kWhite, kWhite},
                     {{102, 100, 100}, kWhite, kWhite, kWhite},
                     {{102, 100, 100}, kWhite, kWhite, kWhite}}}),
    [](const testing::TestParamInfo<ASmoothCase>& info) { return std::string(info.param.name); });

TEST(VelkorSmoother, GroupsStartAtStaggeredOffsets) {
    // One buffer can stand for every row because only the offsets are checked, and here they
    // follow from the number of completed groups, not from the colours.
    std::vector<uint8_t> row(3 * 16, 200);
    AVelkorSmoother smoother(16, 3, 10);
    std::vector<uint32_t> offsets;
    for (int group = 0; group < 9; ++group) {
        // The offset has to be read before the rows go in, since the fourth row completes the
        // group and moves the smoother on to the next offset.
        offsets.push_back(smoother.GetGroupOffset());
        for (int r = 0; r < 4; ++r)
            smoother.AddRow(row.data());
    }
    // The cycle visits each offset from 0 to 7 once before it repeats, so the ninth group is back
    // at 0.
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 5, 2, 7, 1, 4, 6, 3, 0}));
    // A flush of an unfinished group keeps the offset.
    smoother.AddRow(row.data());
    // After nine full groups the smoother stands at the second offset of the cycle, 5. The flush
    // empties the group of its single row without moving on, so the next row starts a new group at
    // that same offset.
    smoother.Flush();
    EXPECT_EQ(smoother.GetGroupOffset(), 5u);
    EXPECT_EQ(smoother.GetRowsInGroup(), 0);
}

// A window over rows of pixels of three or four bytes, with or without row flags.
struct AWindow {
    // The strip points into this object's own vectors. A window must not be copied while its strip
    // is in use, and the vectors must not grow once the constructor has finished.
    AWindow(const Rows& rows, bool padded, std::vector<uint8_t> flagBytes = {})
        : flags(std::move(flagBytes)) {
        const size_t bpp = padded ? 4 : 3;
        width = rows.at(0).size();
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t i = 0; i < width; ++i) {
                // Neighbouring pixels and rows get different X bytes, so one that is overwritten
                // or moved is noticed. Row 1, pixel 2 gets 17 + 6 + 1 = 24.
                if (padded)
                    bytes.push_back(static_cast<uint8_t>(17 * r + 3 * i + 1)); // an X byte of its own
                for (int k = 0; k < 3; ++k)
                    bytes.push_back(static_cast<uint8_t>(rows[r][i][k]));
            }
        // The X bytes are saved before any processing, so a test can compare them with what
        // XBytes() returns afterwards.
        xBytes = padded ? XBytes() : std::vector<uint8_t>();
        // The stride of width * bpp leaves no gap between rows, and Colours() relies on that to
        // locate a pixel. The data address is taken only after the last push_back, which could
        // have moved the buffer.
        strip.Init(width, rows.size(), padded ? 4 : 3, 8, width * bpp);
        strip.AttachData(bytes.data(), 255);
        // Null means a strip without row flags. It is set explicitly because data() of an empty
        // vector need not be null.
        strip.rowFlags = flags.empty() ? nullptr : flags.data();
        this->padded = padded;
    }
    // This is meaningful only for four-byte pixels, where every fourth byte starting at 0 is an X
    // byte.
    std::vector<uint8_t> XBytes() const {
        std::vector<uint8_t> x;
        for (size_t i = 0; i < bytes.size(); i += 4)
            x.push_back(bytes[i]);
        return x;
    }
    Rows Colours() const {
        // In four-byte pixels the colours start after the X byte, so padded and unpadded windows
        // give comparable rows.
        const size_t bpp = padded ? 4 : 3, first = padded ? 1 : 0;
        Rows rows;
        for (size_t r = 0; r < strip.height; ++r) {
            std::vector<RGB> row;
            for (size_t i = 0; i < width; ++i) {
                const uint8_t* p = bytes.data() + (r * width + i) * bpp + first;
                row.push_back({p[0], p[1], p[2]});
            }
            rows.push_back(row);
        }
        return rows;
    }

    std::vector<uint8_t> bytes;
    std::vector<uint8_t> flags;
    std::vector<uint8_t> xBytes;
    size_t width = 0;
    bool padded = false;
    ARasterStrip strip;
};

// A gentle pattern with white areas and sharp edges, different in every band.
Rows Pattern(size_t height, size_t width, unsigned seed) {
    Rows rows(height, std::vector<RGB>(width));
    // Seeding here makes the same arguments give the same rows within a run. The values themselves
    // depend on the library's generator, so tests compare results with each other and not with
    // fixed numbers.
    std::srand(seed);
    for (size_t r = 0; r < height; ++r)
        for (size_t i = 0; i < width; ++i) {
            // Cells of 3 rows by 5 columns are white along diagonals: columns 15 to 19 in row 0,
            // columns 10 to 14 in row 3.
            if ((r / 3 + i / 5) % 4 == 3) {
                rows[r][i] = kWhite;
                continue;
            }
            // The base jumps by 120 at the middle column, while noise of 0 to 8 keeps neighbours
            // in one half within 8 of each other per component. Components stay between 30 and
            // 208, so a patterned pixel is never white by chance.
            const int base = (i < width / 2) ? 60 : 180;
            rows[r][i] = {base + std::rand() % 9, base + 20 + std::rand() % 9, base - 30 + std::rand() % 9};
        }
    return rows;
}

TEST(VelkorBandProcessor, ThreeAndFourBytePixelsGiveTheSameColours) {
    for (int32_t threshold : {3, 5, 12, 24, 48, 200}) {
        // Both processors live through all three bands, so the staggered offset carries over from
        // band to band and must do so equally for both pixel sizes. 13 rows are three groups of
        // four and one row over, so a band also ends inside a group.
        AVelkorBandProcessor three(37, false, threshold), four(37, true, threshold);
        // Bands of 13, 8 and 3 rows keep the groups going across the page.
        for (size_t height : {13, 8, 3}) {
            Rows in = Pattern(height, 37, static_cast<unsigned>(height * 1000 + threshold));
            AWindow a(in, false), b(in, true);
            three.Process(a.strip);
            four.Process(b.strip);
            EXPECT_EQ(a.Colours(), b.Colours()) << "threshold " << threshold << ", height " << height;
            EXPECT_EQ(b.XBytes(), b.xBytes) << "X bytes are never changed";
            // Two processors that did nothing would agree as well, so this check makes the
            // comparison above meaningful.
            EXPECT_NE(a.Colours(), in) << "something merged at threshold " << threshold;
        }
    }
}

TEST(VelkorBandProcessor, BlankFlaggedGroupsPassUntouched) {
    // Colours that would merge, flagged blank: the processor leaves them and their flags alone.
    Rows in = kTopBottom;
    // The threshold of 100 is far above the 24 at which these rows join into one block, so only
    // the flags can hold the smoothing back.
    AWindow window(in, true, std::vector<uint8_t>(4, 255));
    AVelkorBandProcessor processor(4, true, 100);
    processor.Process(window.strip);
    EXPECT_EQ(window.Colours(), in);
    EXPECT_EQ(window.flags, std::vector<uint8_t>(4, 255));
    // A skipped group does not advance the stagger either.
    EXPECT_EQ(processor.GetSmoother().GetGroupOffset(), 0u) << "no group was smoothed";
}

TEST(VelkorBandProcessor, BlankRowsThatSmoothingGivesColourAreNoLongerBlank) {
    // A light grey row above a white one, twice: each pair becomes one near-white colour, so the
    // white rows flagged blank now carry colour and must be printed; a row that stays white keeps
    // its flag. A last group of three rows is smoothed by the flush.
    const RGB light{251, 251, 251}, merged{253, 253, 252};
    // The two colours differ by 4 in each component once the lowest blue bit is cleared, so Y
    // differs by 64 and 64 / 16 = 4 is within 5. Red and green average to (251 + 255) / 2 = 253
    // and blue to (250 + 254 + 1) / 2 = 252. That is no longer white, so the flags of the white
    // rows must drop to 0.
    AWindow window({{light}, {kWhite}, {light}, {kWhite}}, false, {0, 255, 0, 255});
    AVelkorBandProcessor processor(1, false, 5);
    processor.Process(window.strip);
    EXPECT_EQ(window.Colours(), Rows(4, {merged}));
    EXPECT_EQ(window.flags, (std::vector<uint8_t>{0, 0, 0, 0}));

    // The first two rows pair up and the third is left without a partner, so it stays white and
    // keeps its 255. The result is read straight after Process, which shows that a short last
    // group is finished within its own band.
    AWindow three({{light}, {kWhite}, {kWhite}}, false, {0, 255, 255});
    AVelkorBandProcessor other(1, false, 5);
    other.Process(three.strip);
    EXPECT_EQ(three.Colours(), (Rows{{merged}, {merged}, {kWhite}}));
    EXPECT_EQ(three.flags, (std::vector<uint8_t>{0, 0, 255}));
}

TEST(VelkorBandProcessor, RowsWithoutFlagsAndOddWindowsAreSafe) {
    Rows in = kLeftRight;
    AWindow plain(in, false);
    AVelkorBandProcessor processor(8, false, 48);
    processor.Process(plain.strip);
    EXPECT_EQ(plain.Colours(), Uniform(4, 8, kMiddle));

    // Narrower than the processor, or of the other pixel size: left alone.
    AWindow narrow(Uniform(4, 4, kBase), false);
    processor.Process(narrow.strip);
    EXPECT_EQ(narrow.Colours(), Uniform(4, 4, kBase));
    AWindow padded(in, true);
    processor.Process(padded.strip);
    EXPECT_EQ(padded.Colours(), in);
    ARasterStrip empty;
    // No expectation follows this call. The test passes if a strip without rows or data simply
    // returns.
    processor.Process(empty);
}

// The converter over a page held in memory.
class AMemoryPage : public IRasterSource {
public:
    AMemoryPage(uint32_t width, const Rows& rows)
        : fWidth(width), fHeight(static_cast<uint32_t>(rows.size())),
          fFormat(ARasterFormatFactory::Instance().CreateFromLayout(kLayoutRGB24)) {
        for (const auto& row : rows)
            for (const RGB& c : row)
                for (int k = 0; k < 3; ++k)
                    fBytes.push_back(static_cast<uint8_t>(c[k]));
    }
    uint64_t ReadStrip(ARasterStrip& strip, uint64_t maxRows) override {
        // fNext never passes fHeight, so the subtraction cannot wrap. Near the end fewer rows come
        // back than asked for, and after the end none.
        const uint64_t rows = std::min<uint64_t>(maxRows, fHeight - fNext);
        // This is taken before fNext advances, and the matching test for the last strip after it.
        // A page of 40 rows read 16 at a time gives spFirst, spMiddle and then spLast with 8 rows;
        // a page that fits in one read gives spOnly.
        const bool first = fNext == 0;
        // Each strip gets a fresh copy, so smoothing in place never alters the page itself. The
        // copy stays valid only until the next call.
        fCopy.assign(fBytes.begin() + static_cast<std::ptrdiff_t>(fNext * 3 * fWidth),
                     fBytes.begin() + static_cast<std::ptrdiff_t>((fNext + rows) * 3 * fWidth));
        fNext += rows;
        const bool last = rows == 0 || fNext == fHeight;
        strip.Init(fWidth, rows, 3, 8, 3 * fWidth);
        strip.position = first ? (last ? spOnly : spFirst) : (last ? spLast : spMiddle);
        strip.progress = 100.0 * static_cast<double>(fNext) / fHeight;
        strip.AttachData(rows ? fCopy.data() : nullptr, 255);
        return rows;
    }
    IRasterFormat* GetRasterFormat() override { return fFormat.Get(); }
    uint32_t GetWidth() override { return fWidth; }
    uint32_t GetHeight() override { return fHeight; }

private:
    uint32_t fWidth, fHeight;
    ASharedPtr<IRasterFormat> fFormat;
    std::vector<uint8_t> fBytes, fCopy;
    // The position never goes back, so a page can be read only once and each conversion needs a
    // new one.
    uint64_t fNext = 0;
};

class AVelkorInfo : public IRasterConverterInfo {
public:
    IRasterFormat* GetRasterFormat() override { return format.Get(); }
    bool CanSkipWhiteSpace() override { return true; }
    int32_t GetSlope() override { return slope; }
    int32_t GetIntercept() override { return intercept; }
    AResolution GetRendererColorResolution() override { return color; }
    // Black resolution always equals the input resolution, which leaves the colour resolution as
    // the one the tests can vary against the input.
    AResolution GetRendererBlackResolution() override { return input; }
    AResolution GetInputResolution() override { return input; }
    DCMediaSizeRect GetExtraSkipInfo() override { return DCMediaSizeRect{}; }
    DCMediaSizeRect GetPageRect() override { return page; }
    DCMediaSizeRect GetPaperRect() override { return page; }
    DCMediaSizeRect GetMediaTypeMargins() override { return DCMediaSizeRect{}; }
    DCMediaSizeRect GetOversprayInfo() override { return DCMediaSizeRect{}; }
    bool IsDuplex() override { return false; }
    bool IsTumble() override { return false; }
    int64_t GetBandHeight() override { return 16; }
    int64_t GetBandHeightMultiply() override { return 4; }
    int64_t GetUnpaddingMultiplierForInputBandWidth() override { return 1; }

    ASharedPtr<IRasterFormat> format;
    // Zero slope and intercept give a threshold of 0 and so no smoothing. Tests set these fields
    // before BeginPage.
    int32_t slope = 0, intercept = 0;
    AResolution color{72, 72}, input{72, 72};
    DCMediaSizeRect page{0, 0, 0, 0};
};

struct ACompressCase {
    double input, color;
    int32_t slope, intercept, threshold;
};

class VelkorCompressValue : public testing::TestWithParam<ACompressCase> {};

TEST_P(VelkorCompressValue, ComesFromResolutionSlopeAndIntercept) {
    const ACompressCase& c = GetParam();
    AVelkorInfo info;
    info.format.Reset(ARasterFormatFactory::Instance().CreateById(IRasterFormat::RasterFormat_RGB24));
    info.input = {c.input, c.input};
    info.color = {c.color, c.color};
    info.slope = c.slope;
    info.intercept = c.intercept;
    // Eight pixels are converted to units of 1/72 inch, so the page matches the 8 x 8 source at
    // any input resolution: at 600 each side is 0.96.
    info.page = {0, 0, 8 * 72.0 / c.input, 8 * 72.0 / c.input};
    ASharedPtr<AMemoryPage> page(ASharedObject<AMemoryPage>::Create(8, Uniform(8, 8, kBase)));
    ASharedPtr<AVelkorRasterConverter> converter(
        static_cast<AVelkorRasterConverter*>(AVelkorRasterConverter::Create()));
    converter->BeginPage(&info, page.Get());
    EXPECT_EQ(converter->ComputeCompressValue(), c.threshold);
    // This must be an ASSERT, because the check below goes through the pointer, which is null when
    // the threshold is 0.
    ASSERT_EQ(converter->GetBandProcessor() != nullptr, c.threshold != 0);
    if (c.threshold) {
        EXPECT_EQ(converter->GetBandProcessor()->GetSmoother().GetThreshold(), c.threshold);
    }
    converter->EndPage(true);
    EXPECT_EQ(converter->GetBandProcessor(), nullptr);
}

// The expected values fit (input x min(1, color / input) x slope + intercept) / 100000, truncated,
// with results of 4 or less turned into 0. For 300, 300, 8000 and 100000 that is (2400000 +
// 100000) / 100000 = 25. An intercept of 499999 gives 4.99999, which truncates to 4 and so becomes
// 0.
INSTANTIATE_TEST_SUITE_P(Velkor, VelkorCompressValue,
                         testing::Values(ACompressCase{600, 300, 2000, 0, 6}, // 600 x 0.5 x 2000
                                         ACompressCase{600, 300, 1667, 0, 5}, // 5.001
                                         ACompressCase{600, 300, 1000, 0, 0}, // 3 is at most 4
                                         ACompressCase{600, 600, 0, 500000, 5},
                                         ACompressCase{600, 600, 0, 499999, 0},
                                         ACompressCase{300, 300, 8000, 100000, 25},
                                         ACompressCase{600, 600, -5000, 0, 0},
                                         ACompressCase{600, 1200, 1000, 0, 6}), // the scale is at most 1
                         [](const testing::TestParamInfo<ACompressCase>& info) {
                             // Test names allow no minus sign or decimal point, so resolutions are
                             // cast to int and a negative slope is written as 0Neg. The slope of
                             // -5000 gives In600Color600Slope0NegIntercept0, still distinct from
                             // the cases with slope 0.
                             const ACompressCase& c = info.param;
                             return "In" + std::to_string(int(c.input)) + "Color" +
                                    std::to_string(int(c.color)) + "Slope" +
                                    std::to_string(c.slope < 0 ? 0 : c.slope) + (c.slope < 0 ? "Neg" : "") +
                                    "Intercept" + std::to_string(c.intercept);
                         });

// The colour bytes of every band of a page.
std::vector<uint8_t> ConvertPage(ARasterConverter& converter, AVelkorInfo& info, const Rows& rows) {
    // The converter holds the source until it begins its next page.
    static ASharedPtr<AMemoryPage> page;
    page.Reset(ASharedObject<AMemoryPage>::Create(static_cast<uint32_t>(rows[0].size()), rows));
    std::vector<uint8_t> bytes;
    converter.BeginPage(&info, page.Get());
    // The counter ends the loop if a converter never reports the page as complete, so such a
    // failure does not hang the test run.
    int guard = 0;
    while (!converter.IsPageComplete() && ++guard < 10000)
        for (const ARasterBand& band : converter.ConvertNextStrip())
            bytes.insert(bytes.end(), band.first.bytes.GetBytes(),
                         band.first.bytes.GetBytes() + band.first.bytes.GetLength());
    converter.EndPage(false);
    return bytes;
}

TEST(VelkorRasterConverter, SmoothsWithinTheThresholdAndExactlyNotWhenOff) {
    const size_t width = 48, height = 40;
    Rows rows = Pattern(height, width, 7);
    for (auto id : {IRasterFormat::RasterFormat_RGB24, IRasterFormat::RasterFormat_XRGB32}) {
        AVelkorInfo info;
        info.format.Reset(ARasterFormatFactory::Instance().CreateById(id));
        info.page = {0, 0, static_cast<double>(height), static_cast<double>(width)};
        ASharedPtr<ARasterConverter> standard(ASharedObject<ARasterConverter>::Create());
        // The plain converter supplies the reference output, so the test needs no fixed bytes for
        // either output format.
        const std::vector<uint8_t> plain = ConvertPage(*standard, info, rows);
        ASSERT_FALSE(plain.empty());

        ASharedPtr<AVelkorRasterConverter> velkor(ASharedObject<AVelkorRasterConverter>::Create());
        EXPECT_EQ(ConvertPage(*velkor, info, rows), plain) << "no slope and intercept: no smoothing";

        info.intercept = 1200000; // threshold 12
        // The same converter is used again with a new intercept, which shows that the threshold is
        // worked out afresh for each page.
        const std::vector<uint8_t> smoothed = ConvertPage(*velkor, info, rows);
        ASSERT_EQ(smoothed.size(), plain.size());
        EXPECT_NE(smoothed, plain);
        // Neighbours in the pattern differ by at most 8 per component; so do merged pixels.
        int worst = 0;
        // Every output byte is compared, X bytes included. A difference above 8 would mean that
        // pixels were merged across the jump from 60 to 180 at column 24 or into a white area,
        // both far beyond threshold 12.
        for (size_t i = 0; i < plain.size(); ++i)
            worst = std::max(worst, std::abs(int(smoothed[i]) - int(plain[i])));
        EXPECT_LE(worst, 8);
        EXPECT_EQ(velkor->GetBandProcessor(), nullptr) << "the processor lives for one page";
    }
}

} // namespace
