// Buttons over Qt's push buttons, check boxes and radio buttons.

#include <appkit/NSButton.h>
#include <appkit/NSWindow.h>

#include "AppKitSupport.h"

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>

// Wraps a Qt button and keeps the state, titles and key equivalent itself, so that the widget can
// be replaced when the type changes. build() makes the widget for type_ and puts the stored values
// on it. A click travels from Qt's signal to clicked(), which updates state_, notifies observers
// and fires the action. setState() works the other way, from state_ to the widget through
// applyState().
const NSClass& NSButton::classObject() {
    static const NSClass c =
        NSClass::make<NSButton, NSControl>("NSButton").method<&NSButton::performClick>("performClick:");
    return c;
}
QV_REGISTER_CLASS(NSButton);

NSButton* NSButton::initWithFrame(NSRect frame) {
    build();
    NSView::initWithFrame(frame);
    return this;
}

// Runs again whenever the kind of widget has to change, so anything set on the widget elsewhere
// must also be restored here.
void NSButton::build() {
    QAbstractButton* b = nullptr;
    switch (type_) {
    case NSSwitchButton:
        b = new QCheckBox();
        break;
    case NSRadioButton:
        b = new QRadioButton();
        b->setAutoExclusive(false); // the platform groups radio buttons in matrices, not by parent
        break;
    default: {
        auto* push = new QPushButton();
        push->setAutoDefault(false);
        bool toggles = type_ == NSPushOnPushOffButton || type_ == NSToggleButton || type_ == NSOnOffButton;
        // A checkable push button stays pressed in while it is on. One that shows its state
        // through its alternate title must spring back, so it is left uncheckable and clicked()
        // flips the state itself.
        push->setCheckable(toggles && !togglesByTitle());
        b = push;
        break;
    }
    }
    b->setEnabled(isEnabled());
    if (auto* check = qobject_cast<QCheckBox*>(b)) {
        check->setTristate(allowsMixed_);
    }
    QObject::connect(b, &QAbstractButton::clicked, b, [this](bool) { clicked(); });
    built_ = true;
    // The calls below find the button through widget(), so it has to be adopted first.
    adoptWidget(b);
    applyState();
    showTitle();
    setKeyEquivalent(keyEquivalent_);
}

// True only for a toggling type with a non-empty alternate title. With the titles "Play" and
// "Pause" the button reads "Pause" while it is on.
bool NSButton::togglesByTitle() const {
    bool toggles = type_ == NSPushOnPushOffButton || type_ == NSToggleButton || type_ == NSOnOffButton;
    return toggles && CFStringGetLength(alternateTitle_) > 0;
}

void NSButton::showTitle() {
    if (auto* b = qobject_cast<QAbstractButton*>(widget())) {
        b->setText(QVQString(togglesByTitle() && state_ == NSOnState ? alternateTitle_ : title_));
    }
}

void NSButton::clicked() {
    // Qt has already toggled a check box; the state follows it as the platform's button does.
    auto* b = qobject_cast<QAbstractButton*>(widget());
    if (b == nullptr) {
        return;
    }
    // An observer or the action may release the button before this method ends.
    NSRef<NSButton*> keep(this);
    NSInteger newState = state_;
    if (auto* check = qobject_cast<QCheckBox*>(b)) {
        Qt::CheckState s = check->checkState();
        newState = s == Qt::Checked ? NSOnState : s == Qt::Unchecked ? NSOffState : NSMixedState;
    } else if (b->isCheckable()) {
        newState = b->isChecked() ? NSOnState : NSOffState;
    } else if (togglesByTitle()) {
        newState = state_ == NSOnState ? NSOffState : NSOnState;
    } else if (type_ == NSRadioButton) {
        newState = NSOnState;
    }
    // Observers hear only of a real change, while the action is fired for each click. The state is
    // updated first, so the action's receiver reads the new value.
    if (newState != state_) {
        NSWillChangeValueForKey(this, CFSTR("state"));
        state_ = newState;
        showTitle();
        NSDidChangeValueForKey(this, CFSTR("state"));
    }
    fireAction();
}

void NSButton::applyState() {
    auto* b = qobject_cast<QAbstractButton*>(widget());
    if (b == nullptr) {
        return;
    }
    // Qt's signals are held back while the widget is brought in line with state_, so a change made
    // in code is not reported as one made by a click.
    QSignalBlocker block(b);
    if (auto* check = qobject_cast<QCheckBox*>(b)) {
        check->setCheckState(state_ == NSOnState    ? Qt::Checked
                             : state_ == NSOffState ? Qt::Unchecked
                                                    : Qt::PartiallyChecked);
    } else if ((b->isCheckable() || type_ == NSRadioButton) && !togglesByTitle()) {
        b->setCheckable(true);
        b->setChecked(state_ == NSOnState);
    }
    showTitle();
}

void NSButton::setTitle(CFStringRef title) {
    title_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, title ? title : CFSTR("")));
    showTitle();
}

void NSButton::setAlternateTitle(CFStringRef title) {
    bool before = togglesByTitle();
    alternateTitle_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, title ? title : CFSTR("")));
    // Going from an empty to a non-empty alternate title, or back, changes whether a toggling
    // button is checkable. Replacing one non-empty title by another needs only the new text.
    if (built_ && before != togglesByTitle()) {
        build(); // the widget stops (or starts) staying pressed in
    }
    showTitle();
}

// Before the first build() the type is only stored, and initWithFrame() makes the matching widget
// later.
void NSButton::setButtonType(NSButtonType type) {
    if (type == type_ && built_) {
        return;
    }
    type_ = type;
    if (built_) {
        build();
    }
}

// The value is normalised before it is stored: the mixed state becomes on unless it is allowed,
// and any other value that is neither off nor mixed also becomes on. Observers are notified even
// if the state stays the same, and no action is fired.
void NSButton::setState(NSInteger state) {
    if (state == NSMixedState && !allowsMixed_) {
        state = NSOnState;
    }
    if (state != NSMixedState && state != NSOffState) {
        state = NSOnState;
    }
    NSWillChangeValueForKey(this, CFSTR("state"));
    state_ = state;
    applyState();
    NSDidChangeValueForKey(this, CFSTR("state"));
}

void NSButton::setAllowsMixedState(bool allows) {
    allowsMixed_ = allows;
    if (auto* check = qobject_cast<QCheckBox*>(widget())) {
        check->setTristate(allows);
    }
}

void NSButton::setKeyEquivalent(CFStringRef key) {
    // build() passes the stored string back in here. The copy is made before the old string is let
    // go, so that works.
    keyEquivalent_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, key ? key : CFSTR("")));
    if (auto* push = qobject_cast<QPushButton*>(widget())) {
        // Only the return key has an effect on the widget: it makes a push button the default one.
        // Other keys are just stored.
        push->setDefault(CFEqual(keyEquivalent_, CFSTR("\r")));
    }
}

void NSButton::performClick(id) {
    auto* b = qobject_cast<QAbstractButton*>(widget());
    if (b == nullptr || !isEnabled() || isHidden()) {
        return;
    }
    b->click(); // Qt toggles a check box and reports the click as a person's would be
}

void NSButton::setEnabled(bool enabled) {
    NSControl::setEnabled(enabled);
}

// The state is handed out as an autoreleased number object, whereas the title is the button's own
// string, with no extra reference for the caller.
id NSButton::valueForKey(CFStringRef key) {
    if (CFEqual(key, CFSTR("state"))) {
        return NSAutorelease(qv::appkit::NumberCreate(state_));
    }
    if (CFEqual(key, CFSTR("title"))) {
        return title_.get();
    }
    return NSControl::valueForKey(key);
}
