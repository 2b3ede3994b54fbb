#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

// Output of one row coder call. Every write is checked against the caller's capacity, since a plane
// can be wider than the rectangle its buffers were once sized from; after the first refused write the
// whole result is void.
class ARowWriter {
public:
    ARowWriter(uint8_t* out, size_t capacity) : fStart(out), fPos(out), fLeft(out ? capacity : 0) {}

    void Put(uint8_t byte) {
        if (fLeft == 0) {
            fOverflow = true;
            return;
        }
        *fPos++ = byte;
        --fLeft;
    }

    void PutBytes(const uint8_t* bytes, size_t count) {
        if (count > fLeft) {
            fOverflow = true;
            return;
        }
        std::memcpy(fPos, bytes, count);
        fPos += count;
        fLeft -= count;
    }

    // A count too large for its command field: bytes of 255 while 255 or more is left, then the rest
    // (so exactly 255 ends with a 0 byte).
    void PutExtension(size_t value) {
        while (value >= 255) {
            Put(255);
            value -= 255;
        }
        Put(static_cast<uint8_t>(value));
    }

    bool Overflowed() const { return fOverflow; }

    // The offset of the next byte, and a byte written there before: for a field whose value is
    // known only later. A place that was refused stays refused.
    size_t Position() const { return static_cast<size_t>(fPos - fStart); }
    void PatchAt(size_t position, uint8_t byte) {
        if (position < Position())
            fStart[position] = byte;
    }

    std::optional<size_t> Result() const {
        if (fOverflow)
            return std::nullopt;
        return static_cast<size_t>(fPos - fStart);
    }

private:
    uint8_t* fStart;
    uint8_t* fPos;
    size_t fLeft;
    bool fOverflow = false;
};

// Unaligned 8-byte load for the word-at-a-time skip over unchanged data.
inline uint64_t LoadWord(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
