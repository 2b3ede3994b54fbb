#pragma once
// What the page's corners say about the scanner lid: its grey at each corner and the grain of its
// sensor noise. The sharpening before the background growing multiplies that grain about fifty
// times, and it saturates every tone above about 170 to white; so a grainy lid is smoothed first
// (by as much as its grain and grey call for), and pixels whose plain tone or colour is not the
// lid's are kept from the growing, which would otherwise run on into a pale photo edge.

#include <opencv2/core.hpp>

struct ObjDetLid {
    bool known = false;    // at least one corner looks like lid
    double smoothing = 0;  // Gaussian sigma (pixels) for the page before it is sharpened; 0: none
    double spread = 0;     // largest difference between the lid's channel means
    double level[4] = {};  // grey of the corner patches: top-left, top-right, bottom-left, bottom-right
    bool lid[4] = {};      // which corner patches look like lid
    cv::Point2d centre[4]; // their centres
};

// Measures the lid at the four corners of the unsharpened page (8 bits, 3 channels or 1), and the
// smoothing that keeps its grain from turning into dark specks once the page is sharpened: none
// while the sharpened grain stays within half the margin by which the lid is white, else the least
// that brings it within a quarter.
ObjDetLid obj_det_estimate_lid(const cv::Mat& page);

// 255 where the unsharpened page (3 x 3 mean) cannot be lid: its tone lies more than a dozen
// levels from the lid's (interpolated between the corners), or its channels differ by more than
// the lid's do by 20; 0 where it is lid beyond doubt (within 4 levels); 1 between. An unknown lid
// gives all 0.
void obj_det_not_lid(const cv::Mat& page, const ObjDetLid& lid, cv::Mat& out);
