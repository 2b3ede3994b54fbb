#pragma once
// Affine transforms in the platform's layout: a point (x, y) maps to
// (a·x + c·y + tx, b·x + d·y + ty).

#include <coregraphics/CGGeometry.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    CGFloat a, b, c, d;
    CGFloat tx, ty;
} CGAffineTransform;

extern const CGAffineTransform CGAffineTransformIdentity;

static inline CGAffineTransform CGAffineTransformMake(CGFloat a, CGFloat b, CGFloat c, CGFloat d, CGFloat tx,
                                                      CGFloat ty) {
    CGAffineTransform t = {a, b, c, d, tx, ty};
    return t;
}
CGAffineTransform CGAffineTransformMakeTranslation(CGFloat tx, CGFloat ty);
CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy);
bool CGAffineTransformIsIdentity(CGAffineTransform t);
bool CGAffineTransformEqualToTransform(CGAffineTransform t1, CGAffineTransform t2);
// t1 first, then t2.
CGAffineTransform CGAffineTransformConcat(CGAffineTransform t1, CGAffineTransform t2);
// The translation first, then t.
CGAffineTransform CGAffineTransformTranslate(CGAffineTransform t, CGFloat tx, CGFloat ty);
CGAffineTransform CGAffineTransformScale(CGAffineTransform t, CGFloat sx, CGFloat sy);
// The inverse; a transform that cannot be inverted (determinant 0) is answered unchanged.
CGAffineTransform CGAffineTransformInvert(CGAffineTransform t);
CGPoint CGPointApplyAffineTransform(CGPoint point, CGAffineTransform t);
// The linear part only.
CGSize CGSizeApplyAffineTransform(CGSize size, CGAffineTransform t);
// The bounding rectangle of the four transformed corners. The null rectangle stays null; a
// rectangle with an infinite edge becomes the whole plane (origin -infinity, size +infinity)
// unless it is the infinite rectangle, which stays itself.
CGRect CGRectApplyAffineTransform(CGRect rect, CGAffineTransform t);

#ifdef __cplusplus
}
#endif
