#pragma once
// The scanned-items table: one column "Scanned Images" under a caption row. The forward-delete key
// asks the scan window to delete the selected items, unless a scan is in progress; every key then
// gets the table's own handling.

#include <appkit/NSCellTableView.h>

extern const CFStringRef kSCScannedImagesColumn; // "Scanned Images"

// What the list needs of the scan window controller.
class SCScannedImageListWindow {
public:
    virtual bool isScanInProgress() = 0;
    // The delete command on the selected items (it may ask first, then has the list remove them).
    virtual void deleteSelectedItems() = 0;

protected:
    ~SCScannedImageListWindow() = default;
};

class SCScannedImageListTV : public NSCellTableView {
    QV_OBJECT_CLASS(SCScannedImageListTV)
public:
    // With its one column.
    SCScannedImageListTV* initWithFrame(NSRect frame);
    void awakeFromNib() {}

    SCScannedImageListWindow* scanWindowController() const { return mScanWindowController; }
    void setScanWindowController(SCScannedImageListWindow* window) {
        mScanWindowController = window;
    } // not owned

    void keyDown(NSEvent* event) override;

private:
    SCScannedImageListWindow* mScanWindowController = nullptr;
};
