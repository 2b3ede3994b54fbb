// Compares the colour raster of two PCL streams of the same job, one of them smoothed, as the tests'
// own reader decodes them (pcl_reader.h).
//   velkor_stream_compare FILE FILE TOLERANCE
// Status 0 when both have the same sides, planes, rows and black dots and every colour component
// differs by at most the tolerance; prints "pixels P changed C worst W".
#include "pcl_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

pcl_reader::AJob Read(const char* path) {
    std::ifstream in(path, std::ios::binary);
    pcl_reader::AJob job =
        pcl_reader::Read(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    if (!job.Ok())
        std::fprintf(stderr, "%s: %s\n", path, job.error.c_str());
    return job;
}

bool SamePlane(const pcl_reader::APlane& a, const pcl_reader::APlane& b) {
    return a.declared == b.declared && a.horizontal == b.horizontal && a.vertical == b.vertical &&
           a.bits == b.bits && a.width == b.width;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FILE FILE TOLERANCE\n", argv[0]);
        return 2;
    }
    const pcl_reader::AJob a = Read(argv[1]), b = Read(argv[2]);
    const int tolerance = std::atoi(argv[3]);
    if (!a.Ok() || !b.Ok() || a.pages.empty() || a.pages.size() != b.pages.size()) {
        std::fprintf(stderr, "the streams do not decode to the same sides\n");
        return 1;
    }
    size_t pixels = 0, changed = 0;
    int worst = 0;
    for (size_t i = 0; i < a.pages.size(); ++i) {
        const pcl_reader::APage &x = a.pages[i], &y = b.pages[i];
        if (!SamePlane(x.black, y.black) || !SamePlane(x.color, y.color) ||
            x.colorRows.size() != y.colorRows.size() || x.blackRows != y.blackRows) {
            std::fprintf(stderr, "side %zu: other planes, rows or black dots\n", i + 1);
            return 1;
        }
        for (size_t r = 0; r < x.colorRows.size(); ++r)
            for (size_t k = 0; k + 2 < x.colorRows[r].size(); k += 3) {
                int d = 0;
                for (int c = 0; c < 3; ++c) {
                    const int mask = c == 2 ? 0xFE : 0xFF; // the coder keeps seven bits of B
                    d = std::max(d,
                                 std::abs((x.colorRows[r][k + c] & mask) - (y.colorRows[r][k + c] & mask)));
                }
                ++pixels;
                changed += d != 0;
                worst = std::max(worst, d);
            }
    }
    std::printf("pixels %zu changed %zu worst %d\n", pixels, changed, worst);
    return worst <= tolerance ? 0 : 1;
}
