// Compares the colour raster of two PCL streams of the same job, one of them smoothed.
//   velkor_stream_compare FILE FILE TOLERANCE
// Status 0 when both have the same pages, rows, width and black dots and every colour component
// differs by at most the tolerance; prints "pixels P changed C worst W".
#include "pcl_row_decoder.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct APage {
    std::vector<std::vector<uint8_t>> color, black;
};

struct AStream {
    std::vector<APage> pages;
    size_t width = 0;
    bool ok = true;
};

// Number then its command letter; 0 and '\0' at the end of the bytes.
uint64_t Number(const std::string& s, size_t& at, char& letter) {
    uint64_t value = 0;
    while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at])) && value < (1ull << 40))
        value = value * 10 + static_cast<uint64_t>(s[at++] - '0');
    letter = at < s.size() ? s[at++] : '\0';
    return value;
}

AStream Read(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    AStream out;
    std::vector<uint8_t> color, black;
    auto reset = [&] {
        color.assign(out.width * 3, 255);
        black.assign((out.width + 7) / 8, 0);
    };
    bool raster = false;
    size_t p = 0;
    while (p < s.size() && out.ok) {
        char letter = 0;
        if (s.compare(p, 4, "\x1B*rC") == 0) {
            raster = false;
            p += 4;
        } else if (!raster && s.compare(p, 3, "\x1B*r") == 0) {
            size_t at = p + 3;
            const uint64_t value = Number(s, at, letter);
            if (letter == 'S')
                out.width = value;
            else if (letter == 'A') {
                out.pages.emplace_back();
                raster = true;
                reset();
            }
            p = at;
        } else if (raster &&
                   (s.compare(p, 3, "\x1B*b") == 0 || std::isdigit(static_cast<unsigned char>(s[p])))) {
            if (s[p] == '\x1B')
                p += 3;
            const uint64_t value = Number(s, p, letter);
            APage& page = out.pages.back();
            if (letter == 'Y') {
                reset();
                page.color.insert(page.color.end(), value, color);
                page.black.insert(page.black.end(), value, black);
            } else if (letter == 'V' || letter == 'W') {
                if (value > s.size() - p) {
                    out.ok = false;
                    break;
                }
                std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(s.data()) + p, value);
                p += value;
                if (letter == 'V') {
                    out.ok = pcl_row_decoder::DecodeMode9Row(data, black);
                } else {
                    out.ok = pcl_row_decoder::DecodeColorRow(data, color);
                    page.color.push_back(color);
                    page.black.push_back(black);
                }
            }
        } else {
            ++p;
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FILE FILE TOLERANCE\n", argv[0]);
        return 2;
    }
    const AStream a = Read(argv[1]), b = Read(argv[2]);
    const int tolerance = std::atoi(argv[3]);
    if (!a.ok || !b.ok || a.pages.empty() || a.width != b.width || a.pages.size() != b.pages.size()) {
        std::fprintf(stderr, "the streams do not decode to the same pages\n");
        return 1;
    }
    size_t pixels = 0, changed = 0;
    int worst = 0;
    for (size_t i = 0; i < a.pages.size(); ++i) {
        const APage &x = a.pages[i], &y = b.pages[i];
        if (x.color.size() != y.color.size() || x.black != y.black) {
            std::fprintf(stderr, "page %zu: other rows or black dots\n", i + 1);
            return 1;
        }
        for (size_t r = 0; r < x.color.size(); ++r)
            for (size_t k = 0; k + 2 < x.color[r].size(); k += 3) {
                int d = 0;
                for (int c = 0; c < 3; ++c)
                    d = std::max(d, std::abs(int(x.color[r][k + c]) - int(y.color[r][k + c])));
                ++pixels;
                changed += d != 0;
                worst = std::max(worst, d);
            }
    }
    std::printf("pixels %zu changed %zu worst %d\n", pixels, changed, worst);
    return worst <= tolerance ? 0 : 1;
}
