#pragma once
// The right side of the scan window: the edit pane (a stack of collapsible boxes: colour adjust,
// straighten, crop and, for items scanned as three-dimensional objects, remove background; at most
// one open at a time, each telling the scan window controller which tool to start or end) and the
// info pane (the selected item's image properties and its description). The pane controller opens,
// switches and closes them and narrows the scan view to make room.
//
// Messages to the delegate (the scan window controller), each sent only when it answers it:
// processStaightenOperation, processAdjustOperation, processCropOperation,
// processRemoveBackgroundOperation, updateWindowDirtyState.

#include <appkit/NSControls.h>
#include <appkit/NSKeyValueObserving.h>
#include <appkit/NSView.h>
#include <foundation/NSNotificationCenter.h>
#include <scandesk/SCCollapsibleBox.h>
#include <scandesk/SCImageProperties.h>

// The panes' backgrounds: a vertical gradient with a line along the left edge.
class SCSideBarEditView : public NSView {
    QV_OBJECT_CLASS(SCSideBarEditView)
public:
    SCSideBarEditView* initWithFrame(NSRect frame);
};

class SCSideBarInfoView : public NSView {
    QV_OBJECT_CLASS(SCSideBarInfoView)
public:
    SCSideBarInfoView* initWithFrame(NSRect frame);
};

class SCSideBarEditController : public NSObject {
    QV_OBJECT_CLASS(SCSideBarEditController)
public:
    // "SideBarEdit": the pane with its boxes, laid out and every box collapsed.
    SCSideBarEditController* initWithHeight(double height);
    NSView* view() const { return mView; }
    NSObject* delegate() const { return mDelegate; }
    void setDelegate(NSObject* delegate) { mDelegate = delegate; }

    void awakeFromNib();
    void performCheckForExtractView();
    void showExtractView();
    void hideExtractView();
    void startAnimationForView(NSObject* box);
    void collapseAnyExpandedSubView();
    void addTrackingAreaForMouseEvents();
    void toggleStateOfView(SCCollapsibleBox* box);
    void animateViewAndSiblings(NSView* view, NSRect target);

    SCCollapsibleBox* adjustBox() const;
    SCCollapsibleBox* straightenBox() const;
    SCCollapsibleBox* cropBox() const;
    SCCollapsibleBox* extractBox() const;

private:
    void tellTool(SCCollapsibleBox* box);

    NSRef<NSView*> mView;
    NSObject* mDelegate = nullptr; // not owned
};

class SCSideBarInfoController : public NSObject, public NSTextFieldEditingDelegate {
    QV_OBJECT_CLASS(SCSideBarInfoController)
public:
    // "SideBarInfo".
    SCSideBarInfoController* initWithHeight(double height);
    NSView* view() const { return mView; }
    NSObject* delegate() const { return mDelegate; }
    void setDelegate(NSObject* delegate) { mDelegate = delegate; }
    SCImageProperties* imageProperties() const { return mImageProperties; }
    void setImageProperties(SCImageProperties* properties);
    bool enableDescriptiveTextField() const { return mEnableDescriptiveTextField; }
    void setEnableDescriptiveTextField(bool enable);
    NSTextField* descriptionField() const { return mDescriptionField; }
    // The info rows as shown: title, uncompressed size, dimensions, resolution, mode.
    NSTextField* infoField(int row) const { return mInfoFields[row]; }

    void updateDescriptionField();
    void updateDescriptionFieldWithString(CFStringRef text);
    void controlTextDidEndEditing(NSNotification* note);
    bool controlTextViewDoCommandBySelector(NSTextField*, SEL) override { return false; }
    bool controlDidFailToFormatString(NSTextField*, CFStringRef, CFStringRef) override { return true; }

private:
    void awakeFromNib();
    void showProperties();

    NSRef<NSView*> mView;
    NSRef<SCImageProperties*> mImageProperties;
    NSRef<CFStringRef> mDescriptionTooltip, mUncompressedTitle, mSizeTitle, mDimenstionsTitle,
        mResolutionTitle, mModeTitle, mItemPropertiesTitle;
    bool mEnableDescriptiveTextField = false;
    NSRef<NSTextField*> mDescriptionField;
    NSRef<NSTextField*> mInfoFields[5];
    NSObject* mDelegate = nullptr; // not owned
};

class SCRightSideBarPaneController : public NSObject, public NSKeyValueObserver {
    QV_OBJECT_CLASS(SCRightSideBarPaneController)
public:
    SCRightSideBarPaneController* init();
    // The scan area left of the side bar (its superview holds the panes).
    void setScanView(NSView* view) { mScanView = NSRef<NSView*>(view); }
    NSView* scanView() const { return mScanView; }
    void setDelegate(NSObject* delegate) { mDelegate = delegate; }
    NSInteger sideBarState() const { return mSideBarState; }
    SCSideBarInfoController* infoController() const { return mSideBarInfoController; }
    SCSideBarEditController* editController() const { return mSideBarEditController; }

    void toggleEditPane(NSObject* sender);
    void toggleInfoPane(NSObject* sender);
    void showViewInSideBarPane(NSView* pane);
    void hideViewInSideBarPane(NSView* pane);
    void observeValueForKeyPath(CFStringRef keyPath, id object, CFDictionaryRef change,
                                void* context) override;

private:
    void makeEditController();
    void makeInfoController();

    NSRef<SCSideBarInfoController*> mSideBarInfoController;
    NSRef<SCSideBarEditController*> mSideBarEditController;
    NSRef<NSView*> mScanView;
    NSInteger mSideBarState = 0;
    NSObject* mDelegate = nullptr; // not owned
};
