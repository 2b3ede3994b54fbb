#pragma once
// The crop marker: a transparent view over the selected item's image while the crop tool is on. It
// darkens what lies outside the crop rectangle, frames the rectangle with corner brackets, shows a
// grid of thirds while the user drags, moves the rectangle by its inside and resizes it by eight
// handles, keeping it inside the image rectangle, at least 20 points a side and, when asked, at a
// fixed aspect ratio. After each resize step it tells its superview (shouldEnableCropApplyButton:
// with a CFBoolean) whether the rectangle differs from the whole image. It commits nothing.
//
// All geometry is in the view's own coordinates, y growing upward.

#include <appkit/NSView.h>

#include <vector>

typedef int32_t SCCropTrackingMode;
enum : int32_t {
    SCCropTrackingNone = 0,
    SCCropTrackingSelecting = 1,
    SCCropTrackingMoving = 2,
    SCCropTrackingBottomEdge = 3,
    SCCropTrackingTopEdge = 4,
    SCCropTrackingLeftEdge = 5,
    SCCropTrackingRightEdge = 6,
    SCCropTrackingLeftTopCorner = 7,
    SCCropTrackingLeftBottomCorner = 8,
    SCCropTrackingRightTopCorner = 9,
    SCCropTrackingRightBottomCorner = 10,
};

// The pointer shapes the marker shows.
enum class SCCropCursor { Arrow, OpenHand, ClosedHand, ResizeUpDown, ResizeLeftRight, Crosshair };

// The rectangle spanned by two points.
NSRect rectFromPoints(NSPoint a, NSPoint b);

class SCCropView : public NSView {
    QV_OBJECT_CLASS(SCCropView)
public:
    SCCropView* initWithFrame(NSRect frame);

    NSRect imageRect() const { return mImageRect; }
    // Also resets the crop rectangle to the whole image.
    void setImageRect(NSRect rect);
    NSRect cropRect() const { return mCropRect; }
    // Keeps width, height and y; centres the rectangle horizontally on the image.
    void setCropRect(NSRect rect);
    float aspectRatio() const { return mAspectRatio; }
    void setAspectRatio(float ratio);
    bool applyAspectRatio() const { return mApplyAspectRatio; }
    void setApplyAspectRatio(bool flag) { mApplyAspectRatio = flag; }
    void setOriginOffSets(NSPoint origin) { mOriginOffset = origin; }
    NSPoint originOffset() const { return mOriginOffset; }
    SCCropTrackingMode trackingMode() const { return mTrackingMode; }
    bool resizeLeft() const { return mResizeLeft; }

    void calculateCropRect();
    void updateCropRect();
    // YES when the two, each rounded outward to whole points, differ.
    bool compareRect(NSRect a, NSRect b) const;
    SCCropTrackingMode hitTestPoint(NSPoint point) const;
    static SCCropCursor cursorForTrackingMode(SCCropTrackingMode mode);

    static NSRect leftEdgeRect(NSRect r);
    static NSRect rightEdgeRect(NSRect r);
    static NSRect topEdgeRect(NSRect r);
    static NSRect bottomEdgeRect(NSRect r);
    static NSRect leftTopCornerRect(NSRect r);
    static NSRect rightTopCornerRect(NSRect r);
    static NSRect leftBottomCornerRect(NSRect r);
    static NSRect rightBottomCornerRect(NSRect r);

    // Tracking steps.
    void continueMovingAtPoint(NSPoint p);
    void continueSelectingAtPoint(NSPoint p);
    void continueResizingBottomEdge(NSPoint p);
    void continueResizingTopEdge(NSPoint p);
    void continueResizingLeftEdge(NSPoint p);
    void continueResizingRightEdge(NSPoint p);
    void continueResizingLeftTopCorner(NSPoint p);
    void continueResizingLeftBottomCorner(NSPoint p);
    void continueResizingRightTopCorner(NSPoint p);
    void continueResizingRightBottomCorner(NSPoint p);

    // Tracking driven by a caller rather than the pointer.
    void startMovingAtPoint(NSPoint p);
    void startSelectingAtPoint(NSPoint p);
    void startResizing(NSPoint p, SCCropTrackingMode mode);
    void stopMovingAtPoint(NSPoint p);
    void stopSelectingAtPoint(NSPoint p);
    void cleanCropMarker();

    // The pointer, in view coordinates (the widget's events come here).
    void mouseDown(NSPoint p);
    void mouseDragged(NSPoint p);
    void mouseUp(NSPoint p);
    void mouseMoved(NSPoint p);
    SCCropCursor currentCursor() const { return mCursor; }
    bool acceptsFirstMouse() const { return true; }

    // Scales the image and crop rectangles with the frame.
    void setFrame(NSRect frame) override;

    // What drawRect: paints, in view coordinates: filled rectangles with their grey and opacity, and
    // lines of a width.
    struct Fill {
        NSRect rect;
        double grey;
        double alpha;
    };
    struct Line {
        NSPoint from, to;
        double width;
    };
    struct Drawing {
        std::vector<Fill> fills;
        std::vector<Line> lines;
    };
    Drawing drawing() const;

private:
    void report();
    void setCursor(SCCropCursor cursor);
    bool ratioHeld() const { return mAspectRatio != 0 && mApplyAspectRatio; }
    bool square() const { return mAspectRatio == 1.0f; }
    void cutRight();
    void cutTop();
    bool cutLeft();
    bool cutBottom();
    // The other side's length under the held ratio.
    double widthForHeight() const;
    double heightForWidth() const;
    void setWidthKeepingRight(double width);
    void setHeightKeepingTop(double height);
    // After an edge moved: the other side follows the ratio, which of its ends moving set by the half
    // of the edge pressed (mResizeLeft); true when it had to be cut at the image.
    bool followWidth();
    bool followHeight();
    void advance(NSPoint p) { mMouseDragPoint = p; }

    NSRect mImageRect{};
    NSRect mCropRect{};
    NSPoint mlastLocation{};
    SCCropTrackingMode mTrackingMode = SCCropTrackingNone;
    float mAspectRatio = 0;
    NSPoint mOriginOffset{};
    bool mApplyAspectRatio = false;
    NSPoint mMouseDownPoint{};
    NSPoint mMouseDragPoint{};
    bool mResizeLeft = false;
    SCCropCursor mCursor = SCCropCursor::Arrow;
};
