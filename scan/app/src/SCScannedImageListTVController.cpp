// The scanned-items list: rows, thumbnails, reordering by drag and drop, deleting.

#include <scandesk/SCEditingHost.h>
#include <scandesk/SCGraphicsPipeline.h>
#include <scandesk/SCMutableArrayExtension.h>
#include <scandesk/SCScanDocument.h>
#include <scandesk/SCScanRestore.h>
#include <scandesk/SCScannedImageListTVController.h>

#include <algorithm>
#include <cmath>

// Runs the scanned-items table: it shows rows, renders thumbnails when needed, moves items by drag
// and drop and deletes them. The array controller holds the content, with a caption object in row
// 0 and the documents from row 1 on, and most methods depend on that offset. awakeFromNib inserts
// the caption and connects table, rows and selection observer, so the rows, table and window must
// be set before it. Afterwards the table calls back for display, height, selection and drops,
// while selection changes arrive through key-value observing and set two flags that others can
// observe.
const CFStringRef kSCScanDocumentIndexType = CFSTR("QVScanDocumentIndex");

namespace {
constexpr double kCaptionRowHeight = 16.0;
}

// ---- SCTableCaption ----
const NSClass& SCTableCaption::classObject() {
    static const NSClass c = NSClass::make<SCTableCaption, NSObject>("SCTableCaption");
    return c;
}
QV_REGISTER_CLASS(SCTableCaption);

id SCTableCaption::valueForKey(CFStringRef key) {
    // The caption answers only the key under which its text is kept; other keys give null.
    return CFEqual(key, CFSTR("scanImage")) ? static_cast<id>(mTableHeader.get()) : nullptr;
}

// ---- SCScannedImageListTVController ----
const NSClass& SCScannedImageListTVController::classObject() {
    static const NSClass c =
        NSClass::make<SCScannedImageListTVController, NSObject>("SCScannedImageListTVController")
            .method<&SCScannedImageListTVController::removeSelectedObjects>("removeSelectedObjects:")
            .method<&SCScannedImageListTVController::removeAllObjects>("removeAllObjects:");
    return c;
}
QV_REGISTER_CLASS(SCScannedImageListTVController);

SCScannedImageListTVController* SCScannedImageListTVController::init() {
    mTableCaption = NSRef<SCTableCaption*>::adopt(SCTableCaption::alloc());
    // A placeholder height until the table's width is known.
    mImageRowHeight = kCaptionRowHeight;
    return this;
}

SCScannedImageListTVController::~SCScannedImageListTVController() {
    // The observer is removed only if awakeFromNib added it; removing one that was never
    // registered is an error in key-value observing.
    if (mObserving && mScannedItemListController) {
        NSRemoveObserver(mScannedItemListController, this, CFSTR("selectionIndexes"));
    }
    // The table may outlive this object, so its pointer back is cleared, but only if no other
    // delegate has taken the place since.
    if (mScanThumbnailView && mScanThumbnailView->delegate() == this) {
        mScanThumbnailView->setDelegate(nullptr);
    }
}

void SCScannedImageListTVController::awakeFromNib() {
    SCScannedImageListTV* table = mScanThumbnailView;
    NSArrayController* list = mScannedItemListController;
    if (table == nullptr || list == nullptr) {
        return;
    }
    mTableCaption->setScanImage(SCLocalizedString(CFSTR("SCANNED_ITEMS")));
    if (NSTableColumn* column = table->tableColumnWithIdentifier(kSCScannedImagesColumn)) {
        NSRef<SCScanThumbnailPreviewCell*> cell =
            NSRef<SCScanThumbnailPreviewCell*>::adopt(SCScanThumbnailPreviewCell::alloc()->init());
        cell->setEditable(false);
        column->setDataCell(cell);
    }
    table->setDelegate(this);
    // Binding is skipped when the table already shows this controller's rows.
    if (table->controller() != list) {
        table->bindContent(list);
    }
    // The caption goes in unselected; items added later are selected. With only the caption left the
    // list has no selection (the caption can never be selected).
    list->setAvoidsEmptySelection(false);
    list->setSelectsInsertedObjects(false);
    list->insertObjectAtArrangedObjectIndex(mTableCaption, 0);
    list->setSelectsInsertedObjects(true);
    table->setAllowsEmptySelection(false);
    table->setAllowsMultipleSelection(false);
    // The height follows from the column's width, so it is computed once the table is set up; if
    // the width is still 0, the caption height stays in use.
    mImageRowHeight = computeRowHeightUpdate(true);
    table->setRowHeight(mImageRowHeight);
    table->noteHeightOfRowsChanged();
    table->deselectAll();
    table->registerForDraggedTypes({NSRef<CFStringRef>(kSCScanDocumentIndexType)});
    // The flag keeps a repeated call from registering twice, which would deliver each change twice
    // and leave one registration behind at destruction.
    if (!mObserving) {
        NSAddObserver(list, this, CFSTR("selectionIndexes"),
                      NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld, nullptr);
        mObserving = true;
    }
    table->setScanWindowController(mScanWindowController);
}

// Without a window no scan counts as running, so selecting and dragging stay possible.
bool SCScannedImageListTVController::scanning() const {
    return mScanWindowController != nullptr && mScanWindowController->isScanInProgress();
}

NSUInteger SCScannedImageListTVController::numberOfScannedDocuments() const {
    NSUInteger rows = mScannedItemListController ? mScannedItemListController->count() : 0;
    // The caption is not a document. The test for 0 matters because the count is unsigned and 0 -
    // 1 would wrap to a huge number.
    return rows > 0 ? rows - 1 : 0;
}

// Thumbnail rows are three quarters as high as the table is wide: a width of 200 gives 150. A
// result of 0 is returned but not stored, so the last usable height remains.
double SCScannedImageListTVController::computeRowHeightUpdate(bool update) {
    double width = mScanThumbnailView ? mScanThumbnailView->tableWidth() : 0;
    double height = width * 0.75;
    if (update && height > 0) {
        mImageRowHeight = height;
    }
    return height;
}

void SCScannedImageListTVController::removeSelectedObjects(id) {
    NSArrayController* list = mScannedItemListController;
    if (list == nullptr) {
        return;
    }
    // Removing items notifies observers, which could drop the last outside reference to this
    // controller; the local one keeps it alive until the method ends.
    NSRef<NSObject*> keep(this);
    // The objects are collected before anything changes, because moving the selection below would
    // otherwise make the removal loop delete the wrong items.
    NSRef<CFArrayRef> selected(list->selectedObjects());
    std::vector<NSUInteger> rows = list->selectionIndexes();
    if (CFArrayGetCount(selected) == 0 || rows.empty()) {
        return;
    }
    // The row to select afterwards: the item before the first selected one, or, when that is the
    // first item, the next unselected item after it.
    const NSUInteger first = rows.front();
    const NSUInteger count = list->count();
    NSInteger next = -1;
    // With row 3 selected the selection moves to row 2. With rows 1 and 2 selected out of a count
    // of 5, the search starts at row 2, finds it selected and settles on row 3.
    if (first > 1) {
        next = static_cast<NSInteger>(first - 1);
    } else {
        for (NSUInteger r = first + 1; r < count; ++r) {
            if (std::find(rows.begin(), rows.end(), r) == rows.end()) {
                next = static_cast<NSInteger>(r);
                break;
            }
        }
    }
    // If all items are being deleted, next is still -1 and no new row is selected.
    if (next > 0) {
        list->setSelectionIndex(static_cast<NSUInteger>(next));
        if (mScanThumbnailView) {
            mScanThumbnailView->scrollRowToVisible(next);
        }
    }
    for (CFIndex i = 0; i < CFArrayGetCount(selected); ++i) {
        id object = CFArrayGetValueAtIndex(selected, i);
        // The caption must survive deletion, since the other methods count on it in row 0.
        if (object != static_cast<id>(mTableCaption.get())) {
            list->removeObject(object);
        }
    }
}

void SCScannedImageListTVController::removeAllObjects(id) {
    NSArrayController* list = mScannedItemListController;
    if (list == nullptr) {
        return;
    }
    // The whole content is replaced by an array with just the caption, which clears the list in
    // one change instead of one per item.
    const void* caption = mTableCaption.get();
    CFArrayRef content = CFArrayCreate(nullptr, &caption, 1, &kCFTypeArrayCallBacks);
    list->setContent(content);
    CFRelease(content);
}

// ---- rows ----
bool SCScannedImageListTVController::tableViewIsGroupRow(NSCellTableView*, NSInteger row) {
    // The caption is drawn as a group heading.
    return row == 0;
}

double SCScannedImageListTVController::tableViewHeightOfRow(NSCellTableView*, NSInteger row) {
    return row == 0 ? kCaptionRowHeight : mImageRowHeight;
}

// The caption can't be selected, and during a scan the selection is frozen.
bool SCScannedImageListTVController::tableViewShouldSelectRow(NSCellTableView*, NSInteger row) {
    return row != 0 && !scanning();
}

void SCScannedImageListTVController::tableViewWillDisplayCell(NSCellTableView*, NSCell* cell, NSTableColumn*,
                                                              NSInteger row) {
    auto* preview = NSObjectCast<SCScanThumbnailPreviewCell>(cell);
    if (preview == nullptr || !mScannedItemListController) {
        return;
    }
    id object = mScannedItemListController->objectAtIndex(static_cast<NSUInteger>(row));
    // Cells are reused between rows, so each branch sets both the preview and the text; otherwise
    // the caption would show the picture of the row drawn before it.
    if (row == 0 || object == static_cast<id>(mTableCaption.get())) {
        preview->setScanPreview(nullptr);
        preview->setStringValue(mTableCaption->scanImage());
        return;
    }
    auto* document = NSObjectCast<SCScanDocument>(object);
    if (document == nullptr) {
        preview->setScanPreview(nullptr);
        preview->setStringValue(CFSTR(""));
        return;
    }
    // The thumbnail is rendered the first time its row is drawn and then kept on the document.
    // Code that changes a document's look must set it to null to get a new one.
    if (document->thumbnailRep() == nullptr) {
        // The pool releases the temporary images of each rendering at once, so they do not pile up
        // while many rows are drawn.
        NSAutoreleasePool pool;
        SCRenderRequest request;
        request.inputImage = document->scanImage();
        request.inputOriginalImage = document->scanOriginalImage();
        request.inputTransparentOriginalImage = document->transparentOriginalImage();
        request.editing = document->imageEditingAttributes();
        request.processing = document->imageProcessingAttributes();
        request.properties = document->imageProperties();
        NSRef<SCImage*> output = SCGraphicsPipeline::defaultGraphicsPipeline().process(request);
        // A failed rendering stores nothing: the row stays without a picture and the next drawing
        // tries again.
        if (output) {
            document->setThumbnailRep(SCGraphicsPipeline::thumbnailRepresentation(output));
        }
    }
    preview->setStringValue(CFSTR(""));
    preview->setScanPreview(document->thumbnailRep());
}

void SCScannedImageListTVController::tableViewColumnDidResize(NSCellTableView* table) {
    double wanted = table->tableWidth() * 0.75;
    // Row 1 is the first item; with only the caption in the table there is none to measure, so the
    // caption height is the reference.
    double current = table->numberOfRows() > 1 ? table->rectOfRow(1).size.height : kCaptionRowHeight;
    // Small changes are ignored so that a column drag does not lay out all rows at every step. At
    // a current height of 150 the limit is 22.5: a wanted 165 changes nothing, 180 does.
    if (wanted > 0 && std::fabs(wanted - current) > 0.15 * current) {
        NSWillChangeValueForKey(this, CFSTR("rowHeight"));
        mImageRowHeight = wanted;
        NSDidChangeValueForKey(this, CFSTR("rowHeight"));
        table->setRowHeight(wanted);
        table->noteHeightOfRowsChanged();
    }
    table->setNeedsDisplay(true);
}

// ---- dragging ----
bool SCScannedImageListTVController::tableViewWriteRowsWithIndexes(NSCellTableView*,
                                                                   const std::vector<NSUInteger>& rows,
                                                                   NSPasteboard* pasteboard) {
    // A drag that includes the caption is refused as a whole, and so is any drag during a scan.
    if (rows.empty() || std::find(rows.begin(), rows.end(), 0UL) != rows.end() || scanning()) {
        return false;
    }
    // Only the row numbers travel on the pasteboard, so a drop makes sense only in a list with the
    // same rows.
    CFDataRef archive = NSKeyedArchiveIndexSet(rows);
    pasteboard->declareTypes({NSRef<CFStringRef>(kSCScanDocumentIndexType)}, this);
    bool put = pasteboard->setData(archive, kSCScanDocumentIndexType);
    CFRelease(archive);
    return put;
}

NSDragOperation SCScannedImageListTVController::tableViewValidateDrop(NSCellTableView*, NSPasteboard*,
                                                                      NSInteger row,
                                                                      NSTableViewDropOperation operation) {
    // Items can go between rows, not onto one, and not above the caption, which is position 0.
    if (operation == NSTableViewDropOn) {
        return NSDragOperationNone;
    }
    return row > 0 ? NSDragOperationMove : NSDragOperationNone;
}

bool SCScannedImageListTVController::tableViewAcceptDrop(NSCellTableView*, NSPasteboard* pasteboard,
                                                         NSInteger row, NSTableViewDropOperation) {
    NSArrayController* list = mScannedItemListController;
    if (scanning() || list == nullptr) {
        return false;
    }
    std::vector<NSUInteger> indexes;
    if (!NSKeyedUnarchiveIndexSet(pasteboard->dataForType(kSCScanDocumentIndexType), &indexes)) {
        return false; // not rows of this list
    }
    // An empty set, or one that starts with the caption, is accepted without moving anything.
    if (indexes.empty() || indexes.front() == 0) {
        return true;
    }
    const NSUInteger count = list->count();
    // The last index is taken as the highest, so checking it covers the others. The drop position
    // may equal the count, which means behind the last item.
    if (indexes.back() >= count || row < 1 || static_cast<NSUInteger>(row) > count) {
        return false; // rows this list does not have (a stale or foreign drag)
    }
    NSRef<NSObject*> keep(this);
    // The work is done on a copy, and the controller gets the finished order in a single change.
    CFMutableArrayRef content = CFArrayCreateMutableCopy(nullptr, 0, list->arrangedObjects());
    CFMutableArrayRef moved = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (NSUInteger i : indexes) {
        CFArrayAppendValue(moved, CFArrayGetValueAtIndex(content, static_cast<CFIndex>(i)));
    }
    // Null placeholders keep all positions stable, so the drop row needs no correction. Dropping
    // row 1 of caption, A, B, C at row 3 gives caption, null, B, C, then caption, null, B, A, C,
    // and without the null caption, B, A, C.
    SCMutableArrayExtension::replaceObjectsAtIndexs(content, indexes, kCFNull);
    SCMutableArrayExtension::insertObjects(content, moved, row);
    // Running backwards means a removal shifts only entries that have already been checked.
    for (CFIndex i = CFArrayGetCount(content) - 1; i >= 0; --i) {
        if (CFArrayGetValueAtIndex(content, i) == kCFNull) {
            CFArrayRemoveValueAtIndex(content, i);
        }
    }
    list->setContent(content);
    // The moved items now stand side by side, so the position of the first one and their number
    // give the new selection: first at 2 with three moved selects 2, 3, 4.
    CFIndex firstMoved = CFArrayGetFirstIndexOfValue(content, CFRangeMake(0, CFArrayGetCount(content)),
                                                     CFArrayGetValueAtIndex(moved, 0));
    std::vector<NSUInteger> block;
    for (CFIndex k = 0; firstMoved >= 0 && k < CFArrayGetCount(moved); ++k) {
        block.push_back(static_cast<NSUInteger>(firstMoved + k));
    }
    list->setSelectionIndexes(block);
    // The autosave cache keeps the list's order.
    SCScanRestore::updateCacheOrder(content);
    CFRelease(moved);
    CFRelease(content);
    return true;
}

// ---- selection ----
void SCScannedImageListTVController::observeValueForKeyPath(CFStringRef keyPath, id, CFDictionaryRef, void*) {
    if (!CFEqual(keyPath, CFSTR("selectionIndexes")) || !mScannedItemListController) {
        return;
    }
    // One selected row sets both flags, two or more set only the second, and none sets neither.
    const size_t n = mScannedItemListController->selectionIndexes().size();
    bool single = n == 1;
    bool any = n >= 1;
    // Notices go out only when a flag really flips; moving from one single row to another tells
    // observers nothing.
    if (single != mIsSingleSelection) {
        NSWillChangeValueForKey(this, CFSTR("isSingleSelection"));
        mIsSingleSelection = single;
        NSDidChangeValueForKey(this, CFSTR("isSingleSelection"));
    }
    if (any != mIsMutipleSelection) {
        NSWillChangeValueForKey(this, CFSTR("isMutipleSelection"));
        mIsMutipleSelection = any;
        NSDidChangeValueForKey(this, CFSTR("isMutipleSelection"));
    }
}

id SCScannedImageListTVController::valueForKey(CFStringRef key) {
    if (CFEqual(key, CFSTR("isSingleSelection"))) {
        return mIsSingleSelection ? kCFBooleanTrue : kCFBooleanFalse;
    }
    if (CFEqual(key, CFSTR("isMutipleSelection"))) {
        return mIsMutipleSelection ? kCFBooleanTrue : kCFBooleanFalse;
    }
    if (CFEqual(key, CFSTR("rowHeight"))) {
        double h = mImageRowHeight;
        // The number is created for this call and autoreleased, so the caller must retain it to
        // keep it.
        return CFAutorelease(CFNumberCreate(nullptr, kCFNumberDoubleType, &h));
    }
    return nullptr;
}
