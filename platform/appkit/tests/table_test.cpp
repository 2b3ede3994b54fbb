// The list controller's selection rules, and a table bound to it chosen from with the mouse.

#include "appkit_test_util.h"

#include <QTableWidget>

#include <string>
#include <vector>

using namespace appkit_test;

namespace {

// Checks an NSArrayController's selection first alone and then through a table bound to it.
// Strings and Texts turn C++ strings into an autoreleased array for the controller and arrays back
// into strings to compare. SelectionWatcher logs each notice of a changed index, and TableTarget
// logs the table's single and double click actions. In the table test the selection travels both
// ways: a click moves the controller's, and a new object in the controller moves the table's.
CFArrayRef Strings(std::initializer_list<const char*> texts) {
    std::vector<const void*> values;
    for (const char* t : texts) {
        values.push_back(NSAutorelease(CFStringCreateWithCString(nullptr, t, kCFStringEncodingUTF8)));
    }
    return NSAutorelease(
        CFArrayCreate(nullptr, values.data(), static_cast<CFIndex>(values.size()), &kCFTypeArrayCallBacks));
}

std::vector<std::string> Texts(CFArrayRef array) {
    std::vector<std::string> out;
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        out.push_back(QVQString(static_cast<CFStringRef>(CFArrayGetValueAtIndex(array, i))).toStdString());
    }
    return out;
}

// Reads the index from the controller when the notice arrives, not from the change dictionary.
// NSNotFound is logged as -1 to keep the expected list readable. Repeated values are kept, so the
// log also shows how many notices came.
class SelectionWatcher : public NSKeyValueObserver {
public:
    void observeValueForKeyPath(CFStringRef, id object, CFDictionaryRef, void*) override {
        auto* c = NSObjectCast<NSArrayController>(object);
        NSUInteger i = c->selectionIndex();
        seen.push_back(i == static_cast<NSUInteger>(NSNotFound) ? -1 : static_cast<long>(i));
    }
    std::vector<long> seen;
};

// A single click logs the selected row, a double click the clicked row, in separate lists so that
// one cannot pass for the other.
class TableTarget : public NSObject {
    QV_OBJECT_CLASS(TableTarget)
public:
    void chosen(NSTableView* t) { actions.push_back(t->selectedRow()); }
    void opened(NSTableView* t) { doubles.push_back(t->clickedRow()); }
    std::vector<NSInteger> actions, doubles;
};

const NSClass& TableTarget::classObject() {
    static const NSClass c = NSClass::make<TableTarget, NSObject>("TableTestTarget")
                                 .method<&TableTarget::chosen>("chosen:")
                                 .method<&TableTarget::opened>("opened:");
    return c;
}

} // namespace

TEST(ArrayController, SelectionFollowsInsertsRemovalsAndNewContent) {
    NSRef<NSArrayController*> c = NSRef<NSArrayController*>::adopt(NSArrayController::alloc());
    SelectionWatcher watcher;
    // No initial notice is asked for, so the first entry in the log comes from setContent.
    NSAddObserver(c, &watcher, CFSTR("selectionIndex"), NSKeyValueObservingOptionNew, nullptr);
    c->setContent(Strings({"Scanner A", "Scanner B", "Scanner C"}));
    EXPECT_EQ(c->selectionIndex(), 0u); // an empty selection is avoided
    c->addObject(CFSTR("Scanner D"));
    EXPECT_EQ(c->selectionIndex(), 3u); // what is inserted is selected
    EXPECT_EQ(Texts(c->selectedObjects()), std::vector<std::string>{"Scanner D"});
    c->removeObjectAtArrangedObjectIndex(3);
    EXPECT_EQ(c->selectionIndex(), 2u); // the selection moves to the last one left
    EXPECT_TRUE(c->setSelectionIndex(1));
    c->setContent(Strings({"Scanner B", "Scanner X"})); // the selected object stays selected where it went
    EXPECT_EQ(c->selectionIndex(), 0u);
    EXPECT_FALSE(c->setSelectionIndexes({})); // refused while an empty selection is avoided
    // Passes whether the call refuses or returns true, so long as index 5 does not become the
    // selection of a two-object list.
    EXPECT_FALSE(c->setSelectionIndex(5) && c->selectionIndex() == 5u);
    c->setAvoidsEmptySelection(false);
    EXPECT_TRUE(c->setSelectionIndexes({}));
    EXPECT_EQ(c->selectionIndex(), static_cast<NSUInteger>(NSNotFound));
    EXPECT_EQ(CFArrayGetCount(c->selectedObjects()), 0);
    c->removeObject(CFSTR("Scanner X"));
    EXPECT_EQ(Texts(c->arrangedObjects()), std::vector<std::string>{"Scanner B"});
    // In order: the first content, the insert, the removal, the choice of 1, the new content that
    // moves Scanner B to 0, the emptied selection, and the removal of Scanner X. That last one
    // sends a second -1 although nothing was selected before or after. The refused calls leave no
    // entry.
    EXPECT_EQ(watcher.seen, (std::vector<long>{0, 3, 2, 1, 0, -1, -1}));
    // The watcher is declared after the controller and so is destroyed before it; it has to be
    // taken off first.
    NSRemoveObserver(c, &watcher, CFSTR("selectionIndex"));
}

TEST(TableView, ARowClickedBecomesTheControllersSelection) {
    NSApplication::sharedApplication();
    NSWindow* window = NSAutorelease(NSWindow::alloc()->initWithContentRect(
        NSMakeRect(50, 50, 400, 300), NSTitledWindowMask, NSBackingStoreBuffered, false));
    window->makeKeyAndOrderFront(nullptr);
    NSRef<NSArrayController*> c = NSRef<NSArrayController*>::adopt(NSArrayController::alloc());
    c->setContent(Strings({"QV Scanner 3000", "QV Scanner 5000", "QV Photo 10"}));
    NSRef<TableTarget*> target = NSRef<TableTarget*>::adopt(TableTarget::alloc());
    NSTableView* table = NSAutorelease(NSTableView::alloc()->initWithFrame(NSMakeRect(10, 10, 380, 280)));
    // The content objects are plain strings, so the first column shows the object itself. The
    // second ignores the object and gives the same text for each row.
    table->setColumns({{CFSTR("Name"), [](id o) { return static_cast<CFStringRef>(o); }},
                       {CFSTR("Kind"), [](id) { return CFSTR("USB"); }}});
    table->bindContent(c);
    table->setTarget(NSId(target.get()));
    table->setAction(QV_SEL("chosen:"));
    table->setDoubleAction(QV_SEL("opened:"));
    window->contentView()->addSubview(table);
    Spin(0.05);

    auto* qt = qobject_cast<QTableWidget*>(table->widget());
    ASSERT_NE(qt, nullptr);
    ASSERT_EQ(qt->rowCount(), 3);
    EXPECT_EQ(qt->item(1, 0)->text(), QStringLiteral("QV Scanner 5000"));
    EXPECT_EQ(qt->item(2, 1)->text(), QStringLiteral("USB"));
    // The controller avoids an empty selection, so row 0 is chosen before anyone clicks.
    EXPECT_TRUE(qt->item(0, 0)->isSelected());

    QRect row2 = qt->visualItemRect(qt->item(2, 0));
    QTest::mouseClick(qt->viewport(), Qt::LeftButton, {}, row2.center());
    EXPECT_EQ(c->selectionIndex(), 2u);
    EXPECT_EQ(Texts(c->selectedObjects()), std::vector<std::string>{"QV Photo 10"});
    EXPECT_EQ(target->actions, std::vector<NSInteger>{2});
    // A double click: the first click chooses the row, the second opens it.
    QPoint row1 = qt->visualItemRect(qt->item(1, 0)).center();
    // A full click, then press, double click and release, as the window system delivers the two
    // clicks. One double action with row 1 must come out of it.
    QTest::mouseClick(qt->viewport(), Qt::LeftButton, {}, row1);
    QTest::mousePress(qt->viewport(), Qt::LeftButton, {}, row1);
    QTest::mouseDClick(qt->viewport(), Qt::LeftButton, {}, row1);
    QTest::mouseRelease(qt->viewport(), Qt::LeftButton, {}, row1);
    EXPECT_EQ(target->doubles, std::vector<NSInteger>{1});
    EXPECT_EQ(c->selectionIndex(), 1u);

    // The controller's changes show in the table.
    c->addObject(CFSTR("QV Network Scanner"));
    EXPECT_EQ(qt->rowCount(), 4);
    // What is inserted gets selected in the controller, and the table must follow to the new last
    // row.
    EXPECT_TRUE(qt->item(3, 0)->isSelected());
    table->selectRow(0);
    EXPECT_TRUE(qt->item(0, 0)->isSelected());
    // Choosing row 0 must drop row 3, so the selection is replaced and not extended.
    EXPECT_FALSE(qt->item(3, 0)->isSelected());
    window->orderOut(nullptr);
}
