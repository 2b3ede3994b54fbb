// The colour adjust pane.

#include <scandesk/SCColorAdjustWindowController.h>
#include <scandesk/SCEditingHost.h>

#include <mutex>

namespace {

// Builds a box of six sliders and keeps it in step with one set of image-processing attributes. A
// slider's action writes its value into the attributes; a change to an observed key comes back
// through observeValueForKeyPath, which reloads the sliders and works out again whether Reset is
// enabled. The shared controller lays out its controls before any attributes arrive, so the
// handlers that use the attributes return early while there are none. This table serves both for
// adding and for removing the observers, which keeps the two lists matched.
const CFStringRef kObservedKeys[] = {CFSTR("exposureValue"), CFSTR("brightnessValue"),
                                     CFSTR("contrastValue"), CFSTR("saturationValue"),
                                     CFSTR("tintValue"),     CFSTR("tempratureValue")};

// The colour-controls filter's slider range for its saturation.
constexpr double kSaturationSliderMin = 0;
constexpr double kSaturationSliderMax = 2;

// Reads a null number as 0, so showValues needs no check of its own for a value that is not set.
float FloatOf(CFNumberRef n) {
    float f = 0;
    if (n != nullptr) {
        CFNumberGetValue(n, kCFNumberFloat32Type, &f);
    }
    return f;
}

// The returned reference owns the number: CFNumberCreate hands over one reference and adopt takes
// it without adding another.
NSRef<CFNumberRef> Number(float f) {
    return NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberFloat32Type, &f));
}

// y is the origin of the slider's row; the text goes 18 points above it.
NSTextField* Label(NSView* into, CFStringRef key, double y) {
    NSTextField* label = NSTextField::labelWithString(SCLocalizedString(key));
    label->setFrame(NSMakeRect(12, y + 18, 200, 16));
    label->setTextColor(0.9, 0.9, 0.9, 1);
    into->addSubview(label);
    return label;
}

} // namespace

// The names registered here must match the selector strings given to the controls in loadNib, or
// their actions would not reach these methods.
const NSClass& SCColorAdjustWindowController::classObject() {
    static const NSClass c =
        NSClass::make<SCColorAdjustWindowController, NSObject>("SCColorAdjustWindowController")
            .method<&SCColorAdjustWindowController::done>("done:")
            .method<&SCColorAdjustWindowController::resetAll>("resetAll:")
            .method<&SCColorAdjustWindowController::sliderMoved>("sliderMoved:");
    return c;
}

SCColorAdjustWindowController::SCColorAdjustWindowController() = default;

// The lock is held while loadNib runs, and it is not recursive, so nothing called from loadNib may
// ask for the shared controller again.
SCColorAdjustWindowController* SCColorAdjustWindowController::defaultColorAdjustController() {
    static std::mutex lock;
    static SCColorAdjustWindowController* pane = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (pane == nullptr) {
        pane = new SCColorAdjustWindowController(); // kept for the life of the process
        pane->mIsColorAdjustOn = false;
        pane->loadNib();
    }
    return pane;
}

// "ColorAdjustWindow": the box with its sliders, top to bottom, and Reset and Done.
void SCColorAdjustWindowController::loadNib() {
    const double width = 236;
    // Header, six rows of 44 points, and another 44 at the bottom for the two buttons:
    // kHeaderHeight + 264 + 44. A new row needs the 6 raised along with the table below.
    const double height = SCCollapsibleBox::kHeaderHeight + 6 * 44 + 44;
    mAdjustView = NSRef<SCCollapsibleBox*>::adopt(
        SCCollapsibleBox::alloc()->initWithFrame(NSMakeRect(0, 0, width, height)));
    mAdjustView->setTitle(SCLocalizedString(CFSTR("ADJUST")));
    struct Row {
        CFStringRef label;
        // Points at the member to fill, so that one loop can create all the sliders and still
        // leave each in its own field for sliderMoved to compare against.
        NSRef<NSSlider*>* slider;
        int kind; // 0 plain, 1 temperature, 2 tint
    } rows[] = {
        {CFSTR("EXPOSURE"), &mExposureSettingSlider, 0},
        {CFSTR("BRIGHTNESS"), &mBrightnessSettingSlider, 0},
        {CFSTR("CONTRAST"), &mContrastSettingSlider, 0},
        {CFSTR("SATURATION"), &mSaturationSettingSlider, 0},
        {CFSTR("TEMPERATURE"), &mTempratureSettingSlider, 1},
        {CFSTR("TINT"), &mTintSettingSlider, 2},
    };
    // The first row starts at 264 and each next one is 44 lower, so the sixth lands at 44, clear
    // of the buttons, which span 8 to 36.
    double y = height - SCCollapsibleBox::kHeaderHeight - 44;
    for (Row& row : rows) {
        Label(mAdjustView, row.label, y);
        NSRect frame = NSMakeRect(12, y, width - 24, 20);
        NSSlider* slider = row.kind == 1   ? HUDTempSlider::alloc()->initWithFrame(frame)
                           : row.kind == 2 ? HUDTintSlider::alloc()->initWithFrame(frame)
                                           : NSSlider::alloc()->initWithFrame(frame);
        *row.slider = NSRef<NSSlider*>::adopt(slider);
        slider->setTarget(NSId(this));
        slider->setAction(QV_SEL("sliderMoved:"));
        mAdjustView->addSubview(slider);
        y -= 44;
    }
    mResetButton = NSRef<NSButton*>::adopt(NSButton::alloc()->initWithFrame(NSMakeRect(12, 8, 90, 28)));
    mResetButton->setTitle(SCLocalizedString(CFSTR("Reset")));
    mResetButton->setTarget(NSId(this));
    mResetButton->setAction(QV_SEL("resetAll:"));
    mDoneButton =
        NSRef<NSButton*>::adopt(NSButton::alloc()->initWithFrame(NSMakeRect(width - 102, 8, 90, 28)));
    mDoneButton->setTitle(SCLocalizedString(CFSTR("Done")));
    mDoneButton->setTarget(NSId(this));
    mDoneButton->setAction(QV_SEL("done:"));
    mAdjustView->addSubview(mResetButton);
    mAdjustView->addSubview(mDoneButton);
    mAdjustView->awakeFromNib();
    // Comes last because it sets the slider ranges and the state of the Reset button, which must
    // exist by then.
    awakeFromNib();
}

void SCColorAdjustWindowController::awakeFromNib() {
    mAdjustTitleTooltip = NSRef<CFStringRef>(SCLocalizedString(CFSTR("TOOLTIP_ADJUST")));
    mAdjustView->setToolTip(mAdjustTitleTooltip);
    initProperties();
    setEnableReset(false);
}

// showValues and sliderMoved pass numbers through without scaling, so these limits are in the
// attributes' own units. Changing a limit changes which values the user can set, not how they are
// converted.
void SCColorAdjustWindowController::initProperties() {
    auto range = [](NSSlider* s, double lo, double hi) {
        s->setMinValue(lo);
        s->setMaxValue(hi);
    };
    range(mExposureSettingSlider, -2.5, 2.5);
    range(mBrightnessSettingSlider, -0.5, 0.5);
    range(mContrastSettingSlider, -100, 100);
    range(mSaturationSettingSlider, kSaturationSliderMin, kSaturationSliderMax);
    range(mTintSettingSlider, -150, 150);
    range(mTempratureSettingSlider, 3500, 8000);
}

void SCColorAdjustWindowController::setEnableReset(bool enable) {
    // The field changes between the two calls so that observers of enableReset can be given both
    // the old and the new value.
    NSWillChangeValueForKey(this, CFSTR("enableReset"));
    mEnableResetAll = enable;
    NSDidChangeValueForKey(this, CFSTR("enableReset"));
    mResetButton->setEnabled(enable);
}

// Reset is offered as soon as one of the six adjustments applies, and is disabled when there are
// no attributes.
void SCColorAdjustWindowController::recomputeReset() {
    SCImageProcessingAttributes* a = mImageAttributes;
    setEnableReset(a != nullptr &&
                   (a->shouldApplyBrightness() || a->shouldApplyExposure() || a->shouldApplyContrast() ||
                    a->shouldApplySaturation() || a->shouldApplyTemprature() || a->shouldApplyTint()));
}

// Reloads all six sliders, whichever value changed. Without attributes the sliders keep their last
// positions.
void SCColorAdjustWindowController::showValues() {
    SCImageProcessingAttributes* a = mImageAttributes;
    if (a == nullptr) {
        return;
    }
    mExposureSettingSlider->setDoubleValue(FloatOf(a->exposureValue()));
    mBrightnessSettingSlider->setDoubleValue(FloatOf(a->brightnessValue()));
    mContrastSettingSlider->setDoubleValue(FloatOf(a->contrastValue()));
    mSaturationSettingSlider->setDoubleValue(FloatOf(a->saturationValue()));
    mTempratureSettingSlider->setDoubleValue(FloatOf(a->tempratureValue()));
    mTintSettingSlider->setDoubleValue(FloatOf(a->tintValue()));
}

void SCColorAdjustWindowController::setImageAttributes(SCImageProcessingAttributes* attributes) {
    // Switched off first, so the early return for null leaves Reset disabled.
    setEnableReset(false);
    mImageAttributes = NSRef<SCImageProcessingAttributes*>(attributes);
    if (attributes == nullptr) {
        return;
    }
    for (CFStringRef key : kObservedKeys) {
        NSAddObserver(attributes, this, key, NSKeyValueObservingOptionNew, nullptr);
    }
    // The observers are registered for later changes only, without the initial option, so the
    // present values have to be loaded here by hand.
    showValues();
    recomputeReset();
}

// The key and the change dictionary are ignored: each notification leads to a full refresh from
// the attributes.
void SCColorAdjustWindowController::observeValueForKeyPath(CFStringRef, id, CFDictionaryRef, void*) {
    showValues();
    recomputeReset();
}

void SCColorAdjustWindowController::cleanUpProperties() {
    mIsColorAdjustOn = false;
    if (mImageAttributes) {
        for (CFStringRef key : kObservedKeys) {
            NSRemoveObserver(mImageAttributes, this, key);
        }
    }
}

void SCColorAdjustWindowController::endColorAdjust() {
    cleanUpProperties();
}

// Only folds the box. The attributes stay set and observed; endColorAdjust is what removes the
// observers.
void SCColorAdjustWindowController::done(NSObject*) {
    if (mAdjustView->isExpanded()) {
        mAdjustView->collapse();
    }
}

// The sender is matched by identity against the slider fields, so one action serves all six. A
// sender that is not a slider, or is none of these, changes nothing.
void SCColorAdjustWindowController::sliderMoved(NSObject* sender) {
    SCImageProcessingAttributes* a = mImageAttributes;
    auto* slider = NSObjectCast<NSSlider>(NSId(sender));
    if (a == nullptr || slider == nullptr) {
        return;
    }
    NSRef<CFNumberRef> value = Number(slider->floatValue());
    if (slider == mExposureSettingSlider.get()) {
        a->setExposureValue(value);
    } else if (slider == mBrightnessSettingSlider.get()) {
        a->setBrightnessValue(value);
    } else if (slider == mContrastSettingSlider.get()) {
        a->setContrastValue(value);
    } else if (slider == mSaturationSettingSlider.get()) {
        a->setSaturationValue(value);
    } else if (slider == mTempratureSettingSlider.get()) {
        a->setTempratureValue(value);
    } else if (slider == mTintSettingSlider.get()) {
        a->setTintValue(value);
    }
}

void SCColorAdjustWindowController::resetAll(NSObject*) {
    SCImageProcessingAttributes* a = mImageAttributes;
    if (a == nullptr) {
        return;
    }
    // A freshly allocated attributes object supplies the neutral values, so they are not repeated
    // here as numbers.
    NSRef<SCImageProcessingAttributes*> neutral =
        NSRef<SCImageProcessingAttributes*>::adopt(SCImageProcessingAttributes::alloc());
    // Each value is written back only if its adjustment applies, which leaves the others
    // untouched.
    if (a->shouldApplyExposure()) {
        a->setExposureValue(neutral->exposureValue());
    }
    if (a->shouldApplyBrightness()) {
        a->setBrightnessValue(neutral->brightnessValue());
    }
    if (a->shouldApplyContrast()) {
        a->setContrastValue(neutral->contrastValue());
    }
    if (a->shouldApplySaturation()) {
        a->setSaturationValue(neutral->saturationValue());
    }
    if (a->shouldApplyTemprature()) {
        a->setTempratureValue(neutral->tempratureValue());
    }
    if (a->shouldApplyTint()) {
        a->setTintValue(neutral->tintValue());
    }
}
