#pragma once
// The commands on the scan window's items: turning them a quarter (the selected ones or all),
// deleting them (an edited window asks first), clearing the list for a new scan, giving every item
// one description (its sheet), and opening image files as items (unreadable ones are reported).
// Every change marks the window edited and reaches the autosave cache. The scan window controller
// owns one and forwards the menus' and the bottom bar's commands to it; what the commands need of
// the window goes through SCScanItemCommandsWindow.

#include <scandesk/SCCanvas.h>
#include <scandesk/SCRightSideBarPaneController.h>
#include <scandesk/SCScanDocument.h>
#include <scandesk/SCScanWindowParts.h>

#include <appkit/AppKit.h>

// What the item commands ask of the scan window.
class SCScanItemCommandsWindow {
public:
    // The window the commands' sheets attach to; its edited mark decides whether a delete asks.
    virtual NSWindow* mainWindow() = 0;
    // The scanned-items list: arranged object 0 is the caption row, the items follow.
    virtual NSArrayController* itemsController() = 0;
    virtual SCScannedItemsList* itemsList() = 0;
    virtual SCCanvas* canvas() = 0;
    virtual NSUndoManager* undoManager() = 0;
    virtual SCRightSideBarPaneController* sideBarController() = 0; // may be null
    virtual void setDocumentEdited(bool edited) = 0;
    // Opened or changed items are not saved yet.
    virtual void setIsScanDocSave(bool saved) = 0;
    // The item the window shows, and its release once the list has no items left.
    virtual SCScanDocument* selectedScanDocument() = 0;
    virtual void releaseSelectedScanDocument() = 0;
    // The image the canvas shows for an item as edited.
    virtual NSRef<SCImage*> displayImageForDocument(SCScanDocument* document) = 0;
    // The bottom bar's batch pane, the zoom and the banners.
    virtual void hideBatchWindow() {}
    virtual bool isZoomAtMinimum() { return true; }
    virtual void setZoomToMinimum() {} // the slider to its minimum, and the zoom applied
    virtual void hideBanner() {}
    virtual void showDefaultBanner() {}

protected:
    ~SCScanItemCommandsWindow() = default;
};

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

// What a delete command deletes.
enum SCDeleteScanDocMode : int { SCDeleteAllItems = 0, SCDeleteSelectedItems = 1 };

class SCScanItemCommands : public NSObject {
    QV_OBJECT_CLASS(SCScanItemCommands)
public:
    // Makes the describe-all sheet.
    SCScanItemCommands* initWithWindow(SCScanItemCommandsWindow* window); // not owned

    // ---- rotation: right is a quarter clockwise (-90 degrees) ----
    void rotateItems(CFArrayRef items, bool right);
    void rotateItemsRight(CFArrayRef items) { rotateItems(items, true); }
    void rotateItemsLeft(CFArrayRef items) { rotateItems(items, false); }
    // A menu item's or a segment's tag says which items and which way.
    void rotateImage(id sender);
    void rotateAllImagesToRight(id sender);
    void rotateAllImagesToLeft(id sender);

    // ---- deletion ----
    void deleteSelectedItems(id sender);
    void deleteAllItems(id sender);
    void deleteAllImages(id sender);
    void sheetDidEndDelete(NSWindow* sheet, CFNumberRef returnCode, void* contextInfo);
    void deleteScanDocuments();
    // The items leave the list and the undo history; their files stay.
    void removeScanDocuments();
    // The list, its temporary files and the cache are cleared; the window is not edited.
    void clearScanList();

    // ---- one description for every item ----
    void assignDescriptionToAllItems(id sender);
    void setDescriptionToAll(id sender);
    void controlTextDidChange(id note); // the description field's delegate
    void applyDescriptionToAllItems(id sender);
    void cancelDescription(id sender);
    bool enableApplyButton() const { return mEnableApplyButton; }
    void setEnableApplyButton(bool enable);
    NSPanel* summaryDescriptionPanel() const { return mSummaryDescriptionPanel; }
    NSTextField* descriptionTextField() const { return mDescriptionTextField; }
    NSButton* descriptionApplyButton() const { return mDescriptionApplyButton; }

    // ---- opened files ----
    // The readable files become items after the list's last, the last one selected; none readable
    // shows the read error.
    void openScanDocuments(CFArrayRef paths);
    void readErrorSheetDidEnd(NSWindow* sheet, CFNumberRef returnCode, void* contextInfo);

protected:
    ~SCScanItemCommands() override;

private:
    bool listHasItems();
    void selectLastRow();
    void showDescriptionFieldState();
    SCSideBarInfoController* infoPane();

    SCScanItemCommandsWindow* mWindow = nullptr;
    int eDeleteScanDoc = SCDeleteSelectedItems;
    bool mEnableApplyButton = false;
    NSRef<NSPanel*> mSummaryDescriptionPanel;
    NSRef<NSTextField*> mDescriptionTextField;
    NSRef<NSButton*> mDescriptionApplyButton;
};
