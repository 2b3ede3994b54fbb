// Prints the analysis of image files as JSON, through the shapefinder library:
//   shapefinder_driver [--content-type N] [--deskewed DIR] IMAGE...
// (content type 2: each page's detected skew, "SkewAngle"; with --deskewed the page straightened by
// it is written as DIR/<name>-deskewed.png, through the library's swath rotation). It makes test
// pages, for trying the analysis out:
//   shapefinder_driver --synthetic OUT.tif DPI
// writes a synthetic scan (TIFF stating DPI) and prints the true photos as JSON;
//   shapefinder_driver --turn IN OUT.tif DEGREES
// writes the page IN turned clockwise by DEGREES as a 300-dpi TIFF.

#include "analysis_json.h"
#include "deskewed_page.h"
#include "synthetic_scan.h"

#include <AnalysisInterface.h>

#include <foundation/NSAutoreleasePool.h>

#include <opencv2/imgcodecs.hpp>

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

int Turn(const char* in, const char* out, double degrees) {
    cv::Mat page = cv::imread(in, cv::IMREAD_UNCHANGED | cv::IMREAD_IGNORE_ORIENTATION);
    if (page.empty() || page.depth() != CV_8U || (page.channels() != 1 && page.channels() != 3)) {
        std::fprintf(stderr, "cannot read %s as an 8-bit grey or colour image\n", in);
        return 1;
    }
    if (!WriteGreyTIFF(out, Turned(page, degrees), 300)) {
        std::fprintf(stderr, "cannot write %s\n", out);
        return 1;
    }
    return 0;
}

double SkewOf(CFDictionaryRef analysis) {
    double angle = 0;
    CFTypeRef n = analysis ? CFDictionaryGetValue(analysis, kSkewAngke) : nullptr;
    if (n != nullptr && CFGetTypeID(n) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberDoubleType, &angle);
    }
    return angle;
}

// The page straightened by its measured skew, beside the other straightened pages; false when it
// could not be written.
bool WriteDeskewed(const std::string& folder, const char* path, double skew) {
    cv::Mat page = cv::imread(path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    cv::Mat straight = page.empty() ? cv::Mat() : Straightened(page, skew);
    std::string name = path;
    name = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    name = name.substr(0, name.rfind('.'));
    std::string out = folder + "/" + name + "-deskewed.png";
    if (straight.empty() || !cv::imwrite(out, straight)) {
        std::fprintf(stderr, "cannot write %s\n", out.c_str());
        return false;
    }
    std::fprintf(stderr, "%s: deskewed: %s\n", path, out.c_str());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--synthetic") == 0) {
        return Synthetic(argv[2], std::atoi(argv[3]));
    }
    if (argc == 5 && std::strcmp(argv[1], "--turn") == 0) {
        return Turn(argv[2], argv[3], std::atof(argv[4]));
    }
    int contentType = 1;
    int first = 1;
    std::string deskewed;
    while (first + 1 < argc && argv[first][0] == '-') {
        if (std::strcmp(argv[first], "--content-type") == 0) {
            contentType = std::atoi(argv[first + 1]);
        } else if (std::strcmp(argv[first], "--deskewed") == 0) {
            deskewed = argv[first + 1];
        } else {
            break;
        }
        first += 2;
    }
    if (first >= argc) {
        std::fprintf(stderr,
                     "usage: %s [--content-type N] [--deskewed DIR] IMAGE... | --synthetic OUT.tif DPI | "
                     "--turn IN OUT.tif DEGREES\n",
                     argv[0]);
        return 2;
    }
    int status = 0;
    std::printf("[");
    for (int i = first; i < argc; ++i) {
        NSAutoreleasePool pool;
        // The name's bytes as they are: a file name need not be UTF-8.
        CFURLRef url =
            CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(argv[i]),
                                                    static_cast<CFIndex>(std::strlen(argv[i])), false);
        CFMutableDictionaryRef analysis = AnalysisInterface::analyzeInputAtURL(url, contentType, 0, nullptr);
        std::printf("%s%s", i > first ? ",\n" : "\n", AnalysisJSON(analysis).c_str());
        if (analysis == nullptr) {
            status = 1;
        } else if (contentType == 2) {
            std::fprintf(stderr, "%s: skew %.2f degrees\n", argv[i], SkewOf(analysis));
            if (!deskewed.empty() && !WriteDeskewed(deskewed, argv[i], SkewOf(analysis))) {
                status = 1;
            }
        }
        if (url != nullptr) {
            CFRelease(url);
        }
    }
    std::printf("\n]\n");
    return status;
}
