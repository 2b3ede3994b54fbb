#pragma once
// The light-weight buttons of the scan window's bottom bar and side bars: each shows a pressed or
// selected background while its state is set, and turns the mouse into one action message to its
// delegate (the scan window controller), sent only when the delegate answers it:
//
//   SCAddButtonView         performAddClick
//   SCRemoveButtonView      performRemoveClick:  (the mouse-up event)
//   SCBatchButtonView       performBatchClick:   (the button view)
//   SCPushInButtonView      performRotateClick:  (the mouse-up event)
//   SCNormalButtonView      performSendClick
//   SCToggleEditButtonView  performEditClick     (toggles on release)
//   SCToggleInfoButtonView  performInfoClick     (toggles on release)
//
// The momentary ones show the background from the press; a release inside sends the action, one
// outside only clears the background. A disabled button does nothing with the mouse. The delegate is
// not retained: it owns the window that holds the buttons.

#include <appkit/NSControls.h>
#include <appkit/NSToolButtonView.h>

class SCButtonView : public NSToolButtonView {
    QV_OBJECT_CLASS(SCButtonView)
public:
    SCButtonView* initWithFrame(NSRect frame);

    bool state() const { return mState; }
    void setState(bool state) { mState = state; }
    bool isEnabled() const { return mIsEnabled; }
    void setIsEnabled(bool enabled);
    NSObject* delegate() const { return mDelegate; }
    void setDelegate(NSObject* delegate) { mDelegate = delegate; }

    // Background on or off, redrawn (the side-bar buttons show the open pane this way).
    void enableBackground();
    void disableBackground();

    // A rounded rectangle (radius 4) with a vertical gradient from grey 0.35 at the bottom to 0.55 at
    // the top, outlined 0.2 wide; nothing while the state is clear.
    void drawRect(NSRect dirtyRect, QPainter& painter) override;

protected:
    ~SCButtonView() override;
    bool releasedInside(NSEvent* event) const;
    // Sends the action when the delegate answers it; the argument only for selectors that take one.
    void sendToDelegate(SEL action, id argument);

private:
    bool mState = false;
    bool mIsEnabled = false;
    NSObject* mDelegate = nullptr;
};

// Press shows the background; release sends the action when inside.
class SCMomentaryButtonView : public SCButtonView {
    QV_OBJECT_CLASS(SCMomentaryButtonView)
public:
    void mouseDown(NSEvent* event) override;
    void mouseUp(NSEvent* event) override;

protected:
    virtual void performAction(NSEvent* event) { (void)event; }
};

class SCAddButtonView : public SCMomentaryButtonView {
    QV_OBJECT_CLASS(SCAddButtonView)
protected:
    void performAction(NSEvent* event) override;
};

class SCRemoveButtonView : public SCMomentaryButtonView {
    QV_OBJECT_CLASS(SCRemoveButtonView)
protected:
    void performAction(NSEvent* event) override;
};

class SCBatchButtonView : public SCMomentaryButtonView {
    QV_OBJECT_CLASS(SCBatchButtonView)
protected:
    void performAction(NSEvent* event) override;
};

class SCPushInButtonView : public SCMomentaryButtonView {
    QV_OBJECT_CLASS(SCPushInButtonView)
protected:
    void performAction(NSEvent* event) override;
};

class SCNormalButtonView : public SCMomentaryButtonView {
    QV_OBJECT_CLASS(SCNormalButtonView)
protected:
    void performAction(NSEvent* event) override;
};

// Release inverts the state and sends the action; a press does nothing.
class SCToggleButtonView : public SCButtonView {
    QV_OBJECT_CLASS(SCToggleButtonView)
public:
    void mouseUp(NSEvent* event) override;

protected:
    virtual SEL toggleAction() const { return nullptr; }
};

class SCToggleEditButtonView : public SCToggleButtonView {
    QV_OBJECT_CLASS(SCToggleEditButtonView)
protected:
    SEL toggleAction() const override;
};

class SCToggleInfoButtonView : public SCToggleButtonView {
    QV_OBJECT_CLASS(SCToggleInfoButtonView)
protected:
    SEL toggleAction() const override;
};

// A text field that also marks its superview for redraw when it is redrawn or given a value, so a
// field on a translucent background is repainted with what lies behind it.
class SCCustomTextField : public NSTextField {
    QV_OBJECT_CLASS(SCCustomTextField)
public:
    void setNeedsDisplay(bool flag);
    void setStringValue(CFStringRef value) override;
};

// An image view that never takes the mouse: clicks go to the view it lies on.
class SCImageView : public NSImageView {
    QV_OBJECT_CLASS(SCImageView)
public:
    SCImageView* initWithFrame(NSRect frame);
};
