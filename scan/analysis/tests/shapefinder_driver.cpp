// Prints the analysis of image files as JSON, through the shapefinder library:
//   shapefinder_driver [--content-type N] IMAGE...
// and makes a synthetic scan with its truth, for trying the analysis out:
//   shapefinder_driver --synthetic OUT.tif DPI
// which writes the page (TIFF stating DPI) and prints the true photos as JSON.

#include "analysis_json.h"
#include "synthetic_scan.h"

#include <AnalysisInterface.h>

#include <foundation/NSAutoreleasePool.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Synthetic(const char* path, int dpi) {
    double k = dpi / 300.0;
    std::vector<TruePhoto> photos = {{{540 * k, 570 * k}, {720 * k, 480 * k}, 12},
                                     {{1320 * k, 660 * k}, {480 * k, 660 * k}, -25},
                                     {{900 * k, 1560 * k}, {1020 * k, 600 * k}, 3}};
    SyntheticScan scan = MakeScan(cv::Size(int(1800 * k), int(2100 * k)), photos, 1);
    if (!WriteTIFF(path, scan.image, dpi)) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    std::printf("{\"width\": %d, \"height\": %d, \"photos\": [", scan.image.cols, scan.image.rows);
    for (size_t i = 0; i < photos.size(); ++i) {
        auto c = Corners(photos[i]);
        std::printf("%s{\"angle\": %.6f, \"corners\": [", i ? ", " : "", ReportedAngle(photos[i]));
        for (int j = 0; j < 4; ++j) {
            std::printf("%s[%.3f, %.3f]", j ? ", " : "", c[j].x, c[j].y);
        }
        std::printf("]}");
    }
    std::printf("]}\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--synthetic") == 0) {
        return Synthetic(argv[2], std::atoi(argv[3]));
    }
    int contentType = 1;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--content-type") == 0) {
        contentType = std::atoi(argv[2]);
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: %s [--content-type N] IMAGE... | --synthetic OUT.tif DPI\n", argv[0]);
        return 2;
    }
    int status = 0;
    std::printf("[");
    for (int i = first; i < argc; ++i) {
        NSAutoreleasePool pool;
        CFStringRef s = CFStringCreateWithCString(nullptr, argv[i], kCFStringEncodingUTF8);
        CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, s, kCFURLPOSIXPathStyle, false);
        CFMutableDictionaryRef analysis = AnalysisInterface::analyzeInputAtURL(url, contentType, 0, nullptr);
        std::printf("%s%s", i > first ? ",\n" : "\n", AnalysisJSON(analysis).c_str());
        if (analysis == nullptr) {
            status = 1;
        }
        CFRelease(url);
        CFRelease(s);
    }
    std::printf("\n]\n");
    return status;
}
