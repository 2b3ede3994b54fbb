// The colour-space factory: the one place that knows the special spaces besides those with a
// CoreGraphics equivalent, so that the base spaces need nothing of the special ones built on them.
#include "APDFColorSpace.h"
#include "APDFSpecialColorSpace.h"

APDFAutoType<APDFColorSpace> APDFColorSpace::Create(const APDFAutoType<APDFData>& value) {
    if (!value)
        return {};
    APDFAutoType<APDFColorSpace> space = APDFCommonColorSpace::Create(value);
    if (!space)
        space = APDFSpecialColorSpace::Create(value);
    return space;
}
