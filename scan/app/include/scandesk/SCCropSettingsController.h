#pragma once
// The crop pane of the edit side bar: a size menu (the image's own proportions, a square, a custom
// width and height, or a fixed size in portrait or landscape), a check box that holds the chosen
// proportions, the custom size fields, the crop switch and the Apply, Reset and Cancel buttons. The
// pane turns the chosen size into an aspect ratio (width / height) and writes it, with the hold flag,
// into the selected item's processing attributes; it crops nothing itself.
//
// One pane for the process (defaultCropSettingsController). Its delegate (the scan window
// controller) is sent performCropProcesss: when it answers it.

#include <appkit/NSButton.h>
#include <appkit/NSControls.h>
#include <appkit/NSMenu.h>
#include <foundation/NSNotificationCenter.h>
#include <scandesk/SCCollapsibleBox.h>
#include <scandesk/SCImageEditingAttributes.h>
#include <scandesk/SCImageProcessingAttributes.h>

// Tags of the size menu's items.
enum : int32_t {
    SCCropSizeOriginal = 2000,
    SCCropSizeSquare = 2001,
    SCCropSizeCustom = 2002,
    SCCropSize4x6 = 2003,
    SCCropSize5x7 = 2004,
    SCCropSize8x10 = 2005,
    SCCropSizeLetter = 2006,
    SCCropSizeLegal = 2007,
    SCCropSize10x15 = 2008, // the proportions of 4 x 6
    SCCropSize13x18 = 2009, // of 5 x 7
    SCCropSize6x8 = 2010,
    SCCropSize20x25 = 2011, // of 8 x 10
    SCCropSizeA4 = 2012,
    SCCropSizeA5 = 2013,
    SCCropOrientationPortrait = 2014,
    SCCropOrientationLandscape = 2015,
};

// Digits only, at most maxDigitCount of them (4 after init).
class SCNumberFormatter : public NSFormatter {
    QV_OBJECT_CLASS(SCNumberFormatter)
public:
    SCNumberFormatter* init();
    long long maxDigitCount() const { return mMaximumDigit; }
    void setMaxDigitCount(long long count) { mMaximumDigit = count; }
    CFStringRef stringForObjectValue(id value) override;
    bool getObjectValue(id* value, CFStringRef string, CFStringRef* error) override;
    bool isPartialStringValid(CFStringRef partialString, CFStringRef* newString, CFStringRef* error) override;

private:
    NSRef<CFNumberRef> mInputValue;
    NSRef<CFStringRef> mReplacement;
    long long mMaximumDigit = 4;
};

class SCCropSettingsController : public NSObject, public NSTextFieldEditingDelegate {
    QV_OBJECT_CLASS(SCCropSettingsController)
public:
    // The one pane (made on first use, not owned by the caller).
    static SCCropSettingsController* defaultCropSettingsController();

    void initProperties();

    NSObject* delegate() const { return mDelegate; }
    void setDelegate(NSObject* delegate);
    void setImageProcessingAttributes(SCImageProcessingAttributes* attributes);
    SCImageProcessingAttributes* imageProcessingAttributes() const { return mImageProcessingAttributes; }
    void setImageEditingAttributes(SCImageEditingAttributes* attributes) {
        mImageEditingAttributes = attributes;
    }
    SCImageEditingAttributes* imageEditingAttributes() const { return mImageEditingAttributes; }
    NSSize currentImageSize() const { return mCurrentImageSize; }
    void setCurrentImageSize(NSSize size) { mCurrentImageSize = size; }
    bool imageSelectionChanged() const { return mImageSelectionChanged; }
    void setImageSelectionChanged(bool changed) { mImageSelectionChanged = changed; }
    bool isEnableConstrainControls() const { return mIsEnableConstrainControls; }
    void setIsEnableConstrainControls(bool enable) { mIsEnableConstrainControls = enable; }
    bool isCustomTextFieldEditing() const { return mIsCustomTextFeildEditing; }
    double aspectRatio() const { return mAspectRatio; }
    int32_t selectedCropSize() const { return mSelectedCropSize; }
    int32_t constrainType() const { return mConstrainType; }

    void updateCropSizeOnImageSelectionChange();
    void updateCropSizeOnImageRotation();
    void updateMenuItemWithImageSize(NSSize size);
    void selectOriginalCropImageSize();
    void uncheckConstrainValue();
    void shouldEnableApplyButton(bool flag);

    // Actions of the controls.
    void changeAspectRatio(NSObject* sender);
    void toggleConstrainState(NSObject* sender);
    void cropSwitchButtonClicked(NSObject* sender);

    // The custom fields' delegate.
    void controlTextDidBeginEditing(NSNotification* note);
    void controlTextDidEndEditing(NSNotification* note);
    bool controlTextViewDoCommandBySelector(NSTextField* control, SEL command) override;
    bool controlDidFailToFormatString(NSTextField* control, CFStringRef string, CFStringRef error) override;

    bool validateMenuItem(NSMenuItem* item);

    void updateCropSizeForConstraint(NSInteger tag);
    NSSize constraintSizeForLandscapeImage(NSSize size) const;
    void acceptsCustomSize(bool flag);
    void checkConstraintValue();
    void resetCustomSizeValues();

    // The pane's controls.
    SCCollapsibleBox* cropView() const { return mCropView; }
    NSPopUpButton* cropRectSelector() const { return mCropRectSelector; }
    NSButton* constraintMarker() const { return mCropConstraintMarker; }
    NSButton* applyButton() const { return mApplyButton; }
    NSButton* resetButton() const { return mResetButton; }
    NSButton* cancelButton() const { return mCropCancelButton; }
    NSButton* cropSwitch() const { return mCropSwitch; }
    NSView* auxillaryView() const { return mAuxillaryView; }
    NSTextField* customWidth() const { return mCustomWidth; }
    NSTextField* customHeight() const { return mCustomHeight; }
    NSMenu* metricUnitMenu() const { return mMetricUnitMenu; }
    NSMenu* usUnitMenu() const { return mUSUnitMenu; }
    CFStringRef cropTitleTooltip() const { return mCropTitleTooltip; }

    // The nib: builds the controls and connects them to the pane.
    void loadCropSettingsNib();

private:
    SCCropSettingsController();
    void awakeFromNib();
    void toggleStateOfView(NSView* view);
    void animateViewAndSiblings(NSView* view, NSRect target);
    void setOrientationChecks();
    NSMenuItem* itemWithTag(NSInteger tag) const;

    NSRef<NSPopUpButton*> mCropRectSelector;
    NSRef<NSButton*> mCropConstraintMarker;
    NSRef<NSButton*> mCropCancelButton;
    NSRef<NSButton*> mApplyButton;
    NSRef<NSView*> mAuxillaryView;
    NSRef<NSTextField*> mCustomWidth;
    NSRef<NSTextField*> mCustomHeight;
    NSRef<SCCollapsibleBox*> mCropView;
    NSRef<NSButton*> mResetButton;
    NSRef<NSButton*> mCropSwitch;
    NSRef<NSMenu*> mMetricUnitMenu;
    NSRef<NSMenu*> mUSUnitMenu;
    NSRef<CFStringRef> mUSOriginalFormat; // the US menu's first title, a format
    int32_t mConstrainType = 0;
    int32_t mSelectedCropSize = 0;
    NSRef<SCImageProcessingAttributes*> mImageProcessingAttributes;
    NSRef<NSObject*> mDelegate;
    NSRef<SCImageEditingAttributes*> mImageEditingAttributes;
    double mAspectRatio = 0;
    NSSize mCurrentImageSize{};
    bool mImageSelectionChanged = false;
    bool mIsEnableConstrainControls = true;
    NSRef<CFStringRef> mCropTitleTooltip, mOriginalOrSelectedItemTooltip, mConstrainTooltip;
    bool mIsCustomTextFeildEditing = false;
};
