#pragma once
// A box of the edit side bar with a 36-point header at its top: a click on the header opens or
// closes it (through its animation delegate, the edit pane, which keeps one box open at a time).
// Collapsed, the box is its header alone and its content is hidden. Also the tint and temperature
// sliders with their gradient tracks.

#include <appkit/NSControls.h>
#include <appkit/NSView.h>

class SCCollapsibleBox : public NSView {
    QV_OBJECT_CLASS(SCCollapsibleBox)
public:
    static constexpr double kHeaderHeight = 36;

    SCCollapsibleBox* initWithFrame(NSRect frame);
    void initAddedProperties();
    void awakeFromNib();

    CFStringRef title() const { return mTitle; }
    void setTitle(CFStringRef title);
    bool isExpanded() const { return mIsExpanded; }
    void setIsExpanded(bool expanded);
    bool isMouseEntered() const { return mIsMouseEntered; }
    NSSize otherFrameSize() const { return mOtherFrameSize; }
    void setOtherFrameSize(NSSize size) { mOtherFrameSize = size; }
    NSObject* animationDelegate() const { return mAnimationDelegate; }
    void setAnimationDelegate(NSObject* delegate) { mAnimationDelegate = NSRef<NSObject*>(delegate); }

    // The fill: grey and opacity.
    double fillGrey() const { return mFillGrey; }
    double fillAlpha() const { return mFillAlpha; }
    void setFill(double grey, double alpha);
    void setIdleFill() { setFill(0.5, 0.2); }

    void addTrackingAreaForMouseEvents() { mTracking = true; }
    // In view coordinates (y upward); the widget's events come here.
    void mouseEntered();
    void mouseExited();
    void mouseDown();
    void mouseUp();
    // The header strip, where the pointer counts as over the header.
    NSRect headerRect() const;

    void expand();
    void collapse();

private:
    bool mIsExpanded = true;
    bool mIsMouseEntered = false;
    NSSize mOtherFrameSize{};
    NSRef<NSObject*> mAnimationDelegate;
    NSRef<CFStringRef> mTitle = NSRef<CFStringRef>(CFSTR(""));
    double mFillGrey = 0.5;
    double mFillAlpha = 0.2;
    bool mTracking = false;
};

// Sliders with a gradient track: tint from green to magenta, temperature from blue to yellow.
class HUDTintSlider : public NSSlider {
    QV_OBJECT_CLASS(HUDTintSlider)
public:
    HUDTintSlider* initWithFrame(NSRect frame);
};

class HUDTempSlider : public NSSlider {
    QV_OBJECT_CLASS(HUDTempSlider)
public:
    HUDTempSlider* initWithFrame(NSRect frame);
};
