/*
 * Evens out small colour differences by giving neighbouring similar pixels one averaged colour, in
 * blocks from two pixels up to eight columns by four rows. AddRow copies rows into work buffers;
 * each completed pair is merged by SmoothRowPair, and the fourth row triggers MergeFourRows, which
 * joins blocks across the two pairs. The passes communicate through per-column flags, fUpperFlags
 * for rows 0 and 1 and fLowerFlags for rows 2 and 3. Results reach the caller's rows only when a
 * group is complete or at Flush, which must end a sequence of rows that is not a multiple of four.
 */
#include "render/AVelkorSmoother.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Block flags, one word per column.
enum : uint32_t {
    // Upper and lower in the horizontal flags mean the first and second row of one pair, so in
    // fLowerFlags the upper row is row 2 of the group.
    kUpperUnmerged = 0x1,
    kLowerUnmerged = 0x2,
    kUnmerged = 0x3,
    kVerticalPair = 0x4,
    kColumn1x4Upper = 0x8,
    kColumn1x4Lower = 0x10,
    kUpperPairLeft = 0x20,
    kUpperPairRight = 0x40,
    kLowerPairLeft = 0x80,
    kLowerPairRight = 0x100,
    kBlock2x2Left = 0x200,
    kBlock2x2Right = 0x400,
    kBlock2x4UpperFirst = 0x800,
    kBlock2x4UpperSecond = 0x1000,
    kBlock2x4LowerFirst = 0x2000,
    kBlock2x4LowerSecond = 0x4000,
    kUpperFourFirst = 0x8000,
    kUpperFourOther = 0x10000,
    kLowerFourFirst = 0x20000,
    kLowerFourOther = 0x40000,
    kBlock4x2First = 0x80000,
    kBlock4x2Other = 0x100000,
    kBlock4x4UpperFirst = 0x200000,
    kBlock4x4UpperOther = 0x400000,
    kBlock4x4LowerFirst = 0x800000,
    kBlock4x4LowerOther = 0x1000000,
    kBlock8x4UpperFirst = 0x2000000,
    kBlock8x4UpperLast = 0x4000000,
    kBlock8x4LowerFirst = 0x8000000,
    kBlock8x4LowerLast = 0x10000000,
};

// Both rows of a pair share one flag word, so a sideways merge in one row clears only that row's
// bits and keeps the other's.
constexpr uint32_t kUpperHorizontalBits =
    kUpperUnmerged | kUpperPairLeft | kUpperPairRight | kUpperFourFirst | kUpperFourOther;
constexpr uint32_t kLowerHorizontalBits =
    kLowerUnmerged | kLowerPairLeft | kLowerPairRight | kLowerFourFirst | kLowerFourOther;

int R(uint32_t p) {
    return static_cast<int>((p >> 8) & 0xFF);
}
int G(uint32_t p) {
    return static_cast<int>((p >> 16) & 0xFF);
}
// The lowest bit of blue is dropped, so it affects neither comparisons nor averages.
int B(uint32_t p) {
    return static_cast<int>((p >> 24) & 0xFE);
}

bool Bit(uint32_t x, int bit) {
    return ((x >> bit) & 1) != 0;
}

// The colour bytes of the colour, the X byte of the pixel.
void Put(uint32_t& pixel, uint32_t colour) {
    pixel = (pixel & 0xFF) | (colour & 0xFFFFFF00);
}

} // namespace

// Any pixel size other than 4 is handled as 3, and a negative threshold becomes 0, which merges
// nothing.
AVelkorSmoother::AVelkorSmoother(uint32_t width, uint32_t bytesPerPixel, int32_t threshold)
    : fWidth(width), fBytesPerPixel(bytesPerPixel == 4 ? 4 : 3), fThreshold(std::max(threshold, 0)),
      fUpperFlags(width, 0), fLowerFlags(width, 0) {
    for (std::vector<uint32_t>& row : fWork)
        row.assign(width, 0);
}

// The column where the current group's pattern starts; pairs and fours are counted from it, so
// block edges can fall in different columns from group to group.
uint32_t AVelkorSmoother::GetGroupOffset() const {
    return kGroupOffsets[fGroupIndex];
}

// Compares brightness weighted 9:5:2 for green, red and blue, then the red and blue differences
// from brightness, at a half and a quarter of that scale. Greys 100 and 110 give sums of 1600 and
// 1760, so the brightness differs by 160 / 16 = 10 and the other two terms are 0: they are similar
// from level 10 up.
bool AVelkorSmoother::IsSimilar(uint32_t p, uint32_t q, int32_t level) {
    const int yp = 9 * G(p) + 5 * R(p) + 2 * B(p);
    const int yq = 9 * G(q) + 5 * R(q) + 2 * B(q);
    if (std::abs(yp - yq) / 16 > level)
        return false;
    if (std::abs((16 * R(p) - yp) - (16 * R(q) - yq)) / 32 > level)
        return false;
    return std::abs((16 * B(p) - yp) - (16 * B(q) - yq)) / 64 <= level;
}

// The selector decides which channels round up: red 10 and 11 give 11 with it and 10 without, and
// green does the opposite. Callers take it from a bit of the column, so rounding does not drift
// one way across the row. The X byte of the result is 0, and Put keeps the pixel's own.
uint32_t AVelkorSmoother::Average(uint32_t a, uint32_t b, bool selector) {
    const int redBlueRound = selector ? 1 : 0;
    const int greenRound = selector ? 0 : 1;
    const uint32_t r = static_cast<uint32_t>((R(a) + R(b) + redBlueRound) / 2);
    const uint32_t g = static_cast<uint32_t>((G(a) + G(b) + greenRound) / 2);
    const uint32_t bl = static_cast<uint32_t>((B(a) + B(b) + redBlueRound) / 2);
    return (r << 8) | (g << 16) | (bl << 24);
}

void AVelkorSmoother::Load(int index, const uint8_t* row) {
    uint32_t* to = fWork[index].data();
    if (fBytesPerPixel == 4) {
        for (uint32_t i = 0; i < fWidth; ++i, row += 4)
            to[i] = static_cast<uint32_t>(row[0]) | static_cast<uint32_t>(row[1]) << 8 |
                    static_cast<uint32_t>(row[2]) << 16 | static_cast<uint32_t>(row[3]) << 24;
    } else {
        // Three-byte pixels go into the upper three bytes, so both formats share the same colour
        // positions and X is 0 here.
        for (uint32_t i = 0; i < fWidth; ++i, row += 3)
            to[i] = static_cast<uint32_t>(row[0]) << 8 | static_cast<uint32_t>(row[1]) << 16 |
                    static_cast<uint32_t>(row[2]) << 24;
    }
}

void AVelkorSmoother::Store(int index) {
    uint8_t* row = fCallerRows[index];
    if (!row)
        return;
    const uint32_t* from = fWork[index].data();
    const int first = fBytesPerPixel == 4 ? 0 : 1;
    for (uint32_t i = 0; i < fWidth; ++i)
        for (int k = first; k < 4; ++k)
            *row++ = static_cast<uint8_t>(from[i] >> (8 * k));
}

// The row is copied, but its pointer is kept for writing back, so it must stay valid until its
// group is complete or Flush is called.
void AVelkorSmoother::AddRow(uint8_t* row) {
    if (!row)
        return;
    fCallerRows[fRowsInGroup] = row;
    Load(fRowsInGroup, row);
    ++fRowsInGroup;
    const uint32_t offset = GetGroupOffset();
    if (fRowsInGroup == 2) {
        SmoothRowPair(fWork[0].data(), fWork[1].data(), fUpperFlags.data(), offset);
    } else if (fRowsInGroup == kRowsPerGroup) {
        SmoothRowPair(fWork[2].data(), fWork[3].data(), fLowerFlags.data(), offset);
        MergeFourRows();
        // The index moves on only after a full group, and Flush leaves it alone, so the pattern
        // carries on across flushes.
        fGroupIndex = (fGroupIndex + 1) % 8;
        // Columns before the next group's start carry no flags of this group.
        const uint32_t clear = std::min(GetGroupOffset(), fWidth);
        // MergeFourRows and MergeThreeRows scan from column 0, while the row passes write flags
        // only from the offset on; old flags left here would merge columns on the strength of an
        // earlier group.
        std::fill(fUpperFlags.begin(), fUpperFlags.begin() + clear, 0);
        std::fill(fLowerFlags.begin(), fLowerFlags.begin() + clear, 0);
        for (int i = 0; i < kRowsPerGroup; ++i)
            Store(i);
        fRowsInGroup = 0;
    }
}

// Finishes an incomplete group. A lone row is merged only sideways; two rows were already smoothed
// by AddRow and need only storing; with three, the last row is smoothed alone and then joined to
// the row above where possible.
void AVelkorSmoother::Flush() {
    const uint32_t offset = GetGroupOffset();
    switch (fRowsInGroup) {
    case 1:
        SmoothRow(fWork[0].data(), fUpperFlags.data(), offset);
        Store(0);
        break;
    case 2:
        Store(0);
        Store(1);
        break;
    case 3:
        SmoothRow(fWork[2].data(), fLowerFlags.data(), offset);
        MergeThreeRows();
        for (int i = 0; i < 3; ++i)
            Store(i);
        break;
    default:
        break;
    }
    fRowsInGroup = 0;
    for (uint8_t*& row : fCallerRows)
        row = nullptr;
}

// Joins column c with the one to its left, so x must be odd, which also keeps c - 1 in range. A
// pair directly to the left with a similar colour turns the two pairs into a run of four.
void AVelkorSmoother::MergeHorizontally(uint32_t* row, uint32_t* flags, uint32_t c, uint32_t x,
                                        bool lowerRow) {
    const int32_t t = fThreshold;
    if (t <= 2 || IsWhite(row[c]) || !IsSimilar(row[c - 1], row[c], t))
        return;
    const uint32_t clear = lowerRow ? kLowerHorizontalBits : kUpperHorizontalBits;
    const uint32_t pairLeft = lowerRow ? kLowerPairLeft : kUpperPairLeft;
    const uint32_t pair = Average(row[c - 1], row[c], Bit(x, 0));
    // The larger the block, the stricter the limit: with threshold 10, a pair may differ by 10 but
    // a four only by 5. A four can start at any even x: if columns 2 and 3 stayed a pair, x = 5
    // can join 2 to 5. Once joined, the pair flag is gone, so no run grows past four.
    if (x >= 3 && (flags[c - 3] & pairLeft) && t / 2 > 2 && IsSimilar(pair, row[c - 3], t / 2)) {
        const uint32_t four = Average(row[c - 3], pair, Bit(x, 2));
        for (uint32_t i = c - 3; i <= c; ++i) {
            Put(row[i], four);
            const uint32_t first = lowerRow ? kLowerFourFirst : kUpperFourFirst;
            const uint32_t other = lowerRow ? kLowerFourOther : kUpperFourOther;
            flags[i] = (flags[i] & ~clear) | (i == c - 3 ? first : other);
        }
        return;
    }
    Put(row[c - 1], pair);
    Put(row[c], pair);
    flags[c - 1] = (flags[c - 1] & ~clear) | pairLeft;
    flags[c] = (flags[c] & ~clear) | (lowerRow ? kLowerPairRight : kUpperPairRight);
}

// Handles a row that has no partner. It uses the upper-row flags, which is what MergeMiddleRows
// looks for when this is row 2 of a group of three.
void AVelkorSmoother::SmoothRow(uint32_t* row, uint32_t* flags, uint32_t offset) {
    for (uint32_t c = offset; c < fWidth; ++c) {
        const uint32_t x = c - offset;
        flags[c] = IsWhite(row[c]) ? 0u : uint32_t{kUnmerged};
        if (x % 2 == 1)
            MergeHorizontally(row, flags, c, x, false);
    }
}

// Prefers vertical merges: two similar pixels become a vertical pair, two such pairs a 2x2 square,
// and two squares a 4x2 block. Sideways merging within single rows is tried only where neither
// column is a vertical pair. At an odd x, pairMarker tells whether the column to the left is one;
// waiting tells that the left square of the current four columns is done.
void AVelkorSmoother::SmoothRowPair(uint32_t* upper, uint32_t* lower, uint32_t* flags, uint32_t offset) {
    const int32_t t = fThreshold;
    bool pairMarker = false;
    bool waiting = false;
    for (uint32_t c = offset; c < fWidth; ++c) {
        const uint32_t x = c - offset;
        // A 4x2 block must start at a multiple of four from the offset, so a square from the
        // previous four columns no longer counts.
        if (x % 4 == 0)
            waiting = false;
        flags[c] = kUnmerged;
        if (IsWhite(upper[c]) && IsWhite(lower[c])) {
            flags[c] = 0;
            pairMarker = false;
            continue;
        }
        if (t > 2 && IsSimilar(upper[c], lower[c], t)) {
            flags[c] = kVerticalPair;
            const uint32_t vertical = Average(upper[c], lower[c], Bit(x, 0));
            if (x % 2 == 0) {
                Put(upper[c], vertical);
                Put(lower[c], vertical);
                pairMarker = true;
            } else if (pairMarker && t / 2 > 2 && IsSimilar(upper[c - 1], vertical, t / 2)) {
                const uint32_t square = Average(upper[c - 1], vertical, Bit(x, 1));
                // The limit is halved at each size and must stay above 2. Threshold 24 allows 24
                // for a pair, 12 for a square and 6 here; below 12 no 4x2 block forms.
                if (x % 4 == 3 && waiting && t / 4 > 2 && IsSimilar(upper[c - 3], square, t / 4)) {
                    const uint32_t block = Average(upper[c - 3], square, Bit(x, 2));
                    for (uint32_t i = c - 3; i <= c; ++i) {
                        Put(upper[i], block);
                        Put(lower[i], block);
                        flags[i] = i == c - 3 ? uint32_t{kBlock4x2First} : uint32_t{kBlock4x2Other};
                    }
                } else {
                    for (uint32_t i = c - 1; i <= c; ++i) {
                        Put(upper[i], square);
                        Put(lower[i], square);
                    }
                    flags[c - 1] = kBlock2x2Left;
                    flags[c] = kBlock2x2Right;
                    waiting = true;
                }
            } else {
                Put(upper[c], vertical);
                Put(lower[c], vertical);
                pairMarker = true;
                waiting = false;
            }
            continue;
        }
        // The left column is a vertical pair; joining this one to it sideways would break that
        // pair's single colour, so it stays unmerged.
        if (pairMarker) {
            pairMarker = false;
            continue;
        }
        if (x % 2 == 1 && t > 2) {
            MergeHorizontally(upper, flags, c, x, false);
            MergeHorizontally(lower, flags, c, x, true);
        }
    }
}

// The last row is included, and the columns are given as a count. The caller has to keep the range
// within the width.
void AVelkorSmoother::Fill(int firstRow, int lastRow, uint32_t firstColumn, uint32_t columns,
                           uint32_t colour) {
    for (int r = firstRow; r <= lastRow; ++r)
        for (uint32_t i = firstColumn; i < firstColumn + columns; ++i)
            Put(fWork[r][i], colour);
}

// Tries to join rows 1 and 2, the two that meet between the pairs, where both have a run of the
// same length starting at x. Returns the columns covered, or 0 if the runs do not match. The
// length is returned even when the colours differ too much, so that the scan does not enter the
// middle of a run. It may touch x + 3, which the callers' loops keep in range.
uint32_t AVelkorSmoother::MergeMiddleRows(uint32_t x) {
    const int32_t t = fThreshold;
    uint32_t* a = fUpperFlags.data();
    uint32_t* b = fLowerFlags.data();
    // A run has one colour throughout, so its first pixel is enough to compare.
    const uint32_t p = fWork[1][x];
    const uint32_t q = fWork[2][x];
    if ((a[x] & kLowerFourFirst) && (b[x] & kUpperFourFirst)) {
        if (t / 4 > 2 && IsSimilar(p, q, t / 4)) {
            Fill(1, 2, x, 4, Average(p, q, Bit(x, 2)));
            // Only the flags of the two joined rows are cleared; what rows 0 and 3 hold in the
            // same words still applies.
            for (uint32_t i = x; i < x + 4; ++i) {
                a[i] &= ~(kLowerFourFirst | kLowerFourOther);
                b[i] &= ~(kUpperFourFirst | kUpperFourOther);
            }
        }
        return 4;
    }
    if ((a[x] & kLowerPairLeft) && (b[x] & kUpperPairLeft)) {
        if (t / 2 > 2 && IsSimilar(p, q, t / 2)) {
            Fill(1, 2, x, 2, Average(p, q, Bit(x, 1)));
            for (uint32_t i = x; i < x + 2; ++i) {
                a[i] &= ~(kLowerPairLeft | kLowerPairRight);
                b[i] &= ~(kUpperPairLeft | kUpperPairRight);
            }
        }
        return 2;
    }
    if ((a[x] & kLowerUnmerged) && (b[x] & kUpperUnmerged)) {
        if (t > 2 && IsSimilar(p, q, t)) {
            Fill(1, 2, x, 1, Average(p, q, Bit(x, 0)));
            a[x] &= ~kLowerUnmerged;
            b[x] &= ~kUpperUnmerged;
        }
        return 1;
    }
    return 0;
}

// Joins blocks of the same shape from the two pairs, trying the largest first, and falls back to
// the middle rows. Here x is the column itself, not the distance from the group's offset as in the
// row passes.
void AVelkorSmoother::MergeFourRows() {
    const int32_t t = fThreshold;
    uint32_t* a = fUpperFlags.data();
    uint32_t* b = fLowerFlags.data();
    uint32_t x = 0;
    // Up to four columns are touched from x, so with width 10 the last start is column 6; blocks
    // starting later keep their colours from the row passes.
    while (x + 3 < fWidth) {
        if ((a[x] & kBlock4x2First) && (b[x] & kBlock4x2First)) {
            if (t / 8 > 2 && IsSimilar(fWork[0][x], fWork[2][x], t / 8)) {
                const uint32_t block = Average(fWork[0][x], fWork[2][x], Bit(x, 2));
                Fill(0, 3, x, 4, block);
                a[x] = kBlock4x4UpperFirst;
                b[x] = kBlock4x4LowerFirst;
                for (uint32_t i = x + 1; i < x + 4; ++i) {
                    a[i] = kBlock4x4UpperOther;
                    b[i] = kBlock4x4LowerOther;
                }
                // Two neighbouring 4x4 blocks can become one of eight columns. The limit is a
                // sixteenth of the threshold and must exceed 2, so this needs a threshold of at
                // least 48.
                if (x >= 4 && (b[x - 4] & kBlock4x4LowerFirst) && t / 16 > 2 &&
                    IsSimilar(fWork[0][x - 4], block, t / 16)) {
                    Fill(0, 3, x - 4, 8, Average(fWork[0][x - 4], block, Bit(x, 3)));
                    a[x - 4] = kBlock8x4UpperFirst;
                    a[x + 3] = kBlock8x4UpperLast;
                    b[x - 4] = kBlock8x4LowerFirst;
                    b[x + 3] = kBlock8x4LowerLast;
                }
            }
            x += 4;
        } else if ((a[x] & kBlock2x2Left) && (b[x] & kBlock2x2Left)) {
            if (t / 4 > 2 && IsSimilar(fWork[1][x], fWork[2][x], t / 4)) {
                Fill(0, 3, x, 2, Average(fWork[1][x], fWork[2][x], Bit(x, 1)));
                a[x] = kBlock2x4UpperFirst;
                a[x + 1] = kBlock2x4UpperSecond;
                b[x] = kBlock2x4LowerFirst;
                b[x + 1] = kBlock2x4LowerSecond;
            }
            x += 2;
        } else if ((a[x] & kVerticalPair) && (b[x] & kVerticalPair)) {
            // Each column already has one colour per pair, so rows 0 and 2 stand for all four
            // rows.
            if (t / 2 > 2 && IsSimilar(fWork[0][x], fWork[2][x], t / 2)) {
                Fill(0, 3, x, 1, Average(fWork[0][x], fWork[2][x], Bit(x, 0)));
                a[x] = kColumn1x4Upper;
                b[x] = kColumn1x4Lower;
            }
            x += 1;
        } else if (uint32_t advance = MergeMiddleRows(x)) {
            x += advance;
        } else {
            x += 1;
        }
    }
}

// With no fourth row there are no blocks to match against the upper pair, so only rows 1 and 2 can
// be joined.
void AVelkorSmoother::MergeThreeRows() {
    uint32_t x = 0;
    while (x + 3 < fWidth) {
        uint32_t advance = MergeMiddleRows(x);
        // A result of 0 must still move the scan on by one column, or the loop would never end.
        x += advance ? advance : 1;
    }
}
