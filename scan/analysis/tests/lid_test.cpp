// The lid as object detection judges it: quiet lids left alone, grainy ones smoothed until their
// sharpened copy stays white, corners under a photo or a bezel passed over, and pixels of another
// tone or colour than the lid's kept from the background growing.

#include "synthetic_scan.h"

#include <CVSSLAnalysis.h>
#include <object_detection/algsrc/src/common/obj_det_find_objects.h>
#include <object_detection/algsrc/src/common/obj_det_lid.h>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <memory>

namespace {

using QVCREGIONANALYSIS::HighBoost;
using QVCREGIONANALYSIS::tagBITMAPINFOHEADER;

// A bare lid of one grey with Gaussian grain of the given deviation in each channel.
cv::Mat Lid(cv::Size size, int grey, double noise, unsigned seed) {
    ScanLook look;
    look.lidGrey = grey;
    look.noise = noise;
    return MakeScan(size, {}, seed, look).image;
}

// The share of the page's pixels (2 pixels in from its edges) that the sharpening leaves below white
// in some channel.
double DarkSpecks(const cv::Mat& page) {
    cv::Mat padded(page.rows, page.cols * 3 + (4 - page.cols * 3 % 4) % 4, CV_8UC1, cv::Scalar(0));
    cv::Mat view(page.rows, page.cols, CV_8UC3, padded.data, padded.step);
    page.copyTo(view);
    tagBITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = page.cols;
    header.biHeight = page.rows;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biSizeImage = static_cast<long>(padded.step * static_cast<size_t>(page.rows));
    std::unique_ptr<unsigned char[]> sharp(HighBoost(header, padded.data));
    cv::Mat out(page.rows, page.cols, CV_8UC3, sharp.get(), padded.step);
    cv::Mat inner = out(cv::Rect(2, 2, page.cols - 4, page.rows - 4));
    std::vector<cv::Mat> channels;
    cv::split(inner, channels);
    cv::Mat white = (channels[0] == 255) & (channels[1] == 255) & (channels[2] == 255);
    return 1.0 - cv::countNonZero(white) / double(inner.total());
}

TEST(ObjDetLid, QuietLidsAreNotSmoothedAndGrainyOnesStayWhiteOnceSmoothed) {
    struct Case {
        int grey;
        double noise;
        bool smoothed;
    } cases[] = {{232, 0, false}, {232, 2, false}, {245, 2, false}, {232, 4, true},
                 {245, 8, true},  {200, 4, true},  {220, 6, true},  {200, 8, true}};
    for (const Case& c : cases) {
        cv::Mat page = Lid(cv::Size(400, 300), c.grey, c.noise, 11);
        ObjDetLid lid = obj_det_estimate_lid(page);
        ASSERT_TRUE(lid.known) << c.grey << " " << c.noise;
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(lid.lid[i]);
            EXPECT_NEAR(lid.level[i], c.grey, 1.0);
        }
        EXPECT_EQ(lid.smoothing > 0, c.smoothed) << c.grey << " " << c.noise << ": " << lid.smoothing;
        if (lid.smoothing > 0) {
            // Unsmoothed, the sharpened lid is full of specks (the growing cannot cross it); smoothed
            // as measured, it is white but for a very few.
            EXPECT_GT(DarkSpecks(page), 0.02) << c.grey << " " << c.noise;
            cv::Mat plain;
            cv::GaussianBlur(page, plain, cv::Size(0, 0), lid.smoothing, lid.smoothing, cv::BORDER_REPLICATE);
            EXPECT_LT(DarkSpecks(plain), 0.002) << c.grey << " " << c.noise << ": " << lid.smoothing;
        } else {
            // Quiet: no more specks than the growing has always crossed.
            EXPECT_LT(DarkSpecks(page), 0.02) << c.grey << " " << c.noise;
        }
    }
}

TEST(ObjDetLid, CornersUnderAPhotoOrABezelAreNotTheLid) {
    // A photo over the top-left corner: that corner is not lid, the three others are.
    SyntheticScan scan = MakeScan(cv::Size(600, 500), {{{40, 40}, {160, 120}, 0}}, 5);
    ObjDetLid lid = obj_det_estimate_lid(scan.image);
    ASSERT_TRUE(lid.known);
    EXPECT_FALSE(lid.lid[0]);
    EXPECT_TRUE(lid.lid[1] && lid.lid[2] && lid.lid[3]);

    // A dark bezel 20 pixels deep along the top and left: the patches lie inside it.
    ScanLook look;
    look.bezelRows = 20;
    scan = MakeScan(cv::Size(600, 500), {}, 6, look);
    lid = obj_det_estimate_lid(scan.image);
    ASSERT_TRUE(lid.known);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(lid.lid[i]) << i;
        EXPECT_NEAR(lid.level[i], 232, 1.0) << i;
    }

    // No bright corner at all: nothing is known, and nothing is kept from the growing.
    cv::Mat dark(300, 400, CV_8UC3, cv::Scalar::all(90));
    lid = obj_det_estimate_lid(dark);
    EXPECT_FALSE(lid.known);
    cv::Mat notLid;
    obj_det_not_lid(dark, lid, notLid);
    EXPECT_EQ(cv::countNonZero(notLid), 0);
}

TEST(ObjDetLid, PixelsOfAnotherToneOrColourThanTheLidAreMarked) {
    // A lid shaded from 245 at the left to 235 at the right, with three bands: a pale sky blue
    // (grey about 226), a neutral grey 20 levels under the lid, and one 3 levels under it.
    cv::Mat page(300, 600, CV_8UC3);
    for (int x = 0; x < page.cols; ++x) {
        page.col(x).setTo(cv::Scalar::all(245 - 10.0 * x / (page.cols - 1)));
    }
    page(cv::Rect(100, 60, 80, 180)).setTo(cv::Scalar(246, 230, 212)); // blue, green, red
    page(cv::Rect(260, 60, 80, 180)).setTo(cv::Scalar::all(220));
    page(cv::Rect(420, 60, 80, 180)).setTo(cv::Scalar::all(235));
    ObjDetLid lid = obj_det_estimate_lid(page);
    ASSERT_TRUE(lid.known);
    cv::Mat notLid;
    obj_det_not_lid(page, lid, notLid);
    // Inside the bands (a pixel in from their edges, where the 3 x 3 mean sees only the band).
    EXPECT_EQ(cv::countNonZero(notLid(cv::Rect(101, 61, 78, 178)) != 255), 0);
    EXPECT_EQ(cv::countNonZero(notLid(cv::Rect(261, 61, 78, 178)) != 255), 0);
    EXPECT_EQ(cv::countNonZero(notLid(cv::Rect(421, 61, 78, 178)) == 255), 0);
    // The shaded lid, away from the bands, is lid beyond doubt.
    EXPECT_EQ(cv::countNonZero(notLid(cv::Rect(0, 0, 600, 50))), 0);
    EXPECT_EQ(cv::countNonZero(notLid(cv::Rect(0, 250, 600, 50))), 0);
}

TEST(ObjDetLid, TheGrowingDoesNotEnterMarkedPixels) {
    // A lid-toned square that only the mark tells apart: found as an object only when marked.
    cv::Mat page = Lid(cv::Size(500, 400), 232, 1, 12);
    cv::Mat marked(page.size(), CV_8UC1, cv::Scalar(0));
    marked(cv::Rect(150, 100, 200, 160)).setTo(255);
    for (bool mark : {false, true}) {
        cv::Mat mask(page.size(), CV_8UC1);
        multipleObjectRegions* area =
            static_cast<multipleObjectRegions*>(::operator new(sizeof(multipleObjectRegions)));
        obj_det_process(page, mask, area, true, mark ? &marked : nullptr);
        ASSERT_EQ(area->count, 1);
        const singleObjectRegion& r = area->regions[0];
        if (mark) {
            // The square less the two pixels a side that erosion takes.
            EXPECT_NEAR(r.x, 152, 1);
            EXPECT_NEAR(r.y, 102, 1);
            EXPECT_NEAR(r.width, 196, 2);
            EXPECT_NEAR(r.height, 156, 2);
        } else {
            EXPECT_EQ(r.width, 500); // nothing found: the whole page
        }
        ::operator delete(area);
    }
}

} // namespace
