// The crop marker driven by the pointer on real widgets: hit test, the 20-point minimum, clamps to the
// image, the square ratio by the half of an edge pressed, moves, a frame change and what it draws.
// Expected rectangles are worked out by hand from the handle and step rules.

#include "appkit_test_util.h"

#include <scandesk/SCCropView.h>
#include <scandesk/SCScanWindowLink.h>

#include <QImage>
#include <QWidget>

#include <vector>

using namespace appkit_test;

namespace {

// Stands in for the canvas: records the marker's reports.
class ReportSink : public NSView {
    QV_OBJECT_CLASS(ReportSink)
public:
    void shouldEnableCropApplyButton(bool flag) { reports.push_back(flag); }
    std::vector<bool> reports;
};

const NSClass& ReportSink::classObject() {
    static const NSClass c =
        NSClass::make<ReportSink, NSView>("CropTestReportSink")
            .method<&ReportSink::shouldEnableCropApplyButton>("shouldEnableCropApplyButton:");
    return c;
}

class Zoom : public SCScanWindowLink {
public:
    double zoomFactor() override { return zoom; }
    double zoom = 1;
};

struct Fixture {
    NSRef<NSWindow*> window;
    NSRef<ReportSink*> sink;
    NSRef<SCCropView*> view;
    Zoom zoom;

    Fixture() {
        SCSetScanWindowLink(&zoom);
        window = NSRef<NSWindow*>::adopt(NSWindow::alloc()->initWithContentRect(
            NSMakeRect(0, 0, 800, 600), NSTitledWindowMask, NSBackingStoreBuffered, false));
        sink = NSRef<ReportSink*>::adopt(ReportSink::alloc());
        sink->initWithFrame(NSMakeRect(0, 0, 800, 600));
        QWidget* w = sink->widget();
        w->setAutoFillBackground(true);
        QPalette p = w->palette();
        p.setColor(QPalette::Window, Qt::white);
        w->setPalette(p);
        window->contentView()->addSubview(sink);
        view = NSRef<SCCropView*>::adopt(SCCropView::alloc()->initWithFrame(NSMakeRect(0, 0, 800, 600)));
        sink->addSubview(view);
        window->makeKeyAndOrderFront(nullptr);
        view->setImageRect(NSMakeRect(100, 100, 600, 400));
        Spin(0.02);
    }
    ~Fixture() {
        window->orderOut(nullptr);
        SCSetScanWindowLink(nullptr);
    }
    QPoint at(NSPoint p) const { return QPoint(static_cast<int>(p.x), static_cast<int>(600 - p.y)); }
    void press(NSPoint p) { QTest::mousePress(view->widget(), Qt::LeftButton, {}, at(p)); }
    void drag(NSPoint p) { QTest::mouseMove(view->widget(), at(p)); }
    void release(NSPoint p) { QTest::mouseRelease(view->widget(), Qt::LeftButton, {}, at(p)); }
    void dragFromTo(NSPoint from, NSPoint to) {
        press(from);
        drag(to);
        release(to);
    }
    Qt::CursorShape cursor() const { return view->widget()->cursor().shape(); }
};

void ExpectRect(NSRect actual, NSRect expected) {
    EXPECT_DOUBLE_EQ(actual.origin.x, expected.origin.x);
    EXPECT_DOUBLE_EQ(actual.origin.y, expected.origin.y);
    EXPECT_DOUBLE_EQ(actual.size.width, expected.size.width);
    EXPECT_DOUBLE_EQ(actual.size.height, expected.size.height);
}

void SetCrop(SCCropView* view, NSRect rect) {
    view->setCropRect(rect);
    ASSERT_DOUBLE_EQ(view->cropRect().origin.x, rect.origin.x) << "pick a rectangle centred on the image";
}

} // namespace

TEST(CropView, SettingTheImageRectResetsTheCropAndReportsNoChange) {
    Fixture f;
    ExpectRect(f.view->cropRect(), NSMakeRect(100, 100, 600, 400));
    ASSERT_FALSE(f.sink->reports.empty());
    EXPECT_FALSE(f.sink->reports.back());
    f.view->setCropRect(NSMakeRect(0, 150, 200, 200)); // centred horizontally on the image
    ExpectRect(f.view->cropRect(), NSMakeRect(300, 150, 200, 200));
    EXPECT_TRUE(f.sink->reports.back());
}

// Crop (200, 150, 400, 300); the grown rectangle for the handles is (197, 147, 406, 306).
TEST(CropView, PressesHitTheHandlesInOrderAndShowTheirCursors) {
    Fixture f;
    SetCrop(f.view, NSMakeRect(200, 150, 400, 300));
    struct Case {
        NSPoint at;
        SCCropTrackingMode mode;
        Qt::CursorShape pressed;
    } cases[] = {
        {{195, 300}, SCCropTrackingLeftEdge, Qt::SizeHorCursor},
        {{605, 300}, SCCropTrackingRightEdge, Qt::SizeHorCursor},
        {{400, 452}, SCCropTrackingTopEdge, Qt::SizeVerCursor},
        {{400, 146}, SCCropTrackingBottomEdge, Qt::SizeVerCursor},
        {{195, 450}, SCCropTrackingLeftTopCorner, Qt::CrossCursor},
        {{605, 450}, SCCropTrackingRightTopCorner, Qt::CrossCursor},
        {{195, 145}, SCCropTrackingLeftBottomCorner, Qt::CrossCursor},
        {{605, 145}, SCCropTrackingRightBottomCorner, Qt::CrossCursor},
        {{400, 300}, SCCropTrackingMoving, Qt::ClosedHandCursor},
        {{400, 155}, SCCropTrackingNone, Qt::ArrowCursor},       // the dead band inside, off the handles
        {{201, 300}, SCCropTrackingLeftEdge, Qt::SizeHorCursor}, // the left handle reaches 2 points in
        {{207, 300}, SCCropTrackingNone, Qt::ArrowCursor},
        {{212, 300}, SCCropTrackingMoving, Qt::ClosedHandCursor},
        {{150, 300}, SCCropTrackingNone, Qt::ArrowCursor},
    };
    for (const Case& c : cases) {
        f.press(c.at);
        EXPECT_EQ(f.view->trackingMode(), c.mode) << c.at.x << "," << c.at.y;
        EXPECT_EQ(f.cursor(), c.pressed) << c.at.x << "," << c.at.y;
        f.release(c.at);
        EXPECT_EQ(f.view->trackingMode(), SCCropTrackingNone);
        ExpectRect(f.view->cropRect(), NSMakeRect(200, 150, 400, 300)); // a press alone changes nothing
    }
    // Hovering the inside shows the open hand, a handle its resize cursor.
    QTest::mouseMove(f.view->widget(), f.at({400, 300}));
    EXPECT_EQ(f.cursor(), Qt::OpenHandCursor);
    QTest::mouseMove(f.view->widget(), f.at({605, 145}));
    EXPECT_EQ(f.cursor(), Qt::CrossCursor);
    EXPECT_EQ(SCCropView::cursorForTrackingMode(42), SCCropCursor::Arrow);
}

TEST(CropView, EdgeHandlesOfShortSidesContainNothing) {
    NSRect r = NSMakeRect(0, 0, 15, 15);
    EXPECT_LT(SCCropView::leftEdgeRect(r).size.height, 0);
    EXPECT_LT(SCCropView::topEdgeRect(r).size.width, 0);
    EXPECT_FALSE(NSPointInRect(NSMakePoint(0, 7), SCCropView::leftEdgeRect(r)));
}

TEST(CropView, ResizingHoldsTwentyPoints) {
    Fixture f;
    SetCrop(f.view, NSMakeRect(200, 150, 400, 300));
    // Right edge dragged far left: the width stays at exactly 20 and that step sends no report.
    f.press({602, 300});
    f.drag({550, 300});
    ExpectRect(f.view->cropRect(), NSMakeRect(200, 150, 348, 300));
    size_t before = f.sink->reports.size();
    f.drag({150, 300});
    ExpectRect(f.view->cropRect(), NSMakeRect(200, 150, 20, 300));
    EXPECT_EQ(f.sink->reports.size(), before);
    f.release({150, 300});

    // Bottom edge dragged above the top: the height stays and the edge waits for the pointer.
    SetCrop(f.view, NSMakeRect(200, 150, 400, 300));
    f.press({400, 148});
    before = f.sink->reports.size();
    f.drag({400, 460});
    ExpectRect(f.view->cropRect(), NSMakeRect(200, 150, 400, 300));
    EXPECT_EQ(f.sink->reports.size(), before);
    f.drag({400, 200}); // measured from the press, which was never advanced past
    ExpectRect(f.view->cropRect(), NSMakeRect(200, 202, 400, 248));
    EXPECT_EQ(f.sink->reports.size(), before + 1);
    f.release({400, 200});
}

TEST(CropView, ThePointerIsClampedToTheImage) {
    Fixture f;
    struct Case {
        const char* what;
        NSPoint press, to;
        NSRect expected;
    } cases[] = {
        // The pointer at x 790 counts as 700, the image's right side.
        {"right edge", {602, 300}, {790, 300}, {200, 150, 498, 300}},
        {"top edge", {400, 452}, {400, 590}, {200, 150, 400, 348}},
        // (10, 10) counts as (100, 100): the corner comes 95 left and 45 down from its press.
        {"left-bottom corner", {195, 145}, {10, 10}, {105, 105, 495, 345}},
        {"right-top corner", {605, 455}, {795, 595}, {200, 150, 495, 345}},
        {"move", {400, 300}, {790, 590}, {300, 200, 400, 300}},
    };
    for (const Case& c : cases) {
        SetCrop(f.view, NSMakeRect(200, 150, 400, 300));
        f.dragFromTo(c.press, c.to);
        SCOPED_TRACE(c.what);
        ExpectRect(f.view->cropRect(), c.expected);
        NSRect r = f.view->cropRect();
        EXPECT_GE(r.origin.x, 100);
        EXPECT_GE(r.origin.y, 100);
        EXPECT_LE(NSMaxX(r), 700);
        EXPECT_LE(NSMaxY(r), 500);
    }
}

TEST(CropView, MovesKeepTheSizeAndStayOnTheImage) {
    Fixture f;
    struct Case {
        double dx, dy;
        NSRect expected;
    } cases[] = {
        {50, 30, {350, 230, 200, 200}}, {-250, 0, {100, 200, 200, 200}}, {300, 0, {500, 200, 200, 200}},
        {0, 250, {300, 300, 200, 200}}, {0, -100, {300, 100, 200, 200}}, {-250, -150, {100, 100, 200, 200}},
    };
    for (const Case& c : cases) {
        SetCrop(f.view, NSMakeRect(300, 200, 200, 200));
        size_t before = f.sink->reports.size();
        f.dragFromTo({400, 300}, {400 + c.dx, 300 + c.dy});
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        ExpectRect(f.view->cropRect(), c.expected);
        EXPECT_EQ(f.sink->reports.size(), before); // a move reports nothing
    }
    // A rectangle wider than the image keeps to the image's left side.
    f.view->setCropRect(NSMakeRect(0, 150, 700, 200)); // centred: x 50
    f.dragFromTo({400, 250}, {420, 250});
    EXPECT_DOUBLE_EQ(f.view->cropRect().origin.x, 100);
    EXPECT_DOUBLE_EQ(f.view->cropRect().size.width, 700);
}

TEST(CropView, SquareRatioGrowsTowardTheHalfOfTheEdgePressed) {
    Fixture f;
    f.view->setApplyAspectRatio(true);
    f.view->setAspectRatio(1.0f);
    // Fitting the whole image to a square keeps the centre (x 400): 400 x 400 at x 200.
    ExpectRect(f.view->cropRect(), NSMakeRect(200, 100, 400, 400));
    struct Case {
        const char* what;
        NSPoint press, to;
        bool left;
        NSRect expected;
    } cases[] = {
        // Bottom edge handle of (300, 200, 200, 200): x 310 to 490, halves split at 400.
        {"bottom, left half", {340, 198}, {340, 148}, true, {250, 150, 250, 250}},
        {"bottom, right half", {460, 198}, {460, 148}, false, {300, 150, 250, 250}},
        {"top, left half", {340, 402}, {340, 452}, true, {250, 200, 250, 250}},
        {"top, right half", {460, 402}, {460, 452}, false, {300, 200, 250, 250}},
        // Left edge handle: y 210 to 390, the upper half above 300.
        {"left, upper half", {298, 360}, {248, 360}, true, {250, 200, 250, 250}},
        {"left, lower half", {298, 240}, {248, 240}, false, {250, 150, 250, 250}},
    };
    for (const Case& c : cases) {
        f.view->setCropRect(NSMakeRect(300, 200, 200, 200));
        SCOPED_TRACE(c.what);
        ExpectRect(f.view->cropRect(), NSMakeRect(300, 200, 200, 200));
        f.press(c.press);
        EXPECT_EQ(f.view->resizeLeft(), c.left);
        f.drag(c.to);
        f.release(c.to);
        ExpectRect(f.view->cropRect(), c.expected);
        EXPECT_DOUBLE_EQ(f.view->cropRect().size.width, f.view->cropRect().size.height);
    }
    // On a narrow image the square meets the image's left side: it is cut there and its height
    // follows, the top side staying at 400.
    SCOPED_TRACE("narrow image");
    f.view->setImageRect(NSMakeRect(300, 50, 200, 500));
    ExpectRect(f.view->cropRect(), NSMakeRect(300, 200, 200, 200));
    f.view->setCropRect(NSMakeRect(0, 250, 150, 150));
    ExpectRect(f.view->cropRect(), NSMakeRect(325, 250, 150, 150));
    f.dragFromTo({350, 248}, {350, 148});
    ExpectRect(f.view->cropRect(), NSMakeRect(300, 225, 175, 175));
}

TEST(CropView, OtherRatiosFitAroundTheCentre) {
    Fixture f;
    f.view->setApplyAspectRatio(true);
    struct Case {
        float ratio;
        NSRect expected;
    } cases[] = {
        // 600 x 400 wide: H = 600 / r, cut at the top (y 100 + H > 500) gives W = r x 400.
        {1.5f, {100, 100, 600, 400}},
        {2.0f, {100, 150, 600, 300}},
        {0.8f, {240, 100, 320, 400}},
    };
    for (const Case& c : cases) {
        f.view->setAspectRatio(0);
        f.view->setImageRect(NSMakeRect(100, 100, 600, 400));
        f.view->setAspectRatio(c.ratio);
        SCOPED_TRACE(c.ratio);
        NSRect r = f.view->cropRect();
        EXPECT_NEAR(r.origin.x, c.expected.origin.x, 1e-4);
        EXPECT_NEAR(r.origin.y, c.expected.origin.y, 1e-4);
        EXPECT_NEAR(r.size.width, c.expected.size.width, 1e-4);
        EXPECT_NEAR(r.size.height, c.expected.size.height, 1e-4);
    }
}

TEST(CropView, FrameChangeScalesAndCentresOnTheImage) {
    Fixture f;
    SetCrop(f.view, NSMakeRect(200, 150, 400, 300));
    f.view->setFrame(NSMakeRect(0, 0, 400, 300));
    ExpectRect(f.view->imageRect(), NSMakeRect(50, 50, 300, 200));
    ExpectRect(f.view->cropRect(), NSMakeRect(100, 75, 200, 150));
    f.view->setCropRect(NSMakeRect(0, 75, 100, 100));
    f.view->setFrame(NSMakeRect(0, 0, 800, 450)); // fx 2, fy 1.5
    ExpectRect(f.view->imageRect(), NSMakeRect(100, 75, 600, 300));
    ExpectRect(f.view->cropRect(), NSMakeRect(300, 112.5, 200, 150));
}

TEST(CropView, DrawsTheShadeFrameAndBracketsAtTheZoom) {
    Fixture f;
    SetCrop(f.view, NSMakeRect(200, 150, 400, 300));
    f.zoom.zoom = 2;
    SCCropView::Drawing d = f.view->drawing();
    // Four shade bands, four frame bars 0.5 wide, eight bracket bars 7.5 by 1.
    ASSERT_EQ(d.fills.size(), 16u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(d.fills[i].alpha, 0.7);
        EXPECT_DOUBLE_EQ(d.fills[i].grey, 0);
    }
    EXPECT_DOUBLE_EQ(d.fills[4].rect.size.height, 0.5);
    EXPECT_DOUBLE_EQ(d.fills[6].rect.size.width, 0.5);
    ExpectRect(d.fills[8].rect, NSMakeRect(199, 149, 7.5, 1));
    ExpectRect(d.fills[9].rect, NSMakeRect(199, 149, 1, 7.5));
    ExpectRect(d.fills[13].rect, NSMakeRect(593.5, 450, 7.5, 1));
    EXPECT_TRUE(d.lines.empty());
    f.press({400, 300});
    d = f.view->drawing();
    ASSERT_EQ(d.lines.size(), 6u); // the grid of thirds while dragging
    EXPECT_DOUBLE_EQ(d.lines[0].from.x, 200 + 400.0 / 3);
    EXPECT_DOUBLE_EQ(d.lines[0].width, 0.5);
    f.release({400, 300});

    // On screen at zoom 1 over white: the outside at 30 per cent, the inside untouched, a white bracket.
    f.zoom.zoom = 1;
    f.view->setNeedsDisplay(true);
    QImage shot = f.sink->widget()->grab().toImage();
    auto grey = [&](int x, int y) { return qRed(shot.pixel(x, 599 - y)); };
    EXPECT_NEAR(grey(100, 100), 255 * 0.3, 2);
    EXPECT_NEAR(grey(400, 500), 255 * 0.3, 2);
    EXPECT_EQ(grey(400, 300), 255);
    EXPECT_EQ(grey(198, 160), 255); // the left-bottom bracket's upright bar, outside the rectangle
    EXPECT_NEAR(grey(194, 160), 255 * 0.3, 2);
}
