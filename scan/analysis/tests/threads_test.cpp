// Card detections at different resolutions and skew measurements, several on threads at once, give
// what they give one at a time. These threads run under ThreadSanitizer in CI; OpenCV's own worker
// pool is not instrumented for it, so OpenCV runs its calls on the caller's thread here.

#include "card_sheet.h"
#include "deskewed_page.h"

#include <skew_detection_process.h>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace QVCREGIONANALYSIS;

namespace {

// Detections of pages at different resolutions at once give what they give one at a time: the
// resolution travels with each call.
TEST(BusinessCards, ThreadedDetectionsAtDifferentResolutionsAgree) {
    cv::setNumThreads(0);
    const Sheet sheet{9.0, 6.0, {{2.3, 1.6, 3.5, 2.0, 3}, {6.5, 3.9, 3.5, 2.0, -5}, {2.4, 4.4, 3.4, 1.9, 8}}};
    std::vector<int> dpis = {100, 150, 200, 300};
    std::vector<SyntheticScan> scans;
    for (int dpi : dpis) {
        scans.push_back(MakeSheet(sheet, dpi, 3));
    }
    auto summary = [](const CRegionAnalysisRegionList& list) {
        std::string s;
        for (const QVCRegion& r : list) {
            s += std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
                 std::to_string(r.bottom) + "," + std::to_string(r.angle) + ";";
        }
        return s;
    };
    std::vector<std::string> serial;
    for (size_t i = 0; i < dpis.size(); ++i) {
        serial.push_back(summary(*FindCards(scans[i].image, dpis[i])));
        EXPECT_EQ(FindCards(scans[i].image, dpis[i])->size(), 3u) << dpis[i];
    }
    std::vector<std::string> threaded(dpis.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < dpis.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 2; ++round) {
                std::string s = summary(*FindCards(scans[i].image, dpis[i]));
                if (round == 0 || s != threaded[i]) {
                    threaded[i] += s;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (size_t i = 0; i < dpis.size(); ++i) {
        EXPECT_EQ(threaded[i], serial[i]) << dpis[i];
    }
}

// Skew measurements keep everything in their own blocks: pages measured at once measure as alone.
TEST(DocumentSkew, ThreadedMeasurementsAgree) {
    cv::setNumThreads(0);
    std::vector<cv::Mat> pages;
    std::vector<double> serial;
    for (double degrees : {-6.0, 2.5, 9.0}) {
        SyntheticScan scan = MakeScan(cv::Size(1240, 1754), {{{620, 877}, {900, 1300}, 0}}, 4);
        cv::Mat grey;
        cv::cvtColor(scan.image, grey, cv::COLOR_BGR2GRAY);
        pages.push_back(Turned(grey, degrees));
        DeSkewResult r{};
        DeSkew_findDocumentSkewAngle(pages.back(), &r);
        serial.push_back(r.angle);
        EXPECT_NEAR(r.angle, degrees, 0.5);
    }
    std::vector<double> threaded(pages.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < pages.size(); ++i) {
        threads.emplace_back([&, i] {
            DeSkewResult r{};
            DeSkew_findDocumentSkewAngle(pages[i], &r);
            threaded[i] = r.angle;
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(threaded, serial);
}

} // namespace
