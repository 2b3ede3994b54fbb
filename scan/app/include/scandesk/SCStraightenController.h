/*
 * Ties two controls, a slider and a check box, to an editing-attributes object that can be swapped
 * while the pane stays. User input enters through sliderMoved and scaleToFitClicked; changes made
 * elsewhere to the attributes come back through observeValueForKeyPath. The constructor is
 * private, so callers share the instance that defaultStraightenController answers, and with it the
 * current attributes and delegate.
 */
#pragma once
// The straighten pane: an angle slider and a scale-to-fit check box over the selected item's
// editing attributes (one undoable straighten operation per change). One pane for the process.

#include <appkit/NSButton.h>
#include <appkit/NSKeyValueObserving.h>
#include <scandesk/SCCollapsibleBox.h>
#include <scandesk/SCImageEditingAttributes.h>

class SCStraightenController : public NSObject, public NSKeyValueObserver {
    QV_OBJECT_CLASS(SCStraightenController)
public:
    static SCStraightenController* defaultStraightenController(); // not owned
    // The range is symmetric, so 0, no turn, lies at its middle and the whole travel is 90
    // degrees.
    static constexpr double kMaximumAngle = 45;                   // the slider runs from -45 to 45

    NSObject* delegate() const { return mDelegate; }
    // The NSRef holds a counted reference, so the delegate stays alive until another one, or null,
    // replaces it.
    void setDelegate(NSObject* delegate) { mDelegate = NSRef<NSObject*>(delegate); }
    SCImageEditingAttributes* imageEditingAttributes() const { return mImageEditingAttributes; }
    void setImageEditingAttributes(SCImageEditingAttributes* attributes);
    // Borrowed, like the other getters' results: a caller that keeps one must retain it.
    SCCollapsibleBox* straightenView() const { return mStraightenView; }
    CFStringRef straightenTitleTooltip() const { return mStraightenTitleTooltip; }
    CFStringRef angleTooltip() const { return mAngleTooltip; }
    CFStringRef scaleToFitTooltip() const { return mScaleToFitTooltip; }

    void done(NSObject* sender);
    void exitStraightenMode(NSObject* sender);
    void sliderMoved(NSObject* sender);
    void scaleToFitClicked(NSObject* sender);
    void observeValueForKeyPath(CFStringRef keyPath, id object, CFDictionaryRef change,
                                void* context) override;

    NSSlider* straightenSlider() const { return mStraightenSlider; }
    NSButton* scaleToFitBox() const { return mScaleToFitBox; }
    NSButton* closeButton() const { return mStraightenCloseButton; }

private:
    SCStraightenController();
    void loadNib();
    void showValues();

    NSRef<NSObject*> mDelegate;
    NSRef<SCImageEditingAttributes*> mImageEditingAttributes;
    NSRef<SCCollapsibleBox*> mStraightenView;
    NSRef<CFStringRef> mStraightenTitleTooltip, mAngleTooltip, mScaleToFitTooltip;
    NSRef<NSSlider*> mStraightenSlider;
    NSRef<NSButton*> mStraightenCloseButton;
    NSRef<NSButton*> mScaleToFitBox;
};
