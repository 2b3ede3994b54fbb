#pragma once
// The rectangle operations of CGGeometry.h that a page's painted objects run many times, inline for
// C++ callers: the exported functions are these same bodies, so both answer alike to the bit.

#include <coregraphics/CGAffineTransform.h>
#include <coregraphics/CGGeometry.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace cg {

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

// One axis of a standardised rectangle. An origin of -infinity with a size of +infinity spans the
// whole axis; plain addition would give NaN there.
struct Span {
    double min;
    double max;
};

inline Span SpanOf(double origin, double size) {
    if (size < 0) {
        origin += size;
        size = -size;
    }
    if (std::isinf(size) && size > 0)
        return {origin, kInfinity};
    return {origin, origin + size};
}

inline Span XSpan(CGRect r) {
    return SpanOf(r.origin.x, r.size.width);
}
inline Span YSpan(CGRect r) {
    return SpanOf(r.origin.y, r.size.height);
}

// fmin and fmax as the C library answers them (a NaN gives way, of equal values the second).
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

inline CGRect FromSpans(Span x, Span y) {
    return CGRectMake(x.min, y.min, x.max - x.min, y.max - y.min);
}

// CGRectUnion.
inline CGRect Union(CGRect rect1, CGRect rect2) {
    if (IsNull(rect1))
        return Standardize(rect2);
    if (IsNull(rect2))
        return Standardize(rect1);
    if (IsInfinite(rect1) || IsInfinite(rect2))
        return CGRectMake(-DBL_MAX / 2, -DBL_MAX / 2, DBL_MAX, DBL_MAX);
    const Span x1 = XSpan(rect1), x2 = XSpan(rect2), y1 = YSpan(rect1), y2 = YSpan(rect2);
    return FromSpans({Min(x1.min, x2.min), Max(x1.max, x2.max)}, {Min(y1.min, y2.min), Max(y1.max, y2.max)});
}

// CGRectApplyAffineTransform.
inline CGRect ApplyToRect(CGRect rect, const CGAffineTransform& t) {
    if (IsNull(rect))
        return CGRectMake(kInfinity, kInfinity, 0, 0);
    if (IsInfinite(rect))
        return CGRectMake(-DBL_MAX / 2, -DBL_MAX / 2, DBL_MAX, DBL_MAX);
    const Span x = XSpan(rect), y = YSpan(rect);
    if (!std::isfinite(x.min) || !std::isfinite(x.max) || !std::isfinite(y.min) || !std::isfinite(y.max))
        return CGRectMake(-kInfinity, -kInfinity, kInfinity, kInfinity);
    // The identity moves no finite non-zero coordinate (a zero could change its sign below), so
    // the corners' extremes are the spans themselves.
    if (t.a == 1 && t.d == 1 && t.b == 0 && t.c == 0 && t.tx == 0 && t.ty == 0 && x.min != 0 && x.max != 0 &&
        y.min != 0 && y.max != 0)
        return FromSpans(x, y);
    const CGPoint corners[4] = {Apply(CGPointMake(x.min, y.min), t), Apply(CGPointMake(x.max, y.min), t),
                                Apply(CGPointMake(x.min, y.max), t), Apply(CGPointMake(x.max, y.max), t)};
    Span rx = {corners[0].x, corners[0].x}, ry = {corners[0].y, corners[0].y};
    for (const CGPoint& p : corners) {
        rx = {Min(rx.min, p.x), Max(rx.max, p.x)};
        ry = {Min(ry.min, p.y), Max(ry.max, p.y)};
    }
    return FromSpans(rx, ry);
}

} // namespace cg
