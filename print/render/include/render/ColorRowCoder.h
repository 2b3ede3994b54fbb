#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// Near-lossless delta coder for rows of 24-bit RGB pixels: pixels are compared and coded with the
// lowest bit of B dropped.

// Largest output EncodeColorRow can produce for a row of `length` bytes.
constexpr size_t ColorRowMaxEncodedSize(size_t length) {
    return length / 3 * 6;
}

// Codes `row` against `seed` (the previous row of the plane), both `length` bytes, into `out`. Gives
// the number of bytes written, or nothing when they would not fit in `capacity` or the pixel size is
// not 3; no byte is ever written past `out + capacity`. Trailing bytes of a partial pixel are ignored.
std::optional<size_t> EncodeColorRow(const uint8_t* row, const uint8_t* seed, uint8_t* out, size_t capacity,
                                     size_t length, size_t bytesPerPixel = 3);

// The implementations behind EncodeColorRow, all giving the same bytes. kPortable codes pixel by
// pixel (and is what runs wherever the output buffer is not roomy enough for the others);
// kBitmaps finds the commands from per-row bitmaps made one pixel at a time, kAvx2 and kAvx512 make
// those bitmaps with SIMD. kAutomatic, the default, takes the fastest SIMD bitmap path this processor
// has for rows that look like photographs (a command every few pixels, judged from a sample of their
// pixels) and the portable coder for the others (text, white), where a pass over the whole row does
// not pay.
enum class ColorRowPath { kPortable, kBitmaps, kAvx2, kAvx512, kAutomatic };

bool ColorRowPathAvailable(ColorRowPath path);

// For tests and benchmarks: makes `path` the one used from now on by every thread; false, and no
// change, when this processor cannot run it.
bool UseColorRowPath(ColorRowPath path);

ColorRowPath CurrentColorRowPath();

// The two-byte delta code of `pixel` against `seed` (3 bytes each), or 0 when a difference is out of
// range and the pixel must be sent whole.
uint16_t EncodeColorDelta(const uint8_t* pixel, const uint8_t* seed);
