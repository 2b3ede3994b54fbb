// The region analysis engine: the sharpening filter against OpenCV's filter and hand-worked pages,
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

// ---- the sharpening filter ----

// The filter works on gamma-mapped bytes, L(v) = round(256 (v / 256)^2.2): the table made with
// OpenCV's pow. By hand: L(30) = 2, L(60) = 11, L(100) = 32, L(167) = 100, L(255) = 254.
cv::Mat GammaTable() {
    cv::Mat levels(1, 256, CV_64F);
    for (int v = 0; v < 256; ++v) {
        levels.at<double>(v) = v / 256.0;
    }
    cv::Mat curve;
    cv::pow(levels, 2.2, curve);
    cv::Mat table(1, 256, CV_8U);
    for (int v = 0; v < 256; ++v) {
        table.at<unsigned char>(v) =
            cv::saturate_cast<unsigned char>(std::floor(curve.at<double>(v) * 256 + 0.5));
    }
    table.at<unsigned char>(0) = 0;
    return table;
}

// Away from the edges each byte is (662 L(centre) - 25 x the other 24 of its 5 x 5 window) / 25,
// rounded and clamped: OpenCV's correlation of the gamma-mapped image with that kernel.
cv::Mat SharpenedByOpenCV(const cv::Mat& img) {
    cv::Mat mapped, wide, filtered;
    cv::LUT(img, GammaTable(), mapped);
    mapped.convertTo(wide, CV_64F);
    cv::Mat kernel(5, 5, CV_64F, cv::Scalar(-25));
    kernel.at<double>(2, 2) = 662;
    cv::filter2D(wide, filtered, CV_64F, kernel, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
    cv::Mat out(img.size(), img.type());
    const int n = img.cols * img.channels();
    for (int y = 0; y < img.rows; ++y) {
        for (int i = 0; i < n; ++i) {
            out.ptr<unsigned char>(y)[i] =
                cv::saturate_cast<unsigned char>(std::floor(filtered.ptr<double>(y)[i] / 25 + 0.5));
        }
    }
    return out;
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

TEST(HighBoost, InnerPixelsAreOpenCVsFilterOfTheGammaMappedImage) {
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
            const cv::Mat expected = SharpenedByOpenCV(src);
            int wrong = 0;
            for (int y = 2; y < img.rows - 2; ++y) {
                for (int x = 2; x < img.cols - 2; ++x) {
                    for (int c = 0; c < channels; ++c) {
                        const int g = got.ptr<unsigned char>(y)[x * channels + c];
                        const int e = expected.ptr<unsigned char>(y)[x * channels + c];
                        if (g != e && wrong++ < 5) {
                            ADD_FAILURE() << size << " channels " << channels << " at (" << x << ", " << y
                                          << ") c " << c << ": " << g << " instead of " << e;
                        }
                    }
                }
            }
            EXPECT_EQ(wrong, 0) << size << " channels " << channels;
            // The first 8 bytes mark the copy as filtered.
            for (int i = 0; i < 8; ++i) {
                EXPECT_EQ(out[i], 0xFF) << i;
            }
        }
    }
}

// Worked by hand on a black 12 x 6 page with two pixels of 167 (L = 100), one at an edge and one
// next to it inwards. In the two rows and columns at an edge the window keeps only the centre's
// side, three rows (or columns), and the ten pixels it drops count as white (L(255) = 254 each):
// for a centre with L = 100,
//   (662 x 100 - 25 x (the others kept) - 25 x 10 x 254) / 25 = 108 - (the others kept).
// Row 5 keeps rows 3 to 5, so (6, 5) sees (6, 4): 108 - 100 = 8; row 4 keeps rows 2 to 4, so (6, 4)
// does not see (6, 5): 108. The other edges alike. Inside, a black centre comes out black. (On the
// top edge the pair lies past the copy's first 8 bytes, which mark it as filtered.)
TEST(HighBoost, EdgeRowsAndColumnsCountWhatTheyDropAsWhite) {
    struct Edge {
        const char* name;
        cv::Point edge, inward;
    };
    const Edge edges[] = {{"top", {9, 0}, {9, 1}},
                          {"bottom", {6, 5}, {6, 4}},
                          {"left", {0, 2}, {1, 2}},
                          {"right", {11, 3}, {10, 3}}};
    // In three channels the pixels are 167 in the last channel only; the other channels stay black.
    for (int channels : {1, 3}) {
        for (const Edge& e : edges) {
            cv::Mat src(6, 12, CV_8UC(channels), cv::Scalar::all(0));
            auto byte = [channels](cv::Mat& m, cv::Point p, int c) -> unsigned char& {
                return m.ptr<unsigned char>(p.y)[p.x * channels + c];
            };
            byte(src, e.edge, channels - 1) = 167;
            byte(src, e.inward, channels - 1) = 167;
            cv::Mat storage;
            cv::Mat img = Padded(src, storage);
            std::unique_ptr<unsigned char[]> out(HighBoost(HeaderFor(img), img.data));
            ASSERT_NE(out, nullptr);
            cv::Mat got(img.rows, img.cols, img.type(), out.get(), img.step);
            for (int c = 0; c < channels; ++c) {
                const bool lit = c == channels - 1;
                SCOPED_TRACE(testing::Message() << channels << " channels, " << e.name << " edge, c " << c);
                EXPECT_EQ(int(byte(got, e.edge, c)), lit ? 8 : 0);
                EXPECT_EQ(int(byte(got, e.inward, c)), lit ? 108 : 0);
                EXPECT_EQ(int(byte(got, cv::Point(5, 2), c)), 0);
                EXPECT_EQ(int(byte(got, cv::Point(6, 3), c)), 0);
            }
        }
    }
}

// A flat area of value v: (662 - 24 x 25) L(v) / 25 = 2.48 L(v), so 30, 60 and 100 (L = 2, 11 and
// 32) become 5, 27 and 79.
TEST(HighBoost, FlatAreas) {
    for (auto [v, boosted] : {std::pair{30, 5}, std::pair{60, 27}, std::pair{100, 79}}) {
        cv::Mat src(12, 12, CV_8UC3, cv::Scalar::all(v));
        std::unique_ptr<unsigned char[]> out(HighBoost(HeaderFor(src), src.data));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(int(out[6 * src.step + 6 * 3]), boosted) << v;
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
