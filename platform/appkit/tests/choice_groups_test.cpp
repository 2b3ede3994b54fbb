// Matrices of radio cells, segmented controls and pop-ups bound to list controllers, clicked and
// chosen through the widgets, with the observed changes written out in order.

#include "appkit_test_util.h"

#include <QAbstractButton>
#include <QMenu>
#include <QPushButton>

#include <string>
#include <vector>

using namespace appkit_test;

namespace {

// Serves as both the action target and the key-value observer of these tests. Actions are counted
// and notices are logged separately, so a test can tell a selection made by code, which is
// observed, from a click, which also sends the action.
class GroupWatcher : public NSObject, public NSKeyValueObserver {
    QV_OBJECT_CLASS(GroupWatcher)
public:
    void acted(id) { ++actions; }
    // Logs each notice as "keyPath=value". The value stays -99 when the change carries no new
    // value or one that is not a number, so such a notice shows up as a mismatch in the expected
    // list instead of being dropped.
    void observeValueForKeyPath(CFStringRef keyPath, id object, CFDictionaryRef change, void*) override {
        id v = CFDictionaryGetValue(change, NSKeyValueChangeNewKey);
        long n = -99;
        if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID()) {
            CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongType, &n);
        }
        (void)object;
        seen.push_back(QVQString(keyPath).toStdString() + "=" + std::to_string(n));
    }
    int actions = 0;
    std::vector<std::string> seen;
};

// Built once, at the first call. The string "acted:" is what QV_SEL("acted:") in the tests has to
// match; renaming one without the other cuts the widgets off from acted().
const NSClass& GroupWatcher::classObject() {
    static const NSClass c =
        NSClass::make<GroupWatcher, NSObject>("ChoiceGroupWatcher").method<&GroupWatcher::acted>("acted:");
    return c;
}

NSWindow* MakeWindow() {
    NSApplication::sharedApplication();
    NSWindow* window = NSAutorelease(NSWindow::alloc()->initWithContentRect(
        NSMakeRect(50, 50, 420, 260), NSTitledWindowMask, NSBackingStoreBuffered, false));
    window->makeKeyAndOrderFront(nullptr);
    return window;
}

// The Create call returns a reference the caller owns, and adopt takes it over without another
// retain, so nobody has to release the string by hand.
NSRef<CFStringRef> S(const char* s) {
    return NSRef<CFStringRef>::adopt(CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8));
}

} // namespace

TEST(ChoiceGroups, MatrixCellsAreExclusiveAndObserved) {
    NSWindow* window = MakeWindow();
    auto watcher = NSRef<GroupWatcher*>::adopt(GroupWatcher::alloc());
    NSMatrix* matrix = NSAutorelease(NSMatrix::alloc()->initWithFrame(NSMakeRect(10, 200, 300, 24), 1, 3));
    window->contentView()->addSubview(matrix);
    matrix->setTarget(NSId(watcher.get()));
    matrix->setAction(QV_SEL("acted:"));
    // The matrix has one row, so each of the three selections below (column 2, column 1, then tag
    // 0) reports selectedRow=0. The notice tells that a cell was selected, even where the row
    // number stays the same.
    NSAddObserver(matrix, watcher, CFSTR("selectedRow"), NSKeyValueObservingOptionNew, nullptr);
    const char* titles[] = {"Front", "Side", "Top"};
    for (NSInteger c = 0; c < 3; ++c) {
        matrix->cellAtRow(0, c)->setTitle(S(titles[c]));
        matrix->cellAtRow(0, c)->setToolTip(S(titles[c]));
    }
    Spin(0.05);
    // Nothing is selected in a new matrix, and giving the cells titles does not change that.
    EXPECT_EQ(matrix->selectedRow(), -1);
    Click(matrix->cellAtRow(0, 2));
    EXPECT_EQ(matrix->selectedColumn(), 2);
    // The test sets no tags: the matrix numbered its cells itself, so the cell in column 2 answers
    // tag 2.
    EXPECT_EQ(matrix->selectedTag(), 2);
    Click(matrix->cellAtRow(0, 1));
    // One cell on at a time, in the widgets too.
    std::vector<bool> checked;
    for (const auto& cell : matrix->cells()) {
        checked.push_back(qobject_cast<QAbstractButton*>(cell->widget())->isChecked());
    }
    EXPECT_EQ(checked, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(watcher->actions, 2);
    EXPECT_TRUE(matrix->selectCellWithTag(0));
    // A tag that no cell has is refused and leaves the selection where tag 0 put it, as the column
    // check below shows.
    EXPECT_FALSE(matrix->selectCellWithTag(7));
    matrix->setEnabled(false);
    Click(matrix->cellAtRow(0, 2)); // disabled: nothing
    // Still the two from the clicks: selectCellWithTag(0) moved the selection without sending the
    // action.
    EXPECT_EQ(watcher->actions, 2);
    EXPECT_EQ(matrix->selectedColumn(), 0);
    // Selecting by code changes the row and is observed; clicks on a disabled matrix are not.
    EXPECT_EQ(watcher->seen, (std::vector<std::string>{"selectedRow=0", "selectedRow=0", "selectedRow=0"}));
    // The watcher is released at the end of the test, so its observations go first, while it and
    // the matrix are both alive.
    NSRemoveAllObservationsBy(watcher);
    window->orderOut(nullptr);
}

TEST(ChoiceGroups, SegmentedControlSelectsOneSegment) {
    NSWindow* window = MakeWindow();
    auto watcher = NSRef<GroupWatcher*>::adopt(GroupWatcher::alloc());
    NSSegmentedControl* seg =
        NSAutorelease(NSSegmentedControl::alloc()->initWithFrame(NSMakeRect(10, 200, 200, 26)));
    window->contentView()->addSubview(seg);
    // The count comes before the labels, which address segments by index.
    seg->setSegmentCount(2);
    seg->setLabel(CFSTR("Portrait"), 0);
    seg->setLabel(CFSTR("Landscape"), 1);
    seg->setTarget(NSId(watcher.get()));
    seg->setAction(QV_SEL("acted:"));
    NSAddObserver(seg, watcher, CFSTR("selectedSegment"), NSKeyValueObservingOptionNew, nullptr);
    // Selected by code after the observer is in place: this gives the first notice,
    // selectedSegment=0, but no action, so the click below brings the action count to 1.
    seg->setSelectedSegment(0);
    Spin(0.05);
    auto buttons = seg->widget()->findChildren<QPushButton*>();
    // Must hold before buttons[1] is used; the test takes the order of the buttons as the order of
    // the segments.
    ASSERT_EQ(buttons.size(), 2);
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    EXPECT_EQ(seg->selectedSegment(), 1);
    EXPECT_EQ(watcher->actions, 1);
    // Fetched again after the click, so the checks do not depend on the buttons being the same
    // objects as before.
    buttons = seg->widget()->findChildren<QPushButton*>();
    EXPECT_FALSE(buttons[0]->isChecked());
    EXPECT_TRUE(buttons[1]->isChecked());
    EXPECT_EQ(watcher->seen, (std::vector<std::string>{"selectedSegment=0", "selectedSegment=1"}));
    NSRemoveAllObservationsBy(watcher);
    window->orderOut(nullptr);
}

TEST(ChoiceGroups, PopUpBoundToAListControllerFollowsItBothWays) {
    NSWindow* window = MakeWindow();
    auto watcher = NSRef<GroupWatcher*>::adopt(GroupWatcher::alloc());
    auto list = NSRef<NSArrayController*>::adopt(NSArrayController::alloc());
    NSPopUpButton* popUp =
        NSAutorelease(NSPopUpButton::alloc()->initWithFrame(NSMakeRect(10, 200, 200, 26), false));
    window->contentView()->addSubview(popUp);
    popUp->setTarget(NSId(watcher.get()));
    popUp->setAction(QV_SEL("acted:"));
    auto binding = NSRef<QVPopUpContentBinding*>::adopt(QVPopUpContentBinding::bind(popUp, list));
    // The controller is observed, not the pop-up, so a choice made in the menu has to travel
    // through the binding to be logged.
    NSAddObserver(list, watcher, CFSTR("selectionIndex"), NSKeyValueObservingOptionNew, nullptr);
    for (int dpi : {75, 150, 300, 600}) {
        auto n = NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberIntType, &dpi));
        list->addObject(n);
    }
    ASSERT_EQ(popUp->numberOfItems(), 4);
    EXPECT_TRUE(CFEqual(popUp->itemTitleAtIndex(2), CFSTR("300")));
    EXPECT_EQ(popUp->indexOfSelectedItem(), 3); // the controller selects what is inserted
    // From the controller to the pop-up; the click in the menu further down tests the other way.
    list->setSelectionIndex(1);
    EXPECT_EQ(popUp->indexOfSelectedItem(), 1);
    Spin(0.05);

    Click(popUp);
    QMenu* menu = nullptr;
    RunUntil([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu != nullptr && menu->isVisible();
    });
    ASSERT_NE(menu, nullptr);
    // actionGeometry answers in the menu's own coordinates, which is also what mouseClick expects,
    // so the menu has to be laid out and visible first.
    QTest::mouseClick(menu, Qt::LeftButton, {},
                      menu->actionGeometry(popUp->itemAtIndex(2)->qaction()).center());
    Spin(0.05);
    EXPECT_EQ(list->selectionIndex(), 2u);
    EXPECT_EQ(watcher->actions, 1); // the pop-up's own action after the selection
    // Removing 75 moves the selected 300 from index 2 to index 1. The object stays but its index
    // changes, which is the last notice, selectionIndex=1.
    list->removeObjectAtArrangedObjectIndex(0);
    EXPECT_EQ(popUp->numberOfItems(), 3);
    EXPECT_TRUE(CFEqual(popUp->titleOfSelectedItem(), CFSTR("300"))); // the selected object stays selected
    EXPECT_EQ(watcher->seen.front(), "selectionIndex=0");
    EXPECT_EQ(watcher->seen.back(), "selectionIndex=1");
    NSRemoveAllObservationsBy(watcher);
    binding->unbind();
    window->orderOut(nullptr);
}
