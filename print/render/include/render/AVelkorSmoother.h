#pragma once
// Smooths colour rows in groups of four: neighbouring pixels that differ by less than a threshold
// get their average, in blocks that grow from pairs up to 8 x 4 pixels. Uniform blocks make the
// colour row coder write far fewer bytes. The groups start at staggered columns so that block
// edges do not line up from one group to the next.
#include <cstdint>
#include <vector>

class AVelkorSmoother {
public:
    // Pixels of three bytes (R, G, B) or four (X, R, G, B); a threshold of 0 merges nothing.
    AVelkorSmoother(uint32_t width, uint32_t bytesPerPixel, int32_t threshold);
    AVelkorSmoother(const AVelkorSmoother&) = delete;
    AVelkorSmoother& operator=(const AVelkorSmoother&) = delete;

    // The row stays the caller's; it is written back when its group is complete or flushed.
    void AddRow(uint8_t* row);
    // Smooths and writes back the rows of an unfinished group.
    void Flush();

    // Pixel words: R in bits 8-15, G 16-23, B 24-31, the X byte in bits 0-7.
    static bool IsWhite(uint32_t pixel) { return (pixel & kCompareMask) == kCompareMask; }
    static bool IsSimilar(uint32_t p, uint32_t q, int32_t level);
    // Per component, rounded up for R and B (and down for G) when the selector is set, else the
    // other way; the X byte of the result is 0.
    static uint32_t Average(uint32_t a, uint32_t b, bool selector);

    int32_t GetThreshold() const { return fThreshold; }
    uint32_t GetWidth() const { return fWidth; }
    int GetGroupIndex() const { return fGroupIndex; }
    uint32_t GetGroupOffset() const;
    int GetRowsInGroup() const { return fRowsInGroup; }

    static constexpr uint32_t kCompareMask = 0xFEFFFF00;

private:
    void Load(int index, const uint8_t* row);
    void Store(int index);
    void SmoothRow(uint32_t* row, uint32_t* flags, uint32_t offset);
    void SmoothRowPair(uint32_t* upper, uint32_t* lower, uint32_t* flags, uint32_t offset);
    // The pair (or four) ending at column c of one row; x counts from the group's offset.
    void MergeHorizontally(uint32_t* row, uint32_t* flags, uint32_t c, uint32_t x, bool lowerRow);
    void MergeFourRows();
    void MergeThreeRows();
    // Cases between rows 1 and 2 shared by both merges; answers the columns to advance, 0 when
    // none applies.
    uint32_t MergeMiddleRows(uint32_t x);
    void Fill(int firstRow, int lastRow, uint32_t firstColumn, uint32_t columns, uint32_t colour);

    uint32_t fWidth;
    uint32_t fBytesPerPixel;
    int32_t fThreshold;
    std::vector<uint32_t> fWork[4];
    uint8_t* fCallerRows[4] = {nullptr, nullptr, nullptr, nullptr};
    std::vector<uint32_t> fUpperFlags;
    std::vector<uint32_t> fLowerFlags;
    int fRowsInGroup = 0;
    int fGroupIndex = 0;
    static constexpr uint32_t kGroupOffsets[8] = {0, 5, 2, 7, 1, 4, 6, 3};
    static constexpr int kRowsPerGroup = 4;
};
