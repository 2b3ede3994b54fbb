#pragma once
// The colour adjust pane: six sliders (exposure, brightness, contrast, saturation, temperature,
// tint) over the selected item's colour settings, and a reset control enabled while any of them is
// applied. One pane for the process.

#include <appkit/NSButton.h>
#include <appkit/NSKeyValueObserving.h>
#include <scandesk/SCCollapsibleBox.h>
#include <scandesk/SCImageProcessingAttributes.h>

class SCColorAdjustWindowController : public NSObject, public NSKeyValueObserver {
    QV_OBJECT_CLASS(SCColorAdjustWindowController)
public:
    static SCColorAdjustWindowController* defaultColorAdjustController(); // not owned

    SCCollapsibleBox* adjustView() const { return mAdjustView; }
    CFStringRef adjustTitleTooltip() const { return mAdjustTitleTooltip; }
    SCImageProcessingAttributes* imageAttributes() const { return mImageAttributes; }
    void setImageAttributes(SCImageProcessingAttributes* attributes);
    NSObject* delegate() const { return mDelegate; }
    void setDelegate(NSObject* delegate) { mDelegate = delegate; }
    bool isColorAdjustOn() const { return mIsColorAdjustOn; }
    void setIsColorAdjustOn(bool on) { mIsColorAdjustOn = on; }
    bool enableReset() const { return mEnableResetAll; }
    void setEnableReset(bool enable);

    void initProperties();
    void endColorAdjust();
    void done(NSObject* sender);
    // The reset control: every setting back to its neutral value (each an undo step).
    void resetAll(NSObject* sender);
    // A slider moved: its setting takes the value.
    void sliderMoved(NSObject* sender);

    void observeValueForKeyPath(CFStringRef keyPath, id object, CFDictionaryRef change,
                                void* context) override;

    NSSlider* exposureSlider() const { return mExposureSettingSlider; }
    NSSlider* brightnessSlider() const { return mBrightnessSettingSlider; }
    NSSlider* contrastSlider() const { return mContrastSettingSlider; }
    NSSlider* saturationSlider() const { return mSaturationSettingSlider; }
    NSSlider* temperatureSlider() const { return mTempratureSettingSlider; }
    NSSlider* tintSlider() const { return mTintSettingSlider; }
    NSButton* resetButton() const { return mResetButton; }
    NSButton* doneButton() const { return mDoneButton; }

private:
    SCColorAdjustWindowController();
    void loadNib();
    void awakeFromNib();
    void cleanUpProperties();
    void recomputeReset();
    void showValues();

    NSRef<SCCollapsibleBox*> mAdjustView;
    NSRef<CFStringRef> mAdjustTitleTooltip;
    NSRef<SCImageProcessingAttributes*> mImageAttributes;
    NSObject* mDelegate = nullptr; // not owned
    bool mIsColorAdjustOn = false;
    bool mEnableResetAll = false;
    NSRef<NSSlider*> mExposureSettingSlider, mContrastSettingSlider, mBrightnessSettingSlider,
        mSaturationSettingSlider, mTempratureSettingSlider, mTintSettingSlider;
    NSRef<NSButton*> mResetButton, mDoneButton;
};
