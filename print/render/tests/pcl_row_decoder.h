#pragma once

// Decoders of the two raster row formats the filter sends, written from the byte format alone so
// that tests can check coded rows and whole jobs the way a printer reads them.
//
// Each decoder takes the seed row (the plane's previous decoded row) in `row` and leaves the decoded
// row there. It answers false for data a printer could not apply: a truncated command or a stretch
// that runs past the end of the row.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pcl_row_decoder {

namespace detail {

class Reader {
public:
    explicit Reader(std::span<const uint8_t> data) : fData(data) {}
    bool AtEnd() const { return fPos == fData.size(); }
    bool Byte(uint8_t& b) {
        if (fPos >= fData.size())
            return false;
        b = fData[fPos++];
        return true;
    }
    // A value continued over bytes of 255; the first byte below 255 ends it.
    bool Extension(size_t& value) {
        uint8_t b;
        do {
            if (!Byte(b))
                return false;
            value += b;
        } while (b == 255);
        return true;
    }

private:
    std::span<const uint8_t> fData;
    size_t fPos = 0;
};

struct Rgb {
    uint8_t r, g, b;
};

// One pixel code: two bytes of deltas against `seed` (top bit set) or three bytes of 8-8-7 bits.
inline bool ReadPixelCode(Reader& in, Rgb seed, Rgb& pixel) {
    uint8_t b0, b1;
    if (!in.Byte(b0) || !in.Byte(b1))
        return false;
    if (b0 & 0x80) {
        const unsigned v = (unsigned(b0) << 8) | b1;
        auto field = [](unsigned bits) { return bits & 0x10 ? int(bits) - 32 : int(bits); };
        const int r = seed.r + field((v >> 10) & 31);
        const int g = seed.g + field((v >> 5) & 31);
        const int b = (seed.b & 0xFE) + 2 * field(v & 31);
        if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255)
            return false;
        pixel = {uint8_t(r), uint8_t(g), uint8_t(b)};
        return true;
    }
    uint8_t b2;
    if (!in.Byte(b2))
        return false;
    const unsigned v = (unsigned(b0) << 16) | (unsigned(b1) << 8) | b2;
    pixel = {uint8_t(v >> 15), uint8_t(v >> 7), uint8_t((v & 0x7F) << 1)};
    return true;
}

} // namespace detail

// PCL compression method 9 (compressed replacement delta row).
inline bool DecodeMode9Row(std::span<const uint8_t> data, std::vector<uint8_t>& row) {
    detail::Reader in(data);
    size_t pos = 0;
    while (!in.AtEnd()) {
        uint8_t cmd = 0;
        in.Byte(cmd);
        size_t offset, count;
        if (cmd & 0x80) {
            offset = (cmd >> 5) & 3;
            count = (cmd & 31) + 2;
            if (offset == 3 && !in.Extension(offset))
                return false;
            if (count == 33 && !in.Extension(count))
                return false;
        } else {
            offset = (cmd >> 3) & 15;
            count = (cmd & 7) + 1;
            if (offset == 15 && !in.Extension(offset))
                return false;
            if (count == 8 && !in.Extension(count))
                return false;
        }
        if (offset > row.size() - pos || count > row.size() - pos - offset)
            return false;
        pos += offset;
        if (cmd & 0x80) {
            uint8_t b;
            if (!in.Byte(b))
                return false;
            for (size_t k = 0; k < count; ++k)
                row[pos++] = b;
        } else {
            for (size_t k = 0; k < count; ++k)
                if (!in.Byte(row[pos++]))
                    return false;
        }
    }
    return true;
}

// The colour row command stream over RGB rows (3 bytes a pixel). The cached colour starts as white
// in every row and becomes each pixel sent with the source "new" in a command byte.
inline bool DecodeColorRow(std::span<const uint8_t> data, std::vector<uint8_t>& row) {
    using detail::Rgb;
    const std::vector<uint8_t> seedRow = row;
    const size_t width = row.size() / 3;
    auto seed = [&](size_t x) { return Rgb{seedRow[3 * x], seedRow[3 * x + 1], seedRow[3 * x + 2]}; };
    auto at = [&](size_t x) { return Rgb{row[3 * x], row[3 * x + 1], row[3 * x + 2]}; };
    auto put = [&](size_t x, Rgb c) {
        row[3 * x] = c.r;
        row[3 * x + 1] = c.g;
        row[3 * x + 2] = c.b;
    };

    detail::Reader in(data);
    Rgb cache{255, 255, 254};
    size_t x = 0;
    while (!in.AtEnd()) {
        uint8_t cmd = 0;
        in.Byte(cmd);
        const bool run = cmd & 0x80;
        const unsigned source = (cmd >> 5) & 3;
        size_t seedCount = (cmd >> 3) & 3;
        const unsigned countField = cmd & 7;
        if (seedCount == 3 && !in.Extension(seedCount))
            return false;
        if (seedCount >= width - x)
            return false; // the command needs at least one pixel
        x += seedCount;

        // The first pixel of the stretch.
        Rgb first;
        switch (source) {
        case 0:
            if (!detail::ReadPixelCode(in, seed(x), first))
                return false;
            cache = first;
            break;
        case 1:
            if (x == 0)
                return false;
            first = at(x - 1);
            break;
        case 2:
            if (x + 1 >= width)
                return false;
            first = seed(x + 1);
            break;
        default:
            first = cache;
            break;
        }

        if (run) {
            size_t count = countField + 2;
            if (countField == 7 && !in.Extension(count))
                return false;
            if (count > width - x)
                return false;
            for (size_t k = 0; k < count; ++k)
                put(x++, first);
            continue;
        }

        // Literal: when the count field is 7, count bytes follow pixel 8 and every 255 pixels after
        // a byte of 255.
        size_t count = countField + 1;
        bool more = countField == 7;
        for (size_t n = 1; n <= count; ++n) {
            if (x >= width)
                return false;
            Rgb pixel = first;
            if (n > 1 && !detail::ReadPixelCode(in, seed(x), pixel))
                return false;
            put(x++, pixel);
            if (more && n == count) {
                uint8_t b;
                if (!in.Byte(b))
                    return false;
                count += b;
                more = b == 255;
            }
        }
    }
    return true;
}

// True when two RGB rows are equal once the lowest bit of every B byte is ignored.
inline bool SameColorRow(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (k % 3 == 2 ? (a[k] & 0xFE) != (b[k] & 0xFE) : a[k] != b[k])
            return false;
    return true;
}

} // namespace pcl_row_decoder
