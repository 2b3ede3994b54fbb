#pragma once
// Groups of choices: a matrix of radio cells (one selected at a time), a segmented control, and a
// pop-up button that shows a list controller's arranged objects and makes its choice the
// controller's selection (the platform's content and selection bindings).

#include <appkit/NSArrayController.h>
#include <appkit/NSMenu.h>

#include <functional>
#include <vector>

// Cells are radio buttons laid out in rows and columns, row 0 at the top. A person's click selects
// the cell and sends the matrix's action; "selectedRow" and "selectedTag" can be observed.
class NSMatrix : public NSControl {
    QV_OBJECT_CLASS(NSMatrix)
public:
    NSMatrix* initWithFrame(NSRect frame, NSInteger rows, NSInteger columns);
    NSInteger numberOfRows() const { return rows_; }
    NSInteger numberOfColumns() const { return columns_; }
    NSButton* cellAtRow(NSInteger row, NSInteger column) const; // null outside
    const std::vector<NSRef<NSButton*>>& cells() const { return cells_; }
    NSButton* selectedCell() const;
    NSInteger selectedRow() const { return selectedRow_; }       // -1 when none
    NSInteger selectedColumn() const { return selectedColumn_; } // -1 when none
    NSInteger selectedTag() const;
    void selectCellAtRow(NSInteger row, NSInteger column); // -1, -1: none
    bool selectCellWithTag(NSInteger tag);
    void setEnabled(bool enabled) override;
    id valueForKey(CFStringRef key) override;

    void cellClicked(id cell); // the window layer's own

private:
    NSInteger rows_ = 0;
    NSInteger columns_ = 0;
    NSInteger selectedRow_ = -1;
    NSInteger selectedColumn_ = -1;
    std::vector<NSRef<NSButton*>> cells_;
};

// Segments side by side, one selected at a time; a person's click selects one and sends the action.
// "selectedSegment" can be observed.
class NSSegmentedControl : public NSControl {
    QV_OBJECT_CLASS(NSSegmentedControl)
public:
    NSSegmentedControl* initWithFrame(NSRect frame);
    NSInteger segmentCount() const { return static_cast<NSInteger>(labels_.size()); }
    void setSegmentCount(NSInteger count);
    CFStringRef labelForSegment(NSInteger segment) const; // null outside
    void setLabel(CFStringRef label, NSInteger segment);
    // Each segment's tag (0 unless set).
    NSInteger tagForSegment(NSInteger segment) const {
        return segment >= 0 && static_cast<size_t>(segment) < tags_.size()
                   ? tags_[static_cast<size_t>(segment)]
                   : 0;
    }
    void setTagForSegment(NSInteger tag, NSInteger segment) {
        if (segment >= 0) {
            if (tags_.size() <= static_cast<size_t>(segment)) {
                tags_.resize(static_cast<size_t>(segment) + 1, 0);
            }
            tags_[static_cast<size_t>(segment)] = tag;
        }
    }
    NSInteger selectedSegment() const { return selected_; } // -1 when none
    void setSelectedSegment(NSInteger segment);
    void setEnabled(bool enabled) override;
    id valueForKey(CFStringRef key) override;

    void segmentClicked(NSInteger segment); // the window layer's own: a person's click

private:
    void rebuild();
    std::vector<NSRef<CFStringRef>> labels_;
    std::vector<NSInteger> tags_;
    NSInteger selected_ = -1;
};

// A pop-up bound to a list controller: one item per arranged object, titled by title(object) (the
// object's text, or a number's decimal form, when no function is given), the selected item the
// controller's selection. A person's choice sets the selection, then sends the action the pop-up had
// when it was bound (set it first) to its target.
class QVPopUpContentBinding : public NSObject, public NSKeyValueObserver {
    QV_OBJECT_CLASS(QVPopUpContentBinding)
public:
    // Owned by the caller, who keeps it as long as the pop-up shows the controller. title may be empty.
    static QVPopUpContentBinding* bind(NSPopUpButton* popUp, NSArrayController* controller,
                                       std::function<CFStringRef(id)> title = {});
    NSPopUpButton* popUp() const { return popUp_; }
    NSArrayController* controller() const { return controller_; }
    void unbind();

    void observeValueForKeyPath(CFStringRef keyPath, id object, CFDictionaryRef change,
                                void* context) override;
    void chosen(id sender);

protected:
    ~QVPopUpContentBinding() override;

private:
    void reload();
    void showSelection();
    NSPopUpButton* popUp_ = nullptr; // not retained: it holds this binding
    NSRef<NSArrayController*> controller_;
    std::function<CFStringRef(id)> title_;
    id target_ = nullptr;
    SEL action_ = nullptr;
    bool updating_ = false;
};
