#pragma once
// Object detection: photos and objects on a bright, even scanner lid. The background is grown from
// the page corners; what is left are the objects, reported with their bounding boxes, minimum-area
// rectangles and outlines.

#include "OBJDET_Queue.h"

#include <AnalysisWorkArea.h>

#include <opencv2/core.hpp>

#include <vector>

constexpr int kObjDetQueueCapacity = 10000;

// Fills workArea from page (8 bits, 3 channels blue-green-red or 1 channel) using mask (1 channel,
// 8 bits, page size) as scratch; removeNested drops objects lying inside another's rectangle.
// Answers 0; the work area then holds at least one region (the whole page when nothing is found).
// Throws std::bad_alloc when a working image or the queue cannot be allocated.
int obj_det_process(const cv::Mat& page, cv::Mat& mask, multipleObjectRegions* workArea, bool removeNested);
// The same, where the background never grows into the pixels that notLid (page size, 1 channel)
// marks 255, and takes in those it marks 0 up to four steps beyond where it stopped.
int obj_det_process(const cv::Mat& page, cv::Mat& mask, multipleObjectRegions* workArea, bool removeNested,
                    const cv::Mat* notLid);

// The whole page as the one region.
void obj_det_initialize(const cv::Mat& page, multipleObjectRegions* workArea);
// Repeats the first row and column inside the dark scanner bezel over the bezel (top and left).
void padBezelLines(cv::Mat& image);
void findBezelMargins(const cv::Mat& image, int& top, int& left);
// D = the largest difference between each pixel of grey and its four diagonal neighbours at distance
// 3, 255 where colour's channels differ by more than 30; adds grey's values to the histogram.
void computeMaxDiffImage(const cv::Mat& grey, cv::Mat& out, double histogram[256], const cv::Mat& colour);
// mode 1: least summed class variance; mode 0: Kittler-Illingworth minimum error.
int obj_det_kittler_illingworth_threshold(const double histogram[256], int mode);
bool testvalidseedpoint(int x, int y, const cv::Mat& colour, const cv::Mat& grey);
float findstandarddeviation(const unsigned char* bytes, int count);
// Grows the background from the queued seed: A, D and B share one layout (B's), the mask has its
// own row stride. Grown pixels get the label value in the mask.
void LabelComponent2D(OBJDET_Queue* queue, const unsigned char* greyA, unsigned char* mask, int height,
                      int maskStride, unsigned char label, int differenceLimit, int greyTolerance,
                      const unsigned char* maxDiff, const cv::Mat& imageB);
int findObjects(cv::Mat& mask, multipleObjectRegions* workArea, bool removeNested);
int cityBlockDistCtrPerimeter(const std::vector<cv::Point>& contour);
int polygonRepresentation(const std::vector<cv::Point>& contour, singleObjectRegion* record);
void obj_det_subregions(multipleObjectRegions* workArea);
// Turns points about the origin by minus angle (degrees), truncating the results.
void obj_det_cart2polar(const cv::Point* points, double angle, int count, cv::Point* out);
