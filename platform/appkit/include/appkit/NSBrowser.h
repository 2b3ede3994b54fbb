#pragma once
// A column browser: column 0 shows the first level, and a click on a row that is no leaf opens the
// next column with its children (the columns to the right of the clicked one go away). Its delegate
// answers the number of rows of a column and prepares each row's cell; the cells are of the class
// the browser is given (an NSBrowserCell or a subclass), one per shown row, and draw themselves. A
// click sends the action, a double click the double action, to the target. The browser's path is
// "/" followed by the titles of the selected rows, column by column.

#include <appkit/NSCellTableView.h>

#include <string>
#include <vector>

class NSBrowser;

// A cell of a browser: its title (with text attributes), whether it is a leaf, and the image and
// enabled state of every cell.
class NSBrowserCell : public NSCell {
    QV_OBJECT_CLASS(NSBrowserCell)
public:
    NSBrowserCell* init() { return this; }
    CFStringRef stringValue() const { return title_; }
    void setStringValue(CFStringRef title) { title_ = title != nullptr ? title : CFSTR(""); }
    // The title with its attributes (kQVFontSizeAttribute, kQVBoldFontAttribute,
    // kQVUnderlineStyleAttribute, kQVLineBreakByTruncatingMiddleAttribute; null: the plain font).
    void setAttributedStringValue(CFStringRef title, CFDictionaryRef attributes);
    CFDictionaryRef stringAttributes() const { return attributes_; }
    bool isLeaf() const { return leaf_; }
    void setLeaf(bool leaf) { leaf_ = leaf; }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted) { highlighted_ = highlighted; }
    // The platform's branch arrow images; a subclass answers null to draw none.
    static NSImage* branchImage() { return nullptr; }

    // The size the cell needs within bounds: the title's width plus margins, at least 16 high.
    virtual NSSize cellSizeForBounds(NSRect bounds);
    // Draws the title into frame (the text only); drawWithFrame draws the whole cell.
    virtual void drawInteriorWithFrame(NSRect frame, NSView* controlView, QPainter& painter);
    void drawWithFrame(NSRect frame, NSView* controlView, QPainter& painter) override;
    // Where the whole title is drawn when the column is too narrow for it; the zero rectangle when it
    // fits.
    virtual NSRect expansionFrameWithFrame(NSRect cellFrame, NSView* view);
    virtual void drawWithExpansionFrame(NSRect cellFrame, NSView* view, QPainter& painter);
    // The cell's highlight colour in the view.
    static QColor highlightColorInView(NSView* view);
    // Makes a cell the same as this one; owned by the caller.
    virtual NSBrowserCell* copyCell() const;

protected:
    double titleWidth() const;

private:
    NSRef<CFStringRef> title_ = NSRef<CFStringRef>(CFSTR(""));
    NSRef<CFDictionaryRef> attributes_;
    bool leaf_ = false;
    bool highlighted_ = false;
};

// Text attributes: the font size (a number, points), a bold font and a single underline (booleans),
// the title truncated in its middle (a boolean).
extern const CFStringRef kQVFontSizeAttribute;
extern const CFStringRef kQVBoldFontAttribute;
extern const CFStringRef kQVUnderlineStyleAttribute;
extern const CFStringRef kQVLineBreakByTruncatingMiddleAttribute;
// The system font's size in points.
double QVSystemFontSize();

class NSBrowserDelegate {
public:
    virtual NSInteger browserNumberOfRowsInColumn(NSBrowser* browser, NSInteger column) = 0;
    virtual void browserWillDisplayCell(NSBrowser* browser, NSBrowserCell* cell, NSInteger row,
                                        NSInteger column) = 0;

protected:
    ~NSBrowserDelegate() = default;
};

class NSBrowser : public NSControl {
    QV_OBJECT_CLASS(NSBrowser)
public:
    NSBrowser* initWithFrame(NSRect frame);

    // The class of the cells (NSBrowserCell or a subclass that can be made by name).
    void setCellClass(const NSClass* cls) { cellClass_ = cls; }
    NSBrowserDelegate* delegate() const { return delegate_; }
    void setDelegate(NSBrowserDelegate* delegate) { delegate_ = delegate; } // not owned
    SEL doubleAction() const { return doubleAction_; }
    void setDoubleAction(SEL action) { doubleAction_ = action; }
    void setMaxVisibleColumns(NSInteger n);
    NSInteger maxVisibleColumns() const { return maxVisible_; }
    void setMinColumnWidth(double width);
    double minColumnWidth() const { return minColumnWidth_; }
    void setSeparatesColumns(bool flag) { separates_ = flag; }
    bool separatesColumns() const { return separates_; }

    // Column 0 again, from the delegate; the other columns go.
    void loadColumnZero();
    // The column's rows again from the delegate (its selection goes when the row is no more).
    void reloadColumn(NSInteger column);
    NSInteger lastColumn() const { return static_cast<NSInteger>(columns_.size()) - 1; }
    // The rightmost column with a selected row, -1 when none.
    NSInteger selectedColumn() const;
    NSInteger selectedRowInColumn(NSInteger column) const;
    NSBrowserCell* loadedCellAtRow(NSInteger row, NSInteger column) const; // null outside
    // "/" and the selected titles up to the column (its own selection included).
    std::string pathToColumnText(NSInteger column) const;
    CFStringRef pathToColumn(NSInteger column) const; // autoreleased
    CFStringRef path() const;                         // autoreleased
    // The titles of each column's rows, the selected in brackets, disabled ones marked.
    std::vector<std::string> describeColumns() const;

    // A person's click (or double click) on the row of the column.
    void clickRow(NSInteger row, NSInteger column, bool twice);

protected:
    ~NSBrowser() override;

private:
    struct Column {
        std::vector<NSRef<NSBrowserCell*>> cells;
        NSInteger selected = -1;
    };
    void loadColumn(NSInteger column);
    void show();
    NSBrowserCell* newCell() const;

    const NSClass* cellClass_ = nullptr;
    NSBrowserDelegate* delegate_ = nullptr;
    SEL doubleAction_ = nullptr;
    NSInteger maxVisible_ = 3;
    double minColumnWidth_ = 100;
    bool separates_ = true;
    std::vector<Column> columns_;
};
