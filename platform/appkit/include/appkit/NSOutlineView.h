#pragma once
// A list of items in a tree, one column: its data source answers the children of each item (null is
// the top) and their values; before a row is shown its delegate prepares the column's cell (text,
// image, enabled). A person's click selects a row; every change of the selection, also one made by
// code, tells the delegate outlineViewSelectionDidChange: with the outline as the notification's
// object. Items are whatever the data source answers (not retained beyond a reload); rows count the
// items shown, the children of expanded items included.

#include <appkit/NSCellTableView.h>

#include <vector>

class NSNotification;
class NSOutlineView;

extern const CFStringRef NSOutlineViewSelectionDidChangeNotification;

// The data source and the delegate in one; the first four are the data source's.
class NSOutlineViewDataSource {
public:
    virtual NSInteger outlineViewNumberOfChildrenOfItem(NSOutlineView* outline, id item) = 0;
    virtual bool outlineViewIsItemExpandable(NSOutlineView* outline, id item) = 0;
    virtual id outlineViewChildOfItem(NSOutlineView* outline, NSInteger index, id item) = 0;
    virtual id outlineViewObjectValueForTableColumn(NSOutlineView* outline, NSTableColumn* column,
                                                    id item) = 0;
    virtual void outlineViewWillDisplayCell(NSOutlineView* outline, NSCell* cell, NSTableColumn* column,
                                            id item);
    virtual bool outlineViewShouldCollapseItem(NSOutlineView* outline, id item);
    virtual bool outlineViewShouldEditTableColumn(NSOutlineView* outline, NSTableColumn* column, id item);
    virtual void outlineViewSelectionDidChange(NSNotification* notification);

protected:
    ~NSOutlineViewDataSource() = default;
};

class NSOutlineView : public NSControl {
    QV_OBJECT_CLASS(NSOutlineView)
public:
    NSOutlineView* initWithFrame(NSRect frame);

    // The one column (made with the outline; its data cell an NSTextFieldCell).
    NSTableColumn* outlineTableColumn() const { return column_; }
    NSOutlineViewDataSource* dataSource() const { return dataSource_; }
    void setDataSource(NSOutlineViewDataSource* source) { dataSource_ = source; } // not owned
    void setDelegate(NSOutlineViewDataSource* delegate) { dataSource_ = delegate; }

    // Asks the data source again; items stay expanded when they are the same again (CFEqual).
    void reloadData();
    void expandItem(id item, bool expandChildren);
    void collapseItem(id item);
    bool isItemExpanded(id item) const;

    NSInteger numberOfRows() const { return static_cast<NSInteger>(rows_.size()); }
    id itemAtRow(NSInteger row) const;   // null outside
    NSInteger rowForItem(id item) const; // -1 when not shown
    NSInteger levelForRow(NSInteger row) const;
    NSInteger selectedRow() const { return selected_; } // -1 when none
    void selectRow(NSInteger row);                      // as code; -1 none
    void deselectAll(id sender);
    // The texts and states of the rows as they are shown: indentation by level, "[...]" around the
    // selected row, "(disabled)" after a disabled one.
    std::vector<std::string> describeRows() const;

    // The machinery below is the window layer's own: a person's click on a row.
    void rowClicked(NSInteger row);

protected:
    ~NSOutlineView() override;

private:
    struct Node {
        NSRef<id> item;
        bool expanded = false;
        std::vector<Node> children;
        bool loaded = false;
    };
    struct Row {
        Node* node;
        NSInteger level;
    };
    void load(Node& node, id item, const std::vector<NSRef<id>>& expandedBefore);
    void flatten();
    void collect(const std::vector<Node>& nodes, std::vector<NSRef<id>>& out) const;
    Node* find(std::vector<Node>& nodes, id item);
    void show();
    void selectionChanged();

    NSRef<NSTableColumn*> column_;
    NSOutlineViewDataSource* dataSource_ = nullptr;
    std::vector<Node> top_;
    std::vector<Row> rows_;
    NSInteger selected_ = -1;
    bool updating_ = false;
};
