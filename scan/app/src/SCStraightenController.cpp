// The straighten pane.

#include <scandesk/SCEditingHost.h>
#include <scandesk/SCStraightenController.h>

#include <mutex>

// Lets the user set the straighten angle and the scale-to-fit choice of one image. Slider moves
// and clicks write to the attributes object given to setImageEditingAttributes; its changes come
// back through key-value observing, and showValues copies both values into the controls. So the
// attributes hold the state and the controls mirror it. loadNib has to run before attributes are
// set, because showValues uses the slider and the switch without a null check.
const NSClass& SCStraightenController::classObject() {
    // The strings of the three control actions must match the ones loadNib passes to setAction, or
    // a click finds no method.
    static const NSClass c = NSClass::make<SCStraightenController, NSObject>("SCStraightenController")
                                 .method<&SCStraightenController::done>("done:")
                                 .method<&SCStraightenController::exitStraightenMode>("exitStraightenMode:")
                                 .method<&SCStraightenController::sliderMoved>("sliderMoved:")
                                 .method<&SCStraightenController::scaleToFitClicked>("scaleToFitClicked:");
    return c;
}

SCStraightenController::SCStraightenController() = default;

// The lock covers loadNib too, so a second caller on another thread waits and gets a pane whose
// views exist. loadNib must not call back here, as one thread can't lock a std::mutex twice.
SCStraightenController* SCStraightenController::defaultStraightenController() {
    static std::mutex lock;
    static SCStraightenController* pane = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (pane == nullptr) {
        pane = new SCStraightenController(); // kept for the life of the process
        pane->loadNib();
    }
    return pane;
}

// "StraightenControl": the angle slider, scale to fit, and the close button.
void SCStraightenController::loadNib() {
    const double width = 236;
    // The rows reach up to 96 + 16 = 112 of these 118 points, so another row needs a larger
    // number.
    const double height = SCCollapsibleBox::kHeaderHeight + 118;
    mStraightenView = NSRef<SCCollapsibleBox*>::adopt(
        SCCollapsibleBox::alloc()->initWithFrame(NSMakeRect(0, 0, width, height)));
    mStraightenView->setTitle(SCLocalizedString(CFSTR("STRAIGHTEN")));
    NSTextField* label = NSTextField::labelWithString(SCLocalizedString(CFSTR("ANGLE")));
    label->setFrame(NSMakeRect(12, 96, 200, 16));
    label->setTextColor(0.9, 0.9, 0.9, 1);
    mStraightenView->addSubview(label);
    mStraightenSlider =
        NSRef<NSSlider*>::adopt(NSSlider::alloc()->initWithFrame(NSMakeRect(12, 74, width - 24, 20)));
    mStraightenSlider->setMinValue(-kMaximumAngle);
    mStraightenSlider->setMaxValue(kMaximumAngle);
    mStraightenSlider->setTarget(NSId(this));
    mStraightenSlider->setAction(QV_SEL("sliderMoved:"));
    mStraightenView->addSubview(mStraightenSlider);
    mScaleToFitBox =
        NSRef<NSButton*>::adopt(NSButton::alloc()->initWithFrame(NSMakeRect(12, 44, width - 24, 22)));
    mScaleToFitBox->setButtonType(NSSwitchButton);
    mScaleToFitBox->setTitle(SCLocalizedString(CFSTR("SCALE_TO_FIT")));
    mScaleToFitBox->setState(NSOnState);
    mScaleToFitBox->setTarget(NSId(this));
    mScaleToFitBox->setAction(QV_SEL("scaleToFitClicked:"));
    mStraightenView->addSubview(mScaleToFitBox);
    mStraightenCloseButton =
        NSRef<NSButton*>::adopt(NSButton::alloc()->initWithFrame(NSMakeRect(width - 102, 8, 90, 28)));
    mStraightenCloseButton->setTitle(SCLocalizedString(CFSTR("Done")));
    mStraightenCloseButton->setTarget(NSId(this));
    mStraightenCloseButton->setAction(QV_SEL("done:"));
    mStraightenView->addSubview(mStraightenCloseButton);
    mStraightenView->awakeFromNib();

    mStraightenTitleTooltip = NSRef<CFStringRef>(SCLocalizedString(CFSTR("TOOLTIP_DESKEW")));
    mAngleTooltip = NSRef<CFStringRef>(SCLocalizedString(CFSTR("TOOLTIP_ANGLE")));
    mScaleToFitTooltip = NSRef<CFStringRef>(SCLocalizedString(CFSTR("TOOLTIP_SCALE_TO_FIT")));
    mStraightenView->setToolTip(mStraightenTitleTooltip);
    mStraightenSlider->setToolTip(mAngleTooltip);
    mScaleToFitBox->setToolTip(mScaleToFitTooltip);
}

// Passing null detaches the pane; the controls then keep their last values, since showValues
// returns early. Passing the same object again still leaves one registration for each key.
void SCStraightenController::setImageEditingAttributes(SCImageEditingAttributes* attributes) {
    if (mImageEditingAttributes) {
        // Must come before the assignment below, which may drop the last reference to the old
        // object.
        NSRemoveObserver(mImageEditingAttributes, this, CFSTR("straightenAngle"));
        NSRemoveObserver(mImageEditingAttributes, this, CFSTR("allowsScaling"));
    }
    mImageEditingAttributes = NSRef<SCImageEditingAttributes*>(attributes);
    if (attributes != nullptr) {
        NSAddObserver(attributes, this, CFSTR("straightenAngle"), NSKeyValueObservingOptionNew, nullptr);
        NSAddObserver(attributes, this, CFSTR("allowsScaling"), NSKeyValueObservingOptionNew, nullptr);
    }
    // NSKeyValueObservingOptionNew reports later changes only, so the present values are copied by
    // hand.
    showValues();
}

void SCStraightenController::showValues() {
    if (!mImageEditingAttributes) {
        return;
    }
    mStraightenSlider->setDoubleValue(mImageEditingAttributes->straightenAngleValue());
    CFBooleanRef scaling = mImageEditingAttributes->allowsScaling();
    // A null value shows as off and must not reach CFBooleanGetValue.
    mScaleToFitBox->setState(scaling != nullptr && CFBooleanGetValue(scaling) ? NSOnState : NSOffState);
}

// Either key refreshes both controls, so the key path isn't looked at.
void SCStraightenController::observeValueForKeyPath(CFStringRef, id, CFDictionaryRef, void*) {
    showValues();
}

void SCStraightenController::sliderMoved(NSObject*) {
    if (!mImageEditingAttributes) {
        return;
    }
    // CFNumberCreate reads through the pointer as its type argument says, so this has to be a
    // 32-bit float.
    float angle = mStraightenSlider->floatValue();
    NSRef<CFNumberRef> n = NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberFloat32Type, &angle));
    mImageEditingAttributes->setStraightenAngle(n);
}

void SCStraightenController::scaleToFitClicked(NSObject*) {
    if (mImageEditingAttributes) {
        mImageEditingAttributes->setAllowsScaling(mScaleToFitBox->state() == NSOnState ? kCFBooleanTrue
                                                                                       : kCFBooleanFalse);
    }
}

// A box already collapsed is left alone. The reset message to the delegate goes out from
// exitStraightenMode, not from here.
void SCStraightenController::done(NSObject*) {
    // The box that holds the button collapses, which ends the tool through the edit pane.
    if (mStraightenView->isExpanded()) {
        mStraightenView->collapse();
    }
}

// The delegate need not implement the method, so it is asked first.
void SCStraightenController::exitStraightenMode(NSObject*) {
    SEL sel = QV_SEL("resetStraightenMode");
    if (mDelegate && mDelegate->respondsToSelector(sel)) {
        mDelegate->performSelector(sel);
    }
}
