// Matrices of radio cells, segmented controls, and pop-ups that show a list controller.

#include <appkit/NSApplication.h>
#include <appkit/NSMatrix.h>

#include "AppKitSupport.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>
#include <QWidget>

// Builds three kinds of choice control. NSMatrix lays out radio buttons in a grid and keeps one
// selected row and column, NSSegmentedControl rebuilds a row of push buttons from its labels, and
// QVPopUpContentBinding fills a pop-up from an array controller and carries the selection both
// ways. In the two controls a click first updates the selection, with will and did notices for
// observers, and then fires the action, so the receiver of the action sees the new state.
const NSClass& NSMatrix::classObject() {
    static const NSClass c =
        NSClass::make<NSMatrix, NSControl>("NSMatrix").method<&NSMatrix::cellClicked>("cellClicked:");
    return c;
}
QV_REGISTER_CLASS(NSMatrix);

NSMatrix* NSMatrix::initWithFrame(NSRect frame, NSInteger rows, NSInteger columns) {
    NSControl::initWithFrame(frame);
    // A grid has at least one row and one column, which also keeps the divisions below, and those
    // by columns_ later, away from zero.
    rows_ = rows > 0 ? rows : 1;
    columns_ = columns > 0 ? columns : 1;
    double w = frame.size.width / static_cast<double>(columns_);
    double h = frame.size.height / static_cast<double>(rows_);
    for (NSInteger r = 0; r < rows_; ++r) {
        for (NSInteger c = 0; c < columns_; ++c) {
            auto cell = NSRef<NSButton*>::adopt(NSButton::alloc());
            cell->setButtonType(NSRadioButton);
            // Row 0 is the top row although y grows upwards: with 3 rows of height 20, row 0 sits
            // at y 40 and row 2 at y 0.
            cell->initWithFrame(NSMakeRect(c * w, (rows_ - 1 - r) * h, w, h));
            cell->setTitle(CFSTR(""));
            // Tags start out as the cell's place in reading order, the same order as cells_: with
            // 3 columns, row 1 and column 2 give 5. Callers may set other tags afterwards.
            cell->setTag(r * columns_ + c);
            cell->setTarget(NSId(this));
            cell->setAction(QV_SEL("cellClicked:"));
            addSubview(cell);
            cells_.push_back(cell);
        }
    }
    return this;
}

// The bounds check covers the row and column of -1 that stand for no selection, so selectedCell
// returns null then.
NSButton* NSMatrix::cellAtRow(NSInteger row, NSInteger column) const {
    if (row < 0 || column < 0 || row >= rows_ || column >= columns_) {
        return nullptr;
    }
    return cells_[static_cast<size_t>(row * columns_ + column)];
}

NSButton* NSMatrix::selectedCell() const {
    return cellAtRow(selectedRow_, selectedColumn_);
}

// Gives -1 when nothing is selected, which cannot be told from a selected cell whose tag is -1.
NSInteger NSMatrix::selectedTag() const {
    NSButton* cell = selectedCell();
    return cell != nullptr ? cell->tag() : -1;
}

// A place outside the grid clears the selection. Both observable keys depend on the same two
// fields, so their will calls come before either field is written and their did calls after the
// cells are updated.
void NSMatrix::selectCellAtRow(NSInteger row, NSInteger column) {
    if (cellAtRow(row, column) == nullptr) {
        row = column = -1;
    }
    bool changes = row != selectedRow_ || column != selectedColumn_;
    if (changes) {
        NSWillChangeValueForKey(this, CFSTR("selectedRow"));
        NSWillChangeValueForKey(this, CFSTR("selectedTag"));
    }
    selectedRow_ = row;
    selectedColumn_ = column;
    // Runs even when the selection did not change, so the buttons are brought back in line with
    // the stored selection after a click. The fields must be set before this loop, because
    // selectedCell reads them.
    for (const auto& cell : cells_) {
        cell->setState(cell.get() == selectedCell() ? NSOnState : NSOffState);
    }
    if (changes) {
        NSDidChangeValueForKey(this, CFSTR("selectedTag"));
        NSDidChangeValueForKey(this, CFSTR("selectedRow"));
    }
}

// The first cell with the tag wins. Its index is split back into a place: with 3 columns, index 5
// is row 1, column 2. If no cell has the tag, the selection stays as it was.
bool NSMatrix::selectCellWithTag(NSInteger tag) {
    for (size_t i = 0; i < cells_.size(); ++i) {
        if (cells_[i]->tag() == tag) {
            selectCellAtRow(static_cast<NSInteger>(i) / columns_, static_cast<NSInteger>(i) % columns_);
            return true;
        }
    }
    return false;
}

void NSMatrix::setEnabled(bool enabled) {
    NSControl::setEnabled(enabled);
    for (const auto& cell : cells_) {
        cell->setEnabled(enabled);
    }
}

// The sender is matched by identity against the cells; an unknown sender changes nothing and sends
// no action.
void NSMatrix::cellClicked(id sender) {
    for (size_t i = 0; i < cells_.size(); ++i) {
        if (NSId(cells_[i].get()) == sender) {
            selectCellAtRow(static_cast<NSInteger>(i) / columns_, static_cast<NSInteger>(i) % columns_);
            fireAction();
            return;
        }
    }
}

id NSMatrix::valueForKey(CFStringRef key) {
    if (CFEqual(key, CFSTR("selectedRow"))) {
        return NSAutorelease(qv::appkit::NumberCreate(selectedRow_));
    }
    if (CFEqual(key, CFSTR("selectedTag"))) {
        // Computed from the selected cell at each call, which is why selectCellAtRow announces
        // this key along with selectedRow.
        return NSAutorelease(qv::appkit::NumberCreate(selectedTag()));
    }
    return NSControl::valueForKey(key);
}

const NSClass& NSSegmentedControl::classObject() {
    static const NSClass c = NSClass::make<NSSegmentedControl, NSControl>("NSSegmentedControl");
    return c;
}
QV_REGISTER_CLASS(NSSegmentedControl);

NSSegmentedControl* NSSegmentedControl::initWithFrame(NSRect frame) {
    auto* w = new QWidget();
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    adoptWidget(w);
    NSControl::initWithFrame(frame);
    return this;
}

void NSSegmentedControl::setSegmentCount(NSInteger count) {
    // Labels of the segments that remain are kept and new segments start blank. A negative count
    // is treated as none.
    labels_.resize(static_cast<size_t>(count > 0 ? count : 0), NSRef<CFStringRef>(CFSTR("")));
    // Shrinking past the selected segment clears the selection: going from 4 segments to 2 with
    // segment 3 selected leaves -1. The labels are resized first, since setSelectedSegment checks
    // against the new count.
    if (selected_ >= count) {
        setSelectedSegment(-1);
    }
    rebuild();
}

CFStringRef NSSegmentedControl::labelForSegment(NSInteger segment) const {
    return segment >= 0 && segment < segmentCount() ? labels_[static_cast<size_t>(segment)].get() : nullptr;
}

void NSSegmentedControl::setLabel(CFStringRef label, NSInteger segment) {
    if (segment >= 0 && segment < segmentCount()) {
        labels_[static_cast<size_t>(segment)] = label != nullptr ? label : CFSTR("");
        rebuild();
    }
}

// An index outside the range counts as -1, no selection. Setting the current value again returns
// early, with no notice and no rebuild. No action is sent from here; that is left to
// segmentClicked.
void NSSegmentedControl::setSelectedSegment(NSInteger segment) {
    if (segment < -1 || segment >= segmentCount()) {
        segment = -1;
    }
    if (segment == selected_) {
        return;
    }
    NSWillChangeValueForKey(this, CFSTR("selectedSegment"));
    selected_ = segment;
    NSDidChangeValueForKey(this, CFSTR("selectedSegment"));
    rebuild();
}

void NSSegmentedControl::setEnabled(bool enabled) {
    NSControl::setEnabled(enabled);
    rebuild();
}

void NSSegmentedControl::segmentClicked(NSInteger segment) {
    if (!isEnabled()) {
        return;
    }
    // Observers and the action's receiver may release the control, so it is held until both have
    // run.
    NSRef<NSSegmentedControl*> keep(this);
    setSelectedSegment(segment);
    fireAction();
}

// Makes the row of buttons anew from labels_, selected_ and the enabled flag, so a change to one
// of these takes effect by setting the field and calling this. Without a widget it does nothing.
void NSSegmentedControl::rebuild() {
    QWidget* w = widget();
    if (w == nullptr) {
        return;
    }
    auto* layout = static_cast<QHBoxLayout*>(w->layout());
    // Taking an item out of a layout hands it to the caller but does not delete its widget, so
    // both are deleted here.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (NSInteger i = 0; i < segmentCount(); ++i) {
        auto* b = new QPushButton(QVQString(labels_[static_cast<size_t>(i)]));
        b->setCheckable(true);
        b->setAutoDefault(false);
        b->setChecked(i == selected_);
        b->setEnabled(isEnabled());
        // The index is captured by value, and holds for the button's whole life because a change
        // in the segment count replaces the buttons.
        QObject::connect(b, &QPushButton::clicked, b, [this, i](bool) { segmentClicked(i); });
        layout->addWidget(b);
    }
}

id NSSegmentedControl::valueForKey(CFStringRef key) {
    if (CFEqual(key, CFSTR("selectedSegment"))) {
        return NSAutorelease(qv::appkit::NumberCreate(selected_));
    }
    return NSControl::valueForKey(key);
}

const NSClass& QVPopUpContentBinding::classObject() {
    static const NSClass c = NSClass::make<QVPopUpContentBinding, NSObject>("QVPopUpContentBinding")
                                 .method<&QVPopUpContentBinding::chosen>("chosen:");
    return c;
}

// Takes over the pop-up's target and action and keeps the earlier pair, which chosen calls after
// updating the controller. A target set on the pop-up after this call would therefore bypass the
// binding. The result comes straight from alloc, so the caller owns that reference.
QVPopUpContentBinding* QVPopUpContentBinding::bind(NSPopUpButton* popUp, NSArrayController* controller,
                                                   std::function<CFStringRef(id)> title) {
    auto* b = alloc();
    b->popUp_ = popUp;
    b->controller_ = controller;
    b->title_ = std::move(title);
    b->target_ = popUp->target();
    b->action_ = popUp->action();
    popUp->setTarget(NSId(b));
    popUp->setAction(QV_SEL("chosen:"));
    NSAddObserver(controller, b, CFSTR("arrangedObjects"), NSKeyValueObservingOptionNew, nullptr);
    NSAddObserver(controller, b, CFSTR("selectionIndex"), NSKeyValueObservingOptionNew, nullptr);
    // The observers are added without the initial option, so the first fill has to be done by
    // hand.
    b->reload();
    return b;
}

// May be called more than once: clearing controller_ turns later calls into no-ops, including the
// one from the destructor. The destructor needs it because the observer registry holds a plain
// pointer to this object.
void QVPopUpContentBinding::unbind() {
    if (controller_) {
        NSRemoveObserver(controller_, this, CFSTR("arrangedObjects"));
        NSRemoveObserver(controller_, this, CFSTR("selectionIndex"));
        controller_ = nullptr;
    }
}

QVPopUpContentBinding::~QVPopUpContentBinding() {
    unbind();
}

void QVPopUpContentBinding::observeValueForKeyPath(CFStringRef keyPath, id, CFDictionaryRef, void*) {
    if (updating_) {
        return;
    }
    if (CFEqual(keyPath, CFSTR("arrangedObjects"))) {
        reload();
    } else {
        showSelection();
    }
}

// Keeps one item per controller object in the same order, since showSelection and chosen use the
// item's index as the controller's index. Objects without a usable title still get an item, with a
// blank title, so that later indices do not shift.
void QVPopUpContentBinding::reload() {
    popUp_->removeAllItems();
    for (NSUInteger i = 0; controller_ && i < controller_->count(); ++i) {
        id object = controller_->objectAtIndex(i);
        CFStringRef text = nullptr;
        if (title_) {
            text = title_(object);
        } else if (object != nullptr && CFGetTypeID(object) == CFStringGetTypeID()) {
            text = static_cast<CFStringRef>(object);
        } else if (object != nullptr && CFGetTypeID(object) == CFNumberGetTypeID()) {
            double v = 0;
            CFNumberGetValue(static_cast<CFNumberRef>(object), kCFNumberDoubleType, &v);
            // The %g format drops needless zeros, so 3.0 shows as 3 and 0.25 as 0.25.
            text = static_cast<CFStringRef>(
                CFAutorelease(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%g"), v)));
        }
        // Titles may repeat; items are told apart by place, so each is added at the end.
        auto item = NSRef<NSMenuItem*>::adopt(
            NSMenuItem::alloc()->initWithTitle(text != nullptr ? text : CFSTR(""), nullptr, CFSTR("")));
        item->setRepresentedObject(object);
        popUp_->menu()->addItem(item);
    }
    // Adding items makes the pop-up choose one by itself, so the controller's selection is applied
    // last.
    showSelection();
}

void QVPopUpContentBinding::showSelection() {
    NSUInteger index = controller_ ? controller_->selectionIndex() : NSNotFound;
    // NSNotFound is tested before the index is cast and compared with the number of items.
    if (index == NSNotFound || static_cast<NSInteger>(index) >= popUp_->numberOfItems()) {
        popUp_->selectItem(nullptr);
    } else {
        popUp_->selectItemAtIndex(static_cast<NSInteger>(index));
    }
}

void QVPopUpContentBinding::chosen(id) {
    // The controller's observers and the original action may release this binding, so it is held
    // until the end.
    NSRef<QVPopUpContentBinding*> keep(this);
    NSInteger index = popUp_->indexOfSelectedItem();
    if (controller_ && index >= 0) {
        // The controller is updated before the original action is sent, so its receiver can read
        // the new selection from the controller. If the controller reports the change,
        // showSelection selects the same item again; selecting sends no action, so this does not
        // loop.
        controller_->setSelectionIndex(static_cast<NSUInteger>(index));
    }
    if (target_ != nullptr && action_ != nullptr) {
        QVSendIfAnswered(target_, action_, {NSId(popUp_)});
    }
}
