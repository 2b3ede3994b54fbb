// The outline over a QListWidget: one line per shown row, indented by its level, with a disclosure
// mark for expandable items; the rows are this class's own, the widget only shows them.

#include <appkit/NSApplication.h>
#include <appkit/NSOutlineView.h>
#include <foundation/NSNotificationCenter.h>

#include "AppKitSupport.h"

#include <QListWidget>
#include <QMouseEvent>

using namespace qv::appkit;

const CFStringRef NSOutlineViewSelectionDidChangeNotification =
    CFSTR("NSOutlineViewSelectionDidChangeNotification");

void NSOutlineViewDataSource::outlineViewWillDisplayCell(NSOutlineView*, NSCell*, NSTableColumn*, id) {}
bool NSOutlineViewDataSource::outlineViewShouldCollapseItem(NSOutlineView*, id) {
    return true;
}
bool NSOutlineViewDataSource::outlineViewShouldEditTableColumn(NSOutlineView*, NSTableColumn*, id) {
    return false;
}
void NSOutlineViewDataSource::outlineViewSelectionDidChange(NSNotification*) {}

namespace {

class OutlineList : public QListWidget {
public:
    explicit OutlineList(NSOutlineView* outline) : outline_(outline) {
        setSelectionMode(QAbstractItemView::SingleSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setIconSize(QSize(16, 16));
        setUniformItemSizes(true);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        QListWidgetItem* item = itemAt(event->position().toPoint());
        if (item != nullptr && event->button() == Qt::LeftButton) {
            outline_->rowClicked(row(item));
            event->accept();
            return;
        }
        QListWidget::mousePressEvent(event);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        QListWidgetItem* item = itemAt(event->position().toPoint());
        if (item != nullptr) {
            NSInteger r = row(item);
            id it = outline_->itemAtRow(r);
            if (outline_->isItemExpanded(it)) {
                outline_->collapseItem(it);
            } else {
                outline_->expandItem(it, false);
            }
        }
        event->accept();
    }

private:
    NSOutlineView* outline_;
};

} // namespace

const NSClass& NSOutlineView::classObject() {
    static const NSClass c = NSClass::make<NSOutlineView, NSControl>("NSOutlineView");
    return c;
}
QV_REGISTER_CLASS(NSOutlineView);

NSOutlineView* NSOutlineView::initWithFrame(NSRect frame) {
    auto* list = new OutlineList(this);
    QObject::connect(list, &QListWidget::currentRowChanged, list, [this](int r) {
        if (!updating_ && r != selected_) {
            rowClicked(r);
        }
    });
    adoptWidget(list);
    NSView::initWithFrame(frame);
    column_ = NSRef<NSTableColumn*>::adopt(NSTableColumn::alloc()->initWithIdentifier(CFSTR("outline")));
    return this;
}

NSOutlineView::~NSOutlineView() = default;

void NSOutlineView::collect(const std::vector<Node>& nodes, std::vector<NSRef<id>>& out) const {
    for (const Node& n : nodes) {
        if (n.expanded) {
            out.push_back(n.item);
            collect(n.children, out);
        }
    }
}

void NSOutlineView::load(Node& node, id item, const std::vector<NSRef<id>>& expandedBefore) {
    node.children.clear();
    node.loaded = true;
    NSInteger n = dataSource_ ? dataSource_->outlineViewNumberOfChildrenOfItem(this, item) : 0;
    for (NSInteger i = 0; i < n; ++i) {
        Node child;
        child.item = dataSource_->outlineViewChildOfItem(this, i, item);
        for (const NSRef<id>& e : expandedBefore) {
            if (child.item && CFEqual(e.get(), child.item.get())) {
                child.expanded = dataSource_->outlineViewIsItemExpandable(this, child.item);
            }
        }
        if (child.expanded) {
            load(child, child.item, expandedBefore);
        }
        node.children.push_back(std::move(child));
    }
}

void NSOutlineView::reloadData() {
    NSRef<id> selectedItem = itemAtRow(selected_);
    std::vector<NSRef<id>> expanded;
    collect(top_, expanded);
    Node root;
    load(root, nullptr, expanded);
    top_ = std::move(root.children);
    flatten();
    // The selection stays on the same row, as far as there is one.
    if (selected_ >= numberOfRows()) {
        selected_ = -1;
        show();
        selectionChanged();
        return;
    }
    show();
}

NSOutlineView::Node* NSOutlineView::find(std::vector<Node>& nodes, id item) {
    for (Node& n : nodes) {
        if (item != nullptr && n.item && (n.item.get() == item || CFEqual(n.item.get(), item))) {
            return &n;
        }
        if (Node* inner = find(n.children, item)) {
            return inner;
        }
    }
    return nullptr;
}

void NSOutlineView::expandItem(id item, bool expandChildren) {
    Node* node = find(top_, item);
    if (node == nullptr || dataSource_ == nullptr || !dataSource_->outlineViewIsItemExpandable(this, item)) {
        return;
    }
    if (!node->expanded || !node->loaded) {
        node->expanded = true;
        load(*node, node->item, {});
    }
    if (expandChildren) {
        std::vector<NSRef<id>> children;
        for (Node& c : node->children) {
            children.push_back(c.item);
        }
        for (const NSRef<id>& c : children) {
            expandItem(c, true);
        }
    }
    flatten();
    show();
}

void NSOutlineView::collapseItem(id item) {
    Node* node = find(top_, item);
    if (node == nullptr || !node->expanded ||
        (dataSource_ != nullptr && !dataSource_->outlineViewShouldCollapseItem(this, item))) {
        return;
    }
    node->expanded = false;
    NSRef<id> selectedItem = itemAtRow(selected_);
    flatten();
    NSInteger r = selectedItem ? rowForItem(selectedItem) : -1;
    bool changed = r != selected_;
    selected_ = r;
    show();
    if (changed) {
        selectionChanged();
    }
}

bool NSOutlineView::isItemExpanded(id item) const {
    Node* node = const_cast<NSOutlineView*>(this)->find(const_cast<NSOutlineView*>(this)->top_, item);
    return node != nullptr && node->expanded;
}

void NSOutlineView::flatten() {
    rows_.clear();
    std::function<void(std::vector<Node>&, NSInteger)> walk = [&](std::vector<Node>& nodes, NSInteger level) {
        for (Node& n : nodes) {
            rows_.push_back({&n, level});
            if (n.expanded) {
                walk(n.children, level + 1);
            }
        }
    };
    walk(top_, 0);
}

id NSOutlineView::itemAtRow(NSInteger row) const {
    return row >= 0 && row < numberOfRows() ? rows_[static_cast<size_t>(row)].node->item.get() : nullptr;
}

NSInteger NSOutlineView::rowForItem(id item) const {
    for (size_t i = 0; i < rows_.size(); ++i) {
        id it = rows_[i].node->item.get();
        if (item != nullptr && it != nullptr && (it == item || CFEqual(it, item))) {
            return static_cast<NSInteger>(i);
        }
    }
    return -1;
}

NSInteger NSOutlineView::levelForRow(NSInteger row) const {
    return row >= 0 && row < numberOfRows() ? rows_[static_cast<size_t>(row)].level : -1;
}

void NSOutlineView::selectRow(NSInteger row) {
    NSInteger r = row >= 0 && row < numberOfRows() ? row : -1;
    if (r == selected_) {
        return;
    }
    selected_ = r;
    show();
    selectionChanged();
}

void NSOutlineView::deselectAll(id) {
    selectRow(-1);
}

void NSOutlineView::rowClicked(NSInteger row) {
    selectRow(row);
}

void NSOutlineView::selectionChanged() {
    if (dataSource_ == nullptr) {
        return;
    }
    NSRef<NSOutlineView*> keep(this);
    dataSource_->outlineViewSelectionDidChange(
        NSNotification::notificationWithName(NSOutlineViewSelectionDidChangeNotification, NSId(this)));
}

std::vector<std::string> NSOutlineView::describeRows() const {
    std::vector<std::string> out;
    for (NSInteger r = 0; r < numberOfRows(); ++r) {
        NSCell* cell = column_->dataCell();
        auto* text = NSObjectCast<NSTextFieldCell>(NSId(cell));
        if (text != nullptr) {
            id value = dataSource_ ? dataSource_->outlineViewObjectValueForTableColumn(
                                         const_cast<NSOutlineView*>(this), column_, itemAtRow(r))
                                   : nullptr;
            text->setStringValue(value && CFGetTypeID(value) == CFStringGetTypeID()
                                     ? static_cast<CFStringRef>(value)
                                     : CFSTR(""));
        }
        cell->setEnabled(true);
        if (dataSource_) {
            dataSource_->outlineViewWillDisplayCell(const_cast<NSOutlineView*>(this), cell, column_,
                                                    itemAtRow(r));
        }
        std::string line(static_cast<size_t>(levelForRow(r)) * 2, ' ');
        std::string t = text ? qv::cf::UTF8(text->stringValue()) : "";
        line += r == selected_ ? "[" + t + "]" : t;
        if (!cell->isEnabled()) {
            line += " (disabled)";
        }
        out.push_back(line);
    }
    return out;
}

void NSOutlineView::show() {
    auto* list = qobject_cast<QListWidget*>(widget());
    if (list == nullptr) {
        return;
    }
    updating_ = true;
    list->clear();
    for (NSInteger r = 0; r < numberOfRows(); ++r) {
        id item = itemAtRow(r);
        NSCell* cell = column_->dataCell();
        cell->setEnabled(true);
        cell->setImage(nullptr);
        auto* text = NSObjectCast<NSTextFieldCell>(NSId(cell));
        if (text != nullptr && dataSource_ != nullptr) {
            id value = dataSource_->outlineViewObjectValueForTableColumn(this, column_, item);
            text->setStringValue(value && CFGetTypeID(value) == CFStringGetTypeID()
                                     ? static_cast<CFStringRef>(value)
                                     : CFSTR(""));
        }
        if (dataSource_ != nullptr) {
            dataSource_->outlineViewWillDisplayCell(this, cell, column_, item);
        }
        bool expandable = dataSource_ != nullptr && dataSource_->outlineViewIsItemExpandable(this, item);
        QString mark = expandable ? (rows_[static_cast<size_t>(r)].node->expanded ? QStringLiteral("\u25BE ")
                                                                                  : QStringLiteral("\u25B8 "))
                                  : QString();
        auto* line = new QListWidgetItem(mark + (text ? QVQString(text->stringValue()) : QString()));
        if (NSImage* image = cell->image()) {
            line->setIcon(QIcon(QPixmap::fromImage(image->qimage())));
        }
        if (!cell->isEnabled()) {
            line->setForeground(list->palette().color(QPalette::Disabled, QPalette::Text));
            QFont f = line->font();
            f.setBold(true);
            line->setFont(f);
        }
        QListWidgetItem* placed = line;
        list->addItem(placed);
        // Indentation by level, as the widget has none of its own.
        if (levelForRow(r) > 0) {
            placed->setText(QString(static_cast<int>(levelForRow(r)) * 3, QChar(' ')) + placed->text());
        }
    }
    list->setCurrentRow(static_cast<int>(selected_));
    updating_ = false;
}
