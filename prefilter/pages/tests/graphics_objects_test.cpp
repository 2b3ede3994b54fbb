// Graphic objects on their own: path construction and areas, stroke widening, clipping and the
// cached area, image areas and resolutions, shading areas, and the hand-over by kind.

#include "APDFGraphicObject.h"
#include "APDFTextTracker.h"
#include "APDFXObject.h"
#include "AQVException.h"
#include "engine_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace {

const double kNoPoint = std::numeric_limits<double>::infinity();

void ExpectRect(const CGRect& r, double x, double y, double w, double h) {
    EXPECT_NEAR(r.origin.x, x, 1e-9);
    EXPECT_NEAR(r.origin.y, y, 1e-9);
    EXPECT_NEAR(r.size.width, w, 1e-9);
    EXPECT_NEAR(r.size.height, h, 1e-9);
}

APDFColorValue Gray(double value) {
    return APDFColorValue(1, &value, 1.0);
}

// A path of straight lines: "M x y" moves, "L x y" draws, "H" closes.
APDFAutoType<APDFPathObject> Path(std::initializer_list<std::pair<char, CGPoint>> steps) {
    APDFAutoType<APDFPathObject> path = APDFAutoType<APDFPathObject>::Create();
    for (const auto& [op, point] : steps) {
        if (op == 'M')
            path->MoveTo(point);
        else if (op == 'L')
            path->LineTo(point);
        else
            path->ClosePath();
    }
    return path;
}

TEST(GraphicObjects, PathAreasByPainting) {
    // The corner path of the documented example under the identity and the initial (infinite) clip.
    const auto corner = [] { return Path({{'M', {0, 0}}, {'L', {100, 0}}, {'L', {100, 100}}}); };
    APDFAutoType<APDFPathObject> filled = corner();
    filled->SetFillColor(Gray(0));
    filled->SetClipArea(APDFInfiniteArea::Create());
    ExpectRect(filled->GetArea()->GetBounds(), 0, 0, 100, 100);
    EXPECT_EQ(filled->GetArea()->GetParts().size(), 1u);

    // Stroked: the two segments' rectangles, each widened by half the line width on every side.
    APDFAutoType<APDFPathObject> stroked = corner();
    stroked->SetStrokeColor(Gray(0));
    stroked->SetLineWidth(1);
    stroked->SetClipArea(APDFInfiniteArea::Create());
    const APDFAreaList parts = stroked->GetArea()->GetParts();
    ASSERT_EQ(parts.size(), 2u);
    ExpectRect(parts[0]->GetBounds(), -0.5, -0.5, 101, 1);
    ExpectRect(parts[1]->GetBounds(), 99.5, -0.5, 1, 101);
    // So a point inside the corner's box but away from both lines is not covered.
    EXPECT_FALSE(stroked->GetArea()->IntersectsRect(CGRectMake(40, 40, 10, 10), 0));
    EXPECT_TRUE(filled->GetArea()->IntersectsRect(CGRectMake(40, 40, 10, 10), 0));
    EXPECT_TRUE(stroked->HasStrokeColor());
    EXPECT_FALSE(stroked->HasFillColor());

    // One segment: its own rectangle, whatever the painting.
    for (bool fill : {true, false}) {
        APDFAutoType<APDFPathObject> line = Path({{'M', {10, 20}}, {'L', {30, 60}}});
        if (fill)
            line->SetFillColor(Gray(0));
        ExpectRect(line->GetArea()->GetBounds(), 10, 20, 20, 40);
    }

    // A move and nothing else ("n"): the null rectangle through the matrix.
    APDFAutoType<APDFPathObject> empty = Path({{'M', {5, 5}}});
    empty->SetMatrix(APDFMatrix(2, 0, 0, 2, 10, 10));
    ASSERT_TRUE(empty->GetArea());
    EXPECT_TRUE(empty->GetArea()->IsNull());

    // Curves: the box of the control polygon, through the matrix.
    APDFAutoType<APDFPathObject> curve = APDFAutoType<APDFPathObject>::Create();
    curve->MoveTo(CGPointMake(0, 0));
    curve->CurveTo(CGPointMake(10, 40), CGPointMake(30, -20), CGPointMake(50, 0));
    curve->CurveToV(CGPointMake(60, 10), CGPointMake(70, 0));
    curve->CurveToY(CGPointMake(80, 30), CGPointMake(90, 0));
    curve->SetFillColor(Gray(0));
    curve->SetMatrix(APDFMatrix(1, 0, 0, 1, 100, 200));
    ExpectRect(curve->GetArea()->GetBounds(), 100, 180, 90, 60);
    ASSERT_EQ(curve->GetSegments().size(), 3u);
    // "v" starts from the current point, "y" ends on its end point.
    const auto* v = static_cast<APDFCurveSegment*>(curve->GetSegments()[1].Get());
    EXPECT_EQ(v->GetControlPoint1().x, 50);
    const auto* y = static_cast<APDFCurveSegment*>(curve->GetSegments()[2].Get());
    EXPECT_EQ(y->GetControlPoint2().x, 90);
}

TEST(GraphicObjects, AFilledPathCoversTheBoundsOfItsSegmentsAreas) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    const double big = 0x1p1000, bigger = 0x1p1001, max = std::numeric_limits<double>::max();
    std::vector<std::vector<CGPoint>> paths = {
        {{3, 4}, {10, 4}, {10, 9}, {3, 9}},
        {{nan, 4}, {10, nan}, {10, 9}},
        {{0, 0}, {nan, nan}, {5, 5}},
        {{0, 0}, {inf, 2}, {3, -inf}},
        // Around the magnitudes where lines of numbers take a shorter way, and negative zeros.
        {{-big, big}, {big, -big}, {0.1, 0.2}},
        {{-big, 1}, {bigger, 2}, {3, 4}},
        {{-max / 2, -max / 2}, {max / 2, max / 2}, {max, -max}},
        {{-1e308, -1e308}, {1e308, 1e308}, {1e308, -1e308}},
        {{-0.0, 0.0}, {0.0, -0.0}, {-0.0, 5}},
        // Ends that do not add back exactly (origin plus width).
        {{1e16, 0.1}, {1e16 + 2, 0.3}, {0.7, 1e-17}, {-3e15, 1e16 + 1}},
        {{1, 0}, {0x1p53 + 2, 0}, {1, 1}},
    };
    // Lines of random lengths and places, as a page's rectangles and polygons give them.
    uint64_t seed = 0x9e3779b97f4a7c15u;
    auto next = [&seed] {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return double(int64_t(seed >> 11) - (int64_t(1) << 52)) / double(uint64_t(1) << (seed % 60));
    };
    for (int i = 0; i < 200; ++i) {
        std::vector<CGPoint> points(2 + size_t(i % 6));
        for (CGPoint& point : points)
            point = CGPointMake(next(), next());
        paths.push_back(points);
    }
    for (const std::vector<CGPoint>& points : paths) {
        APDFAutoType<APDFPathObject> path = APDFAutoType<APDFPathObject>::Create();
        path->MoveTo(points[0]);
        for (size_t i = 1; i < points.size(); ++i)
            path->LineTo(points[i]);
        path->ClosePath();
        path->SetFillColor(Gray(0));
        // The rule: the box of a compound of the segments' areas, through the matrix.
        APDFAutoType<APDFCompoundArea> compound = APDFAutoType<APDFCompoundArea>::Create();
        for (const APDFAutoType<APDFSegment>& segment : path->GetSegments())
            compound->AddArea(segment->GetArea());
        APDFAutoType<APDFRectArea> box = APDFRectArea::Create(compound->GetBounds());
        box->Transform(path->GetMatrix());
        const CGRect expected = box->GetBounds(), got = path->GetArea()->GetBounds();
        const double e[4] = {expected.origin.x, expected.origin.y, expected.size.width, expected.size.height};
        const double g[4] = {got.origin.x, got.origin.y, got.size.width, got.size.height};
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(e[i] == g[i] || (std::isnan(e[i]) && std::isnan(g[i])))
                << i << ": " << e[i] << " " << g[i];
    }
}

TEST(GraphicObjects, ARectangleIsTheMoveLinesAndCloseOfItsCorners) {
    // "re" as its operators read: a move to (x, y), lines to (x + w, y), (x + w, y + h), (x, y + h)
    // and a close. Built both ways, the paths answer alike to the bit: segments, points and areas,
    // filled, stroked and both, under several matrices, alone, after an open subpath, twice and
    // followed by a line.
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    const double z = -0.0, big = 0x1p1000;
    const double rects[][4] = {{4, 4, 2, 1},
                               {0, 0, 2, 1},
                               {z, 3, 2, z},
                               {5, -7, -5, 7},
                               {1e16, 0.1, 3, 0.2},
                               {1, 1, 0x1p53 + 2, -0.3},
                               {-big, big, 2 * big, 1},
                               {nan, 1, 2, 3},
                               {1, inf, 2, 3},
                               {-1e308, 1e308, 1e308, -1e308}};
    const APDFMatrix matrices[] = {APDFMatrix(), APDFMatrix(1, z, z, 1, z, z),
                                   APDFMatrix(1, 0, 0, -1, 0, 383), APDFMatrix(0.24, 0, 0, 0.24, 12, 7)};
    auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b); };
    auto expectSameRect = [&](const CGRect& a, const CGRect& b) {
        EXPECT_TRUE(same(a.origin.x, b.origin.x) && same(a.origin.y, b.origin.y) &&
                    same(a.size.width, b.size.width) && same(a.size.height, b.size.height))
            << a.origin.x << " " << a.origin.y << " " << a.size.width << " " << a.size.height << " / "
            << b.origin.x << " " << b.origin.y << " " << b.size.width << " " << b.size.height;
    };
    enum Before { kNothing, kOpenSubpath, kRectangle };
    for (const auto& r : rects)
        for (const APDFMatrix& matrix : matrices)
            for (int paint = 0; paint < 3; ++paint)
                for (Before before : {kNothing, kOpenSubpath, kRectangle})
                    for (bool lineAfter : {false, true}) {
                        APDFAutoType<APDFPathObject> fast = APDFAutoType<APDFPathObject>::Create();
                        APDFAutoType<APDFPathObject> rule = APDFAutoType<APDFPathObject>::Create();
                        auto byRule = [&](double x, double y, double w, double h) {
                            rule->MoveTo(CGPointMake(x, y));
                            rule->LineTo(CGPointMake(x + w, y));
                            rule->LineTo(CGPointMake(x + w, y + h));
                            rule->LineTo(CGPointMake(x, y + h));
                            rule->ClosePath();
                        };
                        if (before == kOpenSubpath)
                            for (APDFPathObject* path : {fast.Get(), rule.Get()}) {
                                path->MoveTo(CGPointMake(-1, -2));
                                path->LineTo(CGPointMake(3, 9));
                            }
                        if (before == kRectangle) {
                            fast->AppendRectangle(2, 3, 4, 5);
                            byRule(2, 3, 4, 5);
                        }
                        fast->AppendRectangle(r[0], r[1], r[2], r[3]);
                        byRule(r[0], r[1], r[2], r[3]);
                        if (lineAfter)
                            for (APDFPathObject* path : {fast.Get(), rule.Get()})
                                path->LineTo(CGPointMake(7, -3));
                        for (APDFPathObject* path : {fast.Get(), rule.Get()}) {
                            if (paint != 1)
                                path->SetFillColor(Gray(0));
                            if (paint != 0) {
                                path->SetStrokeColor(Gray(0));
                                path->SetLineWidth(0.5);
                            }
                            path->SetMatrix(matrix);
                            path->SetClipArea(APDFInfiniteArea::Create());
                        }
                        EXPECT_TRUE(same(fast->GetCurrentPoint().x, rule->GetCurrentPoint().x) &&
                                    same(fast->GetCurrentPoint().y, rule->GetCurrentPoint().y));
                        EXPECT_TRUE(same(fast->GetSubpathStart().x, rule->GetSubpathStart().x) &&
                                    same(fast->GetSubpathStart().y, rule->GetSubpathStart().y));
                        ASSERT_TRUE(fast->GetArea() && rule->GetArea());
                        EXPECT_EQ(fast->GetArea()->IsNull(), rule->GetArea()->IsNull());
                        expectSameRect(fast->GetArea()->GetBounds(), rule->GetArea()->GetBounds());
                        ASSERT_EQ(fast->GetArea()->GetParts().size(), rule->GetArea()->GetParts().size());
                        for (size_t i = 0; i < fast->GetArea()->GetParts().size(); ++i)
                            expectSameRect(fast->GetArea()->GetParts()[i]->GetBounds(),
                                           rule->GetArea()->GetParts()[i]->GetBounds());
                        ASSERT_EQ(fast->GetSegmentCount(), rule->GetSegmentCount());
                        ASSERT_EQ(fast->GetSegments().size(), rule->GetSegments().size());
                        for (size_t i = 0; i < fast->GetSegments().size(); ++i) {
                            const auto* a = static_cast<APDFLineSegment*>(fast->GetSegments()[i].Get());
                            const auto* b = static_cast<APDFLineSegment*>(rule->GetSegments()[i].Get());
                            EXPECT_TRUE(same(a->GetStart().x, b->GetStart().x) &&
                                        same(a->GetStart().y, b->GetStart().y) &&
                                        same(a->GetEnd().x, b->GetEnd().x) &&
                                        same(a->GetEnd().y, b->GetEnd().y))
                                << i;
                        }
                    }
}

TEST(GraphicObjects, SubpathsCloseToTheirRecordedStart) {
    // A second move without a close keeps the first start.
    APDFAutoType<APDFPathObject> path =
        Path({{'M', {0, 0}}, {'L', {50, 50}}, {'M', {10, 10}}, {'L', {20, 20}}, {'H', {}}});
    ASSERT_EQ(path->GetSegments().size(), 3u);
    const auto* closing = static_cast<APDFLineSegment*>(path->GetSegments()[2].Get());
    EXPECT_EQ(closing->GetStart().x, 20);
    EXPECT_EQ(closing->GetEnd().x, 0);
    EXPECT_EQ(path->GetSubpathStart().x, kNoPoint);
    // A close with nothing drawn adds no segment; a start is only ever recorded by a move.
    APDFAutoType<APDFPathObject> lone = Path({{'M', {3, 3}}, {'H', {}}, {'H', {}}});
    EXPECT_TRUE(lone->GetSegments().empty());
    EXPECT_EQ(lone->GetCurrentPoint().x, 3);
}

TEST(GraphicObjects, AReleasedPathKeepsItsArea) {
    // Two subpaths filled: the box of both, made before the segments go and kept after.
    APDFAutoType<APDFPathObject> path =
        Path({{'M', {0, 0}}, {'L', {50, 40}}, {'M', {60, 10}}, {'L', {70, 90}}, {'H', {}}});
    path->SetFillColor(APDFColorValue::FromVector({0}, 1));
    path->ReleaseSegments();
    EXPECT_TRUE(path->GetSegments().empty());
    ASSERT_TRUE(path->GetArea());
    const CGRect box = path->GetArea()->GetBounds();
    EXPECT_EQ(box.origin.x, 0);
    EXPECT_EQ(box.origin.y, 0);
    EXPECT_EQ(box.size.width, 70);
    EXPECT_EQ(box.size.height, 90);
}

TEST(GraphicObjects, StrokeWideningUsesMagnitudesUnderAFlip) {
    // Line width 2 under (1 0 0 -1 0 0): the widening vector is (1, -1). Taken with its sign the
    // area would shrink vertically and a horizontal line would end up with a negative height; the
    // area grows by 1 on every side instead.
    APDFAutoType<APDFPathObject> line = Path({{'M', {0, 0}}, {'L', {100, 0}}});
    line->SetStrokeColor(Gray(0));
    line->SetLineWidth(2);
    line->SetMatrix(APDFMatrix(1, 0, 0, -1, 0, 0));
    ExpectRect(line->GetArea()->GetBounds(), -1, -1, 102, 2);
    EXPECT_FALSE(line->GetArea()->IsNull());
    // Rotated by 90 degrees the components swap and one is negative: still a widening.
    line->SetMatrix(APDFMatrix(0, 1, -1, 0, 0, 0));
    ExpectRect(line->GetArea()->GetBounds(), -1, -1, 2, 102);
}

TEST(GraphicObjects, TheCachedAreaFollowsTheSetters) {
    APDFAutoType<APDFPathObject> path = Path({{'M', {0, 0}}, {'L', {10, 0}}, {'L', {10, 10}}});
    path->SetFillColor(Gray(0));
    const APDFAutoType<APDFArea> first = path->GetArea();
    EXPECT_EQ(path->GetArea().Get(), first.Get()) << "computed once";
    // A line does not empty the cache, so the area stays until a setter runs.
    path->LineTo(CGPointMake(50, 50));
    EXPECT_EQ(path->GetArea().Get(), first.Get());
    const std::vector<std::function<void()>> setters = {
        [&] { path->SetMatrix(APDFMatrix(1, 0, 0, 1, 5, 5)); },
        [&] { path->SetLineWidth(3); },
        [&] { path->SetFillColor(Gray(0.5)); },
        [&] { path->SetStrokeColor(Gray(0.5)); },
        [&] { path->SetClipArea(APDFRectArea::Create(CGRectMake(0, 0, 20, 20))); },
        [&] { path->ResetArea(); },
    };
    for (size_t i = 0; i < setters.size(); ++i) {
        const APDFAutoType<APDFArea> before = path->GetArea();
        setters[i]();
        EXPECT_NE(path->GetArea().Get(), before.Get()) << "setter " << i;
    }
    // A move that records a subpath start empties it; one that only moves the current point does not.
    // (Holders keep the old areas alive, so a new one cannot take an old one's address.)
    APDFAutoType<APDFPathObject> moves = APDFAutoType<APDFPathObject>::Create();
    APDFAutoType<APDFArea> cached = moves->GetArea();
    moves->MoveTo(CGPointMake(1, 1));
    EXPECT_NE(moves->GetArea().Get(), cached.Get());
    cached = moves->GetArea();
    moves->MoveTo(CGPointMake(2, 2));
    EXPECT_EQ(moves->GetArea().Get(), cached.Get());
    // Names and the content leave it alone.
    cached = path->GetArea();
    path->SetFillColorSpaceName("CS0");
    path->SetStrokeColorSpaceName("CS1");
    path->SetContent(APDFAutoType<APDFDrawableContent>());
    EXPECT_EQ(path->GetArea().Get(), cached.Get());
}

TEST(GraphicObjects, TheClipCutsTheArea) {
    APDFAutoType<APDFPathObject> path = Path({{'M', {0, 0}}, {'L', {100, 0}}, {'L', {100, 100}}});
    path->SetFillColor(Gray(0));
    path->SetClipArea(APDFRectArea::Create(CGRectMake(50, 50, 100, 100)));
    ExpectRect(path->GetArea()->GetBounds(), 50, 50, 50, 50);
    // A clip that misses the object leaves a null area, which stages drop.
    path->SetClipArea(APDFRectArea::Create(CGRectMake(200, 200, 10, 10)));
    EXPECT_TRUE(path->GetArea()->IsNull());
    // The clip is cut after widening: the stroke sticks out of the path's box but not the clip's.
    APDFAutoType<APDFPathObject> line = Path({{'M', {0, 10}}, {'L', {100, 10}}});
    line->SetStrokeColor(Gray(0));
    line->SetLineWidth(10);
    line->SetClipArea(APDFRectArea::Create(CGRectMake(0, 0, 100, 12)));
    ExpectRect(line->GetArea()->GetBounds(), 0, 5, 100, 7);
}

TEST(GraphicObjects, ImageAreasAndResolutions) {
    enginetest::Objects objects({
        {1, enginetest::Stream("/Type /XObject /Subtype /Image /Width 300 /Height 150 /BitsPerComponent 8 "
                               "/ColorSpace /DeviceRGB",
                               std::string(300 * 150 * 3, '\x7f'))},
        {2, enginetest::Stream("/Type /XObject /Subtype /Image /Height 10", "x")},
    });
    APDFAutoType<APDFImage> image = APDFAutoType<APDFImage>::Create();
    ASSERT_TRUE(image->Init(objects.Value(1)));
    APDFAutoType<APDFImageObject> drawn = APDFAutoType<APDFImageObject>::Create();
    drawn->SetImage(image);

    struct Case {
        APDFMatrix matrix;
        double x, y;
    };
    const Case cases[] = {
        // The documented example: 300 x 150 pixels over 150 x 75 points is 144 pixels per inch.
        {APDFMatrix(150, 0, 0, 75, 0, 0), 144, 144},
        // Under the identity 72 whatever the size.
        {APDFMatrix(), 72, 72},
        // Turned a quarter and moved: the lengths of the unit square's sides count.
        {APDFMatrix(0, 150, -75, 0, 300, 10), 144, 144},
        // Mirrored and stretched across.
        {APDFMatrix(-300, 0, 0, 75, 400, 0), 72, 144},
        // Sheared: the side lengths are those of the slanted edges.
        {APDFMatrix(150, 0, 40, 30, 0, 0), 144, 150 * 72 / 50.0},
    };
    for (const Case& c : cases) {
        drawn->SetMatrix(c.matrix);
        const CGSize resolution = drawn->GetResolution();
        EXPECT_NEAR(resolution.width, c.x, 1e-9);
        EXPECT_NEAR(resolution.height, c.y, 1e-9);
    }
    // The area is the unit square through the matrix, the image itself not consulted.
    drawn->SetMatrix(APDFMatrix(0, 150, -75, 0, 300, 10));
    ExpectRect(drawn->GetArea()->GetBounds(), 225, 10, 75, 150);
    const APDFAutoType<APDFArea> cachedArea = drawn->GetArea();
    drawn->SetImage(image);
    EXPECT_EQ(drawn->GetArea().Get(), cachedArea.Get());

    // Without a "Width" the resolution cannot be had (under the identity it is never read).
    APDFAutoType<APDFImage> partial = APDFAutoType<APDFImage>::Create();
    ASSERT_TRUE(partial->Init(objects.Value(2)));
    drawn->SetImage(partial);
    EXPECT_THROW(drawn->GetResolution(), AQVNotFoundException);
    drawn->SetMatrix(APDFMatrix());
    EXPECT_EQ(drawn->GetResolution().width, 72);
}

TEST(GraphicObjects, AShadingCoversItsClip) {
    APDFAutoType<APDFShadingObject> shading = APDFAutoType<APDFShadingObject>::Create();
    EXPECT_FALSE(shading->GetArea()) << "no clip, no area";
    shading->SetClipArea(APDFInfiniteArea::Create());
    ASSERT_TRUE(shading->GetArea());
    EXPECT_TRUE(std::isinf(shading->GetArea()->GetBounds().size.width));
    const APDFAutoType<APDFArea> clip = APDFRectArea::Create(CGRectMake(0, 0, 100, 50));
    shading->SetClipArea(clip);
    ExpectRect(shading->GetArea()->GetBounds(), 0, 0, 100, 50);
    EXPECT_NE(shading->GetArea().Get(), clip.Get()) << "a copy of the clip";
    // The identity, no colours, width 1.
    EXPECT_TRUE(CGAffineTransformIsIdentity(shading->GetMatrix().GetTransform()));
    EXPECT_FALSE(shading->HasFillColor() || shading->HasStrokeColor());
    EXPECT_EQ(shading->GetLineWidth(), 1.0);
}

class KindRecorder : public APDFGraphicObjectHandler {
public:
    void BeginObject(const APDFAutoType<APDFGraphicObject>&) override {}
    void EndObject(const APDFAutoType<APDFGraphicObject>&) override {}
    void CancelObject() override {}
    void HandleImageObject(APDFImageObject&) override { kinds += "image "; }
    void HandleShadingObject(APDFShadingObject&) override { kinds += "shading "; }
    void HandlePathObject(APDFPathObject&) override { kinds += "path "; }
    void HandleTextObject(APDFTextObject&) override { kinds += "text "; }
    std::string kinds;
};

TEST(GraphicObjects, EachKindReachesItsOwnHandlerOperation) {
    APDFAutoType<KindRecorder> handler = APDFAutoType<KindRecorder>::Create();
    const std::vector<APDFAutoType<APDFGraphicObject>> objects = {
        APDFAutoType<APDFTextObject>::Create(), APDFAutoType<APDFPathObject>::Create(),
        APDFAutoType<APDFShadingObject>::Create(), APDFAutoType<APDFImageObject>::Create()};
    for (const APDFAutoType<APDFGraphicObject>& object : objects) {
        object->Accept(handler.Get());
        object->Accept(nullptr);
    }
    EXPECT_EQ(handler->kinds, "text path shading image ");
}

} // namespace
