#pragma once
// Document skew detection: one region covering the page whose angle is the page's skew in degrees.

#include "AnalysisWorkArea.h"

#include <opencv2/core.hpp>

// grey: the page, one channel of 8 bits.
void skew_detection_process(const cv::Mat& grey, multipleObjectRegions* workArea);

struct DeSkewResult {
    double angle; // degrees; 0 when nothing could be measured
};

// Measures the skew of an image.
void DeSkew_findDocumentSkewAngle(const cv::Mat& image, DeSkewResult* result);
