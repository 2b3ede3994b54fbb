#pragma once
// The controller of the scan window: the road of a scan from the preset sheet to the end of the job
// (pages become items of the list; the job's status decides what follows) and the window's edited
// state, menu validation and close. Its parts stand on small interfaces of the window, which the
// controller answers: the layout (SCScanWindowLayout: views, split view, zoom, banners, bottom bar),
// the item commands (SCScanItemCommands), the editing modes (SCEditingModes) and saving and
// printing (SCSavePrintController). The window's menus and views send their commands here; the
// controller hands each to its part.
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
#include <scandesk/SCScanItemCommands.h>
#include <scandesk/SCScanWindow.h>
#include <scandesk/SCScanWindowLayout.h>
#include <scandesk/SCScanWindowLink.h>
#include <scandesk/SCScanWindowParts.h>
#include <scandesk/SCScannedImageListTV.h>

#include <appkit/AppKit.h>
#include <capturekit/SCHostContract.h>

#include <atomic>

class SCScanUIController;
class SCPresetController;
class SCRightSideBarPaneController;
struct SCScanJobPages;

// List modes of a scan.
enum SCScanDocListMode : int { SCScanDocListNone = 0, SCScanDocListAdd = 1, SCScanDocListNew = 2 };

class SCScanWindowController : public NSObject,
                               public NSKeyValueCoding,
                               public NSKeyValueObserver,
                               public SCCanvasController,
                               public SCEditingHost,
                               public SCScanWindowLink,
                               public SCScannedImageListWindow,
                               public SCScanWindowLayoutWindow,
                               public SCScanItemCommandsWindow,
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

    // ---- the parts ----
    SCScanWindowLayout* layout() const { return mLayout; }
    SCScanItemCommands* itemCommands() const { return mCommands; }
    SCEditingModes* editingModes() const { return mEditingModes; }
    SCSavePrintController* savePrintController() const { return mSavePrint; }

    // ---- views (the layout's) ----
    SCScanWindow* window() const { return mLayout->window(); }
    NSView* windowFooter() const { return mLayout->windowFooter(); }
    SCSplitView* splitView() const { return mLayout->splitView(); }
    SCCanvas* canvasView() const { return mLayout->canvasView(); }
    SCScrollView* canvasEnclosingView() const { return mLayout->canvasEnclosingView(); }
    NSSlider* zoomSlider() const { return mLayout->zoomSlider(); }
    NSButton* zoomInButton() const { return mLayout->zoomInButton(); }
    NSButton* zoomOutButton() const { return mLayout->zoomOutButton(); }
    SCCanvasAuxillaryView* scanDrawingView() const { return mLayout->scanDrawingView(); }
    NSView* defaultBanner() const { return mLayout->defaultBanner(); }
    NSView* scanCompleteBanner() const { return mLayout->scanCompleteBanner(); }
    SCBottomBarButton* button(SCBottomBarButtonKind kind) const { return mLayout->button(kind); }
    // The describe-all sheet (the item commands').
    NSPanel* summaryDescriptionPanel() const { return mCommands->summaryDescriptionPanel(); }
    NSTextField* descriptionTextField() const { return mCommands->descriptionTextField(); }
    NSButton* descriptionApplyButton() const { return mCommands->descriptionApplyButton(); }

    // ---- the list ----
    // The rows: arranged object 0 is the caption row, the items (SCScanDocument) follow.
    NSArrayController* scannedImageListController() const { return mScannedImageListController; }
    SCScannedItemsList* scannedImageListTVController() const { return mLayout->itemsList(); }
    // The items in list order (autoreleased; without the caption row).
    CFArrayRef scanDocuments() const;
    // The list has items (a row besides the caption).
    bool listHasItems() const;
    bool hasSelection() override;
    // The first selected item, or null.
    SCScanDocument* firstSelectedDocument() const;
    SCScanDocument* selectedScanDocument() override { return mScanDocument; }

    // ---- controllers ----
    SCScanUIController* scanCaptureController() const { return mScanCaptureController; }
    SCPresetController* presetController() const { return mPresetController; }
    SCRightSideBarPaneController* rightSideBarPaneController() const { return mLayout->sideBarController(); }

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
    // The new scan's question on an edited window: save, don't save (the list is cleared), cancel.
    void saveWarningSheetDidEnd(NSWindow* sheet, CFNumberRef returnCode, void* contextInfo);

    // ---- capture framework callbacks (main thread) ----
    void didBeginScanJob(id info);
    void didBeginPageScan(id info);
    void didEndPageScan(id pageItem);
    void didEndScanJob(id jobEnd);
    void didChangeDeviceModalNameDeviceName(CFStringRef modelName, CFStringRef deviceName);
    NSImage* bannerImage() const { return mLayout->bannerImage(); }
    void setBannerImage(NSImage* image) { mLayout->setBannerImage(image); }

    // ---- the scan thread and the job's end ----
    void initiateScan();
    void refreshCanvas() { mLayout->refreshCanvas(); }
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
    bool isScanInProgress() override { return mIsScanInProgress; }
    // A scan thread is running (from its start until it has handed back the framework's delegate).
    bool isScanThreadRunning() const { return mScanThreadsRunning.load() > 0; }
    int scanDocListMode() const { return eScanDocList; }
    void setScanDocListMode(int mode) { eScanDocList = mode; }
    CFStringRef deviceModelName() const { return mDeviceModelName; }
    CFStringRef deviceName() const { return mDeviceName; }
    // The window while a scan runs: the bar and most menus off / on again.
    void disableAllItems();
    void enableAllItems();

    // ---- the layout's commands ----
    void layoutFooter() { mLayout->layoutFooter(); }
    void windowDidResignKey(id note);
    void windowDidBecomeKey(id note);
    void updateRotateImage() { mLayout->updateRotateImage(); }
    void toggleRotateImage() { mLayout->toggleRotateImage(); }
    void disableFooterButtons() override { mLayout->disableFooterButtons(); }
    void enableFooterButtons() override { mLayout->enableFooterButtons(); }
    bool enableBottomBarButtons() const { return mLayout->enableBottomBarButtons(); }
    // The bottom bar's buttons.
    void performAddClick();
    void performRemoveClick(id event);
    void performRotateClick(id event);
    void performBatchClick(id sender);
    void performSendClick();
    void showBatchWindow() { mLayout->showBatchWindow(); }
    void showSendWindow() { mLayout->showSendWindow(); }
    void hideBatchWindow() override { mLayout->hideBatchWindow(); }
    void hideSendWindow() override { mLayout->hideSendWindow(); }
    void hideBanner() override { mLayout->hideBanner(); }
    void showScanCompleteBanner() { mLayout->showScanCompleteBanner(); }
    void showDefaultBanner() override { mLayout->showDefaultBanner(); }
    void changeCanvasBackgroundColor(id factor) { mLayout->changeCanvasBackgroundColor(factor); }
    SCColor canvasBkgColor() override { return mLayout->canvasBkgColor(); }
    double zoomValue() const { return mLayout->zoomValue(); }
    void zoomCanvas(id sender) { mLayout->zoomCanvas(sender); }
    static NSPoint scrollPointAfterBoundsChangedFromTo(NSRect oldBounds, NSRect newBounds) {
        return SCScanWindowLayout::scrollPointAfterBoundsChangedFromTo(oldBounds, newBounds);
    }
    void zoomInClicked(id sender) { mLayout->zoomInClicked(sender); }
    void zoomOutClicked(id sender) { mLayout->zoomOutClicked(sender); }
    void zoomInCanvas(id sender) { mLayout->zoomInCanvas(sender); }
    void zoomOutCanvas(id sender) { mLayout->zoomOutCanvas(sender); }
    void adjustCanvasBounds() { mLayout->adjustCanvasBounds(); }
    // The texts and images the window shows.
    CFStringRef buttonTitle(SCBottomBarButtonKind kind) const { return mLayout->buttonTitle(kind); }
    CFStringRef zoomButtonTitle() const { return mLayout->zoomButtonTitle(); }
    CFStringRef buttonToolTip(SCBottomBarButtonKind kind) const { return mLayout->buttonToolTip(kind); }
    CFStringRef zoomToolTip() const { return mLayout->zoomToolTip(); }
    CFStringRef buttonImageName(SCBottomBarButtonKind kind) const { return mLayout->buttonImageName(kind); }
    CFStringRef beginBannerTitle() const { return mLayout->beginBannerTitle(); }
    CFStringRef scanCompleteBannerTitle() const { return mLayout->scanCompleteBannerTitle(); }

    // ---- item commands ----
    void rotateItemsRight(CFArrayRef items) { mCommands->rotateItemsRight(items); }
    void rotateItemsLeft(CFArrayRef items) { mCommands->rotateItemsLeft(items); }
    void rotateImage(id sender) { mCommands->rotateImage(sender); }
    void rotateAllImagesToRight(id sender) { mCommands->rotateAllImagesToRight(sender); }
    void rotateAllImagesToLeft(id sender) { mCommands->rotateAllImagesToLeft(sender); }
    void deleteSelectedItems(id sender) { mCommands->deleteSelectedItems(sender); }
    void deleteAllItems(id sender) { mCommands->deleteAllItems(sender); }
    void deleteAllImages(id sender) { mCommands->deleteAllImages(sender); }
    void deleteScanDocuments() { mCommands->deleteScanDocuments(); }
    void removeScanDocuments() { mCommands->removeScanDocuments(); }
    void clearScanList() { mCommands->clearScanList(); }
    void assignDescriptionToAllItems(id sender) { mCommands->assignDescriptionToAllItems(sender); }
    void setDescriptionToAll(id sender) { mCommands->setDescriptionToAll(sender); }
    void applyDescriptionToAllItems(id sender) { mCommands->applyDescriptionToAllItems(sender); }
    void cancelDescription(id sender) { mCommands->cancelDescription(sender); }
    bool enableApplyButton() const { return mCommands->enableApplyButton(); }
    void openScanDocuments(CFArrayRef paths) { mCommands->openScanDocuments(paths); }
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
    // The save state is the saving part's.
    bool isScanDocSave() const { return mSavePrint->isScanDocSave(); }
    void setIsScanDocSave(bool saved) override { mSavePrint->setIsScanDocSave(saved); }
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

    // ---- saving, printing, sending (the saving part's) ----
    void saveAs(id sender) { mSavePrint->saveAs(sender); }
    void print(id sender) { mSavePrint->print(sender); }
    // The output manager's reports and the send pane's commands.
    void didBeginSave(id info) { mSavePrint->didBeginSave(info); }
    void didEndSave(CFDictionaryRef info) { mSavePrint->didEndSave(info); }
    void didCancelSave(id info) { mSavePrint->didCancelSave(info); }
    void saveScannedImages(id sender) { mSavePrint->saveScannedImages(sender); }
    void printScannedImages(id sender) { mSavePrint->printScannedImages(sender); }
    void sendScannedImagesToiPhoto(id sender) { mSavePrint->sendScannedImagesToiPhoto(sender); }

    // ---- selection and editing modes (the editing modes') ----
    SCImage* processedImageForScanDocumentIsOriginalImage(SCScanDocument* document, bool original);
    void performEditClick();
    void performInfoClick();
    void itemInfoMenuItemClicked(id sender) { mEditingModes->itemInfoMenuItemClicked(sender); }
    bool isCorppingOn() const { return mEditingModes->isCorppingOn(); }
    int cropOption() override { return mEditingModes->cropOption(); }
    void shouldEnableCropApplyButton(bool enable) override {
        mEditingModes->shouldEnableCropApplyButton(enable);
    }
    bool isSelectedItemIsAutoCropedImage() override {
        return mEditingModes->isSelectedItemIsAutoCropedImage();
    }
    void performRemoveBackgroundOperationForAttributes(SCImageProcessingAttributes* attributes) override {
        mEditingModes->performRemoveBackgroundOperationForAttributes(attributes);
    }
    // The editing modes' menu commands.
    void cropMenuItemClicked(id sender) { mEditingModes->cropMenuItemClicked(sender); }
    void adjustMenuItemClicked(id sender) { mEditingModes->adjustMenuItemClicked(sender); }
    void straightenMenuItemClicked(id sender) { mEditingModes->straightenMenuItemClicked(sender); }
    void extractMenuItemClicked(id sender) { mEditingModes->extractMenuItemClicked(sender); }
    // The list's selection changed (and the observed attributes of the selected item).
    void observeValueForKeyPath(CFStringRef keyPath, id object, CFDictionaryRef change,
                                void* context) override;
    void selectionDidChange();

    // ---- what the parts ask of the window ----
    NSObject* commandTarget() override { return this; }
    NSArrayController* itemsController() override { return mScannedImageListController; }
    SCScannedImageListWindow* listWindow() override { return this; }
    SCCanvasController* canvasController() override { return this; }
    void deleteSelectedItems() override { mCommands->deleteSelectedItems(nullptr); }
    NSWindow* mainWindow() override;
    SCScannedItemsList* itemsList() override { return mLayout->itemsList(); }
    SCCanvas* canvas() override { return mLayout->canvasView(); }
    SCRightSideBarPaneController* sideBarController() override { return mLayout->sideBarController(); }
    NSUndoManager* undoManager() override { return editingUndoManager(); }
    void releaseSelectedScanDocument() override { attachSelectedDocument(nullptr); }
    NSRef<SCImage*> displayImageForDocument(SCScanDocument* document) override;
    CFArrayRef arrangedObjects() override { return mScannedImageListController->arrangedObjects(); }
    void resetImageEditing() override { mEditingModes->resetImageEditing(); }
    void hideSidebarPanel() override;
    bool isZoomAtMinimum() override { return mLayout->isZoomAtMinimum(); }
    void setZoomToMinimum() override { mLayout->setZoomToMinimum(); }
    void setSegmentImage(NSInteger segment, CFStringRef imageName) override;
    void setButtonHighlighted(FooterButton button, bool highlighted) override;
    void changeCanvasBackgroundColorFactor(double factor) override;

    // ---- what the editing views ask (SCCanvasController, SCEditingHost, SCScanWindowLink) ----
    double zoomFactor() override { return mLayout->zoomValue(); }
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
    void selectLastRow();
    void startScanThread();
    void reloadThumbnails() override;
    void attachSelectedDocument(SCScanDocument* document);

    // the parts
    NSRef<SCScanWindowLayout*> mLayout;
    NSRef<SCScanItemCommands*> mCommands;
    NSRef<SCEditingModes*> mEditingModes;
    NSRef<SCSavePrintController*> mSavePrint;

    // list
    NSRef<NSArrayController*> mScannedImageListController;

    // controllers
    NSRef<SCScanUIController*> mScanCaptureController;
    NSRef<SCPresetController*> mPresetController;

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
    SCScanJobPages* mJobPages = nullptr;     // owned: the current job's pages, for two-sided interleaving

    // document state; the save state is the saving part's
    bool mIsDocumentEdited = false;
};
