// A crop made by a person and saved, in the scan window: a whole-page item of a 600-dpi scan is shown
// at 300 dpi, its marker dragged on the canvas, the crop pane's Apply clicked, and the item saved as
// PNG through the save panel. The file on disk equals ImageMagick's -crop of the page file at 600
// dpi, pixel for pixel, and says 600 dpi.

#include "plain_window_parts.h"
#include "save_print_support.h"

#include <opencv2/core.hpp>

#include <scandesk/SCCropSettingsController.h>
#include <scandesk/SCImages.h>
#include <scandesk/SCScanWindowController.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>

using namespace appkit_test;
using namespace save_test;

namespace {

void Shell(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

} // namespace

TEST(CropSaveEndToEnd, AMarkerCropAppliedAndSavedAsPNGIsImageMagicksCropOfThePage) {
    std::string root = PrivateHome("scandesk-crop-save");
    // OpenCV's own worker pool (under the renders) is not instrumented; the output manager's thread is
    // what is under test.
    cv::setNumThreads(0);
    SCRegisterWindowImages();
    InstallPlainWindowParts();
    // A 600-dpi page of 1700 x 2200 pixels, every pixel different from its neighbours.
    std::string page = root + "/page.png", out = root + "/out";
    Shell(std::string(QV_CONVERT) +
          " -size 1700x2200 -seed 11 plasma:fractal -seed 12 +noise Random -depth 8 "
          "-units PixelsPerInch -density 600 " +
          page);

    NSRef<SCScanWindowController*> wc =
        NSRef<SCScanWindowController*>::adopt(SCScanWindowController::alloc()->init());
    wc->loadWindow();
    wc->window()->makeKeyAndOrderFront(nullptr);
    NSRef<CFMutableArrayRef> paths =
        NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    CFArrayAppendValue(paths, S(page).get());
    wc->openScanDocuments(paths);
    ASSERT_EQ(CFArrayGetCount(wc->scanDocuments()), 1);
    SCScanDocument* item = wc->selectedScanDocument();
    ASSERT_NE(item, nullptr);
    ASSERT_NE(item->imageProperties(), nullptr);
    EXPECT_EQ(U(item->imageProperties()->resolution()), "600 PPI");
    SCCanvas* canvas = wc->canvasView();
    ASSERT_NE(canvas->scanImage(), nullptr);
    NSSize shown = canvas->scanImage()->extent().size;
    EXPECT_EQ(shown.width, 850) << "shown at 300 dpi";
    EXPECT_EQ(shown.height, 1100);

    // The Image menu's crop, then the person drags the marker's right edge 100 points in, its left
    // edge 40 points in, its bottom edge 120 points up and its top edge 30 points down.
    wc->cropMenuItemClicked(nullptr);
    ASSERT_TRUE(wc->isCorppingOn());
    ASSERT_TRUE(canvas->isInCropMode());
    Spin(0.05);
    SCCropView* marker = canvas->cropView();
    QWidget* w = marker->widget();
    ASSERT_NE(w, nullptr);
    NSRect before = canvas->cropRect();
    // From a point of view coordinates (origin at the bottom) by the delta in widget points.
    auto drag = [&](NSPoint from, QPoint delta) {
        QPoint p(static_cast<int>(std::lround(from.x)), static_cast<int>(std::lround(w->height() - from.y)));
        QTest::mousePress(w, Qt::LeftButton, {}, p);
        QTest::mouseMove(w, p + delta);
        QTest::mouseRelease(w, Qt::LeftButton, {}, p + delta);
    };
    NSRect c = marker->cropRect();
    drag(NSMakePoint(NSMaxX(c) + 1, c.origin.y + c.size.height / 2), QPoint(-100, 0));
    c = marker->cropRect();
    drag(NSMakePoint(c.origin.x - 1, c.origin.y + c.size.height / 2), QPoint(40, 0));
    c = marker->cropRect();
    drag(NSMakePoint(c.origin.x + 60, c.origin.y - 1), QPoint(0, -120));
    c = marker->cropRect();
    drag(NSMakePoint(c.origin.x + 60, NSMaxY(c) + 1), QPoint(0, 30));
    NSRect dragged = canvas->cropRect();
    ASSERT_GT(dragged.origin.x, before.origin.x + 20) << "the drag moved the left edge";
    ASSERT_GT(dragged.origin.y, before.origin.y + 20) << "the drag moved the bottom edge";
    ASSERT_LT(NSMaxX(dragged), NSMaxX(before) - 20) << "the drag moved the right edge";
    ASSERT_LT(NSMaxY(dragged), NSMaxY(before) - 20) << "the drag moved the top edge";

    // The crop pane's Apply records the rectangle on the item.
    NSButton* apply = SCCropSettingsController::defaultCropSettingsController()->applyButton();
    ASSERT_NE(apply, nullptr);
    ASSERT_TRUE(RunUntil([&] { return apply->widget() != nullptr && apply->widget()->isVisible(); }));
    ASSERT_TRUE(apply->isEnabled());
    wc->setDocumentEdited(false);
    Click(apply);
    EXPECT_TRUE(wc->isDocumentEdited());
    NSRect r = item->imageEditingAttributes()->cropRectangle();
    // What the pointer made, its origin made whole once the item is shown cropped.
    EXPECT_EQ(r.origin.x, std::ceil(static_cast<float>(dragged.origin.x)));
    EXPECT_EQ(r.origin.y, std::ceil(static_cast<float>(dragged.origin.y)));
    EXPECT_EQ(r.size.width, dragged.size.width);
    EXPECT_EQ(r.size.height, dragged.size.height);

    // Saved as PNG through the panel.
    wc->saveAs(nullptr);
    NSSavePanel* panel = wc->savePrintController()->savePanel();
    ASSERT_NE(panel, nullptr) << "no save panel";
    NSPopUpButton* formats = wc->savePrintController()->outputManager()->typeButton();
    ASSERT_NE(formats->itemWithTitle(CFSTR("PNG")), nullptr);
    formats->selectItemWithTitle(CFSTR("PNG"));
    wc->savePrintController()->outputManager()->formatChosen(NSId(formats));
    panel->directoryField()->setStringValue(S(out));
    panel->nameField()->setStringValue(CFSTR("cut"));
    ASSERT_TRUE(RunUntil(
        [&] { return panel->okButton()->widget() != nullptr && panel->okButton()->widget()->isVisible(); }));
    Click(panel->okButton());
    ASSERT_TRUE(RunUntil([&] { return wc->didSaveEnd(); }, 30));
    EXPECT_FALSE(wc->isDocumentEdited()) << "the save succeeded";
    std::string saved = out + "/cut.png";
    ASSERT_TRUE(Exists(saved));

    // The rectangle in 600-dpi pixels, written out again: the display rectangle's whole-number
    // origin, doubled, kept on the page, its edges rounded, rows counted from the top for ImageMagick.
    NSRect d = dragged;
    double x = std::ceil(static_cast<float>(d.origin.x)) * 2;
    double y = std::ceil(static_cast<float>(d.origin.y)) * 2;
    double xEnd = std::min(x + d.size.width * 2, 1700.0);
    double top = std::min(y + d.size.height * 2, 2200.0);
    long c0 = std::lround(x), c1 = std::lround(xEnd);
    long r0 = std::lround(2200 - top), r1 = std::lround(2200 - y);
    std::string geometry = std::to_string(c1 - c0) + "x" + std::to_string(r1 - r0) + "+" +
                           std::to_string(c0) + "+" + std::to_string(r0);
    std::printf("dragged crop (%.2f, %.2f, %.2f, %.2f) -> %s at 600 dpi\n", d.origin.x, d.origin.y,
                d.size.width, d.size.height, geometry.c_str());
    EXPECT_NEAR(c1 - c0, 2 * d.size.width, 2);
    std::string cut = root + "/peer.png";
    Shell(std::string(QV_CONVERT) + " " + Q(page) + " -crop " + geometry + " +repage " + Q(cut));
    EXPECT_EQ(Output(std::string(QV_CONVERT) + " " + Q(saved) + " -format '%wx%h' info:"),
              std::to_string(c1 - c0) + "x" + std::to_string(r1 - r0));
    // ImageMagick reads both files from disk.
    EXPECT_EQ(Output("compare -metric AE " + Q(cut) + " " + Q(saved) + " null: 2>&1"), "0")
        << "the saved file differs from ImageMagick's crop";
    // 600 dpi: 23622 pixels a metre.
    EXPECT_EQ(Output(std::string(QV_EXIFTOOL) + " -s3 -PixelsPerUnitX -PixelsPerUnitY -PixelUnits " +
                     Q(saved) + " | tr '\\n' ' '"),
              "23622 23622 meters ");
    EXPECT_EQ(
        Output(std::string(QV_CONVERT) + " " + Q(saved) + " -units PixelsPerInch -format '%x %y' info:"),
        "600 600");

    wc->window()->orderOut(nullptr);
    std::system(("rm -rf " + Q(root)).c_str());
}
