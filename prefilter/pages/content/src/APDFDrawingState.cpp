/*
 * Holds the color, clip and text settings that drawing commands change, and derives from them what
 * drawing needs. An empty intent or a render mode above 7 leaves the former value in place. The
 * text queries split the render mode into fill, stroke and clip, and the intent name becomes a
 * Core Graphics constant.
 */
#include "APDFDrawingState.h"

#include <coregraphics/CGColorSpace.h>

namespace {

const double kBlack = 0.0;

} // namespace

APDFColorState::APDFColorState() : fFillColor(1, &kBlack, 1.0), fStrokeColor(1, &kBlack, 1.0) {}

void APDFColorState::SetFillColorSpaceName(const std::string& name) {
    fFillColorSpaceName = name;
    // Choosing a color space ends the use of a pattern set under the former one.
    fFillPattern = false;
}

void APDFColorState::SetStrokeColorSpaceName(const std::string& name) {
    fStrokeColorSpaceName = name;
    fStrokePattern = false;
}

void APDFColorState::SetRenderingIntent(const std::string& intent) {
    if (!intent.empty())
        fRenderingIntent = intent;
}

APDFGraphicsState::APDFGraphicsState() : fClipArea(APDFInfiniteArea::Create()) {}

void APDFGraphicsState::IntersectClip(const APDFAutoType<APDFArea>& area) {
    if (!fClipArea) {
        // With no area yet, the given one becomes the clip, as a clone so that the caller's object
        // is not shared.
        fClipArea = area ? area->Clone() : APDFAutoType<APDFArea>();
        return;
    }
    fClipArea = fClipArea->IntersectWith(area);
}

APDFAutoType<APDFArea> APDFGraphicsState::CopyClipArea() const {
    return fClipArea ? fClipArea->Clone() : APDFAutoType<APDFArea>();
}

void APDFTextState::SetRenderMode(uint32_t mode) {
    if (mode < 8)
        fRenderMode = mode;
}

APDFMatrix APDFDrawingState::GetTextSpaceMatrix() const {
    // Size 12, horizontal scaling 0.5 and rise 3 give (6, 0, 0, 12, 0, 3), which takes the point
    // (1, 1) to (6, 15).
    return APDFMatrix(GetFontSize() * GetHorizontalScaling(), 0, 0, GetFontSize(), 0, GetRise());
}

// Render modes 0 to 7: fill, stroke, fill and stroke, neither, then the same four adding to the clip.
bool APDFDrawingState::IsTextFilled() const {
    const uint32_t mode = GetRenderMode() & 7;
    return mode == 0 || mode == 2 || mode == 4 || mode == 6;
}

bool APDFDrawingState::IsTextStroked() const {
    const uint32_t mode = GetRenderMode() & 7;
    return mode == 1 || mode == 2 || mode == 5 || mode == 6;
}

bool APDFDrawingState::IsTextClipping() const {
    return (GetRenderMode() & 7) >= 4;
}

int32_t APDFDrawingState::GetRenderingIntentCode() const {
    const std::string& intent = GetRenderingIntent();
    if (intent == "AbsoluteColorimetric")
        return kCGRenderingIntentAbsoluteColorimetric;
    if (intent == "RelativeColorimetric")
        return kCGRenderingIntentRelativeColorimetric;
    if (intent == "Perceptual")
        return kCGRenderingIntentPerceptual;
    if (intent == "Saturation")
        return kCGRenderingIntentSaturation;
    // An empty or unknown name ends here.
    return kCGRenderingIntentDefault;
}
