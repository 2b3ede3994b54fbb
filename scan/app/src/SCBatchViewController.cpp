// The batch and send menus.

#include <scandesk/SCBatchViewController.h>
#include <scandesk/SCEditingHost.h>
#include <scandesk/SCScanWindowLink.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <cmath>

namespace {

// Given to the table's frame when it is built. rectOfRow reads the width back through frame(), so
// it also sets how much room the text column gets once the icon column is taken off.
constexpr double kTableWidth = 240;

// Qt side of the table. Events arrive here and are forwarded to SCBatchTableView, which turns
// positions into rows and keeps the hover state. Painting goes the other way: row rectangles come
// from the table, and cell contents come from its delegate, the menu controller.
class TableWidget : public QWidget {
public:
    explicit TableWidget(SCBatchTableView* table) : table_(table) {
        // Without tracking, Qt reports moves only while a button is held, and hovering would not
        // select rows.
        setMouseTracking(true);
        // Key presses reach a widget only when it can take focus. This policy accepts focus by
        // click and by Tab.
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromRgbF(0.1f, 0.1f, 0.1f, 1.0f));
        SCBatchMenuController* menu = table_->delegate();
        // With no delegate there are no rows to ask for, so only the dark background is painted.
        if (menu == nullptr) {
            return;
        }
        int selected = table_->selectedRow();
        for (int row = 0; row < static_cast<int>(menu->rows().size()); ++row) {
            NSRect r = table_->rectOfRow(row);
            if (row == selected) {
                painter.fillRect(QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height),
                                 QColor(38, 96, 190));
            }
            // The cells are built afresh for each row and filled by willDisplayCell, so nothing
            // carries over from the row above.
            SCBatchViewImageCell image;
            SCBatchViewTextCell text;
            menu->willDisplayCell(image, text, row);
            image.drawWithFrame(painter,
                                NSMakeRect(0, r.origin.y, SCBatchTableView::kIconColumnWidth, r.size.height));
            text.drawWithFrame(painter,
                               NSMakeRect(SCBatchTableView::kIconColumnWidth, r.origin.y,
                                          r.size.width - SCBatchTableView::kIconColumnWidth, r.size.height));
        }
    }
    void enterEvent(QEnterEvent*) override { table_->mouseEntered(); }
    void leaveEvent(QEvent*) override { table_->mouseExited(); }
    void mouseMoveEvent(QMouseEvent* e) override {
        // mouseMoved ignores moves while the over-view flag is off, so the flag has to be set
        // before the move is passed on.
        if (!table_->mouseOverView()) {
            table_->mouseEntered(); // the pointer arrived without an enter event
        }
        table_->mouseMoved(e->position().y());
    }
    void mousePressEvent(QMouseEvent*) override { table_->mouseDown(); }
    void mouseReleaseEvent(QMouseEvent*) override { table_->mouseUp(); }
    void keyPressEvent(QKeyEvent* e) override {
        // Keys the table does not handle go to the base class, which lets Qt offer them to the
        // parent widget.
        if (!table_->keyDown(e->key(), e->modifiers())) {
            QWidget::keyPressEvent(e);
        }
    }

private:
    // Plain back pointer. The table creates this widget in initWithFrame, and the event handlers
    // use the pointer unchecked, so the table has to exist for as long as events arrive.
    SCBatchTableView* table_;
};

} // namespace

// ---- SCTableObject ----
const NSClass& SCTableObject::classObject() {
    // Built on the first call and shared afterwards. The second template argument names the
    // superclass and has to agree with the C++ base.
    static const NSClass c = NSClass::make<SCTableObject, NSObject>("SCTableObject");
    return c;
}

void SCTableObject::setText(CFStringRef text) {
    // CFStringCreateCopy returns a reference the caller owns, so it is adopted rather than
    // retained again. Null clears the text.
    mText = NSRef<CFStringRef>::adopt(text != nullptr ? CFStringCreateCopy(nullptr, text) : nullptr);
}

// ---- cells ----
NSRect SCBatchViewImageCell::displayRectForImageWithSize(NSSize, NSRect frame) {
    // Centres a fixed 32 by 32 square and ignores the image's own size. For a 40 by 40 frame at
    // (0, 40), the result starts at (0 + 20 - 16, 40 + 20 - 16) = (4, 44).
    return NSMakeRect(frame.origin.x + frame.size.width / 2 - 16, frame.origin.y + frame.size.height / 2 - 16,
                      32, 32);
}

void SCBatchViewImageCell::drawWithFrame(QPainter& painter, NSRect frame) const {
    if (!mImage || !mImage->isValid()) {
        return;
    }
    painter.save();
    // Turns smoothing off, so an image of another size is scaled to 32 by 32 without blending
    // pixels.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    NSRect r = displayRectForImageWithSize(mImage->size(), frame);
    painter.drawImage(QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height), mImage->qimage());
    painter.restore();
}

// Centres a line box of font size plus 5 vertically and rounds the offset up to a whole unit. If
// the font size were 13 in a 41-high row, (41 - 18) / 2 = 11.5 would become 12.
NSPoint SCBatchViewTextCell::textOrigin(NSRect frame) {
    return NSMakePoint(frame.origin.x,
                       frame.origin.y + std::ceil((frame.size.height - (kSystemFontSize + 5)) / 2));
}

void SCBatchViewTextCell::drawWithFrame(QPainter& painter, NSRect frame) const {
    if (!mText) {
        return;
    }
    painter.save();
    QFont f = painter.font();
    f.setPixelSize(static_cast<int>(kSystemFontSize));
    f.setBold(mIsTitle);
    painter.setFont(f);
    painter.setPen(QColor::fromRgbF(1, 1, 1, static_cast<float>(alpha())));
    NSPoint at = textOrigin(frame);
    painter.drawText(QRectF(at.x, at.y, frame.size.width, kSystemFontSize + 5),
                     Qt::AlignLeft | Qt::AlignVCenter, QVQString(mText));
    painter.restore();
}

// ---- SCBatchTableView ----
const NSClass& SCBatchTableView::classObject() {
    static const NSClass c = NSClass::make<SCBatchTableView, NSControl>("SCBatchTableView");
    return c;
}

SCBatchTableView* SCBatchTableView::initWithFrame(NSRect frame) {
    // The table supplies its own widget, and does so before the base initialiser runs with the
    // frame.
    adoptWidget(new TableWidget(this));
    NSView::initWithFrame(frame);
    awakeFromNib();
    return this;
}

void SCBatchTableView::awakeFromNib() {
    // Starts with the pointer outside and no row hovered. -1 stands for "no row" in both row
    // fields.
    mMouseOverView = false;
    mMouseOverRow = -1;
    mLastOverRow = -1;
}

// Adds up the heights of the rows above, so rows may differ in height. Without a delegate each row
// counts as 40 high: row 2 then starts at 80 and ends at 120.
NSRect SCBatchTableView::rectOfRow(int row) const {
    double y = 0;
    for (int r = 0; r < row; ++r) {
        y += mDelegate != nullptr ? mDelegate->heightOfRow(r) : 40;
    }
    return NSMakeRect(0, y, frame().size.width, mDelegate != nullptr ? mDelegate->heightOfRow(row) : 40);
}

// Walks the rows from the top and returns -1 above, below or without rows. The test includes a
// row's top edge but not its bottom, so a point on a shared border belongs to the lower row.
int SCBatchTableView::rowAtPoint(double y) const {
    if (mDelegate == nullptr || y < 0) {
        return -1;
    }
    for (int row = 0; row < static_cast<int>(mDelegate->rows().size()); ++row) {
        NSRect r = rectOfRow(row);
        if (y >= r.origin.y && y < NSMaxY(r)) {
            return row;
        }
    }
    return -1;
}

// The array controller holds the selection; this only translates it, turning NSNotFound into -1 so
// that paintEvent matches no row.
int SCBatchTableView::selectedRow() const {
    if (mDelegate == nullptr) {
        return -1;
    }
    NSUInteger i = mDelegate->itemListController()->selectionIndex();
    return i == NSNotFound ? -1 : static_cast<int>(i);
}

void SCBatchTableView::reloadData() {
    setNeedsDisplay(true);
}

void SCBatchTableView::mouseEntered() {
    mMouseOverView = true;
}

void SCBatchTableView::mouseExited() {
    mMouseOverView = false;
    mMouseOverRow = -1;
    // Forgetting the last row makes the next move apply the selection again, even if the pointer
    // returns to the same row.
    mLastOverRow = -1;
}

void SCBatchTableView::mouseMoved(double y) {
    if (!mMouseOverView || mDelegate == nullptr) {
        return;
    }
    mMouseOverRow = rowAtPoint(y);
    // The selection is set and a redraw requested only when the row differs from the last one
    // recorded, not on each pixel of movement.
    if (mMouseOverRow != mLastOverRow) {
        NSArrayController* rows = mDelegate->itemListController();
        // Covers both -1 (no row) and 0 (the title), neither of which can be chosen. Going from
        // row 2 to the title clears the selection and stores -1 in both fields.
        if (mMouseOverRow < 1) {
            rows->setSelectionIndexes({});
            mMouseOverRow = -1;
            mLastOverRow = -1;
        } else {
            rows->setSelectionIndexes({static_cast<NSUInteger>(mMouseOverRow)});
            mLastOverRow = mMouseOverRow;
        }
        setNeedsDisplay(true);
    }
}

void SCBatchTableView::mouseUp() {
    if (mDelegate != nullptr) {
        // Holds the table until the call returns, since the chosen action runs code outside this
        // class.
        NSRef<SCBatchTableView*> keep(this);
        mDelegate->performTheSelection();
    }
}

// Return and keypad Enter run the selected row when no Shift, Control, Alt or Meta is held. The
// keypad modifier is not in the mask, so keypad Enter still counts as plain. The result tells the
// widget whether the key was used up.
bool SCBatchTableView::keyDown(int qtKey, Qt::KeyboardModifiers modifiers) {
    bool plain =
        (modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0;
    if (plain && (qtKey == Qt::Key_Return || qtKey == Qt::Key_Enter) && mDelegate != nullptr) {
        mDelegate->performTheSelection();
        return true;
    }
    return false;
}

// ---- the menus ----
const NSClass& SCBatchMenuController::classObject() {
    static const NSClass c = NSClass::make<SCBatchMenuController, NSObject>("SCBatchMenuController");
    return c;
}

// Order matters: the rows are stored first because the height loop counts them, and both the array
// controller and the table must exist before awakeFromNib fills one and redraws the other.
SCBatchMenuController* SCBatchMenuController::initWithRows(std::vector<Row> rows) {
    mRows = std::move(rows);
    mItemListController = NSRef<NSArrayController*>::adopt(NSArrayController::alloc());
    double height = 0;
    for (size_t r = 0; r < mRows.size(); ++r) {
        // The table is made exactly as tall as its rows together, so the last row ends at the
        // bottom edge.
        height += heightOfRow(static_cast<NSInteger>(r));
    }
    mTableView = NSRef<SCBatchTableView*>::adopt(
        SCBatchTableView::alloc()->initWithFrame(NSMakeRect(0, 0, kTableWidth, height)));
    mTableView->setDelegate(this);
    awakeFromNib();
    return this;
}

void SCBatchMenuController::awakeFromNib() {
    NSArrayController* list = mItemListController;
    // Adding rows must not select them, and an empty selection must be allowed, because the menu
    // rests with nothing highlighted.
    list->setSelectsInsertedObjects(false);
    list->setAvoidsEmptySelection(false);
    for (const Row& row : mRows) {
        NSRef<SCTableObject*> object = NSRef<SCTableObject*>::adopt(SCTableObject::alloc());
        if (row.image != nullptr) {
            CFStringRef name = CFStringCreateWithCString(nullptr, row.image, kCFStringEncodingUTF8);
            object->setImage(NSImage::imageNamed(name));
            // The name was made by a Create function, so it is released here once the lookup is
            // done.
            CFRelease(name);
        }
        object->setText(SCLocalizedString(row.textKey));
        // Objects are added in the order of mRows, so an index in the controller is also an index
        // in mRows. performTheSelection depends on that.
        list->addObject(NSId(object.get()));
    }
    list->setSelectionIndexes({});
    mTableView->reloadData();
}

void SCBatchMenuController::willDisplayCell(SCBatchViewImageCell& image, SCBatchViewTextCell& text,
                                            NSInteger row) const {
    auto* object =
        NSObjectCast<SCTableObject>(mItemListController->objectAtIndex(static_cast<NSUInteger>(row)));
    // Row 0 is the title: no icon and bold text. An entry that is not an SCTableObject gives an
    // empty cell.
    image.setImage(row == 0 || object == nullptr ? nullptr : object->image());
    text.setIsTitle(row == 0);
    text.setText(object != nullptr ? object->text() : nullptr);
}

void SCBatchMenuController::performTheSelection() {
    NSUInteger index = mItemListController->selectionIndex();
    NSObject* target = SCGetScanWindowLink()->scanWindowController();
    // Index 0 is the title and never runs. The other tests cover an empty selection, an index past
    // the rows and a missing scan window controller.
    if (index != NSNotFound && index > 0 && index < mRows.size() && target != nullptr) {
        const Row& row = mRows[index];
        if (row.action != nullptr && target->respondsToSelector(row.action)) {
            NSRef<SCBatchMenuController*> keep(this);
            // withSender has to match the selector: true for names ending in a colon, which take
            // one argument and get a null sender here.
            if (row.withSender) {
                target->performSelector(row.action, nullptr);
            } else {
                target->performSelector(row.action);
            }
        }
    }
    // Clears the highlight even when no action ran, so a later release without a new hover does
    // not repeat the choice.
    mItemListController->setSelectionIndexes({});
    mTableView->reloadData();
}

const NSClass& SCBatchViewController::classObject() {
    static const NSClass c =
        NSClass::make<SCBatchViewController, SCBatchMenuController>("SCBatchViewController");
    return c;
}

SCBatchViewController* SCBatchViewController::init() {
    // Each row gives icon name, text key, selector and withSender. The title must stay first,
    // since the base class treats row 0 as a heading by position alone.
    initWithRows({
        {nullptr, CFSTR("APPLY_TO_ALL_ITEMS"), nullptr, false},
        {"BM_Rotate_L", CFSTR("ROTATE_ALL_LEFT"), QV_SEL("rotateAllImagesToLeft:"), true},
        {"BM_Rotate_R", CFSTR("ROTATE_ALL_RIGHT"), QV_SEL("rotateAllImagesToRight:"), true},
        {"BM_Info2", CFSTR("ADD_DESCRIPTION"), QV_SEL("setDescriptionToAll:"), true},
        {"BM_Trash", CFSTR("DELETE_ALL"), QV_SEL("deleteAllImages:"), true},
    });
    return this;
}

const NSClass& SCSendImageViewController::classObject() {
    static const NSClass c =
        NSClass::make<SCSendImageViewController, SCBatchMenuController>("SCSendImageViewController");
    return c;
}

SCSendImageViewController* SCSendImageViewController::init() {
    // These selectors take no argument, so withSender is false throughout.
    initWithRows({
        {nullptr, CFSTR("SEND_SCANNED_ITEMS_TO"), nullptr, false},
        {"SM_Finder", CFSTR("SEND_TO_FOLDER"), QV_SEL("saveScannedImages"), false},
        {"SM_Print", CFSTR("SEND_TO_PRINTER"), QV_SEL("printScannedImages"), false},
    });
    return this;
}
