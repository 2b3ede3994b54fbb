// The commands on the scanned items: rotating, deleting, clearing the list, describing all and
// opening files.

#include <scandesk/SCCacheManager.h>
#include <scandesk/SCEditingHost.h>
#include <scandesk/SCScanDocumentFactory.h>
#include <scandesk/SCScanItemCommands.h>
#include <scandesk/SCScanRestore.h>
#include <scandesk/SCStraightenController.h>

#include <string>

namespace {

// Sheet callbacks deliver the return code as a number object. A null one reads as 0.
NSInteger CodeOf(CFNumberRef n) {
    long v = 0;
    if (n != nullptr) {
        CFNumberGetValue(n, kCFNumberLongType, &v);
    }
    return v;
}

// Only spaces and tabs count as blank, so a text of one space and one tab gives false, while a
// line break gives true.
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

} // namespace

// The selector strings are how buttons and sheets reach these methods at run time. They must match
// the strings given to setAction and beginSheetModalForWindow in this class exactly, because the
// compiler does not compare them.
const NSClass& SCScanItemCommands::classObject() {
    static const NSClass c =
        NSClass::make<SCScanItemCommands, NSObject>("SCScanItemCommands")
            .method<&SCScanItemCommands::sheetDidEndDelete>("sheetDidEndDelete:returnCode:contextInfo:")
            .method<&SCScanItemCommands::controlTextDidChange>("controlTextDidChange:")
            .method<&SCScanItemCommands::applyDescriptionToAllItems>("applyDescriptionToAllItems:")
            .method<&SCScanItemCommands::cancelDescription>("cancelDescription:")
            .method<&SCScanItemCommands::readErrorSheetDidEnd>(
                "readErrorSheetDidEnd:returnCode:contextInfo:");
    return c;
}
QV_REGISTER_CLASS(SCScanItemCommands);

// The describe-all sheet: a field and its Apply and Cancel buttons.
SCScanItemCommands* SCScanItemCommands::initWithWindow(SCScanItemCommandsWindow* window) {
    // Has to be set before any command runs, since they all reach the list, the canvas and the
    // undo manager through it.
    mWindow = window;
    NSPanel* panel = NSPanel::alloc();
    panel->initWithContentRect(NSMakeRect(0, 0, 420, 150), NSTitledWindowMask, NSBackingStoreBuffered, false);
    // Adopted, not retained again, because alloc already gave this object the reference. The field
    // and the Apply button are held in the same way, as later methods use them.
    mSummaryDescriptionPanel = NSRef<NSPanel*>::adopt(panel);
    NSTextField* prompt = NSTextField::labelWithString(SCLocalizedString(CFSTR("DESCRIBE_ALL_TEXT")));
    prompt->setFrame(NSMakeRect(20, 112, 380, 20));
    mDescriptionTextField =
        NSRef<NSTextField*>::adopt(NSTextField::alloc()->initWithFrame(NSMakeRect(20, 64, 380, 40)));
    // Makes each edit of the field arrive in controlTextDidChange, which decides whether Apply can
    // be pressed.
    mDescriptionTextField->setDelegate(NSId(this));
    mDescriptionApplyButton =
        NSRef<NSButton*>::adopt(NSButton::alloc()->initWithFrame(NSMakeRect(300, 16, 100, 28)));
    mDescriptionApplyButton->setTitle(SCLocalizedString(CFSTR("DESCRIBE_ALL_APPLY")));
    mDescriptionApplyButton->setTarget(NSId(this));
    mDescriptionApplyButton->setAction(QV_SEL("applyDescriptionToAllItems:"));
    // Off until there is text. assignDescriptionToAllItems sets the state anew each time the sheet
    // opens.
    mDescriptionApplyButton->setEnabled(false);
    // No member keeps this button or the prompt. They are autoreleased, and the content view holds
    // them once they are added below.
    NSButton* cancel = NSAutorelease(NSButton::alloc()->initWithFrame(NSMakeRect(190, 16, 100, 28)));
    cancel->setTitle(SCLocalizedString(CFSTR("DESCRIBE_ALL_CANCEL")));
    // The character is Escape, so that key closes the sheet in the same way as a click.
    cancel->setKeyEquivalent(CFSTR("\033"));
    cancel->setTarget(NSId(this));
    cancel->setAction(QV_SEL("cancelDescription:"));
    panel->contentView()->addSubview(prompt);
    panel->contentView()->addSubview(mDescriptionTextField);
    panel->contentView()->addSubview(cancel);
    panel->contentView()->addSubview(mDescriptionApplyButton);
    panel->setDefaultButton(mDescriptionApplyButton);
    return this;
}

// The panel or its views may outlive this object, so the field must not keep pointing to it as its
// delegate. The test covers an object that was never set up with initWithWindow.
SCScanItemCommands::~SCScanItemCommands() {
    if (mDescriptionTextField) {
        mDescriptionTextField->setDelegate(nullptr);
    }
}

// Null when the window has no side bar, so each caller tests the result before using it.
SCSideBarInfoController* SCScanItemCommands::infoPane() {
    SCRightSideBarPaneController* bar = mWindow->sideBarController();
    return bar != nullptr ? bar->infoController() : nullptr;
}

// One row alone does not count, since row 0 is not a scanned item: a count of 1 means empty and 2
// means one item. The list's own count of documents is asked as a second source.
bool SCScanItemCommands::listHasItems() {
    SCScannedItemsList* list = mWindow->itemsList();
    return mWindow->itemsController()->count() >= 2 ||
           (list != nullptr && list->numberOfScannedDocuments() > 0);
}

// With four rows, row 3 is selected. With one row, last is 0 and nothing is selected, because that
// row is not a scanned item, but the list still scrolls to it.
void SCScanItemCommands::selectLastRow() {
    NSInteger last = static_cast<NSInteger>(mWindow->itemsController()->count()) - 1;
    if (last > 0) {
        mWindow->itemsList()->selectRow(last, false);
    }
    mWindow->itemsList()->scrollRowToVisible(last);
}

// ---- rotation ----

void SCScanItemCommands::rotateItems(CFArrayRef items, bool right) {
    // Returns before the window is marked as edited, so a rotation with nothing selected leaves no
    // unsaved state.
    if (items == nullptr || CFArrayGetCount(items) == 0) {
        return;
    }
    NSUndoManager* undo = mWindow->undoManager();
    mWindow->setDocumentEdited(true);
    for (CFIndex i = 0; i < CFArrayGetCount(items); ++i) {
        // The array may hold a row that is not a document. The cast gives null for it and the row
        // is passed over.
        auto* d = NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(items, i));
        if (d == nullptr) {
            continue;
        }
        // A turn to the right is negative and one to the left positive, so angles count
        // counterclockwise.
        d->imageEditingAttributes()->setRotationDegree(right ? -90.0 : 90.0);
        if (undo != nullptr) {
            undo->setActionName(SCLocalizedString(right ? CFSTR("ROTATE_RIGHT") : CFSTR("ROTATE_LEFT")));
        }
        d->setThumbnailRep(nullptr);
        // Brings the cached record up to date for each item at once, so that a restore after a
        // crash shows the new rotation.
        SCScanRestore::updateScanDocumentInCache(d);
    }
    // The canvas shows a prepared image, not the document itself, so it has to be given a new one
    // after the settings changed. This is done once after the loop, whichever items were turned.
    if (SCScanDocument* shown = mWindow->selectedScanDocument()) {
        mWindow->canvas()->setScanImage(mWindow->displayImageForDocument(shown));
    }
    mWindow->itemsList()->reloadData();
}

// Serves both the toolbar segments and the menu items. Each kind of sender supplies a tag in its
// own way, and the tag alone picks the direction and whether the selection or the whole list is
// turned. Other senders and unknown tags do nothing.
void SCScanItemCommands::rotateImage(id sender) {
    NSInteger tag;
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
        rotateItemsLeft(SCSelectedItemsIn(mWindow->itemsController()));
        break;
    case SCTagRotateRightSegment:
    case SCTagRotateRight:
        rotateItemsRight(SCSelectedItemsIn(mWindow->itemsController()));
        break;
    case SCTagRotateAllLeft:
        rotateItemsLeft(SCScannedItemsIn(mWindow->itemsController()));
        break;
    case SCTagRotateAllRight:
        rotateItemsRight(SCScannedItemsIn(mWindow->itemsController()));
        break;
    default:
        break;
    }
}

void SCScanItemCommands::rotateAllImagesToRight(id) {
    // The batch window is closed first, so it does not stay open over the list while the items
    // change.
    mWindow->hideBatchWindow();
    rotateItemsRight(SCScannedItemsIn(mWindow->itemsController()));
}

void SCScanItemCommands::rotateAllImagesToLeft(id) {
    mWindow->hideBatchWindow();
    rotateItemsLeft(SCScannedItemsIn(mWindow->itemsController()));
}

// ---- deletion ----

void SCScanItemCommands::deleteSelectedItems(id) {
    // Set before the question is asked, because the answer comes later through sheetDidEndDelete,
    // which gets no context. deleteScanDocuments reads this member to learn what to delete.
    eDeleteScanDoc = SCDeleteSelectedItems;
    // With no unsaved changes the deletion runs at once and no question is shown.
    if (!mWindow->mainWindow()->isDocumentEdited()) {
        deleteScanDocuments();
        return;
    }
    // Cancel is passed as the third button and the second is left out, so cancelling arrives as
    // NSAlertOtherReturn, which sheetDidEndDelete tests for.
    NSAlert* alert = NSAlert::alertWithMessageText(
        SCLocalizedString(CFSTR("DELETE_SCAN_ITEM_TITLE")),
        SCLocalizedString(CFSTR("DELETE_OK_BUTTON_TITLE")), nullptr,
        SCLocalizedString(CFSTR("CRASH_CANCEL_BUTTON_TITLE")), SCLocalizedString(CFSTR("DELETE_SCAN_TEXT")));
    alert->beginSheetModalForWindow(mWindow->mainWindow(), NSId(this),
                                    QV_SEL("sheetDidEndDelete:returnCode:contextInfo:"), nullptr);
}

void SCScanItemCommands::deleteAllItems(id) {
    // Has to replace the value of an earlier command, since deleteScanDocuments would otherwise
    // act on the selection only.
    eDeleteScanDoc = SCDeleteAllItems;
    if (!mWindow->mainWindow()->isDocumentEdited()) {
        deleteScanDocuments();
        return;
    }
    NSAlert* alert = NSAlert::alertWithMessageText(
        SCLocalizedString(CFSTR("DELETE_SCAN_TITLE")), SCLocalizedString(CFSTR("DELETE_OK_BUTTON_TITLE")),
        nullptr, SCLocalizedString(CFSTR("CRASH_CANCEL_BUTTON_TITLE")),
        SCLocalizedString(CFSTR("DELETE_SCAN_TEXT")));
    alert->beginSheetModalForWindow(mWindow->mainWindow(), NSId(this),
                                    QV_SEL("sheetDidEndDelete:returnCode:contextInfo:"), nullptr);
}

void SCScanItemCommands::deleteAllImages(id) {
    // Closed before deleteAllItems, which may attach a sheet to the main window.
    mWindow->hideBatchWindow();
    deleteAllItems(nullptr);
}

// Brings the description field in line with the list. An empty list also clears the edited mark,
// since there is nothing left to save, so the next deletion command does not ask.
void SCScanItemCommands::showDescriptionFieldState() {
    SCSideBarInfoController* info = infoPane();
    if (listHasItems()) {
        if (info != nullptr) {
            info->setEnableDescriptiveTextField(true);
        }
    } else {
        if (info != nullptr) {
            info->setEnableDescriptiveTextField(false);
        }
        mWindow->setDocumentEdited(false);
    }
}

void SCScanItemCommands::sheetDidEndDelete(NSWindow* sheet, CFNumberRef returnCode, void*) {
    // The sheet is taken off the screen before the work starts, so it does not cover the window
    // while files and rows are removed.
    if (sheet != nullptr) {
        sheet->orderOut(nullptr);
    }
    NSInteger code = CodeOf(returnCode);
    if (code == NSAlertDefaultReturn) {
        deleteScanDocuments();
    } else if (code == NSAlertOtherReturn) {
        // Nothing was deleted, so only the state of the description field is set again.
        showDescriptionFieldState();
    }
}

// Does the deletion for both commands, after the confirmation if there was one. Cache entries and
// files go while the rows still hold the documents, then the rows, and last the panes are adjusted
// to what is left. Any value of eDeleteScanDoc other than SCDeleteSelectedItems clears the whole
// list.
void SCScanItemCommands::deleteScanDocuments() {
    SCCacheManager& cache = SCCacheManager::sharedCacheManager();
    SCScanDocumentFactory& factory = SCScanDocumentFactory::defaultScanDocumentFactory();
    NSArrayController* rows = mWindow->itemsController();
    SCScannedItemsList* list = mWindow->itemsList();
    // Read before the rows are removed, because the selection may be gone afterwards.
    bool hadSelection = mWindow->selectedScanDocument() != nullptr;
    if (eDeleteScanDoc == SCDeleteSelectedItems) {
        CFArrayRef selected = SCSelectedItemsIn(rows);
        // Gathers the identifiers so that the cache is changed in one call for the whole
        // selection, not once per item.
        NSRef<CFMutableArrayRef> ids =
            NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        for (CFIndex i = 0; i < CFArrayGetCount(selected); ++i) {
            auto* d = NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(selected, i));
            if (d->uniqueIdentifier() != nullptr) {
                CFArrayAppendValue(ids, d->uniqueIdentifier());
            }
            // Marks the document as removed and deletes its files in the private folder, unless
            // another listed document uses them. A file shared by two selected items goes with the
            // second one, when both are marked.
            factory.removeScanDocument(d);
        }
        cache.removeItemFromCacheArray(ids);
        // Comes last in this branch, since the loop and the cache call depend on the selection
        // that this removes.
        list->removeSelectedObjects(nullptr);
    } else {
        if (!mWindow->isZoomAtMinimum()) {
            mWindow->setZoomToMinimum();
        }
        cache.removeAllItemsFromCacheArray();
        // The extra reference keeps the array alive while the list is emptied. It is the full
        // arranged array with row 0 in it, as the factory's removeScanDocuments expects.
        NSRef<CFArrayRef> all(rows->arrangedObjects());
        factory.removeScanDocuments(all);
        list->removeAllObjects(nullptr);
        if (NSUndoManager* undo = mWindow->undoManager()) {
            // Every document is gone from the list, so no recorded action has an item left to act
            // on. After deleting a selection the stack stays, and each document's destructor takes
            // out the actions aimed at its own settings.
            undo->removeAllActions();
            undo->removeAllActionsWithTarget(NSId(SCStraightenController::defaultStraightenController()));
        }
        // Only a full deletion clears the mark here. After a partial one showDescriptionFieldState
        // clears it if no item is left.
        mWindow->setDocumentEdited(false);
    }
    SCSideBarInfoController* info = infoPane();
    // The list is asked again instead of trusting the command, because deleting a selection can
    // also empty it.
    if (!listHasItems() && info != nullptr) {
        info->setImageProperties(nullptr);
    }
    showDescriptionFieldState();
    if (!listHasItems() && hadSelection) {
        mWindow->releaseSelectedScanDocument();
    }
    if (!listHasItems()) {
        // The canvas holds its own image and would go on showing the deleted item.
        mWindow->canvas()->setScanImage(nullptr);
        mWindow->showDefaultBanner();
    }
}

// Empties the list and takes out the undo actions aimed at its items. Files and cache records are
// not touched here, so clearScanList handles them separately. The factory's method of the same
// name is the one that deletes files.
void SCScanItemCommands::removeScanDocuments() {
    NSUndoManager* undo = mWindow->undoManager();
    CFArrayRef docs = SCScannedItemsIn(mWindow->itemsController());
    // Without an undo manager the loop is skipped as a whole, and the rows are still removed
    // below. The actions go first, while the documents that own their targets are still in the
    // list.
    for (CFIndex i = 0; undo != nullptr && i < CFArrayGetCount(docs); ++i) {
        auto* d = NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(docs, i));
        undo->removeAllActionsWithTarget(NSId(d->imageProcessingAttributes()));
        undo->removeAllActionsWithTarget(NSId(d->imageEditingAttributes()));
        if (d->imageProperties() != nullptr) {
            undo->removeAllActionsWithTarget(NSId(d->imageProperties()));
        }
    }
    if (listHasItems()) {
        mWindow->itemsList()->removeAllObjects(nullptr);
    }
}

// ---- a new scan over an existing list ----

void SCScanItemCommands::clearScanList() {
    if (SCSideBarInfoController* info = infoPane()) {
        info->setImageProperties(nullptr);
    }
    // Held across the calls below, since the controller's array may be replaced when the rows are
    // removed.
    NSRef<CFArrayRef> rows(mWindow->itemsController()->arrangedObjects());
    SCScanDocumentFactory::defaultScanDocumentFactory().removeScanDocuments(rows);
    // Asked before removeScanDocuments empties the list, as in deleteScanDocuments.
    bool hadSelection = mWindow->selectedScanDocument() != nullptr;
    removeScanDocuments();
    if (hadSelection) {
        mWindow->releaseSelectedScanDocument();
    }
    SCCacheManager& cache = SCCacheManager::sharedCacheManager();
    cache.removeAllItemsFromCacheArray();
    // Saved after the records have been removed, so what is written no longer lists the deleted
    // files.
    cache.saveScanDocument();
    mWindow->canvas()->setScanImage(nullptr);
    mWindow->setDocumentEdited(false);
}

// ---- describe all ----

void SCScanItemCommands::setEnableApplyButton(bool enable) {
    // The two notices must enclose the assignment and use the same key, so that observers of the
    // key see the old and the new value. The button is set directly as well and does not depend on
    // a binding.
    NSWillChangeValueForKey(this, CFSTR("enableApplyButton"));
    mEnableApplyButton = enable;
    NSDidChangeValueForKey(this, CFSTR("enableApplyButton"));
    mDescriptionApplyButton->setEnabled(enable);
}

void SCScanItemCommands::assignDescriptionToAllItems(id) {
    SCScanDocument* first = SCFirstSelectedItemIn(mWindow->itemsController());
    // The field starts with the description of the first selected item when it has one. Otherwise
    // the field is left as it is.
    if (listHasItems() && first != nullptr && first->imageProperties() != nullptr &&
        CFStringGetLength(first->imageProperties()->userDescription()) > 0) {
        mDescriptionTextField->setStringValue(first->imageProperties()->userDescription());
    }
    // Setting the text from code is not an edit by the person, so the button's state is worked out
    // here and not left to controlTextDidChange.
    setEnableApplyButton(CFStringGetLength(mDescriptionTextField->stringValue()) > 0);
    // No end callback is given. The sheet is closed by applyDescriptionToAllItems or
    // cancelDescription, which both end the session themselves.
    NSApp->beginSheet(mSummaryDescriptionPanel, mWindow->mainWindow(), nullptr, nullptr, nullptr);
    mDescriptionTextField->becomeFirstResponder();
}

void SCScanItemCommands::setDescriptionToAll(id) {
    mWindow->hideBatchWindow();
    assignDescriptionToAllItems(nullptr);
}

void SCScanItemCommands::controlTextDidChange(id) {
    // Runs on each edit, so Apply goes off again when only spaces and tabs are left.
    setEnableApplyButton(HasNonBlank(mDescriptionTextField->stringValue()));
}

void SCScanItemCommands::applyDescriptionToAllItems(id) {
    mSummaryDescriptionPanel->orderOut(nullptr);
    NSApp->endSheet(mSummaryDescriptionPanel);
    // Holds its own reference, because the text is used through the whole loop while the panes are
    // being updated.
    NSRef<CFStringRef> text(mDescriptionTextField->stringValue());
    if (text && CFStringGetLength(text) > 0) {
        // Only the change from unedited to edited resets the saved flag. A window that is already
        // marked as edited is left as it is.
        if (!mWindow->mainWindow()->isDocumentEdited()) {
            mWindow->setDocumentEdited(true);
            mWindow->setIsScanDocSave(false);
        }
        if (SCSideBarInfoController* info = infoPane()) {
            info->updateDescriptionFieldWithString(text);
        }
        CFArrayRef docs = SCScannedItemsIn(mWindow->itemsController());
        for (CFIndex i = 0; i < CFArrayGetCount(docs); ++i) {
            auto* d = NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(docs, i));
            // Properties are made from the file only when an item needs them. An item that already
            // has some keeps them, and just its description changes.
            if (d->imageProperties() == nullptr) {
                NSRef<SCImageProperties*> p = NSRef<SCImageProperties*>::adopt(
                    SCImageProperties::alloc()->initWithFilePath(d->imageFileURL()));
                d->setImageProperties(p);
            }
            // Tested again, because setting up the properties from the file may have given
            // nothing. Such an item is passed over and its record stays unchanged.
            if (d->imageProperties() != nullptr) {
                d->imageProperties()->setDescription(text);
                SCScanRestore::updateScanDocumentInCache(d);
            }
        }
    }
    // Cleared after use, so the next opening of the sheet does not offer this text for an item
    // without a description.
    mDescriptionTextField->setStringValue(CFSTR(""));
}

// Closes the sheet without changing any item.
void SCScanItemCommands::cancelDescription(id) {
    mSummaryDescriptionPanel->orderOut(nullptr);
    NSApp->endSheet(mSummaryDescriptionPanel);
}

// ---- opened files ----

void SCScanItemCommands::openScanDocuments(CFArrayRef paths) {
    // File by file, so that each one that gives no item can be named.
    NSRef<CFMutableArrayRef> all =
        NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    std::string names;
    CFIndex failed = 0;
    for (CFIndex i = 0; paths != nullptr && i < CFArrayGetCount(paths); ++i) {
        const void* one[] = {CFArrayGetValueAtIndex(paths, i)};
        NSRef<CFArrayRef> single =
            NSRef<CFArrayRef>::adopt(CFArrayCreate(nullptr, one, 1, &kCFTypeArrayCallBacks));
        CFArrayRef made =
            SCScanDocumentFactory::defaultScanDocumentFactory().scanDocumentsForFilePaths(single, nullptr);
        if (made != nullptr && CFArrayGetCount(made) > 0) {
            // The factory's array is autoreleased, so its documents are moved into an array that
            // is owned here.
            CFArrayAppendArray(all, made, CFRangeMake(0, CFArrayGetCount(made)));
            continue;
        }
        std::string path = one[0] != nullptr && CFGetTypeID(one[0]) == CFStringGetTypeID()
                               ? qv::cf::UTF8(static_cast<CFStringRef>(one[0]))
                               : std::string();
        // Only the file name is shown: /tmp/scan.png gives scan.png. Without a slash find_last_of
        // returns npos, and adding 1 wraps to 0, so the whole text is kept.
        names += (names.empty() ? "" : "\n") + path.substr(path.find_last_of('/') + 1);
        ++failed;
    }
    NSRef<CFArrayRef> documents(all.get());
    CFIndex opened = CFArrayGetCount(documents);
    if (opened > 0) {
        for (CFIndex i = 0; i < opened; ++i) {
            mWindow->itemsController()->addObject(CFArrayGetValueAtIndex(documents, i));
        }
        // Runs after all rows are in, so the last opened file is selected once and not each file
        // in turn.
        selectLastRow();
        mWindow->setIsScanDocSave(false);
        mWindow->setDocumentEdited(true);
        for (CFIndex i = 0; i < opened; ++i) {
            auto* d = NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(documents, i));
            // Opened files come from the factory without properties, so they are read from the
            // file here, after the rows have been added.
            if (d->imageProperties() == nullptr) {
                NSRef<SCImageProperties*> p = NSRef<SCImageProperties*>::adopt(
                    SCImageProperties::alloc()->initWithFilePath(d->imageFileURL()));
                d->setImageProperties(p);
            }
        }
    }
    // Every file that gave no item is named, in one alert, whether or not others opened.
    if (failed > 0 || opened == 0) {
        CFStringRef why =
            SCLocalizedString(opened == 0 ? CFSTR("READ_ERR_DESC") : CFSTR("READ_ERR_SOME_DESC"));
        NSRef<CFStringRef> list = NSRef<CFStringRef>::adopt(
            CFStringCreateWithCString(nullptr, names.c_str(), kCFStringEncodingUTF8));
        // Both branches create a string, because adopt takes over a reference. The localized text
        // is not owned here, so it is copied and not adopted itself.
        NSRef<CFStringRef> text = NSRef<CFStringRef>::adopt(
            names.empty() ? CFStringCreateCopy(nullptr, why)
                          : CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@\n\n%@"), why, list.get()));
        NSAlert* alert = NSAlert::alertWithMessageText(SCLocalizedString(CFSTR("READ_ERROR")),
                                                       SCLocalizedString(CFSTR("READ_ERROR_BTN_TITLE")),
                                                       nullptr, nullptr, text);
        alert->setAlertStyle(NSInformationalAlertStyle);
        alert->beginSheetModalForWindow(mWindow->mainWindow(), NSId(this),
                                        QV_SEL("readErrorSheetDidEnd:returnCode:contextInfo:"), nullptr);
    }
    // Hidden even when nothing opened. In that case readErrorSheetDidEnd brings the default banner
    // back once the alert is closed.
    mWindow->hideBanner();
}

void SCScanItemCommands::readErrorSheetDidEnd(NSWindow* sheet, CFNumberRef, void*) {
    if (sheet != nullptr) {
        sheet->orderOut(nullptr);
    }
    // Only an empty list gets the banner, so items that were there before or opened beside the
    // failed files stay in view.
    if (!listHasItems()) {
        mWindow->showDefaultBanner();
    }
}
