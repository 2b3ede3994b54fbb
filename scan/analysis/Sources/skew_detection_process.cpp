// The skew entry: measures a page at most 3,510 pixels on a side and reports the whole page turned
// by the measured angle.

#include "skew_detection_process.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace {

constexpr int kLargestMeasured = 3510;
constexpr int kResizedHeight = 2340;

} // namespace

void skew_detection_process(const cv::Mat& grey, multipleObjectRegions* workArea) {
    int w = grey.cols;
    int h = grey.rows;
    DeSkewResult result{0};
    if (h > kLargestMeasured || w > kLargestMeasured) {
        int width = static_cast<int>(static_cast<double>(w) / h * kResizedHeight) / 4 * 4;
        cv::Mat resized;
        cv::resize(grey, resized, cv::Size(std::max(width, 4), kResizedHeight), 0, 0, cv::INTER_LINEAR);
        DeSkew_findDocumentSkewAngle(resized, &result);
    } else {
        DeSkew_findDocumentSkewAngle(grey, &result);
    }
    workArea->count = 1;
    singleObjectRegion& r = workArea->regions[0];
    r.x = 0;
    r.y = 0;
    r.width = w;
    r.height = h;
    r.startPoint = cv::Point(0, 0);
    r.corners[0] = cv::Point(0, 0);
    r.corners[1] = cv::Point(w - 1, 0);
    r.corners[2] = cv::Point(w - 1, h - 1);
    r.corners[3] = cv::Point(0, h - 1);
    r.angle = result.angle;
    r.outlineCount = 4;
    for (int i = 0; i < 4; ++i) {
        r.outline[i] = r.corners[i];
    }
}

// The deskew library's measurement is not part of this build yet: nothing is measured.
void DeSkew_findDocumentSkewAngle(const cv::Mat&, DeSkewResult* result) {
    result->angle = 0;
}
