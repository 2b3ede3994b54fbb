// The outline over QTreeView: a model that asks the data source for each item as Qt needs it
// (remembering each item's parent and row for Qt's parent lookups), check-box cells as Qt's
// user-checkable items whose changes go to the data source, and the expansion and selection kept by
// item over a reload.

#include <appkit/NSOutlineView.h>
#include <foundation/NSNotificationCenter.h>

#include "AppKitSupport.h"

#include <QAbstractItemModel>
#include <QFont>
#include <QHeaderView>
#include <QTreeView>

#include <algorithm>
#include <functional>
#include <unordered_map>

using namespace qv::appkit;

// The class record is a function-local static, so it is built once, on the first call, whichever
// caller comes first.
const NSClass& NSButtonCell::classObject() {
    static const NSClass c = NSClass::make<NSButtonCell, NSCell>("NSButtonCell");
    return c;
}
QV_REGISTER_CLASS(NSButtonCell);

NSButtonCell* NSButtonCell::init() {
    return this;
}

// These defaults let a data source override only what it needs. With this one a click on a check
// box changes nothing: the redraw after it reads the old value again and shows the old state.
void NSOutlineViewDataSource::outlineViewSetObjectValue(NSOutlineView*, id, NSTableColumn*, id) {}
void NSOutlineViewDataSource::outlineViewWillDisplayCell(NSOutlineView*, NSCell*, NSTableColumn*, id) {}
// Answering true means that a data source without an opinion lets every collapse through;
// mayCollapse() gives the same answer when there is no data source at all.
bool NSOutlineViewDataSource::outlineViewShouldCollapseItem(NSOutlineView*, id) {
    return true;
}
bool NSOutlineViewDataSource::outlineViewShouldEditTableColumn(NSOutlineView*, NSTableColumn*, id) {
    return false;
}
void NSOutlineViewDataSource::outlineViewSelectionDidChange(NSNotification*) {}

const CFStringRef NSOutlineViewSelectionDidChangeNotification =
    CFSTR("NSOutlineViewSelectionDidChangeNotification");

namespace {

// The same item: the very object, or one the data source made again equal to it.
bool Same(id a, id b) {
    return a == b || (a != nullptr && b != nullptr && CFEqual(a, b));
}

// Gives the number a check-box value stands for. A CFBoolean true gives 1 and false 0; null and
// objects of other types, such as a string, leave n at 0.
NSInteger NumberOf(id value) {
    long long n = 0;
    if (value != nullptr && CFGetTypeID(value) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberLongLongType, &n);
    } else if (value != nullptr && CFGetTypeID(value) == CFBooleanGetTypeID()) {
        n = CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? 1 : 0;
    }
    return static_cast<NSInteger>(n);
}

// Gives the text for a value: null becomes an empty string, a CFString is taken as it is, and
// anything else is shown by its Core Foundation description.
QString TextOf(id value) {
    if (value == nullptr) {
        return QString();
    }
    if (CFGetTypeID(value) == CFStringGetTypeID()) {
        return QVQString(static_cast<CFStringRef>(value));
    }
    // CFCopyDescription hands over a reference, so it is released here once the text has been
    // taken from it.
    CFStringRef d = CFCopyDescription(value);
    QString text = QVQString(d);
    CFRelease(d);
    return text;
}

// Each index carries the item's own pointer as its internal pointer, and the cells of one row
// share it. The pointer is not retained, so the data source must keep an item alive for as long as
// the tree may use an index to it.
class OutlineModel : public QAbstractItemModel {
public:
    explicit OutlineModel(NSOutlineView* outline) : outline_(outline) {}

    // The places are cleared between begin and end, so that what the view asks after the reset
    // fills the map afresh from the data source. Indexes taken before a reset must not be used
    // after it.
    void reset() {
        beginResetModel();
        places_.clear();
        endResetModel();
    }
    void columnsChanged() { reset(); }

    // Asks the data source for the child and notes where it was found, since parent() can answer
    // only for items that have passed through here. An item of null stands for the root, both in
    // the call and in the noted place.
    QModelIndex index(int row, int column, const QModelIndex& parent) const override {
        NSOutlineViewDataSource* ds = outline_->dataSource();
        if (ds == nullptr || row < 0 || column < 0 || column >= columnCount(QModelIndex())) {
            return QModelIndex();
        }
        id parentItem = parent.isValid() ? parent.internalPointer() : nullptr;
        NSAutoreleasePool pool;
        id child = ds->outlineViewChildOfItem(outline_, row, parentItem);
        if (child == nullptr) {
            return QModelIndex();
        }
        // The map has one place for each object, so an item answered under two parents keeps only
        // the place asked for last. Later calls for the same item overwrite its row, which keeps
        // it current.
        places_[child] = {parentItem, row};
        return createIndex(row, column, const_cast<void*>(child));
    }
    // Works from the noted places alone and does not ask the data source. For C inside B inside A,
    // with B at row 2 of A, parent(C) finds B as C's parent, then B's own place, and answers row
    // 2, column 0. A top-level item has a null parent and so gets an invalid index.
    QModelIndex parent(const QModelIndex& index) const override {
        if (!index.isValid()) {
            return QModelIndex();
        }
        auto it = places_.find(index.internalPointer());
        if (it == places_.end() || it->second.parent == nullptr) {
            return QModelIndex();
        }
        auto p = places_.find(it->second.parent);
        // The column is 0 whatever cell was asked about, because by Qt's convention children hang
        // from the first column.
        return createIndex(p != places_.end() ? p->second.row : 0, 0, const_cast<void*>(it->second.parent));
    }
    int rowCount(const QModelIndex& parent) const override {
        NSOutlineViewDataSource* ds = outline_->dataSource();
        // Only first-column indexes have children. The root's invalid index has column -1 and so
        // passes this test.
        if (ds == nullptr || parent.column() > 0) {
            return 0;
        }
        id item = parent.isValid() ? parent.internalPointer() : nullptr;
        NSAutoreleasePool pool;
        // The root is not an item, so it is never asked whether it is expandable. A real item that
        // is not expandable has no rows, and its children are not counted.
        if (item != nullptr && !ds->outlineViewIsItemExpandable(outline_, item)) {
            return 0;
        }
        // A negative count from the data source is taken as no children.
        return static_cast<int>(
            std::max<NSInteger>(0, ds->outlineViewNumberOfChildrenOfItem(outline_, item)));
    }
    int columnCount(const QModelIndex&) const override {
        return static_cast<int>(outline_->tableColumns().size());
    }
    // This goes through the full count, so an expandable item with no children shows no arrow to
    // open it.
    bool hasChildren(const QModelIndex& parent) const override { return rowCount(parent) > 0; }

    NSTableColumn* columnAt(int column) const {
        const auto& columns = outline_->tableColumns();
        return column >= 0 && column < static_cast<int>(columns.size())
                   ? columns[static_cast<size_t>(column)].get()
                   : nullptr;
    }
    // The column's cell, prepared for the item.
    NSCell* prepared(const QModelIndex& index) const {
        NSTableColumn* column = columnAt(index.column());
        if (column == nullptr || column->dataCell() == nullptr) {
            return nullptr;
        }
        // The column has one cell for all its rows, so what it holds is true only until the next
        // prepare. Callers read it at once and do not keep it.
        outline_->prepareCell(column, index.internalPointer());
        return column->dataCell();
    }

    // Every role asked for prepares the cell again, so the data source is called several times for
    // one painted cell and should answer quickly. The kind of cell decides which roles have an
    // answer; the rest get an empty variant, which leaves Qt to its defaults.
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) {
            return QVariant();
        }
        NSAutoreleasePool pool;
        NSCell* cell = prepared(index);
        if (auto* button = NSObjectCast<NSButtonCell>(NSId(cell))) {
            switch (role) {
            case Qt::DisplayRole:
                return QVQString(button->title());
            case Qt::CheckStateRole:
                return button->state() == NSOnState      ? Qt::Checked
                       : button->state() == NSMixedState ? Qt::PartiallyChecked
                                                         : Qt::Unchecked;
            default:
                return QVariant();
            }
        }
        if (auto* text = NSObjectCast<NSTextFieldCell>(NSId(cell))) {
            switch (role) {
            case Qt::DisplayRole:
                return QVQString(text->stringValue());
            case Qt::TextAlignmentRole: {
                // Alignments other than right and centre fall to the left. The result is joined
                // with vertical centring and passed as an int, the form Qt reads for this role.
                Qt::Alignment a = text->alignment() == NSRightTextAlignment    ? Qt::AlignRight
                                  : text->alignment() == NSCenterTextAlignment ? Qt::AlignHCenter
                                                                               : Qt::AlignLeft;
                return static_cast<int>(a | Qt::AlignVCenter);
            }
            case Qt::DecorationRole:
                if (NSImage* image = text->image()) {
                    return QIcon(QPixmap::fromImage(image->qimage()));
                }
                return QVariant();
            case Qt::ForegroundRole:
                if (!text->isEnabled()) {
                    return outline_->widget()->palette().color(QPalette::Disabled, QPalette::Text);
                }
                return QVariant();
            case Qt::FontRole:
                if (!text->isEnabled()) {
                    QFont f = outline_->widget()->font();
                    f.setBold(true);
                    return f;
                }
                return QVariant();
            default:
                return QVariant();
            }
        }
        return QVariant();
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid()) {
            return Qt::NoItemFlags;
        }
        Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
        NSAutoreleasePool pool;
        if (auto* button = NSObjectCast<NSButtonCell>(NSId(prepared(index)))) {
            if (button->isEnabled()) {
                // Qt's delegate calls setData() for a click only when the item is both enabled and
                // user-checkable, so an enabled button cell needs this flag to react.
                f |= Qt::ItemIsUserCheckable;
            } else {
                // Only this cell loses its enabled flag; the other cells of the row answer for
                // themselves.
                f &= ~Qt::ItemIsEnabled;
            }
        }
        return f;
    }
    // Takes the check-state role only and ignores the value Qt offers, working out the next state
    // from the cell as the data source gives it now. The model stores nothing: the change goes to
    // the outline, which passes it to the data source.
    bool setData(const QModelIndex& index, const QVariant&, int role) override {
        if (!index.isValid() || role != Qt::CheckStateRole) {
            return false;
        }
        NSAutoreleasePool pool;
        auto* button = NSObjectCast<NSButtonCell>(NSId(prepared(index)));
        // The cell is prepared again for this click, so a button that the data source has disabled
        // since the last paint refuses the change here.
        if (button == nullptr || !button->isEnabled()) {
            return false;
        }
        // Qt would go on to its own next state; the platform's click turns anything but on into on.
        NSInteger next = button->state() == NSOnState ? NSOffState : NSOnState;
        // The data source may let go of the outline while it handles the change, so a reference is
        // held until the call is over.
        NSRef<NSOutlineView*> keep(outline_);
        outline_->cellChangedByPerson(index.internalPointer(), index.column(), next);
        return true;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        NSTableColumn* column = orientation == Qt::Horizontal ? columnAt(section) : nullptr;
        if (column == nullptr || role != Qt::DisplayRole) {
            return QVariant();
        }
        return QVQString(column->title());
    }

private:
    // Where an item was last found: its parent item, null at the top level, and its row under that
    // parent.
    struct Place {
        const void* parent;
        int row;
    };
    // A plain back pointer. The outline makes the model and the model does not retain it.
    NSOutlineView* outline_;
    // Mutable because index(), which Qt declares const, fills it.
    mutable std::unordered_map<const void*, Place> places_;
};

class OutlineTree : public QTreeView {
public:
    explicit OutlineTree(NSOutlineView* outline) : outline_(outline) {}
    // The static cast holds because initWithFrame() gives the tree an OutlineModel and no other
    // model is set.
    OutlineModel* outlineModel() const { return static_cast<OutlineModel*>(model()); }

private:
    NSOutlineView* outline_;
};

// Gives null when the view has no widget or one of another kind, so callers check the result
// before using the tree.
OutlineTree* TreeOf(const NSOutlineView* view) {
    return dynamic_cast<OutlineTree*>(view->widget());
}

// One shown row: its item, its depth with 0 at the top, and its first-column index.
struct VisibleRow {
    id item;
    NSInteger level;
    QModelIndex index;
};

// The rows shown now, in order.
std::vector<VisibleRow> VisibleRows(const OutlineTree* tree) {
    std::vector<VisibleRow> rows;
    if (tree == nullptr) {
        return rows;
    }
    QAbstractItemModel* model = tree->model();
    // Goes depth first, each parent before its children, and enters only the expanded ones. With A
    // open over B and C, and D after A, the list is A, B, C, D with levels 0, 1, 1, 0. A row
    // number elsewhere in the view is a position in this list, not the model's row under a parent.
    std::function<void(const QModelIndex&, NSInteger)> walk = [&](const QModelIndex& parent,
                                                                  NSInteger level) {
        for (int r = 0, n = model->rowCount(parent); r < n; ++r) {
            QModelIndex index = model->index(r, 0, parent);
            // A child the data source answers as null takes no place in the list, so the rows
            // after it move up by one.
            if (!index.isValid()) {
                continue;
            }
            // The item and index are not retained; the list is for use at once and is out of date
            // after a reload, an expansion or a collapse.
            rows.push_back({index.internalPointer(), level, index});
            if (tree->isExpanded(index)) {
                walk(index, level + 1);
            }
        }
    };
    walk(QModelIndex(), 0);
    return rows;
}

// The index of an item anywhere in the tree (collapsed parts too), by a walk over the data source.
QModelIndex IndexOf(const OutlineTree* tree, id item) {
    if (tree == nullptr || item == nullptr) {
        return QModelIndex();
    }
    QAbstractItemModel* model = tree->model();
    std::function<QModelIndex(const QModelIndex&, int)> find = [&](const QModelIndex& parent,
                                                                   int depth) -> QModelIndex {
        // Bounds the walk when items lead back to themselves. Top-level rows are searched at depth
        // 0, so an item at level 64 is still found and one at level 65 is not.
        if (depth > 64) {
            return QModelIndex();
        }
        for (int r = 0, n = model->rowCount(parent); r < n; ++r) {
            QModelIndex index = model->index(r, 0, parent);
            if (!index.isValid()) {
                continue;
            }
            // The comparison is by pointer, unlike Same(): an equal object made anew is not found
            // here.
            if (index.internalPointer() == item) {
                return index;
            }
            QModelIndex inside = find(index, depth + 1);
            if (inside.isValid()) {
                return inside;
            }
        }
        return QModelIndex();
    };
    return find(QModelIndex(), 0);
}

} // namespace

const NSClass& NSOutlineView::classObject() {
    static const NSClass c = NSClass::make<NSOutlineView, NSControl>("NSOutlineView");
    return c;
}
QV_REGISTER_CLASS(NSOutlineView);

NSOutlineView::~NSOutlineView() = default;

NSOutlineView* NSOutlineView::initWithFrame(NSRect frame) {
    auto* tree = new OutlineTree(this);
    auto* model = new OutlineModel(this);
    // The tree becomes the model's owner and deletes it with itself.
    model->setParent(tree);
    tree->setModel(model);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    // This turns off text editing only; clicks on check boxes reach the model through the delegate
    // without an edit trigger.
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setUniformRowHeights(true);
    tree->setAllColumnsShowFocus(true);
    tree->setIconSize(QSize(16, 16));
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionResizeMode(QHeaderView::Interactive);
    // The tree is the context object of these connections, so they end with it. Expansions made by
    // the user and by code both come through here, which is how expanded_ follows the tree.
    QObject::connect(tree, &QTreeView::expanded, tree,
                     [this](const QModelIndex& index) { rememberExpansion(index.internalPointer(), true); });
    QObject::connect(tree, &QTreeView::collapsed, tree, [this, tree](const QModelIndex& index) {
        // The signal comes when the tree has already collapsed the item, so a refusal is carried
        // out by opening it again. The item is still in expanded_ at that point, and the expanded
        // signal that follows adds no second entry.
        if (!mayCollapse(index.internalPointer())) {
            tree->expand(index);
            return;
        }
        rememberExpansion(index.internalPointer(), false);
    });
    // Connected after setModel(), because that call gives the tree its selection model. Changes
    // made by code set selecting_ and are passed over here; the rest count as the user's, and send
    // both the notification and the action.
    QObject::connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, tree, [this] {
        if (!selecting_) {
            NSAutoreleasePool pool;
            // The data source or the action's target may release the view, so it is held until the
            // handler is done.
            NSRef<NSOutlineView*> keep(this);
            selectedItem_ = itemAtRow(selectedRow());
            selectionChangedByPerson();
        }
    });
    adoptWidget(tree);
    NSView::initWithFrame(frame);
    return this;
}

void NSOutlineView::addTableColumn(NSTableColumn* column) {
    if (column == nullptr) {
        return;
    }
    columns_.emplace_back(column);
    if (OutlineTree* tree = TreeOf(this)) {
        tree->outlineModel()->columnsChanged();
        tree->setTreePosition(static_cast<int>(outlineColumn_));
        // All the widths are put back after the model reset. A column with a width of zero or less
        // keeps the size the header gives it.
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (columns_[i]->width() > 0) {
                tree->setColumnWidth(static_cast<int>(i), static_cast<int>(columns_[i]->width()));
            }
        }
    }
    reloadData();
}

// Gives the first match. A null identifier, asked for or held by a column, matches nothing.
NSTableColumn* NSOutlineView::tableColumnWithIdentifier(CFStringRef identifier) const {
    for (const auto& c : columns_) {
        if (identifier != nullptr && c->identifier() != nullptr && CFEqual(c->identifier(), identifier)) {
            return c;
        }
    }
    return nullptr;
}

// A column that has not been added leaves the setting as it was, so addTableColumn() comes first.
void NSOutlineView::setOutlineTableColumn(NSTableColumn* column) {
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (columns_[i].get() == column) {
            outlineColumn_ = static_cast<NSInteger>(i);
            if (OutlineTree* tree = TreeOf(this)) {
                tree->setTreePosition(static_cast<int>(i));
            }
        }
    }
}

NSTableColumn* NSOutlineView::outlineTableColumn() const {
    return outlineColumn_ < static_cast<NSInteger>(columns_.size())
               ? columns_[static_cast<size_t>(outlineColumn_)].get()
               : nullptr;
}

void NSOutlineView::setHeaderVisible(bool visible) {
    if (OutlineTree* tree = TreeOf(this)) {
        tree->setHeaderHidden(!visible);
    }
}

void NSOutlineView::setDataSource(NSOutlineViewDataSource* dataSource) {
    dataSource_ = dataSource;
    // Expansion and selection belong to the old source's items, so both are dropped before the
    // reload, which would otherwise look for them among the new ones.
    expanded_.clear();
    if (OutlineTree* tree = TreeOf(this)) {
        // selecting_ marks a change made by code, so the new data source is not told of a
        // selection that belonged to the old one.
        selecting_ = true;
        tree->clearSelection();
        selecting_ = false;
    }
    selectedItem_ = nullptr;
    reloadData();
}

void NSOutlineView::reloadData() {
    OutlineTree* tree = TreeOf(this);
    if (tree == nullptr) {
        return;
    }
    // The selected item as it was chosen: the data source may have let go of the one in the tree.
    NSRef<id> selected = selectedItem_;
    // The remembered items move to a local list that holds them through the reload, while
    // expanded_ is filled again by the expanded signals. The clear() after it is needed because a
    // moved-from vector has no promised content.
    std::vector<NSRef<id>> keep = std::move(expanded_);
    expanded_.clear();
    // Held over the whole rebuild, so that restoring the selection is not taken for a click by the
    // user.
    selecting_ = true;
    tree->outlineModel()->reset();
    // Expanded items that are still there open again, parents first (and are remembered as the
    // objects the data source answers now).
    std::function<void(const QModelIndex&)> reopen = [&](const QModelIndex& parent) {
        QAbstractItemModel* model = tree->model();
        for (int r = 0, n = model->rowCount(parent); r < n; ++r) {
            QModelIndex index = model->index(r, 0, parent);
            // Matching by Same() lets an item survive when the data source has made an equal
            // object in its place.
            if (index.isValid() && std::any_of(keep.begin(), keep.end(), [&](const NSRef<id>& k) {
                    return Same(k.get(), index.internalPointer());
                })) {
                tree->expand(index);
                // Goes down only into items that were open, and only after opening them, so the
                // data source is not asked for the whole tree.
                reopen(index);
            }
        }
    };
    reopen(QModelIndex());
    // Those not shown now (under a collapsed parent) stay expanded for when they are.
    for (const NSRef<id>& k : keep) {
        // Say B is remembered as open but its parent A is closed: the walk never reaches B, so it
        // goes back on the list, and a reload made while A is open opens it.
        if (!isItemExpanded(k.get())) {
            expanded_.push_back(k);
        }
    }
    // The selected item stays selected while it is a row.
    bool lost = false;
    if (selected) {
        std::vector<VisibleRow> rows = VisibleRows(tree);
        auto at = std::find_if(rows.begin(), rows.end(),
                               [&](const VisibleRow& r) { return Same(r.item, selected.get()); });
        if (at != rows.end()) {
            tree->setCurrentIndex(at->index);
            // The fresh object replaces the remembered one, so the view holds what the data source
            // answers now.
            selectedItem_ = at->item;
        } else {
            tree->clearSelection();
            selectedItem_ = nullptr;
            lost = true;
        }
    }
    selecting_ = false;
    // Told last, when selecting_ is off and selectedItem_ is settled, so a data source that asks
    // for the selection gets the new state. A selection that was restored is not reported.
    if (lost) {
        tellSelectionChanged();
    }
}

// Finds the item even under closed parents and opens the way down to it. An item that is not in
// the tree is ignored.
void NSOutlineView::expandItem(id item, bool expandChildren) {
    OutlineTree* tree = TreeOf(this);
    QModelIndex index = IndexOf(tree, item);
    if (!index.isValid()) {
        return;
    }
    // Its parents open first, so that it is a row.
    std::vector<QModelIndex> chain;
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) {
        // Walking upwards gives the nearest parent first, so each goes in at the front: for C in B
        // in A the chain becomes A, B.
        chain.insert(chain.begin(), p);
    }
    for (const QModelIndex& p : chain) {
        tree->expand(p);
    }
    tree->expand(index);
    if (expandChildren) {
        QAbstractItemModel* model = tree->model();
        for (int r = 0, n = model->rowCount(index); r < n; ++r) {
            QModelIndex c = model->index(r, 0, index);
            if (c.isValid()) {
                // The recursion goes by item, so each child is looked up again from the root; on a
                // large tree this costs many calls to the data source.
                expandItem(c.internalPointer(), true);
            }
        }
    }
}

void NSOutlineView::collapseItem(id item) {
    OutlineTree* tree = TreeOf(this);
    QModelIndex index = IndexOf(tree, item);
    // With no tree the index is invalid, and the test stops before the tree is used. The data
    // source is asked here first, so a refused collapse never shows; the collapsed signal then
    // asks it a second time.
    if (index.isValid() && tree->isExpanded(index) && mayCollapse(index.internalPointer())) {
        tree->collapse(index);
    }
}

bool NSOutlineView::mayCollapse(id item) {
    NSAutoreleasePool pool;
    return dataSource_ == nullptr || dataSource_->outlineViewShouldCollapseItem(this, item);
}

// Answers from the remembered list, not the tree, so an open item under a closed parent still
// counts as expanded.
bool NSOutlineView::isItemExpanded(id item) const {
    return std::any_of(expanded_.begin(), expanded_.end(),
                       [&](const NSRef<id>& e) { return Same(e.get(), item); });
}

// Compares with Same() before adding or removing, so equal objects share one entry and a repeated
// signal changes nothing.
void NSOutlineView::rememberExpansion(id item, bool expanded) {
    auto it = std::find_if(expanded_.begin(), expanded_.end(),
                           [&](const NSRef<id>& e) { return Same(e.get(), item); });
    if (expanded && it == expanded_.end()) {
        expanded_.emplace_back(item);
    } else if (!expanded && it != expanded_.end()) {
        expanded_.erase(it);
    }
}

NSInteger NSOutlineView::numberOfRows() const {
    return static_cast<NSInteger>(VisibleRows(TreeOf(this)).size());
}

// The list is built anew on each call, so a loop over rows by this method walks the shown tree
// once for each row.
id NSOutlineView::itemAtRow(NSInteger row) const {
    std::vector<VisibleRow> rows = VisibleRows(TreeOf(this));
    return row >= 0 && row < static_cast<NSInteger>(rows.size()) ? rows[static_cast<size_t>(row)].item
                                                                 : nullptr;
}

// Answers -1 for an item that is not shown, for instance one under a closed parent. The comparison
// is by pointer.
NSInteger NSOutlineView::rowForItem(id item) const {
    std::vector<VisibleRow> rows = VisibleRows(TreeOf(this));
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].item == item) {
            return static_cast<NSInteger>(i);
        }
    }
    return -1;
}

NSInteger NSOutlineView::levelForRow(NSInteger row) const {
    std::vector<VisibleRow> rows = VisibleRows(TreeOf(this));
    return row >= 0 && row < static_cast<NSInteger>(rows.size()) ? rows[static_cast<size_t>(row)].level : -1;
}

// Null means either a top-level item or one that was not found. The lookup by IndexOf() also notes
// the places that parent() then needs.
id NSOutlineView::parentForItem(id item) const {
    QModelIndex index = IndexOf(TreeOf(this), item);
    return index.isValid() && index.parent().isValid() ? index.parent().internalPointer() : nullptr;
}

NSRect NSOutlineView::frameOfCellAtColumn(NSInteger column, NSInteger row) const {
    OutlineTree* tree = TreeOf(this);
    std::vector<VisibleRow> rows = VisibleRows(tree);
    if (tree == nullptr || row < 0 || row >= static_cast<NSInteger>(rows.size())) {
        return NSMakeRect(0, 0, 0, 0);
    }
    const QModelIndex& first = rows[static_cast<size_t>(row)].index;
    // The rectangle is in the coordinates of the tree's viewport, so it moves with scrolling. A
    // column out of range gives an invalid sibling, and with it an empty rectangle.
    QRect r = tree->visualRect(first.sibling(first.row(), static_cast<int>(column)));
    return NSMakeRect(r.x(), r.y(), r.width(), r.height());
}

NSInteger NSOutlineView::selectedRow() const {
    OutlineTree* tree = TreeOf(this);
    if (tree == nullptr) {
        return -1;
    }
    // Only one row can be selected, so the first entry is the whole selection. It is turned into a
    // position among the shown rows, not the row under its parent.
    QModelIndexList selected = tree->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        return -1;
    }
    return rowForItem(selected.first().internalPointer());
}

// Selects by code: the data source is told if the row changed, but no action is sent. A row out of
// range, such as -1, clears the selection.
void NSOutlineView::selectRow(NSInteger row) {
    OutlineTree* tree = TreeOf(this);
    std::vector<VisibleRow> rows = VisibleRows(tree);
    if (tree == nullptr) {
        return;
    }
    NSInteger before = selectedRow();
    selecting_ = true;
    if (row >= 0 && row < static_cast<NSInteger>(rows.size())) {
        tree->setCurrentIndex(rows[static_cast<size_t>(row)].index);
    } else {
        tree->clearSelection();
    }
    selecting_ = false;
    // Read back from the tree instead of taken from the argument, so that after clearing, row -1
    // gives a null item.
    selectedItem_ = itemAtRow(selectedRow());
    if (selectedRow() != before) {
        NSAutoreleasePool pool;
        NSRef<NSOutlineView*> keep(this);
        tellSelectionChanged();
    }
}

// Does what a click on the row does: the notification goes out only if the selection changed,
// while the action goes out even on the row already selected.
void NSOutlineView::rowClicked(NSInteger row) {
    if (row < 0 || row >= numberOfRows()) {
        return;
    }
    NSAutoreleasePool pool;
    NSRef<NSOutlineView*> keep(this);
    NSInteger before = selectedRow();
    // The range check above also covers a missing tree, which has 0 rows, so the tree needs no
    // test here.
    OutlineTree* tree = TreeOf(this);
    selecting_ = true;
    tree->setCurrentIndex(VisibleRows(tree)[static_cast<size_t>(row)].index);
    selecting_ = false;
    selectedItem_ = itemAtRow(row);
    if (selectedRow() != before) {
        tellSelectionChanged();
    }
    fireAction();
}

std::vector<std::string> NSOutlineView::describeRows() const {
    std::vector<std::string> out;
    NSTableColumn* column = outlineTableColumn();
    std::vector<VisibleRow> rows = VisibleRows(TreeOf(this));
    if (column == nullptr || column->dataCell() == nullptr) {
        return out;
    }
    NSInteger selected = selectedRow();
    NSAutoreleasePool pool;
    for (size_t r = 0; r < rows.size(); ++r) {
        // prepareCell() is not const because it writes to the shared cell, hence the cast.
        const_cast<NSOutlineView*>(this)->prepareCell(column, rows[r].item);
        NSCell* cell = column->dataCell();
        std::string text;
        if (auto* button = NSObjectCast<NSButtonCell>(NSId(cell))) {
            text = qv::cf::UTF8(button->title());
        } else if (auto* t = NSObjectCast<NSTextFieldCell>(NSId(cell))) {
            text = qv::cf::UTF8(t->stringValue());
        }
        // Two spaces for each level, brackets round the selected row, then the disabled mark: a
        // selected, disabled row "A" at level 1 gives "  [A] (disabled)".
        std::string line(static_cast<size_t>(rows[r].level) * 2, ' ');
        line += static_cast<NSInteger>(r) == selected ? "[" + text + "]" : text;
        if (!cell->isEnabled()) {
            line += " (disabled)";
        }
        out.push_back(line);
    }
    return out;
}

// The column must have a cell; callers check that before the call. The order matters: reset, then
// the value, then the data source's last word on the cell, which may override either.
void NSOutlineView::prepareCell(NSTableColumn* column, id item) {
    if (dataSource_ == nullptr) {
        return;
    }
    NSCell* cell = column->dataCell();
    // What the delegate made of the cell for one row is not left for the next.
    cell->setEnabled(true);
    cell->setImage(nullptr);
    id value = dataSource_->outlineViewObjectValueForTableColumn(this, column, item);
    if (auto* button = NSObjectCast<NSButtonCell>(NSId(cell))) {
        NSInteger state = NumberOf(value);
        // A button that does not allow the mixed state shows such a value as on.
        button->setState(state == NSMixedState && !button->allowsMixedState() ? NSOnState : state);
    } else if (auto* text = NSObjectCast<NSTextFieldCell>(NSId(cell))) {
        QString t = TextOf(value);
        CFStringRef s = QVCFStringCreate(t);
        text->setStringValue(s);
        // The created string is this method's to release, after the cell has been given it.
        CFRelease(s);
    }
    dataSource_->outlineViewWillDisplayCell(this, cell, column, item);
}

// The new state is only offered to the data source, not kept in the view. The redraw asks for the
// value again, so if the data source turned the change down, the box shows its old state.
void NSOutlineView::cellChangedByPerson(id item, NSInteger column, NSInteger newState) {
    if (dataSource_ == nullptr || column < 0 || column >= static_cast<NSInteger>(columns_.size())) {
        return;
    }
    long value = static_cast<long>(newState);
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberLongType, &value);
    dataSource_->outlineViewSetObjectValue(this, number, columns_[static_cast<size_t>(column)], item);
    // Released as soon as the call returns, so a data source that stores the number must retain
    // it.
    CFRelease(number);
    redrawRows();
}

// The notification goes before the action, so the data source has heard of the new selection when
// the action's target runs.
void NSOutlineView::selectionChangedByPerson() {
    tellSelectionChanged();
    fireAction();
}

void NSOutlineView::tellSelectionChanged() {
    if (dataSource_ == nullptr) {
        return;
    }
    dataSource_->outlineViewSelectionDidChange(
        NSNotification::notificationWithName(NSOutlineViewSelectionDidChangeNotification, NSId(this)));
}

void NSOutlineView::redrawRows() {
    if (OutlineTree* tree = TreeOf(this)) {
        // Only asks for a repaint, in which the cells are prepared afresh. Rows added or removed
        // need reloadData().
        tree->viewport()->update();
    }
}
