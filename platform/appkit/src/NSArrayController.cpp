// The list controller and its table over QTableWidget.

#include <appkit/NSApplication.h>
#include <appkit/NSArrayController.h>

#include "AppKitSupport.h"

#include <QHeaderView>
#include <QTableWidget>

#include <algorithm>

using namespace qv::appkit;

namespace {

// The order matters: arrangedObjects comes first so that a change of selection alone can start at
// index 1. Changes are announced forwards and completed backwards, which nests the pairs.
const CFStringRef kKeys[] = {CFSTR("arrangedObjects"), CFSTR("selectionIndexes"), CFSTR("selectionIndex"),
                             CFSTR("selectedObjects")};

// Equal values match even when they are different objects; null matches only null.
bool Same(id a, id b) {
    return a == b || (a != nullptr && b != nullptr && CFEqual(a, b));
}

// The array holds its own references and is autoreleased, so callers get a snapshot that later
// changes to the controller don't touch.
CFArrayRef MakeArray(const std::vector<id>& values) {
    std::vector<const void*> raw(values.begin(), values.end());
    return NSAutorelease(
        CFArrayCreate(nullptr, raw.data(), static_cast<CFIndex>(raw.size()), &kCFTypeArrayCallBacks));
}

} // namespace

// The old controller is left before `bound` is overwritten, because that may drop the last
// reference to it. Binding the same controller twice therefore leaves one observation per key, and
// null just unbinds. The keys must stay the same as those removed in ~NSTableView.
void qv::appkit::BindTableContent(NSKeyValueObserver* table, NSRef<NSArrayController*>& bound,
                                  NSArrayController* controller) {
    if (bound) {
        for (CFStringRef key : {CFSTR("arrangedObjects"), CFSTR("selectionIndexes")}) {
            NSRemoveObserver(bound, table, key);
        }
    }
    bound = controller;
    if (controller != nullptr) {
        for (CFStringRef key : {CFSTR("arrangedObjects"), CFSTR("selectionIndexes")}) {
            NSAddObserver(controller, table, key, 0, nullptr);
        }
    }
}

const NSClass& NSArrayController::classObject() {
    static const NSClass c = NSClass::make<NSArrayController, NSObject>("NSArrayController");
    return c;
}
QV_REGISTER_CLASS(NSArrayController);

NSArrayController::~NSArrayController() {
    NSRemoveAllObservationsOf(this);
}

// Gives the form selection_ is kept in: in range, ascending, without duplicates. With three
// objects {5, 2, 0, 2} becomes {0, 2}. Sorting has to come before unique, which drops only
// neighbouring duplicates.
std::vector<NSUInteger> NSArrayController::clean(std::vector<NSUInteger> indexes) const {
    indexes.erase(
        std::remove_if(indexes.begin(), indexes.end(), [this](NSUInteger i) { return i >= objects_.size(); }),
        indexes.end());
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    return indexes;
}

// Content changes go through here so that list and selection change inside one set of
// notifications. The new selection is selectionAfter if given, else the objects selected before
// when preserves_ is set, else the nearest index when avoidsEmpty_ is set. `change` should touch
// objects_ only: until selection_ is replaced below, its indexes may point past the end, and
// selectedObjects doesn't check them.
void NSArrayController::changeContent(const std::function<void()>& change,
                                      std::vector<NSUInteger> selectionAfter) {
    NSRef<NSArrayController*> keep(this);
    for (CFStringRef key : kKeys) {
        NSWillChangeValueForKey(this, key);
    }
    // Held as references, since the change may drop the list's own.
    std::vector<NSRef<id>> selectedBefore;
    for (NSUInteger i : selection_) {
        selectedBefore.push_back(objects_[i]);
    }
    NSUInteger firstBefore = selection_.empty() ? 0 : selection_.front();
    change();
    std::vector<NSUInteger> next = selectionAfter;
    // Objects are found again by value, as their indexes may have moved: with B selected in A, B,
    // C, removing A moves the selection from 1 to 0. Among equal objects the first one is taken.
    if (next.empty() && preserves_) {
        for (auto& object : selectedBefore) {
            for (NSUInteger i = 0; i < objects_.size(); ++i) {
                if (Same(objects_[i], object)) {
                    next.push_back(i);
                    break;
                }
            }
        }
    }
    next = clean(next);
    if (next.empty() && avoidsEmpty_ && !objects_.empty()) {
        // Stays at the old place or goes to the new last row. Removing the selected B from A, B, C
        // selects C at index 1; removing a selected C selects B, as min(2, 1) is 1.
        next.push_back(std::min<NSUInteger>(firstBefore, objects_.size() - 1));
    }
    selection_ = next;
    for (int k = 3; k >= 0; --k) {
        NSDidChangeValueForKey(this, kKeys[k]);
    }
}

void NSArrayController::setContent(CFArrayRef content) {
    changeContent(
        [&] {
            // An array from arrangedObjects can be passed back in, because it holds its own
            // references to the objects cleared here. Null content leaves the list empty.
            objects_.clear();
            for (CFIndex i = 0; content != nullptr && i < CFArrayGetCount(content); ++i) {
                objects_.emplace_back(CFArrayGetValueAtIndex(content, i));
            }
        },
        {});
}

CFArrayRef NSArrayController::arrangedObjects() const {
    std::vector<id> values;
    for (auto& o : objects_) {
        values.push_back(o.get());
    }
    return MakeArray(values);
}

id NSArrayController::objectAtIndex(NSUInteger index) const {
    return index < objects_.size() ? objects_[index].get() : nullptr;
}

void NSArrayController::addObject(id object) {
    insertObjectAtArrangedObjectIndex(object, objects_.size());
}

void NSArrayController::insertObjectAtArrangedObjectIndex(id object, NSUInteger index) {
    if (object == nullptr) {
        return;
    }
    // An index past the end appends. It is limited before being noted in `after`, so the selection
    // lands on the new object: index 10 in a list of three becomes 3 for both.
    index = std::min<NSUInteger>(index, objects_.size());
    std::vector<NSUInteger> after;
    if (selectsInserted_) {
        after.push_back(index);
    }
    changeContent([&] { objects_.insert(objects_.begin() + static_cast<long>(index), NSRef<id>(object)); },
                  after);
}

// Removes the first equal object only, and returns at once because the later indexes have shifted.
void NSArrayController::removeObject(id object) {
    for (NSUInteger i = 0; i < objects_.size(); ++i) {
        if (Same(objects_[i], object)) {
            removeObjectAtArrangedObjectIndex(i);
            return;
        }
    }
}

void NSArrayController::removeObjectAtArrangedObjectIndex(NSUInteger index) {
    if (index >= objects_.size()) {
        return;
    }
    changeContent([&] { objects_.erase(objects_.begin() + static_cast<long>(index)); }, {});
}

bool NSArrayController::containsObject(id object) const {
    return std::any_of(objects_.begin(), objects_.end(),
                       [object](const NSRef<id>& o) { return Same(o, object); });
}

NSUInteger NSArrayController::selectionIndex() const {
    // The lowest selected index, as selection_ is sorted.
    return selection_.empty() ? static_cast<NSUInteger>(NSNotFound) : selection_.front();
}

bool NSArrayController::setSelectionIndex(NSUInteger index) {
    if (index == static_cast<NSUInteger>(NSNotFound)) {
        return setSelectionIndexes({});
    }
    return setSelectionIndexes({index});
}

// Returns false only when the result would be empty although avoidsEmpty_ is set and there are
// objects; index 7 in a list of three is refused that way. An unchanged selection counts as
// success but sends no notification, so a table reporting back what it was just told starts no new
// round.
bool NSArrayController::setSelectionIndexes(std::vector<NSUInteger> indexes) {
    std::vector<NSUInteger> next = clean(std::move(indexes));
    if (next.empty() && avoidsEmpty_ && !objects_.empty()) {
        return false; // the selection stays as it is
    }
    if (next == selection_) {
        return true;
    }
    NSRef<NSArrayController*> keep(this);
    for (int k = 1; k < 4; ++k) {
        NSWillChangeValueForKey(this, kKeys[k]);
    }
    selection_ = next;
    for (int k = 3; k >= 1; --k) {
        NSDidChangeValueForKey(this, kKeys[k]);
    }
    return true;
}

CFArrayRef NSArrayController::selectedObjects() const {
    std::vector<id> values;
    for (NSUInteger i : selection_) {
        values.push_back(objects_[i].get());
    }
    return MakeArray(values);
}

// Objects not in the list are passed over. Null or an array without a match asks for an empty
// selection, which setSelectionIndexes may refuse.
bool NSArrayController::setSelectedObjects(CFArrayRef objects) {
    std::vector<NSUInteger> indexes;
    for (CFIndex k = 0; objects != nullptr && k < CFArrayGetCount(objects); ++k) {
        id wanted = CFArrayGetValueAtIndex(objects, k);
        for (NSUInteger i = 0; i < objects_.size(); ++i) {
            if (Same(objects_[i], wanted)) {
                indexes.push_back(i);
                break;
            }
        }
    }
    return setSelectionIndexes(indexes);
}

// Values are built afresh on each call from objects_ and selection_, and autoreleased. No
// selection reads as the number NSNotFound under selectionIndex and as an empty array under
// selectionIndexes; an unknown key gives null.
id NSArrayController::valueForKey(CFStringRef key) {
    if (CFEqual(key, CFSTR("arrangedObjects"))) {
        return arrangedObjects();
    }
    if (CFEqual(key, CFSTR("selectedObjects"))) {
        return selectedObjects();
    }
    if (CFEqual(key, CFSTR("selectionIndex"))) {
        NSUInteger i = selectionIndex();
        return NSAutorelease(
            NumberCreate(i == static_cast<NSUInteger>(NSNotFound) ? NSNotFound : static_cast<NSInteger>(i)));
    }
    if (CFEqual(key, CFSTR("selectionIndexes"))) {
        std::vector<id> numbers;
        for (NSUInteger i : selection_) {
            numbers.push_back(NSAutorelease(NumberCreate(static_cast<NSInteger>(i))));
        }
        return MakeArray(numbers);
    }
    return nullptr;
}

// ---- NSTableView ----
const NSClass& NSTableView::classObject() {
    static const NSClass c = NSClass::make<NSTableView, NSControl>("NSTableView");
    return c;
}
QV_REGISTER_CLASS(NSTableView);

NSTableView::~NSTableView() {
    if (controller_) {
        // The controller may live on with other owners, so it must not keep this table as an
        // observer.
        for (CFStringRef key : {CFSTR("arrangedObjects"), CFSTR("selectionIndexes")}) {
            NSRemoveObserver(controller_, this, key);
        }
    }
}

NSTableView* NSTableView::initWithFrame(NSRect frame) {
    auto* table = new QTableWidget();
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    // Qt sends this signal for changes made by reload and showSelection too. The updating_ check
    // stops those from being written back to the controller as if a person had chosen the rows.
    QObject::connect(table, &QTableWidget::itemSelectionChanged, table, [this, table] {
        if (updating_) {
            return;
        }
        std::vector<NSUInteger> rows;
        for (const QModelIndex& index : table->selectionModel()->selectedRows()) {
            rows.push_back(static_cast<NSUInteger>(index.row()));
        }
        rowsChosen(rows);
    });
    QObject::connect(table, &QTableWidget::cellDoubleClicked, table,
                     [this](int row, int) { rowDoubleClicked(row); });
    adoptWidget(table);
    NSView::initWithFrame(frame);
    return this;
}

// The titles are copied into titles_ and each column is pointed at its copy, so the caller's
// strings need not outlive the call.
void NSTableView::setColumns(const std::vector<Column>& columns) {
    columns_ = columns;
    titles_.clear();
    QStringList headers;
    for (auto& c : columns_) {
        titles_.push_back(
            NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, c.title ? c.title : CFSTR(""))));
        c.title = titles_.back();
        headers << QVQString(c.title);
    }
    if (auto* table = qobject_cast<QTableWidget*>(widget())) {
        table->setColumnCount(static_cast<int>(columns_.size()));
        table->setHorizontalHeaderLabels(headers);
        bool stretching = false;
        for (const Column& c : columns_) {
            stretching = stretching || c.stretches;
        }
        if (stretching) {
            QHeaderView* header = table->horizontalHeader();
            // Otherwise the last column would take up spare width even when only another one is
            // marked as stretching.
            header->setStretchLastSection(false);
            for (size_t c = 0; c < columns_.size(); ++c) {
                header->setSectionResizeMode(static_cast<int>(c), columns_[c].stretches
                                                                      ? QHeaderView::Stretch
                                                                      : QHeaderView::ResizeToContents);
            }
        }
    }
    reload();
}

void NSTableView::bindContent(NSArrayController* controller) {
    qv::appkit::BindTableContent(this, controller_, controller);
    // Observing reports later changes only, so the rows already there are read now.
    reload();
}

void NSTableView::setAllowsMultipleSelection(bool flag) {
    if (auto* table = qobject_cast<QTableWidget*>(widget())) {
        table->setSelectionMode(flag ? QAbstractItemView::ExtendedSelection
                                     : QAbstractItemView::SingleSelection);
    }
}

NSInteger NSTableView::numberOfRows() const {
    return controller_ ? static_cast<NSInteger>(controller_->count()) : 0;
}

NSInteger NSTableView::selectedRow() const {
    if (!controller_) {
        return -1;
    }
    NSUInteger i = controller_->selectionIndex();
    return i == static_cast<NSUInteger>(NSNotFound) ? -1 : static_cast<NSInteger>(i);
}

// A negative row asks for no selection. The table isn't touched here: the controller decides, and
// its notification brings the result back through showSelection.
void NSTableView::selectRow(NSInteger row) {
    if (controller_) {
        controller_->setSelectionIndex(row < 0 ? static_cast<NSUInteger>(NSNotFound)
                                               : static_cast<NSUInteger>(row));
    }
}

// Only two keys are observed, so the other branch is selectionIndexes.
void NSTableView::observeValueForKeyPath(CFStringRef keyPath, id, CFDictionaryRef, void*) {
    if (CFEqual(keyPath, CFSTR("arrangedObjects"))) {
        reload();
    } else {
        showSelection();
    }
}

void NSTableView::reload() {
    auto* table = qobject_cast<QTableWidget*>(widget());
    if (table == nullptr) {
        return;
    }
    // Changing the row count can alter Qt's selection, which must not reach the controller.
    updating_ = true;
    NSInteger rows = numberOfRows();
    table->setRowCount(static_cast<int>(rows));
    for (NSInteger r = 0; r < rows; ++r) {
        // controller_ is set here, as numberOfRows gives 0 without one.
        id object = controller_->objectAtIndex(static_cast<NSUInteger>(r));
        for (size_t c = 0; c < columns_.size(); ++c) {
            CFStringRef text = columns_[c].text ? columns_[c].text(object) : nullptr;
            auto* item = new QTableWidgetItem(QVQString(text));
            item->setToolTip(item->text()); // readable whole where the column cuts it short
            // The table owns the item and deletes the one it replaces.
            table->setItem(static_cast<int>(r), static_cast<int>(c), item);
        }
    }
    // showSelection sets and clears the same plain flag, so it is called after this guarded part
    // and not within it.
    updating_ = false;
    showSelection();
}

void NSTableView::showSelection() {
    auto* table = qobject_cast<QTableWidget*>(widget());
    if (table == nullptr) {
        return;
    }
    updating_ = true;
    // Cleared first, so that rows the controller did not accept lose their highlight.
    table->clearSelection();
    if (controller_) {
        for (NSUInteger i : controller_->selectionIndexes()) {
            table->selectRow(static_cast<int>(i));
        }
    }
    updating_ = false;
}

// Takes a person's choice to the controller, whose answer wins: a refused choice is undone on
// screen. The action is sent after a refusal too, but not when the empty choice is turned down
// here because allowsEmpty_ is off.
void NSTableView::rowsChosen(std::vector<NSUInteger> rows) {
    // Observers and the action's target may release the table before this returns.
    NSRef<NSTableView*> keep(this);
    if (!controller_) {
        return;
    }
    if (rows.empty() && !allowsEmpty_) {
        showSelection();
        return;
    }
    if (!controller_->setSelectionIndexes(rows)) {
        showSelection(); // the controller kept its selection
    }
    fireAction();
}

void NSTableView::rowDoubleClicked(NSInteger row) {
    NSRef<NSTableView*> keep(this);
    // Stored before the action goes out, so that the target can ask which row was meant.
    clickedRow_ = row;
    sendAction(doubleAction_, target());
}
