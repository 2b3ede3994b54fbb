// The outline view over a small tree: rows and levels as items expand and collapse, what each kind of
// cell shows, clicks on check boxes (enabled and locked) and the space bar, and expansion over a reload.

#include "appkit_test_util.h"

#include <QStyleOptionViewItem>
#include <QTreeView>

#include <string>
#include <vector>

using namespace appkit_test;

namespace {

// Serves a small tree of nodes to an NSOutlineView and checks both what the view answers and what
// the QTreeView behind it holds. Source hands out the test's own Node objects as items, so rows
// can be compared by pointer. MakeOutline shows the view in a window with a check column and a
// text column. Mouse and key events go in at the Qt end and come back out through Source, which
// writes the state and logs the change, or through the view's action to Chooser.
class Node : public NSObject {
    QV_OBJECT_CLASS(Node)
public:
    std::string name;
    NSInteger state = NSOffState;
    bool locked = false;
    // The parent holds a reference to each child, so the raw pointers that add returns stay good
    // while the parent lives, even when the vector moves its elements.
    std::vector<NSRef<Node*>> children;
    // Returns the new child so that a test can hang further nodes below it or name it as an item
    // later. adopt takes over the reference that alloc gave, and the copy in children keeps the
    // node once c is gone.
    Node* add(const std::string& n, NSInteger s = NSOffState, bool l = false) {
        NSRef<Node*> c = NSRef<Node*>::adopt(Node::alloc());
        c->name = n;
        c->state = s;
        c->locked = l;
        children.push_back(c);
        return c;
    }
};
const NSClass& Node::classObject() {
    static const NSClass c = NSClass::make<Node, NSObject>("OutlineTestNode");
    return c;
}

class Source : public NSOutlineViewDataSource {
public:
    // Stands for the null item, the invisible top of the tree. It is never handed to the view, so
    // the first visible rows are its children.
    Node root;
    std::vector<std::string> changes; // "name=state"
    // Only compared with zero, since how often Qt asks for a cell depends on painting and layout.
    int prepared = 0;
    Node* of(id item) { return item != nullptr ? NSObjectCast<Node>(item) : &root; }

    NSInteger outlineViewNumberOfChildrenOfItem(NSOutlineView*, id item) override {
        return static_cast<NSInteger>(of(item)->children.size());
    }
    // An index at or past the end gives null instead of reading beyond the vector.
    id outlineViewChildOfItem(NSOutlineView*, NSInteger index, id item) override {
        Node* n = of(item);
        return index < static_cast<NSInteger>(n->children.size())
                   ? NSId(n->children[static_cast<size_t>(index)].get())
                   : nullptr;
    }
    bool outlineViewIsItemExpandable(NSOutlineView*, id item) override { return !of(item)->children.empty(); }
    // The check column's value is the state as a number; its title comes separately, from
    // outlineViewWillDisplayCell. The other column gets a text made from the name, so "Utility"
    // shows "Utility size".
    id outlineViewObjectValueForTableColumn(NSOutlineView*, NSTableColumn* column, id item) override {
        Node* n = of(item);
        if (CFEqual(column->identifier(), CFSTR("check"))) {
            long s = static_cast<long>(n->state);
            return NSAutorelease(CFNumberCreate(nullptr, kCFNumberLongType, &s));
        }
        return NSAutorelease(QVCFStringCreate(QString::fromStdString(n->name + " size")));
    }
    // Called when a person changes a mark. The state goes to the node and its direct children, but
    // one entry is logged for the whole change: a click on Drivers that turns it on also sets
    // Printer and Utility to 1, yet adds just "Drivers=1".
    void outlineViewSetObjectValue(NSOutlineView*, id value, NSTableColumn*, id item) override {
        Node* n = of(item);
        long s = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberLongType, &s);
        n->state = s;
        // The parent follows its children, as an install tree does.
        for (auto& c : n->children) {
            c->state = s;
        }
        changes.push_back(n->name + "=" + std::to_string(s));
    }
    void outlineViewWillDisplayCell(NSOutlineView*, NSCell* cell, NSTableColumn*, id item) override {
        ++prepared;
        // The size column has a text cell, so the cast gives null there and the call is only
        // counted. For a check cell both title and enabled flag are set every time, so an unlocked
        // row turns the cell on again after a locked one.
        if (auto* check = NSObjectCast<NSButtonCell>(NSId(cell))) {
            check->setTitle(NSAutorelease(QVCFStringCreate(QString::fromStdString(of(item)->name))));
            check->setEnabled(!of(item)->locked);
        }
    }
};

// Plain pointers that own nothing: the window and view are autoreleased, and tree is the widget
// the view works through.
struct Outline {
    NSWindow* window = nullptr;
    NSOutlineView* view = nullptr;
    QTreeView* tree = nullptr;
};

// The view is given the address of source, so source must live for as long as the view may ask it.
Outline MakeOutline(Source& source) {
    NSApplication::sharedApplication();
    Outline o;
    o.window = NSAutorelease(NSWindow::alloc()->initWithContentRect(
        NSMakeRect(60, 60, 480, 320), NSTitledWindowMask, NSBackingStoreBuffered, false));
    o.window->makeKeyAndOrderFront(nullptr);
    o.view = NSAutorelease(NSOutlineView::alloc()->initWithFrame(NSMakeRect(10, 10, 460, 300)));
    NSTableColumn* check = NSAutorelease(NSTableColumn::alloc()->initWithIdentifier(CFSTR("check")));
    NSButtonCell* box = NSAutorelease(NSButtonCell::alloc()->init());
    // Drivers starts in NSMixedState, and the first test expects Qt to show that as partially
    // checked.
    box->setAllowsMixedState(true);
    check->setDataCell(box);
    check->setTitle(CFSTR("Name"));
    check->setWidth(300);
    NSTableColumn* size = NSAutorelease(NSTableColumn::alloc()->initWithIdentifier(CFSTR("size")));
    static_cast<NSTextFieldCell*>(size->dataCell())->setAlignment(NSRightTextAlignment);
    size->setTitle(CFSTR("Size"));
    o.view->addTableColumn(check);
    o.view->addTableColumn(size);
    o.view->setOutlineTableColumn(check);
    o.view->setDataSource(&source);
    o.window->contentView()->addSubview(o.view);
    o.tree = qobject_cast<QTreeView*>(o.view->widget());
    // Lets the event loop run briefly, so that the window is up and laid out before frames are
    // read or clicks are sent.
    Spin(0.05);
    return o;
}

// Where Qt draws the check mark of the row's first cell, in the viewport.
QPoint MarkOf(const Outline& o, NSInteger row) {
    NSRect f = o.view->frameOfCellAtColumn(0, row);
    QStyleOptionViewItem option;
    option.initFrom(o.tree);
    option.rect = QRect(static_cast<int>(f.origin.x), static_cast<int>(f.origin.y),
                        static_cast<int>(f.size.width), static_cast<int>(f.size.height));
    // The style lays out a mark only when the option says there is one. The text is a mere filler,
    // as the mark is placed ahead of it.
    option.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.text = QStringLiteral("x");
    return o.tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, o.tree).center();
}

// Reads what the model gives Qt for a visible row. The row number is turned into an item by the
// view, then the item into a model index, so the row must not lie under a collapsed parent.
QVariant Cell(const Outline& o, NSInteger row, int column, int role) {
    id item = o.view->itemAtRow(row);
    QModelIndex first;
    // The model's index of the row's item, found by its pointer among the rows Qt shows.
    for (QModelIndex i = o.tree->model()->index(0, 0); i.isValid(); i = o.tree->indexBelow(i)) {
        // This relies on the model keeping the item's pointer in its indexes. indexBelow steps
        // through the rows in the order they are shown.
        if (i.internalPointer() == item) {
            first = i;
            break;
        }
    }
    return o.tree->model()->data(first.sibling(first.row(), column), role);
}

TEST(OutlineView, RowsFollowExpansionAndCellsShowTheirValues) {
    Source s;
    Node* drivers = s.root.add("Drivers", NSMixedState);
    drivers->add("Printer", NSOnState, true);
    drivers->add("Utility");
    Node* scan = s.root.add("Scanning");
    Node* app = scan->add("Scan App");
    app->add("Plug-in");
    Outline o = MakeOutline(s);

    EXPECT_EQ(o.view->numberOfRows(), 2);
    EXPECT_EQ(o.view->itemAtRow(1), NSId(scan));
    EXPECT_FALSE(o.view->isItemExpanded(NSId(drivers)));
    o.view->expandItem(NSId(drivers));
    EXPECT_TRUE(o.view->isItemExpanded(NSId(drivers)));
    // Now Drivers, Printer, Utility, Scanning: two top rows and two children, which puts Scanning
    // at row 3.
    EXPECT_EQ(o.view->numberOfRows(), 4);
    EXPECT_EQ(o.view->levelForRow(1), 1);
    EXPECT_EQ(o.view->rowForItem(NSId(scan)), 3);
    EXPECT_EQ(o.view->parentForItem(NSId(drivers->children[1].get())), NSId(drivers));
    EXPECT_EQ(o.view->parentForItem(NSId(drivers)), nullptr);
    // With true the whole branch opens: Scan App and Plug-in join the four rows, and Plug-in lands
    // at row 5, level 2.
    o.view->expandItem(NSId(scan), true);
    EXPECT_EQ(o.view->numberOfRows(), 6);
    EXPECT_EQ(o.view->levelForRow(5), 2);
    o.view->collapseItem(NSId(scan));
    EXPECT_EQ(o.view->numberOfRows(), 4);
    // Rows outside the list are answered, not refused: null for the item and -1 for the level.
    EXPECT_EQ(o.view->itemAtRow(9), nullptr);
    EXPECT_EQ(o.view->levelForRow(-1), -1);

    EXPECT_EQ(Cell(o, 0, 0, Qt::DisplayRole).toString(), QStringLiteral("Drivers"));
    EXPECT_EQ(Cell(o, 0, 0, Qt::CheckStateRole).toInt(), static_cast<int>(Qt::PartiallyChecked));
    EXPECT_EQ(Cell(o, 1, 0, Qt::CheckStateRole).toInt(), static_cast<int>(Qt::Checked));
    EXPECT_EQ(Cell(o, 2, 0, Qt::CheckStateRole).toInt(), static_cast<int>(Qt::Unchecked));
    EXPECT_EQ(Cell(o, 2, 1, Qt::DisplayRole).toString(), QStringLiteral("Utility size"));
    EXPECT_TRUE(Cell(o, 2, 1, Qt::TextAlignmentRole).toInt() & Qt::AlignRight);
    EXPECT_EQ(o.tree->model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(),
              QStringLiteral("Size"));
    EXPECT_GT(s.prepared, 0) << "the delegate prepares the cells";
    // The data source goes with the test: the outline must not ask it afterwards.
    o.view->setDataSource(nullptr);
    o.window->orderOut(nullptr);
}

TEST(OutlineView, AClickOnAMarkSendsTheNewStateAndALockedMarkTakesNone) {
    Source s;
    Node* drivers = s.root.add("Drivers", NSMixedState);
    drivers->add("Printer", NSOnState, true);
    drivers->add("Utility");
    Outline o = MakeOutline(s);
    o.view->expandItem(NSId(drivers));
    Spin(0.05);

    QTest::mouseClick(o.tree->viewport(), Qt::LeftButton, {}, MarkOf(o, 0));
    EXPECT_EQ(s.changes, std::vector<std::string>{"Drivers=1"}) << "mixed becomes on";
    // Source wrote the parent's state into Utility, and the model must show it without a reload
    // from the test.
    EXPECT_EQ(Cell(o, 2, 0, Qt::CheckStateRole).toInt(), static_cast<int>(Qt::Checked))
        << "the children show it";
    QTest::mouseClick(o.tree->viewport(), Qt::LeftButton, {}, MarkOf(o, 0));
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(s.changes, (std::vector<std::string>{"Drivers=1", "Drivers=0"}));
    // The locked row's mark is disabled: nothing is sent.
    QTest::mouseClick(o.tree->viewport(), Qt::LeftButton, {}, MarkOf(o, 1));
    EXPECT_EQ(s.changes.size(), 2u);
    // The first child of the first top row, which is Printer, the locked one.
    EXPECT_FALSE(o.tree->model()->flags(o.tree->model()->index(0, 0, o.tree->model()->index(0, 0))) &
                 Qt::ItemIsEnabled);
    // The space bar on the selected row does what a click on its mark does.
    o.view->selectRow(2);
    o.tree->setFocus();
    // Utility went to 1 and back to 0 with its parent's two clicks, so the space bar turns it on
    // and logs "Utility=1".
    QTest::keyClick(o.tree, Qt::Key_Space);
    EXPECT_EQ(s.changes, (std::vector<std::string>{"Drivers=1", "Drivers=0", "Utility=1"}));
    // The data source goes with the test: the outline must not ask it afterwards.
    o.view->setDataSource(nullptr);
    o.window->orderOut(nullptr);
}

class Chooser : public NSObject {
    QV_OBJECT_CLASS(Chooser)
public:
    // Notes the row selected at the moment the action arrives.
    void chosen(NSOutlineView* view) { rows.push_back(view->selectedRow()); }
    std::vector<NSInteger> rows;
};
const NSClass& Chooser::classObject() {
    static const NSClass c =
        NSClass::make<Chooser, NSObject>("OutlineTestChooser").method<&Chooser::chosen>("chosen:");
    return c;
}

TEST(OutlineView, ExpansionOutlivesAReloadAndAPersonsChoiceSendsTheAction) {
    Source s;
    Node* a = s.root.add("A");
    a->add("A1");
    Node* b = s.root.add("B");
    b->add("B1");
    Outline o = MakeOutline(s);
    // The test keeps its own reference, since a control does not hold its target.
    NSRef<Chooser*> chooser = NSRef<Chooser*>::adopt(Chooser::alloc());
    o.view->setTarget(NSId(chooser.get()));
    o.view->setAction(QV_SEL("chosen:"));
    o.view->expandItem(NSId(b));
    s.root.add("C");
    // The view learns of C only here. The rows are then A, B, B1, C, with B still open.
    o.view->reloadData();
    EXPECT_EQ(o.view->numberOfRows(), 4);
    EXPECT_TRUE(o.view->isItemExpanded(NSId(b)));
    EXPECT_EQ(o.view->itemAtRow(2), NSId(b->children[0].get()));
    o.view->selectRow(1);
    EXPECT_TRUE(chooser->rows.empty()) << "a choice made by code sends nothing";
    // The middle of the second column is used so that the click lands clear of the check mark in
    // the first.
    NSRect row3 = o.view->frameOfCellAtColumn(1, 3);
    QTest::mouseClick(o.tree->viewport(), Qt::LeftButton, {},
                      QPoint(static_cast<int>(row3.origin.x + row3.size.width / 2),
                             static_cast<int>(row3.origin.y + row3.size.height / 2)));
    EXPECT_EQ(chooser->rows, std::vector<NSInteger>{3});
    EXPECT_EQ(o.view->selectedRow(), 3);
    // The data source goes with the test: the outline must not ask it afterwards.
    o.view->setDataSource(nullptr);
    o.window->orderOut(nullptr);
}

} // namespace
