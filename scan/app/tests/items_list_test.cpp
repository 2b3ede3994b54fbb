// The scanned-items list as a person uses it, on Qt's offscreen platform: drags started by pressing
// and moving the pointer on a row, drops delivered as the drag events a window gets, keys pressed in
// the table. The orders, selections and refusals are the list's documented rules written out in the
// tables below; the autosave file is read back with python's plistlib after every drop. Thumbnails
// are checked against the documented fitting (256 on the longer side) and turn, and by whether rows
// that were never on screen got one.

#include "appkit_test_util.h"
#include "autosave_home.h"

#include <scandesk/SCButtonView.h>
#include <scandesk/SCCacheManager.h>
#include <scandesk/SCMutableArrayExtension.h>
#include <scandesk/SCScanDocumentFactory.h>
#include <scandesk/SCScanWindowController.h>
#include <scandesk/SCScannedImageListTVController.h>

#include <QMimeData>
#include <QTableView>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace appkit_test;

namespace {

// A private home before the cache manager and the factory are first used.
const autosave_home::Home gHome("scandesk-list", "3600"); // only the list's own writes
const std::string gRoot = gHome.root;
const std::string gCacheFile = gRoot + "/home/.cache/scandesk/ScanAttribute";

using qv::cf::UTF8;

// The identifiers of the cache file's records, in the file's order, as python reads them.
std::vector<std::string> CachedOrder() {
    std::string out = gRoot + "/order.txt";
    std::string cmd =
        "/usr/bin/python3 -c \"import plistlib,sys\nfor r in plistlib.load(open(sys.argv[1],'rb')):\n"
        " print(r['uniqueIdentifier'])\" '" +
        gCacheFile + "' > '" + out + "'";
    std::vector<std::string> lines;
    if (std::system(cmd.c_str()) != 0) {
        return {"(unreadable)"};
    }
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// The scan window controller as the list sees it. Its delete command removes at once, as the window
// does when nothing is edited.
struct Window : SCScannedImageListWindow {
    bool isScanInProgress() override { return scanning; }
    void deleteSelectedItems() override {
        ++deletes;
        list->removeSelectedObjects(nullptr);
    }
    bool scanning = false;
    int deletes = 0;
    SCScannedImageListTVController* list = nullptr;
};

class ItemsList : public ::testing::Test {
protected:
    void SetUp() override {
        // OpenCV's thread pool (TBB) is not built for ThreadSanitizer, which cannot see its joins; the
        // list itself draws on the main thread, and the cache's writer is the thread this test runs.
        cv::setNumThreads(1);
        cache_ = &SCCacheManager::sharedCacheManager();
        cache_->setRestoreState(true);
        cache_->removeAllItemsFromCacheArray();
        window_ = NSRef<NSWindow*>::adopt(NSWindow::alloc()->initWithContentRect(
            NSMakeRect(0, 0, 260, kHeight), NSTitledWindowMask, NSBackingStoreBuffered, false));
        table_ = NSRef<SCScannedImageListTV*>::adopt(
            SCScannedImageListTV::alloc()->initWithFrame(NSMakeRect(0, 0, kWidth, kHeight)));
        window_->contentView()->addSubview(table_);
        list_ = NSRef<NSArrayController*>::adopt(NSArrayController::alloc());
        controller_ =
            NSRef<SCScannedImageListTVController*>::adopt(SCScannedImageListTVController::alloc()->init());
        controller_->setScannedItemListController(list_);
        controller_->setScanThumbnailView(table_);
        controller_->setScanWindowController(&scanWindow_);
        scanWindow_.list = controller_;
        // As from a nib: awake before the window is first shown.
        controller_->awakeFromNib();
        window_->makeKeyAndOrderFront(nullptr);
        Spin(0.02);
    }
    void TearDown() override {
        window_->orderOut(nullptr);
        cache_->removeAllItemsFromCacheArray();
        cache_->drain();
    }

    QTableView* View() const { return qobject_cast<QTableView*>(table_->widget()); }
    QWidget* Viewport() const { return View()->viewport(); }
    QRect RowRect(int row) const { return View()->visualRect(View()->model()->index(row, 0)); }

    // Items from image files of the given sizes, each a colour of its own, added as the window adds
    // scanned items (each selected as it comes).
    std::vector<SCScanDocument*> AddItems(std::vector<cv::Size> sizes) {
        std::vector<SCScanDocument*> made;
        for (size_t i = 0; i < sizes.size(); ++i) {
            std::string path = gRoot + "/item-" + std::to_string(counter_++) + ".png";
            cv::Mat m(sizes[i], CV_8UC3, cv::Scalar(40 * static_cast<double>(i % 6), 90, 200));
            EXPECT_TRUE(cv::imwrite(path, m));
            CFStringRef p = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
            CFArrayRef paths =
                CFArrayCreate(nullptr, reinterpret_cast<const void**>(&p), 1, &kCFTypeArrayCallBacks);
            CFArrayRef docs =
                SCScanDocumentFactory::defaultScanDocumentFactory().scanDocumentsForFilePaths(paths, nullptr);
            CFRelease(paths);
            CFRelease(p);
            EXPECT_EQ(CFArrayGetCount(docs), 1);
            auto* d = NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(docs, 0));
            list_->addObject(d);
            made.push_back(d);
        }
        Spin(0.02);
        return made;
    }
    std::vector<SCScanDocument*> AddItems(size_t n) {
        return AddItems(std::vector<cv::Size>(n, cv::Size(40, 30)));
    }

    std::vector<SCScanDocument*> Rows() const {
        std::vector<SCScanDocument*> rows;
        for (NSUInteger i = 1; i < list_->count(); ++i) {
            rows.push_back(NSObjectCast<SCScanDocument>(list_->objectAtIndex(i)));
        }
        return rows;
    }
    static std::vector<std::string> Ids(const std::vector<SCScanDocument*>& docs) {
        std::vector<std::string> ids;
        for (SCScanDocument* d : docs) {
            ids.push_back(UTF8(d->uniqueIdentifier()));
        }
        return ids;
    }

    void Mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(at), Viewport()->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(Viewport(), &e);
    }
    void ClickRow(int row) {
        QPoint at = RowRect(row).center();
        Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        Spin(0.01);
    }
    // Press on the row and move away from it; whether a drag started is whether the drag pasteboard
    // was written.
    bool StartDrag(int row) {
        NSInteger before = NSPasteboard::pasteboardWithName(NSDragPboard)->changeCount();
        QPoint at = RowRect(row).center();
        Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        Mouse(QEvent::MouseMove, at + QPoint(0, 4), Qt::NoButton, Qt::LeftButton);
        Mouse(QEvent::MouseMove, at + QPoint(0, 40), Qt::NoButton, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, at + QPoint(0, 40), Qt::LeftButton, Qt::NoButton);
        return NSPasteboard::pasteboardWithName(NSDragPboard)->changeCount() != before;
    }
    // The drag arrives over the point and is dropped there; whether the table took it.
    bool DropAt(QPoint at, const QMimeData* data) {
        QDragEnterEvent enter(at, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Viewport(), &enter);
        QDragMoveEvent move(at, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Viewport(), &move);
        QDropEvent drop(QPointF(at), Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Viewport(), &drop);
        Spin(0.01);
        return drop.isAccepted();
    }
    // Where a drop lands: just inside the top edge of a row (above it), its middle (on it), just
    // inside its bottom edge (below it).
    enum class At { Above, On, Below };
    QPoint Point(int row, At at) const {
        QRect r = RowRect(row);
        switch (at) {
        case At::Above:
            return QPoint(r.center().x(), r.top() + 1);
        case At::On:
            return r.center();
        case At::Below:
            break;
        }
        return QPoint(r.center().x(), r.bottom() - 1);
    }

    static constexpr double kWidth = 200;
    static constexpr double kHeight = 760;
    NSAutoreleasePool pool_;
    SCCacheManager* cache_ = nullptr;
    Window scanWindow_;
    NSRef<NSWindow*> window_;
    NSRef<SCScannedImageListTV*> table_;
    NSRef<NSArrayController*> list_;
    NSRef<SCScannedImageListTVController*> controller_;
    int counter_ = 0;
};

} // namespace

TEST_F(ItemsList, CaptionOnlyAndRows) {
    EXPECT_EQ(list_->count(), 1u);
    EXPECT_EQ(controller_->numberOfScannedDocuments(), 0u);
    EXPECT_TRUE(list_->selectionIndexes().empty());
    EXPECT_FALSE(controller_->isSingleSelection());
    EXPECT_FALSE(controller_->isMutipleSelection());
    EXPECT_EQ(UTF8(controller_->tableCaption()->scanImage()), "SCANNED_ITEMS");
    AddItems(2);
    EXPECT_EQ(controller_->numberOfScannedDocuments(), 2u);
    EXPECT_EQ(list_->selectionIndexes(), std::vector<NSUInteger>{2}); // the newest
    EXPECT_TRUE(controller_->isSingleSelection());
    EXPECT_TRUE(controller_->isMutipleSelection());
    // The caption row is 16 high; item rows three quarters of the visible width.
    EXPECT_EQ(table_->rectOfRow(0).size.height, 16);
    EXPECT_NEAR(table_->rectOfRow(1).size.height, 0.75 * Viewport()->width(), 1);
    // Clicks: an item row is selected, the caption never, and nothing while a scan runs.
    ClickRow(1);
    EXPECT_EQ(list_->selectionIndexes(), std::vector<NSUInteger>{1});
    ClickRow(0);
    EXPECT_EQ(list_->selectionIndexes(), std::vector<NSUInteger>{1});
    scanWindow_.scanning = true;
    ClickRow(2);
    EXPECT_EQ(list_->selectionIndexes(), std::vector<NSUInteger>{1});
    scanWindow_.scanning = false;
    ClickRow(2);
    EXPECT_EQ(list_->selectionIndexes(), std::vector<NSUInteger>{2});
}

// Forward delete (Delete here) through the table: which items stay and which is selected after.
TEST_F(ItemsList, ForwardDeleteRules) {
    struct Case {
        size_t items;
        int selectedRow;
        std::vector<int> staying; // the items left, by their first row
        int selectedAfter;        // row, -1 none
    };
    const Case cases[] = {
        {3, 1, {2, 3}, 1}, // the first of three: the new first is selected
        {3, 3, {1, 2}, 2}, // the last: the one before it
        {3, 2, {1, 3}, 1}, // a middle one: the one before it
        {1, 1, {}, -1},    // the only one: only the caption is left, unselected
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.items << " items, row " << c.selectedRow);
        controller_->removeAllObjects(nullptr);
        auto docs = AddItems(c.items);
        ClickRow(c.selectedRow);
        QTest::keyClick(View(), Qt::Key_Delete);
        std::vector<SCScanDocument*> expected;
        for (int r : c.staying) {
            expected.push_back(docs[static_cast<size_t>(r - 1)]);
        }
        EXPECT_EQ(Rows(), expected);
        if (c.selectedAfter < 0) {
            EXPECT_TRUE(list_->selectionIndexes().empty());
            EXPECT_FALSE(controller_->isMutipleSelection());
        } else {
            EXPECT_EQ(list_->selectionIndexes(),
                      std::vector<NSUInteger>{static_cast<NSUInteger>(c.selectedAfter)});
        }
    }
    // Back space is not forward delete; a running scan stops the key; the table still moves the
    // selection with the arrow keys after the list had its look at the key.
    controller_->removeAllObjects(nullptr);
    auto docs = AddItems(3);
    ClickRow(1);
    scanWindow_.deletes = 0;
    QTest::keyClick(View(), Qt::Key_Backspace);
    scanWindow_.scanning = true;
    QTest::keyClick(View(), Qt::Key_Delete);
    scanWindow_.scanning = false;
    EXPECT_EQ(scanWindow_.deletes, 0);
    EXPECT_EQ(Rows(), docs);
    QTest::keyClick(View(), Qt::Key_Down);
    EXPECT_EQ(list_->selectionIndexes(), std::vector<NSUInteger>{2});
}

// Drags from a row and drops between rows: the new order, the selection, and the autosave file's
// order, read with plistlib.
TEST_F(ItemsList, DropRulesAndTheCacheFollowsTheOrder) {
    struct Case {
        const char* name;
        int from;
        int row;
        At at;
        bool taken;
        std::vector<int> order; // the items by their row before the drag
        int selectedAfter;
    };
    const Case cases[] = {
        {"the third above the first", 3, 1, At::Above, true, {3, 1, 2}, 1},
        {"the first below the last", 1, 3, At::Below, true, {2, 3, 1}, 3},
        {"the first above the third", 1, 3, At::Above, true, {2, 1, 3}, 2},
        {"the third just below the caption", 3, 0, At::Below, true, {3, 1, 2}, 1},
        {"the second onto the third", 2, 3, At::On, false, {1, 2, 3}, 2},
        {"the second above the caption", 2, 0, At::Above, false, {1, 2, 3}, 2},
        {"the second onto the caption", 2, 0, At::On, false, {1, 2, 3}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller_->removeAllObjects(nullptr);
        cache_->removeAllItemsFromCacheArray();
        auto docs = AddItems(3);
        cache_->drain();
        ASSERT_EQ(CachedOrder(), Ids(docs));
        ClickRow(c.from);
        ASSERT_TRUE(StartDrag(c.from));
        std::unique_ptr<QMimeData> data(NSPasteboard::pasteboardWithName(NSDragPboard)->createMimeData());
        EXPECT_EQ(DropAt(Point(c.row, c.at), data.get()), c.taken);
        std::vector<SCScanDocument*> expected;
        for (int r : c.order) {
            expected.push_back(docs[static_cast<size_t>(r - 1)]);
        }
        EXPECT_EQ(Rows(), expected);
        EXPECT_EQ(list_->selectionIndexes(),
                  std::vector<NSUInteger>{static_cast<NSUInteger>(c.selectedAfter)});
        cache_->drain();
        EXPECT_EQ(CachedOrder(), Ids(expected));
    }
}

TEST_F(ItemsList, DragsThatNeverStartAndDropsThatAreRefused) {
    auto docs = AddItems(3);
    // The caption row starts no drag.
    EXPECT_FALSE(StartDrag(0));
    // While a scan runs rows are neither dragged nor dropped.
    ClickRow(2);
    ASSERT_TRUE(StartDrag(2));
    std::unique_ptr<QMimeData> data(NSPasteboard::pasteboardWithName(NSDragPboard)->createMimeData());
    scanWindow_.scanning = true;
    EXPECT_FALSE(StartDrag(2));
    EXPECT_FALSE(DropAt(Point(1, At::Above), data.get()));
    scanWindow_.scanning = false;
    EXPECT_EQ(Rows(), docs);
    // Data that is not this list's rows: another type, a broken archive, rows it does not have.
    QMimeData other;
    other.setText("3");
    EXPECT_FALSE(DropAt(Point(1, At::Above), &other));
    QMimeData broken;
    broken.setData(NSPasteboard::mimeTypeForType(kSCScanDocumentIndexType),
                   QByteArray("bplist00 not really"));
    EXPECT_FALSE(DropAt(Point(1, At::Above), &broken));
    QMimeData stale;
    CFDataRef far = NSKeyedArchiveIndexSet({7});
    stale.setData(NSPasteboard::mimeTypeForType(kSCScanDocumentIndexType),
                  QByteArray(reinterpret_cast<const char*>(CFDataGetBytePtr(far)), CFDataGetLength(far)));
    CFRelease(far);
    EXPECT_FALSE(DropAt(Point(1, At::Above), &stale));
    EXPECT_EQ(Rows(), docs);
}

// Thumbnails are made when a row is first drawn, and only then; a kept one is used as it is; a
// cleared one is made again. A turned item's thumbnail is turned and fitted into 256.
TEST_F(ItemsList, LazyThumbnails) {
    // A 40 x 20 item, red on its left half and blue on its right, turned right before it is shown.
    std::string path = gRoot + "/halves.png";
    cv::Mat halves(20, 40, CV_8UC3, cv::Scalar(255, 0, 0));
    halves(cv::Rect(0, 0, 20, 20)).setTo(cv::Scalar(0, 0, 255));
    ASSERT_TRUE(cv::imwrite(path, halves));
    auto docs = AddItems(std::vector<cv::Size>(7, cv::Size(60, 45)));
    SCScanDocument* turned = docs[0];
    turned->setScanImage(NSAutorelease(SCImage::createWithContentsOfFile(path)));
    turned->imageEditingAttributes()->setRotationDegree(-90);
    View()->scrollToTop();
    Viewport()->repaint();
    Spin(0.05);
    // Rows on screen: those starting above the viewport's bottom edge.
    const int visibleBottom = Viewport()->height();
    for (size_t i = 0; i < docs.size(); ++i) {
        SCOPED_TRACE(i + 1);
        bool shown = RowRect(static_cast<int>(i + 1)).top() < visibleBottom;
        EXPECT_EQ(docs[i]->thumbnailRep() != nullptr, shown);
    }
    ASSERT_NE(turned->thumbnailRep(), nullptr);
    // Turned a quarter clockwise: 20 x 40, fitted to 128 x 256; the left half (red) is now on top.
    NSSize size = turned->thumbnailRep()->extent().size;
    EXPECT_EQ(size.width, 128);
    EXPECT_EQ(size.height, 256);
    cv::Mat px = turned->thumbnailRep()->bgra8();
    cv::Vec4b top = px.at<cv::Vec4b>(10, 64), bottom = px.at<cv::Vec4b>(245, 64);
    EXPECT_GT(top[2], 200);
    EXPECT_LT(top[0], 50);
    EXPECT_GT(bottom[0], 200);
    EXPECT_LT(bottom[2], 50);
    // Scrolled to the end, the last row gets its thumbnail.
    View()->scrollToBottom();
    Viewport()->repaint();
    Spin(0.05);
    EXPECT_NE(docs.back()->thumbnailRep(), nullptr);
    // A kept thumbnail is drawn as it is: a green one shows green in its row.
    View()->scrollToTop();
    NSRef<SCImage*> green =
        NSRef<SCImage*>::adopt(SCImage::createWithColor({0, 1, 0, 1}, NSMakeRect(0, 0, 64, 48)));
    docs[1]->setThumbnailRep(green);
    Viewport()->repaint();
    Spin(0.02);
    EXPECT_EQ(docs[1]->thumbnailRep(), green.get());
    QImage shot = Viewport()->grab().toImage();
    QColor middle = shot.pixelColor(RowRect(2).center());
    EXPECT_GT(middle.green(), 200);
    EXPECT_LT(middle.red(), 50);
    // The window clears it when the item changes: the next drawing makes a new one.
    docs[1]->setThumbnailRep(nullptr);
    Viewport()->repaint();
    Spin(0.02);
    ASSERT_NE(docs[1]->thumbnailRep(), nullptr);
    EXPECT_NE(docs[1]->thumbnailRep(), green.get());
    EXPECT_EQ(docs[1]->thumbnailRep()->extent().size.width, 256);
    EXPECT_EQ(docs[1]->thumbnailRep()->extent().size.height, 192);
}

// The fitting written out: the target's ratio against the image's, and a landscape image given the
// long side a portrait one gets.
TEST(ThumbnailCell, DisplayRectangles) {
    struct Case {
        NSSize image;
        NSRect target;
        NSRect expected;
    };
    const Case cases[] = {
        // Portrait in a wide target: full height, width by the ratio, centred.
        {{1000, 2000}, {{8, 8}, {184, 122}}, {{8 + (184 - 61) / 2.0, 8}, {61, 122}}},
        // Landscape 2:1 in the same target: its turned size (61 x 122) turned back.
        {{2000, 1000}, {{8, 8}, {184, 122}}, {{8 + (184 - 122) / 2.0, 8 + (122 - 61) / 2.0}, {122, 61}}},
        // Square: r = 1 is not landscape; tr > r gives the full height.
        {{500, 500}, {{0, 0}, {200, 100}}, {{50, 0}, {100, 100}}},
        // Portrait in a tall target: full width, height = width / r.
        {{100, 150}, {{0, 0}, {50, 200}}, {{0, (200 - 75) / 2.0}, {50, 75}}},
    };
    for (const Case& c : cases) {
        NSRect r = SCScanThumbnailPreviewCell::displayRectForImageWithSize(c.image, c.target);
        SCOPED_TRACE(testing::Message() << c.image.width << "x" << c.image.height);
        EXPECT_NEAR(r.origin.x, c.expected.origin.x, 1e-4);
        EXPECT_NEAR(r.origin.y, c.expected.origin.y, 1e-4);
        EXPECT_NEAR(r.size.width, c.expected.size.width, 1e-4);
        EXPECT_NEAR(r.size.height, c.expected.size.height, 1e-4);
    }
    // The long sides of a landscape and a portrait thumbnail in one cell are equal.
    NSRect cell = NSMakeRect(8, 8, 184, 122);
    NSRect wide = SCScanThumbnailPreviewCell::displayRectForImageWithSize(NSMakeSize(2000, 1000), cell);
    NSRect tall = SCScanThumbnailPreviewCell::displayRectForImageWithSize(NSMakeSize(1000, 2000), cell);
    EXPECT_DOUBLE_EQ(std::max(wide.size.width, wide.size.height),
                     std::max(tall.size.width, tall.size.height));
    const auto& s = SCScanThumbnailPreviewCell::sharedShadow();
    EXPECT_EQ(&s, &SCScanThumbnailPreviewCell::sharedShadow());
    EXPECT_EQ(s.dx, 4);
    EXPECT_EQ(s.dy, -4);
    EXPECT_EQ(s.blur, 6);
    EXPECT_EQ(s.alpha, 0.5);
}

// Widening the list by 10 % keeps the row height; by 20 % the rows take three quarters of the new
// width.
TEST_F(ItemsList, RowHeightFollowsLargeWidthChanges) {
    AddItems(2);
    const double w0 = Viewport()->width();
    const double h0 = table_->rectOfRow(1).size.height;
    ASSERT_NEAR(h0, 0.75 * w0, 1);
    const double frame0 = table_->frame().size.width;
    table_->setFrameSize(NSMakeSize(frame0 + 0.10 * w0, kHeight));
    Spin(0.02);
    EXPECT_EQ(table_->rectOfRow(1).size.height, h0);
    table_->setFrameSize(NSMakeSize(frame0 + 0.20 * w0, kHeight));
    Spin(0.02);
    EXPECT_NEAR(table_->rectOfRow(1).size.height, 0.75 * Viewport()->width(), 1);
    EXPECT_NEAR(controller_->rowHeight(), 0.75 * Viewport()->width(), 1e-9);
    EXPECT_EQ(table_->rectOfRow(0).size.height, 16);
}

// The array operations the reordering uses.
TEST(MutableArrayExtension, InsertKeepsOrderAndReplaceSkipsPastTheEnd) {
    auto make = [](std::initializer_list<int> values) {
        CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (int v : values) {
            CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &v);
            CFArrayAppendValue(a, n);
            CFRelease(n);
        }
        return a;
    };
    auto values = [](CFArrayRef a) {
        std::vector<int> out;
        for (CFIndex i = 0; i < CFArrayGetCount(a); ++i) {
            int v = -1;
            CFTypeRef o = CFArrayGetValueAtIndex(a, i);
            if (o != kCFNull) {
                CFNumberGetValue(static_cast<CFNumberRef>(o), kCFNumberIntType, &v);
            }
            out.push_back(v);
        }
        return out;
    };
    CFMutableArrayRef a = make({0, 1, 2, 3});
    CFMutableArrayRef b = make({7, 8});
    SCMutableArrayExtension::insertObjects(a, b, 1);
    EXPECT_EQ(values(a), (std::vector<int>{0, 7, 8, 1, 2, 3}));
    SCMutableArrayExtension::replaceObjectsAtIndexs(a, {5, 2, 6, 40}, kCFNull);
    EXPECT_EQ(values(a), (std::vector<int>{0, 7, -1, 1, 2, -1}));
    CFRelease(a);
    CFRelease(b);
}

// The real list and buttons inside the scan window, as the window makes them: a drag
// in the window's list reaches the autosave file, forward delete and the bottom bar's delete button
// go through the window's delete command (its records leave the file too), and the edit toggle's
// click reaches the window.
TEST(ScanWindowViews, TheWindowsListAndButtonsAreTheRealViews) {
    NSAutoreleasePool pool;
    cv::setNumThreads(1);
    SCCacheManager& cache = SCCacheManager::sharedCacheManager();
    cache.setRestoreState(true);
    cache.removeAllItemsFromCacheArray();
    NSRef<SCScanWindowController*> wc =
        NSRef<SCScanWindowController*>::adopt(SCScanWindowController::alloc()->init());
    wc->loadWindow();
    wc->window()->makeKeyAndOrderFront(nullptr);
    Spin(0.05);
    auto* table = NSObjectCast<SCScannedImageListTV>(wc->scannedImageListTVController()->listView());
    ASSERT_NE(table, nullptr);
    auto* remove = NSObjectCast<SCRemoveButtonView>(wc->button(SCBottomBarButtonKind::Delete)->buttonView());
    auto* edit = NSObjectCast<SCToggleEditButtonView>(wc->button(SCBottomBarButtonKind::Edit)->buttonView());
    ASSERT_NE(remove, nullptr);
    ASSERT_NE(edit, nullptr);

    CFMutableArrayRef paths = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (int i = 0; i < 4; ++i) {
        std::string path = gRoot + "/window-" + std::to_string(i) + ".png";
        ASSERT_TRUE(cv::imwrite(path, cv::Mat(30, 40, CV_8UC3, cv::Scalar(60.0 * i, 90, 200))));
        CFStringRef p = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
        CFArrayAppendValue(paths, p);
        CFRelease(p);
    }
    wc->openScanDocuments(paths);
    CFRelease(paths);
    wc->setDocumentEdited(false); // deletes go without the question
    Spin(0.05);
    NSArrayController* rows = wc->scannedImageListController();
    ASSERT_EQ(rows->count(), 5u);
    std::vector<std::string> ids;
    for (NSUInteger i = 1; i < rows->count(); ++i) {
        ids.push_back(UTF8(NSObjectCast<SCScanDocument>(rows->objectAtIndex(i))->uniqueIdentifier()));
    }

    auto* view = qobject_cast<QTableView*>(table->widget());
    QWidget* vp = view->viewport();
    auto rect = [&](int row) { return view->visualRect(view->model()->index(row, 0)); };
    auto mouse = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(at), vp->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(vp, &e);
    };
    // Row 2 (the second item) dragged above the first.
    view->scrollToTop();
    Spin(0.02);
    QPoint from = rect(2).center();
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, from, Qt::LeftButton, Qt::NoButton);
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, from + QPoint(0, 4), Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, from + QPoint(0, 40), Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, from + QPoint(0, 40), Qt::LeftButton, Qt::NoButton);
    std::unique_ptr<QMimeData> data(NSPasteboard::pasteboardWithName(NSDragPboard)->createMimeData());
    QPoint to(rect(1).center().x(), rect(1).top() + 1);
    QDragEnterEvent enter(to, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &enter);
    QDragMoveEvent move(to, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    QDropEvent drop(QPointF(to), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &drop);
    EXPECT_TRUE(drop.isAccepted());
    std::vector<std::string> order{ids[1], ids[0], ids[2], ids[3]};
    cache.drain();
    EXPECT_EQ(CachedOrder(), order);

    // Forward delete on the moved item (selected after the drop): the first item is selected next.
    EXPECT_EQ(rows->selectionIndexes(), std::vector<NSUInteger>{1});
    QTest::keyClick(view, Qt::Key_Delete);
    Spin(0.02);
    order.erase(order.begin());
    cache.drain();
    EXPECT_EQ(CachedOrder(), order);
    EXPECT_EQ(rows->selectionIndexes(), std::vector<NSUInteger>{1});

    // The bottom bar's delete button, clicked: the selected (first) item goes.
    ASSERT_TRUE(remove->isEnabled());
    QTest::mouseClick(remove->widget(), Qt::LeftButton, {}, remove->widget()->rect().center());
    Spin(0.02);
    order.erase(order.begin());
    cache.drain();
    EXPECT_EQ(CachedOrder(), order);
    EXPECT_EQ(rows->count(), 3u);

    // The edit toggle shows its background after a click the window heard.
    ASSERT_TRUE(edit->isEnabled());
    QTest::mouseClick(edit->widget(), Qt::LeftButton, {}, edit->widget()->rect().center());
    Spin(0.02);
    EXPECT_TRUE(edit->state());

    // With Option (Alt) held the delete button deletes every item: the mouse-up event carries the key.
    QTest::mouseClick(remove->widget(), Qt::LeftButton, Qt::AltModifier, remove->widget()->rect().center());
    Spin(0.02);
    EXPECT_EQ(rows->count(), 1u);
    cache.saveScanDocument();
    cache.drain();
    EXPECT_EQ(CachedOrder(), std::vector<std::string>{});

    wc->window()->orderOut(nullptr);
    cache.removeAllItemsFromCacheArray();
    cache.drain();
}
