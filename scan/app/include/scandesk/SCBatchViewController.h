#pragma once
// The two callout menus of the scan window's bottom bar: the batch menu (one action on every item)
// and the send menu (save or print the items). Each is a table of a title row and action rows; the
// row under the pointer is highlighted as it moves, and a click or Return runs the highlighted
// action on the scan window controller (reached through the scan window link).

#include <appkit/NSArrayController.h>
#include <appkit/NSControls.h>
#include <appkit/NSView.h>

#include <QPainter>

#include <vector>

class SCTableObject : public NSObject {
    QV_OBJECT_CLASS(SCTableObject)
public:
    NSImage* image() const { return mImage; }
    void setImage(NSImage* image) { mImage = NSRef<NSImage*>(image); }
    CFStringRef text() const { return mText; }
    void setText(CFStringRef text);

private:
    NSRef<NSImage*> mImage;
    NSRef<CFStringRef> mText;
};

// The icon column's cell: a 32 x 32 icon centred in the cell.
class SCBatchViewImageCell {
public:
    NSImage* image() const { return mImage; }
    void setImage(NSImage* image) { mImage = NSRef<NSImage*>(image); }
    static NSRect displayRectForImageWithSize(NSSize size, NSRect frame);
    static NSRect expansionFrameWithFrame(NSRect) { return NSMakeRect(0, 0, 0, 0); }
    void drawWithFrame(QPainter& painter, NSRect frame) const; // frame in the table's top-down rows

private:
    NSRef<NSImage*> mImage;
};

// The text column's cell: white, at 0.4 for the title (bold) and 0.85 for the action rows.
class SCBatchViewTextCell {
public:
    static constexpr double kSystemFontSize = 13;
    CFStringRef text() const { return mText; }
    void setText(CFStringRef text) { mText = NSRef<CFStringRef>(text); }
    bool isTitle() const { return mIsTitle; }
    void setIsTitle(bool title) { mIsTitle = title; }
    double alpha() const { return mIsTitle ? 0.4 : 0.85; }
    // Where the text starts (top-down frame).
    static NSPoint textOrigin(NSRect frame);
    void drawWithFrame(QPainter& painter, NSRect frame) const;

private:
    NSRef<CFStringRef> mText;
    bool mIsTitle = false;
};

class SCBatchMenuController;

// The menu's table. Rows run top down; row 0 is the title.
class SCBatchTableView : public NSControl {
    QV_OBJECT_CLASS(SCBatchTableView)
public:
    static constexpr double kIconColumnWidth = 48;

    SCBatchTableView* initWithFrame(NSRect frame);
    void awakeFromNib();
    SCBatchMenuController* delegate() const { return mDelegate; }
    void setDelegate(SCBatchMenuController* delegate) { mDelegate = delegate; }

    bool mouseOverView() const { return mMouseOverView; }
    int mouseOverRow() const { return mMouseOverRow; }
    int lastOverRow() const { return mLastOverRow; }
    // The row at a point of the widget (top-down), -1 for none.
    int rowAtPoint(double y) const;
    NSRect rectOfRow(int row) const; // top-down
    int selectedRow() const;

    void mouseEntered();
    void mouseExited();
    void mouseMoved(double y);
    void mouseDown() {}
    void mouseUp();
    // YES when the key ran the selection; other keys are the table's own.
    bool keyDown(int qtKey, Qt::KeyboardModifiers modifiers);
    void updateTrackingRect() { mTracking = true; }
    bool hasTrackingRect() const { return mTracking; }
    void reloadData();

private:
    SCBatchMenuController* mDelegate = nullptr; // not owned
    bool mMouseOverView = false;
    int mMouseOverRow = -1;
    int mLastOverRow = -1;
    bool mTracking = false;
};

// What both menus share: their rows in an array controller, the table's delegate answers, and running
// the chosen row.
class SCBatchMenuController : public NSObject {
    QV_OBJECT_CLASS(SCBatchMenuController)
public:
    struct Row {
        const char* image; // the named image of the application
        CFStringRef textKey;
        SEL action;      // null for the title
        bool withSender; // sent with a nil sender
    };

    void awakeFromNib();
    NSArrayController* itemListController() const { return mItemListController; }
    SCBatchTableView* tableView() const { return mTableView; }
    const std::vector<Row>& rows() const { return mRows; }

    bool isGroupRow(NSInteger) const { return false; }
    bool shouldSelectRow(NSInteger row) const { return row != 0; }
    double heightOfRow(NSInteger row) const { return row == 0 ? 30.0 : 40.0; }
    // The cells of a row, as the table shows them.
    void willDisplayCell(SCBatchViewImageCell& image, SCBatchViewTextCell& text, NSInteger row) const;
    void performTheSelection();

protected:
    SCBatchMenuController* initWithRows(std::vector<Row> rows);

private:
    NSRef<NSArrayController*> mItemListController;
    NSRef<SCBatchTableView*> mTableView;
    std::vector<Row> mRows;
};

class SCBatchViewController : public SCBatchMenuController {
    QV_OBJECT_CLASS(SCBatchViewController)
public:
    SCBatchViewController* init();
};

class SCSendImageViewController : public SCBatchMenuController {
    QV_OBJECT_CLASS(SCSendImageViewController)
public:
    SCSendImageViewController* init();
};
