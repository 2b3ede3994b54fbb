#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// PCL compression method 9 (compressed replacement delta row) for 1-bit black rows.
class AMode9Compression {
public:
    AMode9Compression() = default;
    virtual ~AMode9Compression() = default;

    // Largest output Compress can produce for a row of `length` bytes; size output buffers from the
    // row actually coded, never from a page width.
    static constexpr size_t MaxCompressedSize(size_t length) { return length + length / 2 + 2; }

    // Codes `row` against `seed` (the previous row of the plane, same length) into `out`. Gives the
    // number of bytes written, or nothing when they would not fit in `capacity`; no byte is ever
    // written past `out + capacity`.
    std::optional<size_t> Compress(const uint8_t* row, size_t length, const uint8_t* seed, uint8_t* out,
                                   size_t capacity) const;
};
