#pragma once
// The affine matrix of the graphics state, objects, forms and contents: six doubles in the
// CoreGraphics layout, identity by default.

#include <coregraphics/CGAffineTransform.h>
#include <coregraphics/CGGeometryInline.h>

class APDFMatrix {
public:
    APDFMatrix() : APDFMatrix(CGAffineTransformIdentity) {}
    APDFMatrix(const APDFMatrix&) = default;
    APDFMatrix& operator=(const APDFMatrix&) = default;
    APDFMatrix(double a, double b, double c, double d, double tx, double ty)
        : a(a), b(b), c(c), d(d), tx(tx), ty(ty) {}
    explicit APDFMatrix(const CGAffineTransform& t) : APDFMatrix(t.a, t.b, t.c, t.d, t.tx, t.ty) {}

    CGAffineTransform GetTransform() const { return CGAffineTransformMake(a, b, c, d, tx, ty); }
    // (x·a + y·c, x·b + y·d): a vector through the linear part.
    CGSize TransformSize(double x, double y) const;
    // The bounding rectangle of the transformed rectangle. Inline: every painted object's area
    // goes through it.
    CGRect TransformRect(const CGRect& rect) const { return cg::ApplyToRect(rect, GetTransform()); }
    // other first, then this: the rule of "cm" and of a form's matrix.
    APDFMatrix& Concat(const APDFMatrix& other);
    // A translation applied before this matrix.
    APDFMatrix& Translate(double x, double y);
    // This becomes its inverse (a singular matrix stays as it is).
    APDFMatrix& Invert();
    // The larger of a + c and b + d (a + c when equal or not comparable).
    double MaxColumnSum() const;

    double a, b, c, d, tx, ty;
};
