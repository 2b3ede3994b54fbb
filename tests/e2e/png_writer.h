#pragma once
// Writes 8-bit grey or RGB images as PNG files, so that a reader of a failed check can look at the
// planes it compared.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace png_writer {

// rows: height rows of width * channels bytes each; channels 1 (grey) or 3 (RGB).
inline bool Write(const std::string& path, size_t width, const std::vector<std::vector<uint8_t>>& rows,
                  int channels) {
    if (width == 0 || rows.empty() || (channels != 1 && channels != 3))
        return false;
    std::vector<uint8_t> raw;
    raw.reserve((width * channels + 1) * rows.size());
    for (const std::vector<uint8_t>& row : rows) {
        raw.push_back(0); // no filter
        for (size_t i = 0; i < width * channels; ++i)
            raw.push_back(i < row.size() ? row[i] : 255);
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
        return false;
    packed.resize(packedSize);

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    auto be32 = [](std::vector<uint8_t>& out, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(v >> shift));
    };
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        std::vector<uint8_t> bytes;
        be32(bytes, static_cast<uint32_t>(data.size()));
        bytes.insert(bytes.end(), type, type + 4);
        bytes.insert(bytes.end(), data.begin(), data.end());
        be32(bytes, static_cast<uint32_t>(crc32(0, bytes.data() + 4, static_cast<uInt>(bytes.size() - 4))));
        return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    };
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    be32(header, static_cast<uint32_t>(width));
    be32(header, static_cast<uint32_t>(rows.size()));
    header.push_back(8);                     // bits per sample
    header.push_back(channels == 1 ? 0 : 2); // grey or RGB
    header.insert(header.end(), {0, 0, 0});  // deflate, adaptive filters, no interlace
    bool ok = std::fwrite(kSignature, 1, 8, file) == 8 && chunk("IHDR", header) && chunk("IDAT", packed) &&
              chunk("IEND", {});
    return std::fclose(file) == 0 && ok;
}

} // namespace png_writer
