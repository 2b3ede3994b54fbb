#pragma once
// The scanned-items list's controller: the table's delegate and data source over the window's list
// controller, whose arranged objects are the caption row (index 0) and then the items
// (SCScanDocument) in list order.
//
// Rows: the caption is a 16-point group row that is never selected; item rows are three quarters of
// the table's width high and selectable only while no scan runs. Thumbnails are rendered when a row
// is first drawn and kept in the item until it changes. Items are dragged between rows (never above
// the caption, never onto a row); every new order also goes to the autosave cache, so a restore after
// a crash brings the items back in the order the list showed.

#include <scandesk/SCScanThumbnailPreviewCell.h>
#include <scandesk/SCScannedImageListTV.h>

#include <appkit/NSArrayController.h>

extern const CFStringRef kSCScanDocumentIndexType; // "QVScanDocumentIndex"

// The caption row: answers its text under the key the items answer their image ("scanImage").
class SCTableCaption : public NSObject, public NSKeyValueCoding {
    QV_OBJECT_CLASS(SCTableCaption)
public:
    CFStringRef scanImage() const { return mTableHeader; }
    void setScanImage(CFStringRef text) { mTableHeader = text; }
    id valueForKey(CFStringRef key) override;

private:
    NSRef<CFStringRef> mTableHeader;
};

class SCScannedImageListTVController : public NSObject,
                                       public NSKeyValueCoding,
                                       public NSKeyValueObserver,
                                       public NSCellTableViewDelegate {
    QV_OBJECT_CLASS(SCScannedImageListTVController)
public:
    SCScannedImageListTVController* init(); // the caption; row height 16

    // The nib's outlets, set before awakeFromNib.
    void setScannedItemListController(NSArrayController* controller) {
        mScannedItemListController = controller;
    }
    NSArrayController* scannedItemListController() const { return mScannedItemListController; }
    void setScanThumbnailView(SCScannedImageListTV* table) { mScanThumbnailView = table; }
    SCScannedImageListTV* scanThumbnailView() const { return mScanThumbnailView; }
    void setScanWindowController(SCScannedImageListWindow* window) {
        mScanWindowController = window;
    } // not owned

    // Binds the table to the list, puts the caption in, sets the rows up and starts watching the
    // selection.
    void awakeFromNib();

    double rowHeight() const { return mImageRowHeight; }
    SCTableCaption* tableCaption() const { return mTableCaption; }
    bool isSingleSelection() const { return mIsSingleSelection; }
    bool isMutipleSelection() const { return mIsMutipleSelection; }

    // Calls from the window controller.
    NSUInteger numberOfScannedDocuments() const;
    void removeSelectedObjects(id sender);
    void removeAllObjects(id sender);
    // Three quarters of the table's width; kept as the item rows' height when update is set.
    double computeRowHeightUpdate(bool update);

    // The table's delegate and data source.
    bool tableViewIsGroupRow(NSCellTableView* table, NSInteger row) override;
    double tableViewHeightOfRow(NSCellTableView* table, NSInteger row) override;
    bool tableViewShouldSelectRow(NSCellTableView* table, NSInteger row) override;
    void tableViewWillDisplayCell(NSCellTableView* table, NSCell* cell, NSTableColumn* column,
                                  NSInteger row) override;
    bool tableViewWriteRowsWithIndexes(NSCellTableView* table, const std::vector<NSUInteger>& rows,
                                       NSPasteboard* pasteboard) override;
    NSDragOperation tableViewValidateDrop(NSCellTableView* table, NSPasteboard* pasteboard, NSInteger row,
                                          NSTableViewDropOperation operation) override;
    bool tableViewAcceptDrop(NSCellTableView* table, NSPasteboard* pasteboard, NSInteger row,
                             NSTableViewDropOperation operation) override;
    void tableViewColumnDidResize(NSCellTableView* table) override;

    void observeValueForKeyPath(CFStringRef keyPath, id object, CFDictionaryRef change,
                                void* context) override;
    id valueForKey(CFStringRef key) override; // "rowHeight", "isSingleSelection", "isMutipleSelection"

protected:
    ~SCScannedImageListTVController() override;

private:
    bool scanning() const;

    NSRef<NSArrayController*> mScannedItemListController;
    NSRef<SCScannedImageListTV*> mScanThumbnailView;
    SCScannedImageListWindow* mScanWindowController = nullptr;
    double mImageRowHeight = 16.0;
    NSRef<SCTableCaption*> mTableCaption;
    bool mIsSingleSelection = false;
    bool mIsMutipleSelection = false;
    bool mObserving = false;
};
