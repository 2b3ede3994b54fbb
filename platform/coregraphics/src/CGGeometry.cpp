/*
 * Implements the C functions for points, sizes, rectangles and affine transforms on top of the
 * inline helpers in namespace cg. Rectangle functions turn a rectangle into one span per axis, so
 * a negative width or height needs no separate case, and compare or combine the spans. Null and
 * infinite rectangles are singled out before the span arithmetic where they would need another
 * answer. Transforms treat a point as a row vector, and translating and scaling both go through
 * the one concatenation function, so its operand order decides what they mean.
 */
#include <coregraphics/CGAffineTransform.h>
#include <coregraphics/CGGeometry.h>
#include <coregraphics/CGGeometryInline.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

using cg::Apply;
using cg::FromSpans;
using cg::IsInfinite;
using cg::IsNull;
using cg::kInfinity;
using cg::Max;
using cg::Min;
using cg::Span;
using cg::Standardize;
using cg::XSpan;
using cg::YSpan;

} // namespace

extern "C" {

const CGPoint CGPointZero = {0.0, 0.0};
const CGSize CGSizeZero = {0.0, 0.0};
const CGRect CGRectZero = {{0.0, 0.0}, {0.0, 0.0}};
const CGRect CGRectNull = {{kInfinity, kInfinity}, {0.0, 0.0}};
// The far edge is -DBL_MAX / 2 + DBL_MAX = DBL_MAX / 2, so both edges stay finite and adding the
// size to the origin does not overflow.
const CGRect CGRectInfinite = {{-DBL_MAX / 2, -DBL_MAX / 2}, {DBL_MAX, DBL_MAX}};

CGFloat CGRectGetMinX(CGRect rect) {
    return XSpan(rect).min;
}
CGFloat CGRectGetMaxX(CGRect rect) {
    return XSpan(rect).max;
}
CGFloat CGRectGetMinY(CGRect rect) {
    return YSpan(rect).min;
}
CGFloat CGRectGetMaxY(CGRect rect) {
    return YSpan(rect).max;
}
CGFloat CGRectGetWidth(CGRect rect) {
    return std::fabs(rect.size.width);
}
CGFloat CGRectGetHeight(CGRect rect) {
    return std::fabs(rect.size.height);
}

bool CGRectIsNull(CGRect rect) {
    return IsNull(rect);
}

bool CGRectIsInfinite(CGRect rect) {
    return IsInfinite(rect);
}

// Negative sizes are not empty: a width of -10 with a height of 5 passes both tests and gives
// false.
bool CGRectIsEmpty(CGRect rect) {
    if (IsNull(rect))
        return true;
    // NaN compares false, so a NaN size counts as empty too.
    return !(rect.size.width != 0.0 && rect.size.height != 0.0 && rect.size.width == rect.size.width &&
             rect.size.height == rect.size.height);
}

CGRect CGRectStandardize(CGRect rect) {
    return Standardize(rect);
}

bool CGRectEqualToRect(CGRect rect1, CGRect rect2) {
    const bool null1 = IsNull(rect1);
    const bool null2 = IsNull(rect2);
    // A null rectangle equals only another null one, and their remaining fields are not compared.
    if (null1 || null2)
        return null1 && null2;
    // Both are standardized first, so {10, 0, -10, 5} equals {0, 0, 10, 5}, which covers the same
    // area.
    rect1 = Standardize(rect1);
    rect2 = Standardize(rect2);
    return rect1.origin.x == rect2.origin.x && rect1.origin.y == rect2.origin.y &&
           rect1.size.width == rect2.size.width && rect1.size.height == rect2.size.height;
}

bool CGPointEqualToPoint(CGPoint point1, CGPoint point2) {
    return point1.x == point2.x && point1.y == point2.y;
}

CGRect CGRectIntersection(CGRect rect1, CGRect rect2) {
    if (IsNull(rect1) || IsNull(rect2))
        return CGRectNull;
    // The infinite rectangle leaves the other one as it is, so the result does not go through the
    // huge edges.
    if (IsInfinite(rect1))
        return Standardize(rect2);
    if (IsInfinite(rect2))
        return Standardize(rect1);
    const Span x1 = XSpan(rect1), x2 = XSpan(rect2), y1 = YSpan(rect1), y2 = YSpan(rect2);
    // The overlap runs from the larger minimum to the smaller maximum: 0..10 and 5..20 give 5..10.
    // Rectangles that only touch, 0..10 and 10..20, give 10..10, which is an empty rectangle but
    // not the null one.
    const Span x = {Max(x1.min, x2.min), Min(x1.max, x2.max)};
    const Span y = {Max(y1.min, y2.min), Min(y1.max, y2.max)};
    // Written so that NaN edges give the null rectangle as well.
    if (!(x.min <= x.max) || !(y.min <= y.max))
        return CGRectNull;
    return FromSpans(x, y);
}

CGRect CGRectUnion(CGRect rect1, CGRect rect2) {
    return cg::Union(rect1, rect2);
}

bool CGRectContainsPoint(CGRect rect, CGPoint point) {
    if (IsNull(rect))
        return false;
    const Span x = XSpan(rect), y = YSpan(rect);
    // The minimum edges belong to the rectangle and the maximum edges do not, so a point on the
    // border between two adjacent rectangles is in just one of them.
    return point.x >= x.min && point.x < x.max && point.y >= y.min && point.y < y.max;
}

const CGAffineTransform CGAffineTransformIdentity = {1.0, 0.0, 0.0, 1.0, 0.0, 0.0};

CGAffineTransform CGAffineTransformMakeTranslation(CGFloat tx, CGFloat ty) {
    return CGAffineTransformMake(1, 0, 0, 1, tx, ty);
}

CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy) {
    return CGAffineTransformMake(sx, 0, 0, sy, 0, 0);
}

bool CGAffineTransformEqualToTransform(CGAffineTransform t1, CGAffineTransform t2) {
    return t1.a == t2.a && t1.b == t2.b && t1.c == t2.c && t1.d == t2.d && t1.tx == t2.tx && t1.ty == t2.ty;
}

bool CGAffineTransformIsIdentity(CGAffineTransform t) {
    return CGAffineTransformEqualToTransform(t, CGAffineTransformIdentity);
}

// The result applies t1 first and then t2, so swapping the arguments changes it. The offset of t1
// passes through t2: a translation by 5 followed by a scale of 2 gives tx = 5 * 2 + 0 = 10.
CGAffineTransform CGAffineTransformConcat(CGAffineTransform t1, CGAffineTransform t2) {
    return CGAffineTransformMake(t1.a * t2.a + t1.b * t2.c, t1.a * t2.b + t1.b * t2.d,
                                 t1.c * t2.a + t1.d * t2.c, t1.c * t2.b + t1.d * t2.d,
                                 t1.tx * t2.a + t1.ty * t2.c + t2.tx, t1.tx * t2.b + t1.ty * t2.d + t2.ty);
}

// The new translation comes before t, so it is measured in the units of t: with a scale of 2,
// moving by 5 adds 10 to tx.
CGAffineTransform CGAffineTransformTranslate(CGAffineTransform t, CGFloat tx, CGFloat ty) {
    return CGAffineTransformConcat(CGAffineTransformMakeTranslation(tx, ty), t);
}

CGAffineTransform CGAffineTransformScale(CGAffineTransform t, CGFloat sx, CGFloat sy) {
    return CGAffineTransformConcat(CGAffineTransformMakeScale(sx, sy), t);
}

// A transform without a usable inverse comes back unchanged, and the caller gets no other sign of
// it. For scale 2 with tx = 10, det is 4, a is 2 / 4 = 0.5 and the new tx is -(10 * 0.5) = -5.
CGAffineTransform CGAffineTransformInvert(CGAffineTransform t) {
    const double det = t.a * t.d - t.b * t.c;
    if (det == 0.0 || !std::isfinite(det))
        return t;
    const double a = t.d / det, b = -t.b / det, c = -t.c / det, d = t.a / det;
    return CGAffineTransformMake(a, b, c, d, -(t.tx * a + t.ty * c), -(t.tx * b + t.ty * d));
}

CGPoint CGPointApplyAffineTransform(CGPoint p, CGAffineTransform t) {
    return Apply(p, t);
}

// A size has no position, so tx and ty are left out. A flip or rotation can make the result
// negative.
CGSize CGSizeApplyAffineTransform(CGSize s, CGAffineTransform t) {
    return CGSizeMake(t.a * s.width + t.c * s.height, t.b * s.width + t.d * s.height);
}

CGRect CGRectApplyAffineTransform(CGRect rect, CGAffineTransform t) {
    return cg::ApplyToRect(rect, t);
}

} // extern "C"
