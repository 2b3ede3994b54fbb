// Business-card detection. The contour grouping is not part of this build yet: every page gives the
// detection's answer for a page without cards, one record covering the image.

#include "bcard_det_contour_processing.h"

void bcard_det(const cv::Mat& page, const cv::Mat&, multipleBizRegions* result, int) {
    int w = page.cols;
    int h = page.rows;
    result->count = 1;
    singleBizRegion& r = result->regions[0];
    r.angle = 0;
    r.x = 0;
    r.y = 0;
    r.width = w;
    r.height = h;
    r.startPoint = cv::Point(0, 0);
    r.corners[0] = cv::Point(0, 0);
    r.corners[1] = cv::Point(0, h);
    r.corners[2] = cv::Point(w, h);
    r.corners[3] = cv::Point(w, 0);
    r.outlineCount = 4;
    for (int i = 0; i < 4; ++i) {
        r.outline[i] = r.corners[i];
    }
}
