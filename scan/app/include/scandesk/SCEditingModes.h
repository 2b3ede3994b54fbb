#pragma once
// The scan window's selection and editing modes: it follows the scanned-items list's selection
// (observing the selected item's settings), renders the selected item for the canvas, and runs the
// four tools of the canvas: crop, straighten, colour adjustment and background removal, at most one
// at a time. Every change to an item's settings marks the window edited; where the item's record
// changes, the autosave cache gets it. The scan window controller owns one, forwards the side bar's
// and the panes' messages to it and answers what it asks through SCEditingModesWindow.

#include <scandesk/SCCanvas.h>
#include <scandesk/SCRightSideBarPaneController.h>
#include <scandesk/SCScanDocument.h>

#include <appkit/NSArrayController.h>
#include <appkit/NSKeyValueObserving.h>

// What the modes ask of the scan window.
class SCEditingModesWindow {
public:
    virtual SCCanvas* canvas() = 0;
    // The scanned-items list: arranged object 0 is the caption row, the items follow.
    virtual NSArrayController* itemsController() = 0;
    virtual SCRightSideBarPaneController* sideBarController() = 0;
    virtual void setDocumentEdited(bool edited) = 0;
    // The zoom slider.
    virtual bool isZoomAtMinimum() { return true; }
    virtual void setZoomToMinimum() {} // the slider to its minimum, and the zoom applied
    virtual void enableFooterButtons() {}
    virtual void disableFooterButtons() {}
    // The editing segments (0 straighten, 1 crop, 2 adjust) and their image names.
    virtual void setSegmentImage(NSInteger segment, CFStringRef imageName) {
        (void)segment;
        (void)imageName;
    }
    enum FooterButton { kRotateButton, kEditButton, kInfoButton, kSendButton };
    virtual void setButtonHighlighted(FooterButton button, bool highlighted) {
        (void)button;
        (void)highlighted;
    }
    // The canvas's grey from the defaults "CanvasBackgroundColorFactor".
    virtual void changeCanvasBackgroundColorFactor(double factor) { (void)factor; }
    // The thumbnail table reloads its rows.
    virtual void reloadThumbnails() {}

protected:
    ~SCEditingModesWindow() = default;
};

class SCEditingModes : public NSObject, public NSKeyValueObserver {
    QV_OBJECT_CLASS(SCEditingModes)
public:
    SCEditingModes();
    // With observeSelection the modes, the canvas and the side bar observe the list's selection (what
    // the window's awakeFromNib does); a window that registers them itself forwards its own
    // selection notices to observeValueForKeyPath.
    SCEditingModes* initWithWindow(SCEditingModesWindow* window, bool observeSelection = true); // not owned
    void stopObserving(); // before the window goes away
    // The selected item is let go (the list was emptied).
    void clearSelectedItem() { stopObservingItem(); }

    SCScanDocument* selectedItem() const { return mScanDocument; }
    bool isCorppingOn() const { return mIsCroppingOn; }
    void setIsCorppingOn(bool on);
    bool isStraightenModeActive() const { return mIsStraightenModeActive; }
    bool isColorAdjustOn() const;
    int cropOption() const { return mCropOption; }

    void observeValueForKeyPath(CFStringRef keyPath, id object, CFDictionaryRef change,
                                void* context) override;

    // The image the canvas shows for an item: its whole page (YES) or the item as edited.
    NSRef<SCImage*> processedImageForScanDocument(SCScanDocument* item, bool isOriginalImage);
    bool isSelectedItemIsAutoCropedImage() const;
    void resetImageEditing();

    // ---- side bar ----
    void showEditPanel();
    void hideSidebarPanel();
    void performEditClick();
    void performInfoClick();
    void itemInfoMenuItemClicked(id sender);
    void cropMenuItemClicked(id sender);
    void adjustMenuItemClicked(id sender);
    void straightenMenuItemClicked(id sender);
    void extractMenuItemClicked(id sender);

    // ---- crop ----
    void processCropOperation();
    void performCropProcesss(id sender);
    void cropImage(id sender);
    void cancelCrop(id sender);
    void resetImage(id sender);
    void shouldEnableCropApplyButton(bool enable);

    // ---- straighten ----
    void processStaightenOperation();
    void doInitialStraightenSettings();
    void exitStraightenMode();
    void resetStraightenMode();

    // ---- colour adjustment ----
    void processAdjustOperation();
    void colorAdjustWindowDidClose(id sender);

    // ---- background removal ----
    void processRemoveBackgroundOperation();
    SCScanDocument* scanDocumentContainingAttribute(SCImageProcessingAttributes* attributes);
    void performRemoveBackgroundOperationForDocument(SCScanDocument* document);
    // What the editing host is told when an item's background removal was switched.
    void performRemoveBackgroundOperationForAttributes(SCImageProcessingAttributes* attributes);

    // The delayed reload of the thumbnails (0.5 s after the last change).
    void reloadThumbnails();

protected:
    ~SCEditingModes() override;

private:
    void canvasBackgroundForSideBar();
    void observeItem(SCScanDocument* item);
    void stopObservingItem();
    void selectionChanged();
    void afterChange(bool selectionChange);
    void showEditedItem(SCScanDocument* item);
    void scheduleThumbnailReload(SCScanDocument* item);
    void saveRecord(SCScanDocument* item);
    void togglePane(SCCollapsibleBox* box);

    SCEditingModesWindow* mWindow = nullptr;
    NSRef<SCScanDocument*> mScanDocument;
    bool mIsCroppingOn = false;
    bool mIsStraightenModeActive = false;
    int mCropOption = 1;
    bool mObserving = false;
};
