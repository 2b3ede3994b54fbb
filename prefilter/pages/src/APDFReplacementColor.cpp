// The replacement colour: the output colour space of the colour-patching stage, the blue probe and
// the colour texts written into rewritten content.

#include "APDFReplacementColor.h"

#include "APDFColorPatchingHelper.h"
#include "APDFColorStateTracker.h"
#include "APDFDocument.h"
#include "APDFGraphicsProcessor.h"
#include "AQVException.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr int kCoarseSteps = 256;
constexpr double kCoarseStep = 1.0 / 256.0;
constexpr double kHalfStep = 1.0 / 512.0;
constexpr double kCloseness = 1e-6;
constexpr double kEndStep = 1e-7;
constexpr unsigned kNoSum = 1024;
// Each refinement step after a visible paint at least halves the step, so a search that finds the
// edge ends within a few dozen paints; this many means no edge will be found.
constexpr int kMaxRefinements = 200;

class ABlueProbe {
public:
    explicit ABlueProbe(APDFColorSpace& space) {
        fContext = ACGBitmapContext::Create(fPixel, 1, 1, space.GetCGColorSpace());
        if (fContext.IsEmpty())
            throw AQVInternalException();
        fContext.SetFillColorSpace(ACGColorSpace::CreateWithName(kCGColorSpaceGenericRGB));
    }

    // The sum of the pixel's first three bytes after painting the blue level.
    unsigned Paint(double blue, bool clearFirst) {
        const double components[4] = {0.0, 0.0, blue, 1.0};
        fContext.SetFillColor(components);
        fContext.FillRect(CGRectMake(-1.0, -1.0, 2.0, 2.0), clearFirst);
        return unsigned(fPixel[0]) + unsigned(fPixel[1]) + unsigned(fPixel[2]);
    }

private:
    alignas(16) uint8_t fPixel[16] = {0};
    ACGBitmapContext fContext;
};

APDFColorSpaceFamily ProbeFamily(APDFColorSpace& space) {
    APDFColorSpaceFamily family = space.GetFamily();
    if (family == kAPDFFamilyICCBased) {
        APDFAutoType<APDFColorSpace> device = space.GetDeviceColorSpace();
        if (!device)
            throw AQVBadParameterException();
        family = device->GetFamily();
    }
    return family;
}

} // namespace

double FindSmallestVisibleBlue(APDFColorSpace& space) {
    switch (ProbeFamily(space)) {
    case kAPDFFamilyDeviceRGB:
    case kAPDFFamilyDeviceGray:
    case kAPDFFamilyCalGray:
    case kAPDFFamilyCalRGB:
        break;
    default:
        throw AQVBadParameterException();
    }
    ABlueProbe probe(space);

    // The coarse scan: the level of the faintest visible pixel, the first one winning ties.
    double b = 0.0;
    unsigned smallest = kNoSum;
    for (int i = 0; i < kCoarseSteps; ++i) {
        const double level = i * kCoarseStep;
        const unsigned sum = probe.Paint(level, false);
        if (sum != 0 && sum < smallest) {
            smallest = sum;
            b = level;
        }
    }

    double lo = std::fmax(0.0, b - kCoarseStep);
    if (std::fabs(lo - b) <= kCloseness)
        b += kHalfStep;
    double hi = std::fmin(1.0, b + kCoarseStep);
    if (std::fabs(hi - b) <= kCloseness)
        b -= kHalfStep;
    double step = b - lo;
    unsigned previous = probe.Paint(lo, true);

    // The last level that rendered visible; none yet.
    double visible = -1.0;
    for (int i = 0; i < kMaxRefinements; ++i) {
        b += step;
        const unsigned sum = probe.Paint(b, true);
        if (sum == 0) {
            double target;
            if (step > 0) {
                hi = b;
                target = lo;
            } else {
                lo = b;
                target = hi;
            }
            if (previous != 0)
                step = (target - b) / 2;
            previous = 0;
            continue;
        }
        visible = b;
        if (previous > sum && step > 0) {
            step = (hi - b) / 2;
            lo = b;
        } else {
            step = (lo - b) / 2;
            hi = b;
        }
        if (std::fabs(step) <= kEndStep)
            return b;
        previous = sum;
    }
    // The search did not settle: the last visible level, or full blue when none was visible.
    return visible >= 0.0 ? visible : 1.0;
}

// ---- the stage's side

APDFAutoType<APDFColorSpace> APDFColorPatchingHelper::GetOutputColorSpace() {
    if (!fOutputColorSpace) {
        APDFGraphicsProcessor* processor = GetProcessor();
        const APDFAutoType<APDFDocument> document = processor ? processor->GetDocument() : nullptr;
        if (document)
            fOutputColorSpace = document->GetOutputIntentColorSpace();
        if (!fOutputColorSpace)
            fOutputColorSpace = APDFDeviceColorSpace::CreateByName("DeviceRGB");
        if (!fOutputColorSpace)
            throw AQVInternalException();
    }
    return fOutputColorSpace;
}

const APDFColorValue& APDFColorPatchingHelper::GetReplacementColor() {
    if (fReplacementColor.GetCount() == 0) {
        if (!fColorStateTracker)
            throw AQVNotReadyException();
        const double components[3] = {0.0, 0.0, fColorStateTracker->GetProbeValue()};
        fReplacementColor.AssignDoubles(3, components, 1.0);
    }
    return fReplacementColor;
}

namespace {

std::string FormatColor(const APDFColorValue& color, const char* format) {
    if (color.GetCount() < 3)
        throw AQVInternalException();
    const double* c = color.GetComponents();
    char text[128];
    const int length = std::snprintf(text, sizeof text, format, c[0], c[1], c[2]);
    if (length < 0 || size_t(length) >= sizeof text)
        throw AQVInternalException();
    return std::string(text, size_t(length));
}

} // namespace

const std::string& APDFColorPatchingHelper::WriteFillColor() {
    if (fFillReplacementText.empty())
        fFillReplacementText = FormatColor(GetReplacementColor(), " %f %f %f rg ");
    return fFillReplacementText;
}

const std::string& APDFColorPatchingHelper::WriteStrokeColor() {
    if (fStrokeReplacementText.empty())
        fStrokeReplacementText = FormatColor(GetReplacementColor(), " %f %f %f RG ");
    return fStrokeReplacementText;
}
