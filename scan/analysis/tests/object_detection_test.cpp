// Object detection's parts: the position ring, the threshold, the bezel, the difference image,
// the seed test, the contour filters and nested-object removal, each against its rule or a peer.

#include "synthetic_scan.h"

#include <object_detection/algsrc/src/common/obj_det_find_objects.h>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

struct WorkArea {
    WorkArea() : area(static_cast<multipleObjectRegions*>(::operator new(sizeof(multipleObjectRegions)))) {
        area->count = -1;
    }
    ~WorkArea() { ::operator delete(area); }
    multipleObjectRegions* area;
};

TEST(ObjDetQueue, RingOfPackedPositions) {
    OBJDET_Queue q;
    OBJDET_QueueInitial(&q, 3, 0);
    int x = 0, y = 0;
    EXPECT_TRUE(OBJDET_IsEmpty(&q));
    EXPECT_EQ(OBJDET_Dequeue(&q, &x, &y), -1);
    EXPECT_EQ(OBJDET_Enqueue(&q, 1, 2), 0);
    EXPECT_EQ(OBJDET_Enqueue(&q, -5, 32767), 0);
    EXPECT_EQ(OBJDET_Enqueue(&q, -32768, -1), 0);
    EXPECT_EQ(OBJDET_Enqueue(&q, 9, 9), -1); // full
    EXPECT_EQ(OBJDET_ItemCount(&q), 3);
    ASSERT_EQ(OBJDET_Dequeue(&q, &x, &y), 0);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 2);
    EXPECT_EQ(OBJDET_Enqueue(&q, 7, 8), 0); // wraps to the first slot
    const int expected[][2] = {{-5, 32767}, {-32768, -1}, {7, 8}};
    for (const auto& e : expected) {
        ASSERT_EQ(OBJDET_Dequeue(&q, &x, &y), 0);
        EXPECT_EQ(x, e[0]);
        EXPECT_EQ(y, e[1]);
    }
    EXPECT_EQ(OBJDET_Dequeue(&q, &x, &y), -1);
    OBJDET_Enqueue(&q, 1, 1);
    OBJDET_Reset(&q);
    EXPECT_TRUE(OBJDET_IsEmpty(&q));
    OBJDET_QueueDelete(&q);
    EXPECT_EQ(q.items, nullptr);
    EXPECT_EQ(OBJDET_Enqueue(&q, 1, 1), -1); // a deleted queue holds nothing
}

// Mode 1 minimises the weighted within-class variance, which is Otsu's rule, with the same bounds
// on the class weights as OpenCV's: its threshold of the same pixels is the peer.
TEST(ObjDetThreshold, ModeOneIsOtsusThresholdOfTheSamePixels) {
    cv::RNG rng(9);
    for (int round = 0; round < 20; ++round) {
        cv::Mat pixels(50, 100, CV_8UC1);
        std::vector<double> h(256, 0);
        int a = rng.uniform(20, 100), b = rng.uniform(140, 230);
        for (int i = 0; i < int(pixels.total()); ++i) {
            int v = i % 3 == 0 ? cvRound(rng.gaussian(12) + a) : cvRound(rng.gaussian(8) + b);
            v = std::clamp(v, 0, 255);
            pixels.data[i] = static_cast<unsigned char>(v);
            h[v] += 1;
        }
        for (double& v : h) {
            v /= double(pixels.total());
        }
        cv::Mat binary;
        const double otsu = cv::threshold(pixels, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        int t = obj_det_kittler_illingworth_threshold(h.data(), 1);
        EXPECT_EQ(t, int(otsu)) << "round " << round;
        EXPECT_GT(t, a);
        EXPECT_LT(t, b);
    }
}

// Worked by hand: levels 10, 14, 40, 100 and 220 with weights 0.25, 0.25, 0.1, 0.2 and 0.2; a
// threshold t puts the levels <= t in the first class. The four splits (P weight, m mean, s variance):
//   {10} | {14 40 100 220}     P1 .25 s1 0                      within 5072.7
//   {10 14} | {40 100 220}     P1 .5 m1 12 s1 4    P2 .5 m2 136 s2 5184     within 2594   J 7.356
//   {10 14 40} | {100 220}     P1 .6 m1 16.67 s1 112.2  P2 .4 m2 160 s2 3600  within 1507.3  J 8.454
//   {10 14 40 100} | {220}     s2 0                                        within 1109
// (J = 1 + 2 (P1 ln sd1 + P2 ln sd2) - 2 (P1 ln P1 + P2 ln P2), the minimum-error criterion, which
// has no value for a class without spread.) Mode 1 takes the least within-class variance, the last
// split; mode 0 the least J, the second. Every threshold up to the next level splits alike: the
// lowest is the answer.
TEST(ObjDetThreshold, HandWorkedFiveLevels) {
    std::vector<double> h(256, 0);
    h[10] = 0.25;
    h[14] = 0.25;
    h[40] = 0.1;
    h[100] = 0.2;
    h[220] = 0.2;
    EXPECT_EQ(obj_det_kittler_illingworth_threshold(h.data(), 1), 100);
    EXPECT_EQ(obj_det_kittler_illingworth_threshold(h.data(), 0), 14);

    std::vector<double> single(256, 0);
    single[200] = 1; // every split leaves one class empty
    EXPECT_EQ(obj_det_kittler_illingworth_threshold(single.data(), 1), 0);
    EXPECT_EQ(obj_det_kittler_illingworth_threshold(single.data(), 0), 0);
}

TEST(ObjDetStandardDeviation, IsThePopulationDeviation) {
    unsigned char bytes[36];
    cv::RNG rng(2);
    for (unsigned char& b : bytes) {
        b = static_cast<unsigned char>(rng.uniform(100, 200));
    }
    cv::Scalar mean, dev;
    cv::meanStdDev(cv::Mat(1, 36, CV_8UC1, bytes), mean, dev);
    EXPECT_NEAR(findstandarddeviation(bytes, 36), dev[0], 1e-4);
    EXPECT_EQ(findstandarddeviation(bytes, 0), 0.0f);
}

TEST(ObjDetBezel, MarginsAndPadding) {
    struct Case {
        int darkRows, darkCols, top, left;
    } cases[] = {{0, 0, 2, 2}, {5, 3, 7, 5}, {30, 30, 24, 24}};
    for (const Case& c : cases) {
        // Fewer than 0.5 percent of a row's (or column's) pixels may be dark.
        cv::Mat grey(1200, 1000, CV_8UC1);
        cv::randu(grey, 100, 250);
        grey.rowRange(0, c.darkRows).setTo(10);
        grey.colRange(0, c.darkCols).setTo(10);
        int top = -1, left = -1;
        findBezelMargins(grey, top, left);
        EXPECT_EQ(top, c.top) << c.darkRows;
        EXPECT_EQ(left, c.left) << c.darkCols;

        cv::Mat padded = grey.clone();
        padBezelLines(padded);
        for (int y = 0; y < top; ++y) {
            for (int x = left; x < grey.cols; ++x) {
                ASSERT_EQ(padded.at<uchar>(y, x), grey.at<uchar>(top, x));
            }
        }
        for (int y = top; y < grey.rows; ++y) {
            for (int x = 0; x < left; ++x) {
                ASSERT_EQ(padded.at<uchar>(y, x), grey.at<uchar>(y, left));
            }
        }
        for (int y = 0; y < top; ++y) {
            for (int x = 0; x < left; ++x) {
                ASSERT_EQ(padded.at<uchar>(y, x), grey.at<uchar>(top, left));
            }
        }
        cv::Rect inside(left, top, grey.cols - left, grey.rows - top);
        EXPECT_EQ(cv::norm(padded(inside), grey(inside), cv::NORM_INF), 0);
    }
    // A few pixels wide: nothing inside to repeat, nothing read outside.
    cv::Mat tiny(3, 3, CV_8UC1, cv::Scalar(5));
    padBezelLines(tiny);
    EXPECT_EQ(tiny.at<uchar>(1, 1), 5);
}

TEST(ObjDetMaxDiff, DiagonalDifferencesColourFlagsAndHistogram) {
    cv::Mat grey(17, 13, CV_8UC1), colour(17, 13, CV_8UC3);
    cv::randu(grey, 0, 256);
    cv::randu(colour, 90, 140);
    colour.at<cv::Vec3b>(4, 5) = cv::Vec3b(100, 131, 100); // two channels 31 apart
    colour.at<cv::Vec3b>(6, 7) = cv::Vec3b(100, 130, 100); // 30 apart: no flag
    cv::Mat d(grey.size(), CV_8UC1);
    double histogram[256] = {};
    computeMaxDiffImage(grey, d, histogram, colour);
    for (int y = 0; y < grey.rows; ++y) {
        for (int x = 0; x < grey.cols; ++x) {
            int a = grey.at<uchar>(y, x), hi = 0, lo = 255;
            for (int dy : {-3, 3}) {
                for (int dx : {-3, 3}) {
                    if (y + dy >= 0 && y + dy < grey.rows && x + dx >= 0 && x + dx < grey.cols) {
                        hi = std::max(hi, int(grey.at<uchar>(y + dy, x + dx)));
                        lo = std::min(lo, int(grey.at<uchar>(y + dy, x + dx)));
                    }
                }
            }
            cv::Vec3b c = colour.at<cv::Vec3b>(y, x);
            bool flagged =
                std::abs(c[0] - c[1]) > 30 || std::abs(c[0] - c[2]) > 30 || std::abs(c[1] - c[2]) > 30;
            int expected = flagged ? 255 : std::max(hi - a, a - lo);
            ASSERT_EQ(d.at<uchar>(y, x), expected) << x << "," << y;
        }
    }
    EXPECT_EQ(d.at<uchar>(4, 5), 255);
    double total = 0;
    for (int i = 0; i < 256; ++i) {
        total += histogram[i];
        EXPECT_EQ(histogram[i], cv::countNonZero(grey == i)) << i;
    }
    EXPECT_EQ(total, 17 * 13);
}

TEST(ObjDetSeed, BrightEvenNeutralCornersOnly) {
    struct Case {
        const char* what;
        int grey;
        double noise;
        cv::Vec3b colour;
        bool valid;
    } cases[] = {
        {"bright lid", 230, 1, {228, 230, 232}, true},
        {"at the limit of bright", 160, 0, {160, 160, 160}, false},
        {"grainy", 220, 40, {220, 220, 220}, false},
        {"tinted", 230, 1, {200, 230, 232}, false},
    };
    for (const Case& c : cases) {
        cv::Mat grey(40, 50, CV_8UC1), colour(40, 50, CV_8UC3, c.colour);
        cv::randn(grey, c.grey, c.noise);
        grey.at<uchar>(6, 6) = static_cast<uchar>(c.grey);
        EXPECT_EQ(testvalidseedpoint(6, 6, colour, grey), c.valid) << c.what;
        // A grey page has no tint to test.
        EXPECT_EQ(testvalidseedpoint(6, 6, grey, grey), c.grey > 160 && c.noise < 15)
            << c.what << " (grey page)";
    }
    cv::Mat grey(40, 50, CV_8UC1, cv::Scalar(230));
    EXPECT_TRUE(testvalidseedpoint(44, 34, grey, grey));
    EXPECT_FALSE(testvalidseedpoint(50, 6, grey, grey)); // outside
    EXPECT_FALSE(testvalidseedpoint(-1, 6, grey, grey));
    cv::Mat fourChannels(40, 50, CV_8UC4, cv::Scalar::all(230));
    EXPECT_FALSE(testvalidseedpoint(6, 6, fourChannels, grey));
}

TEST(ObjDetGrowing, StopsWhenTheQueueIsAlmostFull) {
    // A flat bright page: every neighbour grows, and from a seed in the middle the ring of waiting
    // positions (8 per step outwards) reaches 9,999 about 1,250 steps out, before the page is done.
    cv::Mat a(2700, 2700, CV_8UC1, cv::Scalar(250)), b = a.clone(), d(a.size(), CV_8UC1, cv::Scalar(0));
    cv::Mat mask(a.size(), CV_8UC1, cv::Scalar(255));
    OBJDET_Queue q;
    OBJDET_QueueInitial(&q, kObjDetQueueCapacity, 0);
    OBJDET_Enqueue(&q, 1350, 1350);
    LabelComponent2D(&q, a.data, mask.data, a.rows, static_cast<int>(mask.step), 0, 6, 1, d.data, b);
    ASSERT_EQ(OBJDET_ItemCount(&q), kObjDetQueueCapacity - 1);
    // Every waiting position is labelled but the last one queued.
    int x = 0, y = 0, unlabelled = 0;
    for (int i = 0; i < kObjDetQueueCapacity - 1; ++i) {
        OBJDET_Dequeue(&q, &x, &y);
        unlabelled += mask.at<uchar>(y, x) == 255;
    }
    EXPECT_EQ(unlabelled, 1);
    EXPECT_EQ(mask.at<uchar>(y, x), 255);
    EXPECT_GT(cv::countNonZero(mask == 255), 1000000); // most of the page was never reached
    OBJDET_QueueDelete(&q);

    // A small page is grown completely and a darker island is left.
    cv::Mat small(60, 60, CV_8UC1, cv::Scalar(250));
    small(cv::Rect(20, 20, 10, 10)).setTo(100);
    cv::Mat sb = small.clone(), sd(small.size(), CV_8UC1, cv::Scalar(0)),
            sm(small.size(), CV_8UC1, cv::Scalar(255));
    OBJDET_QueueInitial(&q, kObjDetQueueCapacity, 0);
    OBJDET_Enqueue(&q, 6, 6);
    LabelComponent2D(&q, small.data, sm.data, 60, static_cast<int>(sm.step), 0, 6, 1, sd.data, sb);
    EXPECT_EQ(cv::countNonZero(sm), 100);
    OBJDET_QueueDelete(&q);
}

TEST(ObjDetContours, CityBlockPerimeterAndOutlineCap) {
    std::vector<cv::Point> square = {{0, 0}, {0, 9}, {9, 9}, {9, 0}};
    EXPECT_EQ(cityBlockDistCtrPerimeter(square), 1 + 27); // the closing step is not counted

    singleObjectRegion record;
    record.x = 5;
    record.y = 6;
    record.width = 30;
    record.height = 20;
    std::vector<cv::Point> many(kMaxOutlinePoints + 1, cv::Point(7, 7));
    EXPECT_EQ(polygonRepresentation(many, &record), kMaxOutlinePoints + 1);
    ASSERT_EQ(record.outlineCount, 4);
    EXPECT_EQ(record.outline[0], cv::Point(5, 6));
    EXPECT_EQ(record.outline[1], cv::Point(34, 6));
    EXPECT_EQ(record.outline[2], cv::Point(34, 25));
    EXPECT_EQ(record.outline[3], cv::Point(5, 25));
    std::vector<cv::Point> exactly(kMaxOutlinePoints, cv::Point(8, 9));
    polygonRepresentation(exactly, &record);
    EXPECT_EQ(record.outlineCount, kMaxOutlinePoints);
    EXPECT_EQ(record.outline[kMaxOutlinePoints - 1], cv::Point(8, 9));
}

// findObjects on a hand-made mask (255 = foreground); the mask loses two pixels a side to erosion.
int Objects(cv::Mat mask, multipleObjectRegions* area, bool nested) {
    return findObjects(mask, area, nested);
}

TEST(ObjDetContours, PerimeterMustExceedATenthOfThePagePerimeter) {
    // 200 x 200: the limit is 2 x 400 / 20 = 40. An 18-pixel square erodes to 14 pixels, perimeter
    // 1 + 3 x 13 = 40 (ignored); a 19-pixel square to 15, perimeter 43 (kept).
    WorkArea w;
    for (int side : {18, 19}) {
        cv::Mat mask(200, 200, CV_8UC1, cv::Scalar(0));
        mask(cv::Rect(50, 60, side, side)).setTo(255);
        EXPECT_EQ(Objects(mask, w.area, false), side == 18 ? 0 : 1) << side;
    }
}

TEST(ObjDetContours, ThinDiagonalLinesAreIgnored) {
    WorkArea w;
    cv::Mat line(400, 400, CV_8UC1, cv::Scalar(0));
    cv::line(line, {20, 20}, {380, 380}, cv::Scalar(255), 8);
    EXPECT_EQ(Objects(line, w.area, false), 0);
    cv::Mat block(400, 400, CV_8UC1, cv::Scalar(0));
    block(cv::Rect(20, 20, 50, 60)).setTo(255); // about the same area, compact
    EXPECT_EQ(Objects(block, w.area, false), 1);
    const singleObjectRegion& r = w.area->regions[0];
    EXPECT_EQ(r.x, 22);
    EXPECT_EQ(r.y, 22);
    EXPECT_EQ(r.width, 46);
    EXPECT_EQ(r.height, 56);
    EXPECT_EQ(r.startPoint, cv::Point(22, 22));
}

TEST(ObjDetContours, AtMostFortyTwoObjects) {
    WorkArea w;
    cv::Mat mask(700, 700, CV_8UC1, cv::Scalar(0));
    for (int i = 0; i < 49; ++i) {
        mask(cv::Rect(10 + (i % 7) * 98, 10 + (i / 7) * 98, 80, 80)).setTo(255);
    }
    EXPECT_EQ(Objects(mask, w.area, false), kMaxObjectRegions);
}

TEST(ObjDetContours, NestedObjectsAreDroppedOnlyWhenAsked) {
    // An L-shaped object whose rectangle holds a small square beside it.
    cv::Mat mask(400, 400, CV_8UC1, cv::Scalar(0));
    mask(cv::Rect(40, 40, 60, 300)).setTo(255);
    mask(cv::Rect(40, 280, 300, 60)).setTo(255);
    mask(cv::Rect(200, 100, 60, 60)).setTo(255);
    WorkArea w;
    EXPECT_EQ(Objects(mask, w.area, false), 2);
    EXPECT_EQ(Objects(mask, w.area, true), 1);
    EXPECT_GT(w.area->regions[0].width, 250);
    // Apart, both stay.
    cv::Mat apart(400, 400, CV_8UC1, cv::Scalar(0));
    apart(cv::Rect(40, 40, 100, 100)).setTo(255);
    apart(cv::Rect(200, 200, 100, 100)).setTo(255);
    EXPECT_EQ(Objects(apart, w.area, true), 2);
}

TEST(ObjDetContours, TurningAboutTheOrigin) {
    const cv::Point in[] = {{100, 0}, {0, 50}, {30, 40}, {-20, 10}};
    cv::Point out[4];
    obj_det_cart2polar(in, 30, 4, out);
    for (int i = 0; i < 4; ++i) {
        double t = -30 * CV_PI / 180;
        double x = in[i].x * std::cos(t) - in[i].y * std::sin(t);
        double y = in[i].x * std::sin(t) + in[i].y * std::cos(t);
        EXPECT_NEAR(out[i].x, x, 1.0) << i;
        EXPECT_NEAR(out[i].y, y, 1.0) << i;
    }
    EXPECT_EQ(out[1], cv::Point(25, 43)); // (0, 50) points at 90 degrees: 50 (cos 60, sin 60), truncated
}

TEST(ObjDetProcess, BlankPageGivesTheWholePage) {
    cv::Mat page(300, 400, CV_8UC3, cv::Scalar::all(235));
    cv::Mat mask(page.size(), CV_8UC1);
    WorkArea w;
    EXPECT_EQ(obj_det_process(page, mask, w.area, true), 0);
    ASSERT_EQ(w.area->count, 1);
    const singleObjectRegion& r = w.area->regions[0];
    EXPECT_EQ(r.width, 400);
    EXPECT_EQ(r.height, 300);
    EXPECT_EQ(r.corners[0], cv::Point(0, 0));
    EXPECT_EQ(r.corners[1], cv::Point(0, 299));
    EXPECT_EQ(r.corners[2], cv::Point(399, 299));
    EXPECT_EQ(r.corners[3], cv::Point(399, 0));
    EXPECT_EQ(r.angle, 0);
    EXPECT_EQ(r.outlineCount, 4);
}

TEST(ObjDetProcess, DarkCornersFallBackToTheThreshold) {
    ScanLook look;
    look.darkCorners = true;
    SyntheticScan scan = MakeScan(cv::Size(500, 400), {{{250, 200}, {200, 140}, 10}}, 4, look);
    cv::Mat grey;
    cv::cvtColor(scan.image, grey, cv::COLOR_BGR2GRAY);
    ASSERT_FALSE(testvalidseedpoint(6, 6, grey, grey));
    for (const cv::Mat& page : {scan.image, grey}) {
        cv::Mat mask(page.size(), CV_8UC1);
        WorkArea w;
        obj_det_process(page, mask, w.area, true);
        ASSERT_EQ(w.area->count, 1) << page.channels();
        EXPECT_NEAR(w.area->regions[0].angle, -10, 0.5); // turned counter-clockwise as seen
        // The photo's box, less the two pixels a side that erosion takes.
        double left = 250 - (200 * std::cos(0.1745) + 140 * std::sin(0.1745)) / 2;
        EXPECT_NEAR(w.area->regions[0].x, left + 2, 3);
    }
}

} // namespace
