#pragma once
// A window onto raster rows: the value in which rows travel through the page path. It never owns
// its bytes; the reader or the band buffer that produced it keeps them alive.
#include <cstdint>

enum StripPosition : int32_t {
    spFirst = 0, // first strip of a page, more follow
    spMiddle = 1,
    spLast = 2, // last strip of a page
    spOnly = 3, // first and last
};

class ARasterStrip {
public:
    ARasterStrip() = default;

    // Data and flags null, bit offset 0, spOnly; bytes per row 0 means the packed row length.
    void Init(uint64_t width, uint64_t height, uint64_t components, uint64_t bitsPerComponent,
              uint64_t bytesPerRow);

    // In each of rows rows, stride bytes apart, sets bits [startBit, 8 * byteCount + endBit) counted
    // from the most significant bit of firstByte to the fill byte's bits at the same positions.
    static void FillBits(uint8_t* firstByte, uint64_t byteCount, uint8_t fill, uint64_t startBit,
                         uint64_t endBit, uint64_t stride, uint64_t rows);

    // Takes the bytes; the bits of each row past its last pixel become the fill's bits.
    uint64_t AttachData(uint8_t* bytes, uint8_t fill);
    // A negative count paints the affected pixels with the fill before they leave the strip.
    uint64_t DropTopRows(int64_t count, uint8_t fill);
    uint64_t DropLeftColumns(int64_t count, uint8_t fill);
    uint64_t KeepRows(int64_t count, uint8_t fill);
    uint64_t KeepColumns(int64_t count, uint8_t fill); // 0 means no limit
    void Clear();
    void MakeFirst();

    uint8_t* GetRow(uint64_t row) const { return data + row * bytesPerRow; }
    uint8_t* GetRowFlag(uint64_t row) const { return rowFlags + row; }
    bool IsEmpty() const { return !data || height == 0 || width == 0; }
    bool IsFirst() const { return position == spFirst || position == spOnly; }
    bool IsLast() const { return position == spLast || position == spOnly; }

    uint8_t* data = nullptr;
    uint8_t* rowFlags = nullptr; // one byte per row: 255 nothing to print, 0 content
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t components = 0;
    uint64_t bitsPerPixel = 0;
    uint64_t bytesPerRow = 0;
    uint64_t bitOffset = 0; // of the first pixel inside the first byte of each row, 0-7
    StripPosition position = spOnly;
    double progress = 0;

private:
    void FillPixels(uint64_t firstRow, uint64_t rows, uint64_t firstPixel, uint64_t pixels, uint8_t fill);
};
