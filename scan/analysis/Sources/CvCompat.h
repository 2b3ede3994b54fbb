#pragma once
// The image calls the detectors were written against, with the behaviour of the OpenCV 1.x
// interface over OpenCV 4: images loaded as stored (no EXIF orientation) with rows padded to 4
// bytes, box blurs that repeat the edge pixels, minimum-area rectangles whose angle lies in
// [-90, 0) with the corners in the order of that angle, and contour search over an image whose
// one-pixel frame counts as background.

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace cvcompat {

// A loaded page: 3 channels blue, green, red, 8 bits each; image.step is a multiple of 4 and
// image's rows live in storage. Empty when the file cannot be decoded.
struct LoadedImage {
    cv::Mat storage;
    cv::Mat image;
};
LoadedImage LoadColourImage(const std::string& path);

// Box blur of the given odd size, edge pixels repeated, the same bytes as cv::blur (in place when src
// and dst are one image). 8-bit grey and colour images at 3 and 5 use a filter of our own that runs
// several times faster.
void SmoothBlur(const cv::Mat& src, cv::Mat& dst, int size);

// The minimum-area rectangle of points, angle in [-90, 0) degrees.
cv::RotatedRect MinAreaRect2(const std::vector<cv::Point>& points);
// Its four corners in the order the 1.x corner function gives them.
void BoxPoints(const cv::RotatedRect& box, cv::Point2f corners[4]);

// Outer contours of a binary image. The image's one-pixel frame is set to 0 first, as the 1.x search
// did; contours come in the 1.x list order.
void FindExternalContours(cv::Mat& image, std::vector<std::vector<cv::Point>>& contours, int approximation);

} // namespace cvcompat
