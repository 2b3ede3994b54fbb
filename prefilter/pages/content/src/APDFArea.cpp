/*
 * Answers where painted content lies and whether two areas touch, as the box around a path
 * segment, a single rectangle, the whole plane or a list of parts. Tests and cuts between two
 * areas hand one side's rectangle or part to the other, so each kind answers with its own shape. A
 * compound keeps its parts flat beside one box around them, and that box rejects most misses
 * before a part is asked. Parts are shared handles, so changing an area in place shows wherever it
 * is held; Clone makes independent copies.
 */
#include "APDFArea.h"

#include "APDFSegment.h"
#include <coregraphics/CGGeometryInline.h>

#include <cmath>
#include <iterator>
#include <limits>

namespace {

// The far edge of one axis; an infinite extent reaches infinity even from an infinite origin.
double FarEdge(double origin, double size) {
    // The whole plane starts at minus infinity with an infinite size. Adding the two gives NaN,
    // which compares false with everything, so the plane would meet nothing.
    if (std::isinf(size) && size > 0)
        return size;
    return origin + size;
}

} // namespace

bool APDFArea::RectsIntersect(const CGRect& r, const CGRect& other, double t) {
    // The comparisons are strict, so touching edges do not count unless t is above zero: spans 0
    // to 10 and 10 to 20 fail at t = 0 (10 > 10) and pass at t = 0.5. A null rectangle lies at
    // infinity and fails as well.
    return FarEdge(other.origin.y, other.size.height) + t > r.origin.y &&
           FarEdge(r.origin.y, r.size.height) + t > other.origin.y &&
           FarEdge(other.origin.x, other.size.width) + t > r.origin.x &&
           FarEdge(r.origin.x, r.size.width) + t > other.origin.x;
}

APDFAreaList APDFArea::GetParts() {
    // The list holds this very area, not a copy, so changing the part changes the area.
    return {APDFAutoType<APDFArea>(this)};
}

// --- rectangle ---------------------------------------------------------------------------------

APDFAutoType<APDFRectArea> APDFRectArea::Create(const CGRect& rect) {
    // A negative size is turned around first: origin 10 with width -4 becomes origin 6 with width
    // 4. The edge tests rely on the origin being the lower edge.
    return APDFAutoType<APDFRectArea>::Create(cg::Standardize(rect));
}

APDFAutoType<APDFRectArea> APDFRectArea::CreateBounding(const CGPoint& p1, const CGPoint& p2) {
    return APDFAutoType<APDFRectArea>::Create(BoundingRect(p1, p2));
}

APDFAutoType<APDFRectArea> APDFRectArea::CreateBounding(const CGPoint& p1, const CGPoint& p2,
                                                        const CGPoint& p3, const CGPoint& p4) {
    return APDFAutoType<APDFRectArea>::Create(BoundingRect(p1, p2, p3, p4));
}

CGRect APDFRectArea::GetBounds() {
    return fRect;
}

void APDFRectArea::Transform(const APDFMatrix& matrix) {
    // The result is again an upright box, so a rotation enlarges it. A unit square turned by 45
    // degrees gets sides of about 1.41, and turning it back does not restore the 1.
    fRect = matrix.TransformRect(fRect);
}

void APDFRectArea::Inflate(double dx, double dy) {
    // Growing a null rectangle would give it a size, and it would no longer count as null.
    if (IsNull())
        return;
    // The origin moves by the margin once and the size grows by it twice, so both sides gain: x
    // 10, width 4 and dx 1 give x 9, width 6.
    fRect.origin.x -= dx;
    fRect.origin.y -= dy;
    fRect.size.width += 2 * dx;
    fRect.size.height += 2 * dy;
}

bool APDFRectArea::IntersectsRect(const CGRect& rect, double t) {
    return RectsIntersect(fRect, rect, t);
}

bool APDFRectArea::IntersectsArea(const APDFAutoType<APDFArea>& area, double t) {
    if (!area)
        return false;
    // Asked about itself, a box of zero width would fail the strict edge test at t = 0, so being
    // non-null decides.
    if (area.Get() == this)
        return !IsNull();
    return area->IntersectsRect(fRect, t);
}

bool APDFRectArea::BoundsIntersectArea(const APDFAutoType<APDFArea>& area, double t) {
    if (!area)
        return false;
    if (area.Get() == this)
        return !IsNull();
    // Asks for the overall box of the other area alone. A compound may therefore answer true here
    // where IntersectsArea, going part by part, answers false.
    return area->BoundsIntersectRect(fRect, t);
}

bool APDFRectArea::BoundsIntersectRect(const CGRect& rect, double t) {
    return RectsIntersect(fRect, rect, t);
}

APDFAutoType<APDFArea> APDFRectArea::IntersectWithRect(const CGRect& rect) {
    // Rectangles that do not meet give the null rectangle. The result is then a null area, not an
    // empty handle, and AddArea drops it.
    return APDFAutoType<APDFRectArea>::Create(CGRectIntersection(fRect, rect));
}

APDFAutoType<APDFArea> APDFRectArea::IntersectWith(const APDFAutoType<APDFArea>& area) {
    // No area means no restriction. The answer is a copy even then, so the caller may change it
    // without touching this one.
    if (!area || area.Get() == this)
        return Clone();
    return area->IntersectWithRect(fRect);
}

APDFAutoType<APDFArea> APDFRectArea::Clone() {
    return APDFAutoType<APDFRectArea>::Create(fRect);
}

bool APDFRectArea::IsNull() {
    return IsNullRect(fRect);
}

// Does in place what IntersectWith an infinite area would give as a new object: the same
// rectangle, standardised.
bool APDFRectArea::CutByWholePlane() {
    fRect = cg::Standardize(fRect);
    return true;
}

// --- the whole plane ---------------------------------------------------------------------------

APDFAutoType<APDFInfiniteArea> APDFInfiniteArea::Create() {
    return APDFAutoType<APDFInfiniteArea>::Create();
}

CGRect APDFInfiniteArea::GetBounds() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Adding this origin and size gives no usable far edge, so edge tests have to go through
    // FarEdge.
    return CGRectMake(-inf, -inf, inf, inf);
}

void APDFInfiniteArea::Transform(const APDFMatrix&) {}
void APDFInfiniteArea::Inflate(double, double) {}
bool APDFInfiniteArea::IntersectsRect(const CGRect&, double) {
    return true;
}
// True even for an empty handle, where the rectangle and the compound answer false.
bool APDFInfiniteArea::IntersectsArea(const APDFAutoType<APDFArea>&, double) {
    return true;
}
bool APDFInfiniteArea::BoundsIntersectArea(const APDFAutoType<APDFArea>&, double) {
    return true;
}
bool APDFInfiniteArea::BoundsIntersectRect(const CGRect&, double) {
    return true;
}

APDFAutoType<APDFArea> APDFInfiniteArea::IntersectWithRect(const CGRect& rect) {
    return APDFRectArea::Create(rect);
}

APDFAutoType<APDFArea> APDFInfiniteArea::IntersectWith(const APDFAutoType<APDFArea>& area) {
    if (!area)
        return Clone();
    // Cutting the plane by an area leaves that area, as a copy that keeps its parts if it is a
    // compound.
    return area->Clone();
}

APDFAutoType<APDFArea> APDFInfiniteArea::Clone() {
    return Create();
}
bool APDFInfiniteArea::IsNull() {
    return false;
}

// --- compound ----------------------------------------------------------------------------------

APDFCompoundArea::APDFCompoundArea() : fBounds(APDFAutoType<APDFRectArea>::Create(CGRectNull)) {}

void APDFCompoundArea::AddArea(const APDFAutoType<APDFArea>& area) {
    // Adding a compound to itself would insert a vector's range into that same vector, which is
    // not allowed. Null areas stay out because IsNull goes by the part count.
    if (!area || area.Get() == this || area->IsNull())
        return;
    // The parts as GetParts answers them, without a list made for every glyph of a text.
    if (auto* compound = dynamic_cast<APDFCompoundArea*>(area.Get()))
        fParts.insert(fParts.end(), compound->fParts.begin(), compound->fParts.end());
    else
        fParts.push_back(area);
    // The box starts as the null rectangle, which adds nothing to a union. Parts (0, 0, 2, 2) and
    // (5, 5, 1, 1) give the box (0, 0, 6, 6).
    if (fBounds)
        fBounds->SetRect(cg::Union(fBounds->GetRect(), area->GetBounds()));
}

// Takes over the list unchecked: the parts must be neither null nor empty handles, and bounds must
// enclose them all, or the box test would reject real hits.
void APDFCompoundArea::AddParts(APDFAreaList&& parts, const CGRect& bounds) {
    if (parts.empty())
        return;
    if (fParts.empty())
        fParts = std::move(parts);
    else
        fParts.insert(fParts.end(), std::make_move_iterator(parts.begin()),
                      std::make_move_iterator(parts.end()));
    if (fBounds)
        fBounds->SetRect(cg::Union(fBounds->GetRect(), bounds));
}

CGRect APDFCompoundArea::GetBounds() {
    return fBounds ? fBounds->GetRect() : CGRectNull;
}

void APDFCompoundArea::Transform(const APDFMatrix& matrix) {
    for (APDFAutoType<APDFArea>& part : fParts)
        part->Transform(matrix);
    // The box is transformed itself, not rebuilt from the parts. After a rotation it may be larger
    // than needed, but it still encloses them, so no hit is lost.
    if (fBounds)
        fBounds->Transform(matrix);
}

void APDFCompoundArea::Inflate(double dx, double dy) {
    for (APDFAutoType<APDFArea>& part : fParts)
        part->Inflate(dx, dy);
    if (fBounds)
        fBounds->Inflate(dx, dy);
}

bool APDFCompoundArea::IntersectsRect(const CGRect& rect, double t) {
    // The box can only rule out. With parts (0, 0, 1, 1) and (9, 9, 1, 1), the rectangle (4, 4, 1,
    // 1) passes this test and then misses both.
    if (!RectsIntersect(GetBounds(), rect, t))
        return false;
    for (APDFAutoType<APDFArea>& part : fParts)
        if (part->IntersectsRect(rect, t))
            return true;
    return false;
}

bool APDFCompoundArea::IntersectsArea(const APDFAutoType<APDFArea>& area, double t) {
    if (!area || !area->BoundsIntersectRect(GetBounds(), t))
        return false;
    if (area.Get() == this)
        return !IsNull();
    // Each part is handed to the other area. If that is a compound too, it loops over its own
    // parts, so the pairs are tested until one meets.
    for (APDFAutoType<APDFArea>& part : fParts)
        if (area->IntersectsArea(part, t))
            return true;
    return false;
}

bool APDFCompoundArea::BoundsIntersectArea(const APDFAutoType<APDFArea>& area, double t) {
    return area && area->BoundsIntersectRect(GetBounds(), t);
}

bool APDFCompoundArea::BoundsIntersectRect(const CGRect& rect, double t) {
    return RectsIntersect(GetBounds(), rect, t);
}

APDFAutoType<APDFArea> APDFCompoundArea::IntersectWithRect(const CGRect& rect) {
    APDFAutoType<APDFCompoundArea> result = APDFAutoType<APDFCompoundArea>::Create();
    if (!result)
        return {};
    // Parts outside the rectangle come back null and are dropped. If none is left, the result is a
    // compound without parts, for which IsNull is true.
    for (APDFAutoType<APDFArea>& part : fParts)
        result->AddArea(part->IntersectWithRect(rect));
    return result;
}

APDFAutoType<APDFArea> APDFCompoundArea::IntersectWith(const APDFAutoType<APDFArea>& area) {
    if (!area || area.Get() == this)
        return Clone();
    APDFAutoType<APDFCompoundArea> result = APDFAutoType<APDFCompoundArea>::Create();
    if (!result)
        return {};
    // Two compounds are cut pair by pair, so two parts against two give up to four. Overlapping
    // results are not merged.
    for (APDFAutoType<APDFArea>& part : fParts)
        result->AddArea(area->IntersectWith(part));
    return result;
}

APDFAutoType<APDFArea> APDFCompoundArea::Clone() {
    APDFAutoType<APDFCompoundArea> result = APDFAutoType<APDFCompoundArea>::Create();
    if (!result)
        return {};
    // Parts are cloned, because a shared part would be transformed along with the copy. The box is
    // rebuilt from them and may come out tighter than this one's.
    for (APDFAutoType<APDFArea>& part : fParts)
        result->AddArea(part->Clone());
    return result;
}

bool APDFCompoundArea::IsNull() {
    return fParts.empty();
}

// Does in place what IntersectWith an infinite area would give: null parts go and the box is made
// anew. False means nothing was changed.
bool APDFCompoundArea::CutByWholePlane() {
    if (!fBounds)
        return false;
    CGRect bounds = CGRectNull;
    size_t kept = 0;
    for (size_t i = 0; i < fParts.size(); ++i) {
        APDFAutoType<APDFArea>& part = fParts[i];
        if (!part || part->IsNull())
            continue;
        bounds = cg::Union(bounds, part->GetBounds());
        // Kept parts move down over the dropped ones in their old order: A, null, B becomes A, B
        // with kept at 2, and the resize cuts the tail.
        if (kept != i)
            fParts[kept] = part;
        ++kept;
    }
    fParts.resize(kept);
    fBounds->SetRect(bounds);
    return true;
}

APDFAreaList APDFCompoundArea::GetParts() {
    // The list is a copy but its parts are the same objects, so transforming one moves it here
    // without updating the box.
    return fParts;
}

// --- segments ----------------------------------------------------------------------------------

APDFAutoType<APDFLineSegment> APDFLineSegment::Create(const CGPoint& start, const CGPoint& end) {
    APDFAutoType<APDFLineSegment> segment = APDFAutoType<APDFLineSegment>::Create();
    if (segment) {
        segment->SetStart(start);
        segment->SetEnd(end);
    }
    return segment;
}

APDFAutoType<APDFArea> APDFLineSegment::GetArea() {
    // A horizontal or vertical line gives a box without height or width. It still meets a
    // rectangle that it crosses.
    return APDFRectArea::CreateBounding(GetStart(), GetEnd());
}

CGRect APDFLineSegment::GetBounds() {
    return APDFRectArea::BoundingRect(GetStart(), GetEnd());
}

APDFAutoType<APDFCurveSegment> APDFCurveSegment::Create(const CGPoint& start, const CGPoint& end,
                                                        const CGPoint& control1, const CGPoint& control2) {
    APDFAutoType<APDFCurveSegment> segment = APDFAutoType<APDFCurveSegment>::Create();
    if (segment) {
        segment->SetStart(start);
        segment->SetEnd(end);
        segment->SetControlPoint1(control1);
        segment->SetControlPoint2(control2);
    }
    return segment;
}

APDFAutoType<APDFArea> APDFCurveSegment::GetArea() {
    // From (0, 0) to (10, 0) with controls (0, 8) and (10, 8) the curve rises to 6, while the box
    // reaches 8.
    return APDFRectArea::CreateBounding(GetStart(), GetEnd(), fControl1, fControl2);
}

CGRect APDFCurveSegment::GetBounds() {
    return APDFRectArea::BoundingRect(GetStart(), GetEnd(), fControl1, fControl2);
}
