/*
 * Checks the rectangle and affine transform functions on values, most of them small enough to work
 * out by hand. Each test stands alone; they share only the whole-plane rectangle and a helper that
 * compares the four fields. Null, infinite and whole-plane rectangles come up again and again,
 * because plain arithmetic on their edges gives NaN or loses their meaning. The last test compares
 * results bit for bit with a reference calculation, so there even the order of additions counts.
 */
#include <coregraphics/CoreGraphics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Adding origin and size here gives -infinity + infinity, which is NaN, so code that finds the far
// edge by a plain sum fails on this rectangle.
const CGRect kPlane = CGRectMake(-kInf, -kInf, kInf, kInf);

void ExpectRect(CGRect r, double x, double y, double w, double h) {
    EXPECT_EQ(r.origin.x, x);
    EXPECT_EQ(r.origin.y, y);
    EXPECT_EQ(r.size.width, w);
    EXPECT_EQ(r.size.height, h);
}

TEST(CGGeometry, NullAndInfiniteRectangles) {
    EXPECT_TRUE(CGRectIsNull(CGRectNull));
    EXPECT_TRUE(CGRectIsEmpty(CGRectNull));
    EXPECT_FALSE(CGRectIsNull(CGRectZero));
    EXPECT_TRUE(CGRectIsEmpty(CGRectZero));
    EXPECT_TRUE(CGRectIsInfinite(CGRectInfinite));
    EXPECT_FALSE(CGRectIsEmpty(CGRectInfinite));
    // Every null rectangle is equal to every other; null is not zero.
    EXPECT_TRUE(CGRectEqualToRect(CGRectNull, CGRectMake(kInf, 3, 4, 5)));
    EXPECT_FALSE(CGRectEqualToRect(CGRectNull, CGRectZero));
    // Starting at 10 with size -5 covers 5 to 10 on both axes, so equality has to look at the area
    // covered and not at the stored fields.
    EXPECT_TRUE(CGRectEqualToRect(CGRectMake(10, 10, -5, -5), CGRectMake(5, 5, 5, 5)));
    ExpectRect(CGRectStandardize(CGRectMake(10, 10, -5, -5)), 5, 5, 5, 5);
    EXPECT_TRUE(CGRectIsNull(CGRectStandardize(CGRectNull)));
}

TEST(CGGeometry, UnionAndIntersection) {
    struct Case {
        CGRect a, b;
        CGRect union_;
        CGRect intersection;
    } cases[] = {
        {CGRectMake(0, 0, 10, 10), CGRectMake(5, 5, 10, 10), CGRectMake(0, 0, 15, 15),
         CGRectMake(5, 5, 5, 5)},
        {CGRectMake(0, 0, 1, 1), CGRectMake(9, 9, 1, 1), CGRectMake(0, 0, 10, 10), CGRectNull},
        // Touching edges intersect in a line.
        {CGRectMake(0, 0, 10, 10), CGRectMake(10, 0, 10, 10), CGRectMake(0, 0, 20, 10),
         CGRectMake(10, 0, 0, 10)},
        {CGRectNull, CGRectMake(1, 2, 3, 4), CGRectMake(1, 2, 3, 4), CGRectNull},
        {CGRectMake(1, 2, -3, 4), CGRectNull, CGRectMake(-2, 2, 3, 4), CGRectNull},
        {CGRectInfinite, CGRectMake(1, 2, 3, 4), CGRectInfinite, CGRectMake(1, 2, 3, 4)},
        // The whole plane as origin -infinity and size +infinity stays itself instead of NaN.
        {kPlane, CGRectMake(1, 2, 3, 4), kPlane, CGRectMake(1, 2, 3, 4)},
    };
    for (const Case& c : cases) {
        // In the first case the union runs from min(0, 5) = 0 to max(10, 15) = 15, and the
        // intersection from max(0, 5) = 5 to min(10, 15) = 10.
        const CGRect u = CGRectUnion(c.a, c.b), i = CGRectIntersection(c.a, c.b);
        // The field comparison accepts infinite origins and sizes that match exactly. A NaN field
        // equals nothing and fails it.
        EXPECT_TRUE(CGRectEqualToRect(u, c.union_) ||
                    (u.origin.x == c.union_.origin.x && u.size.width == c.union_.size.width &&
                     u.origin.y == c.union_.origin.y && u.size.height == c.union_.size.height))
            << u.origin.x << " " << u.origin.y << " " << u.size.width << " " << u.size.height;
        // There is no field comparison here, because an expected null rectangle may come back with
        // other numbers in its remaining fields.
        EXPECT_TRUE(CGRectEqualToRect(i, c.intersection))
            << i.origin.x << " " << i.origin.y << " " << i.size.width << " " << i.size.height;
    }
    EXPECT_EQ(CGRectGetMaxX(kPlane), kInf);
    EXPECT_EQ(CGRectGetMinY(kPlane), -kInf);
}

TEST(CGGeometry, TransformsFollowThePlatformLayout) {
    // Six different coefficients make a mix-up visible: with b and c swapped, x would be 1 + 2 + 5
    // = 8 instead of 9.
    const CGAffineTransform t = CGAffineTransformMake(1, 2, 3, 4, 5, 6);
    const CGPoint p = CGPointApplyAffineTransform(CGPointMake(1, 1), t);
    EXPECT_EQ(p.x, 1 + 3 + 5); // a x + c y + tx
    EXPECT_EQ(p.y, 2 + 4 + 6); // b x + d y + ty
    // Concat: the first applies first.
    const CGAffineTransform moveThenScale =
        CGAffineTransformConcat(CGAffineTransformMakeTranslation(5, 0), CGAffineTransformMakeScale(2, 2));
    // Moving first gives (1 + 5) * 2 = 12; scaling first would give 1 * 2 + 5 = 7.
    EXPECT_EQ(CGPointApplyAffineTransform(CGPointMake(1, 0), moveThenScale).x, 12);
    // Translate puts the translation before the transform.
    EXPECT_EQ(CGPointApplyAffineTransform(CGPointMake(1, 0),
                                          CGAffineTransformTranslate(CGAffineTransformMakeScale(2, 2), 5, 0))
                  .x,
              12);
    // The determinant is 1 * 4 - 2 * 3 = -2, so an inverse exists and must take (9, 12) back to
    // (1, 1).
    const CGAffineTransform inverse = CGAffineTransformInvert(t);
    const CGPoint back = CGPointApplyAffineTransform(p, inverse);
    EXPECT_NEAR(back.x, 1, 1e-12);
    EXPECT_NEAR(back.y, 1, 1e-12);
    // Here the determinant is 1 * 4 - 2 * 2 = 0. Without an inverse the transform comes back
    // unchanged, translation included.
    const CGAffineTransform singular = CGAffineTransformMake(1, 2, 2, 4, 7, 8);
    EXPECT_TRUE(CGAffineTransformEqualToTransform(CGAffineTransformInvert(singular), singular));
    EXPECT_TRUE(CGAffineTransformIsIdentity(CGAffineTransformConcat(t, inverse)) ||
                std::fabs(CGAffineTransformConcat(t, inverse).a - 1) < 1e-12);
}

TEST(CGGeometry, RectanglesThroughTransforms) {
    // A rotation by 90 degrees: the bounding box of the corners.
    const CGRect r =
        CGRectApplyAffineTransform(CGRectMake(0, 0, 2, 1), CGAffineTransformMake(0, 1, -1, 0, 0, 0));
    // The transform maps (x, y) to (-y, x), so x from 0 to 2 becomes the height and y from 0 to 1
    // becomes -1 to 0.
    ExpectRect(r, -1, 0, 1, 2);
    EXPECT_TRUE(CGRectIsNull(CGRectApplyAffineTransform(CGRectNull, CGAffineTransformMakeScale(2, 2))));
    EXPECT_TRUE(
        CGRectIsInfinite(CGRectApplyAffineTransform(CGRectInfinite, CGAffineTransformMakeScale(2, 2))));
    // Multiplying an infinite edge by the zero coefficients would give NaN. The plane must come
    // back as itself, and the translation by 3 and 4 must not show.
    const CGRect plane = CGRectApplyAffineTransform(kPlane, CGAffineTransformMake(0, 1, -1, 0, 3, 4));
    ExpectRect(plane, -kInf, -kInf, kInf, kInf);
    // A size has no position, so the translation is left out: 1 + 3 = 4 and 2 + 4 = 6.
    const CGSize s = CGSizeApplyAffineTransform(CGSizeMake(1, 1), CGAffineTransformMake(1, 2, 3, 4, 5, 6));
    EXPECT_EQ(s.width, 4);
    EXPECT_EQ(s.height, 6);
}

TEST(CGGeometry, NearTheIdentityARectangleGivesTheBoxOfItsTransformedCorners) {
    // The rule written out: the four corners, each x·a + y·c + tx and x·b + y·d + ty, and the
    // least and greatest of them as fmin and fmax give them. Identities with signed zeros (and the
    // transforms nearest them), and
    // rectangles with zero, negative-zero and negative edges and sizes, whose sums do not round back.
    const double z = -0.0;
    // An entry of -0.0 equals 0 under ==, yet it can change the sign of a zero sum: -0.0 + 0.0 is
    // 0.0, while -0.0 + -0.0 stays -0.0.
    const CGAffineTransform identities[] = {
        CGAffineTransformIdentity, CGAffineTransformMake(1, z, z, 1, z, z),
        CGAffineTransformMake(1, 0, z, 1, 0, z),
        // and the nearest others: a translation, a scale, a flip
        CGAffineTransformMake(1, 0, 0, 1, 3, 0), CGAffineTransformMake(1, 0, 0, 1, 0, 4),
        CGAffineTransformMake(2, 0, 0, 2, 0, 0), CGAffineTransformMake(1, 0, 0, -1, 0, 0),
        CGAffineTransformMake(1, 0, 0.5, 1, 0, 0)};
    // At 1e16 neighbouring doubles are 2 apart, so 1e16 + 3 rounds to 1e16 + 4 and the width taken
    // from the edges is 4, not 3. Returning the rectangle untouched for an identity would fail
    // here.
    const CGRect rects[] = {CGRectMake(4, 4, 2, 1),
                            CGRectMake(0, 0, 2, 1),
                            CGRectMake(z, 3, 2, z),
                            CGRectMake(5, -7, -5, 7),
                            CGRectMake(-3, -2, 3, 2),
                            CGRectMake(1e16, 0.1, 3, 0.2),
                            CGRectMake(0.7, 1e-17, -1e16, 3),
                            CGRectMake(1, 1, 0x1p53 + 2, -0.3),
                            CGRectMake(-1e308, 1e308, 1e308, -1e308)};
    for (const CGAffineTransform& t : identities)
        for (const CGRect& rect : rects) {
            // Negative sizes are turned round before the edges are taken: (5, -7, -5, 7) becomes
            // (0, -7, 5, 7).
            const CGRect s = CGRectStandardize(rect);
            const double xs[2] = {s.origin.x, s.origin.x + s.size.width};
            const double ys[2] = {s.origin.y, s.origin.y + s.size.height};
            double minX = 0, maxX = 0, minY = 0, maxY = 0;
            // The first corner sets all four bounds. Starting from 0 instead would stretch the box
            // of (4, 4, 2, 1) to the origin.
            bool first = true;
            for (double x : xs)
                for (double y : ys) {
                    const double px = t.a * x + t.c * y + t.tx, py = t.b * x + t.d * y + t.ty;
                    minX = first ? px : std::fmin(minX, px);
                    maxX = first ? px : std::fmax(maxX, px);
                    minY = first ? py : std::fmin(minY, py);
                    maxY = first ? py : std::fmax(maxY, py);
                    first = false;
                }
            const CGRect got = CGRectApplyAffineTransform(rect, t);
            const double e[4] = {minX, minY, maxX - minX, maxY - minY};
            const double g[4] = {got.origin.x, got.origin.y, got.size.width, got.size.height};
            // Comparing the bytes tells 0.0 from -0.0 and catches a difference in the last bit,
            // where == would let the zeros pass.
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(std::memcmp(&e[i], &g[i], sizeof(double)), 0)
                    << rect.origin.x << " " << rect.origin.y << " " << i << ": " << e[i] << " " << g[i];
        }
}

} // namespace
