// The replacement colour's blue probe.

#include "APDFReplacementColor.h"

#include "AQVException.h"

#include <cmath>

namespace {

constexpr int kCoarseSteps = 256;
constexpr double kCoarseStep = 1.0 / 256.0;
constexpr double kHalfStep = 1.0 / 512.0;
constexpr double kCloseness = 1e-6;
constexpr double kEndStep = 1e-7;
constexpr unsigned kNoSum = 1024; // above any sum of three bytes
// Each refinement step after a visible paint at least halves the step, so a search that finds the
// edge ends within a few dozen paints; this many means no edge will be found.
constexpr int kMaxRefinements = 200;

// How the print chain's rasteriser (pdftoraster) turns a component into a byte: the value is held in
// 16.16 fixed point first (truncated), then scaled to 0..255 with rounding. A level the probe calls
// visible must come out visible there, or the repainted black would print as black again.
unsigned RasterByte(double value) {
    if (!(value > 0.0))
        return 0;
    if (value >= 1.0)
        return 255;
    const uint32_t fixed = static_cast<uint32_t>(value * 65536.0);
    return ((fixed << 8) - fixed + 0x8000) >> 16;
}

class ABlueProbe {
public:
    explicit ABlueProbe(APDFColorSpace& output)
        : fOutput(output), fSource(APDFDeviceColorSpace::CreateByName("DeviceRGB")) {
        if (!fSource)
            throw AQVInternalException();
    }

    // The sum of the pixel's first three bytes once the blue is painted into the output space.
    unsigned Paint(double blue) {
        const double components[3] = {0.0, 0.0, blue};
        APDFColorValue painted;
        fSource->Convert(APDFColorValue(3, components, 1.0), fOutput, kCGRenderingIntentDefault, painted);
        unsigned sum = 0;
        for (uint64_t i = 0; i < painted.GetCount() && i < 3; ++i)
            sum += RasterByte(painted.GetComponents()[i]);
        return sum;
    }

private:
    APDFColorSpace& fOutput;
    APDFAutoType<APDFColorSpace> fSource;
};

// The level as the content will carry it (six decimals), rounded up so that it stays visible.
double AsWritten(ABlueProbe& probe, double level) {
    const double written = std::ceil(level * 1e6 - 1e-3) / 1e6;
    return written <= 1.0 && probe.Paint(written) != 0 ? written : level;
}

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
        const unsigned sum = probe.Paint(level);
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
    unsigned previous = probe.Paint(lo);

    // The last level that rendered visible; none yet.
    double visible = -1.0;
    for (int i = 0; i < kMaxRefinements; ++i) {
        b += step;
        const unsigned sum = probe.Paint(b);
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
            return AsWritten(probe, b);
        previous = sum;
    }
    // The search did not settle: the last visible level, or full blue when none was visible.
    return visible >= 0.0 ? AsWritten(probe, visible) : 1.0;
}
