#include "render/AMode9Compression.h"

#include "ARowWriter.h"

#include <algorithm>

namespace {

// First index at or after `pos` where the row differs from the seed, or `length`.
size_t SkipUnchanged(const uint8_t* row, const uint8_t* seed, size_t pos, size_t length) {
    while (length - pos >= 8 && LoadWord(row + pos) == LoadWord(seed + pos))
        pos += 8;
    while (pos < length && row[pos] == seed[pos])
        ++pos;
    return pos;
}

void WriteLiteral(ARowWriter& out, size_t offset, const uint8_t* bytes, size_t count) {
    out.Put(static_cast<uint8_t>((std::min<size_t>(offset, 15) << 3) | std::min<size_t>(count - 1, 7)));
    if (offset >= 15)
        out.PutExtension(offset - 15);
    if (count >= 8)
        out.PutExtension(count - 8);
    out.PutBytes(bytes, count);
}

void WriteRun(ARowWriter& out, size_t offset, uint8_t byte, size_t count) {
    out.Put(
        static_cast<uint8_t>(0x80 | (std::min<size_t>(offset, 3) << 5) | std::min<size_t>(count - 2, 31)));
    if (offset >= 3)
        out.PutExtension(offset - 3);
    if (count >= 33)
        out.PutExtension(count - 33);
    out.Put(byte);
}

} // namespace

std::optional<size_t> AMode9Compression::Compress(const uint8_t* row, size_t length, const uint8_t* seed,
                                                  uint8_t* out, size_t capacity) const {
    if (length == 0)
        return 0;
    if (!row || !seed)
        return std::nullopt;

    ARowWriter writer(out, capacity);
    size_t pos = 0; // end of the previous command
    while (pos < length && !writer.Overflowed()) {
        const size_t start = SkipUnchanged(row, seed, pos, length);
        if (start == length)
            break; // the rest equals the seed and is not sent
        const size_t offset = start - pos;
        size_t end;
        if (start + 1 == length || row[start + 1] != row[start]) {
            end = start + 1;
            while (end < length && row[end] != seed[end] && row[end] != row[end - 1])
                ++end;
            // Stopped at a repeat (not at a byte equal to the seed): the repeated byte starts the
            // next run rather than ending this literal.
            if (end < length && row[end] != seed[end])
                --end;
            WriteLiteral(writer, offset, row + start, end - start);
        } else {
            // A run goes on over bytes that equal the seed: they cost nothing more.
            end = start + 2;
            while (end < length && row[end] == row[start])
                ++end;
            WriteRun(writer, offset, row[start], end - start);
        }
        pos = end;
    }
    return writer.Result();
}
