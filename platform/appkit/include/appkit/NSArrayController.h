#pragma once
// A list controller and the table that shows it. The controller holds its content in order (its
// arranged objects) and a selection of indexes; "arrangedObjects", "selectionIndex",
// "selectionIndexes" and "selectedObjects" can be observed. As on the platform it avoids an empty
// selection, selects what is inserted and keeps the selected objects selected when the content
// changes, unless told otherwise. A table view bound to a controller shows one row per arranged
// object (each column's text from a function of the object) and makes a person's choice of rows the
// controller's selection.

#include <appkit/NSView.h>

#include <functional>
#include <vector>

class NSArrayController : public NSObject, public NSKeyValueCoding {
    QV_OBJECT_CLASS(NSArrayController)
public:
    void setContent(CFArrayRef content); // null: empty
    CFArrayRef arrangedObjects() const;  // autoreleased
    NSUInteger count() const { return objects_.size(); }
    id objectAtIndex(NSUInteger index) const; // null outside
    void addObject(id object);
    void insertObjectAtArrangedObjectIndex(id object, NSUInteger index);
    void removeObject(id object); // the first equal object
    void removeObjectAtArrangedObjectIndex(NSUInteger index);
    bool containsObject(id object) const;

    NSUInteger selectionIndex() const; // the first selected index, NSNotFound when none
    bool setSelectionIndex(NSUInteger index);
    const std::vector<NSUInteger>& selectionIndexes() const { return selection_; }
    bool setSelectionIndexes(std::vector<NSUInteger> indexes);
    CFArrayRef selectedObjects() const; // autoreleased
    bool setSelectedObjects(CFArrayRef objects);

    bool avoidsEmptySelection() const { return avoidsEmpty_; }
    void setAvoidsEmptySelection(bool flag) { avoidsEmpty_ = flag; }
    bool selectsInsertedObjects() const { return selectsInserted_; }
    void setSelectsInsertedObjects(bool flag) { selectsInserted_ = flag; }
    bool preservesSelection() const { return preserves_; }
    void setPreservesSelection(bool flag) { preserves_ = flag; }

    id valueForKey(CFStringRef key) override;

protected:
    ~NSArrayController() override;

private:
    void changeContent(const std::function<void()>& change, std::vector<NSUInteger> selectionAfter);
    std::vector<NSUInteger> clean(std::vector<NSUInteger> indexes) const;

    std::vector<NSRef<id>> objects_;
    std::vector<NSUInteger> selection_;
    bool avoidsEmpty_ = true;
    bool selectsInserted_ = true;
    bool preserves_ = true;
};

class NSTableView : public NSControl, public NSKeyValueObserver {
    QV_OBJECT_CLASS(NSTableView)
public:
    // A cell that its column cuts short shows its whole text as its tool tip. With a column that
    // stretches, the others are as wide as their content and it takes the rest; without one, the last
    // column does.
    struct Column {
        CFStringRef title;                          // copied
        std::function<CFStringRef(id object)> text; // the cell's text (not owned)
        bool stretches = false;
    };
    NSTableView* initWithFrame(NSRect frame);
    void setColumns(const std::vector<Column>& columns);
    // Shows the controller's arranged objects and selection, and gives it a person's choices.
    void bindContent(NSArrayController* controller);
    NSArrayController* controller() const { return controller_; }
    void setAllowsMultipleSelection(bool flag);
    void setAllowsEmptySelection(bool flag) { allowsEmpty_ = flag; }
    // Sent to the target when a person double-clicks a row.
    SEL doubleAction() const { return doubleAction_; }
    void setDoubleAction(SEL action) { doubleAction_ = action; }
    NSInteger numberOfRows() const;
    NSInteger clickedRow() const { return clickedRow_; }
    NSInteger selectedRow() const;
    void selectRow(NSInteger row); // as code, not a person: the controller follows

    void observeValueForKeyPath(CFStringRef keyPath, id object, CFDictionaryRef change,
                                void* context) override;

    // The machinery below is the window layer's own.
    void rowsChosen(std::vector<NSUInteger> rows);
    void rowDoubleClicked(NSInteger row);

protected:
    ~NSTableView() override;

private:
    void reload();
    void showSelection();

    std::vector<Column> columns_;
    std::vector<NSRef<CFStringRef>> titles_;
    NSRef<NSArrayController*> controller_;
    SEL doubleAction_ = nullptr;
    NSInteger clickedRow_ = -1;
    bool allowsEmpty_ = true;
    bool updating_ = false;
};
