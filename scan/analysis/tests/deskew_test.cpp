// The deskew library's pieces against their rules written out again: tables, working resolution and
// sizes, the filters, the threshold's peaks, the side votes and their agreement, the path search on
// drawn lines, the text-block candidates and the choice among the estimates; its statuses, the entry's
// resizing, and the timing report.

#include "synthetic_scan.h"

#include <deskew/algsrc/src/common/lib_deskew_context.h>
#include <deskew/algsrc/src/common/lib_deskew_tables.h>
#include <skew_detection_process.h>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// A set-up context for an image (not processed).
struct Context {
    std::vector<uint8_t> block;
    deskew_image input{}, output{}, aux{};
    deskew_params params{};
    deskew_context* ctx = nullptr;

    explicit Context(const cv::Mat& image) {
        deskew_io_settings(image, &input, &output, &aux, &params);
        deskew_status s{};
        block.resize(lib_deskew_skew_detect_mem_req(&params, &s));
        EXPECT_EQ(s.u32_status, DESKEW_SUCCESS);
        lib_deskew_content_boundary_mem_allocate(block.data(), &input, &s);
        EXPECT_EQ(s.u32_status, DESKEW_SUCCESS);
        lib_deskew_skew_detect_init(&params, block.data(), &s);
        EXPECT_EQ(s.u32_status, DESKEW_SUCCESS);
        ctx = reinterpret_cast<deskew_context*>(block.data());
    }
    ~Context() { lib_deskew_content_boundary_mem_free(block.data()); }
    deskew_status Process() {
        deskew_status s{};
        lib_deskew_skewdetect_process(block.data(), &input, &aux, &s);
        return s;
    }
};

// A page of text-like lines of dark words on white, turned clockwise by degrees.
cv::Mat WordPage(cv::Size size, double degrees, unsigned seed) {
    cv::Mat page(size, CV_8UC1, cv::Scalar(255));
    cv::RNG rng(seed);
    int lineHeight = size.height / 60;
    for (int y = size.height / 10; y < size.height * 9 / 10; y += 2 * lineHeight) {
        for (int x = size.width / 10; x < size.width * 9 / 10;) {
            int w = rng.uniform(lineHeight * 2, lineHeight * 8);
            cv::rectangle(page, cv::Rect(x, y, std::min(w, size.width * 9 / 10 - x), lineHeight),
                          cv::Scalar(30), cv::FILLED);
            x += w + lineHeight;
        }
    }
    cv::Mat turned;
    cv::Point2f c((size.width - 1) / 2.0f, (size.height - 1) / 2.0f);
    cv::warpAffine(page, turned, cv::getRotationMatrix2D(c, -degrees, 1.0), size, cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar(255));
    return turned;
}

TEST(DeskewTables, EachFollowsItsRule) {
    for (int i : {0, 1, 500, 999, 1000, 1001, 1577, 2000}) {
        EXPECT_EQ(ai32_atanlookup[i], std::lround(std::atan((i - 1000) / 1000.0) * 18000 / kPi)) << i;
    }
    for (int i : {0, 1, 3, 4, 8, 9, 255, 511}) {
        EXPECT_EQ(au8_fastsqrt_table[i], int(std::floor(std::sqrt(double(i))))) << i;
    }
    // Row 900 is 0 degrees, 600 is 15, 0 is 45; entry k is (k - 1) x tan, entry 0 and past 150 are 0.
    for (int row : {0, 600, 777, 900}) {
        const uint8_t* r = Lookup_Finer + row * kFinerColumns;
        double t = std::tan((900 - row) * 0.05 * kPi / 180);
        EXPECT_EQ(r[0], 0);
        for (int k : {1, 2, 75, 150}) {
            EXPECT_EQ(r[k], std::lround((k - 1) * t)) << row << " " << k;
        }
        EXPECT_EQ(r[151], 0);
        EXPECT_EQ(r[200], 0);
    }
    EXPECT_EQ(FinerRow(-1500), Lookup_Finer + 600 * kFinerColumns);
    for (int i : {0, 1, 777, 1500}) {
        double a = i / 100.0 * kPi / 180;
        EXPECT_EQ(ai32_sin_luk_up[i], std::lround(std::sin(a) * 65536)) << i;
        EXPECT_EQ(ai32_cos_luk_up[i], std::lround(std::cos(a) * 65536)) << i;
        EXPECT_EQ(ai32_tan_luk_up[i], std::lround(std::tan(a) * 65536)) << i;
    }
    EXPECT_EQ(ai32_tanlookup_for_framecleaning[0], -10000);
    EXPECT_EQ(ai32_tanlookup_for_framecleaning[180], 0);
    EXPECT_EQ(ai32_tanlookup_for_framecleaning[360], 10000);
    EXPECT_EQ(ai32_tanlookup_for_framecleaning[190], std::lround(std::tan(2.5 * kPi / 180) * 10000));
    EXPECT_EQ(DpiTableEntry(a_dist_thresh_dpi, 300), 32);
    EXPECT_EQ(DpiTableEntry(a_dist_thresh_dpi_half, 300), 16);
    EXPECT_EQ(DpiTableEntry(a_dist_thresh_dpi, 100), 8);
    EXPECT_EQ(DpiTableEntry(a_dist_thresh_dpi, 1200), 64);
}

TEST(DeskewSetUp, WorkingResolutionAndSize) {
    struct Case {
        int width, height;
        uint32_t dpi, factor, workingWidth, workingHeight;
    } cases[] = {
        {1169, 2000, 300, 1, 1169, 2000}, {2000, 1169, 300, 1, 2000, 1169}, {1170, 1200, 150, 2, 585, 600},
        {1755, 2000, 100, 3, 585, 667},   {2480, 3508, 100, 3, 827, 1169},
    };
    for (const Case& c : cases) {
        cv::Mat page(c.height, c.width, CV_8UC1, cv::Scalar(255));
        Context k(page);
        EXPECT_EQ(k.params.u32_down_sampled_resolution, c.dpi) << c.width << "x" << c.height;
        EXPECT_EQ(k.ctx->u32_factor, c.factor);
        EXPECT_EQ(k.ctx->down_sampled.width, c.workingWidth);
        EXPECT_EQ(k.ctx->down_sampled.height, c.workingHeight);
        EXPECT_EQ(k.input.u32_dpi, 300u);
        EXPECT_EQ(k.params.u16_swath_height, 16);
    }
    // The top-only edge mode measures the first two inches.
    cv::Mat page(3000, 1300, CV_8UC1, cv::Scalar(255));
    deskew_image in, out, aux;
    deskew_params p;
    deskew_io_settings(page, &in, &out, &aux, &p);
    p.u32_edge_mode = 1;
    deskew_status s{};
    std::vector<uint8_t> block(lib_deskew_skew_detect_mem_req(&p, &s));
    lib_deskew_skew_detect_init(&p, block.data(), &s);
    auto* ctx = reinterpret_cast<deskew_context*>(block.data());
    EXPECT_EQ(ctx->down_sampled.height, (600u + 1) / 2);
}

TEST(DeskewSetUp, StatusesOfBadParametersAndMissingMemory) {
    cv::Mat page(400, 300, CV_8UC1, cv::Scalar(255));
    deskew_image in, out, aux;
    deskew_params good;
    deskew_io_settings(page, &in, &out, &aux, &good);
    struct Case {
        const char* what;
        void (*change)(deskew_params&);
    } bad[] = {
        {"edge mode 2", [](deskew_params& p) { p.u32_edge_mode = 2; }},
        {"too wide", [](deskew_params& p) { p.u32_width = 16001; }},
        {"too high", [](deskew_params& p) { p.u32_height = 16001; }},
        {"colour format 2", [](deskew_params& p) { p.u32_color_format = 2; }},
    };
    for (const Case& c : bad) {
        deskew_params p = good;
        c.change(p);
        deskew_status s{};
        EXPECT_EQ(lib_deskew_skew_detect_mem_req(&p, &s), 0u) << c.what;
        EXPECT_EQ(s.u32_status, DESKEW_INVALID_PARAMETERS) << c.what;
    }
    deskew_status s{};
    std::vector<uint8_t> block(lib_deskew_skew_detect_mem_req(&good, &s));
    for (auto change : {+[](deskew_params& p) { p.u32_stride = p.u32_width - 1; },
                        +[](deskew_params& p) { p.u32_down_sampled_resolution = 0; }}) {
        deskew_params p = good;
        change(p);
        lib_deskew_skew_detect_init(&p, block.data(), &s);
        EXPECT_EQ(s.u32_status, DESKEW_INVALID_PARAMETERS);
    }
    lib_deskew_skew_detect_init(&good, nullptr, &s);
    EXPECT_EQ(s.u32_status, DESKEW_MEMORY_MISSING);
    // Set up without the content-boundary images: nothing is measured.
    std::fill(block.begin(), block.end(), 0);
    lib_deskew_skew_detect_init(&good, block.data(), &s);
    ASSERT_EQ(s.u32_status, DESKEW_SUCCESS);
    lib_deskew_skewdetect_process(block.data(), &in, &aux, &s);
    EXPECT_EQ(s.u32_status, DESKEW_MEMORY_MISSING);
    EXPECT_EQ(lib_deskew_get_angle(block.data()), 0);

    DeSkewResult r{1};
    DeSkew_findDocumentSkewAngle(cv::Mat(50, 50, CV_16UC1), &r);
    EXPECT_EQ(r.angle, 0);
    DeSkew_findDocumentSkewAngle(cv::Mat(), &r);
    EXPECT_EQ(r.angle, 0);
}

// Mirrors without repeating the edge pixel.
int Mirror(int c, int n) {
    if (c < 0) {
        c = -c;
    }
    if (c >= n) {
        c = 2 * (n - 1) - c;
    }
    return c;
}

TEST(DeskewPreprocessing, FiltersFollowTheirRules) {
    cv::Mat page(1300, 1250, CV_8UC1);
    cv::RNG(3).fill(page, cv::RNG::UNIFORM, 0, 256);
    Context k(page); // 150 dpi: factor 2
    ASSERT_EQ(k.ctx->u32_factor, 2u);
    downSampleAntiAlias(k.ctx, &k.input);
    const int aa[7] = {-23448, 0, 287043, 521384, 287043, 0, -23448};
    const deskew_plane& d = k.ctx->down_sampled;
    for (cv::Point p :
         {cv::Point(0, 0), cv::Point(1, 0), cv::Point(300, 200), cv::Point(624, 649), cv::Point(5, 648)}) {
        int rows[7];
        for (int t = 0; t < 7; ++t) {
            int y = Mirror(2 * p.y - 3 + t, page.rows);
            int sum = 0;
            for (int u = 0; u < 7; ++u) {
                sum += aa[u] * page.at<uint8_t>(y, Mirror(2 * p.x - 3 + u, page.cols));
            }
            rows[t] = sum >> 20;
        }
        int sum = 0;
        for (int t = 0; t < 7; ++t) {
            sum += aa[t] * rows[t];
        }
        EXPECT_EQ(d.data[p.y * d.stride + p.x], std::clamp(sum >> 20, 0, 255)) << p;
    }

    smoothenGaussian(k.ctx, k.ctx->down_sampled, k.ctx->smoothed);
    const int64_t g[5] = {151434, 236026, 273655, 236026, 151434};
    const deskew_plane& s = k.ctx->smoothed;
    int w = int(d.width), h = int(d.height);
    for (cv::Point p : {cv::Point(0, 0), cv::Point(1, 1), cv::Point(100, 300), cv::Point(w - 1, h - 1),
                        cv::Point(w - 2, 0)}) {
        int64_t sum = 0;
        for (int t = 0; t < 5; ++t) {
            int64_t row = 0;
            int y = Mirror(p.y - 2 + t, h);
            for (int u = 0; u < 5; ++u) {
                row += g[u] * d.data[y * d.stride + Mirror(p.x - 2 + u, w)];
            }
            sum += g[t] * row;
        }
        int64_t v = sum > 0 ? (sum + (int64_t(1) << 40)) >> 40 : 0;
        EXPECT_EQ(s.data[p.y * s.stride + p.x], std::min<int64_t>(v, 255)) << p;
    }

    computeGradientMagnitude(k.ctx->smoothed, k.ctx->gradient);
    const deskew_plane& gr = k.ctx->gradient;
    auto at = [&](int x, int y) { return int(s.data[y * s.stride + std::clamp(x, 0, w - 1)]); };
    for (cv::Point p : {cv::Point(3, 2), cv::Point(0, 5), cv::Point(200, 100), cv::Point(w - 1, h - 1),
                        cv::Point(7, h - 2)}) {
        int expected = 0;
        if (p.y >= 5) {
            int a = p.y - 1, b = p.y == h - 1 ? p.y : p.y + 1, x = p.x;
            int gx = ((at(x + 1, a) - at(x - 1, a)) + 2 * (at(x + 1, p.y) - at(x - 1, p.y)) +
                      (at(x + 1, b) - at(x - 1, b))) >>
                     2;
            int gy = ((at(x - 1, b) + 2 * at(x, b) + at(x + 1, b)) -
                      (at(x - 1, a) + 2 * at(x, a) + at(x + 1, a))) >>
                     2;
            expected = int(std::floor(std::sqrt(double(std::min(gx * gx + gy * gy, 511)))));
        }
        EXPECT_EQ(gr.data[p.y * gr.stride + p.x], expected) << p;
    }
}

TEST(DeskewPreprocessing, PeaksOfTheThresholdSeries) {
    struct Case {
        std::vector<int32_t> s; // positions 1..20
        std::vector<int32_t> peaks;
    } cases[] = {
        {{-9, -5, -7, -3, -3, -8, -9, -9, -9, -9, -9, -9, -9, -9, -9, -9, -9, -9, -9, -1},
         {2, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
        {{-1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12, -13, -14, -15, -16, -17, -18, -19, -20}, {}},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
    };
    for (const Case& c : cases) {
        int32_t s[21] = {};
        std::copy(c.s.begin(), c.s.end(), s + 1);
        int32_t peaks[19] = {};
        int n = findpeaks(s, peaks);
        EXPECT_EQ(std::vector<int32_t>(peaks, peaks + n), c.peaks);
    }
}

// A blank page gives no margin points and no angle; the measurement still succeeds.
TEST(DeskewPreprocessing, ABlankPageHasNoMarginPoints) {
    cv::Mat page(1400, 1000, CV_8UC1, cv::Scalar(255));
    Context k(page);
    EXPECT_EQ(k.Process().u32_status, DESKEW_SUCCESS);
    for (const deskew_margin& m : k.ctx->margins.side) {
        EXPECT_EQ(m.count, 0u);
    }
    EXPECT_EQ(lib_deskew_get_angle(k.block.data()), 0);
}

// Margin points along a line give votes around its angle; the bin rule places exact multiples of
// a quarter degree from +0.5 up one bin lower.
TEST(DeskewSideVote, VotesOfASide) {
    // 31 points: only the first and the last are 30 apart.
    auto pairAngle = [](int dx, int dy, int32_t* bin, int32_t* sum) {
        std::vector<deskew_point> pts(31, deskew_point{0, 0});
        pts[30] = {dx, dy};
        int32_t counts[kHistogramBins] = {}, sums[kHistogramBins] = {}, beyond[kOutOfRangeBins] = {},
                below[kOutOfRangeBins] = {};
        populateAngleArray(pts.data(), 31, counts, sums, beyond, below);
        *bin = -1;
        for (int b = 0; b < kHistogramBins; ++b) {
            if (counts[b]) {
                *bin = b;
                *sum = sums[b];
            }
        }
        int out = 0;
        for (int i = 0; i < kOutOfRangeBins; ++i) {
            out += beyond[i] + below[i];
        }
        return out;
    };
    // Along the top side (flat pairs): angle = atan(dy / dx) from the table.
    for (int r = 1; r < 300; ++r) {
        int32_t angle = ai32_atanlookup[1000 + r];
        int32_t bin, sum;
        // Point 30 lies at (-1000, -r) from point 0: dy / dx = r / 1000.
        if (pairAngle(-1000, -r, &bin, &sum) != 0 || angle > 1500) {
            continue;
        }
        int32_t expected = (4 * angle + 6000) / 100;
        if ((4 * angle + 6000) % 100 == 0 && 4 * angle + 6000 >= 6200) {
            --expected;
        }
        ASSERT_EQ(bin, expected) << "angle " << angle;
        EXPECT_EQ(sum, angle);
    }
    int32_t bin, sum;
    EXPECT_EQ(pairAngle(-100, -60, &bin, &sum), 1); // 31 degrees: beyond the range
    EXPECT_EQ(bin, -1);
    EXPECT_EQ(pairAngle(-10, -10, &bin, &sum), 0); // too close together to vote
    EXPECT_EQ(bin, -1);
}

TEST(DeskewSideVote, SideAngleAndConfidence) {
    int32_t counts[kHistogramBins] = {}, smoothed[kHistogramBins] = {};
    int32_t beyond[kOutOfRangeBins] = {}, below[kOutOfRangeBins] = {};
    counts[68] = 100;
    counts[69] = 40;
    counts[20] = 30;
    int32_t angle = 0, status = 0, conf = 0;
    checkOutOfBound(beyond, below, &angle, kLeftMarker, counts, smoothed, &status, &conf, 0, 500);
    EXPECT_EQ(angle, 68 * 25 - 1488);
    int best = (240 * 100 + 80 * 0 + 80 * 40 + 100) / 400, second = (240 * 40 + 80 * 100 + 100) / 400;
    EXPECT_EQ(conf, (second + best + 200 * best) / (2 * (second + best)));
    EXPECT_EQ(status, 0);
    // Fewer than 10, beaten by the votes out of range, or a busy bottom band: the side fails.
    struct Case {
        int peak, outOfRange;
        uint32_t band, points;
    } fails[] = {{10, 0, 0, 100}, {100, 80, 0, 100}, {100, 0, 101, 100}};
    for (const Case& c : fails) {
        std::fill(std::begin(counts), std::end(counts), 0);
        counts[60] = c.peak;
        beyond[3] = c.outOfRange;
        status = 0;
        checkOutOfBound(beyond, below, &angle, kBottomMarker, counts, smoothed, &status, &conf, c.band,
                        c.points);
        EXPECT_EQ(angle, kBottomMarker) << c.peak << " " << c.outOfRange << " " << c.band;
        EXPECT_EQ(conf, 0);
        EXPECT_EQ(status, 60);
    }
}

TEST(DeskewSideVote, AgreementOfTheSides) {
    const int32_t conf[kSides] = {80, 80, 80, 80};
    struct Case {
        int32_t sides[kSides];
        bool vote;
        int32_t low, high, klass;
    } cases[] = {
        // Top and bottom 0.40 degrees apart agree; 0.41 apart they do not (and nothing else agrees).
        {{kLeftMarker, kRightMarker, 300, 340}, true, 300, 340, 11000},
        {{kLeftMarker, kRightMarker, 300, 341}, true, 300, 341, 6666},
        {{kLeftMarker, kRightMarker, 300, 400}, true, 300, 400, 6666},
        {{kLeftMarker, kRightMarker, 300, 401}, false, 0, 0, 2500},
        // Left and right close, right and top close: the whole range, the average class.
        {{200, 280, 360, -900}, true, -900, 360, 11000},
        // Nothing agrees: no vote.
        {{-900, 200, 700, 1400}, false, 0, 0, 2500},
        // All set aside.
        {{kLeftMarker, kRightMarker, kTopMarker, kBottomMarker}, false, 0, 0, 2500},
    };
    for (const Case& c : cases) {
        VoteRange r = chooseVoteRange(c.sides, conf);
        EXPECT_EQ(r.vote, c.vote) << c.sides[2] << " " << c.sides[3];
        EXPECT_EQ(r.klass, c.klass) << c.sides[2] << " " << c.sides[3];
        if (c.vote) {
            EXPECT_EQ(r.low, c.low);
            EXPECT_EQ(r.high, c.high);
        }
    }
    const int32_t weak[kSides] = {50, 50, 50, 80};
    EXPECT_EQ(chooseVoteRange(cv::Vec4i(200, 280, 360, -900).val, weak).klass, 10000);
}

// Margin points drawn as four lines at one angle: all four sides agree (class 11000) and the vote's
// mean lies within its quarter-degree bin of the angle (and the thousandth that the ratio's integer
// rounding takes off negative ratios); sides within 0.15 degrees of upright are set aside and the
// vote finds nothing.
TEST(DeskewSideVote, FourSidesAtOneAngle) {
    for (double degrees : {2.0, -6.3, 0.1}) {
        cv::Mat page(1200, 1000, CV_8UC1, cv::Scalar(255));
        Context k(page);
        double t = std::tan(degrees * kPi / 180);
        for (int side = 0; side < kSides; ++side) {
            deskew_margin& m = k.ctx->margins.side[side];
            m.count = 0;
            for (uint32_t i = 0; i < m.capacity && i < 900; ++i) {
                int32_t along = static_cast<int32_t>(i) + 50;
                double across = (side == 0 || side == 1 ? -t : t) * along;
                m.points[m.count++] = side < 2 ? deskew_point{int32_t(std::lround(100 + across)), along}
                                               : deskew_point{along, int32_t(std::lround(100 + across))};
            }
        }
        int32_t angle = 0, low = 0, high = 0, sides[kSides], confs[kSides];
        int32_t klass = getSkewAngleUsingQHT(k.ctx, &angle, &low, &high, sides, confs);
        if (std::fabs(degrees) <= 0.15) {
            EXPECT_EQ(klass, 0) << degrees;
            EXPECT_EQ(angle, 0) << degrees;
            EXPECT_EQ(sides[0], kLeftMarker);
            continue;
        }
        EXPECT_EQ(klass, 11000) << degrees;
        EXPECT_NEAR(angle, degrees * 100, 19) << degrees;
        for (int s = 0; s < kSides; ++s) {
            EXPECT_NEAR(sides[s], degrees * 100, 19) << s;
        }
    }
}

// Drawn lines at a known angle: the coarse path search steps to it.
TEST(DeskewPathSearch, LinesAtAKnownAngle) {
    for (double degrees : {3.0, -7.5, 12.0}) {
        cv::Mat page(1100, 1000, CV_8UC1, cv::Scalar(255));
        Context k(page);
        deskew_plane& e = k.ctx->gradient;
        cv::Mat edges(int(e.height), int(e.width), CV_8UC1, e.data, e.stride);
        edges.setTo(255);
        double t = std::tan(degrees * kPi / 180);
        for (int y0 = -400; y0 < 1500; y0 += 40) {
            cv::line(edges, cv::Point(0, y0), cv::Point(999, int(std::lround(y0 + 999 * t))), cv::Scalar(0),
                     1);
        }
        markNearEdges(e, k.ctx->near_edge);
        int32_t conf = 0;
        int32_t found = compute_skew_ePCP(k.ctx, e, &conf);
        EXPECT_NEAR(found, degrees * 100, 25) << degrees;
        EXPECT_GT(conf, 0);
        int32_t fine = compute_skew_ePCP_refine(k.ctx, e, &conf, int32_t(degrees * 100) - 40,
                                                int32_t(degrees * 100) + 40);
        EXPECT_NEAR(fine, degrees * 100, 25) << degrees;
    }
}

TEST(DeskewTextBlocks, CandidatesAndTheirConfidence) {
    float fill = 0;
    int32_t elongation = 0;
    EXPECT_FALSE(boundaryCandidate(10, 101, 1010, 300, &fill, &elongation));
    EXPECT_TRUE(boundaryCandidate(11, 101, 1111, 300, &fill, &elongation));
    EXPECT_FLOAT_EQ(fill, 1.0f);
    EXPECT_EQ(elongation, 9);
    EXPECT_TRUE(boundaryCandidate(101, 11, 600, 300, &fill, &elongation));  // fill 0.54
    EXPECT_FALSE(boundaryCandidate(101, 11, 555, 300, &fill, &elongation)); // fill below a half
    EXPECT_TRUE(boundaryCandidate(9, 76, 684, 100, &fill, &elongation));    // below 150 dpi: 8 and 75
    EXPECT_FALSE(boundaryCandidate(9, 76, 684, 150, &fill, &elongation));

    // Many candidates around a median: 0.975 when enough are elongated and full; 0.91 with fewer;
    // else their mean fill.
    std::vector<float> angles = {1.00f, 1.05f, 1.10f, 1.02f, 0.98f, 4.0f, -2.0f};
    std::vector<float> fills = {0.9f, 0.8f, 0.7f, 0.9f, 0.8f, 0.9f, 0.9f};
    std::vector<int32_t> elong = {7, 8, 9, 6, 10, 2, 2};
    float conf = 0;
    float median = skew_angle_with_confidence(7, angles.data(), fills.data(), elong.data(), &conf);
    EXPECT_FLOAT_EQ(median, 1.02f);
    EXPECT_FLOAT_EQ(conf, 0.975f);
    EXPECT_EQ(angles.front(), -2.0f); // sorted, fills along
    EXPECT_EQ(fills.front(), 0.9f);
    angles = {1.00f, 1.05f, 1.10f, 3.0f, 4.0f, -2.0f};
    fills = {0.7f, 0.7f, 0.7f, 0.9f, 0.9f, 0.5f};
    elong = {7, 8, 9, 2, 2, 2};
    median = skew_angle_with_confidence(6, angles.data(), fills.data(), elong.data(), &conf);
    EXPECT_FLOAT_EQ(median, 1.10f); // the two middle ones: equal fills, the upper one
    EXPECT_FLOAT_EQ(conf, 0.91f);
    angles = {1.0f, 2.0f, 3.0f, 4.0f};
    fills = {0.5f, 0.6f, 0.7f, 0.8f};
    elong = {7, 7, 7, 7};
    median = skew_angle_with_confidence(4, angles.data(), fills.data(), elong.data(), &conf);
    EXPECT_FLOAT_EQ(median, 3.0f); // the middle one with the larger fill
    EXPECT_FLOAT_EQ(conf, 0.7f);
}

// Blocks count by their length squared: one line outweighs the words around it, as the plain middle
// does when the lengths are equal.
TEST(DeskewTextBlocks, LongerBlocksCountMore) {
    struct Case {
        const char* what;
        std::vector<float> angles, lengths;
        float median;
    } cases[] = {
        {"five words at 0, two lines at 0.5",
         {0, 0, 0.5f, 0, 0, 0, 0.5f},
         {100, 100, 1000, 100, 100, 100, 1000},
         0.5f},
        {"one line of 290 against nine words of 100",
         {0.4f, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {290, 100, 100, 100, 100, 100, 100, 100, 100, 100},
         0.0f},
        {"one line of 300 against nine words of 100: a tie, equal fills, the upper one",
         {0.4f, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {300, 100, 100, 100, 100, 100, 100, 100, 100, 100},
         0.4f},
        {"equal lengths: the plain middle", {3, 1, 2, 5, 4}, {50, 50, 50, 50, 50}, 3.0f},
    };
    for (Case& c : cases) {
        int n = static_cast<int>(c.angles.size());
        std::vector<float> fills(c.angles.size(), 0.8f);
        std::vector<int32_t> elong(c.angles.size(), 6);
        float conf = 0;
        EXPECT_FLOAT_EQ(skew_angle_with_confidence(n, c.angles.data(), fills.data(), elong.data(), &conf,
                                                   c.lengths.data()),
                        c.median)
            << c.what;
    }
}

// Word-sized blocks of a page turned by a few tenths of a degree: the widening squares their outlines
// off to the pixel grid, their own edges keep the skew. Upright blocks measure 0 exactly.
TEST(DeskewTextBlocks, WordSizedBlocksShowTheSkew) {
    for (double degrees : {0.0, 0.4, -0.6, 2.0, -3.0}) {
        cv::Mat page = WordPage(cv::Size(1600, 2000), degrees, 7);
        Context k(page);
        int32_t angle = 0, conf = 0;
        lib_deskew_using_content_boundary(k.ctx, &k.input, &angle, &conf, 300);
        if (degrees == 0) {
            EXPECT_EQ(angle, 0);
        } else {
            EXPECT_NEAR(angle, degrees * 100, 10) << degrees;
        }
        EXPECT_GT(conf, 90) << degrees;
    }
}

deskew_estimates Estimates(int32_t q, int32_t k, int32_t p, int32_t c, int32_t a, int32_t cb) {
    deskew_estimates e{};
    e.side_vote = q;
    e.side_class = k;
    e.path = p;
    e.path_confidence = c;
    e.boundary = a;
    e.boundary_confidence = cb;
    for (int s = 0; s < kSides; ++s) {
        e.side_angles[s] = q == 0 ? 111111111 * (s + 1) : q;
        e.side_confidences[s] = q == 0 ? 0 : 70;
    }
    return e;
}

TEST(DeskewDecision, TheChoiceAmongTheEstimates) {
    struct Case {
        const char* what;
        deskew_estimates e;
        int32_t chosen;
    } cases[] = {
        {"confident blocks override", Estimates(300, 11000, 280, 100, 320, 97), 320},
        {"confident blocks override a weaker side vote", Estimates(300, 6666, 100, 100, 500, 97), 500},
        {"confident blocks that sides and paths contradict", Estimates(-89, 11000, -48, 80, 0, 97), -89},
        {"blocks near the side vote", Estimates(300, 11000, 100, 100, 330, 91), 330},
        {"less sure blocks near the side vote", Estimates(300, 11000, 100, 100, 330, 85), 300},
        {"blocks near the paths", Estimates(300, 10000, 500, 100, 520, 85), 500},
        {"blocks near nothing, four sides agree", Estimates(300, 11000, 100, 100, 700, 92), 300},
        {"four sides agree", Estimates(300, 11000, 100, 100, 700, 50), 300},
        {"no side, no blocks", Estimates(0, 0, 37, 100, 0, 0), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooseSkewAngle(c.e), c.chosen) << c.what;
    }
}

// Pages higher than 3,510 pixels are measured on a copy 2,340 rows high; the region keeps the page's
// own size.
TEST(DeskewEntry, TallPagesAreMeasuredReducedAndReportedWhole) {
    for (cv::Size size : {cv::Size(2481, 3511), cv::Size(1200, 1600)}) {
        cv::Mat page = WordPage(size, 3.0, 7);
        auto area = std::make_unique<multipleObjectRegions>();
        skew_detection_process(page, area.get());
        ASSERT_EQ(area->count, 1);
        const singleObjectRegion& r = area->regions[0];
        EXPECT_EQ(r.width, size.width);
        EXPECT_EQ(r.height, size.height);
        EXPECT_EQ(r.corners[2], cv::Point(size.width - 1, size.height - 1));
        EXPECT_EQ(r.outlineCount, 4);
        EXPECT_NEAR(r.angle, 3.0, 0.5) << size;
        // The angle is the library's, in hundredths divided by 100.
        EXPECT_DOUBLE_EQ(r.angle * 100, std::round(r.angle * 100));
    }
}

// Pages of any shape are measured without reading outside them; too small to hold edges, they are 0.
TEST(DeskewEntry, TinyAndThinPages) {
    for (cv::Size size : {cv::Size(1, 1), cv::Size(2, 3), cv::Size(7, 7), cv::Size(30, 5), cv::Size(5, 3000),
                          cv::Size(4000, 3), cv::Size(41, 60)}) {
        for (int channels : {1, 3}) {
            cv::Mat page(size, CV_8UC(channels));
            cv::RNG(1).fill(page, cv::RNG::UNIFORM, 0, 256);
            DeSkewResult r{123};
            DeSkew_findDocumentSkewAngle(page, &r);
            EXPECT_LE(std::fabs(r.angle), 15) << size << " " << channels;
        }
    }
    DeSkewResult r{123};
    DeSkew_findDocumentSkewAngle(cv::Mat(3, 3, CV_8UC1, cv::Scalar(255)), &r);
    EXPECT_EQ(r.angle, 0);
}

// A stage's counter over three measures that began 5, 1 and 3 ms of processor time ago: counted
// three times, 9 ms in all, 5 at most and 1 at least (each plus the little the call itself takes).
TEST(DeskewProfile, CountersOfAStage) {
    cv::Mat page(64, 64, CV_8UC1, cv::Scalar(255));
    Context k(page);
    init_profile_counters(k.block.data());
    for (int64_t ago : {5000, 1000, 3000}) {
        update_profile_counters(k.ctx, kStageSmooth, ProfileNow() - ago);
    }
    update_profile_counters(k.ctx, -1, 0);
    update_profile_counters(k.ctx, kProfileStages, 0);
    const int64_t slack = 2000;
    for (int i = 0; i < kProfileStages; ++i) {
        const deskew_profile_counter& c = k.ctx->profile[i];
        if (i != kStageSmooth) {
            EXPECT_EQ(c.count + c.total_us + c.max_us + c.min_us, 0) << i;
            continue;
        }
        EXPECT_EQ(c.count, 3u);
        EXPECT_GE(c.total_us, 9000);
        EXPECT_LE(c.total_us, 9000 + slack);
        EXPECT_GE(c.max_us, 5000);
        EXPECT_LE(c.max_us, 5000 + slack);
        EXPECT_GE(c.min_us, 1000);
        EXPECT_LE(c.min_us, 1000 + slack);
    }
}

// Counters set by hand and the report written out by hand: each stage's count, then its total,
// largest and smallest time doubled, in columns of 6, 6, 10, 10 and 10; then the doubled sum of
// preprocessing (stage 7) and detection (stage 8), which hold the other stages.
TEST(DeskewProfile, TimingReport) {
    cv::Mat page(64, 64, CV_8UC1, cv::Scalar(255));
    Context k(page);
    init_profile_counters(k.block.data());
    for (int i = 0; i < kProfileStages; ++i) {
        k.ctx->profile[i] = deskew_profile_counter{uint32_t(i), 100 * i + 7, i, 10 * i};
    }
    k.ctx->profile[kStageDetect] = deskew_profile_counter{2, 123456, 61000, 62456};
    testing::internal::CaptureStdout();
    print_profile_counters(k.block.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Index Count Total(us)   Max(us)   Min(us)\n"
                                                      "     0      0         14          0          0\n"
                                                      "     1      1        214         20          2\n"
                                                      "     2      2        414         40          4\n"
                                                      "     3      3        614         60          6\n"
                                                      "     4      4        814         80          8\n"
                                                      "     5      5       1014        100         10\n"
                                                      "     6      6       1214        120         12\n"
                                                      "     7      7       1414        140         14\n"
                                                      "     8      2     246912     124912     122000\n"
                                                      "     9      9       1814        180         18\n"
                                                      "Deskew Profiling time 248326 usec\n");
}

// A measured page: every stage once but the frame's, which this path never runs; the stages of
// preprocessing lie inside its measure and those of detection inside its, one processor clock for
// all, so their times add up to no more than the whole.
TEST(DeskewProfile, MeasuredStagesLieInsideTheirWhole) {
    cv::Mat page = WordPage(cv::Size(1000, 1300), -2.0, 9);
    Context k(page);
    init_profile_counters(k.block.data());
    k.Process();
    const deskew_profile_counter* c = k.ctx->profile;
    for (int i = 0; i < kProfileStages; ++i) {
        EXPECT_EQ(c[i].count, i == kStageFrame ? 0u : 1u) << i;
        EXPECT_EQ(c[i].min_us, c[i].total_us) << i;
        EXPECT_EQ(c[i].max_us, c[i].total_us) << i;
        EXPECT_GE(c[i].total_us, 0) << i;
    }
    EXPECT_LE(c[kStageDownSample].total_us + c[kStageSmooth].total_us + c[kStageBinarize].total_us +
                  c[kStageMargins].total_us,
              c[kStagePreprocess].total_us);
    EXPECT_LE(c[kStageSideVote].total_us + c[kStagePathSearch].total_us + c[kStageContentBoundary].total_us,
              c[kStageDetect].total_us);
}

} // namespace
