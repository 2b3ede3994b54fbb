#pragma once
// The preferences window's appearance pane: the rotate button's direction (user default
// "SelectedRotationTag": 0 left, 1 right) and the canvas's grey level. The scan window controller
// hears updateRotateImage and changeCanvasBackgroundColor: (a number), when it answers them.

#include <appkit/NSButton.h>
#include <appkit/NSControls.h>

class SCAppearanceController : public NSObject {
    QV_OBJECT_CLASS(SCAppearanceController)
public:
    SCAppearanceController* init();
    void awakeFromNib();
    NSView* view() const { return mView; }
    void setScanWindowController(NSObject* controller) { mScanWindowController = controller; }

    NSInteger rotationDirectionTag() const { return mRotationDirectionTag; }
    void setRotationDirectionTag(NSInteger tag);
    void leftRotationButtonClicked(NSObject* sender);
    void rightRotationButtonClicked(NSObject* sender);
    void setBackgroundColor(NSObject* sender);
    CFStringRef rotateRightImageTooltip() const { return mRotateRightImageTooltip; }
    CFStringRef rotateLeftImageTooltip() const { return mRotateLeftImageTooltip; }

    NSButton* leftButton() const { return mLeftButton; }
    NSButton* rightButton() const { return mRightButton; }
    NSSlider* greySlider() const { return mGreySlider; }

private:
    void loadNib();

    NSRef<CFStringRef> mRotateRightImageTooltip, mRotateLeftImageTooltip;
    NSInteger mRotationDirectionTag = 0;
    NSRef<NSView*> mView;
    NSRef<NSButton*> mLeftButton, mRightButton;
    NSRef<NSSlider*> mGreySlider;
    NSObject* mScanWindowController = nullptr; // not owned
};
