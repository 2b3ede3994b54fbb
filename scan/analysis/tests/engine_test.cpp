// The region analysis engine: the sharpening filter against its rule written out pixel by pixel,
// the tag masks, the errors, and how detector records become regions.

#include "synthetic_scan.h"

#include <CVSSLAnalysis.h>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace QVCREGIONANALYSIS;

namespace {

// ---- the sharpening rule, one pixel at a time ----

int Gamma(int v) {
    return v == 0 ? 0 : static_cast<int>(std::pow(v / 256.0, 2.2) * 256 + 0.5);
}

// The filtered byte of channel c at (x, y), or -1 inside a 2 x 2 corner block (not filtered).
int SharpenedByRule(const cv::Mat& img, int x, int y, int c) {
    int w = img.cols, h = img.rows, ch = img.channels();
    bool edgeRow = y < 2 || y >= h - 2;
    bool edgeCol = x < 2 || x >= w - 2;
    if (edgeRow && edgeCol) {
        return -1;
    }
    int r0 = y < 2 ? y : y - 2, r1 = y >= h - 2 ? y : y + 2;
    int c0 = x < 2 ? x : x - 2, c1 = x >= w - 2 ? x : x + 2;
    int centre = Gamma(img.ptr<unsigned char>(y)[x * ch + c]);
    int others = 0, present = 0;
    for (int yy = r0; yy <= r1; ++yy) {
        for (int xx = c0; xx <= c1; ++xx) {
            ++present;
            if (yy != y || xx != x) {
                others += Gamma(img.ptr<unsigned char>(yy)[xx * ch + c]);
            }
        }
    }
    int missing = 25 - present;
    int sum = 662 * centre - 25 * others - 25 * missing * Gamma(255);
    int result = static_cast<int>(sum / 25.0 + 0.5);
    return std::clamp(result, 0, 255);
}

tagBITMAPINFOHEADER HeaderFor(const cv::Mat& img) {
    tagBITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = img.cols;
    h.biHeight = img.rows;
    h.biPlanes = 1;
    h.biBitCount = static_cast<int16_t>(8 * img.channels());
    h.biSizeImage = static_cast<long>(img.step * img.rows);
    h.biXPelsPerMeter = h.biYPelsPerMeter = 11811;
    return h;
}

// An image whose rows are padded to a multiple of 4 bytes, as a bitmap's are.
cv::Mat Padded(const cv::Mat& src, cv::Mat& storage) {
    size_t row = src.cols * src.elemSize();
    size_t stride = (row + 3) & ~size_t(3);
    storage = cv::Mat::zeros(src.rows, static_cast<int>(stride), CV_8UC1);
    cv::Mat view(src.rows, src.cols, src.type(), storage.data, stride);
    src.copyTo(view);
    return view;
}

TEST(HighBoost, EveryPixelFollowsTheRule) {
    cv::RNG rng(5);
    for (cv::Size size : {cv::Size(37, 23), cv::Size(5, 5), cv::Size(6, 9), cv::Size(211, 64)}) {
        for (int channels : {3, 1}) {
            cv::Mat src(size, CV_8UC(channels));
            rng.fill(src, cv::RNG::UNIFORM, 0, 256);
            // A flat bright block and a dark one, where clamping matters.
            src(cv::Rect(0, 0, std::min(4, size.width), std::min(4, size.height)))
                .setTo(cv::Scalar::all(240));
            cv::Mat storage;
            cv::Mat img = Padded(src, storage);
            std::unique_ptr<unsigned char[]> out(HighBoost(HeaderFor(img), img.data));
            ASSERT_NE(out, nullptr);
            cv::Mat got(img.rows, img.cols, img.type(), out.get(), img.step);
            int wrong = 0;
            for (int y = 0; y < img.rows; ++y) {
                for (int x = 0; x < img.cols; ++x) {
                    for (int c = 0; c < channels; ++c) {
                        size_t at = y * img.step + x * channels + c;
                        int expected = at < 8 ? 0xFF : SharpenedByRule(img, x, y, c);
                        if (expected >= 0 && got.ptr<unsigned char>(y)[x * channels + c] != expected &&
                            wrong++ < 5) {
                            ADD_FAILURE()
                                << size << " channels " << channels << " at (" << x << ", " << y << ") c "
                                << c << ": " << int(got.ptr<unsigned char>(y)[x * channels + c])
                                << " instead of " << expected;
                        }
                    }
                }
            }
            EXPECT_EQ(wrong, 0) << size << " channels " << channels;
        }
    }
}

TEST(HighBoost, GammaTableAndFlatAreas) {
    EXPECT_EQ(Gamma(255), 254);
    // A flat area of value v becomes about 2.48 x L(v).
    for (int v : {30, 60, 100}) {
        cv::Mat src(12, 12, CV_8UC3, cv::Scalar::all(v));
        std::unique_ptr<unsigned char[]> out(HighBoost(HeaderFor(src), src.data));
        ASSERT_NE(out, nullptr);
        int inner = out[6 * src.step + 6 * 3];
        EXPECT_NEAR(inner, 2.48 * Gamma(v), 1.0) << v;
    }
}

TEST(HighBoost, UnusableHeadersGiveNoCopy) {
    cv::Mat src(8, 8, CV_8UC3, cv::Scalar::all(1));
    tagBITMAPINFOHEADER h = HeaderFor(src);
    EXPECT_EQ(HighBoost(h, nullptr), nullptr);
    h.biSizeImage = 8 * 20; // rows shorter than their pixels
    EXPECT_EQ(HighBoost(h, src.data), nullptr);
}

// ---- tags ----

struct TagsState {
    TagsState()
        : configured(CRegionAnalysisAPI::m_configured.load()), tags(CRegionAnalysisAPI::m_Tags.load()) {}
    ~TagsState() {
        CRegionAnalysisAPI::m_configured.store(configured);
        CRegionAnalysisAPI::m_Tags.store(tags);
    }
    bool configured;
    QVCRA_Tags tags;
};

TEST(RegionAnalysisEngine, TagMasksBeforeAndAfterConfiguration) {
    TagsState saved;
    // As the library starts: only rotated rectangles of photos.
    CRegionAnalysisAPI::m_configured.store(false);
    CRegionAnalysisAPI::m_Tags.store(QVCRA_Tags{1, 2});
    CVSSLAnalysis engine(1);
    EXPECT_TRUE(engine.PropertyValid({1, 2}));
    EXPECT_FALSE(engine.PropertyValid({2, 16}));
    EXPECT_FALSE(engine.PropertyValid({1, 4}));

    CRegionAnalysisAPI::ConfigureUsage();
    EXPECT_TRUE(CRegionAnalysisAPI::m_configured.load());
    QVCRA_Tags now = CRegionAnalysisAPI::m_Tags.load();
    EXPECT_EQ(now.outputKind, 3);
    EXPECT_EQ(now.algorithm, 30);
    struct Case {
        QVCRA_Tags tags;
        bool valid;
    } cases[] = {
        {{1, 1}, false},  {{2, 16}, true}, {{1, 2}, true},   {{1, 4}, true},     {{1, 8}, true},
        {{1, 6}, true},   {{4, 2}, false}, {{3, 2}, true},   {{0, 2}, false},    {{1, 0}, false},
        {{1, 33}, false}, {{1, 34}, true}, {{1, 32}, false}, {{255, 255}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(engine.PropertyValid(c.tags), c.valid)
            << int(c.tags.outputKind) << "," << int(c.tags.algorithm);
    }
    // Later calls change nothing.
    CRegionAnalysisAPI::m_Tags.store(QVCRA_Tags{1, 2});
    CRegionAnalysisAPI::ConfigureUsage();
    EXPECT_EQ(CRegionAnalysisAPI::m_Tags.load().algorithm, 2);
    EXPECT_EQ(CRegionAnalysisAPI::m_analysisEngineName, L"CVSSLAnalysis");
}

std::string ErrorOf(CVSSLAnalysis& engine, tagBITMAPINFOHEADER h, unsigned char* pixels, QVCRA_Tags tags) {
    try {
        std::unique_ptr<CRegionAnalysisRegionList> list(engine.FindRegions(h, pixels, tags));
    } catch (const std::logic_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(RegionAnalysisEngine, ErrorsCarryTheEngineMessages) {
    CRegionAnalysisAPI::ConfigureUsage();
    CVSSLAnalysis engine(1);
    cv::Mat page(40, 30, CV_8UC3, cv::Scalar::all(230));
    tagBITMAPINFOHEADER h = HeaderFor(page);
    EXPECT_EQ(ErrorOf(engine, h, page.data, {1, 1}), "\nTag is invalid");

    tagBITMAPINFOHEADER odd = h;
    odd.biSizeImage = 94 * 40; // a stride of 94 bytes
    std::vector<unsigned char> wide(94 * 40, 230);
    EXPECT_EQ(ErrorOf(engine, odd, wide.data(), {1, 2}), "\nBitmap padded width not multiple of 4");

    struct Case {
        const char* what;
        long width, height;
        int bits;
        long imageSize;
    } bad[] = {
        {"no columns", 0, 40, 24, 90 * 40},
        {"no rows", 30, 0, 24, 90},
        {"rows shorter than their pixels", 30, 40, 24, 88 * 40},
        {"16-bit pixels", 30, 40, 16, 60 * 40},
        {"wider than positions can hold", 40000, 1, 24, 120000},
    };
    for (const Case& c : bad) {
        tagBITMAPINFOHEADER b = h;
        b.biWidth = c.width;
        b.biHeight = c.height;
        b.biBitCount = static_cast<int16_t>(c.bits);
        b.biSizeImage = c.imageSize;
        EXPECT_EQ(ErrorOf(engine, b, page.data, {1, 2}), "\nBitmap header is invalid") << c.what;
    }
    EXPECT_EQ(ErrorOf(engine, h, nullptr, {1, 2}), "\nBitmap header is invalid");
}

TEST(RegionAnalysisEngine, SeveralAlgorithmBitsGiveAnEmptyListOfTheEngine) {
    CRegionAnalysisAPI::ConfigureUsage();
    CVSSLAnalysis engine(7);
    cv::Mat page(40, 32, CV_8UC3, cv::Scalar::all(230));
    QVCRA_Tags tags{1, 6};
    std::unique_ptr<CRegionAnalysisRegionList> list(engine.FindRegions(HeaderFor(page), page.data, tags));
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->empty());
    EXPECT_EQ(list->Value(), 7u);
    EXPECT_EQ(engine.ClassifyImage(HeaderFor(page), page.data), 2);
}

TEST(RegionAnalysisEngine, ClipRectBound) {
    struct Case {
        double in[4];
        double out[4];
    } cases[] = {
        {{-3, -1, 120, 90}, {0, 0, 99, 49}},
        {{10, 20, 30, 40}, {10, 20, 30, 40}},
        {{100, 50, 200, 60}, {99, 49, 99, 49}},
        {{0.5, 48.5, 99.5, 49}, {0.5, 48.5, 99, 49}},
    };
    for (const Case& c : cases) {
        double l = c.in[0], t = c.in[1], r = c.in[2], b = c.in[3];
        clipRectBound(100, 50, l, t, r, b);
        EXPECT_EQ(l, c.out[0]);
        EXPECT_EQ(t, c.out[1]);
        EXPECT_EQ(r, c.out[2]);
        EXPECT_EQ(b, c.out[3]);
    }
}

TEST(RegionAnalysisEngine, PluginManagerAnswersANewEngineForAnyLookup) {
    QVCRegionAnalysisPluginManager manager;
    manager.FindAndLoadAllPlugins(L"/nowhere");
    QVCRA_Tags tags{2, 16};
    CRegionAnalysisAPI* a = manager.GetAnalysisEngine(L"AnyName");
    CRegionAnalysisAPI* b = manager.GetAnalysisEngine(tags);
    ASSERT_NE(dynamic_cast<CVSSLAnalysis*>(a), nullptr);
    ASSERT_NE(dynamic_cast<CVSSLAnalysis*>(b), nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->Value(), 1u);
    manager.DestroyObject(a);
    manager.DestroyObject(b);
    CRegionAnalysisObject::ObjectDestructor(nullptr);
}

// ---- records into regions ----

std::unique_ptr<CRegionAnalysisRegionList> Find(const cv::Mat& page, QVCRA_Tags tags) {
    CRegionAnalysisAPI::ConfigureUsage();
    CVSSLAnalysis engine(1);
    cv::Mat storage;
    cv::Mat img = Padded(page, storage);
    return std::unique_ptr<CRegionAnalysisRegionList>(engine.FindRegions(HeaderFor(img), img.data, tags));
}

TEST(RegionAnalysisEngine, PolygonRegionsCloseTheirOutlineAndKeepTheBox) {
    SyntheticScan scan = MakeScan(cv::Size(600, 500), {{{300, 250}, {240, 160}, 0}}, 3);
    auto list = Find(scan.image, {2, 16});
    ASSERT_EQ(list->size(), 1u);
    const QVCRegion& r = list->front();
    // The upright photo's outline: its four corners, then the first again.
    ASSERT_EQ(r.points.size(), 5u);
    EXPECT_EQ(r.points.front().x, r.points.back().x);
    EXPECT_EQ(r.points.front().y, r.points.back().y);
    EXPECT_EQ(r.angle, 0);
    EXPECT_NEAR(r.left, 180, 2);
    EXPECT_NEAR(r.right, 419, 2);
    EXPECT_NEAR(r.top, 170, 2);
    EXPECT_NEAR(r.bottom, 329, 2);
    for (const QVCPoint& p : r.points) {
        EXPECT_TRUE(p.x == r.left || p.x == r.right) << p.x;
        EXPECT_TRUE(p.y == r.top || p.y == r.bottom) << p.y;
    }
}

TEST(RegionAnalysisEngine, RotatedRectanglesComeWithinAQuarterTurnAndInsideThePage) {
    // Turned 60 degrees counter-clockwise, a photo's rectangle has the angle -60, reported as 30; turned
    // 50 degrees clockwise, -40 (from the rectangle search's -90..0). The third photo reaches past the
    // page's right and bottom edges: what is left of it still lies inside the page.
    std::vector<TruePhoto> photos = {
        {{200, 200}, {200, 120}, 60}, {{560, 220}, {220, 140}, -50}, {{700, 560}, {260, 200}, 20}};
    SyntheticScan scan = MakeScan(cv::Size(760, 620), photos, 11);
    auto list = Find(scan.image, {1, 2});
    ASSERT_EQ(list->size(), 3u);
    std::vector<double> angles;
    for (const QVCRegion& r : *list) {
        if (r.top < 400) {
            angles.push_back(r.angle); // the third photo, cut by the page's edges, is no rectangle
        }
        EXPECT_GE(r.angle, -45);
        EXPECT_LE(r.angle, 45);
        ASSERT_EQ(r.points.size(), 5u);
        EXPECT_EQ(r.points[0].x, r.points[4].x);
        EXPECT_GE(r.left, 0);
        EXPECT_GE(r.top, 0);
        EXPECT_LE(r.right, 759);
        EXPECT_LE(r.bottom, 619);
    }
    std::sort(angles.begin(), angles.end());
    ASSERT_EQ(angles.size(), 2u);
    EXPECT_NEAR(angles[0], -40, 0.5);
    EXPECT_NEAR(angles[1], 30, 0.5);
}

TEST(RegionAnalysisEngine, SkewAndCardAlgorithmsReportTheWholePage) {
    cv::Mat page(120, 200, CV_8UC3, cv::Scalar::all(240));
    auto skew = Find(page, {1, 4});
    ASSERT_EQ(skew->size(), 1u);
    const QVCRegion& s = skew->front();
    EXPECT_EQ(s.left, 0);
    EXPECT_EQ(s.top, 0);
    EXPECT_EQ(s.right, 199);
    EXPECT_EQ(s.bottom, 119);
    EXPECT_EQ(s.points.size(), 5u);
    EXPECT_EQ(s.angle, 0);

    // A card record is (0, 0, width, height) with its corners on the far edges: the box is clamped
    // into the page, the outline is not.
    auto cards = Find(page, {1, 8});
    ASSERT_EQ(cards->size(), 1u);
    const QVCRegion& c = cards->front();
    EXPECT_EQ(c.right, 199);
    EXPECT_EQ(c.bottom, 119);
    ASSERT_EQ(c.points.size(), 5u);
    EXPECT_EQ(c.points[2].x, 200);
    EXPECT_EQ(c.points[2].y, 120);
}

} // namespace
