/*
 * Describes a strip of pixel rows in memory that the caller supplies, and trims it from any side
 * by moving pointers and shrinking sizes, so no pixel is copied. Init sets the geometry and clears
 * the pointers, so AttachData has to come after it. In the trimming calls a negative count also
 * paints the removed pixels with the fill byte, while a positive one leaves them as they are.
 */
#include "render/ARasterStrip.h"

#include <cstdlib>
#include <cstring>

void ARasterStrip::Init(uint64_t stripWidth, uint64_t stripHeight, uint64_t stripComponents,
                        uint64_t bitsPerComponent, uint64_t stripBytesPerRow) {
    data = nullptr;
    rowFlags = nullptr;
    width = stripWidth;
    height = stripHeight;
    components = stripComponents;
    bitsPerPixel = stripComponents * bitsPerComponent;
    // A stride of 0 asks for packed rows rounded up to whole bytes: 10 pixels of 3 bits take (30 +
    // 7) / 8 = 4 bytes.
    bytesPerRow = stripBytesPerRow ? stripBytesPerRow : (stripWidth * bitsPerPixel + 7) / 8;
    bitOffset = 0;
    position = spOnly;
    progress = 0;
}

void ARasterStrip::FillBits(uint8_t* firstByte, uint64_t byteCount, uint8_t fill, uint64_t startBit,
                            uint64_t endBit, uint64_t stride, uint64_t rows) {
    uint64_t start = startBit;
    uint64_t end = 8 * byteCount + endBit;
    if (!firstByte || end <= start)
        return;
    uint64_t startByte = start >> 3;
    uint64_t endByte = end >> 3;
    unsigned startBits = start & 7;
    unsigned endBits = end & 7;
    for (uint64_t r = 0; r < rows; ++r) {
        uint8_t* row = firstByte + r * stride;
        if (startByte == endByte) {
            // Bits count from the high end of the byte, so a span from bit 3 up to but not
            // including bit 6 gives 0x1F & 0xFC = 0x1C.
            uint8_t mask = static_cast<uint8_t>((0xFFu >> startBits) & ~(0xFFu >> endBits));
            row[startByte] = static_cast<uint8_t>((row[startByte] & ~mask) | (fill & mask));
            continue;
        }
        uint64_t at = startByte;
        if (startBits) {
            uint8_t mask = static_cast<uint8_t>(0xFFu >> startBits);
            row[at] = static_cast<uint8_t>((row[at] & ~mask) | (fill & mask));
            ++at;
        }
        if (endByte > at)
            std::memset(row + at, fill, endByte - at);
        // With endBits 0 the span stops at a byte boundary, and row[endByte] may already lie past
        // the buffer.
        if (endBits) {
            uint8_t mask = static_cast<uint8_t>(~(0xFFu >> endBits));
            row[endByte] = static_cast<uint8_t>((row[endByte] & ~mask) | (fill & mask));
        }
    }
}

void ARasterStrip::FillPixels(uint64_t firstRow, uint64_t rows, uint64_t firstPixel, uint64_t pixels,
                              uint8_t fill) {
    if (!data || rows == 0 || pixels == 0)
        return;
    uint64_t start = bitOffset + firstPixel * bitsPerPixel;
    uint64_t end = start + pixels * bitsPerPixel;
    FillBits(GetRow(firstRow), end >> 3, fill, start, end & 7, bytesPerRow, rows);
}

uint64_t ARasterStrip::AttachData(uint8_t* bytes, uint8_t fill) {
    data = bytes;
    uint64_t used = bitOffset + width * bitsPerPixel;
    uint64_t available = bytesPerRow * 8;
    // Paints the padding between the last pixel and the stride in each row, so it never holds
    // stray bits.
    if (data && used < available)
        FillBits(data, bytesPerRow, fill, used, 0, bytesPerRow, height);
    return height;
}

uint64_t ARasterStrip::DropTopRows(int64_t count, uint8_t fill) {
    uint64_t magnitude = static_cast<uint64_t>(count < 0 ? -count : count);
    uint64_t m = magnitude < height ? magnitude : height;
    if (m == 0)
        return 0;
    // The fill has to come before data and height change, because FillPixels counts from the
    // strip's current top row.
    if (count < 0)
        FillPixels(0, m, 0, width, fill);
    if (data)
        data += m * bytesPerRow;
    height -= m;
    if (rowFlags) {
        std::memset(rowFlags, 255, m);
        rowFlags += m;
    }
    return m;
}

uint64_t ARasterStrip::DropLeftColumns(int64_t count, uint8_t fill) {
    uint64_t magnitude = static_cast<uint64_t>(count < 0 ? -count : count);
    uint64_t m = magnitude < width ? magnitude : width;
    if (m == 0)
        return 0;
    if (count < 0)
        FillPixels(0, height, 0, m, fill);
    // A bitOffset of 6 plus 3 one-bit pixels makes 9: data moves on by one byte and bitOffset
    // becomes 1.
    uint64_t bit = bitOffset + m * bitsPerPixel;
    if (data)
        data += bit >> 3;
    bitOffset = bit & 7;
    width -= m;
    return m;
}

uint64_t ARasterStrip::KeepRows(int64_t count, uint8_t fill) {
    uint64_t magnitude = static_cast<uint64_t>(count < 0 ? -count : count);
    uint64_t m = magnitude < height ? magnitude : height;
    if (count < 0)
        FillPixels(m, height - m, 0, width, fill);
    height = m;
    return m;
}

uint64_t ARasterStrip::KeepColumns(int64_t count, uint8_t fill) {
    uint64_t magnitude = static_cast<uint64_t>(count < 0 ? -count : count);
    uint64_t m = magnitude < width ? magnitude : width;
    if (m == 0)
        return 0;
    if (count < 0)
        FillPixels(0, height, m, width - m, fill);
    width = m;
    return m;
}

void ARasterStrip::Clear() {
    if (!IsEmpty())
        DropTopRows(static_cast<int64_t>(height), 255);
}

void ARasterStrip::MakeFirst() {
    // Once the strip counts as first, a first or middle one still has others after it; any other
    // position leaves it alone on the page.
    if (position == spFirst || position == spMiddle)
        position = spFirst;
    else
        position = spOnly;
}
