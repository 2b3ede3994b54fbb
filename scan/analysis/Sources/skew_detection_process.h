#pragma once
// Document skew detection: one region covering the page whose angle is the page's skew in degrees.

#include "AnalysisWorkArea.h"
#include "deskew/algsrc/src/common/lib_deskew_pub_api.h"

#include <opencv2/core.hpp>

// grey: the page, one channel of 8 bits. Throws std::bad_alloc when the deskew library's block
// cannot be allocated.
void skew_detection_process(const cv::Mat& grey, multipleObjectRegions* workArea);

struct DeSkewResult {
    double angle; // degrees, positive for a page turned clockwise as seen; 0 when nothing was measured
};

// The deskew library's records for an image (8 bits, 1 or 3 channels), measured at 300 dpi.
void deskew_io_settings(const cv::Mat& image, deskew_image* input, deskew_image* output, deskew_image* aux,
                        deskew_params* params);

// Measures the skew of an image (8 bits, 1 or 3 channels).
void DeSkew_findDocumentSkewAngle(const cv::Mat& image, DeSkewResult* result);
