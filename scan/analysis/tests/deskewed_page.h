#pragma once
// Pages straightened through the deskew library's swath rotation, and pages turned by a known angle
// for the skew measurement to find.

#include <opencv2/core.hpp>

#include <string>

struct SwathRun {
    int swathHeight = 16;
    int outputRoom = 16; // rows the caller offers per call
    bool nearest = false;
    bool cleanFrame = false; // the page's frame found by a skew measurement of the same page
};

// The page (8 bits, 1 or 3 channels) turned back by skewDegrees (positive: the page is turned
// clockwise as seen), streamed through the library in swaths. Empty when the library refuses.
cv::Mat Straightened(const cv::Mat& page, double skewDegrees, const SwathRun& run = {});

// The page turned clockwise as seen by degrees about its centre (OpenCV's bilinear warp), the
// corners filled white.
cv::Mat Turned(const cv::Mat& page, double degrees);

// Writes a grey or colour page as TIFF stating dpi.
bool WriteGreyTIFF(const std::string& path, const cv::Mat& page, int dpi);
