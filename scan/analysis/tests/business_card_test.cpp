// Business-card detection through the engine on synthetic sheets of cards with known places and
// angles, the limit of cards per sheet, the grouping rules on hand-made contours, and detections of
// pages at different resolutions running at once.

#include "card_sheet.h"
#include "synthetic_scan.h"

#include <CVSSLAnalysis.h>
#include <business_card_detection/algsrc/src/common/bcard_det_contour_processing.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace QVCREGIONANALYSIS;

namespace {

void WritePicture(const std::string& name, const cv::Mat& page, const CRegionAnalysisRegionList& found,
                  const std::vector<TruePhoto>& truth) {
    std::vector<DrawnBox> boxes;
    for (const TruePhoto& p : truth) {
        auto c = Corners(p);
        boxes.push_back({{c.begin(), c.end()}, cv::Scalar(0, 200, 0)});
    }
    for (const QVCRegion& r : found) {
        std::vector<cv::Point2d> pts;
        for (const QVCPoint& p : r.points) {
            pts.emplace_back(p.x, p.y);
        }
        boxes.push_back({pts, cv::Scalar(0, 0, 255)});
    }
    mkdir("analysis-failures", 0755);
    std::string path = "analysis-failures/" + name + ".png";
    if (WriteOverlayPNG(path, page, boxes)) {
        std::printf("found (red) and true (green) cards: %s\n", path.c_str());
    }
}

// Every true card has one found card whose corners lie within tolerance of its own corners and
// whose box and angle are the card's.
bool CardsMatch(const CRegionAnalysisRegionList& found, const std::vector<TruePhoto>& truth,
                double tolerance) {
    bool ok = found.size() == truth.size();
    EXPECT_EQ(found.size(), truth.size());
    std::vector<bool> used(found.size(), false);
    for (const TruePhoto& t : truth) {
        auto c = Corners(t);
        double best = 1e9;
        int match = -1;
        for (size_t i = 0; i < found.size(); ++i) {
            if (used[i] || found[i].points.size() != 5) {
                continue;
            }
            double worst = 0;
            for (const cv::Point2d& q : c) {
                double nearest = 1e9;
                for (size_t k = 0; k < 4; ++k) {
                    nearest =
                        std::min(nearest, std::hypot(q.x - found[i].points[k].x, q.y - found[i].points[k].y));
                }
                worst = std::max(worst, nearest);
            }
            if (worst < best) {
                best = worst;
                match = static_cast<int>(i);
            }
        }
        if (match < 0) {
            ADD_FAILURE() << "no card found for the one at " << t.centre;
            ok = false;
            continue;
        }
        used[static_cast<size_t>(match)] = true;
        const QVCRegion& r = found[static_cast<size_t>(match)];
        EXPECT_LE(best, tolerance) << "corners of the card at " << t.centre;
        double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
        for (const cv::Point2d& q : c) {
            x0 = std::min(x0, q.x);
            x1 = std::max(x1, q.x);
            y0 = std::min(y0, q.y);
            y1 = std::max(y1, q.y);
        }
        EXPECT_NEAR(r.left, x0, tolerance);
        EXPECT_NEAR(r.right, x1, tolerance);
        EXPECT_NEAR(r.top, y0, tolerance);
        EXPECT_NEAR(r.bottom, y1, tolerance);
        double angleOff = QuarterTurnDistance(r.angle, ReportedAngle(t));
        EXPECT_LE(angleOff, 1.0) << "angle of the card at " << t.centre << ": " << r.angle;
        ok = ok && best <= tolerance && angleOff <= 1.0;
    }
    return ok;
}

// The card's edges are dilated five times before its contour is taken, so every found side lies up
// to about eight pixels outside the card, whatever the resolution: corners (and the box of a turned
// card) within 8 x sqrt(2) and a margin.
double Tolerance(int) {
    return 12.5;
}

TEST(BusinessCards, ASheetOfCardsAtKnownPlacesAndAngles) {
    const Sheet sheet{11.0,
                      8.5,
                      {{2.3, 1.6, 3.5, 2.0, 0},
                       {6.6, 1.8, 3.5, 2.0, 6},
                       {9.0, 5.9, 2.0, 3.5, -4},
                       {2.4, 4.6, 3.5, 2.0, -9},
                       {5.6, 6.9, 3.3, 1.9, 2.5},
                       {6.0, 4.2, 3.0, 1.8, 12}}};
    for (int dpi : {150, 300}) {
        SyntheticScan scan = MakeSheet(sheet, dpi, 40 + dpi);
        auto found = FindCards(scan.image, dpi);
        if (!CardsMatch(*found, scan.photos, Tolerance(dpi))) {
            WritePicture("cards_" + std::to_string(dpi), scan.image, *found, scan.photos);
        }
    }
}

// Two halves of one card with a line of lid between them are one card while they fit a card's size;
// two card-wide pieces taller together than a card stay two.
TEST(BusinessCards, HalvesOfACardAreMergedWhileTheyFitACard) {
    const int dpi = 300;
    const Sheet halves{
        8.0, 6.0, {{2.5, 2.0, 3.5, 0.9, 0}, {2.5, 2.98, 3.5, 0.9, 0}, {6.0, 3.0, 1.2, 0.8, 0}}};
    SyntheticScan scan = MakeSheet(halves, dpi, 5);
    auto found = FindCards(scan.image, dpi);
    std::vector<TruePhoto> truth = {{{2.5 * dpi, 2.49 * dpi}, {3.5 * dpi, 1.88 * dpi}, 0}, scan.photos[2]};
    if (!CardsMatch(*found, truth, Tolerance(dpi))) {
        WritePicture("cards_halves", scan.image, *found, truth);
    }

    const Sheet tall{8.0, 6.0, {{2.5, 2.0, 3.5, 1.4, 0}, {2.5, 3.5, 3.5, 1.4, 0}}};
    scan = MakeSheet(tall, dpi, 6);
    found = FindCards(scan.image, dpi);
    if (!CardsMatch(*found, scan.photos, Tolerance(dpi))) {
        WritePicture("cards_tall", scan.image, *found, scan.photos);
    }
}

TEST(BusinessCards, APageWithoutCardsIsOneRecordOfTheWholePage) {
    SyntheticScan scan = MakeSheet({6.0, 4.0, {}}, 200, 9);
    auto found = FindCards(scan.image, 200);
    ASSERT_EQ(found->size(), 1u);
    const QVCRegion& r = found->front();
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, scan.image.cols - 1);
    EXPECT_EQ(r.bottom, scan.image.rows - 1);
    EXPECT_EQ(r.angle, 0);
    ASSERT_EQ(r.points.size(), 5u);
    EXPECT_EQ(r.points[2].x, scan.image.cols);
    EXPECT_EQ(r.points[2].y, scan.image.rows);
}

// Pages too small or thin for a card answer the whole page, whatever their pixels.
TEST(BusinessCards, TinyAndThinPages) {
    for (cv::Size size : {cv::Size(1, 1), cv::Size(3, 2), cv::Size(40, 4), cv::Size(4, 900)}) {
        cv::Mat page(size, CV_8UC3);
        cv::RNG(2).fill(page, cv::RNG::UNIFORM, 0, 256);
        auto found = FindCards(page, 300);
        ASSERT_EQ(found->size(), 1u) << size;
        EXPECT_EQ(found->front().right, size.width - 1);
    }
}

// Room for 20 records: the twentieth card ends the detection with the detection's error.
TEST(BusinessCards, TheTwentiethCardFailsTheDetection) {
    const int dpi = 100;
    struct Case {
        int columns, rows;
        bool fails;
    } cases[] = {{4, 4, false}, {5, 4, true}, {4, 6, true}, {19, 1, false}};
    for (const Case& c : cases) {
        Sheet sheet = Grid(c.columns, c.rows);
        SyntheticScan scan = MakeSheet(sheet, dpi, 70 + c.columns * c.rows);
        std::string error = "none";
        std::unique_ptr<CRegionAnalysisRegionList> found;
        try {
            found = FindCards(scan.image, dpi);
        } catch (const std::logic_error& e) {
            error = e.what();
        }
        int cards = c.columns * c.rows;
        if (c.fails) {
            EXPECT_EQ(error, "Too many cards detected") << cards << " cards";
        } else {
            ASSERT_EQ(error, "none") << cards << " cards";
            if (!CardsMatch(*found, scan.photos, Tolerance(dpi))) {
                WritePicture("cards_grid_" + std::to_string(cards), scan.image, *found, scan.photos);
            }
        }
    }
}

// ---- the grouping rules on hand-made contours ----

CardContour RectangleContour(cv::Point2f centre, cv::Size2f size, float angle, int pointsPerSide) {
    cv::Point2f c[4];
    cv::RotatedRect(centre, size, angle).points(c);
    CardContour out;
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < pointsPerSide; ++i) {
            float t = float(i) / pointsPerSide;
            out.emplace_back(cvRound(c[k].x + t * (c[(k + 1) % 4].x - c[k].x)),
                             cvRound(c[k].y + t * (c[(k + 1) % 4].y - c[k].y)));
        }
    }
    return out;
}

TEST(BusinessCardGrouping, ClosenessOverlapAndPieces) {
    const int dpi = 300;
    CardContour a = RectangleContour({500, 500}, {300, 200}, 0, 50);
    CardContour near = RectangleContour({830, 500}, {300, 200}, 0, 50);    // 30 pixels apart
    CardContour far = RectangleContour({3500, 500}, {300, 200}, 0, 50);    // more than 6 inches
    CardContour middle = RectangleContour({1300, 500}, {300, 200}, 0, 50); // neither
    EXPECT_EQ(bcard_det_areContoursClose(a, near, 40 * 40, dpi), 1);
    EXPECT_EQ(bcard_det_areContoursClose(a, near, 20 * 20, dpi), 0);
    EXPECT_EQ(bcard_det_areContoursClose(a, far, 40 * 40, dpi), -1);
    EXPECT_EQ(bcard_det_areContoursClose(a, middle, 40 * 40, dpi), 0);
    // At 100 dpi six inches are 600 pixels: the middle contour is far.
    EXPECT_EQ(bcard_det_areContoursClose(a, middle, 40 * 40, 100), -1);

    cv::RotatedRect ra({500, 500}, {300, 200}, 0), rb({700, 560}, {300, 200}, 30),
        rc({1200, 500}, {100, 100}, 0);
    EXPECT_TRUE(checkoverlap(ra, rb));
    EXPECT_TRUE(checkoverlap(rb, ra));
    EXPECT_FALSE(checkoverlap(ra, rc));
    // One inside the other: the inner one's corners lie inside.
    EXPECT_TRUE(checkoverlap(ra, cv::RotatedRect({500, 500}, {50, 40}, 10)));

    // A straight piece lies on any card's side; a corner only when the card lies inside it.
    CardContour straight;
    for (int i = 0; i < 200; ++i) {
        straight.emplace_back(300 + i, 380);
    }
    EXPECT_TRUE(bcard_det_ifsameside(straight, a));
    CardContour corner;
    for (int i = 0; i < 100; ++i) {
        corner.emplace_back(340 + i, 390); // along the top edge of the box around a
    }
    for (int i = 0; i < 100; ++i) {
        corner.emplace_back(340, 390 + i); // and down its left edge
    }
    CardContour inside = RectangleContour({550, 550}, {150, 100}, 0, 20);
    CardContour outside = RectangleContour({150, 150}, {100, 100}, 0, 20);
    EXPECT_TRUE(bcard_det_ifsameside(corner, inside));
    EXPECT_FALSE(bcard_det_ifsameside(corner, outside));
}

TEST(BusinessCardGrouping, SkewOfAContourAndTheTurnedBox) {
    for (float angle : {0.0f, 7.5f, -12.0f, 30.0f}) {
        CardContour c = RectangleContour({600, 400}, {500, 300}, angle, 200);
        float found = bcard_det_getskewangle(c);
        float expected = angle > 45 ? angle - 90 : angle;
        EXPECT_NEAR(found, expected, 1.0) << angle;
    }
    cv::Mat image(800, 1200, CV_8UC1);
    CardContour c = RectangleContour({600, 400}, {500, 300}, 10, 200);
    cv::RotatedRect box;
    bcard_det_MinAreaRect_angle(10, &box, &c, image);
    EXPECT_NEAR(box.center.x, 600, 2);
    EXPECT_NEAR(box.center.y, 400, 2);
    EXPECT_NEAR(box.size.width, 500, 3);
    EXPECT_NEAR(box.size.height, 300, 3);
    EXPECT_EQ(box.angle, 10);
    bcard_det_MinAreaRect_angle(10, &box, nullptr, image);
    EXPECT_EQ(box.size.width, 0);
    EXPECT_EQ(box.size.height, 0);
}

TEST(BusinessCardGrouping, ContoursByAreaAndShape) {
    struct Case {
        double area;
        cv::Size2f size;
        CardContourKind kind;
    } cases[] = {
        {1500, {40, 40}, CardContourKind::Ignored},
        {1501, {40, 40}, CardContourKind::Piece}, // examined: too small for its perimeter
        {630000, {1050, 600}, CardContourKind::Candidate},
        {20000, {1000, 20}, CardContourKind::Piece},   // a line
        {100000, {1050, 600}, CardContourKind::Piece}, // fills less than a fifth of its rectangle
        {126001, {1050, 600}, CardContourKind::Candidate},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bcard_det_contourKind(c.area, cv::RotatedRect({500, 500}, c.size, 0)), c.kind) << c.area;
    }
}

TEST(BusinessCardGrouping, BezelEdgesAreCleared) {
    cv::Mat edges(40, 40, CV_8UC1, cv::Scalar(0));
    edges.col(20).rowRange(0, 10).setTo(255); // a column of edges from the top
    edges.row(25).colRange(0, 10).setTo(255); // a row of edges from the left
    edges.at<uint8_t>(30, 30) = 255;          // inside the page
    bcard_det_bezelEdgeRemoval(edges);
    EXPECT_EQ(edges.at<uint8_t>(0, 20), 0);
    EXPECT_EQ(edges.at<uint8_t>(1, 20), 0);
    EXPECT_EQ(edges.at<uint8_t>(2, 20), 255); // two per column
    EXPECT_EQ(edges.at<uint8_t>(25, 0), 0);
    EXPECT_EQ(edges.at<uint8_t>(25, 1), 0);
    EXPECT_EQ(edges.at<uint8_t>(25, 2), 255);
    EXPECT_EQ(edges.at<uint8_t>(30, 30), 255);
    EXPECT_EQ(bcard_det_min(2.7f, 5.0f), 2);
    EXPECT_EQ(bcard_det_max(2.7f, 5.9f), 5);
    EXPECT_EQ(bcard_det_min_i(-3, 4), -3);
    EXPECT_EQ(bcard_det_max_i(-3, 4), 4);
}

} // namespace
