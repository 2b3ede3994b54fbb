// Events from Qt's mouse and key events.

#include <appkit/NSEvent.h>
#include <appkit/NSView.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

// Translates Qt mouse and key events into autoreleased NSEvent objects. eventWithQtEvent takes the
// Qt position, which is measured from the widget's top left, into window coordinates with y
// growing upwards, maps modifiers and keys, and hands the result to initWithType. locationInWidget
// goes the other way, from the stored window point to a point in a given widget, again measured
// from the bottom.
const NSClass& NSEvent::classObject() {
    static const NSClass c = NSClass::make<NSEvent, NSObject>("NSEvent");
    return c;
}
QV_REGISTER_CLASS(NSEvent);

namespace {

// Returns 0 for a key with no function character, which tells the caller to use the event's own
// text instead.
UniChar FunctionKey(int key) {
    switch (key) {
    case Qt::Key_Up:
        return NSUpArrowFunctionKey;
    case Qt::Key_Down:
        return NSDownArrowFunctionKey;
    case Qt::Key_Left:
        return NSLeftArrowFunctionKey;
    case Qt::Key_Right:
        return NSRightArrowFunctionKey;
    case Qt::Key_Delete:
        return NSDeleteFunctionKey;
    case Qt::Key_Home:
        return NSHomeFunctionKey;
    case Qt::Key_End:
        return NSEndFunctionKey;
    case Qt::Key_PageUp:
        return NSPageUpFunctionKey;
    case Qt::Key_PageDown:
        return NSPageDownFunctionKey;
    case Qt::Key_Backspace:
        return 0x7F; // the key left of forward delete gives DEL, as on the platform
    default:
        return 0;
    }
}

} // namespace

// Builds the mask bit by bit, so combinations carry over: Shift with Control gives NSShiftKeyMask
// | NSCommandKeyMask. Qt's Meta takes the Control role that the Control key gave up.
NSUInteger NSModifierFlagsFromQt(int qtModifiers) {
    NSUInteger flags = 0;
    if (qtModifiers & Qt::ShiftModifier) {
        flags |= NSShiftKeyMask;
    }
    if (qtModifiers & Qt::ControlModifier) {
        flags |= NSCommandKeyMask; // the platform's Command key is Control here
    }
    if (qtModifiers & Qt::AltModifier) {
        flags |= NSAlternateKeyMask;
    }
    if (qtModifiers & Qt::MetaModifier) {
        flags |= NSControlKeyMask;
    }
    return flags;
}

NSEvent* NSEvent::initWithType(NSEventType type, NSPoint location, NSUInteger modifiers,
                               CFStringRef characters) {
    type_ = type;
    location_ = location;
    modifiers_ = modifiers;
    // Null becomes an empty string, so an event made here has a characters string to compare
    // against.
    characters_ = characters != nullptr ? characters : CFSTR("");
    return this;
}

NSEvent* NSEvent::eventWithModifierFlags(NSUInteger flags, NSPoint locationInWindow, CFStringRef characters) {
    auto* e = NSEvent::alloc()->initWithType(NSFlagsChanged, locationInWindow, flags, characters);
    return static_cast<NSEvent*>(e->autorelease());
}

// Returns null for event types outside the mouse and key cases below, so callers must be ready for
// that.
NSEvent* NSEvent::eventWithQtEvent(QEvent* event, QWidget* widget) {
    if (event == nullptr || widget == nullptr) {
        return nullptr;
    }
    NSEventType type = 0;
    NSPoint location{};
    NSUInteger modifiers = 0;
    NSRef<CFStringRef> characters(CFSTR(""));
    NSInteger clicks = 0;
    QWidget* top = widget->window();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(event);
        QPointF inTop = widget->mapTo(top, m->position().toPoint());
        // Qt counts y down from the top and the event counts it up from the bottom: in a window
        // 400 high, Qt's y of 100 becomes 300.
        location = NSMakePoint(inTop.x(), top->height() - inTop.y());
        modifiers = NSModifierFlagsFromQt(m->modifiers());
        if (event->type() == QEvent::MouseMove) {
            // A move counts as a drag only while the left button is held; with another button down
            // it is still a plain move.
            type = (m->buttons() & Qt::LeftButton) ? NSLeftMouseDragged : NSMouseMoved;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            type = NSLeftMouseUp;
            clicks = 1;
        } else {
            type = NSLeftMouseDown;
            clicks = event->type() == QEvent::MouseButtonDblClick ? 2 : 1;
        }
        break;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* k = static_cast<QKeyEvent*>(event);
        type = event->type() == QEvent::KeyPress ? NSKeyDown : NSKeyUp;
        modifiers = NSModifierFlagsFromQt(k->modifiers());
        UniChar f = FunctionKey(k->key());
        if (f != 0) {
            characters = NSRef<CFStringRef>::adopt(CFStringCreateWithCharacters(nullptr, &f, 1));
        } else {
            characters = NSRef<CFStringRef>::adopt(QVCFStringCreate(k->text()));
        }
        // Pressing or releasing a modifier key on its own is reported as a flags change, so this
        // replaces the key-down or key-up type set above.
        if (k->key() == Qt::Key_Alt || k->key() == Qt::Key_Shift || k->key() == Qt::Key_Control ||
            k->key() == Qt::Key_Meta) {
            type = NSFlagsChanged;
        }
        break;
    }
    default:
        return nullptr;
    }
    auto* e = NSEvent::alloc()->initWithType(type, location, modifiers, characters);
    e->clicks_ = clicks;
    // Qt's event belongs to its sender and is normally gone after delivery, so this pointer is
    // meaningful only while the event is being handled.
    e->qtEvent_ = event;
    e->qtWidget_ = widget;
    return static_cast<NSEvent*>(e->autorelease());
}

NSPoint NSEvent::locationInWidget(QWidget* widget) const {
    if (widget == nullptr) {
        return location_;
    }
    QWidget* top = widget->window();
    // Flips y back to Qt's direction before mapping, then the return flips it within the widget.
    // With a window 400 high, y 300 becomes 100 from the top; if that lands 20 down in a widget 50
    // high, the result is 30. The casts drop fractions of a pixel.
    QPoint inTop(static_cast<int>(location_.x), static_cast<int>(top->height() - location_.y));
    QPoint local = widget->mapFrom(top, inTop);
    return NSMakePoint(local.x(), widget->height() - local.y());
}
