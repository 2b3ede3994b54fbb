#pragma once
// An outline: rows of items in a tree that a data source answers item by item, each column drawing
// its cells with its data cell, one column (the outline column) indented by level with the
// disclosure triangles of items that can expand. A text cell shows the object value as text; a
// check-box cell (NSButtonCell) shows its title beside a mark of its state: the object value
// (NSOnState, NSOffState or NSMixedState as a number). Before a cell is shown the delegate prepares
// it (a title, enabled or not, alignment). A person's click on the mark of an enabled check-box cell
// (or the space bar on its row) sends the data source the new state: on after off or mixed, off
// after on; the outline then shows whatever the data source answers, every row again, since a change
// of one item often changes others (parents, children). A text cell may carry an image (drawn before
// the text); a disabled text cell is drawn dimmed and bold, as a group row is.
//
// Items are the data source's own: they must live while they are shown; reloadData after the tree
// changed. Expanded items (and the selected one) stay so over a reload when the data source answers
// them again, the same object or an equal one (CFEqual); the outline keeps a reference to those only.
// Every change of the selection, also one made by code, tells the delegate
// outlineViewSelectionDidChange: with the outline as the notification's object; a person's choice
// also sends the action.

#include <appkit/NSButton.h>
#include <appkit/NSCellTableView.h>

#include <string>
#include <vector>

class NSNotification;
class NSOutlineView;

extern const CFStringRef NSOutlineViewSelectionDidChangeNotification;

// A check box (or other button) drawn in a cell.
class NSButtonCell : public NSCell {
    QV_OBJECT_CLASS(NSButtonCell)
public:
    NSButtonCell* init();
    CFStringRef title() const { return title_; }
    void setTitle(CFStringRef title) { title_ = title != nullptr ? title : CFSTR(""); }
    NSInteger state() const { return state_; }
    void setState(NSInteger state) { state_ = state; }
    bool allowsMixedState() const { return allowsMixed_; }
    void setAllowsMixedState(bool allows) { allowsMixed_ = allows; }
    void setButtonType(NSButtonType type) { type_ = type; }
    NSButtonType buttonType() const { return type_; }

private:
    NSRef<CFStringRef> title_ = NSRef<CFStringRef>(CFSTR(""));
    NSInteger state_ = NSOffState;
    bool allowsMixed_ = false;
    NSButtonType type_ = NSSwitchButton;
};

// The outline's data source and delegate in one. item is null for the root.
class NSOutlineViewDataSource {
public:
    virtual NSInteger outlineViewNumberOfChildrenOfItem(NSOutlineView* outline, id item) = 0;
    virtual id outlineViewChildOfItem(NSOutlineView* outline, NSInteger index, id item) = 0;
    virtual bool outlineViewIsItemExpandable(NSOutlineView* outline, id item) = 0;
    virtual id outlineViewObjectValueForTableColumn(NSOutlineView* outline, NSTableColumn* column,
                                                    id item) = 0;
    // A person changed the value (a check box's new state); nothing by default.
    virtual void outlineViewSetObjectValue(NSOutlineView* outline, id value, NSTableColumn* column, id item);
    // The cell is about to show the item's value; nothing by default.
    virtual void outlineViewWillDisplayCell(NSOutlineView* outline, NSCell* cell, NSTableColumn* column,
                                            id item);
    // A person's or code's collapse of the item; yes by default.
    virtual bool outlineViewShouldCollapseItem(NSOutlineView* outline, id item);
    // Cells are not edited in place; no by default.
    virtual bool outlineViewShouldEditTableColumn(NSOutlineView* outline, NSTableColumn* column, id item);
    // The selection changed; nothing by default.
    virtual void outlineViewSelectionDidChange(NSNotification* notification);

protected:
    ~NSOutlineViewDataSource() = default;
};

class NSOutlineView : public NSControl {
    QV_OBJECT_CLASS(NSOutlineView)
public:
    NSOutlineView* initWithFrame(NSRect frame);

    void addTableColumn(NSTableColumn* column);
    const std::vector<NSRef<NSTableColumn*>>& tableColumns() const { return columns_; }
    NSTableColumn* tableColumnWithIdentifier(CFStringRef identifier) const; // null when none
    // The column with the indent and the disclosure triangles (the first one by default).
    void setOutlineTableColumn(NSTableColumn* column);
    NSTableColumn* outlineTableColumn() const;
    void setHeaderVisible(bool visible);

    NSOutlineViewDataSource* dataSource() const { return dataSource_; }
    void setDataSource(NSOutlineViewDataSource* dataSource); // not owned
    // The delegate is the data source's object too.
    void setDelegate(NSOutlineViewDataSource* delegate) { setDataSource(delegate); }

    // Everything asked of the data source again.
    void reloadData();
    void expandItem(id item, bool expandChildren = false);
    void collapseItem(id item);
    bool isItemExpanded(id item) const;

    // The rows shown now (children of collapsed items are not rows).
    NSInteger numberOfRows() const;
    id itemAtRow(NSInteger row) const;          // null outside the rows
    NSInteger rowForItem(id item) const;        // -1 when the item is not a row
    NSInteger levelForRow(NSInteger row) const; // 0 for the root's children; -1 outside
    id parentForItem(id item) const;            // null for a top-level item
    // In the view's own coordinates (y down from the top of the first row); zero when not shown.
    NSRect frameOfCellAtColumn(NSInteger column, NSInteger row) const;

    // The selected row (-1 for none); a person's choice sends the action.
    NSInteger selectedRow() const;
    void selectRow(NSInteger row); // as code: no action; -1 for none
    void deselectAll(id) { selectRow(-1); }
    // The rows as they are shown in the outline column: two spaces of indent per level, "[...]"
    // around the selected row's text, " (disabled)" after a disabled one's.
    std::vector<std::string> describeRows() const;
    // A person's click on a row: selects it and sends the action.
    void rowClicked(NSInteger row);

    // The machinery below is the window layer's own.
    void cellChangedByPerson(id item, NSInteger column, NSInteger newState);
    void selectionChangedByPerson();
    void prepareCell(NSTableColumn* column, id item);
    void rememberExpansion(id item, bool expanded);
    bool mayCollapse(id item);

protected:
    ~NSOutlineView() override;

private:
    void redrawRows();
    void tellSelectionChanged();

    std::vector<NSRef<NSTableColumn*>> columns_;
    NSInteger outlineColumn_ = 0;
    NSOutlineViewDataSource* dataSource_ = nullptr;
    std::vector<NSRef<id>> expanded_;
    NSRef<id> selectedItem_;
    bool selecting_ = false;
};
