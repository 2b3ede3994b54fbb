#include "APDFGraphicObject.h"

#include <coregraphics/CGGeometryInline.h>

#include "APDFTextTracker.h"
#include "APDFXObject.h"
#include "AQVException.h"

#include <bit>
#include <cmath>

APDFGraphicObject::~APDFGraphicObject() = default;

const APDFAutoType<APDFArea>& APDFGraphicObject::GetArea() {
    if (fArea)
        return fArea;
    fArea = CreateArea();
    if (!fArea)
        return fArea;
    if (HasStrokeColor()) {
        const double half = fLineWidth * 0.5;
        const CGSize widening = fMatrix.TransformSize(half, half);
        // Magnitudes: under a flipping matrix a signed component would shrink the area, and a thin
        // stroked line would end up smaller than its own path.
        fArea->Inflate(std::fabs(widening.width), std::fabs(widening.height));
    }
    // The area was made here and nobody else holds it: under the whole plane (no clip set in the
    // content) it is cut in place rather than copied part by part.
    if (fClipArea && !(fClipArea->IsWholePlane() && fArea->CutByWholePlane()))
        fArea = fArea->IntersectWith(fClipArea);
    return fArea;
}

namespace {

// The bits of the colour a new object has: no components, alpha 1.
bool IsNoColor(const APDFColorValue& color) {
    return color.GetCount() == 0 && std::bit_cast<uint64_t>(color.GetAlpha()) == std::bit_cast<uint64_t>(1.0);
}

} // namespace

bool APDFGraphicObject::HasNothingPainted() const {
    return !fArea && !fClipArea && !fContent && IsNoColor(fStrokeColor) && IsNoColor(fFillColor) &&
           fStrokeColorSpaceName.empty() && fFillColorSpaceName.empty() &&
           std::bit_cast<uint64_t>(fLineWidth) == std::bit_cast<uint64_t>(1.0);
}

void APDFGraphicObject::ResetGraphicObject() {
    fArea = nullptr;
    fClipArea = nullptr;
    fContent = nullptr;
    static const APDFColorValue kNoColor;
    fStrokeColor = kNoColor;
    fFillColor = kNoColor;
    fStrokeColorSpaceName.clear();
    fFillColorSpaceName.clear();
    fMatrix = APDFMatrix();
    fLineWidth = 1.0;
}

void APDFGraphicObject::SetClipArea(const APDFAutoType<APDFArea>& area) {
    fClipArea = area;
    ResetArea();
}

void APDFGraphicObject::SetStrokeColor(const APDFColorValue& color) {
    fStrokeColor = color;
    ResetArea();
}

void APDFGraphicObject::SetFillColor(const APDFColorValue& color) {
    fFillColor = color;
    ResetArea();
}

void APDFGraphicObject::SetMatrix(const APDFMatrix& matrix) {
    fMatrix = matrix;
    ResetArea();
}

void APDFGraphicObject::SetLineWidth(double width) {
    fLineWidth = width;
    ResetArea();
}

// ---- paths

void APDFPathObject::Accept(APDFGraphicObjectHandler* handler) {
    if (handler)
        handler->HandlePathObject(*this);
}

CGRect APDFPathObject::Piece::Bounds() const {
    return curve ? APDFRectArea::BoundingRect(start, end, control1, control2)
                 : APDFRectArea::BoundingRect(start, end);
}

namespace {

// Far inside the finite range no box is null or the infinite rectangle, no edge is NaN or infinite
// and no sum overflows: the union below is cg::Union's arithmetic without its tests. Without a
// negative zero, no two different values compare equal, so the minimum and maximum are fmin's and
// fmax's whichever way round they are asked.
[[gnu::always_inline]] inline bool Usable(double v) {
    constexpr double kLimit = 0x1p1000;
    return std::fabs(v) <= kLimit && !(v == 0 && std::signbit(v));
}
[[gnu::always_inline]] inline double Least(double a, double b) {
    return a < b ? a : b;
}
[[gnu::always_inline]] inline double Most(double a, double b) {
    return a > b ? a : b;
}

// A line's box, as APDFRectArea::BoundingRect makes it.
[[gnu::always_inline]] inline CGRect LineBox(const CGPoint& start, const CGPoint& end) {
    const double boxMinX = Least(start.x, end.x), boxMaxX = Most(start.x, end.x);
    const double boxMinY = Least(start.y, end.y), boxMaxY = Most(start.y, end.y);
    return CGRectMake(boxMinX, boxMinY, boxMaxX - boxMinX, boxMaxY - boxMinY);
}

[[gnu::always_inline]] inline CGRect JoinBoxes(const CGRect& bounds, const CGRect& box) {
    const double minX = Least(bounds.origin.x, box.origin.x), minY = Least(bounds.origin.y, box.origin.y);
    const double endX1 = bounds.origin.x + bounds.size.width, endX2 = box.origin.x + box.size.width;
    const double endY1 = bounds.origin.y + bounds.size.height, endY2 = box.origin.y + box.size.height;
    const double maxX = Most(endX1, endX2), maxY = Most(endY1, endY2);
    return CGRectMake(minX, minY, maxX - minX, maxY - minY);
}

} // namespace

bool APDFPathObject::LinesWithinRange(std::span<const Piece> pieces, CGRect& bounds) {
    bool first = true;
    for (const Piece& piece : pieces) {
        if (piece.curve ||
            !(Usable(piece.start.x) && Usable(piece.start.y) && Usable(piece.end.x) && Usable(piece.end.y)))
            return false;
        const CGRect box = LineBox(piece.start, piece.end);
        bounds = first ? box : JoinBoxes(bounds, box);
        first = false;
    }
    return !first;
}

bool APDFPathObject::RectangleWithinRange(CGRect& bounds) const {
    const double x = fCorner.x, y = fCorner.y, x2 = fOppositeCorner.x, y2 = fOppositeCorner.y;
    if (!(Usable(x) && Usable(y) && Usable(x2) && Usable(y2)))
        return false;
    // The lines of RectanglePieces, in their order.
    bounds = LineBox(CGPointMake(x, y), CGPointMake(x2, y));
    bounds = JoinBoxes(bounds, LineBox(CGPointMake(x2, y), CGPointMake(x2, y2)));
    bounds = JoinBoxes(bounds, LineBox(CGPointMake(x2, y2), CGPointMake(x, y2)));
    bounds = JoinBoxes(bounds, LineBox(CGPointMake(x, y2), CGPointMake(x, y)));
    return true;
}

APDFPathObject::Rectangle APDFPathObject::RectanglePieces() const {
    const CGPoint start = fCorner, right = CGPointMake(fOppositeCorner.x, fCorner.y), top = fOppositeCorner,
                  left = CGPointMake(fCorner.x, fOppositeCorner.y);
    return {Piece{start, right, CGPointZero, CGPointZero, false},
            Piece{right, top, CGPointZero, CGPointZero, false},
            Piece{top, left, CGPointZero, CGPointZero, false},
            Piece{left, start, CGPointZero, CGPointZero, false}};
}

std::span<const APDFPathObject::Piece> APDFPathObject::Pieces(Rectangle& room) const {
    if (!fOneRectangle)
        return fPieces;
    room = RectanglePieces();
    return room;
}

APDFAutoType<APDFArea> APDFPathObject::CreateArea() {
    APDFAutoType<APDFArea> area;
    const bool strokedOnly = HasStrokeColor() && !HasFillColor();
    CGRect bounds = CGRectNull;
    if (fOneRectangle && !strokedOnly && RectangleWithinRange(bounds)) {
        // A filled rectangle: its box without its pieces, through the matrix as the rectangle
        // area's Transform takes it.
        APDFAutoType<APDFRectArea> rect = NewRectArea(bounds);
        if (rect)
            rect->SetRect(GetMatrix().TransformRect(rect->GetRect()));
        return rect;
    }
    Rectangle room;
    const std::span<const Piece> pieces = Pieces(room);
    if (pieces.size() == 1) {
        // The segment's own area: its bounding box as it is.
        area = APDFAutoType<APDFRectArea>::Create(pieces.front().Bounds());
    } else if (strokedOnly) {
        APDFAutoType<APDFCompoundArea> compound = APDFAutoType<APDFCompoundArea>::Create();
        if (!compound)
            return {};
        for (const Piece& piece : pieces)
            compound->AddArea(APDFAutoType<APDFRectArea>::Create(piece.Bounds()));
        area = compound;
    } else {
        // The bounds a compound of the segments' areas would have, without making the areas: a
        // compound leaves out null areas and grows by the union of the others.
        if (fOneRectangle || !LinesWithinRange(pieces, bounds)) {
            bounds = CGRectNull;
            for (const Piece& piece : pieces) {
                const CGRect box = piece.Bounds();
                if (!APDFRectArea::IsNullRect(box))
                    bounds = cg::Union(bounds, box);
            }
        }
        area = NewRectArea(bounds);
    }
    if (area)
        area->Transform(GetMatrix());
    return area;
}

APDFAutoType<APDFRectArea> APDFPathObject::NewRectArea(const CGRect& rect) {
    if (!fSpareArea)
        return APDFRectArea::Create(rect);
    fSpareArea->SetRect(cg::Standardize(rect));
    return std::move(fSpareArea);
}

void APDFPathObject::Reset() {
    const APDFAutoType<APDFArea> area = TakeArea();
    ResetGraphicObject();
    // Nobody else holds the rectangle area: the next path's is made in it.
    if (APDFRectArea* rect = area && !fSpareArea ? area->AsRectArea() : nullptr)
        if (area.GetShared()->HasOneReference())
            fSpareArea = APDFAutoType<APDFRectArea>(rect);
    fSubpathStart = {kNone, kNone};
    fCurrentPoint = {kNone, kNone};
    fPieces.clear();
    fOneRectangle = false;
    fSegments.clear();
}

bool APDFPathObject::FilledRectangleArea(const APDFMatrix& matrix, bool clipped, CGRect& area) const {
    CGRect bounds;
    if (!fOneRectangle || !(fSubpathStart.x == kNone && fSubpathStart.y == kNone) || !HasNothingPainted() ||
        !RectangleWithinRange(bounds))
        return false;
    // CreateArea's rectangle (standardised as a new or spare area takes it) through the matrix;
    // GetArea's cut by the whole plane standardises it again.
    area = matrix.TransformRect(cg::Standardize(bounds));
    if (clipped)
        area = cg::Standardize(area);
    return !APDFRectArea::IsNullRect(area);
}

void APDFPathObject::ResetRectangle() {
    // FilledRectangleArea found nothing of the painting set; a clip's "W" may have set the matrix.
    SetMatrix(APDFMatrix());
    fSubpathStart = {kNone, kNone};
    fCurrentPoint = {kNone, kNone};
    fPieces.clear();
    fOneRectangle = false;
    fSegments.clear();
}

void APDFPathObject::AddPiece(const Piece& piece) {
    if (fOneRectangle) {
        const Rectangle rectangle = RectanglePieces();
        fPieces.assign(rectangle.begin(), rectangle.end());
        fOneRectangle = false;
    }
    // A rectangle is four pieces; most paths are no longer.
    if (fPieces.empty())
        fPieces.reserve(4);
    fPieces.push_back(piece);
    fSegments.clear();
}

const APDFPathObject::SegmentList& APDFPathObject::GetSegments() const {
    Rectangle room;
    const std::span<const Piece> pieces = Pieces(room);
    if (fSegments.size() != pieces.size()) {
        fSegments.clear();
        fSegments.reserve(pieces.size());
        for (const Piece& piece : pieces) {
            APDFAutoType<APDFSegment> segment;
            if (piece.curve)
                segment = APDFCurveSegment::Create(piece.start, piece.end, piece.control1, piece.control2);
            else
                segment = APDFLineSegment::Create(piece.start, piece.end);
            if (!segment)
                throw AQVInternalException();
            fSegments.push_back(segment);
        }
    }
    return fSegments;
}

void APDFPathObject::MoveTo(const CGPoint& point) {
    if (fSubpathStart.x == kNone && fSubpathStart.y == kNone) {
        fSubpathStart = point;
        ResetArea();
    }
    fCurrentPoint = point;
}

void APDFPathObject::LineTo(const CGPoint& point) {
    AddPiece(Piece{fCurrentPoint, point, CGPointZero, CGPointZero, false});
    fCurrentPoint = point;
}

void APDFPathObject::CurveTo(const CGPoint& control1, const CGPoint& control2, const CGPoint& end) {
    AddPiece(Piece{fCurrentPoint, end, control1, control2, true});
    fCurrentPoint = end;
}

void APDFPathObject::CurveToV(const CGPoint& control2, const CGPoint& end) {
    CurveTo(fCurrentPoint, control2, end);
}

void APDFPathObject::CurveToY(const CGPoint& control1, const CGPoint& end) {
    CurveTo(control1, end, end);
}

void APDFPathObject::ClosePath() {
    const bool started = !(fSubpathStart.x == kNone && fSubpathStart.y == kNone);
    if (started && (fOneRectangle || !fPieces.empty()))
        LineTo(fSubpathStart);
    fSubpathStart = CGPointMake(kNone, kNone);
}

void APDFPathObject::AppendRectangle(double x, double y, double width, double height) {
    const CGPoint start = CGPointMake(x, y);
    if (!(fSubpathStart.x == kNone && fSubpathStart.y == kNone)) {
        // An open subpath keeps its start through the move, and the close goes back there.
        MoveTo(start);
        LineTo(CGPointMake(x + width, y));
        LineTo(CGPointMake(x + width, y + height));
        LineTo(CGPointMake(x, y + height));
        ClosePath();
        return;
    }
    // What the move, the three lines and the close do from here, without their tests.
    ResetArea();
    fCurrentPoint = start;
    if (fPieces.empty() && !fOneRectangle) {
        // Kept as its corners: the pieces are made only if the path grows.
        fOneRectangle = true;
        fCorner = start;
        fOppositeCorner = CGPointMake(x + width, y + height);
        fSegments.clear();
        return;
    }
    const CGPoint right = CGPointMake(x + width, y), top = CGPointMake(x + width, y + height),
                  left = CGPointMake(x, y + height);
    AddPiece(Piece{start, right, CGPointZero, CGPointZero, false});
    AddPiece(Piece{right, top, CGPointZero, CGPointZero, false});
    AddPiece(Piece{top, left, CGPointZero, CGPointZero, false});
    AddPiece(Piece{left, start, CGPointZero, CGPointZero, false});
}

// ---- images

APDFImageObject::~APDFImageObject() = default;

void APDFImageObject::Accept(APDFGraphicObjectHandler* handler) {
    if (handler)
        handler->HandleImageObject(*this);
}

APDFAutoType<APDFArea> APDFImageObject::CreateArea() {
    APDFAutoType<APDFRectArea> area = APDFRectArea::Create(CGRectMake(0, 0, 1, 1));
    if (area)
        area->Transform(GetMatrix());
    return area;
}

CGSize APDFImageObject::GetResolution() const {
    const APDFMatrix& m = GetMatrix();
    if (CGAffineTransformIsIdentity(m.GetTransform()))
        return CGSizeMake(72.0, 72.0);
    const CGAffineTransform t = m.GetTransform();
    const CGPoint p0 = CGPointApplyAffineTransform(CGPointMake(0, 0), t);
    const CGPoint p1 = CGPointApplyAffineTransform(CGPointMake(1, 0), t);
    const CGPoint p2 = CGPointApplyAffineTransform(CGPointMake(0, 1), t);
    const double dx = std::hypot(p1.x - p0.x, p1.y - p0.y) / 72;
    const double dy = std::hypot(p2.x - p0.x, p2.y - p0.y) / 72;
    if (!fImage)
        throw AQVNotFoundException();
    const double width = static_cast<double>(fImage->GetWidth());
    const double height = static_cast<double>(fImage->GetHeight());
    return CGSizeMake(width / dx, height / dy);
}

// ---- shadings

void APDFShadingObject::Accept(APDFGraphicObjectHandler* handler) {
    if (handler)
        handler->HandleShadingObject(*this);
}

APDFAutoType<APDFArea> APDFShadingObject::CreateArea() {
    const APDFAutoType<APDFArea>& clip = GetClipArea();
    return clip ? clip->Clone() : APDFAutoType<APDFArea>();
}

// ---- the handler's defaults

void APDFGraphicObjectHandler::HandleImageObject(APDFImageObject&) {}
void APDFGraphicObjectHandler::HandleShadingObject(APDFShadingObject&) {}
void APDFGraphicObjectHandler::HandlePathObject(APDFPathObject&) {}
void APDFGraphicObjectHandler::HandleTextObject(APDFTextObject&) {}
void APDFGraphicObjectHandler::EndFilledRectangle(const CGRect&, const APDFAutoType<APDFDrawableContent>&,
                                                  const std::string&, const APDFColorValue&) {
    // Only for a handler that takes them.
    throw AQVInternalException();
}

void APDFPathObject::ReleaseSegments() {
    GetArea();
    std::vector<Piece>().swap(fPieces);
    fOneRectangle = false;
    SegmentList().swap(fSegments);
}
