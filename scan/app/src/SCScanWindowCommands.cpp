// The commands on the scanned items (rotating, deleting, clearing the list, describing all, opening
// files) and the window's document state: the edited mark with undo and redo, menu validation and
// the window's close.

#include <foundation/NSNotificationCenter.h>

#include <scandesk/SCApplicationController.h>
#include <scandesk/SCCacheManager.h>
#include <scandesk/SCPreferenceWindowController.h>
#include <scandesk/SCRightSideBarPaneController.h>
#include <scandesk/SCScanDocumentFactory.h>
#include <scandesk/SCScanRestore.h>
#include <scandesk/SCScanWindowController.h>
#include <scandesk/SCStraightenController.h>

#include <capturekit/SCScanUIController.h>

#include <foundation/NSUserDefaults.h>

namespace {

// Carries out the commands on the listed scans and keeps the window's edited mark and saved flag
// in step with them. Commands that change items also bring the restore cache, the thumbnails and
// the canvas up to date. Deletion has two stages: a command stores its scope in eDeleteScanDoc,
// and deleteScanDocuments reads it, at once for an unedited window or after a confirming sheet.
// Undo and redo notices arrive in undoOperation, which decides anew whether the window counts as
// edited. Opened and restored files share one path: rows are added, the last is selected and the
// window is marked as unsaved.
NSInteger CodeOf(CFNumberRef n) {
    long v = 0;
    if (n != nullptr) {
        CFNumberGetValue(n, kCFNumberLongType, &v);
    }
    return v;
}

// Blank means spaces and tabs alone: " \t" gives false, while " \tA" gives true at index 2. A line
// break counts as text, and a null string counts as blank.
bool HasNonBlank(CFStringRef text) {
    if (text == nullptr) {
        return false;
    }
    for (CFIndex i = 0; i < CFStringGetLength(text); ++i) {
        UniChar c = CFStringGetCharacterAtIndex(text, i);
        if (c != ' ' && c != '\t') {
            return true;
        }
    }
    return false;
}

// Folds a missing side bar and a missing info pane into one null, so callers have a single pointer
// to test.
SCSideBarInfoController* InfoPane(SCRightSideBarPaneController* bar) {
    return bar != nullptr ? bar->infoController() : nullptr;
}

} // namespace

// ---- rotation ----

void SCScanWindowController::applyRotation(CFArrayRef items, bool right) {
    // With nothing to rotate the method leaves before the edited mark is set, so a rotate command
    // on an empty selection does not make the window look changed.
    if (items == nullptr || CFArrayGetCount(items) == 0) {
        return;
    }
    NSUndoManager* undo = editingUndoManager();
    setDocumentEdited(true);
    for (CFIndex i = 0; i < CFArrayGetCount(items); ++i) {
        auto* d = NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(items, i));
        if (d == nullptr) {
            continue;
        }
        // A right turn is passed as -90 degrees and a left turn as +90; both directions share this
        // method so that the undo name, thumbnail and cache steps cannot drift apart.
        d->imageEditingAttributes()->setRotationDegree(right ? -90.0 : 90.0);
        if (undo != nullptr) {
            undo->setActionName(SCLocalizedString(right ? CFSTR("ROTATE_RIGHT") : CFSTR("ROTATE_LEFT")));
        }
        // The old thumbnail shows the former orientation, so it is dropped before the list
        // reloads. The cache is written after the attributes have changed, so that it records the
        // new rotation.
        d->setThumbnailRep(nullptr);
        SCScanRestore::updateScanDocumentInCache(d);
    }
    // The canvas is rendered once after the loop, however many items were turned, and only when a
    // document is attached. The false argument asks for the processed image, not the original.
    if (mScanDocument) {
        mCanvasView->setScanImage(processedImageForScanDocumentIsOriginalImage(mScanDocument, false));
    }
    mList->reloadData();
}

void SCScanWindowController::rotateItemsRight(CFArrayRef items) {
    applyRotation(items, true);
}

void SCScanWindowController::rotateItemsLeft(CFArrayRef items) {
    applyRotation(items, false);
}

void SCScanWindowController::rotateImage(id sender) {
    NSInteger tag;
    // Toolbar segments and menu items both lead here. A segmented control carries its tag on the
    // selected segment, a menu item on itself; any other sender has no usable tag and is ignored.
    // The segment tags and the menu tags then meet in one switch, where the "all" variants take
    // every listed document instead of the selection.
    if (auto* segments = NSObjectCast<NSSegmentedControl>(sender)) {
        tag = segments->tagForSegment(segments->selectedSegment());
    } else if (auto* item = NSObjectCast<NSMenuItem>(sender)) {
        tag = item->tag();
    } else {
        return;
    }
    switch (tag) {
    case SCTagRotateLeftSegment:
    case SCTagRotateLeft:
        rotateItemsLeft(selectedDocuments());
        break;
    case SCTagRotateRightSegment:
    case SCTagRotateRight:
        rotateItemsRight(selectedDocuments());
        break;
    case SCTagRotateAllLeft:
        rotateItemsLeft(scanDocuments());
        break;
    case SCTagRotateAllRight:
        rotateItemsRight(scanDocuments());
        break;
    default:
        break;
    }
}

void SCScanWindowController::rotateAllImagesToRight(id) {
    hideBatchWindow();
    rotateItemsRight(scanDocuments());
}

void SCScanWindowController::rotateAllImagesToLeft(id) {
    hideBatchWindow();
    rotateItemsLeft(scanDocuments());
}

// ---- deletion ----

void SCScanWindowController::deleteSelectedItems(id) {
    // The scope is stored before the question is put, because the sheet answers later and its
    // callback gets a null context. Anything that runs deleteScanDocuments must have set
    // eDeleteScanDoc first.
    eDeleteScanDoc = SCDeleteSelectedItems;
    if (!mScanWindow->isDocumentEdited()) {
        deleteScanDocuments();
        return;
    }
    // The alert has no alternate button: the default one deletes and the other one cancels, which
    // are the two codes sheetDidEndDelete tests for.
    NSAlert* alert = NSAlert::alertWithMessageText(
        SCLocalizedString(CFSTR("DELETE_SCAN_ITEM_TITLE")),
        SCLocalizedString(CFSTR("DELETE_OK_BUTTON_TITLE")), nullptr,
        SCLocalizedString(CFSTR("CRASH_CANCEL_BUTTON_TITLE")), SCLocalizedString(CFSTR("DELETE_SCAN_TEXT")));
    alert->beginSheetModalForWindow(mScanWindow, NSId(this),
                                    QV_SEL("sheetDidEndDelete:returnCode:contextInfo:"), nullptr);
}

void SCScanWindowController::deleteAllItems(id) {
    eDeleteScanDoc = SCDeleteAllItems;
    // An unedited window loses its list without a question, because the confirmation is tied to
    // the edited mark and not to the number of items.
    if (!mScanWindow->isDocumentEdited()) {
        deleteScanDocuments();
        return;
    }
    NSAlert* alert = NSAlert::alertWithMessageText(
        SCLocalizedString(CFSTR("DELETE_SCAN_TITLE")), SCLocalizedString(CFSTR("DELETE_OK_BUTTON_TITLE")),
        nullptr, SCLocalizedString(CFSTR("CRASH_CANCEL_BUTTON_TITLE")),
        SCLocalizedString(CFSTR("DELETE_SCAN_TEXT")));
    alert->beginSheetModalForWindow(mScanWindow, NSId(this),
                                    QV_SEL("sheetDidEndDelete:returnCode:contextInfo:"), nullptr);
}

void SCScanWindowController::deleteAllImages(id) {
    hideBatchWindow();
    deleteAllItems(nullptr);
}

// Brings the description field into line with the list: usable while there are items, disabled
// when there are none. An empty list also clears the edited mark, so deleting the last selected
// item leaves nothing to save, while deleting one of several leaves the mark as it was.
void SCScanWindowController::showDescriptionFieldState() {
    SCSideBarInfoController* info = InfoPane(mRightSideBarPaneController);
    if (listHasItems()) {
        if (info != nullptr) {
            info->setEnableDescriptiveTextField(true);
        }
    } else {
        if (info != nullptr) {
            info->setEnableDescriptiveTextField(false);
        }
        setDocumentEdited(false);
    }
}

void SCScanWindowController::sheetDidEndDelete(NSWindow* sheet, CFNumberRef returnCode, void*) {
    if (sheet != nullptr) {
        sheet->orderOut(nullptr);
    }
    NSInteger code = CodeOf(returnCode);
    // Only the default button deletes. A null return code reads as 0 through CodeOf, which matches
    // neither branch, so nothing is deleted.
    if (code == NSAlertDefaultReturn) {
        deleteScanDocuments();
    } else if (code == NSAlertOtherReturn) {
        showDescriptionFieldState();
    }
}

void SCScanWindowController::deleteScanDocuments() {
    SCCacheManager& cache = SCCacheManager::sharedCacheManager();
    SCScanDocumentFactory& factory = SCScanDocumentFactory::defaultScanDocumentFactory();
    // Noted before any row goes, because the window observes the list's selection and removing
    // rows can change which document is attached.
    bool hadSelection = mScanDocument.get() != nullptr;
    if (eDeleteScanDoc == SCDeleteSelectedItems) {
        CFArrayRef selected = selectedDocuments();
        // The identifiers are gathered while the selection still exists; removeSelectedObjects at
        // the end would leave nothing to read them from. Items without an identifier are taken out
        // of the factory and the list but add no entry for the cache.
        NSRef<CFMutableArrayRef> ids =
            NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        for (CFIndex i = 0; i < CFArrayGetCount(selected); ++i) {
            auto* d = NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(selected, i));
            if (d->uniqueIdentifier() != nullptr) {
                CFArrayAppendValue(ids, d->uniqueIdentifier());
            }
            factory.removeScanDocument(d);
        }
        cache.removeItemFromCacheArray(ids);
        mList->removeSelectedObjects(nullptr);
    } else {
        // Setting a slider's value from code does not send its action, so zoomCanvas is called by
        // hand to make the view follow. At minimum zoom already, both steps are skipped.
        if (zoomValue() > mZoomSlider->minValue()) {
            mZoomSlider->setDoubleValue(mZoomSlider->minValue());
            zoomCanvas(NSId(mZoomSlider.get()));
        }
        cache.removeAllItemsFromCacheArray();
        NSRef<CFArrayRef> rows(mScannedImageListController->arrangedObjects());
        factory.removeScanDocuments(rows);
        mList->removeAllObjects(nullptr);
        // With every item gone no earlier step can be undone, so the whole stack is emptied,
        // including the actions registered for the shared straighten controller. Deleting a
        // selection keeps the stack, since the remaining items may still have steps on it.
        if (NSUndoManager* undo = editingUndoManager()) {
            undo->removeAllActions();
            undo->removeAllActionsWithTarget(NSId(SCStraightenController::defaultStraightenController()));
        }
        setDocumentEdited(false);
    }
    SCSideBarInfoController* info = InfoPane(mRightSideBarPaneController);
    if (!listHasItems() && info != nullptr) {
        info->setImageProperties(nullptr);
    }
    showDescriptionFieldState();
    // The document is detached only if one was attached when the deletion began, and only once the
    // list is empty.
    if (!listHasItems() && hadSelection) {
        attachSelectedDocument(nullptr);
    }
    if (!listHasItems()) {
        mCanvasView->setScanImage(nullptr);
        showDefaultBanner();
    }
}

// Empties the list after taking out the undo actions aimed at each document's processing
// attributes, editing attributes and properties. The actions have to go first, or a later undo
// could change objects that no longer belong to a listed item. Without an undo manager the loop is
// skipped and the rows are still removed.
void SCScanWindowController::removeScanDocuments() {
    NSUndoManager* undo = editingUndoManager();
    CFArrayRef docs = scanDocuments();
    for (CFIndex i = 0; undo != nullptr && i < CFArrayGetCount(docs); ++i) {
        auto* d = NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(docs, i));
        undo->removeAllActionsWithTarget(NSId(d->imageProcessingAttributes()));
        undo->removeAllActionsWithTarget(NSId(d->imageEditingAttributes()));
        if (d->imageProperties() != nullptr) {
            undo->removeAllActionsWithTarget(NSId(d->imageProperties()));
        }
    }
    if (listHasItems()) {
        mList->removeAllObjects(nullptr);
    }
}

// ---- a new scan over an existing list ----

void SCScanWindowController::clearScanList() {
    if (SCSideBarInfoController* info = InfoPane(mRightSideBarPaneController)) {
        info->setImageProperties(nullptr);
    }
    // The row array is held in a reference while the factory forgets its documents. This comes
    // before removeScanDocuments, after which the controller no longer has the rows to hand over.
    NSRef<CFArrayRef> rows(mScannedImageListController->arrangedObjects());
    SCScanDocumentFactory::defaultScanDocumentFactory().removeScanDocuments(rows);
    bool hadSelection = mScanDocument.get() != nullptr;
    removeScanDocuments();
    if (hadSelection) {
        attachSelectedDocument(nullptr);
    }
    SCCacheManager& cache = SCCacheManager::sharedCacheManager();
    // The cache is saved after it is emptied, so what gets saved is the empty state and not the
    // former list.
    cache.removeAllItemsFromCacheArray();
    cache.saveScanDocument();
    mCanvasView->setScanImage(nullptr);
    setDocumentEdited(false);
}

void SCScanWindowController::saveWarningSheetDidEnd(NSWindow* sheet, CFNumberRef returnCode, void*) {
    if (sheet != nullptr) {
        sheet->orderOut(nullptr);
    }
    // The default button saves and starts no scan from here. The alternate one gives up the old
    // list and goes on to the scan. Any other code abandons the new scan and enables the controls
    // again.
    switch (CodeOf(returnCode)) {
    case NSAlertDefaultReturn:
        saveAs(nullptr);
        break;
    case NSAlertAlternateReturn:
        if (listHasItems()) {
            clearScanList();
        }
        scanButtonClicked(nullptr);
        break;
    default:
        enableAllItems();
        break;
    }
}

// ---- describe all ----

void SCScanWindowController::setEnableApplyButton(bool enable) {
    // The member is written directly, so key-value observers learn of the change through this
    // will/did pair; both calls must name the same key and enclose the assignment.
    NSWillChangeValueForKey(this, CFSTR("enableApplyButton"));
    mEnableApplyButton = enable;
    NSDidChangeValueForKey(this, CFSTR("enableApplyButton"));
    mDescriptionApplyButton->setEnabled(enable);
}

void SCScanWindowController::assignDescriptionToAllItems(id) {
    SCScanDocument* first = firstSelectedDocument();
    // The first selected item's description is offered as a starting text if it has one. Otherwise
    // the field keeps what it held: applyDescriptionToAllItems empties it, while cancelDescription
    // leaves the typed text for the next time.
    if (listHasItems() && first != nullptr && first->imageProperties() != nullptr &&
        CFStringGetLength(first->imageProperties()->userDescription()) > 0) {
        mDescriptionTextField->setStringValue(first->imageProperties()->userDescription());
    }
    setEnableApplyButton(CFStringGetLength(mDescriptionTextField->stringValue()) > 0);
    // The sheet gets no delegate and no end callback, so applyDescriptionToAllItems and
    // cancelDescription must each hide the panel and end the sheet themselves.
    NSApp->beginSheet(mSummaryDescriptionPanel, mScanWindow, nullptr, nullptr, nullptr);
    mDescriptionTextField->becomeFirstResponder();
}

void SCScanWindowController::setDescriptionToAll(id) {
    hideBatchWindow();
    assignDescriptionToAllItems(nullptr);
}

void SCScanWindowController::controlTextDidChange(id) {
    setEnableApplyButton(HasNonBlank(mDescriptionTextField->stringValue()));
}

void SCScanWindowController::applyDescriptionToAllItems(id) {
    mSummaryDescriptionPanel->orderOut(nullptr);
    NSApp->endSheet(mSummaryDescriptionPanel);
    // The text is held here because the loop below uses it for each document and the field is
    // cleared at the end.
    NSRef<CFStringRef> text(mDescriptionTextField->stringValue());
    if (text && CFStringGetLength(text) > 0) {
        updateWindowDirtyState();
        if (SCSideBarInfoController* info = InfoPane(mRightSideBarPaneController)) {
            info->updateDescriptionFieldWithString(text);
        }
        CFArrayRef docs = scanDocuments();
        for (CFIndex i = 0; i < CFArrayGetCount(docs); ++i) {
            auto* d = NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(docs, i));
            // An item may have no properties yet; they are then made from its image file. The
            // second null test covers a failed creation: such an item is passed over and its cache
            // entry stays as it was.
            if (d->imageProperties() == nullptr) {
                NSRef<SCImageProperties*> p = NSRef<SCImageProperties*>::adopt(
                    SCImageProperties::alloc()->initWithFilePath(d->imageFileURL()));
                d->setImageProperties(p);
            }
            if (d->imageProperties() != nullptr) {
                d->imageProperties()->setDescription(text);
                SCScanRestore::updateScanDocumentInCache(d);
            }
        }
    }
    mDescriptionTextField->setStringValue(CFSTR(""));
}

void SCScanWindowController::cancelDescription(id) {
    mSummaryDescriptionPanel->orderOut(nullptr);
    NSApp->endSheet(mSummaryDescriptionPanel);
}

// ---- opened files ----

void SCScanWindowController::openScanDocuments(CFArrayRef paths) {
    // Null paths give an empty result and so take the same way as files that yield no document:
    // the list is untouched and the read error sheet appears.
    NSRef<CFArrayRef> documents =
        paths != nullptr
            ? NSRef<CFArrayRef>(SCScanDocumentFactory::defaultScanDocumentFactory().scanDocumentsForFilePaths(
                  paths, nullptr))
            : NSRef<CFArrayRef>();
    if (documents && CFArrayGetCount(documents) > 0) {
        for (CFIndex i = 0; i < CFArrayGetCount(documents); ++i) {
            mScannedImageListController->addObject(CFArrayGetValueAtIndex(documents, i));
        }
        selectLastRow();
        // Opened files count as unsaved work: the saved flag goes off and the edited mark on, so a
        // later close or new scan asks first.
        setIsScanDocSave(false);
        setDocumentEdited(true);
        for (CFIndex i = 0; i < CFArrayGetCount(documents); ++i) {
            auto* d = NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(documents, i));
            if (d->imageProperties() == nullptr) {
                NSRef<SCImageProperties*> p = NSRef<SCImageProperties*>::adopt(
                    SCImageProperties::alloc()->initWithFilePath(d->imageFileURL()));
                d->setImageProperties(p);
            }
        }
    } else {
        NSAlert* alert = NSAlert::alertWithMessageText(
            SCLocalizedString(CFSTR("READ_ERROR")), SCLocalizedString(CFSTR("READ_ERROR_BTN_TITLE")), nullptr,
            nullptr, SCLocalizedString(CFSTR("READ_ERR_DESC")));
        alert->setAlertStyle(NSInformationalAlertStyle);
        alert->beginSheetModalForWindow(mScanWindow, NSId(this),
                                        QV_SEL("readErrorSheetDidEnd:returnCode:contextInfo:"), nullptr);
    }
    // The banner is hidden in both cases. After a read error readErrorSheetDidEnd brings the
    // default one back, provided the list is still empty.
    hideBanner();
}

void SCScanWindowController::readErrorSheetDidEnd(NSWindow* sheet, CFNumberRef, void*) {
    if (sheet != nullptr) {
        sheet->orderOut(nullptr);
    }
    if (!listHasItems()) {
        showDefaultBanner();
    }
}

void SCScanWindowController::filesDropped(CFArrayRef paths) {
    // A drop is ignored during a scan or while a sheet is up, since it would add rows in the
    // middle of a job or try to put an error sheet on top of another. Otherwise the application
    // controller gets the paths, and this window opens them directly if there is no controller.
    if (mIsScanInProgress || mScanWindow->attachedSheet() != nullptr) {
        return;
    }
    if (SCApplicationController* app = SCGetApplicationController()) {
        app->applicationOpenFiles(nullptr, paths);
    } else {
        openScanDocuments(paths);
    }
}

// ---- edited state ----

void SCScanWindowController::setDocumentEdited(bool edited) {
    // The own field, its observers and the window's mark change together here. Other methods ask
    // the window for the mark, so setting the field alone would leave their decisions on the old
    // state.
    NSWillChangeValueForKey(this, CFSTR("isDocumentEdited"));
    mIsDocumentEdited = edited;
    NSDidChangeValueForKey(this, CFSTR("isDocumentEdited"));
    if (mScanWindow) {
        mScanWindow->setDocumentEdited(edited);
    }
}

void SCScanWindowController::updateWindowDirtyState() {
    // Acts on the step from unedited to edited alone. A window that is already edited keeps its
    // saved flag as it stands.
    if (!mScanWindow->isDocumentEdited()) {
        setDocumentEdited(true);
        setIsScanDocSave(false);
    }
}

void SCScanWindowController::undoOperation(id note) {
    NSNotification* n = NSObjectCast<NSNotification>(note);
    NSUndoManager* undo = editingUndoManager();
    // The observers are registered for any sender, so a notice from another undo manager has to be
    // sorted out here. A null notice passes, which lets the method be called directly.
    if (n != nullptr && undo != nullptr && n->object() != NSId(undo)) {
        return; // another window's undo manager
    }
    mList->reloadData();
    if (undo == nullptr) {
        return;
    }
    // The did-redo notice comes once the redo is done: the notice itself tells that it was a redo.
    bool redoing = undo->isRedoing() || (n != nullptr && n->name() != nullptr &&
                                         CFEqual(n->name(), NSUndoManagerDidRedoChangeNotification));
    // A redo marks the window as edited. An undo clears the mark only when nothing is left to undo
    // and the saved flag is still on. With two undoable changes since the save, the first undo
    // leaves canUndo true and the mark stays; the second empties the stack and clears it. Rotation
    // suits this, as it sets the mark without touching the saved flag.
    if (undo->canUndo() && redoing) {
        setDocumentEdited(true);
    } else if (!undo->canUndo() && isScanDocSave()) {
        setDocumentEdited(false);
    }
    // The change may have touched the attached document, so its thumbnail is dropped, the canvas
    // rendered anew and the cache entry rewritten to match the state after the undo or redo.
    if (mScanDocument) {
        mScanDocument->setThumbnailRep(nullptr);
        mCanvasView->setScanImage(processedImageForScanDocumentIsOriginalImage(mScanDocument, false));
        SCScanRestore::updateScanDocumentInCache(mScanDocument);
    }
}

bool SCScanWindowController::canTerminateApplication() const {
    return !mScanWindow->isDocumentEdited() || quitWithoutSaving();
}

// The close box quits the application (it has this one window): an edited window asks first.
bool SCScanWindowController::windowShouldClose(id) {
    if (mIsScanInProgress || mScanWindow->attachedSheet() != nullptr) {
        return false;
    }
    // Closing is turned into a request to quit, and false keeps the window open meanwhile, so it
    // is still there if the quit is called off.
    if (!canTerminateApplication()) {
        NSApp->terminate(nullptr);
        return false;
    }
    return true;
}

void SCScanWindowController::windowWillClose(id) {
    // The child list is a copy, so detaching a window does not disturb it. The batch and send
    // panels are detached and hidden; another first child is asked to close in its usual way.
    std::vector<NSWindow*> children = mScanWindow->childWindows();
    if (!children.empty()) {
        NSWindow* first = children.front();
        if (first == mBatchAttachedWindow.get() || first == mSendAttachedWindow.get()) {
            mScanWindow->removeChildWindow(first);
            first->orderOut(nullptr);
        } else {
            first->performClose(nullptr);
        }
    }
    if (SCApplicationController* app = SCGetApplicationController()) {
        if (app->scanPreferenceController() != nullptr) {
            if (NSWindow* w = app->scanPreferenceController()->window()) {
                w->close();
            }
        }
    }
    if (mScanCaptureController) {
        mScanCaptureController->saveLastUsedSettings();
        SCMPreset* preset = mScanCaptureController->selectedPreset();
        // The preset's name is remembered in the user defaults. Without a selected or named preset
        // the earlier stored name stays.
        if (preset != nullptr && preset->name() != nullptr) {
            NSUserDefaults::standardUserDefaults()->setObjectForKey(preset->name(), CFSTR("PresetName"));
        }
    }
    setIsScanDocSave(!mScanWindow->isDocumentEdited());
}

// ---- menu validation ----

bool SCScanWindowController::validateMenuItem(NSMenuItem* item) {
    // Nothing is enabled during a scan. This test stands before the hiding calls, so opening a
    // menu then leaves the batch and send windows alone; at other times validation itself closes
    // them.
    if (mIsScanInProgress) {
        return false;
    }
    hideBatchWindow();
    hideSendWindow();
    if (mScanWindow->attachedSheet() != nullptr || mScanWindow->isMiniaturized()) {
        return false;
    }
    SEL action = item->action();
    bool selection = hasSelection();
    bool items = listHasItems();
    // Selector names are registered once per process, so comparing the pointers is enough to
    // compare the names.
    auto is = [action](const char* name) { return action == sel_registerName(name); };
    bool answer = false;
    if (is("deleteSelectedItems:") || is("cropMenuItemClicked:") || is("adjustMenuItemClicked:") ||
        is("straightenMenuItemClicked:")) {
        answer = selection;
    } else if (is("deleteAllItems:") || is("assignDescriptionToAllItems:") || is("print:")) {
        answer = items;
    } else if (is("saveAs:")) {
        // Saving is refused between the start of a save and its end: started and not ended gives
        // false; not started, or started and ended, gives true if there are items.
        answer = items && (!didSaveStart() || didSaveEnd());
    } else if (is("zoomInCanvas:")) {
        answer = zoomValue() < mZoomSlider->maxValue() && items;
    } else if (is("zoomOutCanvas:")) {
        answer = zoomValue() > mZoomSlider->minValue() && items;
    } else if (is("extractMenuItemClicked:")) {
        // The item at selectionIndex decides, and its scan type must be 3 for the command to be
        // available.
        auto* d = NSObjectCast<SCScanDocument>(
            mScannedImageListController->objectAtIndex(mScannedImageListController->selectionIndex()));
        answer = selection && d != nullptr && d->scanType() == 3;
    }
    // The tag is examined after the action and takes precedence: a rotate or selection tag returns
    // at once, whatever answer the action produced.
    NSInteger tag = item->tag();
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
    if (is("scanNewItem:")) {
        return true;
    }
    if (is("itemInfoMenuItemClicked:")) {
        return selection;
    }
    // Actions named nowhere above arrive here with the initial false, so a new menu command stays
    // disabled until it is given a branch.
    return answer;
}

// ---- crash restore ----

void SCScanWindowController::restoreToPreviousState() {
    NSRef<CFArrayRef> documents(SCScanRestore::restoreToPreviousState());
    // Restored documents go through the same steps as opened files, but an empty result is silent:
    // no sheet, and the banner stays.
    if (documents && CFArrayGetCount(documents) > 0) {
        for (CFIndex i = 0; i < CFArrayGetCount(documents); ++i) {
            mScannedImageListController->addObject(CFArrayGetValueAtIndex(documents, i));
        }
        selectLastRow();
        setIsScanDocSave(false);
        setDocumentEdited(true);
        hideBanner();
    }
}

void SCScanWindowController::cancelCrashRestore() {
    SCScanRestore::cancelCrashRestore();
}
