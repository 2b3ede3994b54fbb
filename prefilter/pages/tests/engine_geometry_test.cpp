/*
 * Checks areas, path segments and matrices against rectangles worked out by hand, mostly with
 * exact comparison. Areas are either a rectangle, the whole plane or a compound of parts, and the
 * tests mix them to see that intersection, tolerance and null areas agree whichever side asks.
 * Compounds keep bounds of their own beside shared parts, so several tests look at both after a
 * change. Segments are tested through the area they give, and matrices through the points and
 * rectangles they map.
 */
#include "APDFArea.h"
#include "APDFMatrix.h"
#include "APDFSegment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// The comparison is exact, so callers choose numbers that doubles hold exactly. Infinities compare
// equal to themselves, but NaN does not; rectangles that may contain it go through ExpectSameRect.
void ExpectRect(const CGRect& r, double x, double y, double w, double h) {
    EXPECT_EQ(r.origin.x, x);
    EXPECT_EQ(r.origin.y, y);
    EXPECT_EQ(r.size.width, w);
    EXPECT_EQ(r.size.height, h);
}

// The same rectangle, NaN for NaN.
void ExpectSameRect(const CGRect& a, const CGRect& b) {
    // The index in a failure message follows this order: 0 is x, 1 is y, 2 the width and 3 the
    // height.
    const double x[4] = {a.origin.x, a.origin.y, a.size.width, a.size.height};
    const double y[4] = {b.origin.x, b.origin.y, b.size.width, b.size.height};
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(x[i] == y[i] || (std::isnan(x[i]) && std::isnan(y[i])))
            << i << ": " << x[i] << " " << y[i];
}

// Returns the base handle, so the tests below reach the rectangle through the virtual interface of
// an area.
APDFAutoType<APDFArea> Rect(double x, double y, double w, double h) {
    return APDFRectArea::Create(CGRectMake(x, y, w, h));
}

// Sharing an edge does not count as meeting at tolerance 0, but does at 0.5. A gap of 1 is too
// wide for 0.5. A NaN coordinate meets nothing here, and a null rectangle stays unmet even with a
// tolerance of 100.
TEST(EngineArea, RectangleTestWithTolerance) {
    struct Case {
        CGRect a, b;
        double t;
        bool meets;
    } cases[] = {
        {CGRectMake(0, 0, 10, 10), CGRectMake(10, 0, 10, 10), 0.0, false}, // touching only
        {CGRectMake(0, 0, 10, 10), CGRectMake(10, 0, 10, 10), 0.5, true},
        {CGRectMake(0, 0, 10, 10), CGRectMake(0, 10, 10, 10), 0.0, false},
        {CGRectMake(0, 0, 10, 10), CGRectMake(5, 5, 1, 1), 0.0, true},
        {CGRectMake(0, 0, 10, 10), CGRectMake(11, 0, 10, 10), 0.5, false},
        {CGRectMake(0, 0, 10, 10), CGRectMake(std::nan(""), 0, 1, 1), 0.0, false},
        {CGRectMake(0, 0, 10, 10), CGRectNull, 100.0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Rect(c.a.origin.x, c.a.origin.y, c.a.size.width, c.a.size.height)->IntersectsRect(c.b, c.t),
                  c.meets)
            << c.b.origin.x << " t " << c.t;
        // The arguments are swapped against the call above, so each row also checks that the test
        // is symmetric.
        EXPECT_EQ(APDFArea::RectsIntersect(c.b, c.a, c.t), c.meets);
    }
}

TEST(EngineArea, RectangleAreas) {
    // This Create turns a negative size into the same rectangle with its origin at the lower
    // corner: 10 - 5 = 5.
    APDFAutoType<APDFRectArea> standardised = APDFRectArea::Create(CGRectMake(10, 10, -5, -5));
    ExpectRect(standardised->GetBounds(), 5, 5, 5, 5);

    APDFAutoType<APDFRectArea> fresh = APDFAutoType<APDFRectArea>::Create();
    EXPECT_TRUE(fresh->IsNull());
    // Growing a null area must not turn it into a real rectangle.
    fresh->Inflate(3, 3);
    EXPECT_TRUE(fresh->IsNull());
    EXPECT_FALSE(fresh->IntersectsArea(APDFAutoType<APDFArea>(fresh), 0)); // itself, but null

    APDFAutoType<APDFArea> inflated = Rect(0, 0, 10, 10);
    // Each amount is applied on both sides: x goes from 0 to -1 and the width from 10 to 12, while
    // the negative y amount takes 1 off the top and the bottom.
    inflated->Inflate(1, -1);
    ExpectRect(inflated->GetBounds(), -1, 1, 12, 8);

    // Rectangles that do not overlap give an area that is null, not a null handle, so the result
    // can be asked straight away.
    EXPECT_TRUE(Rect(0, 0, 1, 1)->IntersectWithRect(CGRectMake(5, 5, 1, 1))->IsNull());
    ExpectRect(Rect(0, 0, 4, 4)->IntersectWithRect(CGRectMake(2, 1, 5, 5))->GetBounds(), 2, 1, 2, 3);

    // The bounding box of points; NaN gives way to the other coordinate.
    ExpectRect(APDFRectArea::CreateBounding(CGPointMake(3, 1), CGPointMake(1, 4))->GetBounds(), 1, 1, 2, 3);
    ExpectRect(APDFRectArea::CreateBounding(CGPointMake(std::nan(""), 1), CGPointMake(2, 4))->GetBounds(), 2,
               1, 0, 3);

    APDFAutoType<APDFArea> area = Rect(0, 0, 2, 1);
    // The matrix maps (x, y) to (10 - y, x), so the corners (0, 0) and (2, 1) go to (10, 0) and
    // (9, 2).
    area->Transform(APDFMatrix(0, 1, -1, 0, 10, 0)); // a quarter turn, then 10 to the right
    ExpectRect(area->GetBounds(), 9, 0, 1, 2);
    EXPECT_EQ(area->GetParts().size(), 1u);
    // A simple area is its own single part: the same object, not a copy.
    EXPECT_EQ(area->GetParts()[0].Get(), area.Get());
}

TEST(EngineArea, InfiniteArea) {
    APDFAutoType<APDFArea> infinite = APDFInfiniteArea::Create();
    const double inf = std::numeric_limits<double>::infinity();
    // The size is +inf with an origin of -inf, so origin + size is NaN. Code that works out a
    // right or top edge from these bounds has to allow for that.
    ExpectRect(infinite->GetBounds(), -inf, -inf, inf, inf);
    EXPECT_FALSE(infinite->IsNull());
    APDFAutoType<APDFArea> null = APDFAutoType<APDFRectArea>::Create();
    // The plane meets even null areas and null rectangles, unlike a rectangle area, which is not
    // met even by itself when null.
    EXPECT_TRUE(infinite->IntersectsArea(null, 0));
    EXPECT_TRUE(infinite->IntersectsRect(CGRectNull, 0));
    APDFAutoType<APDFArea> rect = Rect(1, 2, 3, 4);
    APDFAutoType<APDFArea> copy = infinite->IntersectWith(rect);
    // The result is an object of its own, so changing it later leaves the operand alone.
    EXPECT_NE(copy.Get(), rect.Get());
    ExpectRect(copy->GetBounds(), 1, 2, 3, 4);
    // The negative size is put right on the way: (1, 1, -1, -1) covers 0 to 1 on both axes.
    ExpectRect(infinite->IntersectWithRect(CGRectMake(1, 1, -1, -1))->GetBounds(), 0, 0, 1, 1);
    // A rectangle intersected with the whole plane is a copy of itself.
    ExpectRect(rect->IntersectWith(infinite)->GetBounds(), 1, 2, 3, 4);
}

TEST(EngineArea, CompoundAreas) {
    APDFAutoType<APDFCompoundArea> empty = APDFAutoType<APDFCompoundArea>::Create();
    EXPECT_TRUE(empty->IsNull());
    EXPECT_TRUE(CGRectIsNull(empty->GetBounds()));
    empty->AddArea(APDFAutoType<APDFRectArea>::Create()); // null: nothing
    empty->AddArea(APDFAutoType<APDFArea>());
    // Adding an empty compound to itself brings in no parts.
    empty->AddArea(APDFAutoType<APDFArea>(empty));
    EXPECT_TRUE(empty->IsNull());
    EXPECT_TRUE(CGRectIsNull(empty->GetBounds()));

    APDFAutoType<APDFCompoundArea> three = APDFAutoType<APDFCompoundArea>::Create();
    three->AddArea(Rect(0, 0, 1, 1));
    three->AddArea(Rect(9, 9, 1, 1));
    three->AddArea(Rect(20, 0, 1, 1));
    APDFAutoType<APDFCompoundArea> outer = APDFAutoType<APDFCompoundArea>::Create();
    outer->AddArea(three);
    ASSERT_EQ(outer->GetParts().size(), 3u); // parts, not the compound
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(outer->GetParts()[i].Get(), three->GetParts()[i].Get()); // shared, not copied
    // The third part reaches x = 21 and the second y = 10.
    ExpectRect(outer->GetBounds(), 0, 0, 21, 10);

    APDFAutoType<APDFCompoundArea> two = APDFAutoType<APDFCompoundArea>::Create();
    two->AddArea(Rect(0, 0, 1, 1));
    two->AddArea(Rect(9, 9, 1, 1));
    ExpectRect(two->GetBounds(), 0, 0, 10, 10);
    const CGRect middle = CGRectMake(4, 4, 2, 2);
    // The middle square lies in the gap between the two parts but inside their common bounds, so
    // the exact test and the bounds test have to answer differently.
    EXPECT_FALSE(two->IntersectsRect(middle, 0));
    EXPECT_TRUE(two->BoundsIntersectRect(middle, 0));
    EXPECT_FALSE(two->IntersectsArea(APDFRectArea::Create(middle), 0));
    EXPECT_TRUE(two->BoundsIntersectArea(APDFRectArea::Create(middle), 0));
    EXPECT_TRUE(two->IntersectsRect(CGRectMake(9.5, 9.5, 3, 3), 0));
    EXPECT_TRUE(two->IntersectsArea(APDFAutoType<APDFArea>(two), 0));
    // Compound against compound goes part by part.
    APDFAutoType<APDFCompoundArea> other = APDFAutoType<APDFCompoundArea>::Create();
    other->AddArea(Rect(0.5, 9, 1, 1));
    other->AddArea(Rect(9, 0.5, 1, 1));
    // The bounds of the two compounds overlap widely, yet each part of one misses each part of the
    // other in x or in y.
    EXPECT_FALSE(two->IntersectsArea(other, 0));
    other->AddArea(Rect(0.5, 0.5, 1, 1));
    EXPECT_TRUE(two->IntersectsArea(other, 0));

    // Intersections keep the parts that remain.
    APDFAutoType<APDFArea> cut = two->IntersectWithRect(CGRectMake(0, 0, 5, 5));
    // The part at (9, 9) falls outside the cut and is dropped, not kept as a null part.
    EXPECT_EQ(cut->GetParts().size(), 1u);
    ExpectRect(cut->GetBounds(), 0, 0, 1, 1);
    EXPECT_TRUE(two->IntersectWithRect(middle)->IsNull());
    APDFAutoType<APDFArea> clone = two->Clone();
    EXPECT_EQ(clone->GetParts().size(), 2u);
    // A clone has parts of its own, unlike the sharing in AddArea. Transforming the original in
    // place therefore does not move the parts of the clone.
    EXPECT_NE(clone->GetParts()[0].Get(), two->GetParts()[0].Get());

    // Transform and inflate change the parts in place and then the bounds.
    two->Transform(APDFMatrix(2, 0, 0, 2, 0, 0));
    ExpectRect(two->GetBounds(), 0, 0, 20, 20);
    ExpectRect(two->GetParts()[1]->GetBounds(), 18, 18, 2, 2);
    two->Inflate(1, 1);
    ExpectRect(two->GetBounds(), -1, -1, 22, 22);
    // The part had been scaled to (0, 0, 2, 2); one unit on each side makes it 4 wide and starts
    // it at -1.
    ExpectRect(two->GetParts()[0]->GetBounds(), -1, -1, 4, 4);
}

TEST(EngineArea, CuttingByTheWholePlaneInPlaceAnswersAsTheIntersection) {
    const APDFAutoType<APDFArea> plane = APDFInfiniteArea::Create();
    // A rectangle of negative size, and compounds whose kept bounds a rotation left wider than
    // their parts, one with a part made null by its transform and one with the whole plane.
    std::vector<APDFAutoType<APDFArea>> areas;
    // The handle's own Create is used because APDFRectArea::Create would standardise the
    // rectangle, and the negative size is the point of this case.
    areas.push_back(APDFAutoType<APDFRectArea>::Create(CGRectMake(5, 5, -3, -2)));
    auto compound = [](bool withPlane) {
        APDFAutoType<APDFCompoundArea> c = APDFAutoType<APDFCompoundArea>::Create();
        c->AddArea(Rect(0, 0, 4, 1));
        c->AddArea(Rect(6, 2, 1, 3));
        if (withPlane)
            c->AddArea(APDFInfiniteArea::Create());
        // Turned as one box, the old bounds of 0 to 7 by 0 to 5 span x from 6 to 14.2, whereas the
        // two turned rectangles span only 9.2 to 12.6. That difference is what the cut has to deal
        // with.
        c->Transform(APDFMatrix(0.6, 0.8, -0.8, 0.6, 10, 20));
        return c;
    };
    areas.push_back(compound(false));
    areas.push_back(compound(true));
    APDFAutoType<APDFCompoundArea> nulled = compound(false);
    // Changes the part behind the compound's back, so the compound is not told to renew its
    // bounds. The cast holds because the first part added was a rectangle.
    static_cast<APDFRectArea*>(nulled->GetParts()[0].Get())->SetRect(CGRectNull);
    areas.push_back(nulled);
    for (const APDFAutoType<APDFArea>& area : areas) {
        // Must be computed before the cut, which changes the area itself; afterwards there would
        // be nothing independent to compare with.
        const APDFAutoType<APDFArea> expected = area->IntersectWith(plane);
        ASSERT_TRUE(area->CutByWholePlane());
        ExpectSameRect(area->GetBounds(), expected->GetBounds());
        const APDFAreaList got = area->GetParts(), want = expected->GetParts();
        // Ends the test on a mismatch, so the loop cannot index past the shorter list.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i)
            ExpectSameRect(got[i]->GetBounds(), want[i]->GetBounds());
    }
    // The plane itself answers false, so a caller cannot take success for granted.
    EXPECT_FALSE(plane->CutByWholePlane());
}

TEST(EngineArea, CompoundHoldingTheWholePlaneStillMeetsThings) {
    // Its bounds are (-inf, -inf, +inf, +inf); the rectangle test must not read them as NaN.
    APDFAutoType<APDFCompoundArea> compound = APDFAutoType<APDFCompoundArea>::Create();
    compound->AddArea(APDFInfiniteArea::Create());
    compound->AddArea(Rect(0, 0, 1, 1));
    // The point (50, 50) is far from the unit rectangle, so only the plane can be what meets it.
    // The next two checks ask the same from either side.
    EXPECT_TRUE(compound->IntersectsRect(CGRectMake(50, 50, 1, 1), 0));
    EXPECT_TRUE(Rect(50, 50, 1, 1)->IntersectsArea(compound, 0));
    EXPECT_TRUE(compound->IntersectsArea(Rect(50, 50, 1, 1), 0));
}

TEST(EngineSegment, Areas) {
    APDFAutoType<APDFCurveSegment> curve = APDFCurveSegment::Create(CGPointMake(0, 0), CGPointMake(10, 0),
                                                                    CGPointMake(0, 10), CGPointMake(10, 10));
    ExpectRect(curve->GetArea()->GetBounds(), 0, 0, 10, 10);
    // The start is beyond the end on both axes; the area still begins at the lower corner (1, 2).
    APDFAutoType<APDFLineSegment> line = APDFLineSegment::Create(CGPointMake(5, 7), CGPointMake(1, 2));
    ExpectRect(line->GetArea()->GetBounds(), 1, 2, 4, 5);
    APDFAutoType<APDFLineSegment> fresh = APDFAutoType<APDFLineSegment>::Create();
    EXPECT_TRUE(CGPointEqualToPoint(fresh->GetStart(), CGPointZero));
    ExpectRect(fresh->GetArea()->GetBounds(), 0, 0, 0, 0);
    // A segment with both ends at the origin has an empty area, but not a null one, unlike a fresh
    // rectangle area.
    EXPECT_FALSE(fresh->GetArea()->IsNull());
}

// GetBounds has to match the bounds of the area in odd cases too: coincident points, NaN in some
// or all coordinates, and infinite ends.
TEST(EngineSegment, BoundsAreThoseOfTheArea) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    const std::vector<std::vector<CGPoint>> cases = {
        {{5, 7}, {1, 2}},
        {{0, 0}, {0, 0}},
        {{nan, 3}, {4, nan}},
        {{nan, nan}, {nan, nan}},
        {{-inf, 0}, {inf, 1}},
        {{0, 0}, {10, 0}, {0, 10}, {10, 10}},
        {{0, 0}, {10, -3}, {nan, 40}, {-5, nan}},
        {{nan, nan}, {nan, nan}, {nan, nan}, {nan, nan}},
    };
    for (const std::vector<CGPoint>& points : cases) {
        APDFAutoType<APDFSegment> segment;
        // Rows hold two points for a line or four for a curve. A row of three would be read past
        // its end.
        if (points.size() == 2)
            segment = APDFLineSegment::Create(points[0], points[1]);
        else
            segment = APDFCurveSegment::Create(points[0], points[1], points[2], points[3]);
        ExpectSameRect(segment->GetBounds(), segment->GetArea()->GetBounds());
    }
}

TEST(EngineMatrix, Operations) {
    // The translation is applied first: (1, 0) -> (6, 0) -> (12, 0).
    APDFMatrix scale(2, 0, 0, 2, 0, 0);
    // Changes the matrix in place. The argument acts on a point before the old matrix does, so the
    // offset of 5 is itself doubled to 10.
    scale.Concat(APDFMatrix(1, 0, 0, 1, 5, 0));
    const CGPoint p = CGPointApplyAffineTransform(CGPointMake(1, 0), scale.GetTransform());
    EXPECT_EQ(p.x, 12);
    EXPECT_EQ(p.y, 0);
    APDFMatrix translated(2, 0, 0, 2, 0, 0);
    translated.Translate(5, 0);
    // Translate gives exactly the matrix that Concat with a translation gives.
    EXPECT_TRUE(CGAffineTransformEqualToTransform(translated.GetTransform(), scale.GetTransform()));

    const APDFMatrix identity;
    EXPECT_TRUE(CGAffineTransformIsIdentity(identity.GetTransform()));
    const APDFMatrix m(1, 2, 3, 4, 5, 6);
    const CGSize v = m.TransformSize(1, 1);
    EXPECT_EQ(v.width, 1 + 3); // no translation
    EXPECT_EQ(v.height, 2 + 4);
    // The flip maps y to 10 - y, so 0 to 3 becomes 7 to 10 and the height stays positive.
    ExpectRect(APDFMatrix(1, 0, 0, -1, 0, 10).TransformRect(CGRectMake(0, 0, 2, 3)), 0, 7, 2, 3);

    // The matrix sends (1, 1) to (2 + 6, 4 + 8) = (8, 12), and the inverse has to bring that back.
    APDFMatrix inverse(2, 0, 0, 4, 6, 8);
    inverse.Invert();
    const CGPoint back = CGPointApplyAffineTransform(CGPointMake(8, 12), inverse.GetTransform());
    EXPECT_DOUBLE_EQ(back.x, 1);
    EXPECT_DOUBLE_EQ(back.y, 1);
    // The determinant is 1 * 1 - 1 * 1 = 0, so there is no inverse, and Invert leaves the matrix
    // as it was.
    APDFMatrix singular(1, 1, 1, 1, 3, 3);
    singular.Invert();
    EXPECT_EQ(singular.tx, 3);

    // The other sum, a + c, is 3, so the larger one wins.
    EXPECT_EQ(APDFMatrix(1, 5, 2, 1, 0, 0).MaxColumnSum(), 6); // b + d
    EXPECT_EQ(APDFMatrix(3, 1, 1, 1, 0, 0).MaxColumnSum(), 4); // a + c
    // Not comparable: a + c.
    EXPECT_TRUE(std::isnan(APDFMatrix(std::nan(""), 1, 0, 1, 0, 0).MaxColumnSum()));
    // Here b + d is NaN and the result falls back to a + c = 1. In the check before, a + c itself
    // is NaN and is returned although b + d is 2.
    EXPECT_EQ(APDFMatrix(1, std::nan(""), 0, 1, 0, 0).MaxColumnSum(), 1);
}

} // namespace
