/*
 * Links one check box to the processing attributes of whichever item is current. Clicks come in
 * through removeBackgroundClicked, and key-value notices come in through observeValueForKeyPath.
 * Because the instance is shared, the attributes must be set before a click can act on an item.
 */
#pragma once
// The remove-background pane, shown for items scanned as three-dimensional objects: its check box
// sets the item's background-removal state with undo. One pane for the process.

#include <appkit/NSButton.h>
#include <appkit/NSKeyValueObserving.h>
#include <scandesk/SCCollapsibleBox.h>
#include <scandesk/SCImageProcessingAttributes.h>

class SCExtractController : public NSObject, public NSKeyValueObserver {
    QV_OBJECT_CLASS(SCExtractController)
public:
    static SCExtractController* defaultExtractController(); // not owned

    NSObject* delegate() const { return mDelegate; }
    void setDelegate(NSObject* delegate) { mDelegate = NSRef<NSObject*>(delegate); }
    SCCollapsibleBox* extractView() const { return mExtractView; }
    SCImageProcessingAttributes* imageAttributes() const { return mImageAttributes; }
    // Call this on each change of item: the shared pane keeps the last attributes it was given, so
    // a later click would otherwise concern the previous item.
    void setImageAttributes(SCImageProcessingAttributes* attributes);
    CFStringRef extractTitleTooltip() const { return mExtractTitleTooltip; }
    CFStringRef removeBackgroundTooltip() const { return mRemoveBackgroundTooltip; }

    void removeBackgroundClicked(NSObject* sender);
    void doneClicked(NSObject* sender);
    // An undo or redo changes the removal state without a click, so notices are needed besides the
    // button actions.
    void observeValueForKeyPath(CFStringRef keyPath, id object, CFDictionaryRef change,
                                void* context) override;

    NSButton* removeBackgroundBox() const { return mRemoveBackgroundBox; }
    NSButton* doneButton() const { return mDoneButton; }

private:
    // Private, so that other code goes through defaultExtractController.
    SCExtractController();
    void loadNib();

    NSRef<NSObject*> mDelegate;
    NSRef<SCCollapsibleBox*> mExtractView;
    NSRef<SCImageProcessingAttributes*> mImageAttributes;
    NSRef<CFStringRef> mExtractTitleTooltip, mRemoveBackgroundTooltip;
    NSRef<NSButton*> mRemoveBackgroundBox, mDoneButton;
};
