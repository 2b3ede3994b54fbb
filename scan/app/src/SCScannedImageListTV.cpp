// The scanned-items table and its delete key.

#include <scandesk/SCScannedImageListTV.h>

// Provides a table with a single column for the scanned items, and turns the forward delete key
// into a request to the window to delete the selected items.
const CFStringRef kSCScannedImagesColumn = CFSTR("Scanned Images");

const NSClass& SCScannedImageListTV::classObject() {
    static const NSClass c = NSClass::make<SCScannedImageListTV, NSCellTableView>("SCScannedImageListTV");
    return c;
}
QV_REGISTER_CLASS(SCScannedImageListTV);

SCScannedImageListTV* SCScannedImageListTV::initWithFrame(NSRect frame) {
    NSCellTableView::initWithFrame(frame);
    // The column's identifier is how the list's controller later finds it to install the thumbnail
    // cell.
    NSRef<NSTableColumn*> column =
        NSRef<NSTableColumn*>::adopt(NSTableColumn::alloc()->initWithIdentifier(kSCScannedImagesColumn));
    addTableColumn(column);
    return this;
}

void SCScannedImageListTV::keyDown(NSEvent* event) {
    CFStringRef chars = event != nullptr ? event->characters() : nullptr;
    // The length is checked before the first character is read, as a key event may carry no
    // characters. Nothing is deleted without a window or during a scan.
    if (chars != nullptr && CFStringGetLength(chars) > 0 &&
        CFStringGetCharacterAtIndex(chars, 0) == NSDeleteFunctionKey && mScanWindowController != nullptr &&
        !mScanWindowController->isScanInProgress()) {
        mScanWindowController->deleteSelectedItems();
    }
    // The base class receives every key, the delete key included.
    NSCellTableView::keyDown(event);
}
