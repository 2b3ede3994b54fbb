/*
 * Turns a page's source raster into bands of colour and black rows for a renderer. BeginPage works
 * out the clip, padding and per-plane geometry that the later steps share, so it must run before
 * strips are converted; EndPage drains the source and clears the page state. ConvertNextStrip
 * reads one strip, prepares a band and an inner window for each plane, converts into the windows,
 * and splits the bands by blankness and size. Rows are counted in line units, the smallest group
 * of source rows that gives whole rows in both planes.
 */
#include "render/ARasterConverter.h"

#include "host/LogMessage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace {

// Bounds that keep band buffers sane whatever the job's geometry says.
constexpr double kMaxPad = 65536;
// Together with the limit on band multiples, this keeps a group of line units small: two steps up
// to 16 have a common multiple of at most 240, and 240 times 128 is 30720.
constexpr uint32_t kMaxRowStep = 16;
constexpr int64_t kMaxBandRows = 1 << 20;

double Finite(double value) {
    return std::isfinite(value) ? value : 0;
}

// Padding is kept between 0 and kMaxPad; NaN and infinity count as 0.
double ClampPad(double value) {
    value = Finite(value);
    return value < 0 ? 0 : (value > kMaxPad ? kMaxPad : value);
}

uint32_t StepFor(double scale) {
    if (!(scale > 0) || !std::isfinite(scale))
        return 1;
    double step = std::round(1.0 / scale);
    if (step < 1)
        return 1;
    return step > kMaxRowStep ? kMaxRowStep : static_cast<uint32_t>(step);
}

// A plane is never scaled up: 300 against an input of 600 gives 0.5, while 1200 against 600 is
// held at 1. A resolution that is not positive also gives 1.
double AxisScale(double plane, double input) {
    if (!(plane > 0) || !(input > 0))
        return 1;
    double scale = plane / input;
    return scale > 1 ? 1 : scale;
}

} // namespace

IRasterConverter* ARasterConverter::Create() {
    return ASharedObject<ARasterConverter>::Create();
}

// Scale of the colour plane relative to the input, for each axis; without converter information
// nothing is scaled.
AResolution ARasterConverter::GetColorScale() {
    if (!fInfo)
        return AResolution{1, 1};
    AResolution plane = fInfo->GetRendererColorResolution();
    AResolution input = fInfo->GetInputResolution();
    return AResolution{AxisScale(plane.x, input.x), AxisScale(plane.y, input.y)};
}

AResolution ARasterConverter::GetBlackScale() {
    if (!fInfo)
        return AResolution{1, 1};
    AResolution plane = fInfo->GetRendererBlackResolution();
    AResolution input = fInfo->GetInputResolution();
    return AResolution{AxisScale(plane.x, input.x), AxisScale(plane.y, input.y)};
}

// Works in source pixels. fClip is the part of the source to print and fPad the white space to add
// around it. It reads fInfo, fClipperSource and fPageCounter, so BeginPage sets those first.
void ARasterConverter::ComputeClipAndPad() {
    IRasterSource* source = fClipperSource;
    const double sourceWidth = source ? source->GetWidth() : 0;
    const double sourceHeight = source ? source->GetHeight() : 0;
    fPad = ARasterRect();
    if (!fInfo) {
        // Without information about the job the whole source is printed with no padding. The
        // members run top, left, bottom, right, hence height before width.
        fClip = ARasterRect{0, 0, sourceHeight, sourceWidth};
        return;
    }
    AResolution input = fInfo->GetInputResolution();
    const double X = Finite(input.x), Y = Finite(input.y);
    const DCMediaSizeRect P = fInfo->GetPaperRect();
    DCMediaSizeRect M = fInfo->GetMediaTypeMargins();
    const DCMediaSizeRect G = fInfo->GetPageRect();
    M.top = std::max(M.top, 0.0);
    M.left = std::max(M.left, 0.0);
    M.bottom = std::max(M.bottom, 0.0);
    M.right = std::max(M.right, 0.0);

    // The content: the paper less the media type's margins, inside the page rectangle. The bottom
    // margin takes paper away as the right one does.
    const double adjustedTop = P.top + M.top, adjustedLeft = P.left + M.left;
    const double adjustedBottom = P.bottom - M.bottom, adjustedRight = P.right - M.right;
    ARasterRect content{std::max(adjustedTop, G.top), std::max(adjustedLeft, G.left),
                        std::min(adjustedBottom, G.bottom), std::min(adjustedRight, G.right)};
    // Rectangles that do not overlap would give a negative size, so the content becomes empty
    // instead.
    if (adjustedBottom < G.top || adjustedTop > G.bottom || adjustedRight < G.left || adjustedLeft > G.right)
        content = ARasterRect();

    // Paper measures are 72nds of the unit the resolution counts: a width of 576 at 600 gives 4800
    // pixels.
    const double W = std::max(0.0, Finite((content.right - content.left) * X / 72));
    const double H = std::max(0.0, Finite((content.bottom - content.top) * Y / 72));
    const DCMediaSizeRect overspray = fInfo->GetOversprayInfo();
    // Overspray and skip are 2400ths of that unit: 100 on each side at 600 adds 200 * 600 / 2400 =
    // 50 pixels.
    const double OX = std::max(0.0, Finite((overspray.left + overspray.right) * X / 2400));
    const double OY = std::max(0.0, Finite((overspray.top + overspray.bottom) * Y / 2400));

    const DCMediaSizeRect skip = fInfo->GetExtraSkipInfo();
    fPad.top = ClampPad(skip.top * Y / 2400);
    fPad.left = ClampPad(skip.left * X / 2400);

    // The printed area is centred in the source raster. A source smaller than it is padded on both
    // sides, so the far edges are taken from the centred position, not from the clamped one.
    fClip.left = (sourceWidth - (W + OX)) * 0.5;
    fClip.top = (sourceHeight - (H + OY)) * 0.5;
    // Kept before clamping. With a source width of 4700 and a printed width of 4800, left is -50,
    // so the left padding grows by 50. The right edge is then -50 + 4800 = 4750, which adds 50 on
    // the right as well.
    const double centredLeft = fClip.left, centredTop = fClip.top;
    if (fClip.left < 0) {
        fPad.left = ClampPad(fPad.left - fClip.left);
        fClip.left = 0;
    }
    if (fClip.top < 0) {
        fPad.top = ClampPad(fPad.top - fClip.top);
        fClip.top = 0;
    }

    // The back of a duplex sheet that is not tumbled is printed from the other edge; these are
    // vertical distances, so they scale with the vertical resolution.
    if (fPageCounter % 2 == 0 && fInfo->IsDuplex() && !fInfo->IsTumble()) {
        // The shift is the gap below the content less the gap above it. With gaps of 36 and 12 at
        // 600 it is 300 - 100 = 200 rows. A negative shift takes padding away, down to zero at
        // most.
        double shift = (P.bottom - content.bottom) * Y / 72 - (content.top - P.top) * Y / 72;
        fPad.top = ClampPad(fPad.top + Finite(shift));
    }

    fClip.right = centredLeft + W + OX;
    fClip.bottom = centredTop + H + OY;
    if (fClip.bottom > sourceHeight) {
        fPad.bottom = ClampPad(fPad.bottom + fClip.bottom - sourceHeight);
        fClip.bottom = sourceHeight;
    }
    if (fClip.right > sourceWidth) {
        fPad.right = ClampPad(fPad.right + fClip.right - sourceWidth);
        fClip.right = sourceWidth;
    }
}

// Turns the page's clip and padding into one plane's margins, width and row size. The rounding
// needed for whole units and whole bytes goes into the right margin, so the image does not move.
void ARasterConverter::ComputePlaneGeometry(APlaneGeometry& g, const AResolution& scale,
                                            uint32_t bitsPerPixel) {
    const double sx = scale.x, sy = scale.y;
    // The clip is rounded inwards so that only whole plane pixels inside it count: an edge at 10.5
    // with scale 0.5 becomes 5.25 and then 6 on the left.
    const double clipLeft = std::ceil(fClip.left * sx), clipRight = std::floor(fClip.right * sx);
    const double padLeft = std::floor(fPad.left * sx), padRight = std::ceil(fPad.right * sx);
    g.bitsPerPixel = bitsPerPixel;
    g.rowStep = StepFor(sy);
    g.columnStep = StepFor(sx);
    const int64_t total =
        static_cast<int64_t>(std::ceil(std::max(0.0, clipRight - clipLeft) + padLeft + padRight));
    int64_t multiple = fInfo ? fInfo->GetUnpaddingMultiplierForInputBandWidth() : 1;
    // An unusable multiplier is replaced by 1; zero would make the division below fail.
    if (multiple < 1 || multiple > 4096)
        multiple = 1;
    int64_t full = (total + multiple - 1) / multiple * multiple;
    // Rows of pixels smaller than a byte are widened to whole bytes. At 1 bit per pixel, 1001
    // pixels become 1008, or 126 bytes, and the right margin takes the 7 extra.
    if (bitsPerPixel && bitsPerPixel % 8 != 0)
        full = ((full * bitsPerPixel + 7) / 8 * 8) / bitsPerPixel;
    const int64_t left = static_cast<int64_t>(padLeft);
    const int64_t right = static_cast<int64_t>(padRight) + (full - total);
    const int64_t content = std::max<int64_t>(0, full - left - right);
    g.leftMargin = static_cast<uint32_t>(left);
    g.rightMargin = static_cast<uint32_t>(right);
    g.contentWidth = static_cast<uint32_t>(content);
    g.fullWidth = static_cast<uint32_t>(content + left + right);
    g.bytesPerRow = static_cast<uint32_t>(full * bitsPerPixel / 8);
}

// Chooses a first strip that, together with the top padding, makes whole groups of bandMultiple
// times lineUnit rows. The result may be zero or negative, which ReadNextStrip handles.
int64_t ARasterConverter::FirstStripRequest(uint32_t bandMultiple, uint32_t lineUnit, uint32_t topPadding) {
    const int32_t g = static_cast<int32_t>(bandMultiple * lineUnit);
    const int32_t t = static_cast<int32_t>(topPadding);
    if (g <= 0)
        return 128;
    // Aims at about 128 rows including the padding: a group of 16 and padding of 40 gives 128 - 40
    // = 88.
    const int32_t a = g * (128 / g) - t;
    // Serves padding that already fills the 128 rows. With a group of 16 and padding of 200, the
    // line above gives -72, while this gives 13 * 16 - 200 = 8 rows to complete the group.
    const int32_t b = (t / g + (t >= g ? 1 : 0)) * g - t;
    return std::max(a, b);
}

// Sets up the state for one page. A null info keeps the one from the page before, so a caller can
// pass it once.
void ARasterConverter::BeginPage(IRasterConverterInfo* info, IRasterSource* source) {
    if (info)
        fInfo = info;
    fSourceFormat.Reset(source ? source->GetRasterFormat() : nullptr, true);
    // The count and the source must be set before ComputeClipAndPad, which uses the count to find
    // the back of a duplex sheet.
    ++fPageCounter;
    fClipperSource = source;

    ComputeClipAndPad();
    LogMessage(2, "DEBUG: ", "Clipping to: top=%f, left=%f, bottom=%f, right=%f", fClip.top, fClip.left,
               fClip.bottom, fClip.right);
    LogMessage(2, "DEBUG: ", "Paddint to: top=%f, left=%f, bottom=%f, right=%f", fPad.top, fPad.left,
               fPad.bottom, fPad.right);
    if (source && !fSourceFormat)
        LogMessage(2, "ERROR: ", "The raster of page %llu has a colour layout that cannot be printed",
                   static_cast<unsigned long long>(fPageCounter));

    int64_t bandRows = fInfo ? fInfo->GetBandHeight() : 0;
    int64_t bandMultiple = fInfo ? fInfo->GetBandHeightMultiply() : 1;
    fBandRows = static_cast<uint32_t>(std::clamp<int64_t>(bandRows, 0, kMaxBandRows));
    // At least 1, because the multiple is used as a divisor later on.
    fBandMultiple = static_cast<uint32_t>(std::clamp<int64_t>(bandMultiple, 1, 128));
    fTopPadding = static_cast<uint32_t>(std::floor(fPad.top));
    fLineUnit = 1;
    // Both planes are reset, so a plane that the target lacks does not keep the previous page's
    // sizes.
    fGeometry[kBlackPlane] = APlaneGeometry();
    fGeometry[kColorPlane] = APlaneGeometry();

    IRasterFormat* target = fInfo ? fInfo->GetRasterFormat() : nullptr;
    const bool hasColor = target && target->HasColorPlane();
    const bool hasBlack = target && target->HasBlackPlane();
    if (hasColor) {
        ComputePlaneGeometry(fGeometry[kColorPlane], GetColorScale(),
                             static_cast<uint32_t>(std::max(0, target->GetColorBitsPerPixel())));
        fLineUnit = std::max(fLineUnit, fGeometry[kColorPlane].rowStep);
    }
    if (hasBlack) {
        ComputePlaneGeometry(fGeometry[kBlackPlane], GetBlackScale(),
                             static_cast<uint32_t>(std::max(0, target->GetBlackBitsPerPixel())));
        // A line unit must hold whole rows of both planes, also when black rows are coarser.
        fLineUnit = std::lcm(fLineUnit, fGeometry[kBlackPlane].rowStep);
    }
    // With a colour step of 2 and a black step of 1, a line unit is 2 source rows: one colour row
    // and two black rows. The division also runs for a plane the target lacks, so the default
    // rowStep must not be zero.
    fGeometry[kColorPlane].rowsPerLineUnit = fLineUnit / fGeometry[kColorPlane].rowStep;
    fGeometry[kBlackPlane].rowsPerLineUnit = fLineUnit / fGeometry[kBlackPlane].rowStep;

    // Padding is rounded up so that it divides evenly into rows of both planes; with a unit of 2,
    // 35 becomes 36.
    fTopPadding = (fTopPadding + fLineUnit - 1) / fLineUnit * fLineUnit;
    // The band height is a limit, so it is rounded down.
    fBandRows = fBandRows / fLineUnit * fLineUnit;
    fSkipWhiteSpace = fInfo && fInfo->CanSkipWhiteSpace();

    // The hook runs once the geometry is complete but before the strip, bands and clipper are
    // reset.
    OnBeginPage();

    // The clip is narrowed to whole source pixels, so the clipper is not asked for a partly
    // covered row or column.
    const double top = std::ceil(fClip.top), left = std::ceil(fClip.left);
    const double bottom = std::floor(fClip.bottom), right = std::floor(fClip.right);
    fStrip = ARasterStrip();
    fStrip.Init(0, 0, 0, 0, 0);
    fBands.clear();
    fClipper.Init(source, static_cast<uint32_t>(top), static_cast<uint32_t>(left),
                  static_cast<uint32_t>(std::max(0.0, bottom - top)),
                  static_cast<uint32_t>(std::max(0.0, right - left)));
    fPageProgress = 0;
}

// The hook runs first, while the last strip and bands are still there.
void ARasterConverter::EndPage(bool abandon) {
    OnEndPage();
    fClipper.DrainPage(abandon);
    fBands.clear();
    fStrip = ARasterStrip();
    fStrip.Init(0, 0, 0, 0, 0);
}

// Reads the next strip into fStrip and returns false when it comes back empty. An empty fStrip
// also marks the start of a page, which is why BeginPage resets it.
bool ARasterConverter::ReadNextStrip() {
    int64_t request;
    const int64_t g = static_cast<int64_t>(fBandMultiple) * fLineUnit;
    if (!fStrip.IsEmpty()) {
        // Whole groups of line units, so that no rows are left over between strips.
        request = g <= 128 ? g * (128 / g) : g;
    } else {
        request = FirstStripRequest(fBandMultiple, fLineUnit, fTopPadding);
        // Reached when one group is larger than 128 rows and the padding does not fill it: a group
        // of 256 with padding of 20 gives -20 above and 236 here.
        if (request <= 0)
            request = g - fTopPadding % g;
    }
    fClipper.ReadStrip(fStrip, static_cast<uint32_t>(request));
    return !fStrip.IsEmpty();
}

// Returns the bands of the next strip. The list belongs to the converter and is cleared by the
// next call and by EndPage, so use it before then. It is empty when no strip is left, and also
// when no plane could be prepared.
std::vector<ARasterBand>& ARasterConverter::ConvertNextStrip() {
    fBands.clear();
    if (ReadNextStrip()) {
        ARasterStrip windows[2];
        ARasterStrip bands[2];
        PreparePlanes(windows, bands);
        ConvertStrip(windows, bands);
        // Colour processing has to come after conversion has filled the window and before
        // SplitBands hands out the rows.
        ProcessColorBand(windows[kColorPlane], bands[kColorPlane]);
        SplitBands(fBands, bands);
    }
    return fBands;
}

void ARasterConverter::PreparePlanes(ARasterStrip* windows, ARasterStrip* bands) {
    IRasterFormat* target = fInfo ? fInfo->GetRasterFormat() : nullptr;
    if (!target)
        return;
    if (target->HasColorPlane())
        PreparePlane(windows, bands, kColorPlane);
    if (target->HasBlackPlane())
        PreparePlane(windows, bands, kBlackPlane);
}

// Sets up a band, which covers the full paper row with margins and padding, and a window, which is
// the part of that band the image goes into. Both use the same buffer, so writing to the window
// fills the band.
void ARasterConverter::PreparePlane(ARasterStrip* windows, ARasterStrip* bands, int plane) {
    IRasterFormat* target = fInfo->GetRasterFormat();
    const APlaneGeometry& g = fGeometry[plane];
    uint8_t fill;
    uint64_t components;
    if (plane == kBlackPlane) {
        fill = target->GetBlackWhiteValue();
        components = 1;
    } else {
        fill = target->GetColorWhiteValue();
        components = target->IsColorPadded() ? 4 : 3;
    }
    // Without whole components or any width, both strips stay empty and the later steps pass over
    // this plane.
    if (g.bitsPerPixel == 0 || g.bitsPerPixel % components != 0 || g.fullWidth == 0)
        return;
    const uint64_t rowStep = g.rowStep ? g.rowStep : 1;
    // Only the first strip of a page carries the top padding. The division is exact, because
    // fTopPadding is a multiple of the line unit and so of rowStep.
    const uint64_t skip = fStrip.IsFirst() ? fTopPadding / rowStep : 0;
    // A strip that ends the printed rows inside a cell of this plane still gets that cell's row,
    // from the cell's first source row, so that the other plane's rows beside it are not dropped.
    const uint64_t sourceRows = (fStrip.height + rowStep - 1) / rowStep;
    uint64_t rows = sourceRows + skip;
    // Whole units of whole band multiples, so that the page's last rows make a band (every other
    // strip is whole already).
    const uint64_t multiple =
        static_cast<uint64_t>(fBandMultiple) * (g.rowsPerLineUnit ? g.rowsPerLineUnit : 1);
    // With a band multiple of 8 and 2 rows per line unit, 35 rows become 48, which is 24 units or
    // three whole multiples.
    rows = (rows + multiple - 1) / multiple * multiple;

    ARasterStrip& band = bands[plane];
    band.Init(g.fullWidth, rows, components, g.bitsPerPixel / components, g.bytesPerRow);
    band.position = fStrip.position;
    band.progress = fStrip.progress;
    ABuffer& buffer = fBandBuffer[plane];
    // Holds one row more than the band has.
    const size_t length = static_cast<size_t>((rows + 1) * band.bytesPerRow);
    // Band buffers only grow (a longer buffer is new and zero-filled; one long enough keeps its
    // bytes), so that the shorter first and last strips of a page do not make the next one anew.
    if (buffer.GetLength() < length)
        buffer.SetLength(length, false);
    if (buffer.GetLength() < length) {
        // The buffer could not grow, so the band is made empty again rather than pointing at
        // memory that is too short.
        band = ARasterStrip();
        return;
    }
    band.AttachData(buffer.GetMutableBytes(), fill);
    if (fSkipWhiteSpace) {
        ABuffer& flags = fRowFlags[plane];
        if (flags.GetLength() < rows)
            flags.SetLength(static_cast<size_t>(rows), false);
        // Null when the flags buffer is too short, so a reader of the flags must check for null
        // first.
        band.rowFlags = flags.GetLength() >= rows ? flags.GetMutableBytes() : nullptr;
    }

    ARasterStrip& window = windows[plane];
    // The window starts as the whole band and is cut down in turn: padding rows off the top, then
    // the rows below the image, then the left margin, then the columns right of the content.
    window = band;
    window.DropTopRows(-static_cast<int64_t>(skip), fill);
    window.KeepRows(-static_cast<int64_t>(sourceRows), fill);
    window.DropLeftColumns(-static_cast<int64_t>(g.leftMargin), fill);
    if (g.contentWidth == 0) {
        // Minus zero is just zero, so an empty width could not carry the negative sign the other
        // calls use. One column is kept instead, and the width is then set to 0.
        window.KeepColumns(-1, fill);
        window.width = 0;
    } else {
        window.KeepColumns(-static_cast<int64_t>(g.contentWidth), fill);
    }
}

void ARasterConverter::ConvertStrip(ARasterStrip* windows, ARasterStrip* bands) {
    IRasterFormat* target = fInfo ? fInfo->GetRasterFormat() : nullptr;
    if (fStrip.IsEmpty() || !target)
        return;
    if (!fSourceFormat) {
        // A raster nothing can be extracted from prints as white paper, not as stale buffer bytes.
        if (!windows[kBlackPlane].IsEmpty())
            windows[kBlackPlane].DropTopRows(-static_cast<int64_t>(windows[kBlackPlane].height),
                                             target->GetBlackWhiteValue());
        if (!windows[kColorPlane].IsEmpty())
            windows[kColorPlane].DropTopRows(-static_cast<int64_t>(windows[kColorPlane].height),
                                             target->GetColorWhiteValue());
        return;
    }
    target->Convert(fSourceFormat.Get(), fStrip, windows, bands, fGeometry);
}

// Cuts the strip's bands into output bands of whole band multiples, keeping blank and printed
// units apart where possible. Colour goes first when there is any; otherwise black does and the
// second plane is empty.
void ARasterConverter::SplitBands(std::vector<ARasterBand>& list, ARasterStrip* bands) {
    const bool colorFirst = !bands[kColorPlane].IsEmpty();
    const int firstPlane = colorFirst ? kColorPlane : kBlackPlane;
    const int secondPlane = colorFirst ? kBlackPlane : kColorPlane;
    const ARasterStrip& F = bands[firstPlane];
    // One operand is a temporary, so the conditional yields a copy of the strip, which lives as
    // long as this reference.
    const ARasterStrip& S = colorFirst ? bands[kBlackPlane] : ARasterStrip();
    const bool hasF = !F.IsEmpty(), hasS = !S.IsEmpty();
    if (!hasF && !hasS)
        return;
    const uint64_t f = std::max<uint32_t>(1, fGeometry[firstPlane].rowsPerLineUnit);
    const uint64_t s = std::max<uint32_t>(1, fGeometry[secondPlane].rowsPerLineUnit);
    // Only units complete in both planes count: 64 colour rows at 1 per unit and 128 black rows at
    // 2 per unit make 64 units.
    const uint64_t units = hasS ? std::min(S.height / s, F.height / f) : F.height / f;
    if (units == 0)
        return;

    // One flag per unit: 255 when every row of both planes in it is blank.
    const uint8_t* flags = nullptr;
    const uint8_t* flagsF = hasF ? F.rowFlags : S.rowFlags;
    if (flagsF) {
        fCombinedFlags.SetLength(static_cast<size_t>(units), false);
        uint8_t* combined = fCombinedFlags.GetMutableBytes();
        // If the combined flags cannot be allocated, flags stays null and the units all count as
        // not blank.
        if (combined && fCombinedFlags.GetLength() == units) {
            const uint8_t* flagsS = hasS ? S.rowFlags : nullptr;
            for (uint64_t u = 0; u < units; ++u) {
                bool blank = true;
                for (uint64_t r = 0; r < f && blank; ++r)
                    blank = flagsF[u * f + r] == 255;
                if (flagsS)
                    for (uint64_t r = 0; r < s && blank; ++r)
                        blank = flagsS[u * s + r] == 255;
                combined[u] = blank ? 255 : 0;
            }
            flags = combined;
        }
    }

    const uint64_t maxUnits = fBandRows / std::max<uint32_t>(1, fLineUnit);
    const uint64_t multiple = std::max<uint32_t>(1, fBandMultiple);
    const double stripProgress = hasS ? S.progress : F.progress;
    const double progressAtStart = fPageProgress;
    const ARasterStrip empty;

    // The current run covers units runStart up to unit. remaining counts the units not yet sent
    // out, including those in the run.
    uint64_t remaining = units, runLength = 0, runStart = 0, unit = 0;
    uint8_t marker = 0;
    // Sends out the first n units of the run and moves runStart and remaining on. The caller has
    // to take n off runLength itself.
    auto emit = [&](uint64_t n) {
        ARasterBand band;
        auto fillPlane = [&](ARasterBandPlane& plane, const ARasterStrip& strip, uint64_t rowsPerUnit) {
            if (strip.IsEmpty())
                return;
            plane.rows = n * rowsPerUnit;
            plane.width = strip.width;
            plane.bytesPerRow = strip.bytesPerRow;
            plane.bitsPerPixel = strip.bitsPerPixel;
            plane.bytes.Set(strip.GetRow(runStart * rowsPerUnit), plane.rows * strip.bytesPerRow);
        };
        fillPlane(band.first, hasF ? F : empty, f);
        fillPlane(band.second, hasS ? S : empty, s);
        band.blankMarker = marker;
        band.firstLeftMargin = hasF ? fGeometry[firstPlane].leftMargin : 0;
        band.firstRightMargin = hasF ? fGeometry[firstPlane].rightMargin : 0;
        band.secondLeftMargin = hasS ? fGeometry[secondPlane].leftMargin : 0;
        band.secondRightMargin = hasS ? fGeometry[secondPlane].rightMargin : 0;
        // The strip's progress is shared out by units: going from 0.2 to 0.5 over 12 units, a band
        // of 4 adds 0.1.
        fPageProgress +=
            static_cast<double>(n) * (stripProgress - progressAtStart) / static_cast<double>(units);
        band.progress = fPageProgress;
        list.push_back(band);
        runStart += n;
        remaining -= n;
    };

    // Take a multiple of 4, a limit of 8 and 12 units, of which the first 6 are printed and the
    // rest blank. Units 0 to 3 go out, then 4 and 5 are joined by blank units 6 and 7 and go out
    // as not blank, and 8 to 11 form a blank band.
    while (unit < units || runLength > 0) {
        const bool haveUnit = unit < units;
        const uint8_t flag = haveUnit && flags ? flags[unit] : 0;
        // Without flags each unit reads as 0, so runs end only at the size limit or the end of the
        // strip.
        const bool allIn = runLength > 0 && runLength == remaining;
        if (haveUnit && !allIn &&
            (runLength == 0 || (flag == marker && runLength < maxUnits && runLength < remaining))) {
            if (runLength == 0) {
                marker = flag;
                runStart = unit;
            }
            ++runLength;
            ++unit;
            continue;
        }
        // The run ends: whole band multiples go out as one band.
        const uint64_t n = runLength / multiple * multiple;
        if (n > 0) {
            emit(n);
            runLength -= n;
        }
        if (runLength == 0) {
            if (remaining == 0)
                break;
            continue; // the current unit starts the next run
        }
        // Leaves units unsent only if the strip is not a whole number of multiples, which the
        // rounding in PreparePlane prevents.
        if (runLength == remaining || !haveUnit)
            break; // too few units left for a band
        // A short remainder joins the current unit in a run that counts as not blank.
        ++runLength;
        // The run may now hold printed rows, so it must not be marked blank. Growing by one unit
        // per pass also lets a run reach a full multiple that is larger than maxUnits.
        marker = 0;
        ++unit;
    }
}
