#pragma once
// Where something lies on a page, always approximated from outside: one rectangle, a union of
// rectangles, or the whole plane. Nothing is rasterised.

#include "APDFMatrix.h"
#include "APDFShared.h"

#include <coregraphics/CGGeometry.h>

#include <cmath>
#include <vector>

class APDFArea;
class APDFRectArea;
using APDFAreaList = std::vector<APDFAutoType<APDFArea>>;

class APDFArea : public IPDFSharedBase {
public:
    virtual CGRect GetBounds() = 0;
    // In place.
    virtual void Transform(const APDFMatrix& matrix) = 0;
    // In place: dx left and right, dy below and above, signs kept.
    virtual void Inflate(double dx, double dy) = 0;
    // Exact overlap tests with the tolerance t.
    virtual bool IntersectsRect(const CGRect& rect, double t) = 0;
    virtual bool IntersectsArea(const APDFAutoType<APDFArea>& area, double t) = 0;
    // Coarse tests against the bounding rectangle.
    virtual bool BoundsIntersectArea(const APDFAutoType<APDFArea>& area, double t) = 0;
    virtual bool BoundsIntersectRect(const CGRect& rect, double t) = 0;
    // New areas.
    virtual APDFAutoType<APDFArea> IntersectWithRect(const CGRect& rect) = 0;
    virtual APDFAutoType<APDFArea> IntersectWith(const APDFAutoType<APDFArea>& area) = 0;
    virtual APDFAutoType<APDFArea> Clone() = 0;
    virtual bool IsNull() = 0;
    // A list holding the area itself; a compound answers its parts.
    virtual APDFAreaList GetParts();
    // In place, what the intersection with the whole plane would answer, for an area nobody else
    // holds; false when this kind leaves it to IntersectWith.
    virtual bool CutByWholePlane() { return false; }
    // What a cast to these kinds would answer, without the cast: every painted object asks.
    virtual APDFRectArea* AsRectArea() { return nullptr; }
    virtual bool IsWholePlane() const { return false; }

    // The rectangle test: strict comparisons, so touching rectangles do not meet with t = 0, and
    // NaN fails. Edges of infinite extent count as infinite instead of giving NaN.
    static bool RectsIntersect(const CGRect& r, const CGRect& other, double t);
};

class APDFRectArea : public APDFArea {
public:
    APDFRectArea() = default;
    explicit APDFRectArea(const CGRect& rect) : fRect(rect) {}

    // The standardised rectangle.
    static APDFAutoType<APDFRectArea> Create(const CGRect& rect);
    // The bounding box of the points (fmin/fmax, so a NaN coordinate gives way). Inline: every
    // painted path's area is made of them.
    static CGRect BoundingRect(const CGPoint& p1, const CGPoint& p2) {
        const double minX = std::fmin(p1.x, p2.x), maxX = std::fmax(p1.x, p2.x);
        const double minY = std::fmin(p1.y, p2.y), maxY = std::fmax(p1.y, p2.y);
        return CGRectMake(minX, minY, maxX - minX, maxY - minY);
    }
    static CGRect BoundingRect(const CGPoint& p1, const CGPoint& p2, const CGPoint& p3, const CGPoint& p4) {
        const double minX = std::fmin(std::fmin(p1.x, p2.x), std::fmin(p3.x, p4.x));
        const double maxX = std::fmax(std::fmax(p1.x, p2.x), std::fmax(p3.x, p4.x));
        const double minY = std::fmin(std::fmin(p1.y, p2.y), std::fmin(p3.y, p4.y));
        const double maxY = std::fmax(std::fmax(p1.y, p2.y), std::fmax(p3.y, p4.y));
        return CGRectMake(minX, minY, maxX - minX, maxY - minY);
    }
    // CGRectEqualToRect(rect, CGRectNull), without the call: an origin at +infinity.
    static bool IsNullRect(const CGRect& rect) {
        return (std::isinf(rect.origin.x) && rect.origin.x > 0) ||
               (std::isinf(rect.origin.y) && rect.origin.y > 0);
    }
    // An area of the bounding box.
    static APDFAutoType<APDFRectArea> CreateBounding(const CGPoint& p1, const CGPoint& p2);
    static APDFAutoType<APDFRectArea> CreateBounding(const CGPoint& p1, const CGPoint& p2, const CGPoint& p3,
                                                     const CGPoint& p4);

    const CGRect& GetRect() const { return fRect; }
    void SetRect(const CGRect& rect) { fRect = rect; }

    CGRect GetBounds() override;
    void Transform(const APDFMatrix& matrix) override;
    void Inflate(double dx, double dy) override;
    bool IntersectsRect(const CGRect& rect, double t) override;
    bool IntersectsArea(const APDFAutoType<APDFArea>& area, double t) override;
    bool BoundsIntersectArea(const APDFAutoType<APDFArea>& area, double t) override;
    bool BoundsIntersectRect(const CGRect& rect, double t) override;
    APDFAutoType<APDFArea> IntersectWithRect(const CGRect& rect) override;
    APDFAutoType<APDFArea> IntersectWith(const APDFAutoType<APDFArea>& area) override;
    APDFAutoType<APDFArea> Clone() override;
    bool IsNull() override;
    // The standardised rectangle.
    bool CutByWholePlane() override;
    APDFRectArea* AsRectArea() override { return this; }

private:
    CGRect fRect = CGRectNull;
};

class APDFInfiniteArea : public APDFArea {
public:
    static APDFAutoType<APDFInfiniteArea> Create();

    CGRect GetBounds() override;
    void Transform(const APDFMatrix& matrix) override;
    void Inflate(double dx, double dy) override;
    bool IntersectsRect(const CGRect& rect, double t) override;
    bool IntersectsArea(const APDFAutoType<APDFArea>& area, double t) override;
    bool BoundsIntersectArea(const APDFAutoType<APDFArea>& area, double t) override;
    bool BoundsIntersectRect(const CGRect& rect, double t) override;
    APDFAutoType<APDFArea> IntersectWithRect(const CGRect& rect) override;
    APDFAutoType<APDFArea> IntersectWith(const APDFAutoType<APDFArea>& area) override;
    APDFAutoType<APDFArea> Clone() override;
    bool IsNull() override;
    bool IsWholePlane() const override { return true; }
};

// A union of parts that never nest, with their bounding rectangle kept for fast rejection. Parts
// are shared with whoever added them.
class APDFCompoundArea : public APDFArea {
public:
    APDFCompoundArea();

    // Nothing for an empty holder, this compound itself or a null area; otherwise the area's parts
    // in order, and the bounds grow to hold it.
    void AddArea(const APDFAutoType<APDFArea>& area);
    // Parts that are neither compounds nor null, with bounds their union: what adding a compound of
    // them would do, without making one. Nothing for an empty list.
    void AddParts(APDFAreaList&& parts, const CGRect& bounds);

    CGRect GetBounds() override;
    void Transform(const APDFMatrix& matrix) override;
    void Inflate(double dx, double dy) override;
    bool IntersectsRect(const CGRect& rect, double t) override;
    bool IntersectsArea(const APDFAutoType<APDFArea>& area, double t) override;
    bool BoundsIntersectArea(const APDFAutoType<APDFArea>& area, double t) override;
    bool BoundsIntersectRect(const CGRect& rect, double t) override;
    APDFAutoType<APDFArea> IntersectWithRect(const CGRect& rect) override;
    APDFAutoType<APDFArea> IntersectWith(const APDFAutoType<APDFArea>& area) override;
    APDFAutoType<APDFArea> Clone() override;
    bool IsNull() override;
    APDFAreaList GetParts() override;
    // The parts that are not null, and the bounds their union again (a transform leaves the kept
    // bounds wider than the parts), as a compound of copies of them would have.
    bool CutByWholePlane() override;

private:
    APDFAreaList fParts;
    APDFAutoType<APDFRectArea> fBounds;
};
