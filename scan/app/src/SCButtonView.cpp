// The bottom-bar and side-bar button views, and the window's two small view classes.

#include <scandesk/SCButtonView.h>

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

// ---- SCButtonView ----
const NSClass& SCButtonView::classObject() {
    static const NSClass c = NSClass::make<SCButtonView, NSToolButtonView>("SCButtonView");
    return c;
}
QV_REGISTER_CLASS(SCButtonView);

// A new button starts off, disabled and dimmed. Clicks do nothing until setIsEnabled(true), and
// actions go nowhere until a delegate is set.
SCButtonView* SCButtonView::initWithFrame(NSRect frame) {
    NSToolButtonView::initWithFrame(frame);
    mState = false;
    mIsEnabled = false;
    mDelegate = nullptr;
    setShowsDimmed(true);
    return this;
}

SCButtonView::~SCButtonView() {
    mState = false;
    mIsEnabled = false;
    mDelegate = nullptr;
}

// Keeps the flag that the mouse handlers test and the dimmed look in step, so change the enabled
// state through here.
void SCButtonView::setIsEnabled(bool enabled) {
    mIsEnabled = enabled;
    setShowsDimmed(!enabled);
}

// mState is the flag drawRect tests. Changing it shows nothing by itself, hence the redraw
// request.
void SCButtonView::enableBackground() {
    mState = true;
    setNeedsDisplay(true);
}

void SCButtonView::disableBackground() {
    mState = false;
    setNeedsDisplay(true);
}

void SCButtonView::drawRect(NSRect, QPainter& painter) {
    // The off state has no background at all, so nothing is painted here.
    if (!mState) {
        return;
    }
    NSRect b = bounds();
    QRectF r(b.origin.x, b.origin.y, b.size.width, b.size.height);
    QPainterPath path;
    path.addRoundedRect(r, 4, 4);
    // 90 degrees: from the bottom edge (y 0 in these upward coordinates) to the top.
    QLinearGradient gradient(r.left(), r.top(), r.left(), r.bottom());
    // QRectF's top() is the smaller y, which is the visual bottom in upward coordinates. The
    // darker grey therefore lies at the bottom and the lighter one at the top.
    gradient.setColorAt(0, QColor::fromRgbF(0.35, 0.35, 0.35, 1.0));
    gradient.setColorAt(1, QColor::fromRgbF(0.55, 0.55, 0.55, 1.0));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(path, gradient);
    // Only the colour is taken from the painter's current pen; the width is set to a thin 0.2.
    QPen pen(painter.pen().color());
    pen.setWidthF(0.2);
    painter.strokePath(path, pen);
    painter.restore();
}

// Tells a completed click from one dragged off the button. The event's window position is
// converted to this view's coordinates before the bounds test, and a null event counts as outside.
bool SCButtonView::releasedInside(NSEvent* event) const {
    if (event == nullptr) {
        return false;
    }
    return NSPointInRect(convertPointFromWindow(event->locationInWindow()), bounds());
}

// Common exit for button actions. A missing delegate, a null selector or a delegate that does not
// respond ends the call quietly.
void SCButtonView::sendToDelegate(SEL action, id argument) {
    // Keeps the delegate alive while its own action runs, in case that action drops the last other
    // reference.
    NSRef<NSObject*> keep(mDelegate);
    if (mDelegate == nullptr || action == nullptr || !mDelegate->respondsToSelector(action)) {
        return;
    }
    // The selector decides whether the argument is passed: "performAddClick" takes none and it is
    // dropped, while "performRemoveClick:" receives it.
    if (sel_getArgumentCount(action) == 0) {
        mDelegate->performSelector(action);
    } else {
        mDelegate->performSelector(action, argument);
    }
}

// ---- momentary buttons ----
const NSClass& SCMomentaryButtonView::classObject() {
    static const NSClass c = NSClass::make<SCMomentaryButtonView, SCButtonView>("SCMomentaryButtonView");
    return c;
}
QV_REGISTER_CLASS(SCMomentaryButtonView);

void SCMomentaryButtonView::mouseDown(NSEvent*) {
    if (!isEnabled()) {
        return;
    }
    // Flips the state rather than setting it, so a press on a button that is off shows the
    // background until the release.
    setState(!state());
    setNeedsDisplay(true);
}

void SCMomentaryButtonView::mouseUp(NSEvent* event) {
    if (!isEnabled()) {
        return;
    }
    if (releasedInside(event)) {
        // Cleared before the action runs, so the delegate finds the button off, and an
        // enableBackground call made during the action is not undone afterwards.
        setState(false);
        setNeedsDisplay(true);
        performAction(event);
    } else {
        // Releasing outside cancels the click: the background goes away and no action is sent.
        if (state()) {
            setState(false);
        }
        setNeedsDisplay(true);
    }
}

// Writes classObject and the registration for one button class. #Cls turns the class name into the
// string, and the semicolon after each use ends the registration line. Super must be the class's
// real C++ base.
#define SC_BUTTON_CLASS(Cls, Super)                                                                          \
    const NSClass& Cls::classObject() {                                                                      \
        static const NSClass c = NSClass::make<Cls, Super>(#Cls);                                            \
        return c;                                                                                            \
    }                                                                                                        \
    QV_REGISTER_CLASS(Cls)

SC_BUTTON_CLASS(SCAddButtonView, SCMomentaryButtonView);
SC_BUTTON_CLASS(SCRemoveButtonView, SCMomentaryButtonView);
SC_BUTTON_CLASS(SCBatchButtonView, SCMomentaryButtonView);
SC_BUTTON_CLASS(SCPushInButtonView, SCMomentaryButtonView);
SC_BUTTON_CLASS(SCNormalButtonView, SCMomentaryButtonView);
SC_BUTTON_CLASS(SCToggleButtonView, SCButtonView);
SC_BUTTON_CLASS(SCToggleEditButtonView, SCToggleButtonView);
SC_BUTTON_CLASS(SCToggleInfoButtonView, SCToggleButtonView);

void SCAddButtonView::performAction(NSEvent*) {
    sendToDelegate(QV_SEL("performAddClick"), nullptr);
}

void SCRemoveButtonView::performAction(NSEvent* event) {
    sendToDelegate(QV_SEL("performRemoveClick:"), event);
}

void SCBatchButtonView::performAction(NSEvent*) {
    // Passes the button itself, where the remove and push-in buttons pass the mouse event.
    sendToDelegate(QV_SEL("performBatchClick:"), this);
}

void SCPushInButtonView::performAction(NSEvent* event) {
    sendToDelegate(QV_SEL("performRotateClick:"), event);
}

void SCNormalButtonView::performAction(NSEvent*) {
    sendToDelegate(QV_SEL("performSendClick"), nullptr);
}

// ---- toggles ----
void SCToggleButtonView::mouseUp(NSEvent* event) {
    // Unlike a momentary button, a release outside changes nothing, and a release inside leaves
    // the new state in place.
    if (!isEnabled() || !releasedInside(event)) {
        return;
    }
    // Flipped before the delegate is told, so an action that reads the state sees the new value:
    // the first click on a button that is off reports on, the second off.
    setState(!state());
    setNeedsDisplay(true);
    sendToDelegate(toggleAction(), nullptr);
}

SEL SCToggleEditButtonView::toggleAction() const {
    // The toggle subclasses differ only in the selector they return; the click handling stays in
    // SCToggleButtonView::mouseUp.
    return QV_SEL("performEditClick");
}

SEL SCToggleInfoButtonView::toggleAction() const {
    return QV_SEL("performInfoClick");
}

// ---- SCCustomTextField ----
const NSClass& SCCustomTextField::classObject() {
    static const NSClass c = NSClass::make<SCCustomTextField, NSTextField>("SCCustomTextField");
    return c;
}
QV_REGISTER_CLASS(SCCustomTextField);

void SCCustomTextField::setNeedsDisplay(bool flag) {
    NSTextField::setNeedsDisplay(flag);
    // The parent is asked to repaint as well, whatever the flag, so the area behind the text is
    // redrawn. A field not yet placed in a view has no parent, hence the check.
    if (superview() != nullptr) {
        superview()->setNeedsDisplay(true);
    }
}

void SCCustomTextField::setStringValue(CFStringRef value) {
    NSTextField::setStringValue(value);
    // Requests the parent's repaint directly, so a text change does not depend on the base setter
    // going through setNeedsDisplay.
    if (superview() != nullptr) {
        superview()->setNeedsDisplay(true);
    }
}

// ---- SCImageView ----
const NSClass& SCImageView::classObject() {
    static const NSClass c = NSClass::make<SCImageView, NSImageView>("SCImageView");
    return c;
}
QV_REGISTER_CLASS(SCImageView);

SCImageView* SCImageView::initWithFrame(NSRect frame) {
    NSImageView::initWithFrame(frame);
    if (QWidget* w = widget()) {
        // Lets mouse events pass through to whatever lies beneath, so the image does not take
        // clicks meant for the views behind it. The attribute can be set only if a widget exists
        // after the base initialiser.
        w->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    }
    return this;
}
