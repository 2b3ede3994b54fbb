// Codes a row against a seed (the input's first two bytes give the row's width in pixels; the row
// and then the seed follow, repeated to fill them) with every path this processor can run: each
// must give the portable coder's bytes, whatever the buffer size, and decode back to the row.
#include "pcl_row_decoder.h"
#include "render/ColorRowCoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const size_t width = (size_t(data[0]) << 8 | data[1]) % 3000 + 1;
    data += 2;
    size -= 2;
    std::vector<uint8_t> row(3 * width), seed(3 * width);
    for (size_t k = 0; k < row.size(); ++k) {
        row[k] = data[k % size];
        seed[k] = data[(row.size() + k) % size];
    }
    const size_t capacity = ColorRowMaxEncodedSize(row.size());
    auto encode = [&](ColorRowPath path, size_t room) {
        if (!UseColorRowPath(path))
            std::abort();
        std::vector<uint8_t> out(room);
        const auto n = EncodeColorRow(row.data(), seed.data(), out.data(), out.size(), row.size());
        out.resize(n.value_or(0));
        return out;
    };
    const std::vector<uint8_t> expected = encode(ColorRowPath::kPortable, capacity);
    std::vector<uint8_t> decoded = seed;
    if (!pcl_row_decoder::DecodeColorRow(expected, decoded) || !pcl_row_decoder::SameColorRow(decoded, row))
        std::abort();
    for (ColorRowPath path :
         {ColorRowPath::kBitmaps, ColorRowPath::kAvx2, ColorRowPath::kAvx512, ColorRowPath::kAutomatic}) {
        if (!ColorRowPathAvailable(path))
            continue;
        for (size_t room : {capacity, 4 * width + 32, 4 * width + 31, expected.size()})
            if (encode(path, room) != expected)
                std::abort();
    }
    UseColorRowPath(ColorRowPath::kAutomatic);
    return 0;
}
