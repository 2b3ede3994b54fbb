#pragma once
// Synthetic flatbed scans with known truth: a lid-grey, noisy background and photos pasted at known
// places and angles; and pictures of what an analysis found against that truth.

#include <opencv2/core.hpp>

#include <array>
#include <string>
#include <vector>

struct TruePhoto {
    cv::Point2d centre; // pixels of the page
    cv::Size2d size;    // pixels
    double angle;       // degrees, counter-clockwise as the page is seen
};

struct SyntheticScan {
    cv::Mat image; // blue, green, red
    std::vector<TruePhoto> photos;
};

struct ScanLook {
    int lidGrey = 232;
    double noise = 2.0; // standard deviation of the lid's grain
    int bezelRows = 0;  // a dark scanner bezel along the top and left edges
    bool darkCorners = false;
    bool cards = false; // near-white business cards with print instead of photos
};

// The page, photos drawn with smooth edges (area coverage), their content darker than the lid.
SyntheticScan MakeScan(cv::Size page, const std::vector<TruePhoto>& photos, unsigned seed,
                       const ScanLook& look = {});

// The photo's corners in page pixels (pixel centres of its outermost pixels).
std::array<cv::Point2d, 4> Corners(const TruePhoto& photo);

// The angle an upright-rectangle search reports for the photo: the turn in image coordinates
// (clockwise as seen), brought into -45..45.
double ReportedAngle(const TruePhoto& photo);

// Distance between two angles known up to quarter turns.
double QuarterTurnDistance(double a, double b);

// Writes the page as TIFF stating dpi (OpenCV's writer); false on failure.
bool WriteTIFF(const std::string& path, const cv::Mat& image, int dpi);

struct DrawnBox {
    std::vector<cv::Point2d> points; // a closed or open polygon
    cv::Scalar colour;
};

// The page (reduced to at most 1600 pixels on its longer side) with the boxes drawn; false on failure.
bool WriteOverlayPNG(const std::string& path, const cv::Mat& page, const std::vector<DrawnBox>& boxes);
