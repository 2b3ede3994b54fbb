// The OpenCV 1.x behaviours over OpenCV 4: blurs equal to cv::blur, minimum-area rectangles in the
// old angle range with their corners where the rectangle is, images loaded as stored with padded
// rows, and contour search that treats the frame as background.

#include <CvCompat.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

TEST(CvCompat, BoxBlursAreOpenCVsOwn) {
    cv::RNG rng(21);
    for (int round = 0; round < 200; ++round) {
        int w = rng.uniform(1, 45), h = rng.uniform(1, 33);
        int channels = round % 2 ? 3 : 1;
        int size = round % 4 < 2 ? 3 : 5;
        cv::Mat src(h, w, CV_8UC(channels));
        rng.fill(src, cv::RNG::UNIFORM, 0, 256);
        if (round % 5 == 0) {
            src.setTo(cv::Scalar::all(round % 10 ? 255 : 0)); // the ends of the range
        }
        cv::Mat expected;
        cv::blur(src, expected, cv::Size(size, size), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        cv::Mat out;
        cvcompat::SmoothBlur(src, out, size);
        cv::Mat inPlace = src.clone();
        cvcompat::SmoothBlur(inPlace, inPlace, size);
        ASSERT_EQ(cv::norm(out, expected, cv::NORM_INF), 0)
            << w << "x" << h << " c" << channels << " k" << size;
        ASSERT_EQ(cv::norm(inPlace, expected, cv::NORM_INF), 0) << w << "x" << h << " in place";
    }
    // A region of a larger image sees its neighbours, as OpenCV's filters do.
    cv::Mat big(40, 40, CV_8UC1);
    rng.fill(big, cv::RNG::UNIFORM, 0, 256);
    cv::Mat region = big(cv::Rect(5, 7, 20, 18));
    cv::Mat expected, out;
    cv::blur(region, expected, cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    cvcompat::SmoothBlur(region, out, 5);
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0);
}

TEST(CvCompat, MinimumAreaRectanglesInTheOldAngleRange) {
    for (double turn = -89; turn <= 90; turn += 7) {
        cv::RotatedRect truth(cv::Point2f(200, 150), cv::Size2f(120, 70), static_cast<float>(turn));
        cv::Point2f c[4];
        truth.points(c);
        std::vector<cv::Point> pts;
        for (const cv::Point2f& p : c) {
            pts.emplace_back(cvRound(p.x * 4), cvRound(p.y * 4)); // fine enough to keep the angle
        }
        cv::RotatedRect box = cvcompat::MinAreaRect2(pts);
        EXPECT_GE(box.angle, -90.0f) << turn;
        EXPECT_LT(box.angle, 0.0f) << turn;
        // The same rectangle: its corners are the true ones, in some order.
        cv::Point2f got[4];
        cvcompat::BoxPoints(box, got);
        for (const cv::Point2f& t : c) {
            double nearest = 1e9;
            for (const cv::Point2f& g : got) {
                nearest = std::min(nearest, cv::norm(g - t * 4.0f));
            }
            EXPECT_LT(nearest, 2.0) << turn;
        }
        // Corners follow the angle: the side from corner 1 to corner 2 runs along it.
        double along = std::atan2(got[2].y - got[1].y, got[2].x - got[1].x) * 180 / CV_PI;
        double off = std::fmod(std::fabs(along - box.angle), 180.0);
        EXPECT_LT(std::min(off, 180 - off), 0.5) << turn;
    }
    std::vector<cv::Point> upright = {{10, 10}, {110, 10}, {110, 60}, {10, 60}};
    cv::RotatedRect box = cvcompat::MinAreaRect2(upright);
    EXPECT_EQ(box.angle, -90.0f);
}

TEST(CvCompat, ImagesLoadAsStoredWithRowsPaddedToFourBytes) {
    char folder[] = "/tmp/qvcvcompat.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    for (int width : {33, 34, 35, 36}) {
        cv::Mat image(7, width, CV_8UC3);
        cv::randu(image, 0, 256);
        std::string path = std::string(folder) + "/i" + std::to_string(width) + ".png";
        ASSERT_TRUE(cv::imwrite(path, image));
        cvcompat::LoadedImage loaded = cvcompat::LoadColourImage(path);
        ASSERT_FALSE(loaded.image.empty());
        EXPECT_EQ(loaded.image.step % 4, 0u) << width;
        EXPECT_EQ(loaded.image.step, (width * 3 + 3) / 4 * 4u) << width;
        EXPECT_EQ(cv::norm(loaded.image, image, cv::NORM_INF), 0) << width;
        unlink(path.c_str());
    }
    std::string grey = std::string(folder) + "/g.png";
    cv::imwrite(grey, cv::Mat(5, 5, CV_8UC1, cv::Scalar(90)));
    cvcompat::LoadedImage loaded = cvcompat::LoadColourImage(grey);
    EXPECT_EQ(loaded.image.channels(), 3);
    EXPECT_EQ(loaded.image.at<cv::Vec3b>(2, 2), cv::Vec3b(90, 90, 90));
    unlink(grey.c_str());
    EXPECT_TRUE(cvcompat::LoadColourImage(std::string(folder) + "/missing.png").image.empty());
    rmdir(folder);
}

TEST(CvCompat, ContoursLeaveTheFrameOut) {
    cv::Mat mask(20, 30, CV_8UC1, cv::Scalar(0));
    mask(cv::Rect(0, 0, 10, 10)).setTo(255); // touches the top-left edges
    std::vector<std::vector<cv::Point>> contours;
    cvcompat::FindExternalContours(mask, contours, cv::CHAIN_APPROX_SIMPLE);
    ASSERT_EQ(contours.size(), 1u);
    cv::Rect box = cv::boundingRect(contours[0]);
    EXPECT_EQ(box, cv::Rect(1, 1, 9, 9));
    EXPECT_EQ(mask.at<uchar>(0, 5), 0);
}

} // namespace
