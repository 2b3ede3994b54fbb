/*
 * Affine matrix arithmetic on top of Core Graphics; the changing methods work in place and return
 * the matrix for chaining.
 */
#include "APDFMatrix.h"

#include <coregraphics/CGGeometryInline.h>

CGSize APDFMatrix::TransformSize(double x, double y) const {
    // A size has no position, so the translation is left out.
    return CGSizeMake(x * a + y * c, x * b + y * d);
}

// The other matrix acts first, then this one: a translation by 10 concatenated with a scale by 2
// takes x = 1 to 12, not 22.
APDFMatrix& APDFMatrix::Concat(const APDFMatrix& other) {
    *this = APDFMatrix(CGAffineTransformConcat(other.GetTransform(), GetTransform()));
    return *this;
}

APDFMatrix& APDFMatrix::Translate(double x, double y) {
    *this = APDFMatrix(CGAffineTransformTranslate(GetTransform(), x, y));
    return *this;
}

APDFMatrix& APDFMatrix::Invert() {
    *this = APDFMatrix(CGAffineTransformInvert(GetTransform()));
    return *this;
}

double APDFMatrix::MaxColumnSum() const {
    const double first = a + c, second = b + d;
    return second > first ? second : first;
}
