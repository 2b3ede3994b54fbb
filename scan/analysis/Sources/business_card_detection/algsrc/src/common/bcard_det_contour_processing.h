#pragma once
// Business-card detection: cards on the glass, each as a rotated rectangle. Edge contours that are
// too small or too ragged to be a card are pieces; pieces and card candidates that lie close together
// are merged while the merged shape still fits a card.

#include <AnalysisWorkArea.h>

#include <opencv2/core.hpp>

#include <vector>

constexpr int kMaxCardContours = 400; // card candidates, and pieces, held at most

// A contour being grouped; merged contours hold the points of all their parts.
using CardContour = std::vector<cv::Point>;

// page: 8 bits, 3 or 1 channels; copy: an image of the page's size; dpi: the page's resolution,
// which every distance of the detection scales with. Throws std::logic_error with the detection's
// messages ("Too many cards detected" and the allocation errors).
void bcard_det(const cv::Mat& page, const cv::Mat& copy, multipleBizRegions* result, int dpi);

enum class CardContourKind { Ignored, Piece, Candidate };
// An edge contour by its area and minimum-area rectangle: too small (area up to 1,500), a piece
// (ragged or thin), or a card candidate.
CardContourKind bcard_det_contourKind(double area, const cv::RotatedRect& rect);

void bcard_det_findBusinessCard(cv::Mat& grey, const cv::Mat& copy, multipleBizRegions* result, int dpi);
// Clears the first two edge pixels of every column within rows 0..15 and of every row within
// columns 0..15.
void bcard_det_bezelEdgeRemoval(cv::Mat& edges);
void bcard_det_groupCloserContours(std::vector<CardContour>& cards, std::vector<CardContour>& pieces,
                                   const cv::Mat& copy, multipleBizRegions* result, int dpi);
// Merges contours of list two into the cards while the merged shape fits maxLength x maxWidth;
// withPieceTest: list two holds pieces, each merged only when it lies on the card's side.
void bcard_det_contours_operations(int distance, std::vector<CardContour>& cards,
                                   std::vector<CardContour>& two, float maxLength, float maxWidth,
                                   bool withPieceTest, int dpi);
// 1 close (a sampled pair nearer than the limit), -1 far (a sampled pair more than 6 inches apart
// comes first), 0 neither.
int bcard_det_areContoursClose(const CardContour& one, const CardContour& two, long squaredLimit, int dpi);
bool bcard_det_ifsameside(const CardContour& piece, const CardContour& card);
bool checkoverlap(const cv::RotatedRect& one, const cv::RotatedRect& two);
// The contour's dominant edge direction, degrees within -45..45.
float bcard_det_getskewangle(const CardContour& contour);
// The bounding box of the contour in the frame turned by angle about the image's centre.
void bcard_det_MinAreaRect_angle(float angle, cv::RotatedRect* box, const CardContour* contour,
                                 const cv::Mat& image);
int bcard_det_min(float a, float b);
int bcard_det_max(float a, float b);
int bcard_det_min_i(int a, int b);
int bcard_det_max_i(int a, int b);
