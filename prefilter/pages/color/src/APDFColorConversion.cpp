// Conversions between colour spaces and the black test. Colours are not converted by formulas of
// our own: the colour is painted into the target space's one-pixel context and read back.

#include "APDFColorSpace.h"
#include "APDFSpecialColorSpace.h"
#include "AQVException.h"

#include <cstring>

namespace {

// Restores the context's graphics state also when a step in between raises.
class AGStateScope {
public:
    explicit AGStateScope(ACGBitmapContext& context) : fContext(context) { fContext.SaveGState(); }
    ~AGStateScope() { fContext.RestoreGState(); }
    AGStateScope(const AGStateScope&) = delete;
    AGStateScope& operator=(const AGStateScope&) = delete;

private:
    ACGBitmapContext& fContext;
};

// Compares bit patterns, not numbers: -0.0 differs from 0.0, and a component of 1e-9 is not zero.
bool SameBits(const double* components, const double* black, uint64_t count) {
    return std::memcmp(components, black, count * sizeof(double)) == 0;
}

} // namespace

ACGBitmapContext& APDFCommonColorSpace::GetBitmapContext() {
    // Made once and reused by every later conversion into this space, which is why Convert has to
    // leave its graphics state as it found it.
    if (fBitmapContext.IsEmpty()) {
        const uint64_t count = GetComponentCount();
        const bool rgb = count == 3;
        // Components are 32 bits wide, so a row takes 4 bytes for one component and 16 for four.
        // Three components also get 16, the room of four.
        fBitmapContext = ACGBitmapContext::Create(fPixel, 1, 1, GetCGColorSpace(), rgb ? 0x2105u : 0x2100u,
                                                  rgb ? 16 : 4 * count, 32);
        if (fBitmapContext.IsEmpty())
            throw AQVInternalException();
    }
    return fBitmapContext;
}

void APDFCommonColorSpace::Convert(const APDFColorValue& value, APDFColorSpace& target,
                                   CGColorRenderingIntent intent, APDFColorValue& result) {
    // Painting would round the components to float; the same space needs no conversion and keeps
    // every bit.
    if (&target == this) {
        result = value;
        return;
    }
    // The fill reads as many components as this space has, then the alpha. A one-component value
    // in a three-component space would have its alpha taken for the second component.
    if (value.GetCount() != GetComponentCount())
        throw AQVBadParameterException();
    ACGBitmapContext& context = target.GetBitmapContext();
    {
        AGStateScope scope(context);
        // The space comes before the colour because setting a fill space resets the fill colour
        // and decides how many values are read.
        context.SetFillColorSpace(GetCGColorSpace());
        context.SetRenderingIntent(intent);
        context.SetFillColor(value.GetComponents());
        // The rectangle runs from -1 to 2 on both axes, so the one pixel lies well inside and no
        // edge falls on it.
        context.FillRect(CGRectMake(-1.0, -1.0, 3.0, 3.0), true);
    }
    // The components are read back as the 32-bit floats of the target's context, while the alpha
    // is taken over from the input unchanged.
    result.AssignFloats(target.GetComponentCount(), static_cast<const float*>(context.GetData()),
                        value.GetAlpha());
}

void APDFDeviceColorSpace::Convert(const APDFColorValue& value, APDFColorSpace& target,
                                   CGColorRenderingIntent intent, APDFColorValue& result) {
    // Two separate objects of one device family mean the same colours, so the value is copied. An
    // ICC target that fell back to a generic space reports a device family and matches here as
    // well.
    if (GetFamily() == target.GetFamily()) {
        result = value;
        return;
    }
    APDFCommonColorSpace::Convert(value, target, intent, result);
}

void APDFICCColorSpace::Convert(const APDFColorValue& value, APDFColorSpace& target,
                                CGColorRenderingIntent intent, APDFColorValue& result) {
    // No CoreGraphics space means that the alternate does the work; its component count equals
    // "N", so the value fits it as it is.
    if (GetCGColorSpace().IsEmpty()) {
        GetAlternate()->Convert(value, target, intent, result);
        return;
    }
    APDFCommonColorSpace::Convert(value, target, intent, result);
}

void APDFSpecialColorSpace::Convert(const APDFColorValue& value, APDFColorSpace& target,
                                    CGColorRenderingIntent intent, APDFColorValue& result) {
    std::vector<double> mapped;
    // An index or a set of tints becomes components of the alternate, whose own Convert finishes
    // the job. If the alternate is itself a special space, the same step repeats there. The alpha
    // passes by the mapping.
    MapToAlternate(value.ToVector(), mapped);
    GetAlternate()->Convert(APDFColorValue::FromVector(mapped, value.GetAlpha()), target, intent, result);
}

bool IsDeviceBlack(const APDFColorValue& value, APDFColorSpace& space) {
    if (value.GetCount() != space.GetComponentCount())
        throw AQVBadParameterException();
    static const double kRGB[3] = {0.0, 0.0, 0.0};
    static const double kGray[1] = {0.0};
    // Black in CMYK is full K without other inks: 0, 0, 0, 1 passes, while 1, 1, 1, 1 does not.
    static const double kCMYK[4] = {0.0, 0.0, 0.0, 1.0};
    switch (space.GetFamily()) {
    case kAPDFFamilyDeviceRGB:
        return SameBits(value.GetComponents(), kRGB, 3);
    case kAPDFFamilyDeviceGray:
        return SameBits(value.GetComponents(), kGray, 1);
    case kAPDFFamilyDeviceCMYK:
        return SameBits(value.GetComponents(), kCMYK, 4);
    default:
        throw AQVInternalException();
    }
}
