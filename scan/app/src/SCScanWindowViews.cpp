// The scan window's real scanned-items list and bottom-bar buttons behind the window's parts
// interfaces: the thumbnail list with its drag and drop and delete key, and the button views.

#include <scandesk/SCButtonView.h>
#include <scandesk/SCScanWindowViews.h>
#include <scandesk/SCScannedImageListTVController.h>

namespace {

// Adapts the thumbnail table and the button views to the interfaces through which the scan window
// handles them. The list object owns a table and its controller, connects them to the shared array
// controller and the window, and forwards calls: deletion goes to the controller, scrolling and
// reloading to the table. The button object chooses one view class by kind and forwards everything
// to that view. In both, setUp must run before any other call, since it creates the objects the
// forwarding methods use without a check.
class SCThumbnailItemsList : public NSObject, public SCScannedItemsList {
    QV_OBJECT_CLASS(SCThumbnailItemsList)
public:
    void setUp(NSRect frame, NSArrayController* rows, SCScannedImageListWindow* window) {
        mRows = rows;
        mTable = NSRef<SCScannedImageListTV*>::adopt(SCScannedImageListTV::alloc()->initWithFrame(frame));
        mController =
            NSRef<SCScannedImageListTVController*>::adopt(SCScannedImageListTVController::alloc()->init());
        // The rows, the table and the window must all be in place before awakeFromNib: it returns
        // without setting anything up when the rows or the table are missing, and hands the window
        // on to the table for its delete key.
        mController->setScannedItemListController(rows);
        mController->setScanThumbnailView(mTable);
        // The table asks the window (not owned: it owns this list) whether a scan runs and to delete.
        mController->setScanWindowController(window);
        mController->awakeFromNib();
    }

    // The window's side.
    NSView* listView() override { return mTable; }
    NSUInteger numberOfScannedDocuments() override { return mController->numberOfScannedDocuments(); }
    void removeSelectedObjects(id sender) override { mController->removeSelectedObjects(sender); }
    void removeAllObjects(id sender) override { mController->removeAllObjects(sender); }
    // Row numbers count the caption as row 0, so the first scanned item is row 1.
    void selectRow(NSInteger row, bool extending) override {
        // The negative test comes before the cast, which would otherwise turn -1 into a huge
        // unsigned number. A row outside the list leaves the selection unchanged.
        if (row < 0 || static_cast<NSUInteger>(row) >= mRows->count()) {
            return;
        }
        // Extending adds to the present selection: with rows 1 and 2 selected, row 4 gives 1, 2,
        // 4. Otherwise the row replaces it.
        std::vector<NSUInteger> rows = extending ? mRows->selectionIndexes() : std::vector<NSUInteger>{};
        rows.push_back(static_cast<NSUInteger>(row));
        mTable->selectRowIndexes(rows);
    }
    void scrollRowToVisible(NSInteger row) override { mTable->scrollRowToVisible(row); }
    void setAllowsEmptySelection(bool allows) override { mTable->setAllowsEmptySelection(allows); }
    void deselectAll(id) override { mTable->deselectAll(); }
    void reloadData() override { mTable->reloadData(); }

private:
    NSRef<NSArrayController*> mRows;
    NSRef<SCScannedImageListTV*> mTable;
    NSRef<SCScannedImageListTVController*> mController;
};
const NSClass& SCThumbnailItemsList::classObject() {
    static const NSClass c = NSClass::make<SCThumbnailItemsList, NSObject>("SCThumbnailItemsList");
    return c;
}

class SCBarButton : public NSObject, public SCBottomBarButton {
    QV_OBJECT_CLASS(SCBarButton)
public:
    void setUp(NSRect frame, SCBottomBarButtonKind kind) {
        SCButtonView* view = nullptr;
        // Each kind has its own view class. A new kind needs a case here, because without one the
        // view stays null and the calls below have no object to work on.
        switch (kind) {
        case SCBottomBarButtonKind::Add:
            view = SCAddButtonView::alloc();
            break;
        case SCBottomBarButtonKind::Delete:
            view = SCRemoveButtonView::alloc();
            break;
        case SCBottomBarButtonKind::Batch:
            view = SCBatchButtonView::alloc();
            break;
        case SCBottomBarButtonKind::Rotate:
            view = SCPushInButtonView::alloc();
            break;
        case SCBottomBarButtonKind::Edit:
            view = SCToggleEditButtonView::alloc();
            break;
        case SCBottomBarButtonKind::Info:
            view = SCToggleInfoButtonView::alloc();
            break;
        case SCBottomBarButtonKind::Send:
            view = SCNormalButtonView::alloc();
            break;
        }
        // The reference from alloc is adopted, not retained again, so the view goes away together
        // with this button object.
        mView = NSRef<SCButtonView*>::adopt(view);
        mView->initWithFrame(frame);
    }
    NSView* buttonView() override { return mView; }
    bool isEnabled() override { return mView->isEnabled(); }
    void setIsEnabled(bool enabled) override { mView->setIsEnabled(enabled); }
    // An object that is not an NSObject casts to null, so passing one clears the delegate.
    void setDelegate(id delegate) override { mView->setDelegate(NSObjectCast<NSObject>(delegate)); }
    bool state() override { return mView->state(); }
    void enableBackground() override { mView->enableBackground(); }
    void disableBackground() override { mView->disableBackground(); }
    void setTitle(CFStringRef title) override { mView->setTitle(title); }
    void setImage(NSImage* image) override { mView->setImage(image); }
    void setToolTip(CFStringRef toolTip) override { mView->setToolTip(toolTip); }

private:
    NSRef<SCButtonView*> mView;
};
const NSClass& SCBarButton::classObject() {
    static const NSClass c = NSClass::make<SCBarButton, NSObject>("SCBarButton");
    return c;
}

} // namespace

SCScannedItemsListMade SCMakeThumbnailItemsList(NSRect frame, NSArrayController* rows,
                                                SCScannedImageListWindow* window) {
    SCThumbnailItemsList* list = SCThumbnailItemsList::alloc();
    list->setUp(frame, rows, window);
    // Both fields come from the same object, once as the object itself and once as the list
    // interface. The reference from alloc is not released here but goes out with the result.
    return {list, list};
}

SCBottomBarButtonMade SCMakeBottomBarButtonView(NSRect frame, SCBottomBarButtonKind kind) {
    SCBarButton* button = SCBarButton::alloc();
    button->setUp(frame, kind);
    // One object fills both fields here too, so the view and the interface to it share one
    // lifetime.
    return {button, button};
}
