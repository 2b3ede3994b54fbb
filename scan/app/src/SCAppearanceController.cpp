// The appearance pane of the preferences window.

#include <scandesk/SCAppearanceController.h>
#include <scandesk/SCEditingHost.h>

#include <foundation/NSUserDefaults.h>

namespace {
const CFStringRef kSelectedRotationTag = CFSTR("SelectedRotationTag");
}

// Built once, on the first call. The strings must match the QV_SEL names that loadNib gives the
// buttons and the slider, because the controls send their actions by name; a method renamed on one
// side alone would no longer be reached.
const NSClass& SCAppearanceController::classObject() {
    static const NSClass c =
        NSClass::make<SCAppearanceController, NSObject>("SCAppearanceController")
            .method<&SCAppearanceController::leftRotationButtonClicked>("leftRotationButtonClicked:")
            .method<&SCAppearanceController::rightRotationButtonClicked>("rightRotationButtonClicked:")
            .method<&SCAppearanceController::setBackgroundColor>("setBackgroundColor:");
    return c;
}

// The 0 is a starting value: loadNib ends in awakeFromNib, which replaces it with the stored
// choice.
SCAppearanceController* SCAppearanceController::init() {
    mRotationDirectionTag = 0;
    loadNib();
    return this;
}

// Makes the pane in code. The two buttons and the slider are kept in members because later calls
// read or change them; the two labels are held by the view once they are added to it.
void SCAppearanceController::loadNib() {
    mView = NSRef<NSView*>::adopt(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 420, 150)));
    NSTextField* rotate = NSTextField::labelWithString(SCLocalizedString(CFSTR("ROTATE_BUTTON_TURNS")));
    rotate->setFrame(NSMakeRect(20, 110, 180, 20));
    mView->addSubview(rotate);
    mLeftButton = NSRef<NSButton*>::adopt(NSButton::alloc()->initWithFrame(NSMakeRect(200, 108, 90, 24)));
    mLeftButton->setButtonType(NSRadioButton);
    mLeftButton->setTitle(SCLocalizedString(CFSTR("ROTATE_LEFT")));
    mLeftButton->setTarget(NSId(this));
    mLeftButton->setAction(QV_SEL("leftRotationButtonClicked:"));
    mRightButton = NSRef<NSButton*>::adopt(NSButton::alloc()->initWithFrame(NSMakeRect(300, 108, 100, 24)));
    mRightButton->setButtonType(NSRadioButton);
    mRightButton->setTitle(SCLocalizedString(CFSTR("ROTATE_RIGHT")));
    mRightButton->setTarget(NSId(this));
    mRightButton->setAction(QV_SEL("rightRotationButtonClicked:"));
    NSTextField* grey = NSTextField::labelWithString(SCLocalizedString(CFSTR("CANVAS_BACKGROUND")));
    grey->setFrame(NSMakeRect(20, 60, 180, 20));
    mGreySlider = NSRef<NSSlider*>::adopt(NSSlider::alloc()->initWithFrame(NSMakeRect(200, 60, 200, 22)));
    mGreySlider->setMinValue(0);
    mGreySlider->setMaxValue(1);
    mGreySlider->setTarget(NSId(this));
    mGreySlider->setAction(QV_SEL("setBackgroundColor:"));
    for (NSView* v : {static_cast<NSView*>(mLeftButton.get()), static_cast<NSView*>(mRightButton.get()),
                      static_cast<NSView*>(grey), static_cast<NSView*>(mGreySlider.get())}) {
        mView->addSubview(v);
    }
    // Called by hand, and last, because it sets tool tips and states on the buttons made above.
    awakeFromNib();
}

void SCAppearanceController::awakeFromNib() {
    // A key that was never stored reads as 0, so left is the choice on a first run. A stored 2
    // would leave both buttons off, since each tests for its own number.
    mRotationDirectionTag = NSUserDefaults::standardUserDefaults()->integerForKey(kSelectedRotationTag);
    mRotateRightImageTooltip = NSRef<CFStringRef>(SCLocalizedString(CFSTR("TOOLTIP_ROTATE_R")));
    mRotateLeftImageTooltip = NSRef<CFStringRef>(SCLocalizedString(CFSTR("TOOLTIP_ROTATE_L")));
    mLeftButton->setToolTip(mRotateLeftImageTooltip);
    mRightButton->setToolTip(mRotateRightImageTooltip);
    mLeftButton->setState(mRotationDirectionTag == 0 ? NSOnState : NSOffState);
    mRightButton->setState(mRotationDirectionTag == 1 ? NSOnState : NSOffState);
}

// Stores the tag before telling the window, so a window that reads the default in
// updateRotateImage finds the new value. Both buttons are set here explicitly, which keeps them
// exclusive also when the tag comes from code and not from a click. An unchanged tag is written
// and announced again.
void SCAppearanceController::setRotationDirectionTag(NSInteger tag) {
    mRotationDirectionTag = tag;
    NSUserDefaults::standardUserDefaults()->setIntegerForKey(tag, kSelectedRotationTag);
    mLeftButton->setState(tag == 0 ? NSOnState : NSOffState);
    mRightButton->setState(tag == 1 ? NSOnState : NSOffState);
    SEL sel = QV_SEL("updateRotateImage");
    // The window is reached by selector, so this pane needs no knowledge of its class; one that
    // does not answer the selector is skipped.
    if (mScanWindowController != nullptr && mScanWindowController->respondsToSelector(sel)) {
        mScanWindowController->performSelector(sel);
    }
}

void SCAppearanceController::leftRotationButtonClicked(NSObject*) {
    setRotationDirectionTag(0);
}

void SCAppearanceController::rightRotationButtonClicked(NSObject*) {
    setRotationDirectionTag(1);
}

// Passes the slider's value, 0 to 1, on to the window. A sender that is no control, or a window
// that does not take the selector, ends the call with nothing changed.
void SCAppearanceController::setBackgroundColor(NSObject* sender) {
    auto* control = NSObjectCast<NSControl>(NSId(sender));
    SEL sel = QV_SEL("changeCanvasBackgroundColor:");
    if (control == nullptr || mScanWindowController == nullptr ||
        !mScanWindowController->respondsToSelector(sel)) {
        return;
    }
    float grey = static_cast<float>(control->doubleValue());
    // performSelector passes objects, so the float is boxed in a CFNumber: a slider at its middle
    // sends 0.5. The local reference keeps the number alive until the call returns.
    NSRef<CFNumberRef> n = NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberFloat32Type, &grey));
    mScanWindowController->performSelector(sel, n.get());
}
