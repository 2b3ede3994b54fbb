#pragma once
// A table whose rows a cell draws: before each cell is drawn its delegate prepares it
// (tableView:willDisplayCell:...), and the delegate also answers row heights, group rows and which
// rows a person may select. Its data source takes part in drag and drop: it writes the dragged rows
// to the drag pasteboard, judges a proposed drop (between rows, or on a row) and takes it. The rows
// are a list controller's arranged objects; a person's choice of rows becomes the controller's
// selection. As on the platform the table is flipped: y grows downward from the top of the first row.

#include <appkit/NSArrayController.h>
#include <appkit/NSControls.h>
#include <appkit/NSEvent.h>
#include <appkit/NSPasteboard.h>
#include <appkit/NSView.h>

#include <vector>

class QPainter;
class NSCellTableView;

// What draws one cell.
class NSCell : public NSObject {
    QV_OBJECT_CLASS(NSCell)
public:
    bool isEditable() const { return editable_; }
    void setEditable(bool editable) { editable_ = editable; }
    // A disabled cell draws its text dimmed.
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    // The picture the cell shows beside its text (not every kind of cell draws one); null for none.
    virtual NSImage* image() const { return image_; }
    virtual void setImage(NSImage* image) { image_ = image; }
    // Draws into frame, in the coordinates of the control view (flipped for a table).
    virtual void drawWithFrame(NSRect frame, NSView* controlView, QPainter& painter);

private:
    bool editable_ = true;
    bool enabled_ = true;
    NSRef<NSImage*> image_;
};

// A cell that draws its text.
class NSTextFieldCell : public NSCell {
    QV_OBJECT_CLASS(NSTextFieldCell)
public:
    NSTextFieldCell* init();
    CFStringRef stringValue() const { return string_; }
    void setStringValue(CFStringRef value) { string_ = value != nullptr ? value : CFSTR(""); }
    // Points; the system font at this size.
    double fontSize() const { return fontSize_; }
    void setFontSize(double size) { fontSize_ = size; }
    static double labelFontSize() { return 10.0; }
    NSTextAlignment alignment() const { return alignment_; }
    void setAlignment(NSTextAlignment alignment) { alignment_ = alignment; }
    void drawWithFrame(NSRect frame, NSView* controlView, QPainter& painter) override;

private:
    NSRef<CFStringRef> string_ = NSRef<CFStringRef>(CFSTR(""));
    double fontSize_ = 13.0;
    NSTextAlignment alignment_ = NSLeftTextAlignment;
};

class NSTableColumn : public NSObject {
    QV_OBJECT_CLASS(NSTableColumn)
public:
    NSTableColumn* initWithIdentifier(CFStringRef identifier);
    CFStringRef identifier() const { return identifier_; }
    NSCell* dataCell() const { return cell_; }
    void setDataCell(NSCell* cell) { cell_ = cell; }
    // The header's title and the width in points (0: the view's own), for views that show them.
    CFStringRef title() const { return title_; }
    void setTitle(CFStringRef title) { title_ = title; }
    double width() const { return width_; }
    void setWidth(double width) { width_ = width; }

private:
    NSRef<CFStringRef> identifier_;
    NSRef<NSCell*> cell_;
    NSRef<CFStringRef> title_;
    double width_ = 0;
};

typedef NSUInteger NSDragOperation;
enum : NSUInteger {
    NSDragOperationNone = 0,
    NSDragOperationCopy = 1,
    NSDragOperationGeneric = 4,
    NSDragOperationMove = 16
};
typedef NSUInteger NSTableViewDropOperation;
enum : NSUInteger { NSTableViewDropOn = 0, NSTableViewDropAbove = 1 };

// The table's delegate and data source in one; every method is optional.
class NSCellTableViewDelegate {
public:
    virtual bool tableViewIsGroupRow(NSCellTableView* table, NSInteger row);
    virtual double tableViewHeightOfRow(NSCellTableView* table, NSInteger row); // <= 0: the table's own
    virtual bool tableViewShouldSelectRow(NSCellTableView* table, NSInteger row);
    virtual void tableViewWillDisplayCell(NSCellTableView* table, NSCell* cell, NSTableColumn* column,
                                          NSInteger row);
    // No tool tip by default (null).
    virtual CFStringRef tableViewToolTipForRow(NSCellTableView* table, NSTableColumn* column, NSInteger row);
    virtual bool tableViewWriteRowsWithIndexes(NSCellTableView* table, const std::vector<NSUInteger>& rows,
                                               NSPasteboard* pasteboard);
    virtual NSDragOperation tableViewValidateDrop(NSCellTableView* table, NSPasteboard* pasteboard,
                                                  NSInteger row, NSTableViewDropOperation operation);
    virtual bool tableViewAcceptDrop(NSCellTableView* table, NSPasteboard* pasteboard, NSInteger row,
                                     NSTableViewDropOperation operation);
    virtual void tableViewColumnDidResize(NSCellTableView* table);

protected:
    ~NSCellTableViewDelegate() = default;
};

class NSCellTableView : public NSControl, public NSKeyValueObserver {
    QV_OBJECT_CLASS(NSCellTableView)
public:
    NSCellTableView* initWithFrame(NSRect frame);

    void addTableColumn(NSTableColumn* column);
    NSTableColumn* tableColumnWithIdentifier(CFStringRef identifier) const; // null when none
    NSCellTableViewDelegate* delegate() const { return delegate_; }
    void setDelegate(NSCellTableViewDelegate* delegate) { delegate_ = delegate; } // not owned
    void bindContent(NSArrayController* controller);
    NSArrayController* controller() const { return controller_; }

    void setAllowsMultipleSelection(bool flag);
    void setAllowsEmptySelection(bool flag) { allowsEmpty_ = flag; }
    bool allowsEmptySelection() const { return allowsEmpty_; }
    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double height);
    void registerForDraggedTypes(const std::vector<NSRef<CFStringRef>>& types);
    const std::vector<NSRef<CFStringRef>>& registeredDraggedTypes() const { return draggedTypes_; }

    NSInteger numberOfRows() const;
    // In the table's flipped coordinates; the zero rectangle outside the rows.
    NSRect rectOfRow(NSInteger row) const;
    // The width the rows have (the visible width).
    double tableWidth() const;
    void reloadData();
    void noteHeightOfRowsChanged(); // every row's height is asked again
    void scrollRowToVisible(NSInteger row);
    void deselectAll(); // as code: the controller's selection becomes empty when it may
    void selectRowIndexes(const std::vector<NSUInteger>& rows);

    // A key a person pressed while the table had the focus; the table's own handling by default
    // (moving the selection with the arrow keys).
    virtual void keyDown(NSEvent* event);

    void observeValueForKeyPath(CFStringRef keyPath, id object, CFDictionaryRef change,
                                void* context) override;

    // The machinery below is the window layer's own.
    void rowsChosen(std::vector<NSUInteger> rows);
    void drawCell(NSInteger row, int column, NSRect frame, bool selected, QPainter& painter);
    bool writeRows(const std::vector<NSUInteger>& rows);
    NSDragOperation validateDrop(NSPasteboard* pasteboard, NSInteger row, NSTableViewDropOperation op);
    bool acceptDrop(NSPasteboard* pasteboard, NSInteger row, NSTableViewDropOperation op);
    bool rowSelectable(NSInteger row);
    void widthChanged();

protected:
    ~NSCellTableView() override;

private:
    void showSelection();
    void applyRowHeights();

    std::vector<NSRef<NSTableColumn*>> columns_;
    NSCellTableViewDelegate* delegate_ = nullptr;
    NSRef<NSArrayController*> controller_;
    std::vector<NSRef<CFStringRef>> draggedTypes_;
    double rowHeight_ = 17.0;
    bool allowsEmpty_ = true;
    bool updating_ = false;
};
