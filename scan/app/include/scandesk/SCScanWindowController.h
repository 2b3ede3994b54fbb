#pragma once
// The controller of the scan window: the road of a scan from the preset sheet to the end of the job
// (pages become items of the list; the job's status decides what follows), the window's layout
// (split view, zoom, banners, bottom bar), the commands on the items and the window's edited state.
// Saving, printing and the editing modes live in files of their own (SCScanWindowSaving.cpp,
// SCScanWindowEditing.cpp).
//
// During a scan it is the capture framework's host: its delegate for the job callbacks
// (didBeginScanJob:, didEndPageScan:, didEndScanJob:), its device-update delegate
// (didChangeDeviceModalName:deviceName:) and its window controller (presetController, bannerImage,
// frameSizeDidChange:). All of it runs on the main thread except initiateScan, which runs on a
// detached thread of its own and blocks inside the framework.

#include <scandesk/SCCanvas.h>
#include <scandesk/SCEditingHost.h>
#include <scandesk/SCEditingModes.h>
#include <scandesk/SCSavePrintController.h>
#include <scandesk/SCScanDocument.h>
#include <scandesk/SCScanWindow.h>
#include <scandesk/SCScanWindowLink.h>
#include <scandesk/SCScanWindowParts.h>

#include <appkit/AppKit.h>
#include <capturekit/SCHostContract.h>

#include <array>
#include <atomic>

class SCScanUIController;
class SCPresetController;
class SCRightSideBarPaneController;
class SCBanner;
struct SCScanJobPages;

// List modes of a scan.
enum SCScanDocListMode : int { SCScanDocListNone = 0, SCScanDocListAdd = 1, SCScanDocListNew = 2 };
// What a delete command deletes.
enum SCDeleteScanDocMode : int { SCDeleteAllItems = 0, SCDeleteSelectedItems = 1 };

// Menu item tags the window validates and the rotate command reads.
enum : NSInteger {
    SCTagRotateLeftSegment = 6,
    SCTagRotateRightSegment = 7,
    SCTagRotateLeft = 11,
    SCTagRotateRight = 12,
    SCTagSelectionCommand = 13,
    SCTagRotateAllLeft = 16,
    SCTagRotateAllRight = 17,
};

class SCScanWindowController : public NSObject,
                               public NSKeyValueCoding,
                               public NSKeyValueObserver,
                               public NSSplitViewDelegate,
                               public SCCanvasController,
                               public SCEditingHost,
                               public SCScanWindowLink,
                               public SCEditingModesWindow,
                               public SCSavePrintWindow {
    QV_OBJECT_CLASS(SCScanWindowController)
public:
    // The class initialiser's work: registers "CanvasBackgroundColorFactor" = 50.
    static void initialize();

    SCScanWindowController* init();
    // Builds the window (the main window description) and wakes the controller up.
    void loadWindow();
    void awakeFromNib();

    // ---- views ----
    SCScanWindow* window() const { return mScanWindow; }
    NSView* windowFooter() const { return mWindowFooter; }
    SCSplitView* splitView() const { return mScanPreviewSplitView; }
    SCCanvas* canvasView() const { return mCanvasView; }
    SCScrollView* canvasEnclosingView() const { return mCanvasEnclosingView; }
    NSSlider* zoomSlider() const { return mZoomSlider; }
    NSButton* zoomInButton() const { return mZoomInButton; }
    NSButton* zoomOutButton() const { return mZoomOutButton; }
    SCCanvasAuxillaryView* scanDrawingView() const { return mScanDrawingView; }
    NSView* defaultBanner() const { return mDefaultBanner; }
    NSView* scanCompleteBanner() const { return mScanCompleteBanner; }
    SCBottomBarButton* button(SCBottomBarButtonKind kind) const {
        return mButtons[static_cast<size_t>(kind)].button;
    }
    NSPanel* summaryDescriptionPanel() const { return mSummaryDescriptionPanel; }
    NSTextField* descriptionTextField() const { return mDescriptionTextField; }
    NSButton* descriptionApplyButton() const { return mDescriptionApplyButton; }

    // ---- the list ----
    // The rows: arranged object 0 is the caption row, the items (SCScanDocument) follow.
    NSArrayController* scannedImageListController() const { return mScannedImageListController; }
    SCScannedItemsList* scannedImageListTVController() const { return mList; }
    // The items in list order (autoreleased; without the caption row).
    CFArrayRef scanDocuments() const;
    // The list has items (a row besides the caption).
    bool listHasItems() const;
    bool hasSelection() const;
    // The first selected item, or null.
    SCScanDocument* firstSelectedDocument() const;
    SCScanDocument* selectedScanDocument() const { return mScanDocument; }

    // ---- controllers ----
    SCScanUIController* scanCaptureController() const { return mScanCaptureController; }
    SCPresetController* presetController() const { return mPresetController; }
    SCRightSideBarPaneController* rightSideBarPaneController() const { return mRightSideBarPaneController; }

    // ---- scan start (user side) ----
    void addNewItem(id sender);
    void scanNewItem(id sender);
    void scanButtonClicked(id sender);
    void frameSizeDidChange(id frame);
    void scanContinueSheetDidEnd(NSWindow* sheet, CFNumberRef returnValue, void* contextInfo);
    void scanDocument(id sender);
    void updatedScanList();
    void scanNextItemButtonClicked(id sender);
    void doneButtonClicked(id sender);
    void displayMessage(CFStringRef deviceName);
    void updateTitleAndDeviceIcon();

    // ---- capture framework callbacks (main thread) ----
    void didBeginScanJob(id info);
    void didBeginPageScan(id info);
    void didEndPageScan(id pageItem);
    void didEndScanJob(id jobEnd);
    void didChangeDeviceModalNameDeviceName(CFStringRef modelName, CFStringRef deviceName);
    NSImage* bannerImage() const { return mBannerImage; }
    void setBannerImage(NSImage* image) { mBannerImage = image; }

    // ---- the scan thread and the job's end ----
    void initiateScan();
    void refreshCanvas();
    void handleFlatbedCompletion();
    // The completion alert: answers 1000 for its first button (scan the next item).
    NSInteger displayScanCompletionDialog();
    // Back pages of an assisted two-sided job: every item of the page goes in, kept together, at the
    // page's place among the fronts.
    void rearrangeImageListForScanDocuments(CFArrayRef documents);
    // The arranged position a back page goes to (T total, N fronts, P the page's insertion index).
    static NSInteger backPageInsertionPosition(long long T, long long N, long long P);

    // ---- scan job state ----
    int scanJobStatus() const { return mScanJobStatus; }
    void setScanJobStatus(int status) { mScanJobStatus = status; }
    long long totalImageCount() const { return mTotalImageCount; }
    long long scanPageCount() const { return mScanPageCount; }
    long long pageInsertionIndex() const { return mPageInsertionIndex; }
    bool isScanInProgress() const { return mIsScanInProgress; }
    // A scan thread is running (from its start until it has handed back the framework's delegate).
    bool isScanThreadRunning() const { return mScanThreadsRunning.load() > 0; }
    int scanDocListMode() const { return eScanDocList; }
    void setScanDocListMode(int mode) { eScanDocList = mode; }
    CFStringRef deviceModelName() const { return mDeviceModelName; }
    CFStringRef deviceName() const { return mDeviceName; }

    // ---- layout, key state and bottom bar ----
    // Places the split view over the bottom bar for the window's size.
    void layoutFooter();
    void windowDidResignKey(id note);
    void windowDidBecomeKey(id note);
    void updateRotateImage();
    void toggleRotateImage();
    void disableFooterButtons() override;
    void enableFooterButtons() override;
    bool enableBottomBarButtons() const { return mEnableBottomBarButtons; }
    void performAddClick();
    void performRemoveClick(id event);
    void performRotateClick(id event);
    void performBatchClick(id sender);
    void performSendClick();
    void showBatchWindow();
    void showSendWindow();
    void hideBatchWindow();
    void hideSendWindow() override;
    void disableAllItems();
    void enableAllItems();
    void hideBanner();
    void showScanCompleteBanner();
    void showDefaultBanner() override;
    void changeCanvasBackgroundColor(id factor);
    SCColor canvasBkgColor() override { return mCanvasBkgColor; }
    double zoomValue() const;
    void zoomCanvas(id sender);
    static NSPoint scrollPointAfterBoundsChangedFromTo(NSRect oldBounds, NSRect newBounds);
    void zoomInClicked(id sender);
    void zoomOutClicked(id sender);
    void zoomInCanvas(id sender);
    void zoomOutCanvas(id sender);
    void adjustCanvasBounds();
    // The texts and images the window shows (bound by the window's views).
    CFStringRef buttonTitle(SCBottomBarButtonKind kind) const {
        return mButtonTitles[static_cast<size_t>(kind)];
    }
    CFStringRef zoomButtonTitle() const { return mZoomButtonTitle; }
    CFStringRef buttonToolTip(SCBottomBarButtonKind kind) const {
        return mButtonTooltips[static_cast<size_t>(kind)];
    }
    CFStringRef zoomToolTip() const { return mZoomButtonTooltip; }
    // The name of the image the button shows now ("BB_Add", "BB_Add_D", ...).
    CFStringRef buttonImageName(SCBottomBarButtonKind kind) const {
        return mButtonImageNames[static_cast<size_t>(kind)];
    }
    CFStringRef beginBannerTitle() const { return mBeginBannerTitle; }
    CFStringRef scanCompleteBannerTitle() const { return mScanCompleteBannerTitle; }

    // Split view (the delegate's answers).
    double splitViewConstrainMinCoordinate(NSSplitView*, double proposedMinimum,
                                           NSInteger dividerIndex) override;
    double splitViewConstrainMaxCoordinate(NSSplitView*, double proposedMaximum,
                                           NSInteger dividerIndex) override;
    bool splitViewShouldCollapseSubviewForDoubleClickOnDividerAtIndex(NSSplitView*, NSView*,
                                                                      NSInteger) override;
    bool splitViewResizeSubviewsWithOldSize(NSSplitView* splitView, NSSize oldSize) override;
    void splitViewDidResizeSubviews(NSSplitView* splitView) override;

    // ---- item commands ----
    void rotateItemsRight(CFArrayRef items);
    void rotateItemsLeft(CFArrayRef items);
    void rotateImage(id sender);
    void rotateAllImagesToRight(id sender);
    void rotateAllImagesToLeft(id sender);
    void deleteSelectedItems(id sender);
    void deleteAllItems(id sender);
    void deleteAllImages(id sender);
    void sheetDidEndDelete(NSWindow* sheet, CFNumberRef returnCode, void* contextInfo);
    void deleteScanDocuments();
    void removeScanDocuments();
    void saveWarningSheetDidEnd(NSWindow* sheet, CFNumberRef returnCode, void* contextInfo);
    // The list, its temporary files and the cache are cleared; the window is not edited.
    void clearScanList();
    void assignDescriptionToAllItems(id sender);
    void setDescriptionToAll(id sender);
    void controlTextDidChange(id note);
    void applyDescriptionToAllItems(id sender);
    void cancelDescription(id sender);
    bool enableApplyButton() const { return mEnableApplyButton; }
    void setEnableApplyButton(bool enable);
    void openScanDocuments(CFArrayRef paths);
    void readErrorSheetDidEnd(NSWindow* sheet, CFNumberRef returnCode, void* contextInfo);
    // Files dropped on the window: as opened files.
    void filesDropped(CFArrayRef paths);

    // ---- document state ----
    bool isDocumentEdited() const override { return mIsDocumentEdited; }
    void setDocumentEdited(bool edited) override;
    void updateWindowDirtyState();
    void undoOperation(id note);
    void windowWillClose(id note);
    bool windowShouldClose(id sender);
    bool validateMenuItem(NSMenuItem* item);
    // The save state is the saving part's (SCScanWindowSaving.cpp).
    bool isScanDocSave() const { return mSavePrint->isScanDocSave(); }
    void setIsScanDocSave(bool saved) { mSavePrint->setIsScanDocSave(saved); }
    bool quitAfterSave() const { return mSavePrint->quitAfterSave(); }
    void setQuitAfterSave(bool quit) { mSavePrint->setQuitAfterSave(quit); }
    bool quitWithoutSaving() const { return mSavePrint->quitWithoutSaving(); }
    void setQuitWithoutSaving(bool quit) { mSavePrint->setQuitWithoutSaving(quit); }
    bool didSaveStart() const { return mSavePrint->didSaveStart(); }
    void setDidSaveStart(bool v) { mSavePrint->setDidSaveStart(v); }
    bool didSaveEnd() const { return mSavePrint->didSaveEnd(); }
    void setDidSaveEnd(bool v) { mSavePrint->setDidSaveEnd(v); }
    // The window is not edited, or quitting without saving was chosen.
    bool canTerminateApplication() const;
    // The crash-restore answers (the application delegate's sheet).
    void restoreToPreviousState();
    void cancelCrashRestore();

    // ---- saving, printing, sending (SCScanWindowSaving.cpp) ----
    void saveAs(id sender);
    void print(id sender);
    SCSavePrintController* savePrintController() const { return mSavePrint; }
    // The output manager's reports and the send pane's commands.
    void didBeginSave(id info);
    void didEndSave(CFDictionaryRef info);
    void didCancelSave(id info);
    void saveScannedImages(id sender);
    void printScannedImages(id sender);
    void sendScannedImagesToiPhoto(id sender);
    // What saving asks of the window (SCSavePrintWindow).
    NSWindow* mainWindow() override;
    CFArrayRef arrangedObjects() override;
    NSUndoManager* undoManager() override { return editingUndoManager(); }
    void resetImageEditing() override;
    void hideSidebarPanel() override;

    // ---- selection and editing modes (SCScanWindowEditing.cpp) ----
    SCImage* processedImageForScanDocumentIsOriginalImage(SCScanDocument* document, bool original);
    void performEditClick();
    void performInfoClick();
    void itemInfoMenuItemClicked(id sender);
    SCEditingModes* editingModes() const { return mEditingModes; }
    bool isCorppingOn() const { return mEditingModes->isCorppingOn(); }
    int cropOption() override { return mEditingModes->cropOption(); }
    void shouldEnableCropApplyButton(bool enable) override {
        mEditingModes->shouldEnableCropApplyButton(enable);
    }
    bool isSelectedItemIsAutoCropedImage() override {
        return mEditingModes->isSelectedItemIsAutoCropedImage();
    }
    void performRemoveBackgroundOperationForAttributes(SCImageProcessingAttributes* attributes) override;
    // The editing modes' menu commands.
    void cropMenuItemClicked(id sender);
    void adjustMenuItemClicked(id sender);
    void straightenMenuItemClicked(id sender);
    void extractMenuItemClicked(id sender);
    // What the editing modes ask of the window (SCEditingModesWindow).
    SCCanvas* canvas() override { return mCanvasView; }
    NSArrayController* itemsController() override { return mScannedImageListController; }
    SCRightSideBarPaneController* sideBarController() override { return mRightSideBarPaneController; }
    bool isZoomAtMinimum() override;
    void setZoomToMinimum() override;
    void setSegmentImage(NSInteger segment, CFStringRef imageName) override;
    void setButtonHighlighted(FooterButton button, bool highlighted) override;
    void changeCanvasBackgroundColorFactor(double factor) override;
    // The list's selection changed (and the observed attributes of the selected item).
    void observeValueForKeyPath(CFStringRef keyPath, id object, CFDictionaryRef change,
                                void* context) override;
    void selectionDidChange();

    // ---- what the editing views ask (SCCanvasController, SCEditingHost, SCScanWindowLink) ----
    double zoomFactor() override { return zoomValue(); }
    NSUndoManager* editingUndoManager() override;
    void updateScanDocumentInCache() override;
    NSObject* scanWindowController() override { return this; }
    NSUInteger selectedItemCount() override;
    bool selectedItem(NSUInteger index, SCSelectedItemFacts& facts) override;
    NSUInteger selectionIndex() override;
    NSUInteger arrangedObjectCount() override;

    id valueForKey(CFStringRef key) override;
    SCScanJobPages* jobPages() const { return mJobPages; }

protected:
    ~SCScanWindowController() override;

private:
    friend class SCScanWindowLayout;
    void buildWindow();
    void buildMenus();
    void setButtonImages(bool enabled);
    void selectLastRow();
    void placePreviewOverCanvas();
    void startScanThread();
    void applyRotation(CFArrayRef items, bool right);
    CFArrayRef selectedDocuments() const; // autoreleased
    void reloadThumbnails() override;
    void showDescriptionFieldState();
    void attachSelectedDocument(SCScanDocument* document);

    // views
    NSRef<SCScanWindow*> mScanWindow;
    NSRef<NSView*> mWindowFooter;
    NSRef<SCSplitView*> mScanPreviewSplitView;
    NSRef<NSView*> mListPane;
    NSRef<NSView*> mCanvasPane;
    NSRef<SCCanvas*> mCanvasView;
    NSRef<SCScrollView*> mCanvasEnclosingView;
    NSRef<NSSlider*> mZoomSlider;
    NSRef<NSButton*> mZoomInButton;
    NSRef<NSButton*> mZoomOutButton;
    NSRef<NSTextField*> mZoomLabel;
    NSRef<NSPanel*> mSummaryDescriptionPanel;
    NSRef<NSTextField*> mDescriptionTextField;
    NSRef<NSButton*> mDescriptionApplyButton;
    NSRef<NSView*> mDefaultBanner;
    NSRef<NSView*> mScanCompleteBanner;
    std::array<SCBottomBarButtonMade, 7> mButtons{};
    NSRef<SCCanvasAuxillaryView*> mScanDrawingView;

    // list
    NSRef<NSArrayController*> mScannedImageListController;
    NSRef<NSObject*> mListObject; // owns mList
    SCScannedItemsList* mList = nullptr;

    // controllers
    NSRef<SCScanUIController*> mScanCaptureController;
    NSRef<SCPresetController*> mPresetController;
    NSRef<SCRightSideBarPaneController*> mRightSideBarPaneController;
    NSRef<NSWindow*> mBatchAttachedWindow;
    NSRef<NSWindow*> mSendAttachedWindow;
    NSRef<NSObject*> mBatchMenuController; // the panes' tables and their rows (made on first use)
    NSRef<NSObject*> mSendMenuController;

    // selection
    NSRef<SCScanDocument*> mScanDocument;

    // device
    NSRef<CFStringRef> mDeviceModelName;
    NSRef<CFStringRef> mDeviceName;

    // scan job
    int mScanJobStatus = SCScanJobStatusIdle;
    long long mTotalImageCount = 0;
    long long mScanPageCount = 0;
    long long mPageInsertionIndex = 0;
    bool mIsScanInProgress = false;
    int eScanDocList = SCScanDocListNone;
    double mScanPercentageDoneValue = 100.0;
    id mRememberedCaptureDelegate = nullptr; // the framework's delegate before a scan (retained)
    std::atomic<int> mScanThreadsRunning{0}; // the next item's scan can start before the last thread ends
    int mScansHoldingDelegate = 0;           // main thread: scans that made this the framework's delegate

    // document state; the save state is the saving part's
    bool mIsDocumentEdited = false;
    NSRef<SCSavePrintController*> mSavePrint;

    // editing state: the editing modes'
    NSRef<SCEditingModes*> mEditingModes;
    bool mEnableApplyButton = false;
    int eDeleteScanDoc = SCDeleteSelectedItems;
    bool mEnableBottomBarButtons = false;

    // texts and images
    SCColor mCanvasBkgColor = SCColor::grey(50.0 / 256);
    SCColor mFooterTextColor = SCColor::grey(0.33);
    NSRef<NSImage*> mBannerImage;
    NSRef<CFStringRef> mBeginBannerTitle, mBeginBannerMessage;
    NSRef<CFStringRef> mScanCompleteBannerTitle, mScanCompleteBannerMessage;
    std::array<NSRef<CFStringRef>, 7> mButtonTitles;
    std::array<NSRef<CFStringRef>, 7> mButtonTooltips;
    std::array<NSRef<CFStringRef>, 7> mButtonImageNames;
    NSRef<CFStringRef> mZoomButtonTitle, mZoomButtonTooltip;
    bool mThumbnailReloadPending = false;
    SCScanJobPages* mJobPages = nullptr; // owned: the current job's pages, for two-sided interleaving
};
