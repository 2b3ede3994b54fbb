// The batch and send menus on real widgets: the pointer highlights action rows only, a click or
// Return runs the highlighted row's action once on the scan window controller, and nothing stays
// highlighted after it.

#include "appkit_test_util.h"

#include <scandesk/SCBatchViewController.h>
#include <scandesk/SCScanWindowLink.h>

#include <QMouseEvent>

#include <string>
#include <vector>

using namespace appkit_test;

namespace {

class WindowController : public NSObject {
    QV_OBJECT_CLASS(WindowController)
public:
    void rotateAllImagesToLeft(id sender) { record("rotate left", sender); }
    void rotateAllImagesToRight(id sender) { record("rotate right", sender); }
    void setDescriptionToAll(id sender) { record("description", sender); }
    void deleteAllImages(id sender) { record("delete", sender); }
    void saveScannedImages() { heard.push_back("save"); }
    void printScannedImages() { heard.push_back("print"); }
    void record(const char* what, id sender) {
        heard.push_back(std::string(what) + (sender == nullptr ? "" : " with a sender"));
    }
    std::vector<std::string> heard;
};

const NSClass& WindowController::classObject() {
    static const NSClass c = NSClass::make<WindowController, NSObject>("BatchTestWindowController")
                                 .method<&WindowController::rotateAllImagesToLeft>("rotateAllImagesToLeft:")
                                 .method<&WindowController::rotateAllImagesToRight>("rotateAllImagesToRight:")
                                 .method<&WindowController::setDescriptionToAll>("setDescriptionToAll:")
                                 .method<&WindowController::deleteAllImages>("deleteAllImages:")
                                 .method<&WindowController::saveScannedImages>("saveScannedImages")
                                 .method<&WindowController::printScannedImages>("printScannedImages");
    return c;
}

class Link : public SCScanWindowLink {
public:
    NSObject* scanWindowController() override { return controller; }
    NSObject* controller = nullptr;
};

struct Menu {
    Link link;
    NSRef<WindowController*> wc = NSRef<WindowController*>::adopt(WindowController::alloc());
    NSRef<SCBatchMenuController*> menu;
    NSRef<NSWindow*> window;
    explicit Menu(SCBatchMenuController* m) : menu(NSRef<SCBatchMenuController*>::adopt(m)) {
        link.controller = wc;
        SCSetScanWindowLink(&link);
        NSView* table = menu->tableView();
        window = NSRef<NSWindow*>::adopt(NSWindow::alloc()->initWithContentRect(
            NSMakeRect(0, 0, table->frame().size.width, table->frame().size.height), NSTitledWindowMask,
            NSBackingStoreBuffered, false));
        window->contentView()->addSubview(table);
        window->makeKeyAndOrderFront(nullptr);
        window->makeKeyWindow();
        RunUntil([&] { return window->isKeyWindow(); }, 1.0);
        menu->tableView()->updateTrackingRect();
        Spin(0.02);
    }
    ~Menu() {
        window->orderOut(nullptr);
        SCSetScanWindowLink(nullptr);
    }
    QWidget* w() const { return menu->tableView()->widget(); }
    // The pointer moves over the table with no button down. The event goes to the table's widget
    // itself: the window system's routing of a bare move depends on where earlier tests left the
    // pointer.
    void hover(QPoint p) const {
        QMouseEvent move(QEvent::MouseMove, QPointF(p), QPointF(w()->mapToGlobal(p)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w(), &move);
    }
    // The middle of a row (rows 30, 40, 40...).
    QPoint row(int r) const { return QPoint(120, r == 0 ? 15 : 30 + 40 * (r - 1) + 20); }
    int highlighted() const { return menu->tableView()->selectedRow(); }
};

} // namespace

TEST(BatchMenu, RowsAndHeights) {
    Menu m(SCBatchViewController::alloc()->init());
    ASSERT_EQ(m.menu->rows().size(), 5u);
    EXPECT_DOUBLE_EQ(m.menu->heightOfRow(0), 30.0);
    EXPECT_DOUBLE_EQ(m.menu->heightOfRow(3), 40.0);
    EXPECT_FALSE(m.menu->shouldSelectRow(0));
    EXPECT_TRUE(m.menu->shouldSelectRow(1));
    EXPECT_DOUBLE_EQ(m.menu->tableView()->frame().size.height, 30 + 4 * 40);
    SCBatchViewImageCell image;
    SCBatchViewTextCell text;
    m.menu->willDisplayCell(image, text, 0);
    EXPECT_TRUE(text.isTitle());
    EXPECT_DOUBLE_EQ(text.alpha(), 0.4);
    m.menu->willDisplayCell(image, text, 2);
    EXPECT_FALSE(text.isTitle());
    EXPECT_DOUBLE_EQ(text.alpha(), 0.85);
    // The icon is 32 x 32 in the middle of its cell; text starts ceil((h - 18) / 2) down.
    NSRect icon =
        SCBatchViewImageCell::displayRectForImageWithSize(NSMakeSize(64, 64), NSMakeRect(0, 30, 48, 40));
    EXPECT_DOUBLE_EQ(icon.origin.x, 8);
    EXPECT_DOUBLE_EQ(icon.origin.y, 34);
    EXPECT_DOUBLE_EQ(SCBatchViewTextCell::textOrigin(NSMakeRect(48, 30, 190, 40)).y, 30 + 11);
    EXPECT_DOUBLE_EQ(SCBatchViewTextCell::textOrigin(NSMakeRect(48, 0, 190, 30)).y, 6);
}

TEST(BatchMenu, PointerHighlightsActionRowsOnly) {
    Menu m(SCBatchViewController::alloc()->init());
    m.hover(m.row(2));
    EXPECT_EQ(m.highlighted(), 2);
    m.hover(m.row(0)); // the title clears the highlight
    EXPECT_EQ(m.highlighted(), -1);
    EXPECT_EQ(m.menu->tableView()->lastOverRow(), -1);
    m.hover(m.row(3));
    EXPECT_EQ(m.highlighted(), 3);
    // Press and release: the highlighted row's action once, with no sender; then nothing highlighted.
    QTest::mousePress(m.w(), Qt::LeftButton, {}, m.row(3));
    EXPECT_EQ(m.highlighted(), 3); // a press selects nothing of its own
    QTest::mouseRelease(m.w(), Qt::LeftButton, {}, m.row(3));
    EXPECT_EQ(m.wc->heard, (std::vector<std::string>{"description"}));
    EXPECT_EQ(m.highlighted(), -1);
    // A click with no action row highlighted runs nothing.
    m.hover(m.row(0));
    QTest::mouseClick(m.w(), Qt::LeftButton, {}, m.row(0));
    EXPECT_EQ(m.wc->heard.size(), 1u);
}

TEST(BatchMenu, ReturnRunsTheHighlightedRowButNotWithCommandHeld) {
    Menu m(SCBatchViewController::alloc()->init());
    m.hover(m.row(4));
    QTest::keyClick(m.w(), Qt::Key_Return, Qt::ControlModifier); // the platform's Command
    EXPECT_TRUE(m.wc->heard.empty());
    EXPECT_EQ(m.highlighted(), 4);
    QTest::keyClick(m.w(), Qt::Key_Return);
    EXPECT_EQ(m.wc->heard, (std::vector<std::string>{"delete"}));
    EXPECT_EQ(m.highlighted(), -1);
}

TEST(SendMenu, SaveAndPrint) {
    Menu m(SCSendImageViewController::alloc()->init());
    ASSERT_EQ(m.menu->rows().size(), 3u);
    m.hover(m.row(1));
    QTest::mouseClick(m.w(), Qt::LeftButton, {}, m.row(1));
    m.hover(m.row(2) + QPoint(1, 0));
    QTest::keyClick(m.w(), Qt::Key_Enter);
    EXPECT_EQ(m.wc->heard, (std::vector<std::string>{"save", "print"}));
}
