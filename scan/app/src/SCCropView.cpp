// The crop marker's geometry and tracking, and the widget that draws it and takes the pointer.

#include <scandesk/SCCropView.h>
#include <scandesk/SCScanWindowLink.h>

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// Shortest side the resize steps aim for, in view units. Some steps undo a drag that would bring a
// side to this length or below, others set the side to exactly this length. A selection drag does
// not test it, and a cut at the image or a held ratio applied after the test can still give a
// shorter side.
constexpr double kMinimumSide = 20;

Qt::CursorShape QtCursor(SCCropCursor cursor) {
    switch (cursor) {
    case SCCropCursor::OpenHand:
        return Qt::OpenHandCursor;
    case SCCropCursor::ClosedHand:
        return Qt::ClosedHandCursor;
    case SCCropCursor::ResizeUpDown:
        return Qt::SizeVerCursor;
    case SCCropCursor::ResizeLeftRight:
        return Qt::SizeHorCursor;
    case SCCropCursor::Crosshair:
        return Qt::CrossCursor;
    case SCCropCursor::Arrow:
        break;
    }
    // Arrow leaves the switch and lands here, as would a value outside the enumeration.
    return Qt::ArrowCursor;
}

// Transparent; paints the marker with y growing upward and hands the pointer to the view.
class CropMarkerWidget : public QWidget {
public:
    explicit CropMarkerWidget(SCCropView* view) : view_(view) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAutoFillBackground(false);
        setMouseTracking(true); // movement is reported with no button down
    }

protected:
    // Qt's y grows downward and the view's grows upward, so y is mirrored at the widget's height:
    // in a widget 200 high, a pointer at y 30 becomes 170. It must stay the inverse of the
    // transform in paintEvent, or the handles would not lie where they are drawn.
    NSPoint toView(const QPointF& p) const { return NSMakePoint(p.x(), height() - p.y()); }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, false);
        // The move to the bottom edge has to come before the flip. Together they map a view y to
        // height() - y; in the other order the marker would land outside the widget.
        painter.translate(0, height());
        painter.scale(1, -1);
        SCCropView::Drawing d = view_->drawing();
        // Painted in list order, so a later fill covers an earlier one, and the lines go on top of
        // all fills.
        for (const auto& f : d.fills) {
            QColor c = QColor::fromRgbF(f.grey, f.grey, f.grey, f.alpha);
            painter.fillRect(QRectF(f.rect.origin.x, f.rect.origin.y, f.rect.size.width, f.rect.size.height),
                             c);
        }
        for (const auto& l : d.lines) {
            QPen pen(Qt::white);
            pen.setWidthF(l.width);
            painter.setPen(pen);
            painter.drawLine(QPointF(l.from.x, l.from.y), QPointF(l.to.x, l.to.y));
        }
    }
    void mousePressEvent(QMouseEvent* e) override {
        view_->mouseDown(toView(e->position()));
        // The view picks its cursor while it handles the event, so the cursor is read after the
        // call. The move and release handlers keep the same order.
        setCursor(QtCursor(view_->currentCursor()));
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        // Mouse tracking delivers moves with and without a button, so the button state separates a
        // drag from hovering.
        if (e->buttons() & Qt::LeftButton) {
            view_->mouseDragged(toView(e->position()));
        } else {
            view_->mouseMoved(toView(e->position()));
        }
        setCursor(QtCursor(view_->currentCursor()));
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        view_->mouseUp(toView(e->position()));
        setCursor(QtCursor(view_->currentCursor()));
    }

private:
    // Not owned. The handlers use it without a check, so the view must be there for as long as the
    // widget gets events.
    SCCropView* view_;
};

} // namespace

// The points may be any two opposite corners: (5, 8) and (2, 10) give origin (2, 8) and size 3 by
// 2. This lets a selection be dragged in any direction from its start.
NSRect rectFromPoints(NSPoint a, NSPoint b) {
    return NSMakeRect(std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(a.x - b.x), std::fabs(a.y - b.y));
}

const NSClass& SCCropView::classObject() {
    static const NSClass c = NSClass::make<SCCropView, NSView>("SCCropView");
    return c;
}
QV_REGISTER_CLASS(SCCropView);

SCCropView* SCCropView::initWithFrame(NSRect frame) {
    adoptWidget(new CropMarkerWidget(this));
    // Just the size of the given frame is used; the view starts at origin (0, 0).
    NSView::initWithFrame(NSMakeRect(0, 0, frame.size.width, frame.size.height));
    mlastLocation = NSMakePoint(0, 0);
    mCropRect = NSMakeRect(0, 0, 0, 0);
    mResizeLeft = false;
    return this;
}

void SCCropView::setImageRect(NSRect rect) {
    mImageRect = rect;
    if (!NSEqualPoints(rect.origin, mOriginOffset)) {
        setOriginOffSets(rect.origin);
    }
    // A new image rectangle resets the crop to the whole image. A caller that wants to keep a crop
    // has to save it first and set it again afterwards, as setFrame does.
    setCropRect(mImageRect);
}

void SCCropView::setCropRect(NSRect rect) {
    // The given x is ignored and the crop is centred across the image: with the image at x 50 and
    // 400 wide, a crop 100 wide goes to 50 + 200 - 50 = 200. The given y is kept.
    rect.origin.x = mImageRect.origin.x + mImageRect.size.width / 2 - rect.size.width / 2;
    mCropRect = rect;
    calculateCropRect();
}

void SCCropView::setAspectRatio(float ratio) {
    mAspectRatio = ratio;
    calculateCropRect();
}

void SCCropView::calculateCropRect() {
    // Both branches end in a report to the parent, since updateCropRect reports by itself.
    if (ratioHeld()) {
        updateCropRect();
        setNeedsDisplay(true);
    } else {
        report();
    }
}

void SCCropView::report() {
    NSView* parent = superview();
    SEL sel = QV_SEL("shouldEnableCropApplyButton:");
    // The parent is optional and need not know the selector; without either, nothing is sent. The
    // argument is true when the crop differs from the whole image, so that there is something to
    // apply.
    if (parent != nullptr && parent->respondsToSelector(sel)) {
        parent->performSelector(sel, compareRect(mCropRect, mImageRect) ? kCFBooleanTrue : kCFBooleanFalse);
    }
}

bool SCCropView::compareRect(NSRect a, NSRect b) const {
    // True means the rectangles differ. NSIntegralRect rounds outward to whole units first, so
    // tiny differences do not count: (0.2, 0.2) with size 99.5 by 99.5 becomes (0, 0) with size
    // 100 by 100 and equals a full image of that size.
    return !NSEqualRects(NSIntegralRect(a), NSIntegralRect(b));
}

// ---- handles ----
NSRect SCCropView::leftEdgeRect(NSRect r) {
    // An edge handle is a strip 10 thick centred on the side. It stops 10 short of both ends,
    // exactly where the 20 by 20 corner squares begin, so edges and corners do not compete for a
    // point.
    return NSMakeRect(r.origin.x - 5, r.origin.y + 10, 10, r.size.height - 20);
}
NSRect SCCropView::rightEdgeRect(NSRect r) {
    return NSMakeRect(NSMaxX(r) - 5, r.origin.y + 10, 10, r.size.height - 20);
}
NSRect SCCropView::topEdgeRect(NSRect r) {
    return NSMakeRect(r.origin.x + 10, NSMaxY(r) - 5, r.size.width - 20, 10);
}
NSRect SCCropView::bottomEdgeRect(NSRect r) {
    return NSMakeRect(r.origin.x + 10, r.origin.y - 5, r.size.width - 20, 10);
}
NSRect SCCropView::leftTopCornerRect(NSRect r) {
    return NSMakeRect(r.origin.x - 10, NSMaxY(r) - 10, 20, 20);
}
NSRect SCCropView::rightTopCornerRect(NSRect r) {
    return NSMakeRect(NSMaxX(r) - 10, NSMaxY(r) - 10, 20, 20);
}
NSRect SCCropView::leftBottomCornerRect(NSRect r) {
    return NSMakeRect(r.origin.x - 10, r.origin.y - 10, 20, 20);
}
NSRect SCCropView::rightBottomCornerRect(NSRect r) {
    return NSMakeRect(NSMaxX(r) - 10, r.origin.y - 10, 20, 20);
}

SCCropTrackingMode SCCropView::hitTestPoint(NSPoint p) const {
    // The handles are laid out around the crop grown by 3 on each side, which puts them slightly
    // outside it. For a crop at (100, 100) sized 200 by 100, the left strip covers x 92 to 102.
    NSRect r = NSInsetRect(mCropRect, -3, -3);
    const std::pair<NSRect, SCCropTrackingMode> handles[] = {
        {leftEdgeRect(r), SCCropTrackingLeftEdge},
        {rightEdgeRect(r), SCCropTrackingRightEdge},
        {topEdgeRect(r), SCCropTrackingTopEdge},
        {bottomEdgeRect(r), SCCropTrackingBottomEdge},
        {leftTopCornerRect(r), SCCropTrackingLeftTopCorner},
        {rightTopCornerRect(r), SCCropTrackingRightTopCorner},
        {leftBottomCornerRect(r), SCCropTrackingLeftBottomCorner},
        {rightBottomCornerRect(r), SCCropTrackingRightBottomCorner},
    };
    for (const auto& [rect, mode] : handles) {
        if (NSPointInRect(p, rect)) {
            return mode;
        }
    }
    // Moving needs a point at least 10 inside the crop. With the crop from 100 to 300 across, x
    // 105 at mid-height is past the left strip (up to 102) but short of 110, so it hits nothing.
    return NSPointInRect(p, NSInsetRect(mCropRect, 10, 10)) ? SCCropTrackingMoving : SCCropTrackingNone;
}

SCCropCursor SCCropView::cursorForTrackingMode(SCCropTrackingMode mode) {
    switch (mode) {
    case SCCropTrackingMoving:
        // Meant for a move in progress. Since hitTestPoint also gives this mode for mere hovering,
        // mouseMoved and mouseUp replace it with the open hand.
        return SCCropCursor::ClosedHand;
    case SCCropTrackingBottomEdge:
    case SCCropTrackingTopEdge:
        return SCCropCursor::ResizeUpDown;
    case SCCropTrackingLeftEdge:
    case SCCropTrackingRightEdge:
        return SCCropCursor::ResizeLeftRight;
    case SCCropTrackingLeftTopCorner:
    case SCCropTrackingLeftBottomCorner:
    case SCCropTrackingRightTopCorner:
    case SCCropTrackingRightBottomCorner:
        return SCCropCursor::Crosshair;
    default:
        return SCCropCursor::Arrow;
    }
}

// ---- cutting at the image's sides ----
void SCCropView::cutRight() {
    if (NSMaxX(mCropRect) > NSMaxX(mImageRect)) {
        // The left side stays where it is and just the width shrinks. cutTop does the same with
        // the bottom side and the height.
        mCropRect.size.width = NSMaxX(mImageRect) - mCropRect.origin.x;
    }
}
void SCCropView::cutTop() {
    if (NSMaxY(mCropRect) > NSMaxY(mImageRect)) {
        mCropRect.size.height = NSMaxY(mImageRect) - mCropRect.origin.y;
    }
}
bool SCCropView::cutLeft() {
    if (mCropRect.origin.x < mImageRect.origin.x) {
        // The width is reduced while the old origin is still there to measure the overhang. With
        // the image at x 50 and a crop at x 40 that is 100 wide, the result is x 50 and width 90,
        // so the right side stays at 140. cutBottom follows the same order for y.
        mCropRect.size.width -= mImageRect.origin.x - mCropRect.origin.x;
        mCropRect.origin.x = mImageRect.origin.x;
        return true;
    }
    return false;
}
bool SCCropView::cutBottom() {
    if (mCropRect.origin.y < mImageRect.origin.y) {
        mCropRect.size.height -= mImageRect.origin.y - mCropRect.origin.y;
        mCropRect.origin.y = mImageRect.origin.y;
        return true;
    }
    return false;
}

// ---- following the held ratio ----
double SCCropView::widthForHeight() const {
    // The ratio is width over height: at 1.5, a height of 100 gives a width of 150. heightForWidth
    // is the inverse and divides by the ratio, so a held ratio that is not square must not be
    // zero.
    return square() ? mCropRect.size.height : mCropRect.size.height * mAspectRatio;
}
double SCCropView::heightForWidth() const {
    return square() ? mCropRect.size.width : mCropRect.size.width / mAspectRatio;
}
void SCCropView::setWidthKeepingRight(double width) {
    // The origin moves by the change in width, so it must be computed before the width is
    // overwritten. Going from x 100 and width 50 to width 80 gives x 70, and the right side stays
    // at 150. setHeightKeepingTop depends on the same order.
    mCropRect.origin.x -= width - mCropRect.size.width;
    mCropRect.size.width = width;
}
void SCCropView::setHeightKeepingTop(double height) {
    mCropRect.origin.y -= height - mCropRect.size.height;
    mCropRect.size.height = height;
}
bool SCCropView::followWidth() {
    // For a drag of the top or bottom edge: the height leads and the width follows it, growing to
    // the left or to the right as mResizeLeft says. True means the image cut the width, so the
    // caller must derive the height again to restore the ratio.
    double width = widthForHeight();
    if (mResizeLeft) {
        setWidthKeepingRight(width);
        return cutLeft();
    }
    mCropRect.size.width = width;
    if (NSMaxX(mCropRect) > NSMaxX(mImageRect)) {
        cutRight();
        return true;
    }
    return false;
}
bool SCCropView::followHeight() {
    // For a drag of the left or right edge: the width leads. Here mResizeLeft stands for the upper
    // half of the edge: when set, the top side moves and the bottom stays, otherwise the reverse.
    // True asks the caller to derive the width again from the cut height.
    double height = heightForWidth();
    if (mResizeLeft) {
        mCropRect.size.height = height;
        if (NSMaxY(mCropRect) > NSMaxY(mImageRect)) {
            cutTop();
            return true;
        }
        return false;
    }
    setHeightKeepingTop(height);
    // Unlike cutBottom, a rectangle that just reaches the image's bottom counts as cut.
    if (mCropRect.origin.y <= mImageRect.origin.y) {
        mCropRect.size.height -= mImageRect.origin.y - mCropRect.origin.y;
        mCropRect.origin.y = mImageRect.origin.y;
        return true;
    }
    return false;
}

// ---- tracking steps ----
void SCCropView::continueMovingAtPoint(NSPoint p) {
    NSRect& c = mCropRect;
    // Moving shifts the crop by the pointer's travel since the last step and leaves its size
    // alone. The checks below push it back inside the image instead of cutting it.
    c.origin.x += p.x - mMouseDragPoint.x;
    c.origin.y += p.y - mMouseDragPoint.y;
    mMouseDragPoint = p;
    if (mImageRect.origin.x >= c.origin.x) {
        c.origin.x = mImageRect.origin.x;
    } else if (NSMaxX(c) >= NSMaxX(mImageRect)) {
        c.origin.x -= NSMaxX(c) - NSMaxX(mImageRect);
        // A rectangle wider than the image stays on the image's left side.
        c.origin.x = std::max(c.origin.x, mImageRect.origin.x);
    }
    if (mImageRect.origin.y >= c.origin.y) {
        c.origin.y = mImageRect.origin.y;
    } else if (NSMaxY(c) >= NSMaxY(mImageRect)) {
        c.origin.y -= NSMaxY(c) - NSMaxY(mImageRect);
        c.origin.y = std::max(c.origin.y, mImageRect.origin.y);
    }
}

void SCCropView::continueSelectingAtPoint(NSPoint p) {
    // The rectangle is built anew on each step from the fixed start point, so dragging back past
    // the start works.
    mCropRect = rectFromPoints(mlastLocation, p);
    if (!ratioHeld()) {
        cutTop();
        cutBottom();
        cutLeft();
        cutRight();
        return;
    }
    cutBottom();
    cutTop();
    NSRect& c = mCropRect;
    // The height leads here. With a ratio of 1.5, an image ending at x 300 and a drag from (200,
    // 50) to (250, 150), the height 100 asks for a width of 150; the right side cuts that to 100,
    // and the last line brings the height down to about 66.7.
    c.size.width = widthForHeight();
    if (NSMaxX(c) > NSMaxX(mImageRect)) {
        cutRight();
    } else if (!cutLeft()) {
        // Nothing was cut, so width and height already match the ratio.
        return;
    }
    c.size.height = heightForWidth();
}

void SCCropView::continueResizingBottomEdge(NSPoint p) {
    NSRect& c = mCropRect;
    double dy = p.y - mMouseDragPoint.y;
    c.origin.y += dy;
    c.size.height -= dy;
    // A refused step is undone and returns before advance, so the drag point stays at the last
    // accepted position. With height 30 and the drag point at y 100, a pointer at 115 would leave
    // 15 and is refused; at 105 the travel is 5 and the height becomes 25.
    if (c.size.height <= kMinimumSide) {
        c.origin.y -= dy;
        c.size.height += dy;
        return;
    }
    cutBottom();
    advance(p);
    // followWidth returning true means the width was cut at the image, so the height is shortened
    // to match, from the bottom, because the top side is the fixed one in this drag.
    if (ratioHeld() && followWidth()) {
        setHeightKeepingTop(heightForWidth());
    }
    report();
}

void SCCropView::continueResizingTopEdge(NSPoint p) {
    NSRect& c = mCropRect;
    c.size.height += p.y - mMouseDragPoint.y;
    advance(p);
    cutTop();
    if (c.size.height <= kMinimumSide) {
        c.size.height = kMinimumSide;
        return;
    }
    if (ratioHeld() && followWidth()) {
        // The bottom side is fixed in this drag, so setting the height alone takes the correction
        // off the top.
        c.size.height = heightForWidth();
    }
    report();
}

void SCCropView::continueResizingLeftEdge(NSPoint p) {
    NSRect& c = mCropRect;
    double dx = p.x - mMouseDragPoint.x;
    c.origin.x += dx;
    c.size.width -= dx;
    advance(p);
    if (c.size.width <= kMinimumSide) {
        // Undoing both changes puts the left side back and leaves the right side where it was. The
        // step then still goes through the cuts and the ratio.
        c.origin.x -= dx;
        c.size.width += dx;
    }
    cutLeft();
    cutRight();
    if (ratioHeld() && followHeight()) {
        // The height hit the image's top or bottom, so the width is derived from it; the right
        // side stays, as it is the left one being dragged.
        setWidthKeepingRight(widthForHeight());
    }
    report();
}

void SCCropView::continueResizingRightEdge(NSPoint p) {
    NSRect& c = mCropRect;
    c.size.width += p.x - mMouseDragPoint.x;
    advance(p);
    cutRight();
    if (c.size.width <= kMinimumSide) {
        c.size.width = kMinimumSide;
        return;
    }
    if (ratioHeld() && followHeight()) {
        c.size.width = widthForHeight();
    }
    report();
}

void SCCropView::continueResizingLeftTopCorner(NSPoint p) {
    NSRect& c = mCropRect;
    double dx = p.x - mMouseDragPoint.x;
    double dy = p.y - mMouseDragPoint.y;
    c.size.height += dy;
    if (c.size.height <= kMinimumSide) {
        c.size.height -= dy;
    }
    cutTop();
    advance(p);
    if (!ratioHeld()) {
        c.origin.x += dx;
        c.size.width -= dx;
        if (c.size.width <= kMinimumSide) {
            c.origin.x -= dx;
            c.size.width += dx;
        }
        cutLeft();
    } else {
        // With a held ratio just the vertical travel counts: the width follows the height and
        // grows to the left. If the image's left side cuts it, the height follows back. At ratio
        // 1.5 with the right side 120 from the image's left, height 100 asks for 150, is cut to
        // 120 and ends at 80.
        setWidthKeepingRight(widthForHeight());
        if (cutLeft()) {
            c.size.height = heightForWidth();
        }
    }
    report();
}

void SCCropView::continueResizingLeftBottomCorner(NSPoint p) {
    NSRect& c = mCropRect;
    double dx = p.x - mMouseDragPoint.x;
    double dy = p.y - mMouseDragPoint.y;
    c.origin.y += dy;
    c.size.height -= dy;
    if (c.size.height <= kMinimumSide) {
        c.origin.y -= dy;
        c.size.height += dy;
    }
    cutBottom();
    if (!ratioHeld()) {
        c.origin.x += dx;
        c.size.width -= dx;
        if (c.size.width <= kMinimumSide) {
            c.origin.x -= dx;
            c.size.width += dx;
            return;
        }
        cutLeft();
    } else {
        setWidthKeepingRight(widthForHeight());
        if (cutLeft()) {
            // As in the left top corner, but here the top side is the fixed one, so the height is
            // corrected from the bottom.
            setHeightKeepingTop(heightForWidth());
        }
    }
    advance(p);
    report();
}

void SCCropView::continueResizingRightTopCorner(NSPoint p) {
    NSRect& c = mCropRect;
    c.size.height = std::max(c.size.height + (p.y - mMouseDragPoint.y), kMinimumSide);
    c.size.width = std::max(c.size.width + (p.x - mMouseDragPoint.x), kMinimumSide);
    advance(p);
    if (!ratioHeld()) {
        cutRight();
        cutTop();
    } else {
        // The height leads and replaces the width just computed from the pointer. At ratio 2 with
        // 200 of room to the right, height 120 asks for 240, is cut to 200, and the height becomes
        // 100. The top is tested last, and a cut there sets the width once more.
        c.size.width = widthForHeight();
        cutRight();
        c.size.height = heightForWidth();
        if (NSMaxY(c) > NSMaxY(mImageRect)) {
            c.size.height = NSMaxY(mImageRect) - c.origin.y;
            c.size.width = widthForHeight();
        }
    }
    report();
}

void SCCropView::continueResizingRightBottomCorner(NSPoint p) {
    NSRect& c = mCropRect;
    double dy = p.y - mMouseDragPoint.y;
    c.origin.y += dy;
    c.size.height -= dy;
    if (c.size.height <= kMinimumSide) {
        c.origin.y -= dy;
        c.size.height += dy;
        return;
    }
    cutBottom();
    c.size.width = std::max(c.size.width + (p.x - mMouseDragPoint.x), kMinimumSide);
    advance(p);
    if (!ratioHeld()) {
        cutRight();
    } else {
        c.size.width = widthForHeight();
        if (NSMaxX(c) > NSMaxX(mImageRect)) {
            cutRight();
            // The right side was cut, so the height shrinks to match, with the top side in place.
            setHeightKeepingTop(heightForWidth());
        }
    }
    report();
}

void SCCropView::updateCropRect() {
    NSRect c = mCropRect;
    double r = mAspectRatio;
    double W = c.size.width;
    double H = c.size.height;
    if (square()) {
        // A square takes the shorter side of the crop. When both sides are equal, neither branch
        // runs and the size stays.
        if (c.size.height > c.size.width) {
            double side = c.size.width;
            if (c.origin.y + side > NSMaxY(mImageRect)) {
                side = NSMaxY(mImageRect) - c.origin.y;
            }
            W = H = side;
        } else if (c.size.width > c.size.height) {
            double side = c.size.height;
            if (c.origin.x + side > NSMaxX(mImageRect)) {
                side = NSMaxX(mImageRect) - c.origin.x;
            }
            W = H = side;
        }
    } else if (c.size.width >= c.size.height) {
        W = c.size.width;
        // A wide crop keeps its width and gets a new height, limited by the room up to the image's
        // top. A full crop of a 300 by 200 image at ratio 1.25 asks for height 240, is held to
        // 200, and gets width 250.
        H = W / r;
        if (c.origin.y + H > NSMaxY(mImageRect)) {
            H = NSMaxY(mImageRect) - c.origin.y;
            W = r * H;
        }
    } else {
        H = c.size.height;
        // A tall crop is the mirror case: the height is kept and the width is limited by the room
        // to the image's right side.
        W = H * r;
        if (c.origin.x + W > NSMaxX(mImageRect)) {
            W = NSMaxX(mImageRect) - c.origin.x;
            H = W / r;
        }
    }
    // The new size is centred on the old crop's middle but not allowed past the image's left or
    // bottom side. The 250 by 200 crop from the 300 by 200 image ends at (25, 0).
    double x = std::max(c.origin.x + c.size.width / 2 - W / 2, mImageRect.origin.x);
    double y = std::max(c.origin.y + c.size.height / 2 - H / 2, mImageRect.origin.y);
    mCropRect = NSMakeRect(x, y, W, H);
    report();
}

// ---- tracking by a caller ----
void SCCropView::startMovingAtPoint(NSPoint p) {
    mTrackingMode = SCCropTrackingMoving;
    mlastLocation = p;
}
void SCCropView::startSelectingAtPoint(NSPoint p) {
    mCropRect.size = NSMakeSize(0, 0);
    // hitTestPoint does not return this mode, so a press alone does not begin a selection. A
    // caller has to use this method after mouseDown, which overwrites the mode.
    mTrackingMode = SCCropTrackingSelecting;
    mlastLocation = p;
}
void SCCropView::startResizing(NSPoint p, SCCropTrackingMode mode) {
    // The mode picks the step that mouseDragged runs. mResizeLeft is not touched, so an edge drag
    // with a held ratio uses the side chosen by the last press.
    mTrackingMode = mode;
    mMouseDragPoint = p;
}
void SCCropView::stopMovingAtPoint(NSPoint) {
    mTrackingMode = SCCropTrackingNone;
}
void SCCropView::stopSelectingAtPoint(NSPoint) {
    // mouseUp calls this while the mode is still selecting, so the chosen rectangle survives the
    // release. The size is cleared just when no tracking is on.
    if (mTrackingMode == SCCropTrackingNone) {
        mCropRect.size = NSMakeSize(0, 0);
    }
    mTrackingMode = SCCropTrackingNone;
}
void SCCropView::cleanCropMarker() {
    // An all-zero rectangle stands for no crop; setFrame tests for exactly this value.
    mCropRect = NSMakeRect(0, 0, 0, 0);
}

// ---- the pointer ----
void SCCropView::setCursor(SCCropCursor cursor) {
    mCursor = cursor;
}

void SCCropView::mouseDown(NSPoint p) {
    mMouseDownPoint = p;
    mMouseDragPoint = p;
    mTrackingMode = hitTestPoint(p);
    // This range test relies on the enumeration keeping the four edge modes next to each other,
    // from the bottom edge to the right edge. The default case below takes what is left of them as
    // the right edge.
    if (mTrackingMode >= SCCropTrackingBottomEdge && mTrackingMode <= SCCropTrackingRightEdge) {
        NSRect h;
        switch (mTrackingMode) {
        case SCCropTrackingBottomEdge:
            h = bottomEdgeRect(mCropRect);
            break;
        case SCCropTrackingTopEdge:
            h = topEdgeRect(mCropRect);
            break;
        case SCCropTrackingLeftEdge:
            h = leftEdgeRect(mCropRect);
            break;
        default:
            h = rightEdgeRect(mCropRect);
            break;
        }
        // Which half of the edge was pressed decides which way the other dimension grows under a
        // held ratio; followWidth and followHeight read the result during the drag. For top and
        // bottom edges the left half sets mResizeLeft, for left and right edges the upper half
        // does.
        if (mTrackingMode == SCCropTrackingBottomEdge || mTrackingMode == SCCropTrackingTopEdge) {
            NSRect left = NSMakeRect(h.origin.x, h.origin.y, h.size.width / 2, h.size.height);
            NSRect right =
                NSMakeRect(h.origin.x + h.size.width / 2, h.origin.y, h.size.width / 2, h.size.height);
            if (NSPointInRect(p, left)) {
                mResizeLeft = true;
            } else if (NSPointInRect(p, right)) {
                mResizeLeft = false;
            }
        } else {
            // The upper half lies above the middle (y grows upward).
            NSRect upper =
                NSMakeRect(h.origin.x, h.origin.y + h.size.height / 2, h.size.width, h.size.height / 2);
            NSRect lower = NSMakeRect(h.origin.x, h.origin.y, h.size.width, h.size.height / 2);
            if (NSPointInRect(p, upper)) {
                mResizeLeft = true;
            } else if (NSPointInRect(p, lower)) {
                mResizeLeft = false;
            }
        }
    }
    setCursor(cursorForTrackingMode(mTrackingMode));
}

void SCCropView::mouseDragged(NSPoint p) {
    // Keeping the point inside the image bounds the travel of a step. std::clamp needs its lower
    // limit not to exceed the upper one, so the image rectangle must not have a negative size.
    p.x = std::clamp(p.x, mImageRect.origin.x, NSMaxX(mImageRect));
    p.y = std::clamp(p.y, mImageRect.origin.y, NSMaxY(mImageRect));
    setCursor(cursorForTrackingMode(mTrackingMode));
    switch (mTrackingMode) {
    case SCCropTrackingSelecting:
        continueSelectingAtPoint(p);
        break;
    case SCCropTrackingMoving:
        continueMovingAtPoint(p);
        break;
    case SCCropTrackingBottomEdge:
        continueResizingBottomEdge(p);
        break;
    case SCCropTrackingTopEdge:
        continueResizingTopEdge(p);
        break;
    case SCCropTrackingLeftEdge:
        continueResizingLeftEdge(p);
        break;
    case SCCropTrackingRightEdge:
        continueResizingRightEdge(p);
        break;
    case SCCropTrackingLeftTopCorner:
        continueResizingLeftTopCorner(p);
        break;
    case SCCropTrackingLeftBottomCorner:
        continueResizingLeftBottomCorner(p);
        break;
    case SCCropTrackingRightTopCorner:
        continueResizingRightTopCorner(p);
        break;
    case SCCropTrackingRightBottomCorner:
        continueResizingRightBottomCorner(p);
        break;
    default:
        // With no tracking, a drag changes nothing in the crop.
        break;
    }
    // The old and the new rectangle (with the brackets) are drawn again.
    setNeedsDisplay(true);
}

void SCCropView::mouseUp(NSPoint p) {
    if (mTrackingMode == SCCropTrackingSelecting) {
        stopSelectingAtPoint(p);
    } else if (mTrackingMode == SCCropTrackingMoving) {
        stopMovingAtPoint(p);
    } else {
        mTrackingMode = SCCropTrackingNone;
    }
    // The mode is none by now, so this gives the arrow unless the pointer rests inside the crop.
    SCCropCursor cursor = cursorForTrackingMode(mTrackingMode);
    if (NSPointInRect(p, NSInsetRect(mCropRect, 10, 10))) {
        cursor = SCCropCursor::OpenHand;
    }
    setCursor(cursor);
    // The thirds lines are drawn just while tracking, so ending it needs a repaint to remove them.
    setNeedsDisplay(true);
}

void SCCropView::mouseMoved(NSPoint p) {
    if (!NSPointInRect(p, bounds())) {
        setCursor(SCCropCursor::Arrow);
        return;
    }
    SCCropCursor cursor = cursorForTrackingMode(hitTestPoint(p));
    if (NSPointInRect(p, NSInsetRect(mCropRect, 10, 10))) {
        cursor = SCCropCursor::OpenHand;
    }
    setCursor(cursor);
}

void SCCropView::setFrame(NSRect frame) {
    // Read before the base class stores the new frame, since the scale factors need both sizes.
    NSRect old = this->frame();
    NSView::setFrame(frame);
    // With an old width or height of zero the factors below would divide by zero.
    if (!NSEqualRects(mCropRect, NSMakeRect(0, 0, 0, 0)) && old.size.width > 0 && old.size.height > 0) {
        double fx = frame.size.width / old.size.width;
        double fy = frame.size.height / old.size.height;
        // Saved because setImageRect resets the crop to the whole image. With the frame doubled in
        // height, a crop at y 10 that is 50 high is set again at y 20 and 100 high.
        NSRect crop = mCropRect;
        setImageRect(NSMakeRect(mImageRect.origin.x * fx, mImageRect.origin.y * fy,
                                mImageRect.size.width * fx, mImageRect.size.height * fy));
        setCropRect(
            NSMakeRect(crop.origin.x * fx, crop.origin.y * fy, crop.size.width * fx, crop.size.height * fy));
    }
    setNeedsDisplay(true);
}

SCCropView::Drawing SCCropView::drawing() const {
    Drawing d;
    double z = SCGetScanWindowLink()->zoomFactor();
    // Written as a negated test so that a NaN is replaced as well as zero and negative values.
    if (!(z > 0)) {
        z = 1;
    }
    NSRect b = bounds();
    const NSRect& c = mCropRect;
    double x = c.origin.x, y = c.origin.y, w = c.size.width, h = c.size.height;
    // Darkened bands outside the rectangle.
    d.fills.push_back({NSMakeRect(x, b.origin.y, w, y - b.origin.y), 0, 0.7});
    // The side bands run the full height while the lower and upper ones span just the crop's
    // width. They do not overlap, which would show as darker patches because the fills are
    // translucent.
    d.fills.push_back({NSMakeRect(b.origin.x, b.origin.y, x - b.origin.x, b.size.height), 0, 0.7});
    d.fills.push_back({NSMakeRect(x + w, b.origin.y, NSMaxX(b) - (x + w), b.size.height), 0, 0.7});
    d.fills.push_back({NSMakeRect(x, y + h, w, NSMaxY(b) - (y + h)), 0, 0.7});
    // The frame, inside the rectangle.
    double f = 1 / z;
    // Thickness and bracket lengths are divided by the zoom: at zoom 2 the frame is 0.5 thick and
    // a bracket arm 7.5 long. The upright bars leave out the ends that the horizontal ones already
    // cover.
    d.fills.push_back({NSMakeRect(x, y, w, f), 1, 1});
    d.fills.push_back({NSMakeRect(x, y + h - f, w, f), 1, 1});
    d.fills.push_back({NSMakeRect(x, y + f, f, h - 2 * f), 1, 1});
    d.fills.push_back({NSMakeRect(x + w - f, y + f, f, h - 2 * f), 1, 1});
    // Brackets outside the corners.
    double L = std::min(15 / z, w);
    double T = std::min(2 / z, h);
    const NSRect bars[] = {
        NSMakeRect(x - T, y - T, L, T),         NSMakeRect(x - T, y - T, T, L),
        NSMakeRect(x + w + T - L, y - T, L, T), NSMakeRect(x + w, y - T, T, L),
        NSMakeRect(x + w, y + h + T - L, T, L), NSMakeRect(x + w + T - L, y + h, L, T),
        NSMakeRect(x - T, y + h, L, T),         NSMakeRect(x - T, y + h + T - L, T, L),
    };
    // Each corner gets one horizontal and one upright bar. They lie over the dark bands, so they
    // have to be added after them.
    for (const NSRect& bar : bars) {
        d.fills.push_back({bar, 1, 1});
    }
    if (mTrackingMode != SCCropTrackingNone) {
        for (int i = 1; i <= 3; ++i) {
            // Lines at each third of the crop: for a width of 300 they stand 100, 200 and 300 from
            // its left side, the last one on the right side itself.
            d.lines.push_back({NSMakePoint(x + i * w / 3, y), NSMakePoint(x + i * w / 3, y + h), f});
            d.lines.push_back({NSMakePoint(x, y + i * h / 3), NSMakePoint(x + w, y + i * h / 3), f});
        }
    }
    return d;
}
