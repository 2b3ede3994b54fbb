#pragma once
// Buttons: push buttons, check boxes (switch buttons), radio buttons and on/off push buttons, with a
// title, a state and a key equivalent ("\r" makes the window's default button, "\033" is Escape).

#include <appkit/NSView.h>

typedef NSInteger NSCellStateValue;
enum : NSInteger { NSMixedState = -1, NSOffState = 0, NSOnState = 1 };

enum NSButtonType : NSUInteger {
    NSMomentaryLightButton = 0,
    NSPushOnPushOffButton = 1,
    NSToggleButton = 2,
    NSSwitchButton = 3,
    NSRadioButton = 4,
    NSMomentaryChangeButton = 5,
    NSOnOffButton = 6,
    NSMomentaryPushInButton = 7,
};

class NSButton : public NSControl {
    QV_OBJECT_CLASS(NSButton)
public:
    NSButton* initWithFrame(NSRect frame);

    CFStringRef title() const { return title_; }
    void setTitle(CFStringRef title);
    // An on/off push button with an alternate title shows it while it is on, and then tells its
    // state by the title alone (it does not stay pressed in): "Show Details" and "Hide Details".
    CFStringRef alternateTitle() const { return alternateTitle_; }
    void setAlternateTitle(CFStringRef title);
    void setButtonType(NSButtonType type);
    NSButtonType buttonType() const { return type_; }
    NSInteger state() const { return state_; }
    void setState(NSInteger state);
    bool allowsMixedState() const { return allowsMixed_; }
    void setAllowsMixedState(bool allows);
    CFStringRef keyEquivalent() const { return keyEquivalent_; }
    void setKeyEquivalent(CFStringRef key);

    // As a person's click: changes the state as the button type does and sends the action; nothing
    // when the button is disabled or hidden.
    void performClick(id sender);

    void setEnabled(bool enabled) override;
    id valueForKey(CFStringRef key) override;
    CFStringRef stringValue() const override { return title_; }
    // A button's value is its state.
    int intValue() const override { return static_cast<int>(state_); }
    double doubleValue() const override { return static_cast<double>(state_); }

private:
    void build();
    void applyState();
    void clicked();
    bool togglesByTitle() const;
    void showTitle();

    NSRef<CFStringRef> title_ = NSRef<CFStringRef>(CFSTR("Button"));
    NSRef<CFStringRef> alternateTitle_ = NSRef<CFStringRef>(CFSTR(""));
    NSRef<CFStringRef> keyEquivalent_ = NSRef<CFStringRef>(CFSTR(""));
    NSButtonType type_ = NSMomentaryPushInButton;
    NSInteger state_ = NSOffState;
    bool allowsMixed_ = false;
    bool built_ = false;
};
