// The swath rotation against OpenCV's own bilinear (and nearest-pixel) rotation of the same images,
// streamed with different swath heights and output room; its statuses and counters; and the frame
// cleaner on a page lying turned on a dark lid.

#include "deskewed_page.h"
#include "synthetic_scan.h"

#include <deskew/algsrc/src/common/lib_deskew_pub_api.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// OpenCV's rotation that takes a clockwise skew away: about the centre, the corners filled.
cv::Mat Reference(const cv::Mat& page, double skewDegrees, int interpolation, cv::Scalar fill) {
    cv::Mat out;
    cv::Point2f c((page.cols - 1) / 2.0f, (page.rows - 1) / 2.0f);
    cv::warpAffine(page, out, cv::getRotationMatrix2D(c, skewDegrees, 1.0), page.size(), interpolation,
                   cv::BORDER_CONSTANT, fill);
    return out;
}

// The fill of a colour image: the mean of ten pixels of row 10 around the middle of the line.
cv::Scalar ColourFill(const cv::Mat& page) {
    cv::Scalar sum;
    int from = page.cols / 2 - 5;
    for (int x = from; x < from + 10; ++x) {
        cv::Vec3b p = page.at<cv::Vec3b>(10, x);
        sum += cv::Scalar(p[0], p[1], p[2]);
    }
    return cv::Scalar(int(sum[0]) / 10, int(sum[1]) / 10, int(sum[2]) / 10);
}

void Picture(const std::string& name, const cv::Mat& ours, const cv::Mat& theirs) {
    mkdir("analysis-failures", 0755);
    cv::Mat both;
    cv::hconcat(ours, theirs, both);
    cv::resize(both, both, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    cv::imwrite("analysis-failures/" + name + ".png", both);
    std::printf("ours (left) and OpenCV's (right): analysis-failures/%s.png\n", name.c_str());
}

TEST(SwathRotation, AgreesWithOpenCVsBilinearRotation) {
    SyntheticScan scan =
        MakeScan(cv::Size(1203, 1500), {{{600, 700}, {700, 500}, 8}, {{300, 1250}, {300, 250}, -20}}, 4);
    cv::Mat grey;
    cv::cvtColor(scan.image, grey, cv::COLOR_BGR2GRAY);
    struct Case {
        double angle;
        SwathRun run;
    } cases[] = {
        {4.0, {}},        {-7.3, {}},       {15.0, {}},       {-15.0, {7, 7}},
        {0.37, {16, 40}}, {11.25, {5, 23}}, {-2.5, {64, 64}},
    };
    for (const Case& c : cases) {
        for (const cv::Mat& page : {grey, scan.image}) {
            cv::Mat ours = Straightened(page, c.angle, c.run);
            ASSERT_FALSE(ours.empty()) << c.angle;
            cv::Scalar fill = page.channels() == 1 ? cv::Scalar(255) : ColourFill(page);
            cv::Mat theirs = Reference(page, c.angle, cv::INTER_LINEAR, fill);
            double psnr = cv::PSNR(ours, theirs);
            std::printf("%7.2f degrees, %d channel(s), swaths of %2d, room %2d: PSNR %.1f dB\n", c.angle,
                        page.channels(), c.run.swathHeight, c.run.outputRoom, psnr);
            EXPECT_GT(psnr, 35) << c.angle << " degrees, " << page.channels() << " channels, swaths of "
                                << c.run.swathHeight;
            if (psnr <= 35) {
                Picture("rotation_" + std::to_string(c.angle) + "_" + std::to_string(page.channels()), ours,
                        theirs);
            }
        }
    }
    // No turn: the very pixels.
    cv::Mat same = Straightened(grey, 0);
    EXPECT_EQ(cv::countNonZero(same != grey), 0);
}

TEST(SwathRotation, NearestPixelAgreesWithOpenCVsNearest) {
    SyntheticScan scan = MakeScan(cv::Size(800, 900), {{{400, 450}, {500, 400}, 10}}, 8);
    cv::Mat grey;
    cv::cvtColor(scan.image, grey, cv::COLOR_BGR2GRAY);
    SwathRun nearest;
    nearest.nearest = true;
    for (double angle : {3.0, -9.0}) {
        cv::Mat ours = Straightened(grey, angle, nearest);
        cv::Mat theirs = Reference(grey, angle, cv::INTER_NEAREST, cv::Scalar(255));
        // Only pixels whose source lies half-way between two differ.
        EXPECT_GT(cv::PSNR(ours, theirs), 30) << angle;
        cv::Mat diff;
        cv::absdiff(ours, theirs, diff);
        EXPECT_LT(cv::countNonZero(diff), ours.total() / 50) << angle;
    }
}

struct Rotator {
    std::vector<uint8_t> block;
    deskew_params params{};
    Rotator(int width, int height, uint32_t format) {
        params.u32_width = static_cast<uint32_t>(width);
        params.u32_height = static_cast<uint32_t>(height);
        params.u32_stride = params.u32_width;
        params.u32_color_format = format;
        params.u16_swath_height = 16;
        deskew_status s{};
        block.resize(lib_deskew_rotate_mem_req(&params, &s));
        EXPECT_EQ(s.u32_status, DESKEW_SUCCESS);
        lib_deskew_rotate_init(&params, block.data(), &s);
        EXPECT_EQ(s.u32_status, DESKEW_SUCCESS);
    }
};

TEST(SwathRotation, StatusesAndCounters) {
    deskew_params p{};
    p.u32_width = 100;
    p.u32_height = 100;
    p.u32_stride = 100;
    p.u32_color_format = 1;
    deskew_status s{};
    uint32_t bytes = lib_deskew_rotate_mem_req(&p, &s);
    EXPECT_EQ(s.u32_status, DESKEW_SUCCESS);
    EXPECT_GE(bytes, 1376u + 64064u + 100u);
    for (auto change :
         {+[](deskew_params& q) { q.u32_edge_mode = 2; }, +[](deskew_params& q) { q.u32_width = 16001; },
          +[](deskew_params& q) { q.u32_height = 16001; },
          +[](deskew_params& q) { q.u32_color_format = 0; }}) {
        deskew_params q = p;
        change(q);
        EXPECT_EQ(lib_deskew_rotate_mem_req(&q, &s), 0u);
        EXPECT_EQ(s.u32_status, DESKEW_INVALID_PARAMETERS);
    }

    const int w = 600, h = 200;
    cv::Mat page(h, w, CV_8UC1, cv::Scalar(200));
    cv::Mat out(16, w, CV_8UC1);
    deskew_image in{1, w, 16, 1, page.data, 300, w, 16};
    deskew_image o{1, w, 16, 1, out.data, 300, w, 16};

    // Beyond 15 degrees: no rows to buffer, no rotation.
    Rotator big(w, h, 1);
    lib_deskew_set_angle_rotate(big.block.data(), 1501);
    uint32_t rows = 0;
    lib_deskew_get_num_inputbuf_req(big.block.data(), &rows, &s);
    EXPECT_EQ(s.u32_status, DESKEW_MEMORY_MISSING);
    lib_deskew_process(big.block.data(), &in, &o, &s, DESKEW_ADD_SWATH);
    EXPECT_EQ(s.u32_status, DESKEW_MEMORY_MISSING);

    // At 15 degrees the first swaths only fill the buffer: no output yet (status 9), then rows come.
    Rotator r(w, h, 1);
    lib_deskew_set_angle_rotate(r.block.data(), -1500);
    lib_deskew_get_num_inputbuf_req(r.block.data(), &rows, &s);
    EXPECT_EQ(s.u32_status, DESKEW_SUCCESS);
    EXPECT_GE(rows, uint32_t(std::ceil(w * std::tan(15 * CV_PI / 180))));
    o.u32_rows = 16;
    lib_deskew_process(r.block.data(), &in, &o, &s, DESKEW_ADD_SWATH);
    EXPECT_EQ(s.u32_status, DESKEW_NO_OUTPUT);
    EXPECT_EQ(o.u32_rows, 0u);
    EXPECT_EQ(s.u32_swaths_in, 1u);
    EXPECT_EQ(s.u32_swaths_out, 0u);
    // Too little room for a swath's rows.
    o.u32_rows = 15;
    lib_deskew_process(r.block.data(), &in, &o, &s, DESKEW_ADD_SWATH);
    EXPECT_EQ(s.u32_status, DESKEW_INVALID_PARAMETERS);
    // Flags 1 or 3 in the low bits add nothing.
    o.u32_rows = 16;
    lib_deskew_process(r.block.data(), &in, &o, &s, 1);
    EXPECT_EQ(s.u32_swaths_in, 1u);
    uint32_t total = 0;
    for (int y = 16; y < h; y += 16) {
        deskew_image next = in;
        next.pu8_data = page.ptr(y);
        next.u32_rows = static_cast<uint32_t>(std::min(16, h - y));
        o.u32_rows = 16;
        lib_deskew_process(r.block.data(), &next, &o, &s,
                           DESKEW_ADD_SWATH | (y + 16 >= h ? DESKEW_FLUSH_SWATHS : 0u));
        total += o.u32_rows;
    }
    for (int i = 0; i < 40 && total < uint32_t(h); ++i) {
        o.u32_rows = 16;
        lib_deskew_process(r.block.data(), nullptr, &o, &s, DESKEW_DRAIN_SWATHS);
        total += o.u32_rows;
    }
    EXPECT_EQ(total, uint32_t(h));
    o.u32_rows = 16;
    lib_deskew_process(r.block.data(), nullptr, &o, &s, DESKEW_DRAIN_SWATHS);
    EXPECT_EQ(s.u32_status, DESKEW_NO_OUTPUT);
    EXPECT_EQ(s.u32_swaths_in, uint32_t((h + 15) / 16));
}

// A page lying turned on a dark lid: straightened, and with the frame cleaned, what lies outside
// the page's edges turns white while the page itself stays as the plain rotation has it.
TEST(FrameCleaning, WhitensWhatLiesOutsideThePage) {
    const cv::Size size(1300, 1700);
    cv::Mat sheet(size, CV_8UC1, cv::Scalar(35));
    cv::Rect page(120, 140, 1060, 1420);
    sheet(page).setTo(245);
    cv::RNG rng(2);
    for (int y = page.y + 150; y < page.br().y - 150; y += 40) {
        for (int x = page.x + 100; x < page.br().x - 150;) {
            int len = rng.uniform(40, 160);
            cv::rectangle(sheet, cv::Rect(x, y, len, 18), cv::Scalar(40), cv::FILLED);
            x += len + 25;
        }
    }
    const double skew = 3.0;
    cv::Mat turned = Turned(sheet, skew);
    // The corners the turn opened are the lid's, as a scanner sees them.
    cv::Mat lid = Turned(cv::Mat(size, CV_8UC1, cv::Scalar(0)), skew);
    turned.setTo(35, lid == 255);

    SwathRun clean;
    clean.cleanFrame = true;
    cv::Mat plain = Straightened(turned, skew);
    cv::Mat cleaned = Straightened(turned, skew, clean);
    ASSERT_FALSE(cleaned.empty());
    cv::Rect inner(page.x + 12, page.y + 12, page.width - 24, page.height - 24);
    cv::Rect outer(page.x - 12, page.y - 12, page.width + 24, page.height + 24);
    cv::Mat outside(size, CV_8UC1, cv::Scalar(255));
    outside(outer).setTo(0);
    int darkOutsideBefore = cv::countNonZero((plain < 128) & outside);
    int darkOutsideAfter = cv::countNonZero((cleaned < 128) & outside);
    EXPECT_GT(darkOutsideBefore, 100000);
    EXPECT_LT(darkOutsideAfter, darkOutsideBefore / 100);
    EXPECT_EQ(cv::countNonZero(cleaned(inner) != plain(inner)), 0);
    if (darkOutsideAfter >= darkOutsideBefore / 100) {
        Picture("frame", cleaned, plain);
    }
}

} // namespace
