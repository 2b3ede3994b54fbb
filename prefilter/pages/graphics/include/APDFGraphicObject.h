#pragma once
// What a content stream paints, as the processing stages see it: painted paths, drawn images,
// painted shadings and shown text, each with the area of the page it covers, its colours, matrix,
// line width, clip and the content that drew it. Trackers build them and hand each finished object
// to one graphic-object handler.

#include "APDFArea.h"
#include "APDFColorValue.h"
#include "APDFDrawableContent.h"
#include "APDFMatrix.h"
#include "APDFSegment.h"
#include "APDFShared.h"

#include <coregraphics/CGGeometry.h>

#include <array>
#include <limits>
#include <span>
#include <string>
#include <vector>

class APDFGraphicObjectHandler;
class APDFImage;

class APDFGraphicObject : public IPDFSharedBase {
public:
    ~APDFGraphicObject() override;

    // The handler's operation of this object's kind; nothing for no handler.
    virtual void Accept(APDFGraphicObjectHandler* handler) = 0;
    // A new area in page space, before stroke widening and clipping; may be empty.
    virtual APDFAutoType<APDFArea> CreateArea() = 0;

    // Made on first request and kept until a setter below changes what it depends on: the created
    // area, widened by half the line width when stroked, cut by the clip. Empty when none could be
    // made.
    const APDFAutoType<APDFArea>& GetArea();
    void ResetArea() { fArea = nullptr; }

    // Shared with the graphics state that set it, and read only.
    const APDFAutoType<APDFArea>& GetClipArea() const { return fClipArea; }
    void SetClipArea(const APDFAutoType<APDFArea>& area);
    const APDFAutoType<APDFDrawableContent>& GetContent() const { return fContent; }
    void SetContent(const APDFAutoType<APDFDrawableContent>& content) { fContent = content; }
    const APDFColorValue& GetStrokeColor() const { return fStrokeColor; }
    void SetStrokeColor(const APDFColorValue& color);
    const APDFColorValue& GetFillColor() const { return fFillColor; }
    void SetFillColor(const APDFColorValue& color);
    // Trackers set a colour only for the painting they record: a colour without components means
    // the object is not stroked (filled).
    bool HasStrokeColor() const { return fStrokeColor.GetCount() > 0; }
    bool HasFillColor() const { return fFillColor.GetCount() > 0; }
    const std::string& GetStrokeColorSpaceName() const { return fStrokeColorSpaceName; }
    void SetStrokeColorSpaceName(const std::string& name) { fStrokeColorSpaceName = name; }
    const std::string& GetFillColorSpaceName() const { return fFillColorSpaceName; }
    void SetFillColorSpaceName(const std::string& name) { fFillColorSpaceName = name; }
    const APDFMatrix& GetMatrix() const { return fMatrix; }
    void SetMatrix(const APDFMatrix& matrix);
    double GetLineWidth() const { return fLineWidth; }
    void SetLineWidth(double width);

protected:
    APDFGraphicObject() = default;
    // Nothing of the painting is set (as in a new object), the matrix aside.
    bool HasNothingPainted() const;
    // Everything above back to what a new object has.
    void ResetGraphicObject();
    // The cached area, which the object no longer has.
    APDFAutoType<APDFArea> TakeArea() { return std::move(fArea); }

private:
    APDFAutoType<APDFArea> fArea;
    APDFAutoType<APDFArea> fClipArea;
    APDFAutoType<APDFDrawableContent> fContent;
    APDFColorValue fStrokeColor;
    APDFColorValue fFillColor;
    std::string fStrokeColorSpaceName;
    std::string fFillColorSpaceName;
    APDFMatrix fMatrix;
    double fLineWidth = 1.0;
};

// A path as its construction operators build it, in user space; the matrix places it on the page.
class APDFPathObject : public APDFGraphicObject {
public:
    using SegmentList = std::vector<APDFAutoType<APDFSegment>>;

    void Accept(APDFGraphicObjectHandler* handler) override;
    // One segment: its box. Several: the union of their boxes when only stroked, else the box of
    // them all (CGRectNull without any).
    APDFAutoType<APDFArea> CreateArea() override;

    // Starts a subpath unless one is open (a second move without a close keeps the first start).
    void MoveTo(const CGPoint& point);
    void LineTo(const CGPoint& point);
    void CurveTo(const CGPoint& control1, const CGPoint& control2, const CGPoint& end);
    // "v": the first control point is the current point.
    void CurveToV(const CGPoint& control2, const CGPoint& end);
    // "y": the second control point is the end.
    void CurveToY(const CGPoint& control1, const CGPoint& end);
    // A line back to the subpath start when there is one and something was drawn; the subpath ends.
    void ClosePath();
    // "re": a move to (x, y), lines round the rectangle and a close, as those operators build it.
    void AppendRectangle(double x, double y, double width, double height);

    // Made from the pieces on first request after a change: the page path reads only the pieces.
    const SegmentList& GetSegments() const;
    size_t GetSegmentCount() const { return fOneRectangle ? 4 : fPieces.size(); }
    // Frees the segments once the area is made and nothing will build on the path again (a stage
    // that keeps many objects of a page needs their areas, not their segments); the area stays.
    void ReleaseSegments();
    // Back to a new path's state, keeping the room its pieces had.
    void Reset();
    // For a path that is one "re" and nothing else, with nothing of its painting set: the area
    // GetArea answers once it is filled under the matrix (and cut by the whole plane when
    // clipped), without setting any of it. False for any other path, a rectangle whose box needs
    // the general arithmetic, or a null area.
    bool FilledRectangleArea(const APDFMatrix& matrix, bool clipped, CGRect& area) const;
    // Reset for such a path.
    void ResetRectangle();
    // (+infinity, +infinity) while there is none.
    const CGPoint& GetSubpathStart() const { return fSubpathStart; }
    const CGPoint& GetCurrentPoint() const { return fCurrentPoint; }

private:
    static constexpr double kNone = std::numeric_limits<double>::infinity();

    // A segment as a value: a path of many pieces costs no object for each.
    struct Piece {
        CGPoint start;
        CGPoint end;
        CGPoint control1;
        CGPoint control2;
        bool curve;

        // What the segment's GetBounds answers.
        CGRect Bounds() const;
    };
    using Rectangle = std::array<Piece, 4>;
    void AddPiece(const Piece& piece);
    // The four lines of the rectangle kept as its corners.
    Rectangle RectanglePieces() const;
    // The pieces, in the rectangle's room when the path is one rectangle.
    std::span<const Piece> Pieces(Rectangle& room) const;
    // The union of the pieces' boxes when all are lines with coordinates of at most 2^1000 in
    // magnitude and none a negative zero; false (bounds left unknown) otherwise.
    static bool LinesWithinRange(std::span<const Piece> pieces, CGRect& bounds);
    // The same for the rectangle kept as its corners: its lines take two values a coordinate.
    bool RectangleWithinRange(CGRect& bounds) const;
    // A rectangle area of the standardised rectangle: the spare one when there is one.
    APDFAutoType<APDFRectArea> NewRectArea(const CGRect& rect);

    CGPoint fSubpathStart = {kNone, kNone};
    CGPoint fCurrentPoint = {kNone, kNone};
    std::vector<Piece> fPieces;
    // The path is one "re" on an empty path and nothing else: no pieces, its corners (x, y) and
    // (x + w, y + h) below. The pieces are made when anything more is added.
    bool fOneRectangle = false;
    CGPoint fCorner = CGPointZero;
    CGPoint fOppositeCorner = CGPointZero;
    mutable SegmentList fSegments;
    // The area of a path reset while nobody else held it: a page of many paths makes one.
    APDFAutoType<APDFRectArea> fSpareArea;
};

// An image XObject drawn into the unit square of its matrix.
class APDFImageObject : public APDFGraphicObject {
public:
    ~APDFImageObject() override;

    void Accept(APDFGraphicObjectHandler* handler) override;
    // The unit square through the matrix.
    APDFAutoType<APDFArea> CreateArea() override;

    const APDFAutoType<APDFImage>& GetImage() const { return fImage; }
    // Leaves the cached area alone: the image does not move it.
    void SetImage(const APDFAutoType<APDFImage>& image) { fImage = image; }
    // Pixels per inch across (width) and up (height) as drawn; 72 under the identity.
    // AQVNotFoundException when the image lacks "Width" or "Height".
    CGSize GetResolution() const;

private:
    APDFAutoType<APDFImage> fImage;
};

// A shading painted with "sh": it covers its whole clip.
class APDFShadingObject : public APDFGraphicObject {
public:
    void Accept(APDFGraphicObjectHandler* handler) override;
    // A copy of the clip; empty without one.
    APDFAutoType<APDFArea> CreateArea() override;
};

class APDFTextObject;

// Where trackers deliver what they build: a processing stage.
class APDFGraphicObjectHandler : public IPDFSharedBase {
public:
    // The tracker has made the object; nothing of it is set yet (text objects come complete).
    virtual void BeginObject(const APDFAutoType<APDFGraphicObject>& object) = 0;
    // The object is complete; the tracker lets it go afterwards.
    virtual void EndObject(const APDFAutoType<APDFGraphicObject>& object) = 0;
    // Forget the object begun last.
    virtual void CancelObject() = 0;
    virtual void HandleImageObject(APDFImageObject& object);
    virtual void HandleShadingObject(APDFShadingObject& object);
    virtual void HandlePathObject(APDFPathObject& object);
    virtual void HandleTextObject(APDFTextObject& object);
    // A handler that answers true takes a path of one "re", filled and not stroked, under no clip
    // or the whole plane, as EndFilledRectangle instead of EndObject: the area the object's GetArea
    // would answer, its content, fill space and colour. The object is begun as any other.
    virtual bool TakesFilledRectangles() { return false; }
    virtual void EndFilledRectangle(const CGRect& area, const APDFAutoType<APDFDrawableContent>& content,
                                    const std::string& fillSpace, const APDFColorValue& fillColor);
};
