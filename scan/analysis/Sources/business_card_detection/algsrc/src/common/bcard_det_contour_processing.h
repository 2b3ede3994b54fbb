#pragma once
// Business-card detection: cards on the glass, each as a rotated rectangle.

#include <AnalysisWorkArea.h>

#include <opencv2/core.hpp>

// page: 8 bits, 3 or 1 channels; copy: an image of the page's size. Throws std::logic_error with
// the detection's messages.
void bcard_det(const cv::Mat& page, const cv::Mat& copy, multipleBizRegions* result, int dpi);
