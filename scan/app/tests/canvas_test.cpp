// The canvas on real widgets: where images are drawn, the marker's rectangle in image pixels after
// a person drags it, the straighten grid, the ratio carried to the next item, the scroll view's kept
// centre and the preview built band by band. Expected values are worked out by hand from the rules.

#include "appkit_test_util.h"

#include <scandesk/SCCanvas.h>
#include <scandesk/SCImageProcessingAttributes.h>
#include <scandesk/SCScanWindowLink.h>

#include <QImage>

using namespace appkit_test;

namespace {

class Controller : public SCCanvasController {
public:
    int cropOption() override { return option; }
    double zoomFactor() override { return zoom; }
    void shouldEnableCropApplyButton(bool flag) override { applyReports.push_back(flag); }
    SCColor canvasBkgColor() override { return SCColor::grey(0.25); }
    int option = 1;
    double zoom = 1;
    std::vector<bool> applyReports;
};

class Selection : public SCScanWindowLink {
public:
    NSUInteger selectedItemCount() override { return attributes ? 1 : 0; }
    bool selectedItem(NSUInteger, SCSelectedItemFacts& f) override {
        f.processingAttributes = attributes;
        return bool(attributes);
    }
    NSRef<SCImageProcessingAttributes*> attributes;
};

struct Fixture {
    Controller controller;
    Selection selection;
    NSRef<NSWindow*> window;
    NSRef<SCCanvas*> canvas;

    Fixture() {
        SCSetScanWindowLink(&selection);
        window = NSRef<NSWindow*>::adopt(NSWindow::alloc()->initWithContentRect(
            NSMakeRect(0, 0, 800, 600), NSTitledWindowMask, NSBackingStoreBuffered, false));
        canvas = NSRef<SCCanvas*>::adopt(SCCanvas::alloc()->initWithFrame(NSMakeRect(0, 0, 800, 600)));
        canvas->setViewController(&controller);
        canvas->awakeFromNib();
        window->contentView()->addSubview(canvas);
        window->makeKeyAndOrderFront(nullptr);
        Spin(0.02);
    }
    ~Fixture() {
        window->orderOut(nullptr);
        SCSetScanWindowLink(nullptr);
    }
    void show(double w, double h, cv::Vec4f colour = {1, 1, 1, 1}) {
        NSRef<SCImage*> image =
            NSRef<SCImage*>::adopt(SCImage::createWithColor(colour, NSMakeRect(0, 0, w, h)));
        canvas->setScanImage(image);
    }
    QPoint at(NSPoint p) const { return QPoint(static_cast<int>(p.x), static_cast<int>(600 - p.y)); }
    void drag(NSPoint from, NSPoint to) {
        QWidget* w = canvas->cropView()->widget();
        QTest::mousePress(w, Qt::LeftButton, {}, at(from));
        QTest::mouseMove(w, at(to));
        QTest::mouseRelease(w, Qt::LeftButton, {}, at(to));
    }
};

// The scan window's part in a resize: the canvas is sized for zoom 2 again.
class Sizer : public NSObject {
    QV_OBJECT_CLASS(Sizer)
public:
    void adjustCanvasBounds() {
        NSSize s = scroll->frame().size;
        canvas->setFrameSize(NSMakeSize(2 * s.width, 2 * s.height));
    }
    SCScrollView* scroll = nullptr;
    NSView* canvas = nullptr;
};

const NSClass& Sizer::classObject() {
    static const NSClass c = NSClass::make<Sizer, NSObject>("ScrollTestSizer")
                                 .method<&Sizer::adjustCanvasBounds>("adjustCanvasBounds");
    return c;
}

// The fitting ratio is taken in single precision: a few millionths of a point off.
void ExpectRect(NSRect actual, NSRect expected) {
    EXPECT_NEAR(actual.origin.x, expected.origin.x, 1e-4);
    EXPECT_NEAR(actual.origin.y, expected.origin.y, 1e-4);
    EXPECT_NEAR(actual.size.width, expected.size.width, 1e-4);
    EXPECT_NEAR(actual.size.height, expected.size.height, 1e-4);
}

} // namespace

TEST(Canvas, ImagesAreFittedAndCentred) {
    Fixture f;
    struct Case {
        NSSize image;
        bool crop;
        NSRect expected;
    } cases[] = {
        {{400, 300}, false, {200, 150, 400, 300}}, {{400, 300}, true, {200, 150, 400, 300}},
        {{2000, 1000}, false, {0, 100, 800, 400}}, {{2000, 1000}, true, {100, 150, 600, 300}},
        {{1000, 2000}, false, {250, 0, 300, 600}}, {{800, 600}, false, {0, 0, 800, 600}},
    };
    for (const Case& c : cases) {
        f.show(c.image.width, c.image.height);
        if (c.crop) {
            f.canvas->beginImageCroping();
        } else {
            f.canvas->endImageCropping();
        }
        SCOPED_TRACE(testing::Message() << c.image.width << "x" << c.image.height << (c.crop ? " crop" : ""));
        ExpectRect(f.canvas->drawingRectForImageWithSize(c.image, f.canvas->bounds()), c.expected);
        if (c.crop) {
            ExpectRect(f.canvas->cropView()->imageRect(), c.expected);
        }
    }
    // Another crop option shows no marker.
    f.controller.option = 0;
    f.canvas->beginImageCroping();
    EXPECT_FALSE(f.canvas->isInCropMode());
    ExpectRect(f.canvas->cropRect(), NSMakeRect(0, 0, 0, 0));
}

TEST(Canvas, MarkerDraggedByAPersonGivesTheCropInImagePixels) {
    Fixture f;
    f.show(2000, 1000);
    f.canvas->beginImageCroping();
    ASSERT_NE(f.canvas->cropView(), nullptr);
    ExpectRect(f.canvas->cropView()->cropRect(), NSMakeRect(100, 150, 600, 300));
    f.drag({702, 300}, {402, 300}); // the right edge in by 300
    f.drag({250, 452}, {250, 302}); // the top edge down by 150
    ExpectRect(f.canvas->cropView()->cropRect(), NSMakeRect(100, 150, 300, 150));
    ExpectRect(f.canvas->cropRect(), NSMakeRect(0, 0, 1000, 500));
    ASSERT_FALSE(f.controller.applyReports.empty());
    EXPECT_TRUE(f.controller.applyReports.back()); // the rectangle differs from the image: Apply
    // A window resize moves the marker with the image (the canvas halves: the crop stays the same
    // part of the image).
    f.canvas->setFrame(NSMakeRect(0, 0, 400, 300));
    QImage ignored = f.canvas->widget()->grab().toImage(); // draws, which keeps the marker on the image
    ExpectRect(f.canvas->cropView()->imageRect(), NSMakeRect(50, 75, 300, 150));
}

TEST(Canvas, StraightenGridAtTheZoom) {
    Fixture f;
    f.show(400, 300);
    f.controller.zoom = 2;
    std::vector<SCCanvas::GridLine> lines = f.canvas->gridLinesForRect(NSMakeRect(200, 150, 400, 300));
    ASSERT_EQ(lines.size(), 14u);
    for (size_t k = 0; k < lines.size(); ++k) {
        int i = static_cast<int>(k / 2) + 1;
        EXPECT_DOUBLE_EQ(lines[k].width, i % 2 == 0 ? 0.75 : 0.2) << i;
    }
    // Inside the rectangle inset by 1: the middle horizontal line at 151 + 298 / 2.
    EXPECT_DOUBLE_EQ(lines[6].from.y, 300);
    EXPECT_DOUBLE_EQ(lines[6].from.x, 201);
    EXPECT_DOUBLE_EQ(lines[6].to.x, 599);

    // On screen at zoom 1: yellow over the white image on the middle line, grey background beside it.
    f.controller.zoom = 1;
    f.canvas->setIsInGridMode(true);
    QImage shot = f.canvas->widget()->grab().toImage();
    bool yellow = false;
    for (int row = 298; row <= 301; ++row) {
        QRgb p = shot.pixel(250, row);
        yellow = yellow || (qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) < 80);
    }
    EXPECT_TRUE(yellow);
    EXPECT_EQ(shot.pixel(260, 250), qRgb(255, 255, 255)); // between lines: the image
    EXPECT_NEAR(qRed(shot.pixel(100, 300)), 64, 1);       // the background grey 0.25
    f.canvas->resetStraightenSettings();
    EXPECT_FALSE(f.canvas->isInGridMode());
}

TEST(Canvas, HeldRatioCarriesOverToTheNextItem) {
    Fixture f;
    f.show(2000, 1000);
    NSRef<SCImageProcessingAttributes*> first =
        NSRef<SCImageProcessingAttributes*>::adopt(SCImageProcessingAttributes::alloc());
    NSRef<SCImageProcessingAttributes*> next =
        NSRef<SCImageProcessingAttributes*>::adopt(SCImageProcessingAttributes::alloc());
    f.selection.attributes = first;
    f.canvas->beginImageCroping();
    for (CFStringRef key : {CFSTR("cropAspectRatio"), CFSTR("constrainedToAspectRatio")}) {
        NSAddObserver(first, f.canvas, key, NSKeyValueObservingOptionNew, nullptr);
    }
    first->setCropAspectRatio(1.5f);
    first->setConstrainedToAspectRatio(true);
    EXPECT_EQ(f.canvas->aspectRatio(), 1.5);
    EXPECT_TRUE(f.canvas->shouldApplyAspectRatio());
    EXPECT_EQ(f.canvas->cropView()->aspectRatio(), 1.5f);
    EXPECT_TRUE(f.canvas->cropView()->applyAspectRatio());
    // The marker holds 3:2 on the 600 x 300 image: 450 x 300, centred.
    ExpectRect(f.canvas->cropView()->cropRect(), NSMakeRect(175, 150, 450, 300));
    NSRemoveAllObservationsBy(f.canvas);

    EXPECT_EQ(next->cropAspectRatio(), 0.0f);
    f.selection.attributes = next;
    f.canvas->observeValueForKeyPath(CFSTR("selectionIndexes"), nullptr, nullptr, nullptr);
    EXPECT_EQ(next->cropAspectRatio(), 1.5f);
    EXPECT_TRUE(next->constrainedToAspectRatio());
    // An empty selection clears the image and brings the default banner back.
    f.selection.attributes = NSRef<SCImageProcessingAttributes*>();
    f.canvas->observeValueForKeyPath(CFSTR("selectionIndexes"), nullptr, nullptr, nullptr);
    EXPECT_EQ(f.canvas->scanImage(), nullptr);
    EXPECT_TRUE(f.canvas->drawsScanMessage());
}

TEST(ScrollView, KeepsTheVisibleCentreInProportion) {
    NSPoint p = SCScrollView::scrollPointAfterBoundsChangedFrom(NSMakeRect(200, 0, 1000, 800),
                                                                NSMakeRect(0, 0, 500, 800));
    EXPECT_DOUBLE_EQ(p.x, 100); // the centre moves from 700 to 350
    EXPECT_DOUBLE_EQ(p.y, 0);

    // On widgets: a canvas twice the scroll view's size (zoom 2), scrolled right, then the window
    // narrows; the canvas is sized again for the zoom and the centre keeps its relative place.
    NSRef<NSWindow*> window = NSRef<NSWindow*>::adopt(NSWindow::alloc()->initWithContentRect(
        NSMakeRect(0, 0, 1000, 800), NSTitledWindowMask, NSBackingStoreBuffered, false));
    NSRef<SCScrollView*> scroll =
        NSRef<SCScrollView*>::adopt(SCScrollView::alloc()->initWithFrame(NSMakeRect(0, 0, 1000, 800)));
    NSRef<SCCanvas*> canvas =
        NSRef<SCCanvas*>::adopt(SCCanvas::alloc()->initWithFrame(NSMakeRect(0, 0, 2000, 1600)));
    scroll->setDocumentView(canvas);
    window->contentView()->addSubview(scroll);
    window->makeKeyAndOrderFront(nullptr);
    Spin(0.02);
    scroll->scrollToPoint(NSMakePoint(400, 300));
    NSRect before = scroll->clipBounds();
    double centreX = (before.origin.x + before.size.width / 2) / 2000;
    double centreY = (before.origin.y + before.size.height / 2) / 1600;
    NSRef<Sizer*> sizer = NSRef<Sizer*>::adopt(Sizer::alloc());
    sizer->scroll = scroll;
    sizer->canvas = canvas;
    scroll->setResizeDelegate(sizer);
    scroll->setFrameSize(NSMakeSize(500, 800));
    NSRect after = scroll->clipBounds();
    EXPECT_DOUBLE_EQ(canvas->frame().size.width, 1000);
    // The centre moves with the visible width, which the scroll bars make a little narrower than the
    // canvas's half: within one per cent.
    EXPECT_NEAR((after.origin.x + after.size.width / 2) / 1000, centreX, 0.01);
    EXPECT_NEAR((after.origin.y + after.size.height / 2) / 1600, centreY, 0.01);
    EXPECT_GT(after.origin.x, 150); // not thrown back to the left edge by the canvas's resize
    window->orderOut(nullptr);
}

TEST(CanvasPreview, BandsBuildThePreviewFromTheTop) {
    Fixture f;
    NSRef<SCCanvasAuxillaryView*> preview = NSRef<SCCanvasAuxillaryView*>::adopt(
        SCCanvasAuxillaryView::alloc()->initWithFrame(NSMakeRect(0, 0, 100, 100)));
    f.canvas->addSubview(preview);
    EXPECT_NEAR(preview->backgroundColor().red, 0.25, 1e-9); // the canvas's colour
    // A 200 x 400 scan in a 100 x 100 view is drawn into (25, 0, 50, 100): bands of 100 rows each
    // take 25 rows of the 50 x 100 preview, from the top down.
    preview->setSize(NSMakeSize(200, 400));
    EXPECT_TRUE(preview->displayImage().isNull());
    const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)};
    for (int band = 0; band < 4; ++band) {
        QImage b(200, 100, QImage::Format_ARGB32);
        b.fill(colours[band]);
        preview->setScanImage(b);
        const QImage& img = preview->displayImage();
        ASSERT_EQ(img.size(), QSize(50, 100));
        EXPECT_EQ(img.pixel(25, band * 25 + 12), colours[band]) << band;
        if (band < 3) {
            EXPECT_EQ(qAlpha(img.pixel(25, (band + 1) * 25 + 12)), 0) << "not yet received";
        }
    }
    // A whole page (format 1) replaces the preview from the bottom up.
    preview->setSize(NSMakeSize(200, 400));
    preview->setScanImageFormat(1);
    QImage page(20, 40, QImage::Format_ARGB32);
    page.fill(qRgb(0, 0, 0));
    preview->setScanImage(page);
    EXPECT_EQ(preview->displayImage().pixel(25, 5), qRgb(0, 0, 0));
    EXPECT_EQ(preview->displayImage().pixel(25, 95), qRgb(0, 0, 0));
    // A natural-size image is drawn as it is, only when smaller in both directions.
    ExpectRect(preview->drawingRectForImageWithSize(NSMakeSize(60, 60), preview->bounds()),
               NSMakeRect(20, 20, 60, 60));
    ExpectRect(preview->drawingRectForImageWithSize(NSMakeSize(100, 60), preview->bounds()),
               NSMakeRect(0, 20, 100, 60));
    preview->removeFromSuperview();
    EXPECT_TRUE(preview->displayImage().isNull());
}
