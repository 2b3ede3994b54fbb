#pragma once
// A split view: its subviews side by side (vertical dividers) or stacked, with dividers between them
// that a person drags. The delegate, when there is one, bounds each drag, may place the subviews
// itself when the split view changes size, and is told after the subviews were placed.

#include <appkit/NSView.h>

class NSSplitView;

class NSSplitViewDelegate {
public:
    // The smallest and largest position the divider may be dragged to (the proposal by default).
    virtual double splitViewConstrainMinCoordinate(NSSplitView*, double proposedMinimum,
                                                   NSInteger dividerIndex) {
        (void)dividerIndex;
        return proposedMinimum;
    }
    virtual double splitViewConstrainMaxCoordinate(NSSplitView*, double proposedMaximum,
                                                   NSInteger dividerIndex) {
        (void)dividerIndex;
        return proposedMaximum;
    }
    // A double click on the divider collapses the subview when this answers YES.
    virtual bool splitViewShouldCollapseSubviewForDoubleClickOnDividerAtIndex(NSSplitView*, NSView*,
                                                                              NSInteger) {
        return false;
    }
    // YES when the delegate placed the subviews for the split view's new size itself.
    virtual bool splitViewResizeSubviewsWithOldSize(NSSplitView*, NSSize oldSize) {
        (void)oldSize;
        return false;
    }
    virtual void splitViewDidResizeSubviews(NSSplitView*) {}

protected:
    ~NSSplitViewDelegate() = default;
};

class NSSplitView : public NSView {
    QV_OBJECT_CLASS(NSSplitView)
public:
    NSSplitView* initWithFrame(NSRect frame);

    bool isVertical() const { return vertical_; }
    void setVertical(bool vertical);
    double dividerThickness() const { return thickness_; }
    void setDividerThickness(double thickness);
    NSSplitViewDelegate* delegate() const { return delegate_; }
    void setDelegate(NSSplitViewDelegate* delegate) { delegate_ = delegate; }

    // Places the subviews to fill the split view, keeping the sizes of all but the last.
    void adjustSubviews();
    // Moves the divider (the first subview's far edge) to the position, without the delegate's bounds.
    void setPositionOfDividerAtIndex(double position, NSInteger dividerIndex);
    // As a person's drag of the divider to the position: bounded by the delegate, then placed.
    void dragDivider(NSInteger dividerIndex, double position);
    // The divider that a point of the split view (its coordinates) lies on, or -1.
    NSInteger dividerIndexAtPoint(NSPoint point) const;

    void setFrame(NSRect frame) override;

protected:
    ~NSSplitView() override = default;

private:
    void resizeSubviewsWithOldSize(NSSize oldSize);
    void didResize();

    NSSplitViewDelegate* delegate_ = nullptr; // not owned
    double thickness_ = 1.0;
    bool vertical_ = true;
};
