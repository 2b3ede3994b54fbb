#pragma once
// Views over Qt widgets. A view owns one widget; its frame is in the superview's coordinates with the
// origin at the bottom-left corner, as on the platform, and is kept when the superview changes size
// (the distance to the superview's bottom edge stays). Views retain their subviews; the window retains
// its content view. Controls send their action to their target (not retained) as a person uses them.

#include <appkit/NSKeyValueObserving.h>
#include <foundation/NSGeometry.h>
#include <foundation/NSObject.h>

#include <vector>

class QWidget;
class NSWindow;
class NSMenu;

// How a view follows a change of its superview's size. With none of them (the default) its frame
// stays: the distance to the superview's bottom-left corner is kept. The flexible parts of an axis
// share the change in proportion to their sizes.
enum : NSUInteger {
    NSViewNotSizable = 0,
    NSViewMinXMargin = 1,
    NSViewWidthSizable = 2,
    NSViewMaxXMargin = 4,
    NSViewMinYMargin = 8, // the bottom margin
    NSViewHeightSizable = 16,
    NSViewMaxYMargin = 32, // the top margin
};

class NSView : public NSObject, public NSKeyValueCoding {
    QV_OBJECT_CLASS(NSView)
public:
    NSView();
    NSView* initWithFrame(NSRect frame);

    NSUInteger autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(NSUInteger mask) { autoresizingMask_ = mask; }
    // When NO, a change of this view's size leaves its subviews' frames alone.
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool flag) { autoresizesSubviews_ = flag; }
    // Applies the mask after the superview changed from oldSize.
    void resizeWithOldSuperviewSize(NSSize oldSize);

    NSRect frame() const { return frame_; }
    NSRect bounds() const { return NSMakeRect(0, 0, frame_.size.width, frame_.size.height); }
    virtual void setFrame(NSRect frame);
    void setFrameOrigin(NSPoint origin);
    void setFrameSize(NSSize size);

    void addSubview(NSView* view);
    virtual void removeFromSuperview();
    // Told after the view was added to a superview.
    virtual void viewDidMoveToSuperview() {}
    NSView* superview() const { return superview_; }
    const std::vector<NSRef<NSView*>>& subviews() const { return subviews_; }
    NSWindow* window() const;

    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    CFStringRef toolTip() const { return toolTip_; }
    void setToolTip(CFStringRef toolTip);
    void setNeedsDisplay(bool flag);
    // What assistive technologies are told of the view: its role's description and its value (the
    // widget's accessible description and name).
    CFStringRef accessibilityRoleDescription() const { return roleDescription_; }
    void setAccessibilityRoleDescription(CFStringRef text);
    CFStringRef accessibilityValue() const { return accessibilityValue_; }
    void setAccessibilityValue(CFStringRef text);
    // 0 to 1 (the platform's alphaValue).
    double alphaValue() const { return alpha_; }
    void setAlphaValue(double alpha);

    // The widget that shows the view (owned by the view).
    QWidget* widget() const;

    id valueForKey(CFStringRef key) override;

    // The machinery below is the window layer's own.
    void setWindowOfTree(NSWindow* window); // the window whose content this view is under
    void placeWidget();                     // applies the frame to the widget

protected:
    ~NSView() override;
    // A view of a kind of its own builds its widget before initWithFrame places it.
    void adoptWidget(QWidget* widget);
    QWidget* widgetForSubviews() const; // where subviews' widgets live (a box's content, ...)
    virtual void subviewsWillMove() {}
    void applyAccessibility();

    QWidget* widget_ = nullptr; // guarded by a QPointer in the implementation
    void* guard_ = nullptr;

private:
    NSRect frame_ = NSMakeRect(0, 0, 0, 0);
    NSView* superview_ = nullptr; // not retained
    NSWindow* window_ = nullptr;  // not retained: the window of the tree, for a content view's tree
    std::vector<NSRef<NSView*>> subviews_;
    bool hidden_ = false;
    double alpha_ = 1.0;
    NSRef<CFStringRef> toolTip_;
    NSRef<CFStringRef> roleDescription_;
    NSRef<CFStringRef> accessibilityValue_;
    NSUInteger autoresizingMask_ = NSViewNotSizable;
    bool autoresizesSubviews_ = true;
};

// A view that a person acts on: enabled state, a value and target and action.
class NSControl : public NSView {
    QV_OBJECT_CLASS(NSControl)
public:
    id target() const { return target_; }
    void setTarget(id target) { target_ = target; }
    SEL action() const { return action_; }
    void setAction(SEL action) { action_ = action; }
    NSInteger tag() const { return tag_; }
    void setTag(NSInteger tag) { tag_ = tag; }
    // Sends action(sender) to target when both are set and the target answers it; YES when sent.
    bool sendAction(SEL action, id target);

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled);

    virtual CFStringRef stringValue() const; // not owned
    virtual void setStringValue(CFStringRef value);
    virtual int intValue() const;
    virtual void setIntValue(int value);
    virtual double doubleValue() const;
    virtual void setDoubleValue(double value);

    id valueForKey(CFStringRef key) override;

protected:
    // A person used the control: sends its action to its target.
    void fireAction();

private:
    id target_ = nullptr; // not retained
    SEL action_ = nullptr;
    NSInteger tag_ = 0;
    bool enabled_ = true;
    mutable NSRef<CFStringRef> stringValue_;
};

// Text in Qt's form and back (UTF-16 either way).
#include <QString>
QString QVQString(CFStringRef text);
CFStringRef QVCFStringCreate(const QString& text); // owned by the caller
