// The scan window's state and what its parts are answered: the edited mark with undo and redo, menu
// validation, the window's close and the crash restore; the window's state while a scan runs; the
// bottom bar's and the menus' commands handed to the layout, the item commands and the editing
// modes; the selected item.

#include <foundation/NSNotificationCenter.h>

#include <scandesk/SCApplicationController.h>
#include <scandesk/SCGraphicsPipeline.h>
#include <scandesk/SCPreferenceWindowController.h>
#include <scandesk/SCRightSideBarPaneController.h>
#include <scandesk/SCScanRestore.h>
#include <scandesk/SCScanWindowController.h>

#include <capturekit/SCScanUIController.h>

#include <foundation/NSUserDefaults.h>

namespace {

// Keeps the scan window's state and passes most commands on to the layout, the item commands and
// the editing modes. The scan-in-progress flag is shared: while it is set, file drops, the close
// box and the menu items are refused. The edited mark and the save flag work as a pair that
// changes, undo, crash restore and closing all update. When the list's selection changes, the
// editing modes follow it first, and only then does the window take its current item from them,
// which undo later renders again.
CFStringRef const kSelectionIndexes = CFSTR("selectionIndexes");

// The Option key at the click: from the button's mouse-up event, else the keyboard's state now.
bool OptionDown(id event) {
    NSEvent* e = NSObjectCast<NSEvent>(event);
    // Anything that is not an event, null included, falls back to the keyboard's present state.
    return e != nullptr ? (e->modifierFlags() & NSAlternateKeyMask) != 0
                        : (QVCurrentModifierFlags() & NSAlternateKeyMask) != 0;
}

// A missing default reads as 0, so the rotation goes left until a nonzero tag has been stored.
bool RotatesRight() {
    return NSUserDefaults::standardUserDefaults()->integerForKey(CFSTR("SelectedRotationTag")) != 0;
}

} // namespace

// ---- the window while a scan runs ----

void SCScanWindowController::disableAllItems() {
    // The flag goes up before the layout is told, so code the layout reaches already sees a
    // running scan.
    mIsScanInProgress = true;
    mLayout->disableForScan();
}

void SCScanWindowController::enableAllItems() {
    mIsScanInProgress = false;
    mLayout->enableAfterScan();
}

// ---- the layout's and the bottom bar's commands ----

void SCScanWindowController::windowDidResignKey(id) {
    mLayout->windowDidResignKey();
}

void SCScanWindowController::windowDidBecomeKey(id) {
    mLayout->windowDidBecomeKey();
}

void SCScanWindowController::performAddClick() {
    addNewItem(nullptr);
}

// With Option held the click empties the whole list and puts the delete button's title back;
// without it only the selected items go.
void SCScanWindowController::performRemoveClick(id event) {
    if (OptionDown(event)) {
        mCommands->deleteAllItems(nullptr);
        mLayout->resetDeleteButtonTitle();
    } else {
        mCommands->deleteSelectedItems(nullptr);
    }
}

void SCScanWindowController::performRotateClick(id event) {
    // Option reverses the stored direction. With tag 1 and Option down this is true != true, so
    // the items turn left; with tag 0 and Option down they turn right.
    bool right = RotatesRight() != OptionDown(event);
    mCommands->rotateItems(SCSelectedItemsIn(mScannedImageListController), right);
}

void SCScanWindowController::performBatchClick(id) {
    mLayout->performBatchClick();
}

void SCScanWindowController::performSendClick() {
    mLayout->performSendClick();
}

void SCScanWindowController::filesDropped(CFArrayRef paths) {
    // Dropped files are ignored during a scan or under a sheet, since opening them would change
    // the list in the middle of that work.
    if (mIsScanInProgress || window()->attachedSheet() != nullptr) {
        return;
    }
    // The application controller gets the paths first if there is one; without it the item
    // commands open them directly.
    if (SCApplicationController* app = SCGetApplicationController()) {
        app->applicationOpenFiles(nullptr, paths);
    } else {
        mCommands->openScanDocuments(paths);
    }
}

NSWindow* SCScanWindowController::mainWindow() {
    return window();
}

// ---- edited state ----

void SCScanWindowController::setDocumentEdited(bool edited) {
    // The notices enclose the assignment so that observers of isDocumentEdited see both the old
    // and the new value. The flag is kept even when there is no window yet to show the mark.
    NSWillChangeValueForKey(this, CFSTR("isDocumentEdited"));
    mIsDocumentEdited = edited;
    NSDidChangeValueForKey(this, CFSTR("isDocumentEdited"));
    if (window() != nullptr) {
        window()->setDocumentEdited(edited);
    }
}

void SCScanWindowController::updateWindowDirtyState() {
    // Only the first change after a clean state does anything here: it sets the edited mark and
    // withdraws the save flag. Later changes find the mark already set.
    if (!window()->isDocumentEdited()) {
        setDocumentEdited(true);
        setIsScanDocSave(false);
    }
}

void SCScanWindowController::undoOperation(id note) {
    NSNotification* n = NSObjectCast<NSNotification>(note);
    NSUndoManager* undo = editingUndoManager();
    // The notice is checked only when both it and this window's undo manager exist; a direct call
    // with null goes on to the refresh.
    if (n != nullptr && undo != nullptr && n->object() != NSId(undo)) {
        return; // another window's undo manager
    }
    mLayout->itemsList()->reloadData();
    if (undo == nullptr) {
        return;
    }
    // The did-redo notice comes once the redo is done: the notice itself tells that it was a redo.
    bool redoing = undo->isRedoing() || (n != nullptr && n->name() != nullptr &&
                                         CFEqual(n->name(), NSUndoManagerDidRedoChangeNotification));
    // A redo marks the window edited as long as something can be undone. The other branch clears
    // the mark, but needs both an empty undo stack and the save flag; in the remaining cases the
    // mark stays as it was.
    if (undo->canUndo() && redoing) {
        setDocumentEdited(true);
    } else if (!undo->canUndo() && isScanDocSave()) {
        setDocumentEdited(false);
    }
    if (mScanDocument) {
        // The list renders a thumbnail only when the document has none, so dropping the old one
        // lets the row pick up the undone or redone settings. The canvas and the restore cache are
        // then brought to the same state.
        mScanDocument->setThumbnailRep(nullptr);
        canvas()->setScanImage(processedImageForScanDocumentIsOriginalImage(mScanDocument, false));
        SCScanRestore::updateScanDocumentInCache(mScanDocument);
    }
}

// An unedited window may always go; an edited one only once quitting without saving has been
// chosen.
bool SCScanWindowController::canTerminateApplication() const {
    return !window()->isDocumentEdited() || quitWithoutSaving();
}

// The close box quits the application (it has this one window): an edited window asks first.
bool SCScanWindowController::windowShouldClose(id) {
    if (mIsScanInProgress || window()->attachedSheet() != nullptr) {
        return false;
    }
    if (!canTerminateApplication()) {
        // The window itself stays open here: the application's terminate sequence takes over, and
        // false keeps the close box from closing the window on its own.
        NSApp->terminate(nullptr);
        return false;
    }
    return true;
}

void SCScanWindowController::windowWillClose(id) {
    mLayout->closeFirstChildWindow();
    if (SCApplicationController* app = SCGetApplicationController()) {
        if (app->scanPreferenceController() != nullptr) {
            if (NSWindow* w = app->scanPreferenceController()->window()) {
                w->close();
            }
        }
    }
    // The capture settings and the preset's name are stored while the controller still exists. A
    // preset without a name leaves the stored PresetName untouched.
    if (mScanCaptureController) {
        mScanCaptureController->saveLastUsedSettings();
        SCMPreset* preset = mScanCaptureController->selectedPreset();
        if (preset != nullptr && preset->name() != nullptr) {
            NSUserDefaults::standardUserDefaults()->setObjectForKey(preset->name(), CFSTR("PresetName"));
        }
    }
    // Closing with the edited mark still set records the items as not saved.
    setIsScanDocSave(!window()->isDocumentEdited());
}

// ---- menu validation ----

bool SCScanWindowController::validateMenuItem(NSMenuItem* item) {
    // This comes before the hiding of the batch and send windows, so validating a menu during a
    // scan leaves those two alone.
    if (mIsScanInProgress) {
        return false;
    }
    // Validation has a side effect: it puts away the batch and send windows, even when the item is
    // then refused because of a sheet or a minimized window.
    hideBatchWindow();
    hideSendWindow();
    if (window()->attachedSheet() != nullptr || window()->isMiniaturized()) {
        return false;
    }
    SEL action = item->action();
    bool selection = hasSelection();
    bool items = listHasItems();
    auto is = [action](const char* name) { return action == sel_registerName(name); };
    // The answer from this first chain is provisional. The tag and action checks below it return
    // directly and so take precedence; an action found in neither place ends up disabled.
    bool answer = false;
    if (is("deleteSelectedItems:") || is("cropMenuItemClicked:") || is("adjustMenuItemClicked:") ||
        is("straightenMenuItemClicked:")) {
        answer = selection;
    } else if (is("deleteAllItems:") || is("assignDescriptionToAllItems:") || is("print:")) {
        answer = items;
    } else if (is("saveAs:")) {
        // Saving is refused between the start and the end of a save: started true with ended false
        // gives false, while never started or already ended allows it if the list has items.
        answer = items && (!didSaveStart() || didSaveEnd());
    } else if (is("zoomInCanvas:")) {
        // Zooming in stops at the slider's maximum and zooming out at its minimum, and both need
        // an item to show.
        answer = zoomValue() < zoomSlider()->maxValue() && items;
    } else if (is("zoomOutCanvas:")) {
        answer = zoomValue() > zoomSlider()->minValue() && items;
    } else if (is("extractMenuItemClicked:")) {
        auto* d = NSObjectCast<SCScanDocument>(
            mScannedImageListController->objectAtIndex(mScannedImageListController->selectionIndex()));
        answer = selection && d != nullptr && d->scanType() == 3;
    }
    NSInteger tag = item->tag();
    // Tags decide regardless of the action, so an item with one of these tags follows the
    // selection even if its action was answered differently above.
    if (tag == SCTagRotateLeft || tag == SCTagRotateRight || tag == SCTagSelectionCommand) {
        return selection;
    }
    if (tag == SCTagRotateAllLeft || tag == SCTagRotateAllRight) {
        return items;
    }
    if (is("addNewItem:") || is("rotateAllImagesToRight:") || is("rotateAllImagesToLeft:") ||
        is("setDescriptionToAll:") || is("deleteAllImages:")) {
        return items;
    }
    // Scanning a new item needs neither a selection nor a filled list; the scan and sheet checks
    // above still apply.
    if (is("scanNewItem:")) {
        return true;
    }
    if (is("itemInfoMenuItemClicked:")) {
        return selection;
    }
    return answer;
}

// ---- crash restore ----

void SCScanWindowController::restoreToPreviousState() {
    NSRef<CFArrayRef> documents(SCScanRestore::restoreToPreviousState());
    // With nothing to restore, the save flag, the edited mark and the banner are left as they
    // were.
    if (documents && CFArrayGetCount(documents) > 0) {
        for (CFIndex i = 0; i < CFArrayGetCount(documents); ++i) {
            mScannedImageListController->addObject(CFArrayGetValueAtIndex(documents, i));
        }
        selectLastRow();
        // Restored items exist only in the cache, so the window is marked unsaved and edited,
        // which makes the close box ask before they are lost.
        setIsScanDocSave(false);
        setDocumentEdited(true);
        hideBanner();
    }
}

void SCScanWindowController::cancelCrashRestore() {
    SCScanRestore::cancelCrashRestore();
}

// ---- the selected item and the editing modes ----

SCImage* SCScanWindowController::processedImageForScanDocumentIsOriginalImage(SCScanDocument* document,
                                                                              bool original) {
    NSRef<SCImage*> out = mEditingModes->processedImageForScanDocument(document, original);
    // The local reference is dropped on return, so the caller gets an extra retain balanced by the
    // autorelease: the image lives until the pool drains. No image gives null.
    return NSAutorelease(out.get() != nullptr ? static_cast<SCImage*>(NSRetain(out.get())) : nullptr);
}

NSRef<SCImage*> SCScanWindowController::displayImageForDocument(SCScanDocument* document) {
    return mEditingModes->processedImageForScanDocument(document, false);
}

void SCScanWindowController::hideSidebarPanel() {
    // Without a side bar there is no panel to hide, and the editing modes are not called; the edit
    // and info clicks follow the same rule.
    if (sideBarController() != nullptr) {
        mEditingModes->hideSidebarPanel();
    }
}

void SCScanWindowController::performEditClick() {
    if (sideBarController() != nullptr) {
        mEditingModes->performEditClick();
    }
}

void SCScanWindowController::performInfoClick() {
    if (sideBarController() != nullptr) {
        mEditingModes->performInfoClick();
    }
}

void SCScanWindowController::attachSelectedDocument(SCScanDocument* document) {
    // Detaching must also clear the editing modes' item, or they would go on working on a document
    // the window has let go.
    if (document == nullptr) {
        mEditingModes->clearSelectedItem();
    }
    mScanDocument = document;
}

void SCScanWindowController::observeValueForKeyPath(CFStringRef keyPath, id object, CFDictionaryRef change,
                                                    void* context) {
    // Both the key and the sender must match, so changes from other observed objects are ignored.
    // The modes are told first because selectionDidChange reads the selected item back from them.
    if (keyPath != nullptr && CFEqual(keyPath, kSelectionIndexes) &&
        object == NSId(mScannedImageListController.get())) {
        mEditingModes->observeValueForKeyPath(keyPath, object, change, context);
        selectionDidChange();
    }
}

// After the editing modes have followed the selection: what the window itself shows.
void SCScanWindowController::selectionDidChange() {
    mScanDocument = mEditingModes->selectedItem();
    if (firstSelectedDocument() != nullptr) {
        hideBanner();
    }
}

// ---- what the editing modes ask of the window ----

void SCScanWindowController::setSegmentImage(NSInteger, CFStringRef) {
    // The window has no editing segments: the side bar's boxes start and end the tools.
}

void SCScanWindowController::setButtonHighlighted(FooterButton which, bool highlighted) {
    // The two enumerations are separate, so the footer's names are translated one by one; a value
    // outside the four cases would act on the edit button.
    SCBottomBarButtonKind kind = SCBottomBarButtonKind::Edit;
    switch (which) {
    case kRotateButton:
        kind = SCBottomBarButtonKind::Rotate;
        break;
    case kEditButton:
        kind = SCBottomBarButtonKind::Edit;
        break;
    case kInfoButton:
        kind = SCBottomBarButtonKind::Info;
        break;
    case kSendButton:
        kind = SCBottomBarButtonKind::Send;
        break;
    }
    mLayout->setButtonHighlighted(kind, highlighted);
}

void SCScanWindowController::changeCanvasBackgroundColorFactor(double factor) {
    // The canvas call takes an object, so the factor is boxed; the adopted reference releases the
    // number on return.
    NSRef<CFNumberRef> n = NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberDoubleType, &factor));
    changeCanvasBackgroundColor(n.get());
}

void SCScanWindowController::reloadThumbnails() {
    // The list may not have been built yet, and then there is nothing to reload.
    if (SCScannedItemsList* list = mLayout->itemsList()) {
        list->reloadData();
    }
}
