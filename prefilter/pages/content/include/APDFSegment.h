#pragma once
// The pieces a path is made of: straight lines and cubic Bezier curves, with their bounding areas.

#include "APDFArea.h"

class APDFSegment : public IPDFSharedBase {
public:
    // A new area bounding the segment.
    virtual APDFAutoType<APDFArea> GetArea() = 0;
    // The rectangle of that area, without making it.
    virtual CGRect GetBounds() = 0;
};

class APDFLineSegment : public APDFSegment {
public:
    static APDFAutoType<APDFLineSegment> Create(const CGPoint& start, const CGPoint& end);

    const CGPoint& GetStart() const { return fStart; }
    void SetStart(const CGPoint& point) { fStart = point; }
    const CGPoint& GetEnd() const { return fEnd; }
    void SetEnd(const CGPoint& point) { fEnd = point; }

    APDFAutoType<APDFArea> GetArea() override;
    CGRect GetBounds() override;

private:
    CGPoint fStart = CGPointZero;
    CGPoint fEnd = CGPointZero;
};

class APDFCurveSegment : public APDFLineSegment {
public:
    static APDFAutoType<APDFCurveSegment> Create(const CGPoint& start, const CGPoint& end,
                                                 const CGPoint& control1, const CGPoint& control2);

    const CGPoint& GetControlPoint1() const { return fControl1; }
    void SetControlPoint1(const CGPoint& point) { fControl1 = point; }
    const CGPoint& GetControlPoint2() const { return fControl2; }
    void SetControlPoint2(const CGPoint& point) { fControl2 = point; }

    // The box of the control polygon: it holds the curve, though not tightly.
    APDFAutoType<APDFArea> GetArea() override;
    CGRect GetBounds() override;

private:
    CGPoint fControl1 = CGPointZero;
    CGPoint fControl2 = CGPointZero;
};
