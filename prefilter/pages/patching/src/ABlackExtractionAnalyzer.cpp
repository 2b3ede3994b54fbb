#include "AColorPatchingAnalyzer.h"

#include <coregraphics/CGGeometryInline.h>

#include "APDFXObject.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

// ---- the base: nothing

void AColorPatchingAnalyzer::AnalyzeImage(APDFImageObjectColorInfo&) {}
void AColorPatchingAnalyzer::AnalyzeShading(APDFObjectColorInfo&) {}
void AColorPatchingAnalyzer::AnalyzePath(APDFObjectColorInfo&) {}
void AColorPatchingAnalyzer::AnalyzeText(APDFObjectColorInfo&) {}
void AColorPatchingAnalyzer::Analyze() {}

// ---- black extraction

APDFAutoType<AColorPatchingAnalyzer> ABlackExtractionAnalyzer::Create(IPDFBlackColorPatchingHelper* helper,
                                                                      const AColorPatchingJobInfo& jobInfo) {
    APDFAutoType<ABlackExtractionAnalyzer> analyzer = APDFAutoType<ABlackExtractionAnalyzer>::Create(helper);
    if (!analyzer || !analyzer->Init(jobInfo))
        return {};
    return analyzer;
}

bool ABlackExtractionAnalyzer::Init(const ABlackExtractionJobInfo& jobInfo) {
    if (jobInfo.IsBlackExtractionEnabled())
        fAccuracy = jobInfo.GetBlackExtractionAccuracy();
    return jobInfo.IsBlackExtractionEnabled();
}

void ABlackExtractionAnalyzer::MarkColored(APDFObjectColorInfo& info) {
    info.SetFillColored(true);
    info.SetStrokeColored(true);
}

void ABlackExtractionAnalyzer::AnalyzeImage(APDFImageObjectColorInfo& info) {
    auto* drawn = dynamic_cast<APDFImageObject*>(info.GetObject().Get());
    const APDFAutoType<APDFImage> image = drawn ? drawn->GetImage() : APDFAutoType<APDFImage>();
    // A stencil mask paints the fill colour, which the stage has judged already.
    if (image && image->IsImageMask())
        return;
    MarkColored(info);
}

void ABlackExtractionAnalyzer::AnalyzeShading(APDFObjectColorInfo& info) {
    MarkColored(info);
}

namespace {

double Median(std::vector<double>& values) {
    if (values.empty())
        return 0.0;
    auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

bool IsFinite(const CGRect& r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height);
}

// The black objects of a page in a grid of cells over their bounds, so that each coloured object is
// compared only with the black objects near it. The outcome is that of comparing every pair: an
// exact overlap implies that the bounds overlap, and the cells a rectangle touches are found from
// its edges by the same monotone rule for both sides.
class ABlackIndex {
public:
    // Positions and counts in 32 bits: a few words an object. Pages of up to kMaxIndexed
    // black objects keep every count of the grid below 2^32 (at most 72 entries an object).
    using Slot = uint32_t;
    static constexpr size_t kMaxIndexed = size_t(1) << 25;

    ABlackIndex(IPDFBlackColorPatchingHelper::ColorInfoList& black, double tolerance,
                size_t maxCellsPerObject)
        : fBlack(black), fTolerance(tolerance) {
        // The extent from the least and greatest edges, made once: it places the cells only, so
        // this needs no rounding step of a union after every object.
        cg::Span spanX{0, 0}, spanY{0, 0};
        bool anyFinite = false, infinite = false;
        // One flag byte a black object, by its place in the black list.
        fFlags.assign(black.size(), 0);
        // The lists are walked in step with an iterator: cheaper than finding each place anew.
        auto info = black.cbegin();
        for (size_t i = 0; i < black.size(); ++i, ++info) {
            if (!info->HasUsableArea()) {
                fFlags[i] = kRemoved; // never compared
                continue;
            }
            ++fAliveCount;
            const CGRect bounds = info->GetAreaBounds();
            if (IsFinite(bounds)) {
                fFlags[i] |= kFinite;
                if (cg::IsInfinite(bounds)) {
                    infinite = true;
                    continue;
                }
                const cg::Span x = cg::XSpan(bounds), y = cg::YSpan(bounds);
                if (!anyFinite) {
                    spanX = x;
                    spanY = y;
                    anyFinite = true;
                    continue;
                }
                spanX = {cg::Min(spanX.min, x.min), cg::Max(spanX.max, x.max)};
                spanY = {cg::Min(spanY.min, y.min), cg::Max(spanY.max, y.max)};
            }
        }
        CGRect extent = infinite    ? CGRectMake(-DBL_MAX / 2, -DBL_MAX / 2, DBL_MAX, DBL_MAX)
                        : anyFinite ? cg::FromSpans(spanX, spanY)
                                    : CGRectZero;
        if (!IsFinite(extent))
            extent = CGRectZero;
        fOriginX = extent.origin.x;
        fOriginY = extent.origin.y;
        // Cells about the size of a typical object, so that one holds few of them whatever the
        // layout (lines of words crowd a square grid's cells); at most about one cell an object.
        double cellWidth = 0, cellHeight = 0;
        {
            // The cell size decides only which pairs are compared, never the outcome: the median of
            // an even sample of at most kSample objects does, without a copy of every size. Gone
            // before the grid is made.
            constexpr size_t kSample = 4096;
            std::vector<double> widths, heights;
            const size_t step = fAliveCount / kSample + 1;
            widths.reserve(std::min(fAliveCount, kSample + 1));
            heights.reserve(std::min(fAliveCount, kSample + 1));
            // Every step-th of the objects with an area.
            size_t toNext = 0;
            for (size_t c = 0; c < fFlags.size(); ++c) {
                if (fFlags[c] & kRemoved)
                    continue;
                if (toNext > 0) {
                    --toNext;
                    continue;
                }
                toNext = step - 1;
                if (fFlags[c] & kFinite) {
                    const CGRect bounds = Bounds(c);
                    widths.push_back(std::fabs(bounds.size.width));
                    heights.push_back(std::fabs(bounds.size.height));
                }
            }
            cellWidth = Median(widths);
            cellHeight = Median(heights);
        }
        const double limit = double(fAliveCount) + 16.0;
        cellWidth = std::fmax(cellWidth, extent.size.width / limit);
        cellHeight = std::fmax(cellHeight, extent.size.height / limit);
        double columns =
            extent.size.width > 0 && cellWidth > 0 ? std::ceil(extent.size.width / cellWidth) : 1;
        double rows =
            extent.size.height > 0 && cellHeight > 0 ? std::ceil(extent.size.height / cellHeight) : 1;
        if (columns * rows > limit) {
            const double shrink = std::sqrt(limit / (columns * rows));
            columns = std::fmax(1, std::floor(columns * shrink));
            rows = std::fmax(1, std::floor(rows * shrink));
        }
        fColumns = size_t(columns);
        fRows = size_t(rows);
        fCellWidth = extent.size.width > 0 ? extent.size.width / double(fColumns) : 1.0;
        fCellHeight = extent.size.height > 0 ? extent.size.height / double(fRows) : 1.0;
        fLastColumn = double(fColumns - 1);
        fLastRow = double(fRows - 1);
        // The cells' entries in one array, cell after cell, each cell's in candidate order: a grid of
        // a few cells an object costs a few words an object, not a list each.
        fCellStart.assign(fColumns * fRows + 1, 0);
        // Large objects are filed in every cell they touch while the entries stay within a budget.
        size_t budget = 8 * fAliveCount + 4096;
        // The cell of each object filed once, by its place: filing them needs no second walk of the
        // records, which are many times larger.
        std::vector<Slot> onceCells(fFlags.size());
        info = black.cbegin();
        for (size_t c = 0; c < fFlags.size(); ++c, ++info) {
            if (fFlags[c] & kRemoved)
                continue;
            size_t x0, x1, y0, y1;
            const bool ranged =
                (fFlags[c] & kFinite) && CellRange(info->GetAreaBounds(), 0.0, x0, x1, y0, y1);
            if (ranged && x1 - x0 <= kNearCells && y1 - y0 <= kNearCells) {
                // A small object is filed once, in its first cell; a search reaches back far enough
                // to meet it.
                fFlags[c] |= kOnce;
                fReachX = std::max(fReachX, x1 - x0);
                fReachY = std::max(fReachY, y1 - y0);
                budget -= std::min<size_t>(budget, 1);
                onceCells[c] = Slot(y0 * fColumns + x0);
                ++fCellStart[onceCells[c]];
                continue;
            }
            const size_t cells = ranged ? (x1 - x0 + 1) * (y1 - y0 + 1) : 0;
            if (!ranged || (cells > maxCellsPerObject && cells > budget)) {
                fWide.push_back(Slot(c));
                fFlags[c] |= kWide;
                continue;
            }
            budget -= std::min(budget, cells);
            for (size_t y = y0; y <= y1; ++y)
                for (size_t x = x0; x <= x1; ++x)
                    ++fCellStart[y * fColumns + x];
        }
        // Each cell's end, then filled from the back (the last candidate first), so that each start
        // moves down to the cell's first entry; the extra last one stays the total.
        for (size_t cell = 1; cell < fCellStart.size(); ++cell)
            fCellStart[cell] += fCellStart[cell - 1];
        fEntries.resize(fCellStart.back());
        for (size_t c = fFlags.size(); c-- > 0;) {
            size_t x0, x1, y0, y1;
            if (fFlags[c] & (kRemoved | kWide))
                continue;
            if (fFlags[c] & kOnce) {
                fEntries[--fCellStart[onceCells[c]]] = Slot(c);
                continue;
            }
            if (!CellRange(Bounds(c), 0.0, x0, x1, y0, y1))
                continue;
            for (size_t y = y0; y <= y1; ++y)
                for (size_t x = x0; x <= x1; ++x)
                    fEntries[--fCellStart[y * fColumns + x]] = Slot(c);
        }
    }

    // The black-list indexes of the objects still black whose area meets the coloured area, in
    // black-list order; they leave the index.
    // The list is the index's own, valid until the next call.
    const std::vector<size_t>& TakeHits(const APDFObjectColorInfo& colored) {
        std::vector<size_t>& hits = fHits;
        hits.clear();
        if (fAliveCount == 0)
            return hits;
        const CGRect bounds = colored.GetAreaBounds();
        const bool keptRectangle = colored.IsKeptRectangle();
        // Each object is tested once a search: an object filed in several cells only in the first
        // of them that the search visits.
        auto test = [&](size_t c, bool boundsFirst) {
            if (fFlags[c] & kRemoved)
                return;
            const APDFObjectColorInfo& black = fBlack[c];
            if (boundsFirst) {
                if (!APDFArea::RectsIntersect(black.GetAreaBounds(), bounds, fTolerance))
                    return;
                // The exact test of two kept rectangles is the bounds' test (which is symmetric).
                if (keptRectangle && black.IsKeptRectangle()) {
                    hits.push_back(c);
                    return;
                }
            }
            // Usable when filed: the black list and its areas are unchanged while the index lives.
            if (black.AreaIntersects(colored, fTolerance))
                hits.push_back(c);
        };
        size_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        const bool ranged = IsFinite(bounds) && CellRange(bounds, std::fmax(fTolerance, 0.0), x0, x1, y0, y1);
        if (!ranged || (x1 - x0 + 1) * (y1 - y0 + 1) > fAliveCount) {
            // Cheaper, or the only sound way for bounds without a finite extent: every one still
            // black, by the exact test alone.
            for (size_t c = 0; c < fFlags.size(); ++c)
                test(c, false);
        } else {
            for (size_t c : fWide)
                test(c, false);
            // A small object whose cells meet these lies in a cell at most its reach before them.
            x0 -= std::min(x0, fReachX);
            y0 -= std::min(y0, fReachY);
            for (size_t y = y0; y <= y1; ++y)
                for (size_t x = x0; x <= x1; ++x) {
                    const size_t cell = y * fColumns + x;
                    for (size_t e = fCellStart[cell]; e < fCellStart[cell + 1]; ++e) {
                        const size_t c = fEntries[e];
                        if ((fFlags[c] & (kOnce | kRemoved)) || FirstVisited(c, x, y, x0, y0))
                            test(c, true);
                    }
                }
        }
        std::sort(hits.begin(), hits.end());
        for (size_t c : hits) {
            fFlags[c] |= kRemoved;
            --fAliveCount;
        }
        return hits;
    }

private:
    // A black object's flags: the area and its bounds are the black info's.
    enum : uint8_t { kFinite = 1, kWide = 2, kRemoved = 4, kOnce = 8 };
    // Objects that touch at most this many cells past their first, across and up, are filed once.
    static constexpr size_t kNearCells = 2;

    CGRect Bounds(size_t c) const { return fBlack[c].GetAreaBounds(); }

    // The cell x, y is the first of an object filed in every cell it touches that a search from
    // the cell x0, y0 up visits: the corner of the cells both share.
    bool FirstVisited(size_t c, size_t x, size_t y, size_t x0, size_t y0) const {
        size_t cx0, cy0;
        // Filed by the same rule, so the cells are those it was filed in.
        FirstCell(Bounds(c), cx0, cy0);
        return std::max(cx0, x0) == x && std::max(cy0, y0) == y;
    }

    // The cells that the rectangle grown by margin touches, clamped to the grid; false when its
    // edges give no number.
    // Inline: the grid is made from it for every black object.
    [[gnu::always_inline]] bool CellRange(const CGRect& r, double margin, size_t& x0, size_t& x1, size_t& y0,
                                          size_t& y1) const {
        const CGRect s = cg::Standardize(r);
        return Span(s.origin.x - margin, s.origin.x + s.size.width + margin, fOriginX, fCellWidth,
                    fLastColumn, x0, x1) &&
               Span(s.origin.y - margin, s.origin.y + s.size.height + margin, fOriginY, fCellHeight, fLastRow,
                    y0, y1);
    }

    // The first cell of a rectangle that CellRange (without a margin) placed on the grid: its low
    // edges alone give it, by the same rule.
    void FirstCell(const CGRect& r, size_t& x0, size_t& y0) const {
        const CGRect s = cg::Standardize(r);
        x0 = Cell(Position(s.origin.x - 0.0, fOriginX, fCellWidth), fLastColumn);
        y0 = Cell(Position(s.origin.y - 0.0, fOriginY, fCellHeight), fLastRow);
    }

    static double Position(double edge, double origin, double cell) { return (edge - origin) / cell; }

    // The cell is the floor clamped to the grid (last is the last cell's number): clamping first to
    // whole bounds and then truncating the non-negative value gives the same, without a call for
    // the floor.
    static size_t Cell(double position, double last) { return size_t(std::clamp(position, 0.0, last)); }

    static bool Span(double low, double high, double origin, double cell, double lastCell, size_t& first,
                     size_t& last) {
        const double a = Position(low, origin, cell), b = Position(high, origin, cell);
        if (!std::isfinite(a) || !std::isfinite(b))
            return false;
        first = Cell(a, lastCell);
        last = Cell(b, lastCell);
        return first <= last;
    }

    IPDFBlackColorPatchingHelper::ColorInfoList& fBlack;
    double fTolerance;
    std::vector<size_t> fHits;
    std::vector<uint8_t> fFlags;
    size_t fAliveCount = 0;
    std::vector<Slot> fWide;
    std::vector<Slot> fCellStart;
    std::vector<Slot> fEntries;
    size_t fColumns = 1, fRows = 1;
    // The most cells past its first that an object filed once touches, across and up.
    size_t fReachX = 0, fReachY = 0;
    double fOriginX = 0, fOriginY = 0, fCellWidth = 1, fCellHeight = 1;
    // The last column's and row's numbers.
    double fLastColumn = 0, fLastRow = 0;
};

} // namespace

void ABlackExtractionAnalyzer::Analyze() {
    IPDFBlackColorPatchingHelper* helper = GetHelper();
    if (!helper)
        return;
    IPDFBlackColorPatchingHelper::ColorInfoList& colored = helper->GetColorObjects();
    IPDFBlackColorPatchingHelper::ColorInfoList& black = helper->GetBlackObjects();
    if (colored.empty() || black.empty())
        return;
    std::vector<bool> replaced(black.size(), false);
    if (black.size() * colored.size() <= kMaxPairsWithoutIndex || black.size() > ABlackIndex::kMaxIndexed) {
        // A page of a few objects: every pair, as the rule reads, costs less than the grid.
        for (size_t c = 0; c < colored.size(); ++c) {
            if (!colored[c].HasUsableArea())
                continue;
            for (size_t k = 0; k < black.size(); ++k) {
                if (replaced[k] || !black[k].HasUsableArea() ||
                    !black[k].AreaIntersects(colored[c], fAccuracy))
                    continue;
                APDFObjectColorInfo& info = black[k];
                info.ReplaceBlack();
                helper->RegisterColorInfo(info);
                colored.push_back(info);
                replaced[k] = true;
            }
        }
    } else {
        // The coloured list grows while it is walked: a replaced black object is colour for the black
        // objects that overlap it in turn. Each black object is replaced at most once, so the walk ends.
        // The replaced ones are walked from the black list by their places; they are registered and
        // join the coloured list in that order once the grid is gone, so that the grid and their
        // copies never take memory at once.
        std::vector<ABlackIndex::Slot> appended;
        {
            ABlackIndex index(black, fAccuracy, kMaxCellsPerObject);
            auto take = [&](const APDFObjectColorInfo& from) {
                if (!from.HasUsableArea())
                    return;
                for (size_t k : index.TakeHits(from)) {
                    APDFObjectColorInfo& info = black[k];
                    info.ReplaceBlack();
                    appended.push_back(ABlackIndex::Slot(k));
                    replaced[k] = true;
                }
            };
            for (size_t c = 0; c < colored.size(); ++c)
                take(colored[c]);
            for (size_t a = 0; a < appended.size(); ++a)
                take(black[appended[a]]);
        }
        for (ABlackIndex::Slot k : appended)
            helper->RegisterColorInfo(black[k]);
        // A page of many objects walks and copies none of them again for lists nobody reads.
        if (helper->DropsListsAfter(*this))
            return;
        for (ABlackIndex::Slot k : appended)
            colored.push_back(black[k]);
    }
    auto kept = black.begin();
    size_t k = 0;
    for (auto it = black.begin(); it != black.end(); ++it, ++k)
        if (!replaced[k]) {
            if (kept != it)
                *kept = std::move(*it);
            ++kept;
        }
    black.erase(kept, black.end());
}
