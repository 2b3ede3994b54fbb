// The RGBW extraction at every kernel level this processor runs, against the rule written out here:
// a black dot where W is 0; colour R, G and B less 255 - W where 0 < W < 255 (down to 0), else as
// they are; a black row is blank when every W of its source row is 255, a colour row when every R,
// G and B is 255 and no pixel it takes is grey. Nothing outside a plane's row is written.
#include "render/AExtractionKernels.h"
#include "render/ARasterFormatFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using F = IRasterFormat;

// Neither filler equals the other, 0 or 255, so a failed check tells a stray write from a byte
// left alone.
constexpr uint8_t kPadding = 0x77; // bytes past a plane's row
// In bits this is 01011010. The mix of ones and zeros in the margin shows a kernel that sets
// neighbouring bits as well as one that clears them.
constexpr uint8_t kStale = 0x5A;   // what a reused band buffer held

// One source row of the test image. The pixel function returns R, G, B and W for column x; it gets
// the width so that a kind can treat the last column differently.
struct ARowKind {
    const char* name;
    std::function<std::vector<uint8_t>(uint64_t x, uint64_t width, std::mt19937& random)> pixel;
};

// The position in this list is the source row number: CheckCase takes its row count from the size
// and the name in a failure from the index, so a new kind becomes a new row in every case.
const std::vector<ARowKind>& RowKinds() {
    static const std::vector<ARowKind> kinds = {
        {"white",
         [](uint64_t, uint64_t, std::mt19937&) {
             return std::vector<uint8_t>{255, 255, 255, 255};
         }},
        {"black",
         [](uint64_t, uint64_t, std::mt19937& r) {
             return std::vector<uint8_t>{uint8_t(r()), uint8_t(r()), uint8_t(r()), 0};
         }},
        {"grey 128",
         [](uint64_t, uint64_t, std::mt19937& r) {
             // Here 255 - W is 127, so a colour byte of 200 becomes 73 and one of 100 stops at 0.
             return std::vector<uint8_t>{uint8_t(r()), uint8_t(r()), uint8_t(r()), 128};
         }},
        // W at and beside 0 and 255, and colour bytes at and beside 255 - W, where the subtraction
        // meets 0.
        {"near the thresholds",
         [](uint64_t x, uint64_t, std::mt19937&) {
             // W changes with each column and the colour offsets every eight columns, so the whole
             // pattern takes 24 pixels and narrower rows see a part of it.
             static const uint8_t ws[] = {0, 1, 2, 127, 128, 253, 254, 255};
             const uint8_t w = ws[x % 8];
             const int k = 255 - w;
             // The clamp matters at the ends: for W = 0, k + 1 would be 256 and wrap to 0, and for
             // W = 255, k - 1 would wrap to 255.
             auto near = [&](int d) { return uint8_t(std::clamp(k + d, 0, 255)); };
             // For W = 254, k is 1. With x / 8 % 3 at 0 the colour is 0, 1, 2 and must come out as
             // 0, 0, 1; at 2 the R and B values change places.
             return std::vector<uint8_t>{near(int(x / 8 % 3) - 1), near(0), near(1 - int(x / 8 % 3)), w};
         }},
        {"random",
         [](uint64_t, uint64_t, std::mt19937& r) {
             return std::vector<uint8_t>{uint8_t(r()), uint8_t(r()), uint8_t(r()), uint8_t(r())};
         }},
        {"colour only",
         [](uint64_t x, uint64_t, std::mt19937& r) {
             return std::vector<uint8_t>{uint8_t(x % 3 ? 255 : r()), 255, uint8_t(r()), 255};
         }},
        {"one grey pixel at the end",
         [](uint64_t x, uint64_t width, std::mt19937&) {
             // W = 155 takes 100 off the last pixel, giving 100, 0, 0. The black row gets no dot
             // from it but is still not blank, because its W is not 255.
             return std::vector<uint8_t>{200, 100, 50, uint8_t(x + 1 == width ? 155 : 255)};
         }},
        {"one black pixel at the end",
         [](uint64_t x, uint64_t width, std::mt19937&) {
             // The black row must be found not blank from its last pixel alone, while the colour
             // row stays blank: W = 0 is not grey.
             return std::vector<uint8_t>{255, 255, 255, uint8_t(x + 1 == width ? 0 : 255)};
         }},
        {"one colour pixel at the end",
         [](uint64_t x, uint64_t width, std::mt19937&) {
             // At an even width and step 2 this pixel is not taken, yet the colour row still must
             // not be flagged blank.
             return std::vector<uint8_t>{255, uint8_t(x + 1 == width ? 254 : 255), 255, 255};
         }},
        {"white with grey only where step 2 passes over",
         [](uint64_t x, uint64_t, std::mt19937&) {
             // At step 1 the odd columns become 100, 100, 100 beside a black plane. At step 2 they
             // are passed over, so the colour row is blank although the black row is not.
             return std::vector<uint8_t>{255, 255, 255, uint8_t(x % 2 ? 100 : 255)};
         }},
    };
    return kinds;
}

class ExtractionKernelsTest : public testing::TestWithParam<EExtractionKernelLevel> {
protected:
    // A skip here keeps the test body from running, but TearDown still runs.
    void SetUp() override {
        if (!ForceExtractionKernelLevel(GetParam()))
            GTEST_SKIP() << "this processor cannot run that level";
    }
    // The forced level outlives the fixture, and the level test below expects the best one to be
    // in use when it starts.
    void TearDown() override { ForceExtractionKernelLevel(BestExtractionKernelLevel()); }
};

// A plane's strip over owned bytes, each row followed by padding the extraction must not touch.
struct APlane {
    // The row size counts the margin bits and rounds up: 9 pixels of 1 bit at offset 3 take (3 + 9
    // + 7) / 8 = 2 bytes. The strip points into this object's own vectors, so a copied APlane
    // would carry a strip that still writes to the original.
    APlane(uint64_t width, uint64_t rows, uint64_t components, uint64_t bits, uint64_t bitOffset, bool flags)
        : rowBytes((bitOffset + width * components * bits + 7) / 8), stride(rowBytes + 9) {
        bytes.assign(stride * rows, kStale);
        for (uint64_t y = 0; y < rows; ++y)
            std::fill(bytes.begin() + long(y * stride + rowBytes), bytes.begin() + long((y + 1) * stride),
                      kPadding);
        // The strip is made wide enough for the margin and then loses those columns on the left,
        // so its first pixel lies bitOffset bits into the first byte.
        strip.Init(width + bitOffset, rows, components, bits, stride);
        strip.data = bytes.data();
        strip.DropLeftColumns(int64_t(bitOffset), 0);
        if (flags) {
            // Neither 0 nor 255, so a flag the extraction fails to write is noticed.
            flagBytes.assign(rows, 0xAA);
            strip.rowFlags = flagBytes.data();
        }
    }
    const uint8_t* Row(uint64_t y) const { return bytes.data() + y * stride; }
    // Declared in this order because stride is computed from rowBytes, and members are initialised
    // in the order of declaration.
    uint64_t rowBytes, stride;
    std::vector<uint8_t> bytes, flagBytes;
    ARasterStrip strip;
};

struct ACase {
    int targetId;
    uint32_t step, blackStep;
    uint64_t bitOffset;
    bool flags;
    // With ten source rows and a step of 2, colour row 4 comes from source row 8 and colour rows 5
    // to 9 have no source.
    uint32_t colorRowStep = 1; // colour row y from source row y * colorRowStep
};

// Converts the source rows (RGBW, width pixels each) into the case's planes and checks each row.
void CheckCase(const std::vector<uint8_t>& source, uint64_t width, const ACase& c) {
    const std::vector<ARowKind>& kinds = RowKinds();
    const uint64_t rows = kinds.size();
    auto at = [&](uint64_t y, uint64_t x) { return source.data() + 4 * (y * width + x); };
    ARasterStrip strip;
    strip.Init(width, rows, 4, 8, 0);
    // The caller uses the same source for its later cases, so the conversion must not change these
    // bytes.
    strip.data = const_cast<uint8_t*>(source.data());
    ASharedPtr<IRasterFormat> rgbw(ARasterFormatFactory::Instance().CreateFromLayout(kLayoutRGBW32));
    ASharedPtr<IRasterFormat> target(
        ARasterFormatFactory::Instance().CreateById(F::RasterDataFormat(c.targetId)));
    const bool hasBlack = target->HasBlackPlane();
    const uint64_t colorBytes = target->IsColorPadded() ? 4 : 3;
    // Rounded up because column 0 is always taken: width 7 at step 2 takes columns 0, 2, 4 and 6.
    const uint64_t colorWidth = (width + c.step - 1) / c.step;
    const uint64_t blackWidth = (width + c.blackStep - 1) / c.blackStep;
    APlane color(colorWidth, rows, colorBytes, 8, 0, c.flags);
    APlane black(blackWidth, rows, 1, 1, c.bitOffset, c.flags);
    // Black comes first and colour second; a target without a black plane gets an empty strip in
    // the black place.
    ARasterStrip windows[2] = {hasBlack ? black.strip : ARasterStrip(), color.strip};
    ARasterStrip bands[2] = {windows[0], windows[1]};
    APlaneGeometry geometries[2];
    geometries[kColorPlane].columnStep = c.step;
    geometries[kColorPlane].rowStep = c.colorRowStep;
    geometries[kBlackPlane].columnStep = c.blackStep;
    target->Convert(rgbw.Get(), strip, windows, bands, geometries);

    for (uint64_t y = 0; y < rows; ++y) {
        SCOPED_TRACE(testing::Message()
                     << kinds[y].name << ", width " << width << ", format " << c.targetId << ", step "
                     << c.step << ", black step " << c.blackStep << ", bit offset " << c.bitOffset
                     << (c.flags ? ", flags" : "") << ", colour row step " << c.colorRowStep);
        // The colour rows past the source's last row at the colour row step are not made.
        const uint64_t sy = y * c.colorRowStep;
        // The W test follows row y and the colour test row sy, since the black plane keeps all
        // rows. Both look at the full width, including columns that the step passes over, while
        // greyness counts just for the pixels taken.
        bool anyW = false, anyRGB = false, sampledGrey = false;
        for (uint64_t x = 0; x < width; ++x) {
            anyW |= at(y, x)[3] != 255;
            anyRGB |= sy < rows && (at(sy, x)[0] != 255 || at(sy, x)[1] != 255 || at(sy, x)[2] != 255);
        }
        for (uint64_t j = 0; j < colorWidth && sy < rows; ++j) {
            const uint8_t* p = at(sy, j * c.step);
            const int k = hasBlack && p[3] > 0 && p[3] < 255 ? 255 - p[3] : 0;
            sampledGrey |= k > 0;
            // In the padded format the unused byte comes first, so the colour starts at byte 1 of
            // the four.
            const uint8_t* got = color.Row(y) + colorBytes * j + (colorBytes - 3);
            for (int b = 0; b < 3; ++b)
                ASSERT_EQ(int(got[b]), std::max(int(p[b]) - k, 0)) << "pixel " << j << ", byte " << b;
        }
        for (uint64_t b = color.rowBytes; b < color.stride; ++b)
            ASSERT_EQ(color.Row(y)[b], kPadding) << "written past the colour row";
        if (c.flags && sy < rows) {
            EXPECT_EQ(color.flagBytes[y], anyRGB || sampledGrey ? 0 : 255);
        }
        if (!hasBlack)
            continue;
        const uint8_t* row = black.Row(y);
        for (uint64_t b = black.rowBytes; b < black.stride; ++b)
            ASSERT_EQ(row[b], kPadding) << "written past the black row";
        // A flagged blank row is cleared whole, margin bits included, so the checks for stale bits
        // below do not apply to it.
        if (c.flags) {
            EXPECT_EQ(black.flagBytes[y], anyW ? 0 : 255);
            if (!anyW) {
                for (uint64_t b = 0; b < black.rowBytes; ++b)
                    ASSERT_EQ(row[b], 0) << "a blank black row";
                continue;
            }
        }
        // Pixels run from the most significant bit down: bit 3 of a row is byte 0 shifted right by
        // 4.
        auto bitAt = [&](uint64_t bit) { return (row[bit / 8] >> (7 - bit % 8)) & 1; };
        auto staleBit = [&](uint64_t bit) { return (kStale >> (7 - bit % 8)) & 1; };
        for (uint64_t bit = 0; bit < c.bitOffset; ++bit)
            ASSERT_EQ(bitAt(bit), staleBit(bit)) << "margin bit " << bit;
        for (uint64_t j = 0; j < blackWidth; ++j)
            ASSERT_EQ(bitAt(c.bitOffset + j), at(y, j * c.blackStep)[3] == 0 ? 1 : 0) << "black pixel " << j;
        // At width 9 and offset 3 these are bits 12 to 15 of the second byte.
        for (uint64_t bit = c.bitOffset + blackWidth; bit < 8 * black.rowBytes; ++bit)
            ASSERT_EQ(bitAt(bit), staleBit(bit)) << "bit past the row " << bit;
    }
}

TEST_P(ExtractionKernelsTest, RowsFollowTheRuleAtEveryWidthAndStep) {
    const std::vector<ARowKind>& kinds = RowKinds();
    std::vector<ACase> cases;
    for (int targetId : {F::RasterFormat_RGB24_K1, F::RasterFormat_XRGB32_K1})
        for (uint32_t step : {1u, 2u})
            for (uint32_t blackStep : {1u, 2u})
                for (uint64_t bitOffset : {0u, 3u, 7u})
                    for (bool flags : {true, false})
                        cases.push_back({targetId, step, blackStep, bitOffset, flags});
    // A colour plane of half the rows, beside a black plane of every row.
    for (int targetId : {F::RasterFormat_RGB24_K1, F::RasterFormat_XRGB32_K1, F::RasterFormat_RGB24})
        for (bool flags : {true, false})
            cases.push_back({targetId, 2, 1, 3, flags, 2});
    // Colour alone: R, G and B as they are.
    for (uint32_t step : {1u, 2u})
        for (bool flags : {true, false})
            cases.push_back({F::RasterFormat_RGB24, step, 1, 0, flags});
    // A fixed seed gives every kernel level the same pixels, so their results can be compared.
    std::mt19937 random(11);
    // Widths at and beside 8, 16, 32, 64 and 128 reach the change from whole blocks of pixels to a
    // remainder.
    for (uint64_t width :
         {1, 2, 7, 8, 9, 15, 16, 17, 23, 31, 32, 33, 47, 63, 64, 65, 95, 127, 128, 129, 191, 257, 300}) {
        std::vector<uint8_t> source(width * 4 * kinds.size());
        for (uint64_t y = 0; y < kinds.size(); ++y)
            for (uint64_t x = 0; x < width; ++x) {
                const std::vector<uint8_t> p = kinds[y].pixel(x, width, random);
                std::copy(p.begin(), p.end(), source.begin() + long(4 * (y * width + x)));
            }
        for (const ACase& c : cases) {
            CheckCase(source, width, c);
            // ASSERT_EQ leaves CheckCase alone, so this loop has to stop itself or the remaining
            // cases would run on after a failure.
            if (HasFatalFailure())
                return;
        }
    }
}

std::string LevelName(const testing::TestParamInfo<EExtractionKernelLevel>& info) {
    // Indexed by the enumerator's value, so the order must follow the enum from kPlain at 0.
    static const char* const names[] = {"Plain", "SSE2", "AVX2", "AVX512"};
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Levels, ExtractionKernelsTest,
                         testing::Values(EExtractionKernelLevel::kPlain, EExtractionKernelLevel::kSSE2,
                                         EExtractionKernelLevel::kAVX2, EExtractionKernelLevel::kAVX512),
                         LevelName);

TEST(ExtractionKernelLevelTest, TheBestLevelIsInUseAndEveryLowerOneCanBeForced) {
    EXPECT_EQ(ExtractionKernels().level, BestExtractionKernelLevel());
    // Counting upwards ends on the best level, which leaves it in use without a restore.
    for (int level = 0; level <= int(BestExtractionKernelLevel()); ++level) {
        ASSERT_TRUE(ForceExtractionKernelLevel(EExtractionKernelLevel(level)));
        EXPECT_EQ(int(ExtractionKernels().level), level);
    }
    // A refused request must leave the current level as it was. Where AVX512 is the best level
    // there is nothing higher to refuse.
    if (BestExtractionKernelLevel() != EExtractionKernelLevel::kAVX512) {
        EXPECT_FALSE(ForceExtractionKernelLevel(EExtractionKernelLevel::kAVX512));
        EXPECT_EQ(ExtractionKernels().level, BestExtractionKernelLevel());
    }
}

} // namespace
