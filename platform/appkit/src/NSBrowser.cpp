// The browser over one QListWidget per column, placed side by side in the browser's widget (the
// last columns that fit); an item delegate lets each row's cell draw itself.

#include <appkit/NSApplication.h>
#include <appkit/NSBrowser.h>

#include "AppKitSupport.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QListWidget>
#include <QPainter>
#include <QResizeEvent>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cmath>

using namespace qv::appkit;

// Shows a hierarchy as columns of rows, where choosing a row that is not a leaf opens the next
// column to its right. columns_ holds the state: the cells of each column, filled through the
// delegate in loadColumn(), and its selected row. clickRow(), loadColumnZero() and reloadColumn()
// change that state and then call show(), which discards the Qt lists and builds new ones. Those
// lists hold only empty items; CellPainter asks the browser for the cell at a row and has it draw
// itself with the font and elision its attributes give.
const CFStringRef kQVFontSizeAttribute = CFSTR("QVFontSize");
const CFStringRef kQVBoldFontAttribute = CFSTR("QVBoldFont");
const CFStringRef kQVUnderlineStyleAttribute = CFSTR("QVUnderlineStyle");
const CFStringRef kQVLineBreakByTruncatingMiddleAttribute = CFSTR("QVLineBreakByTruncatingMiddle");

double QVSystemFontSize() {
    return 13.0;
}

namespace {

// Only the object kCFBooleanTrue counts as set. A missing dictionary, a missing key or a number
// such as 1 reads as false.
bool BoolAttribute(CFDictionaryRef attributes, CFStringRef key) {
    const void* v = attributes ? CFDictionaryGetValue(attributes, key) : nullptr;
    return v != nullptr && CFEqual(v, kCFBooleanTrue);
}

// Measuring and drawing both take their font from here, so the widths from titleWidth() match what
// drawInteriorWithFrame() paints. A size that is absent or not a number leaves the system size of
// 13, which becomes 9.75 points.
QFont FontFor(CFDictionaryRef attributes) {
    QFont font = QApplication::font();
    double size = QVSystemFontSize();
    const void* v = attributes ? CFDictionaryGetValue(attributes, kQVFontSizeAttribute) : nullptr;
    if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberDoubleType, &size);
    }
    font.setPointSizeF(size * 0.75 > 6 ? size * 0.75 : size); // points of the platform's 72 dpi
    font.setBold(BoolAttribute(attributes, kQVBoldFontAttribute));
    font.setUnderline(BoolAttribute(attributes, kQVUnderlineStyleAttribute));
    return font;
}

} // namespace

// ---- cells ----
const NSClass& NSBrowserCell::classObject() {
    static const NSClass c = NSClass::make<NSBrowserCell, NSCell>("NSBrowserCell");
    return c;
}
QV_REGISTER_CLASS(NSBrowserCell);

// The title and attributes are replaced together; passing null attributes brings back the default
// font and elision at the right.
void NSBrowserCell::setAttributedStringValue(CFStringRef title, CFDictionaryRef attributes) {
    setStringValue(title);
    attributes_ = attributes;
}

double NSBrowserCell::titleWidth() const {
    return std::ceil(QFontMetricsF(FontFor(attributes_)).horizontalAdvance(QVQString(title_)));
}

// The given bounds are ignored: the size depends on the title and font alone. Rows are at least 16
// high, so a small font does not squeeze them.
NSSize NSBrowserCell::cellSizeForBounds(NSRect) {
    return NSMakeSize(titleWidth() + 6,
                      std::max(16.0, std::ceil(QFontMetricsF(FontFor(attributes_)).height())));
}

void NSBrowserCell::drawInteriorWithFrame(NSRect frame, NSView* controlView, QPainter& painter) {
    painter.save();
    painter.setFont(FontFor(attributes_));
    QWidget* w = controlView != nullptr ? controlView->widget() : nullptr;
    QPalette palette = w != nullptr ? w->palette() : QApplication::palette();
    // A disabled cell keeps the disabled colour even when it is highlighted, because that test
    // comes first.
    painter.setPen(!isEnabled()   ? palette.color(QPalette::Disabled, QPalette::Text)
                   : highlighted_ ? palette.color(QPalette::HighlightedText)
                                  : palette.color(QPalette::Text));
    // Two units are left free on each side. The max keeps the width from going negative in a frame
    // narrower than 4, as the elision below takes its room from this rectangle.
    QRectF r(frame.origin.x + 2, frame.origin.y, std::max(0.0, frame.size.width - 4), frame.size.height);
    Qt::TextElideMode elide = BoolAttribute(attributes_, kQVLineBreakByTruncatingMiddleAttribute)
                                  ? Qt::ElideMiddle
                                  : Qt::ElideRight;
    QString text = painter.fontMetrics().elidedText(QVQString(title_), elide, static_cast<int>(r.width()));
    painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    painter.restore();
}

// The highlight has to be filled before the interior is drawn, or it would cover the title.
void NSBrowserCell::drawWithFrame(NSRect frame, NSView* controlView, QPainter& painter) {
    if (highlighted_) {
        painter.fillRect(QRectF(frame.origin.x, frame.origin.y, frame.size.width, frame.size.height),
                         highlightColorInView(controlView));
    }
    drawInteriorWithFrame(frame, controlView, painter);
}

// Tells whether the title needs more room than the cell has; an empty rectangle means that it
// fits. The 4 added are the two side margins of drawInteriorWithFrame(). A title 120 wide in a
// cell 100 wide gives a frame 124 wide at the same origin and height.
NSRect NSBrowserCell::expansionFrameWithFrame(NSRect cellFrame, NSView*) {
    double need = titleWidth() + 4;
    if (need <= cellFrame.size.width) {
        return NSMakeRect(0, 0, 0, 0);
    }
    return NSMakeRect(cellFrame.origin.x, cellFrame.origin.y, need, cellFrame.size.height);
}

// Draws the interior without the highlight, even for a highlighted cell. In the wider frame from
// expansionFrameWithFrame() the title has room for its full width.
void NSBrowserCell::drawWithExpansionFrame(NSRect cellFrame, NSView* view, QPainter& painter) {
    drawInteriorWithFrame(cellFrame, view, painter);
}

QColor NSBrowserCell::highlightColorInView(NSView* view) {
    QWidget* w = view != nullptr ? view->widget() : nullptr;
    return (w != nullptr ? w->palette() : QApplication::palette()).color(QPalette::Highlight);
}

// The copy is made through the runtime class, so a subclass of the cell yields its own kind; a
// plain browser cell stands in if that fails. Title, attributes, leaf mark, enabled state and
// image are carried over, but not the highlight, which painting sets anew. State added by a
// subclass has to be copied by that subclass.
NSBrowserCell* NSBrowserCell::copyCell() const {
    const NSClass* cls = objcClass();
    auto* copy = NSObjectCast<NSBrowserCell>(NSId(cls->alloc()));
    if (copy == nullptr) {
        copy = NSBrowserCell::alloc();
    }
    copy->setAttributedStringValue(title_, attributes_);
    copy->setLeaf(leaf_);
    copy->setEnabled(isEnabled());
    copy->setImage(image());
    return copy;
}

// ---- the Qt side ----
namespace {

// Stands between a Qt list and the browser's cells. It keeps the column number and looks the cell
// up at each call, so it holds no cell pointer that a reload could leave dangling.
class CellPainter : public QStyledItemDelegate {
public:
    CellPainter(NSBrowser* browser, NSInteger column, QObject* parent)
        : QStyledItemDelegate(parent), browser_(browser), column_(column) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        NSBrowserCell* cell = browser_->loadedCellAtRow(index.row(), column_);
        // A list that show() has replaced lives on until its deferred deletion, and its row may no
        // longer exist in the browser.
        if (cell == nullptr) {
            return;
        }
        // The selection comes from the browser and not from Qt's option, since the lists are set
        // to NoSelection. The highlight is stored in the cell just before it draws.
        bool selected = browser_->selectedRowInColumn(column_) == index.row();
        cell->setHighlighted(selected);
        QRect r = option.rect;
        cell->drawWithFrame(NSMakeRect(r.x(), r.y(), r.width(), r.height()), browser_, *painter);
        if (!cell->isLeaf()) {
            // The branch mark at the right edge, as the cells draw none of their own.
            painter->save();
            painter->setPen(selected ? option.palette.color(QPalette::HighlightedText)
                                     : option.palette.color(QPalette::Text));
            painter->drawText(r.adjusted(0, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter,
                              QStringLiteral("\u203A"));
            painter->restore();
        }
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        NSBrowserCell* cell = browser_->loadedCellAtRow(index.row(), column_);
        if (cell == nullptr) {
            return QStyledItemDelegate::sizeHint(option, index);
        }
        NSSize s = cell->cellSizeForBounds(NSMakeRect(0, 0, option.rect.width(), 1000));
        return QSize(static_cast<int>(s.width), static_cast<int>(s.height));
    }

private:
    NSBrowser* browser_;
    NSInteger column_;
};

// Reports each resize of the browser's widget, as column widths and heights are computed from its
// size and no Qt layout manages the lists.
class BrowserArea : public QWidget {
public:
    explicit BrowserArea(std::function<void()> relayout) : relayout_(std::move(relayout)) {}

protected:
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        relayout_();
    }

private:
    std::function<void()> relayout_;
};

} // namespace

const NSClass& NSBrowser::classObject() {
    static const NSClass c = NSClass::make<NSBrowser, NSControl>("NSBrowser");
    return c;
}
QV_REGISTER_CLASS(NSBrowser);

NSBrowser* NSBrowser::initWithFrame(NSRect frame) {
    // The widget is adopted before the base initialiser runs, so it is already there when the
    // frame is taken. The callback holds a plain pointer to the browser.
    adoptWidget(new BrowserArea([this] { show(); }));
    NSView::initWithFrame(frame);
    return this;
}

NSBrowser::~NSBrowser() = default;

// At least one column is kept visible, which also keeps show() from dividing by zero.
void NSBrowser::setMaxVisibleColumns(NSInteger n) {
    maxVisible_ = std::max<NSInteger>(1, n);
    show();
}

void NSBrowser::setMinColumnWidth(double width) {
    minColumnWidth_ = std::max(1.0, width);
    show();
}

// Returns a new cell that the caller owns. If the configured class makes something that is not a
// browser cell, that object is released and a plain browser cell is made in its place.
NSBrowserCell* NSBrowser::newCell() const {
    NSObject* made = cellClass_ != nullptr ? cellClass_->alloc() : nullptr;
    auto* cell = NSObjectCast<NSBrowserCell>(NSId(made));
    if (cell == nullptr) {
        NSRelease(made);
        cell = NSBrowserCell::alloc();
    }
    return cell;
}

// Fills one column again by asking the delegate for the row count and then letting it set up each
// new cell. The column must already exist in columns_. Without a delegate it becomes empty.
void NSBrowser::loadColumn(NSInteger column) {
    Column& c = columns_[static_cast<size_t>(column)];
    c.cells.clear();
    NSInteger n = delegate_ ? delegate_->browserNumberOfRowsInColumn(this, column) : 0;
    for (NSInteger r = 0; r < n; ++r) {
        NSRef<NSBrowserCell*> cell = NSRef<NSBrowserCell*>::adopt(newCell());
        delegate_->browserWillDisplayCell(this, cell, r, column);
        c.cells.push_back(cell);
    }
    // The selection is kept by row number, not by title. Row 4 stays selected while there are at
    // least 5 rows; with 4 or fewer nothing is selected.
    if (c.selected >= n) {
        c.selected = -1;
    }
}

void NSBrowser::loadColumnZero() {
    // The delegate is called while the column loads and might release the browser.
    NSRef<NSBrowser*> keep(this);
    columns_.assign(1, Column());
    loadColumn(0);
    show();
}

void NSBrowser::reloadColumn(NSInteger column) {
    if (column < 0 || column > lastColumn()) {
        return;
    }
    loadColumn(column);
    // The columns to the right show what lies under the selected row. Once that row is gone they
    // have no parent, so they are dropped; otherwise they stay as they are and are not reloaded.
    if (columns_[static_cast<size_t>(column)].selected < 0) {
        columns_.resize(static_cast<size_t>(column) + 1);
    }
    show();
}

// Searches from the right, because the last column is often one just opened in which nothing is
// chosen yet. The result is -1 when no column has a selection.
NSInteger NSBrowser::selectedColumn() const {
    for (NSInteger c = lastColumn(); c >= 0; --c) {
        if (columns_[static_cast<size_t>(c)].selected >= 0) {
            return c;
        }
    }
    return -1;
}

NSInteger NSBrowser::selectedRowInColumn(NSInteger column) const {
    return column >= 0 && column <= lastColumn() ? columns_[static_cast<size_t>(column)].selected : -1;
}

NSBrowserCell* NSBrowser::loadedCellAtRow(NSInteger row, NSInteger column) const {
    if (column < 0 || column > lastColumn()) {
        return nullptr;
    }
    const Column& c = columns_[static_cast<size_t>(column)];
    return row >= 0 && row < static_cast<NSInteger>(c.cells.size()) ? c.cells[static_cast<size_t>(row)].get()
                                                                    : nullptr;
}

// Joins the selected titles of the columns before the given one. With "usr" selected in column 0
// and "lib" in column 1, column 2 gives "/usr/lib", column 1 gives "/usr" and column 0 gives "/".
// The walk stops at the first column without a selection. Titles are not escaped, so a slash
// within one looks like a separator.
std::string NSBrowser::pathToColumnText(NSInteger column) const {
    std::string path;
    for (NSInteger c = 0; c < column && c <= lastColumn(); ++c) {
        NSBrowserCell* cell = loadedCellAtRow(columns_[static_cast<size_t>(c)].selected, c);
        if (cell == nullptr) {
            break;
        }
        path += "/" + qv::cf::UTF8(cell->stringValue());
    }
    return path.empty() ? "/" : path;
}

CFStringRef NSBrowser::pathToColumn(NSInteger column) const {
    std::string p = pathToColumnText(column);
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(p.data()),
                                              static_cast<CFIndex>(p.size()), kCFStringEncodingUTF8, false)));
}

// The column after the last selected one is passed so that the selected row itself is part of the
// path. Without a selection this is column 0, which gives "/".
CFStringRef NSBrowser::path() const {
    return pathToColumn(selectedColumn() + 1);
}

// Gives one line of text per column. A selected, enabled row "usr" that is not a leaf next to a
// disabled leaf "tmp" reads "column 0: [usr] >; tmp (disabled);".
std::vector<std::string> NSBrowser::describeColumns() const {
    std::vector<std::string> out;
    for (NSInteger c = 0; c <= lastColumn(); ++c) {
        std::string line = "column " + std::to_string(c) + ":";
        const Column& col = columns_[static_cast<size_t>(c)];
        for (size_t r = 0; r < col.cells.size(); ++r) {
            std::string t = qv::cf::UTF8(col.cells[r]->stringValue());
            if (static_cast<NSInteger>(r) == col.selected) {
                t = "[" + t + "]";
            }
            if (!col.cells[r]->isEnabled()) {
                t += " (disabled)";
            }
            if (!col.cells[r]->isLeaf()) {
                t += " >";
            }
            line += " " + t + ";";
        }
        out.push_back(line);
    }
    return out;
}

void NSBrowser::clickRow(NSInteger row, NSInteger column, bool twice) {
    NSBrowserCell* cell = loadedCellAtRow(row, column);
    if (cell == nullptr || !cell->isEnabled()) {
        return;
    }
    NSRef<NSBrowser*> keep(this);
    // The selection is stored first, since the delegate may ask for the path while the next column
    // loads. Cutting the columns to the right keeps cell valid, because its own column stays.
    columns_[static_cast<size_t>(column)].selected = row;
    columns_.resize(static_cast<size_t>(column) + 1);
    if (!cell->isLeaf()) {
        columns_.push_back(Column());
        loadColumn(column + 1);
    }
    // The lists are rebuilt before the action is sent, so its receiver finds the browser already
    // showing the new selection.
    show();
    if (twice && doubleAction_ != nullptr) {
        sendAction(doubleAction_, target());
    } else {
        fireAction();
    }
}

void NSBrowser::show() {
    QWidget* area = widget();
    if (area == nullptr) {
        return;
    }
    for (QObject* child : area->children()) {
        if (auto* list = qobject_cast<QListWidget*>(child)) {
            // A click arrives here from a signal of one of these very lists, so deleting it at
            // once would destroy an object still in use. It is hidden now and deleted when control
            // is back in the event loop.
            list->hide();
            list->deleteLater();
        }
    }
    NSInteger count = static_cast<NSInteger>(columns_.size());
    NSInteger visible = std::max<NSInteger>(1, std::min(maxVisible_, std::max<NSInteger>(1, count)));
    // With 5 columns and room for 3 the first one shown is column 2, so the newest columns stay in
    // view.
    NSInteger first = std::max<NSInteger>(0, count - maxVisible_);
    // The area is shared out by the maximum number of columns, not by the number open, so columns
    // keep their width as others open. An area 600 wide with a maximum of 3 gives 200 each, unless
    // the minimum width is larger.
    double width =
        std::max(minColumnWidth_, static_cast<double>(area->width()) / static_cast<double>(maxVisible_));
    (void)visible;
    for (NSInteger c = first; c < count; ++c) {
        auto* list = new QListWidget(area);
        list->setItemDelegate(new CellPainter(this, c, list));
        list->setSelectionMode(QAbstractItemView::NoSelection);
        list->setFrameShape(separates_ ? QFrame::StyledPanel : QFrame::NoFrame);
        for (size_t r = 0; r < columns_[static_cast<size_t>(c)].cells.size(); ++r) {
            // The items are empty and only give Qt the row count; row r of the list must match
            // cell r of the column.
            list->addItem(QString());
        }
        QObject::connect(list, &QListWidget::itemPressed, list,
                         [this, list, c](QListWidgetItem* item) { clickRow(list->row(item), c, false); });
        QObject::connect(list, &QListWidget::itemDoubleClicked, list,
                         [this, list, c](QListWidgetItem* item) { clickRow(list->row(item), c, true); });
        list->setGeometry(static_cast<int>((c - first) * width), 0, static_cast<int>(width), area->height());
        list->show();
    }
}
