#pragma once
// Points, sizes and rectangles with the platform's special rectangles:
// - the null rectangle (origin at +infinity, size 0) stands for "no rectangle" and is what an
//   empty intersection answers;
// - the infinite rectangle (origin -DBL_MAX / 2, size DBL_MAX) stands for "everywhere".
// Edges are computed so that a rectangle with an origin of -infinity and a size of +infinity spans
// the whole axis instead of giving NaN.

#include <coregraphics/CGBase.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    CGFloat x;
    CGFloat y;
} CGPoint;

typedef struct {
    CGFloat width;
    CGFloat height;
} CGSize;

typedef struct {
    CGPoint origin;
    CGSize size;
} CGRect;

extern const CGPoint CGPointZero;
extern const CGSize CGSizeZero;
extern const CGRect CGRectZero;
extern const CGRect CGRectNull;
extern const CGRect CGRectInfinite;

static inline CGPoint CGPointMake(CGFloat x, CGFloat y) {
    CGPoint p = {x, y};
    return p;
}
static inline CGSize CGSizeMake(CGFloat width, CGFloat height) {
    CGSize s = {width, height};
    return s;
}
static inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
    CGRect r = {{x, y}, {width, height}};
    return r;
}

// Edges of the standardised rectangle (a negative size counts from the other side).
CGFloat CGRectGetMinX(CGRect rect);
CGFloat CGRectGetMaxX(CGRect rect);
CGFloat CGRectGetMinY(CGRect rect);
CGFloat CGRectGetMaxY(CGRect rect);
CGFloat CGRectGetWidth(CGRect rect);  // absolute width
CGFloat CGRectGetHeight(CGRect rect); // absolute height

// The same rectangle with a non-negative width and height; the null rectangle stays null.
CGRect CGRectStandardize(CGRect rect);
// Exact comparison after standardising; every null rectangle equals every other.
bool CGRectEqualToRect(CGRect rect1, CGRect rect2);
bool CGPointEqualToPoint(CGPoint point1, CGPoint point2);
bool CGRectIsNull(CGRect rect);
bool CGRectIsInfinite(CGRect rect);
// Null, or of zero (or NaN) width or height.
bool CGRectIsEmpty(CGRect rect);
// The common part; CGRectNull when the rectangles do not overlap (touching edges give a rectangle
// of zero width or height). The infinite rectangle gives way to the other.
CGRect CGRectIntersection(CGRect rect1, CGRect rect2);
// The smallest rectangle holding both; a null rectangle gives way to the other, the infinite
// rectangle wins.
CGRect CGRectUnion(CGRect rect1, CGRect rect2);
// Whether the point lies inside (the minimum edges belong to the rectangle, the maximum ones not).
bool CGRectContainsPoint(CGRect rect, CGPoint point);

#ifdef __cplusplus
}
#endif
