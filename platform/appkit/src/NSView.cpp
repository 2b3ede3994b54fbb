// Views and controls over widgets.

#include <appkit/NSApplication.h>
#include <appkit/NSView.h>
#include <appkit/NSWindow.h>

#include "AppKitSupport.h"

#include <foundation/NSValue.h>

#include <QGuiApplication>
#include <QScreen>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace qv::appkit {

// Keeps a tree of views in step with a tree of Qt widgets. A view's frame lies in its superview's
// coordinates, measured from the bottom left, and placeWidget turns it into Qt's top-left geometry
// for the view and all below it; changes of frame, superview or widget end there. The view deletes
// its widget, but watches it through the QPointer in guard_, since Qt may delete it first. The
// widget leads back to its view through the qvOwner property. Controls add a value kept as text
// and an action sent to a target.
void SetOwner(QObject* widget, NSObject* owner) {
    widget->setProperty("qvOwner", QVariant::fromValue(reinterpret_cast<quintptr>(owner)));
}

// The property holds a bare address and no reference, so the result is good only while the owner
// lives.
NSObject* OwnerOf(const QObject* widget) {
    if (widget == nullptr) {
        return nullptr;
    }
    QVariant v = widget->property("qvOwner");
    return v.isValid() ? reinterpret_cast<NSObject*>(v.value<quintptr>()) : nullptr;
}

CFNumberRef NumberCreate(NSInteger value) {
    long v = value;
    return CFNumberCreate(nullptr, kCFNumberLongType, &v);
}

NSInteger NumberValue(id number, NSInteger fallback) {
    // The type has to be checked before the cast; null and other kinds of object give the
    // fallback.
    if (number == nullptr || CFGetTypeID(number) != CFNumberGetTypeID()) {
        return fallback;
    }
    long v = fallback;
    CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberLongType, &v);
    return v;
}

// In a parent 100 high, a frame at y 10 with height 30 gets the top 100 - 40 = 60. Negative sizes,
// which autoresizing can produce, become 0 in the rectangle only and stay in the view's frame.
QRect FlippedRect(NSRect frame, double parentHeight) {
    double top = parentHeight - (frame.origin.y + frame.size.height);
    return QRect(static_cast<int>(std::lround(frame.origin.x)), static_cast<int>(std::lround(top)),
                 static_cast<int>(std::lround(std::max(0.0, frame.size.width))),
                 static_cast<int>(std::lround(std::max(0.0, frame.size.height))));
}

double PrimaryScreenHeight() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->geometry().height() : 0;
}

} // namespace qv::appkit

using namespace qv::appkit;

QString QVQString(CFStringRef text) {
    if (text == nullptr) {
        return QString();
    }
    CFIndex n = CFStringGetLength(text);
    // Both sides hold UTF-16 units, so the characters are copied straight into a string already
    // given its full length.
    QString s(static_cast<qsizetype>(n), QChar(0));
    CFStringGetCharacters(text, CFRangeMake(0, n), reinterpret_cast<UniChar*>(s.data()));
    return s;
}

// The caller owns the result and must release or adopt it.
CFStringRef QVCFStringCreate(const QString& text) {
    return CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(text.utf16()), text.size());
}

// ---- NSView ----
const NSClass& NSView::classObject() {
    static const NSClass c = NSClass::make<NSView, NSObject>("NSView");
    return c;
}
QV_REGISTER_CLASS(NSView);

namespace {
QPointer<QWidget>& Guard(void*& slot) {
    // Made on first use; the destructor deletes the QPointer itself as well as the widget it
    // watches.
    if (slot == nullptr) {
        slot = new QPointer<QWidget>();
    }
    return *static_cast<QPointer<QWidget>*>(slot);
}
} // namespace

NSView::NSView() {
    NSApplication::sharedApplication(); // widgets need the Qt application first
}

NSView::~NSView() {
    NSRemoveAllObservationsOf(this);
    for (auto& v : subviews_) {
        // A subview held elsewhere outlives this view and must not keep a pointer to it.
        v->superview_ = nullptr;
    }
    subviews_.clear(); // their widgets go first
    if (guard_ != nullptr) {
        QPointer<QWidget>& g = Guard(guard_);
        // Qt deletes child widgets along with this one, also those of subviews that live on; their
        // guards then read null. If Qt has already deleted this widget, the pointer is null and
        // the delete does nothing.
        delete g.data();
        delete &g;
    }
}

void NSView::adoptWidget(QWidget* widget) {
    QPointer<QWidget>& g = Guard(guard_);
    // Read before the guard is pointed at the new widget, or the old one could no longer be found.
    QWidget* old = g.data();
    widget_ = widget;
    g = widget;
    SetOwner(widget, this);
    if (old != nullptr && old != widget) {
        // A view that changes its kind of widget (a button becoming a check box) keeps its place.
        widget->setParent(old->parentWidget());
        for (QObject* child : old->children()) {
            if (auto* w = qobject_cast<QWidget*>(child); w != nullptr && OwnerOf(w) != nullptr) {
                w->setParent(widget);
                w->setVisible(!static_cast<NSView*>(OwnerOf(w))->isHidden());
            }
        }
        widget->setToolTip(old->toolTip());
        delete old;
    }
    // The new widget knows neither the texts nor the frame, which are kept in the view for this
    // moment.
    applyAccessibility();
    placeWidget();
}

void NSView::applyAccessibility() {
    if (QWidget* w = widget()) {
        if (roleDescription_) {
            w->setAccessibleDescription(QVQString(roleDescription_));
        }
        if (accessibilityValue_) {
            w->setAccessibleName(QVQString(accessibilityValue_));
        }
    }
}

void NSView::setAccessibilityRoleDescription(CFStringRef text) {
    roleDescription_ = text;
    applyAccessibility();
}

void NSView::setAccessibilityValue(CFStringRef text) {
    accessibilityValue_ = text;
    applyAccessibility();
}

// Null both before a widget is adopted and after Qt has deleted it, so each caller tests the
// result.
QWidget* NSView::widget() const {
    if (guard_ == nullptr) {
        return nullptr;
    }
    return static_cast<QPointer<QWidget>*>(guard_)->data();
}

// placeWidget uses the superview's answer twice: as the parent of the subview's widget and for the
// height that the frame is flipped in.
QWidget* NSView::widgetForSubviews() const {
    return widget();
}

NSView* NSView::initWithFrame(NSRect frame) {
    frame_ = frame;
    // A derived class that adopts its own widget does so before calling this, and keeps it.
    if (widget() == nullptr) {
        adoptWidget(new QWidget());
    }
    placeWidget();
    return this;
}

void NSView::placeWidget() {
    QWidget* w = widget();
    if (w == nullptr) {
        return;
    }
    if (superview_ != nullptr) {
        QWidget* parent = superview_->widgetForSubviews();
        // Setting a parent hides the widget in Qt, so it is done only when the parent differs, and
        // the visibility is set again below.
        if (parent != nullptr && w->parentWidget() != parent) {
            w->setParent(parent);
        }
        double parentHeight = parent != nullptr ? parent->height() : superview_->frame_.size.height;
        w->setGeometry(FlippedRect(frame_, parentHeight));
        w->setVisible(!hidden_);
    } else if (w->parentWidget() == nullptr || window_ == nullptr) {
        // A view outside any superview and window gets its size only; where its widget lies is
        // left alone.
        w->resize(static_cast<int>(std::lround(frame_.size.width)),
                  static_cast<int>(std::lround(frame_.size.height)));
    } else {
        // A window's content view lies below its menu bar.
        w->setGeometry(0, static_cast<int>(std::lround(window_->menuBarHeight())),
                       static_cast<int>(std::lround(frame_.size.width)),
                       static_cast<int>(std::lround(frame_.size.height)));
        w->setVisible(!hidden_);
    }
    // Subviews depend on this height even when their own frames stay: if it grows from 100 to 120,
    // one at y 0 with height 20 moves from top 80 to top 100.
    for (auto& v : subviews_) {
        v->placeWidget();
    }
}

void NSView::setFrame(NSRect frame) {
    NSWillChangeValueForKey(this, CFSTR("frame"));
    NSSize old = frame_.size;
    frame_ = frame;
    // The subviews' own setFrame calls still see this widget's old height; placeWidget below lays
    // the whole tree out again with the new one.
    if (autoresizesSubviews_ && (old.width != frame.size.width || old.height != frame.size.height)) {
        for (auto& v : subviews_) {
            v->resizeWithOldSuperviewSize(old);
        }
    }
    placeWidget();
    NSDidChangeValueForKey(this, CFSTR("frame"));
}

namespace {

// One axis: the low margin, the size and the high margin share the change d by the mask's flags,
// in proportion to their sizes when several are flexible. Sizes are not clamped, so that a shrink
// and the same growth give the frame back.
void ResizeAxis(double* origin, double* size, double superSize, double d, bool lowFlexible, bool sizeFlexible,
                bool highFlexible) {
    // For example, with origin 20, size 40, superSize 100 and d 20, a flexible size and high
    // margin measure 40 each, so the size grows by 10. The high margin is not stored: it takes its
    // 10 by being what is left over.
    int count = int(lowFlexible) + int(sizeFlexible) + int(highFlexible);
    if (count == 0) {
        return;
    }
    double low = lowFlexible ? std::max(0.0, *origin) : 0;
    double mid = sizeFlexible ? std::max(0.0, *size) : 0;
    double high = highFlexible ? std::max(0.0, superSize - *origin - *size) : 0;
    double total = low + mid + high;
    auto share = [&](double part, bool flexible) {
        if (!flexible) {
            return 0.0;
        }
        if (count == 1) {
            return d;
        }
        // When all flexible parts are zero there is no proportion to go by, and the change is
        // split evenly: 12 over three parts is 4 each.
        return total > 0 ? d * part / total : d / count;
    };
    *origin += share(low, lowFlexible);
    *size += share(mid, sizeFlexible);
}

} // namespace

void NSView::resizeWithOldSuperviewSize(NSSize oldSize) {
    if (autoresizingMask_ == NSViewNotSizable || superview_ == nullptr) {
        return;
    }
    // setFrame has already stored the superview's new size when it calls this, which is why the
    // old one comes as an argument.
    NSSize now = superview_->frame_.size;
    NSRect f = frame_;
    ResizeAxis(&f.origin.x, &f.size.width, oldSize.width, now.width - oldSize.width,
               (autoresizingMask_ & NSViewMinXMargin) != 0, (autoresizingMask_ & NSViewWidthSizable) != 0,
               (autoresizingMask_ & NSViewMaxXMargin) != 0);
    ResizeAxis(&f.origin.y, &f.size.height, oldSize.height, now.height - oldSize.height,
               (autoresizingMask_ & NSViewMinYMargin) != 0, (autoresizingMask_ & NSViewHeightSizable) != 0,
               (autoresizingMask_ & NSViewMaxYMargin) != 0);
    // An unchanged frame is not set, which spares observers a notification and the subviews a
    // pass.
    if (f.origin.x != frame_.origin.x || f.origin.y != frame_.origin.y || f.size.width != frame_.size.width ||
        f.size.height != frame_.size.height) {
        setFrame(f);
    }
}

void NSView::setFrameOrigin(NSPoint origin) {
    setFrame(NSRect{origin, frame_.size});
}

void NSView::setFrameSize(NSSize size) {
    setFrame(NSRect{frame_.origin, size});
}

void NSView::addSubview(NSView* view) {
    if (view == nullptr || view == this) {
        return;
    }
    // The old superview may hold the only reference, and it lets go in the next line.
    NSRef<NSView*> keep(view);
    view->removeFromSuperview();
    subviews_.emplace_back(view);
    view->superview_ = this;
    view->setWindowOfTree(window_);
    view->placeWidget();
    if (QWidget* w = view->widget()) {
        // Keeps Qt's stacking like the order of subviews_, later ones on top. Adding a view again
        // to the same superview thus brings it to the front.
        w->raise();
    }
    view->viewDidMoveToSuperview();
}

void NSView::removeFromSuperview() {
    NSView* parent = superview_;
    if (parent == nullptr) {
        return;
    }
    // The parent's list may hold the last reference, while the widget still has to be detached
    // below.
    NSRef<NSView*> keep(this);
    auto& list = parent->subviews_;
    list.erase(
        std::remove_if(list.begin(), list.end(), [this](const NSRef<NSView*>& v) { return v.get() == this; }),
        list.end());
    superview_ = nullptr;
    setWindowOfTree(nullptr);
    if (QWidget* w = widget()) {
        // Without a parent the widget counts as a window of its own to Qt, so it stays hidden
        // until placeWidget finds it a superview.
        w->hide();
        w->setParent(nullptr);
    }
}

void NSView::setWindowOfTree(NSWindow* window) {
    window_ = window;
    for (auto& v : subviews_) {
        v->setWindowOfTree(window);
    }
}

NSWindow* NSView::window() const {
    return window_;
}

void NSView::setHidden(bool hidden) {
    NSWillChangeValueForKey(this, CFSTR("hidden"));
    hidden_ = hidden;
    // A widget with no parent would open as a separate window, so for a loose view only the flag
    // is kept, and placeWidget applies it later.
    if (QWidget* w = widget(); w != nullptr && (superview_ != nullptr || w->parentWidget() != nullptr)) {
        w->setVisible(!hidden);
    }
    NSDidChangeValueForKey(this, CFSTR("hidden"));
}

void NSView::setToolTip(CFStringRef toolTip) {
    toolTip_ = toolTip;
    if (QWidget* w = widget()) {
        w->setToolTip(QVQString(toolTip));
    }
}

void NSView::setNeedsDisplay(bool flag) {
    if (QWidget* w = widget(); w != nullptr && flag) {
        w->update();
    }
}

void NSView::setAlphaValue(double alpha) {
    alpha_ = std::clamp(alpha, 0.0, 1.0);
    if (QWidget* w = widget()) {
        w->setWindowOpacity(alpha_);
        w->update();
    }
}

id NSView::valueForKey(CFStringRef key) {
    if (CFEqual(key, CFSTR("hidden"))) {
        return hidden_ ? kCFBooleanTrue : kCFBooleanFalse;
    }
    if (CFEqual(key, CFSTR("frame"))) {
        return NSValueWithRect(frame_);
    }
    // An unknown key gives null, also for a control, which passes on here the keys it does not
    // know.
    return nullptr;
}

// ---- NSControl ----
const NSClass& NSControl::classObject() {
    static const NSClass c = NSClass::make<NSControl, NSView>("NSControl");
    return c;
}
QV_REGISTER_CLASS(NSControl);

// False means that nothing was sent: there is no action, no target, or the target does not
// respond.
bool NSControl::sendAction(SEL action, id target) {
    NSObject* object = NSObjectCast<NSObject>(target);
    if (action == nullptr || object == nullptr || !object->respondsToSelector(action)) {
        return false;
    }
    // The action may release the control that sent it.
    NSRef<NSControl*> keep(this);
    // A selector without arguments is called as it is; others get the control as their sender.
    if (sel_getArgumentCount(action) == 0) {
        object->performSelector(action);
    } else {
        object->performSelector(action, NSId(this));
    }
    return true;
}

void NSControl::fireAction() {
    sendAction(action_, target_);
}

void NSControl::setEnabled(bool enabled) {
    NSWillChangeValueForKey(this, CFSTR("enabled"));
    enabled_ = enabled;
    if (QWidget* w = widget()) {
        w->setEnabled(enabled);
    }
    NSDidChangeValueForKey(this, CFSTR("enabled"));
}

CFStringRef NSControl::stringValue() const {
    // Filled in on the first read, so that callers never get null from a control without a value.
    if (!stringValue_) {
        stringValue_ = NSRef<CFStringRef>(CFSTR(""));
    }
    return stringValue_;
}

void NSControl::setStringValue(CFStringRef value) {
    // A copy, so that a mutable string changed later by the caller does not alter the control.
    stringValue_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, value ? value : CFSTR("")));
}

int NSControl::intValue() const {
    // Rounds halves away from zero: "2.5" gives 3 and "-2.5" gives -3.
    return static_cast<int>(std::lround(doubleValue()));
}

void NSControl::setIntValue(int value) {
    setDoubleValue(value);
}

double NSControl::doubleValue() const {
    // The number needs a decimal point whatever the user's locale; text that is no number gives 0.
    return QVQString(stringValue()).toDouble();
}

void NSControl::setDoubleValue(double value) {
    // Fifteen digits hide binary rounding, so 0.1 + 0.2 is stored as "0.3".
    CFStringRef text = QVCFStringCreate(QString::number(value, 'g', 15));
    setStringValue(text);
    CFRelease(text);
}

id NSControl::valueForKey(CFStringRef key) {
    if (CFEqual(key, CFSTR("enabled"))) {
        return enabled_ ? kCFBooleanTrue : kCFBooleanFalse;
    }
    if (CFEqual(key, CFSTR("stringValue"))) {
        return stringValue();
    }
    return NSView::valueForKey(key);
}
