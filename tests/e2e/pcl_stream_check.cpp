// Reads back the raster of a PCL stream the way a printer does, with the tests' own row decoders.
//   pcl_stream_check decode FILE      -> "pages N rows R inked I"; status 1 when it cannot be read
//   pcl_stream_check same FILE FILE   -> status 0 when both streams decode to the same pages
#include "pcl_row_decoder.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct ADecodedPage {
    std::vector<std::vector<uint8_t>> color; // RGB rows
    std::vector<std::vector<uint8_t>> black; // 1 bit a pixel
};

struct ADecodedStream {
    std::vector<ADecodedPage> pages;
    size_t width = 0;
    bool ok = true;
};

ADecodedStream Decode(const std::string& stream) {
    using namespace pcl_row_decoder;
    ADecodedStream result;
    const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
    size_t p = 0;
    bool inRaster = false;
    std::vector<uint8_t> colorSeed, blackSeed;
    auto resetSeeds = [&] {
        colorSeed.assign(result.width * 3, 255);
        blackSeed.assign((result.width + 7) / 8, 0);
    };
    auto readValue = [&](size_t& at, char& terminator) {
        uint64_t value = 0;
        while (at < stream.size() && std::isdigit(bytes[at]))
            value = value * 10 + (bytes[at++] - '0');
        terminator = at < stream.size() ? static_cast<char>(bytes[at++]) : '\0';
        return value;
    };
    while (p < stream.size() && result.ok) {
        char terminator = 0;
        if (!inRaster && stream.compare(p, 3, "\x1B*r") == 0 && p + 3 < stream.size() &&
            std::isdigit(bytes[p + 3])) {
            size_t at = p + 3;
            uint64_t value = readValue(at, terminator);
            if (terminator == 'S')
                result.width = value;
            if (terminator == 'A') {
                result.pages.emplace_back();
                inRaster = true;
                resetSeeds();
            }
            p = at;
        } else if (stream.compare(p, 4, "\x1B*rC") == 0) {
            inRaster = false;
            p += 4;
        } else if (inRaster && (stream.compare(p, 3, "\x1B*b") == 0 || std::isdigit(bytes[p]))) {
            if (bytes[p] == 0x1B)
                p += 3;
            uint64_t value = readValue(p, terminator);
            ADecodedPage& page = result.pages.back();
            if (terminator == 'Y') {
                resetSeeds();
                for (uint64_t i = 0; i < value; ++i) {
                    page.color.push_back(colorSeed);
                    page.black.push_back(blackSeed);
                }
            } else if (terminator == 'V' || terminator == 'W') {
                if (p + value > stream.size()) {
                    result.ok = false;
                    break;
                }
                std::span<const uint8_t> data(bytes + p, value);
                p += value;
                if (terminator == 'V') {
                    result.ok = DecodeMode9Row(data, blackSeed);
                } else {
                    result.ok = DecodeColorRow(data, colorSeed);
                    page.color.push_back(colorSeed);
                    page.black.push_back(blackSeed);
                }
            }
        } else {
            ++p;
        }
    }
    return result;
}

std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "decode" && argc == 3) {
        ADecodedStream stream = Decode(ReadFile(argv[2]));
        size_t rows = 0, inked = 0;
        for (const ADecodedPage& page : stream.pages) {
            rows += page.color.size();
            for (size_t y = 0; y < page.color.size(); ++y) {
                bool ink = false;
                for (uint8_t b : page.black[y])
                    ink = ink || b != 0;
                for (size_t i = 0; i + 2 < page.color[y].size() && !ink; i += 3)
                    ink = page.color[y][i] != 255 || page.color[y][i + 1] != 255 ||
                          (page.color[y][i + 2] & 0xFE) != 254;
                inked += ink;
            }
        }
        std::printf("pages %zu rows %zu inked %zu\n", stream.pages.size(), rows, inked);
        return stream.ok && !stream.pages.empty() && stream.width > 0 ? 0 : 1;
    }
    if (mode == "same" && argc == 4) {
        ADecodedStream a = Decode(ReadFile(argv[2]));
        ADecodedStream b = Decode(ReadFile(argv[3]));
        if (!a.ok || !b.ok || a.pages.empty()) {
            std::fprintf(stderr, "a stream cannot be decoded\n");
            return 1;
        }
        if (a.width != b.width || a.pages.size() != b.pages.size()) {
            std::fprintf(stderr, "width %zu/%zu, pages %zu/%zu\n", a.width, b.width, a.pages.size(),
                         b.pages.size());
            return 1;
        }
        for (size_t i = 0; i < a.pages.size(); ++i) {
            if (a.pages[i].color != b.pages[i].color || a.pages[i].black != b.pages[i].black) {
                std::fprintf(stderr, "page %zu differs\n", i + 1);
                return 1;
            }
        }
        return 0;
    }
    std::fprintf(stderr, "usage: %s decode FILE | same FILE FILE\n", argv[0]);
    return 2;
}
