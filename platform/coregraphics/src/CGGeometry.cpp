#include <coregraphics/CGAffineTransform.h>
#include <coregraphics/CGGeometry.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// One axis of a standardised rectangle. An origin of -infinity with a size of +infinity spans the
// whole axis; plain addition would give NaN there.
struct Span {
    double min;
    double max;
};

Span SpanOf(double origin, double size) {
    if (size < 0) {
        origin += size;
        size = -size;
    }
    if (std::isinf(size) && size > 0)
        return {origin, kInfinity};
    return {origin, origin + size};
}

Span XSpan(CGRect r) {
    return SpanOf(r.origin.x, r.size.width);
}
Span YSpan(CGRect r) {
    return SpanOf(r.origin.y, r.size.height);
}

// fmin and fmax as the C library answers them (a NaN gives way, of equal values the second),
// inline: they were calls on every rectangle transformed or joined.
inline double Min(double a, double b) {
    if (std::isnan(a))
        return b;
    if (std::isnan(b))
        return a;
    return a < b ? a : b;
}
inline double Max(double a, double b) {
    if (std::isnan(a))
        return b;
    if (std::isnan(b))
        return a;
    return a > b ? a : b;
}

// What CGRectIsNull, CGPointApplyAffineTransform, CGRectIsInfinite and CGRectStandardize do, here
// so that the functions below inline them: the library is built position independent, and an
// exported function called from its own file stays a call there.
inline bool IsNull(CGRect rect) {
    return (std::isinf(rect.origin.x) && rect.origin.x > 0) ||
           (std::isinf(rect.origin.y) && rect.origin.y > 0);
}
inline CGPoint Apply(CGPoint p, const CGAffineTransform& t) {
    return CGPointMake(t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty);
}
inline bool IsInfinite(CGRect rect) {
    constexpr double half = -DBL_MAX / 2;
    return rect.origin.x == half && rect.origin.y == half && rect.size.width == DBL_MAX &&
           rect.size.height == DBL_MAX;
}
inline CGRect Standardize(CGRect rect) {
    if (IsNull(rect))
        return CGRectMake(kInfinity, kInfinity, 0, 0);
    if (rect.size.width < 0) {
        rect.origin.x += rect.size.width;
        rect.size.width = -rect.size.width;
    }
    if (rect.size.height < 0) {
        rect.origin.y += rect.size.height;
        rect.size.height = -rect.size.height;
    }
    return rect;
}

CGRect FromSpans(Span x, Span y) {
    return CGRectMake(x.min, y.min, x.max - x.min, y.max - y.min);
}

} // namespace

extern "C" {

const CGPoint CGPointZero = {0.0, 0.0};
const CGSize CGSizeZero = {0.0, 0.0};
const CGRect CGRectZero = {{0.0, 0.0}, {0.0, 0.0}};
const CGRect CGRectNull = {{kInfinity, kInfinity}, {0.0, 0.0}};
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
    if (null1 || null2)
        return null1 && null2;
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
    if (IsInfinite(rect1))
        return Standardize(rect2);
    if (IsInfinite(rect2))
        return Standardize(rect1);
    const Span x1 = XSpan(rect1), x2 = XSpan(rect2), y1 = YSpan(rect1), y2 = YSpan(rect2);
    const Span x = {Max(x1.min, x2.min), Min(x1.max, x2.max)};
    const Span y = {Max(y1.min, y2.min), Min(y1.max, y2.max)};
    // Written so that NaN edges give the null rectangle as well.
    if (!(x.min <= x.max) || !(y.min <= y.max))
        return CGRectNull;
    return FromSpans(x, y);
}

CGRect CGRectUnion(CGRect rect1, CGRect rect2) {
    if (IsNull(rect1))
        return Standardize(rect2);
    if (IsNull(rect2))
        return Standardize(rect1);
    if (IsInfinite(rect1) || IsInfinite(rect2))
        return CGRectInfinite;
    const Span x1 = XSpan(rect1), x2 = XSpan(rect2), y1 = YSpan(rect1), y2 = YSpan(rect2);
    return FromSpans({Min(x1.min, x2.min), Max(x1.max, x2.max)}, {Min(y1.min, y2.min), Max(y1.max, y2.max)});
}

bool CGRectContainsPoint(CGRect rect, CGPoint point) {
    if (IsNull(rect))
        return false;
    const Span x = XSpan(rect), y = YSpan(rect);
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

CGAffineTransform CGAffineTransformConcat(CGAffineTransform t1, CGAffineTransform t2) {
    return CGAffineTransformMake(t1.a * t2.a + t1.b * t2.c, t1.a * t2.b + t1.b * t2.d,
                                 t1.c * t2.a + t1.d * t2.c, t1.c * t2.b + t1.d * t2.d,
                                 t1.tx * t2.a + t1.ty * t2.c + t2.tx, t1.tx * t2.b + t1.ty * t2.d + t2.ty);
}

CGAffineTransform CGAffineTransformTranslate(CGAffineTransform t, CGFloat tx, CGFloat ty) {
    return CGAffineTransformConcat(CGAffineTransformMakeTranslation(tx, ty), t);
}

CGAffineTransform CGAffineTransformScale(CGAffineTransform t, CGFloat sx, CGFloat sy) {
    return CGAffineTransformConcat(CGAffineTransformMakeScale(sx, sy), t);
}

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

CGSize CGSizeApplyAffineTransform(CGSize s, CGAffineTransform t) {
    return CGSizeMake(t.a * s.width + t.c * s.height, t.b * s.width + t.d * s.height);
}

CGRect CGRectApplyAffineTransform(CGRect rect, CGAffineTransform t) {
    if (IsNull(rect))
        return CGRectNull;
    if (IsInfinite(rect))
        return CGRectInfinite;
    const Span x = XSpan(rect), y = YSpan(rect);
    if (!std::isfinite(x.min) || !std::isfinite(x.max) || !std::isfinite(y.min) || !std::isfinite(y.max))
        return CGRectMake(-kInfinity, -kInfinity, kInfinity, kInfinity);
    const CGPoint corners[4] = {Apply(CGPointMake(x.min, y.min), t), Apply(CGPointMake(x.max, y.min), t),
                                Apply(CGPointMake(x.min, y.max), t), Apply(CGPointMake(x.max, y.max), t)};
    Span rx = {corners[0].x, corners[0].x}, ry = {corners[0].y, corners[0].y};
    for (const CGPoint& p : corners) {
        rx = {Min(rx.min, p.x), Max(rx.max, p.x)};
        ry = {Min(ry.min, p.y), Max(ry.max, p.y)};
    }
    return FromSpans(rx, ry);
}

} // extern "C"
