#pragma once
// The fixed-size records the detectors write and the engine turns into regions. One work area is
// allocated per analysed page; the detectors fill it without allocating.

#include <opencv2/core/types.hpp>

#include <cstdint>

constexpr int kMaxObjectRegions = 42;
constexpr int kMaxOutlinePoints = 10000;

// One object: its upright bounding box, the first point of its contour, the corners and angle of
// its minimum-area rectangle, and its outline. The corners are whole pixels, truncated; their
// exact values travel beside them for pages whose coordinates are scaled up afterwards.
struct singleObjectRegion {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    cv::Point startPoint;
    cv::Point corners[4];
    double angle; // degrees
    int32_t outlineCount;
    cv::Point outline[kMaxOutlinePoints];
    cv::Point2f exactCorners[4];
};

struct multipleObjectRegions {
    int32_t count;
    singleObjectRegion regions[kMaxObjectRegions];
};

constexpr int kMaxBizRegions = 20;
constexpr int kMaxBizOutlinePoints = 10;

// One business card, laid out like an object record with room for a short outline.
struct singleBizRegion {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    cv::Point startPoint;
    cv::Point corners[4];
    double angle; // degrees
    int32_t outlineCount;
    cv::Point outline[kMaxBizOutlinePoints];
};

struct multipleBizRegions {
    int32_t count;
    singleBizRegion regions[kMaxBizRegions];
};
