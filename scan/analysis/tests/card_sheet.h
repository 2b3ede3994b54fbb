#pragma once
// Synthetic sheets of business cards and the engine's card detection over them.

#include "synthetic_scan.h"

#include <CVSSLAnalysis.h>

#include <opencv2/core.hpp>

#include <array>
#include <memory>
#include <vector>

// Cards in inches: centre x, centre y, width, height, angle (counter-clockwise as seen).
struct Sheet {
    double widthInches, heightInches;
    std::vector<std::array<double, 5>> cards;
};

// The sheet at dpi: near-white cards with print on a lid grey enough for their edges to show, as a
// scanner shows them with their own shadow.
SyntheticScan MakeSheet(const Sheet& s, int dpi, unsigned seed);

// A grid of 3.5 x 2 inch cards half an inch apart, turned by -1, 0 or 1 degree.
Sheet Grid(int columns, int rows);

// The engine's card regions for the page at dpi (its bitmap header stating dpi); errors propagate.
std::unique_ptr<QVCREGIONANALYSIS::CRegionAnalysisRegionList> FindCards(const cv::Mat& page, int dpi);
