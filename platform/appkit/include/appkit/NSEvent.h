#pragma once
// Mouse and key events as the views see them: the kind, the point in the window (origin at the
// bottom-left corner), the modifier keys and, for keys, the characters with the platform's codes for
// function keys (forward delete is 0xF728).

#include <foundation/NSGeometry.h>
#include <foundation/NSObject.h>

class QEvent;
class QWidget;

typedef NSUInteger NSEventType;
enum : NSUInteger {
    NSLeftMouseDown = 1,
    NSLeftMouseUp = 2,
    NSMouseMoved = 5,
    NSLeftMouseDragged = 6,
    NSKeyDown = 10,
    NSKeyUp = 11,
    NSFlagsChanged = 12,
};

// Modifier flags: Option is the Alt key here, and the platform's Command key is Control.
enum : NSUInteger {
    NSAlphaShiftKeyMask = 1UL << 16,
    NSShiftKeyMask = 1UL << 17,
    NSControlKeyMask = 1UL << 18,
    NSAlternateKeyMask = 1UL << 19,
    NSCommandKeyMask = 1UL << 20,
};

// Function-key characters.
enum : UniChar {
    NSUpArrowFunctionKey = 0xF700,
    NSDownArrowFunctionKey = 0xF701,
    NSLeftArrowFunctionKey = 0xF702,
    NSRightArrowFunctionKey = 0xF703,
    NSDeleteFunctionKey = 0xF728,
    NSHomeFunctionKey = 0xF729,
    NSEndFunctionKey = 0xF72B,
    NSPageUpFunctionKey = 0xF72C,
    NSPageDownFunctionKey = 0xF72D,
};

class NSEvent : public NSObject {
    QV_OBJECT_CLASS(NSEvent)
public:
    // The event of a Qt mouse or key event delivered to the widget (autoreleased); null for other
    // kinds.
    static NSEvent* eventWithQtEvent(QEvent* event, QWidget* widget);
    // An event of code (a modifier change, a stand-in for a click), with no Qt event (autoreleased).
    static NSEvent* eventWithModifierFlags(NSUInteger flags, NSPoint locationInWindow = NSMakePoint(0, 0),
                                           CFStringRef characters = nullptr);

    NSEventType type() const { return type_; }
    NSPoint locationInWindow() const { return location_; }
    NSUInteger modifierFlags() const { return modifiers_; }
    CFStringRef characters() const { return characters_; } // not owned; empty for mouse events
    NSInteger clickCount() const { return clicks_; }
    // The Qt event it was made from, while it is being delivered (null afterwards or when made by code).
    QEvent* qtEvent() const { return qtEvent_; }
    // The widget it was delivered to (not owned).
    QWidget* qtWidget() const { return qtWidget_; }

    // A point of the event's window in the coordinates of the widget, y growing upward.
    NSPoint locationInWidget(QWidget* widget) const;

    NSEvent* initWithType(NSEventType type, NSPoint location, NSUInteger modifiers, CFStringRef characters);
    void forgetQtEvent() { qtEvent_ = nullptr; }

private:
    NSEventType type_ = 0;
    NSPoint location_{};
    NSUInteger modifiers_ = 0;
    NSRef<CFStringRef> characters_ = NSRef<CFStringRef>(CFSTR(""));
    NSInteger clicks_ = 0;
    QEvent* qtEvent_ = nullptr;
    QWidget* qtWidget_ = nullptr;
};

// The modifier flags of Qt's modifier state.
NSUInteger NSModifierFlagsFromQt(int qtModifiers);
