// Split views: subviews placed by frames, the dividers drawn and dragged by the split view's widget.

#include <appkit/NSSplitView.h>

#include "AppKitSupport.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

using namespace qv::appkit;

namespace {

// The split view's widget: the gaps between the subviews' widgets are the dividers.
class SplitWidget : public QWidget {
public:
    // Tracking delivers moves with no button pressed, which the cursor change over a divider
    // needs.
    explicit SplitWidget(NSSplitView* owner) : owner_(owner) { setMouseTracking(true); }

protected:
    // Turns Qt's downward y into the view's upward y: in a widget 100 high, 30 becomes 70.
    NSPoint pointOf(const QPoint& p) const { return NSMakePoint(p.x(), height() - p.y()); }
    void mousePressEvent(QMouseEvent* event) override {
        dragging_ = owner_->dividerIndexAtPoint(pointOf(event->position().toPoint()));
        // A press that misses the dividers is ignored, so Qt offers it to the parent widget.
        event->setAccepted(dragging_ >= 0);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        NSPoint p = pointOf(event->position().toPoint());
        bool over = dragging_ >= 0 || owner_->dividerIndexAtPoint(p) >= 0;
        setCursor(over ? (owner_->isVertical() ? Qt::SplitHCursor : Qt::SplitVCursor) : Qt::ArrowCursor);
        if (dragging_ >= 0) {
            // dragDivider measures from the left or from the top, so y is flipped back for stacked
            // panes.
            owner_->dragDivider(dragging_, owner_->isVertical() ? p.x : height() - p.y);
        }
    }
    void mouseReleaseEvent(QMouseEvent*) override { dragging_ = -1; }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Fills everything; the subviews' widgets lie on top, so the grey shows in the gaps.
        painter.fillRect(rect(), QColor(170, 170, 170));
    }

private:
    NSSplitView* owner_;
    NSInteger dragging_ = -1;
};

} // namespace

const NSClass& NSSplitView::classObject() {
    static const NSClass c = NSClass::make<NSSplitView, NSView>("NSSplitView");
    return c;
}
QV_REGISTER_CLASS(NSSplitView);

NSSplitView* NSSplitView::initWithFrame(NSRect frame) {
    adoptWidget(new SplitWidget(this));
    NSView::initWithFrame(frame);
    return this;
}

void NSSplitView::setVertical(bool vertical) {
    vertical_ = vertical;
    adjustSubviews();
}

// A negative thickness counts as 0.
void NSSplitView::setDividerThickness(double thickness) {
    thickness_ = std::max(0.0, thickness);
    adjustSubviews();
}

// Each subview keeps its size along the split and the last takes the rest. With width 300,
// thickness 10 and widths 100, 50 and 80, they start at 0, 110 and 170, and the last becomes 130
// wide. The delegate isn't told here; didResize() does that.
void NSSplitView::adjustSubviews() {
    const auto& views = subviews();
    if (views.empty()) {
        return;
    }
    NSRect b = bounds();
    double length = vertical_ ? b.size.width : b.size.height;
    double across = vertical_ ? b.size.height : b.size.width;
    double at = 0;
    for (size_t i = 0; i < views.size(); ++i) {
        NSRect f = views[i]->frame();
        double size = vertical_ ? f.size.width : f.size.height;
        if (i + 1 == views.size()) {
            size = std::max(0.0, length - at);
        }
        // When space runs out, the remaining subviews shrink to zero rather than going negative.
        size = std::max(0.0, std::min(size, length - at));
        if (vertical_) {
            views[i]->setFrame(NSMakeRect(at, 0, size, across));
        } else {
            // Stacked from the top, as the platform does.
            views[i]->setFrame(NSMakeRect(0, length - at - size, across, size));
        }
        at += size + thickness_;
    }
}

// Position is the divider's near edge, measured from the left or the top. With thickness 10 and
// panes at 0 to 100 and 110 to 300, position 150 makes them 0 to 150 and 160 to 300. The far edge
// of the second pane stays put unless the divider passes it. Limits are applied by dragDivider,
// not here.
void NSSplitView::setPositionOfDividerAtIndex(double position, NSInteger dividerIndex) {
    const auto& views = subviews();
    if (dividerIndex < 0 || static_cast<size_t>(dividerIndex) + 1 >= views.size()) {
        return;
    }
    NSView* first = views[dividerIndex];
    NSRect f = first->frame();
    double start = vertical_ ? f.origin.x : bounds().size.height - NSMaxY(f);
    double size = std::max(0.0, position - start);
    if (vertical_) {
        f.size.width = size;
    } else {
        // Must precede the height change, since NSMaxY reads the old height to hold the top edge
        // still.
        f.origin.y = NSMaxY(f) - size;
        f.size.height = size;
    }
    first->setFrame(f);
    // The next subview gives or takes what the first one took or gave.
    NSView* next = views[dividerIndex + 1];
    NSRect n = next->frame();
    if (vertical_) {
        // Read before the origin moves, because NSMaxX depends on it.
        double end = NSMaxX(n);
        n.origin.x = start + size + thickness_;
        n.size.width = std::max(0.0, end - n.origin.x);
    } else {
        double end = bounds().size.height - n.origin.y;
        double top = start + size + thickness_;
        n.size.height = std::max(0.0, end - top);
        n.origin.y = bounds().size.height - top - n.size.height;
    }
    next->setFrame(n);
    didResize();
}

// The delegate gets the default limits, 0 and the length less one divider, and may answer with
// others.
void NSSplitView::dragDivider(NSInteger dividerIndex, double position) {
    const auto& views = subviews();
    if (dividerIndex < 0 || static_cast<size_t>(dividerIndex) + 1 >= views.size()) {
        return;
    }
    double length = vertical_ ? bounds().size.width : bounds().size.height;
    double low = 0, high = length - thickness_;
    if (delegate_ != nullptr) {
        low = delegate_->splitViewConstrainMinCoordinate(this, low, dividerIndex);
        high = delegate_->splitViewConstrainMaxCoordinate(this, high, dividerIndex);
    }
    // std::clamp needs its upper bound no lower than its lower one. A length of 4 with thickness
    // 10 gives high = -6, which is raised to low.
    setPositionOfDividerAtIndex(std::clamp(position, low, std::max(low, high)), dividerIndex);
}

// Tests only the axis of the split and returns the first divider that matches, or -1.
NSInteger NSSplitView::dividerIndexAtPoint(NSPoint point) const {
    const auto& views = subviews();
    for (size_t i = 0; i + 1 < views.size(); ++i) {
        NSRect f = views[i]->frame();
        double edge = vertical_ ? NSMaxX(f) : f.origin.y;
        double at = vertical_ ? point.x : point.y;
        // Stacked panes run from the top, so the divider lies below the pane's lower edge.
        double from = vertical_ ? edge : edge - thickness_;
        // A thin divider is hard to hit: a few points either side count.
        double slack = std::max(0.0, (5.0 - thickness_) / 2);
        if (at >= from - slack && at <= from + thickness_ + slack) {
            return static_cast<NSInteger>(i);
        }
    }
    return -1;
}

void NSSplitView::setFrame(NSRect frame) {
    // Taken before the base class stores the new frame. A move without a size change leaves the
    // subviews alone.
    NSSize old = this->frame().size;
    NSView::setFrame(frame);
    if (old.width != frame.size.width || old.height != frame.size.height) {
        resizeSubviewsWithOldSize(old);
    }
}

// A delegate that returns true has placed the subviews itself; otherwise the default layout runs.
// Either way didResize() follows.
void NSSplitView::resizeSubviewsWithOldSize(NSSize oldSize) {
    if (delegate_ == nullptr || !delegate_->splitViewResizeSubviewsWithOldSize(this, oldSize)) {
        adjustSubviews();
    }
    didResize();
}

// Runs once the subviews have their new frames, so the delegate sees final positions, and the gaps
// are then redrawn where they now lie.
void NSSplitView::didResize() {
    if (delegate_ != nullptr) {
        delegate_->splitViewDidResizeSubviews(this);
    }
    setNeedsDisplay(true);
}
