// The cell table over QTableView: a model that asks the table for rows, flags and drops, an item
// delegate that lets the table's cells draw, and a view that starts drags from the pressed row and
// hands keys to the table.

#include <appkit/NSApplication.h>
#include <appkit/NSCellTableView.h>

#include "AppKitSupport.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QDrag>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableView>

#include <algorithm>
#include <cmath>

using namespace qv::appkit;

// ---- cells and columns ----
const NSClass& NSCell::classObject() {
    static const NSClass c = NSClass::make<NSCell, NSObject>("NSCell");
    return c;
}
QV_REGISTER_CLASS(NSCell);

// A plain cell draws nothing; its subclasses supply the picture.
void NSCell::drawWithFrame(NSRect, NSView*, QPainter&) {}

const NSClass& NSTextFieldCell::classObject() {
    static const NSClass c = NSClass::make<NSTextFieldCell, NSCell>("NSTextFieldCell");
    return c;
}
QV_REGISTER_CLASS(NSTextFieldCell);

NSTextFieldCell* NSTextFieldCell::init() {
    return this;
}

// Draws one line of text at the top of the frame, without elision. The colour comes from the
// palette of the view's widget, or is black when there is none.
void NSTextFieldCell::drawWithFrame(NSRect frame, NSView* controlView, QPainter& painter) {
    painter.save();
    QFont font = QApplication::font();
    font.setPointSizeF(fontSize_);
    painter.setFont(font);
    QWidget* w = controlView != nullptr ? controlView->widget() : nullptr;
    painter.setPen(w != nullptr ? w->palette().color(QPalette::Text) : QColor(Qt::black));
    painter.drawText(QRectF(frame.origin.x, frame.origin.y, frame.size.width, frame.size.height),
                     (alignment_ == NSRightTextAlignment    ? Qt::AlignRight
                      : alignment_ == NSCenterTextAlignment ? Qt::AlignHCenter
                                                            : Qt::AlignLeft) |
                         Qt::AlignTop | Qt::TextSingleLine,
                     QVQString(string_));
    painter.restore();
}

const NSClass& NSTableColumn::classObject() {
    static const NSClass c = NSClass::make<NSTableColumn, NSObject>("NSTableColumn");
    return c;
}
QV_REGISTER_CLASS(NSTableColumn);

NSTableColumn* NSTableColumn::initWithIdentifier(CFStringRef identifier) {
    identifier_ = identifier;
    // Each column starts with a text cell, which is used for all its rows in turn and not copied
    // per row.
    cell_ = NSRef<NSCell*>::adopt(NSTextFieldCell::alloc()->init());
    return this;
}

// ---- delegate defaults ----
bool NSCellTableViewDelegate::tableViewIsGroupRow(NSCellTableView*, NSInteger) {
    return false;
}
// Zero or less means that the delegate has no wish, and applyRowHeights() then uses the table's
// common row height.
double NSCellTableViewDelegate::tableViewHeightOfRow(NSCellTableView*, NSInteger) {
    return 0;
}
bool NSCellTableViewDelegate::tableViewShouldSelectRow(NSCellTableView*, NSInteger) {
    return true;
}
void NSCellTableViewDelegate::tableViewWillDisplayCell(NSCellTableView*, NSCell*, NSTableColumn*, NSInteger) {
}
CFStringRef NSCellTableViewDelegate::tableViewToolTipForRow(NSCellTableView*, NSTableColumn*, NSInteger) {
    return nullptr;
}
bool NSCellTableViewDelegate::tableViewWriteRowsWithIndexes(NSCellTableView*, const std::vector<NSUInteger>&,
                                                            NSPasteboard*) {
    return false;
}
// Without an override drops are refused, even for registered types.
NSDragOperation NSCellTableViewDelegate::tableViewValidateDrop(NSCellTableView*, NSPasteboard*, NSInteger,
                                                               NSTableViewDropOperation) {
    return NSDragOperationNone;
}
bool NSCellTableViewDelegate::tableViewAcceptDrop(NSCellTableView*, NSPasteboard*, NSInteger,
                                                  NSTableViewDropOperation) {
    return false;
}
void NSCellTableViewDelegate::tableViewColumnDidResize(NSCellTableView*) {}

// ---- the Qt side ----
namespace {

// Qt's drop position as the platform's proposal: between rows (above row r) or on a row.
bool Proposal(int row, const QModelIndex& parent, int rows, NSInteger* outRow, NSTableViewDropOperation* op) {
    // Qt gives a row of 0 or more for a gap between rows, and -1 for a drop on an item or on empty
    // space. In a table of 5 rows, row 2 becomes "above 2", row -1 with parent row 3 becomes "on
    // 3", and row -1 without a parent becomes "above 5".
    if (row >= 0) {
        *outRow = row;
        *op = NSTableViewDropAbove;
    } else if (parent.isValid()) {
        *outRow = parent.row();
        *op = NSTableViewDropOn;
    } else {
        *outRow = rows; // on the empty space below the rows: after the last one
        *op = NSTableViewDropAbove;
    }
    return true;
}

// Tells Qt how many rows and columns there are and passes drops on to the table. It stores no
// content: the row count is asked from the table at each call, so reset() must be called when the
// rows change, or Qt goes on with the old count.
class CellModel : public QAbstractTableModel {
public:
    explicit CellModel(NSCellTableView* table) : table_(table) {}
    void reset() {
        beginResetModel();
        endResetModel();
    }
    int rowCount(const QModelIndex& parent) const override {
        // Items have no children, so a valid parent has no rows. Otherwise Qt would see a tree.
        return parent.isValid() ? 0 : static_cast<int>(table_->numberOfRows());
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : columns_; }
    void setColumns(int n) {
        beginResetModel();
        columns_ = n;
        endResetModel();
    }
    // No content goes through the model, since the table's cells draw it in CellDelegate.
    QVariant data(const QModelIndex&, int) const override { return QVariant(); }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid()) {
            // The invalid index stands for the space below the rows; accepting drops there lets a
            // row be dropped after the last one.
            return Qt::ItemIsDropEnabled;
        }
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
        if (table_->rowSelectable(index.row())) {
            f |= Qt::ItemIsSelectable;
        }
        return f;
    }
    // Qt's view compares these types with the formats of a drag before it takes the drag in, so
    // they have to match the registered ones.
    QStringList mimeTypes() const override {
        QStringList types;
        for (auto& t : table_->registeredDraggedTypes()) {
            types << NSPasteboard::mimeTypeForType(t);
        }
        return types;
    }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction | Qt::CopyAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    bool canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                         const QModelIndex& parent) const override {
        // Qt calls in from its own event handling, so the pool releases the temporary objects of
        // each call and they do not pile up while a drag moves over the table.
        NSAutoreleasePool pool;
        NSInteger r = 0;
        NSTableViewDropOperation op = NSTableViewDropAbove;
        Proposal(row, parent, rowCount(QModelIndex()), &r, &op);
        return table_->validateDrop(NSPasteboard::pasteboardWithMimeData(data), r, op) != NSDragOperationNone;
    }
    bool dropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                      const QModelIndex& parent) override {
        NSAutoreleasePool pool;
        // Accepting a drop can change the data or close the window, so the table is held until the
        // call is over.
        NSRef<NSCellTableView*> keep(table_);
        NSInteger r = 0;
        NSTableViewDropOperation op = NSTableViewDropAbove;
        Proposal(row, parent, rowCount(QModelIndex()), &r, &op);
        NSPasteboard* board = NSPasteboard::pasteboardWithMimeData(data);
        // The delegate is asked once more at the moment of the drop, and acceptDrop() runs only
        // for a position it agrees to.
        if (table_->validateDrop(board, r, op) == NSDragOperationNone) {
            return false;
        }
        return table_->acceptDrop(board, r, op);
    }

private:
    NSCellTableView* table_;
    int columns_ = 0;
};

class CellDelegate : public QStyledItemDelegate {
public:
    CellDelegate(NSCellTableView* table, QObject* parent) : QStyledItemDelegate(parent), table_(table) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QWidget* w = opt.widget;
        QStyle* style = w != nullptr ? w->style() : QApplication::style();
        // The style paints the row's background and selection first; the table's cell then draws
        // on top of it.
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, w);
        QRect r = option.rect;
        NSAutoreleasePool pool;
        table_->drawCell(index.row(), index.column(), NSMakeRect(r.x(), r.y(), r.width(), r.height()),
                         (option.state & QStyle::State_Selected) != 0, *painter);
    }

private:
    NSCellTableView* table_;
};

// The Qt view behind the table. It routes keys through the table, so that a subclass of the table
// can handle them, and starts drags from the row that was pressed.
class CellTable : public QTableView {
public:
    explicit CellTable(NSCellTableView* table) : table_(table) {}
    // Gives the table a way to Qt's own key handling. Sending the event to the view again would
    // lead back into keyPressEvent() without end.
    void baseKeyPress(QKeyEvent* e) { QTableView::keyPressEvent(e); }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        NSAutoreleasePool pool;
        NSRef<NSCellTableView*> keep(table_);
        NSEvent* event = NSEvent::eventWithQtEvent(e, this);
        table_->keyDown(event);
        // The Qt event lives only for this call, while the wrapper may be kept longer, so the
        // wrapper has to drop its pointer.
        event->forgetQtEvent();
    }
    void mousePressEvent(QMouseEvent* e) override {
        QModelIndex index = indexAt(e->position().toPoint());
        // The row is noted before Qt handles the press. It is -1 for a press on empty space, and
        // startDrag() then does nothing.
        pressedRow_ = index.isValid() ? index.row() : -1;
        QTableView::mousePressEvent(e);
    }
    // Replaces Qt's drag, which would remove the selected rows from the model after a move. Here
    // the rows are written to the drag pasteboard by the delegate and the result of the drag is
    // not used.
    void startDrag(Qt::DropActions) override {
        if (pressedRow_ < 0) {
            return;
        }
        std::vector<NSUInteger> rows;
        NSArrayController* c = table_->controller();
        // As one side of the choice is a temporary, the result is a copy whose life the reference
        // extends. The rows therefore stay the same if the selection changes later.
        const auto& selected = c != nullptr ? c->selectionIndexes() : std::vector<NSUInteger>();
        // With rows 1 and 3 selected, pressing row 3 drags both, while pressing row 2 drags row 2
        // alone.
        if (std::find(selected.begin(), selected.end(), static_cast<NSUInteger>(pressedRow_)) !=
            selected.end()) {
            rows = selected; // the selected rows go together
        } else {
            rows.push_back(static_cast<NSUInteger>(pressedRow_));
        }
        NSAutoreleasePool pool;
        NSRef<NSCellTableView*> keep(table_);
        // writeRows() has to come before the data is read from the pasteboard below. A refusal by
        // the delegate, or having no delegate, ends the drag here.
        if (!table_->writeRows(rows)) {
            return;
        }
        auto* drag = new QDrag(this);
        drag->setMimeData(NSPasteboard::pasteboardWithName(NSDragPboard)->createMimeData());
        QRect rowRect = visualRect(model()->index(pressedRow_, 0));
        if (!rowRect.isEmpty()) {
            drag->setPixmap(viewport()->grab(rowRect));
        }
        drag->exec(Qt::MoveAction); // the data source moved the rows itself when they were dropped here
    }
    void resizeEvent(QResizeEvent* e) override {
        QTableView::resizeEvent(e);
        // Changes in height alone are not reported. The start value of -1 makes the first resize
        // count as a change.
        if (viewport()->width() != lastWidth_) {
            lastWidth_ = viewport()->width();
            NSAutoreleasePool pool;
            table_->widthChanged();
        }
    }

private:
    NSCellTableView* table_;
    int pressedRow_ = -1;
    int lastWidth_ = -1;
};

// Gives null when the view has no widget or one of another kind, so callers check the result
// before using it.
CellTable* TableOf(const NSCellTableView* view) {
    return dynamic_cast<CellTable*>(view->widget());
}

} // namespace

// ---- NSCellTableView ----
const NSClass& NSCellTableView::classObject() {
    static const NSClass c = NSClass::make<NSCellTableView, NSControl>("NSCellTableView");
    return c;
}
QV_REGISTER_CLASS(NSCellTableView);

NSCellTableView::~NSCellTableView() {
    if (controller_) {
        // These are the two keys that observeValueForKeyPath() answers. The controller can outlive
        // the table and must not notify it afterwards.
        for (CFStringRef key : {CFSTR("arrangedObjects"), CFSTR("selectionIndexes")}) {
            NSRemoveObserver(controller_, this, key);
        }
    }
}

NSCellTableView* NSCellTableView::initWithFrame(NSRect frame) {
    auto* table = new CellTable(this);
    auto* model = new CellModel(this);
    // Qt's view does not take ownership of a model set on it, so the model is made a child and
    // goes with the view.
    model->setParent(table);
    table->setModel(model);
    table->setItemDelegate(new CellDelegate(this, table));
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setShowGrid(false);
    table->setWordWrap(false);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->verticalHeader()->hide();
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Lets applyRowHeights() set heights down to one pixel, where the style's own minimum could be
    // larger.
    table->verticalHeader()->setMinimumSectionSize(1);
    table->horizontalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setDragDropMode(QAbstractItemView::DragDrop);
    // Drops are shown as going between rows instead of replacing the contents of an item.
    table->setDragDropOverwriteMode(false);
    table->setDefaultDropAction(Qt::MoveAction);
    table->setDropIndicatorShown(true);
    table->setDragEnabled(true);
    // Stays off until registerForDraggedTypes() names at least one type.
    table->setAcceptDrops(false);
    // The selection model is created by setModel(), so this connection has to come after it. A
    // change by the person is gathered as row numbers for rowsChosen(); changes made while
    // updating_ is set come from the table itself and are ignored.
    QObject::connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, table, [this, table] {
        if (updating_) {
            return;
        }
        std::vector<NSUInteger> rows;
        for (const QModelIndex& index : table->selectionModel()->selectedRows()) {
            rows.push_back(static_cast<NSUInteger>(index.row()));
        }
        NSAutoreleasePool pool;
        rowsChosen(rows);
    });
    adoptWidget(table);
    NSView::initWithFrame(frame);
    return this;
}

void NSCellTableView::addTableColumn(NSTableColumn* column) {
    if (column == nullptr) {
        return;
    }
    columns_.emplace_back(column);
    if (auto* table = TableOf(this)) {
        // Qt learns the new count through a model reset, which loses its selection. The reload
        // below puts heights and selection back.
        static_cast<CellModel*>(table->model())->setColumns(static_cast<int>(columns_.size()));
    }
    reloadData();
}

NSTableColumn* NSCellTableView::tableColumnWithIdentifier(CFStringRef identifier) const {
    for (auto& c : columns_) {
        // The first column with an equal identifier is returned. A null identifier matches
        // nothing, not even a column without one.
        if (identifier != nullptr && c->identifier() != nullptr && CFEqual(c->identifier(), identifier)) {
            return c;
        }
    }
    return nullptr;
}

void NSCellTableView::bindContent(NSArrayController* controller) {
    qv::appkit::BindTableContent(this, controller_, controller);
    reloadData();
}

void NSCellTableView::setAllowsMultipleSelection(bool flag) {
    if (auto* table = TableOf(this)) {
        table->setSelectionMode(flag ? QAbstractItemView::ExtendedSelection
                                     : QAbstractItemView::SingleSelection);
    }
}

void NSCellTableView::setRowHeight(double height) {
    rowHeight_ = height;
    applyRowHeights();
}

void NSCellTableView::registerForDraggedTypes(const std::vector<NSRef<CFStringRef>>& types) {
    draggedTypes_.clear();
    for (auto& t : types) {
        // Each type is copied, so a caller's mutable string can change later without effect here.
        draggedTypes_.push_back(NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, t)));
    }
    if (auto* table = TableOf(this)) {
        table->setAcceptDrops(!draggedTypes_.empty());
        // Drag events arrive at the viewport, so it has to accept drops as well as the view around
        // it.
        table->viewport()->setAcceptDrops(!draggedTypes_.empty());
    }
}

// The controller is the only source of rows; an unbound table has none.
NSInteger NSCellTableView::numberOfRows() const {
    return controller_ ? static_cast<NSInteger>(controller_->count()) : 0;
}

// The position is measured from the top of the first row and does not move with scrolling. A row
// out of range gives an empty rectangle.
NSRect NSCellTableView::rectOfRow(NSInteger row) const {
    CellTable* table = TableOf(this);
    if (table == nullptr || row < 0 || row >= numberOfRows()) {
        return NSMakeRect(0, 0, 0, 0);
    }
    int y = table->verticalHeader()->sectionPosition(static_cast<int>(row));
    int h = table->rowHeight(static_cast<int>(row));
    return NSMakeRect(0, y, tableWidth(), h);
}

// The delegate may need the width for row heights before the table is shown. A frame 200 wide with
// a border of 1 then gives 198.
double NSCellTableView::tableWidth() const {
    CellTable* table = TableOf(this);
    if (table == nullptr) {
        return frame().size.width;
    }
    // Before the table is first shown its viewport has not been laid out: the frame inside the border.
    return table->isVisible() ? table->viewport()->width() : frame().size.width - 2 * table->frameWidth();
}

void NSCellTableView::reloadData() {
    CellTable* table = TableOf(this);
    if (table == nullptr) {
        return;
    }
    // The flag keeps a selection change during the reset from being taken for a choice by the
    // person, which would overwrite the controller's selection.
    updating_ = true;
    static_cast<CellModel*>(table->model())->reset();
    updating_ = false;
    // Heights and selection are applied after the reset, when Qt knows the new number of rows.
    applyRowHeights();
    showSelection();
    table->viewport()->update();
}

void NSCellTableView::noteHeightOfRowsChanged() {
    applyRowHeights();
}

// Sets the height of each row by asking the delegate, so the cost grows with the number of rows
// and not just the visible ones.
void NSCellTableView::applyRowHeights() {
    CellTable* table = TableOf(this);
    if (table == nullptr) {
        return;
    }
    NSInteger rows = numberOfRows();
    for (NSInteger r = 0; r < rows; ++r) {
        double h = delegate_ != nullptr ? delegate_->tableViewHeightOfRow(this, r) : 0;
        if (h <= 0) {
            h = rowHeight_;
        }
        // Section sizes are whole pixels: 17.5 is rounded to 18, and 0.3 is raised to 1 so that
        // the row does not vanish.
        table->verticalHeader()->resizeSection(static_cast<int>(r),
                                               std::max(1, static_cast<int>(std::lround(h))));
    }
    table->viewport()->update();
}

void NSCellTableView::scrollRowToVisible(NSInteger row) {
    CellTable* table = TableOf(this);
    // A row out of range, or a table without columns, has no item to scroll to and is passed over.
    if (table != nullptr && row >= 0 && row < numberOfRows() && !columns_.empty()) {
        table->scrollTo(table->model()->index(static_cast<int>(row), 0));
    }
}

// The controller holds the selection, so it is changed there and comes back to the view through
// observing. Without a controller nothing happens.
void NSCellTableView::deselectAll() {
    if (controller_) {
        controller_->setSelectionIndexes({});
    }
}

void NSCellTableView::selectRowIndexes(const std::vector<NSUInteger>& rows) {
    if (controller_) {
        controller_->setSelectionIndexes(rows);
    }
}

// The default handling of a key: it goes to Qt, which moves the selection and scrolls. A subclass
// that overrides this has to call it for the keys it does not use. Events without a Qt event, or
// other than key presses, are ignored.
void NSCellTableView::keyDown(NSEvent* event) {
    CellTable* table = TableOf(this);
    if (table != nullptr && event != nullptr && event->qtEvent() != nullptr &&
        (event->qtEvent()->type() == QEvent::KeyPress)) {
        table->baseKeyPress(static_cast<QKeyEvent*>(event->qtEvent()));
    }
}

// A change of the arranged objects reloads everything, including heights. Any other observed key
// only brings the selection up to date.
void NSCellTableView::observeValueForKeyPath(CFStringRef keyPath, id, CFDictionaryRef, void*) {
    if (CFEqual(keyPath, CFSTR("arrangedObjects"))) {
        reloadData();
    } else {
        showSelection();
    }
}

// Copies the controller's selection to Qt. Without a column there is no item to select, so it
// waits until addTableColumn() reloads.
void NSCellTableView::showSelection() {
    CellTable* table = TableOf(this);
    if (table == nullptr || columns_.empty()) {
        return;
    }
    // Without the flag the selection change below would reach rowsChosen(), which would set the
    // controller again and fire the action for a change the person did not make.
    updating_ = true;
    QItemSelection selection;
    if (controller_) {
        for (NSUInteger i : controller_->selectionIndexes()) {
            // The controller may still name a row that no longer exists; such an index is left
            // out.
            if (i < static_cast<NSUInteger>(numberOfRows())) {
                // The range runs from the first to the last column, because selectedRows() reports
                // a row only when all its columns are selected.
                QModelIndex a = table->model()->index(static_cast<int>(i), 0);
                QModelIndex b =
                    table->model()->index(static_cast<int>(i), static_cast<int>(columns_.size()) - 1);
                selection.select(a, b);
            }
        }
    }
    table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    updating_ = false;
    table->viewport()->update();
}

// Takes a selection made in the Qt view to the controller. The list is passed by value since rows
// the delegate refuses are removed from it.
void NSCellTableView::rowsChosen(std::vector<NSUInteger> rows) {
    NSRef<NSCellTableView*> keep(this);
    if (!controller_) {
        return;
    }
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [this](NSUInteger r) { return !rowSelectable(static_cast<NSInteger>(r)); }),
               rows.end());
    if (rows.empty() && !allowsEmpty_) {
        // The click has already cleared Qt's selection, so the controller's rows are shown again
        // and no action is sent.
        showSelection();
        return;
    }
    // When the controller answers false the view may show rows it did not take, so its own
    // selection is shown once more.
    if (!controller_->setSelectionIndexes(rows)) {
        showSelection();
    }
    fireAction();
}

// Without a delegate each row can be selected. Both CellModel::flags() and rowsChosen() ask here,
// so they agree.
bool NSCellTableView::rowSelectable(NSInteger row) {
    return delegate_ == nullptr || delegate_->tableViewShouldSelectRow(this, row);
}

void NSCellTableView::drawCell(NSInteger row, int column, NSRect frame, bool, QPainter& painter) {
    if (column < 0 || static_cast<size_t>(column) >= columns_.size()) {
        return;
    }
    NSTableColumn* c = columns_[static_cast<size_t>(column)];
    NSCell* cell = c->dataCell();
    if (cell == nullptr) {
        return;
    }
    // The delegate may give the column another cell during the call below, and this one must last
    // until it has drawn.
    NSRef<NSCell*> keep(cell);
    if (delegate_ != nullptr) {
        // The same cell serves all rows of the column, so the delegate has to set what differs
        // from row to row each time, or values of the row drawn before remain.
        delegate_->tableViewWillDisplayCell(this, cell, c, row);
    }
    cell->drawWithFrame(frame, this, painter);
}

bool NSCellTableView::writeRows(const std::vector<NSUInteger>& rows) {
    return delegate_ != nullptr && delegate_->tableViewWriteRowsWithIndexes(
                                       this, rows, NSPasteboard::pasteboardWithName(NSDragPboard));
}

NSDragOperation NSCellTableView::validateDrop(NSPasteboard* pasteboard, NSInteger row,
                                              NSTableViewDropOperation op) {
    // One registered type with data on the pasteboard is enough. Without one the delegate is not
    // asked at all.
    bool typed = false;
    for (auto& t : draggedTypes_) {
        typed = typed || pasteboard->dataForType(t) != nullptr;
    }
    if (!typed || delegate_ == nullptr) {
        return NSDragOperationNone;
    }
    return delegate_->tableViewValidateDrop(this, pasteboard, row, op);
}

// The caller is expected to have validated the position: types are not checked again here.
bool NSCellTableView::acceptDrop(NSPasteboard* pasteboard, NSInteger row, NSTableViewDropOperation op) {
    return delegate_ != nullptr && delegate_->tableViewAcceptDrop(this, pasteboard, row, op);
}

// Gives the delegate a chance to react when row heights depend on the width. The heights are not
// recomputed here; noteHeightOfRowsChanged() does that.
void NSCellTableView::widthChanged() {
    if (delegate_ != nullptr) {
        delegate_->tableViewColumnDidResize(this);
    }
}
