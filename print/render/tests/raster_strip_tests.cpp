/*
 * Checks ARasterStrip on small in-memory buffers whose bytes can be worked out by hand. FillBits
 * is tried alone first, then one strip of 1-bit pixels is narrowed from the left, right, top and
 * bottom, and last the position changes are checked. The crop steps share one buffer and one
 * strip, so each expected byte depends on the calls before it and their order matters.
 */
#include "render/ARasterStrip.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(RasterStripTest, FillBitsSetsExactlyTheSpan) {
    struct ACase {
        uint64_t byteCount, startBit, endBit;
        std::vector<uint8_t> expected; // one row of four bytes, starting from 0x00, filled with 0xFF
    } cases[] = {
        {0, 2, 5, {0x38, 0, 0, 0}},       // inside one byte
        {1, 3, 2, {0x1F, 0xC0, 0, 0}},    // across a byte boundary
        {3, 0, 0, {0xFF, 0xFF, 0xFF, 0}}, // whole bytes
        {2, 12, 4, {0, 0x0F, 0xF0, 0}},   // a start past the first byte
        {1, 8, 0, {0, 0, 0, 0}},          // empty span
    };
    for (const ACase& c : cases) {
        std::vector<uint8_t> row(4, 0);
        // The span runs from startBit up to, but not including, bit byteCount * 8 + endBit,
        // counted from the high bit of byte 0. For {1, 3, 2} that is bits 3 to 9, which gives
        // 0x1F, 0xC0.
        ARasterStrip::FillBits(row.data(), c.byteCount, 0xFF, c.startBit, c.endBit, 4, 1);
        EXPECT_EQ(row, c.expected) << c.byteCount << " " << c.startBit << " " << c.endBit;
    }
    // Fill bits come from the fill byte's own positions; other bits and rows beyond stay.
    std::vector<uint8_t> rows = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Bits 4 to 11 are replaced in two rows of three bytes. Byte 0 takes the low half of 0x0F and
    // stays 0xFF, while byte 1 takes its high half and becomes 0x0F.
    ARasterStrip::FillBits(rows.data(), 1, 0x0F, 4, 4, 3, 2);
    EXPECT_EQ(rows, (std::vector<uint8_t>{0xFF, 0x0F, 0xFF, 0xFF, 0x0F, 0xFF}));
    ARasterStrip::FillBits(rows.data(), 1, 0x00, 4, 4, 3, 2);
    EXPECT_EQ(rows, (std::vector<uint8_t>{0xF0, 0x0F, 0xFF, 0xF0, 0x0F, 0xFF}));
}

TEST(RasterStripTest, ColumnsAndRowsOfOneBitPixels) {
    std::vector<uint8_t> bytes(3 * 4, 0x00);
    std::vector<uint8_t> flags(3, 0);
    ARasterStrip strip;
    strip.Init(20, 3, 1, 1, 4);
    EXPECT_EQ(strip.bytesPerRow, 4u);
    strip.AttachData(bytes.data(), 0xFF);
    EXPECT_EQ(bytes[2], 0x0F) << "bits past pixel 20 are filled";
    EXPECT_EQ(bytes[3], 0xFF);
    strip.rowFlags = flags.data();

    // Painting three margin pixels white (here 1s) and dropping them.
    EXPECT_EQ(strip.DropLeftColumns(-3, 0xFF), 3u);
    EXPECT_EQ(strip.data, bytes.data());
    EXPECT_EQ(strip.bitOffset, 3u);
    EXPECT_EQ(bytes[0], 0xE0);
    EXPECT_EQ(bytes[8], 0xE0);
    // Columns add up across calls: 3 + 6 = 9 bits, so data moves on one byte and bitOffset becomes
    // 1.
    EXPECT_EQ(strip.DropLeftColumns(6, 0xFF), 6u);
    EXPECT_EQ(strip.data, bytes.data() + 1);
    EXPECT_EQ(strip.bitOffset, 1u);
    EXPECT_EQ(strip.width, 11u);
    EXPECT_EQ(bytes[1], 0x00) << "a positive count paints nothing";

    EXPECT_EQ(strip.KeepColumns(0, 0xFF), 0u);
    EXPECT_EQ(strip.width, 11u) << "0 means no limit";
    EXPECT_EQ(strip.KeepColumns(-8, 0xFF), 8u);
    EXPECT_EQ(bytes[2], 0x7F) << "pixels 8 to 10 of the window are bits 1-3 of byte 2";
    EXPECT_EQ(strip.width, 8u);

    // The window is now bits 9 to 16 of a row, so painting reaches seven bits of byte 1 and one of
    // byte 2.
    EXPECT_EQ(strip.DropTopRows(-1, 0xFF), 1u);
    EXPECT_EQ(flags[0], 255);
    EXPECT_EQ(strip.rowFlags, flags.data() + 1);
    EXPECT_EQ(bytes[1], 0x7F) << "the pixel bits of the dropped row became 1";
    EXPECT_EQ(bytes[2], 0xFF);
    EXPECT_EQ(strip.height, 2u);
    EXPECT_EQ(strip.KeepRows(-1, 0xFF), 1u);
    EXPECT_EQ(bytes[9], 0x7F);
    EXPECT_EQ(bytes[5], 0x00) << "the kept row is untouched";
    EXPECT_EQ(strip.KeepRows(5, 0), 1u) << "counts are clamped to the strip";

    strip.Clear();
    EXPECT_TRUE(strip.IsEmpty());
    EXPECT_EQ(flags[1], 255);
    // Clearing an already empty strip must leave it empty.
    strip.Clear();
    EXPECT_EQ(strip.height, 0u);
}

TEST(RasterStripTest, MakeFirstAndPositions) {
    struct ACase {
        StripPosition before, after;
        bool first, last;
    } cases[] = {{spFirst, spFirst, true, false},
                 {spMiddle, spFirst, false, false},
                 {spLast, spOnly, false, true},
                 {spOnly, spOnly, true, true}};
    for (const ACase& c : cases) {
        ARasterStrip strip;
        strip.position = c.before;
        EXPECT_EQ(strip.IsFirst(), c.first);
        EXPECT_EQ(strip.IsLast(), c.last);
        // Becoming first must not lose being last, hence spLast turns into spOnly.
        strip.MakeFirst();
        EXPECT_EQ(strip.position, c.after);
    }
}

} // namespace
