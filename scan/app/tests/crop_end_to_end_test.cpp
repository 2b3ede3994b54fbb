// A crop made by a person on the canvas, rendered at full resolution: a whole-page item of a 600-dpi
// scan is shown at 300 dpi, its marker dragged with the pointer, and the render for saving equals
// ImageMagick's -crop of the page file at 600 dpi, pixel for pixel.

#include "appkit_test_util.h"

#include <scandesk/SCCanvas.h>
#include <scandesk/SCGraphicsPipeline.h>
#include <scandesk/SCImageProperties.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace appkit_test;

namespace {

class Controller : public SCCanvasController {
public:
    int cropOption() override { return 1; }
    double zoomFactor() override { return 1; }
};

void Shell(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

} // namespace

TEST(CropEndToEnd, MarkerCropOfTheDisplayImageIsTheSameCropOfTheFullPage) {
    char tmpl[] = "/tmp/scandesk-crop-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::string page = dir + "/page.png", display = dir + "/display.png";
    // A 600-dpi page of 1700 x 2200 pixels, every pixel different from its neighbours, and its
    // 300-dpi display copy.
    Shell(std::string(QV_CONVERT) +
          " -size 1700x2200 -seed 11 plasma:fractal -seed 12 +noise Random -depth 8 "
          "-units PixelsPerInch -density 600 " +
          page);
    Shell(std::string(QV_CONVERT) + " " + page + " -resize 850x1100! -units PixelsPerInch -density 300 " +
          display);

    NSRef<CFURLRef> url = NSRef<CFURLRef>::adopt(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(page.c_str()), static_cast<CFIndex>(page.size()), false));
    NSRef<SCImageProperties*> properties =
        NSRef<SCImageProperties*>::adopt(SCImageProperties::alloc()->initWithFilePath(url));
    EXPECT_EQ(qv::cf::UTF8(properties->resolution()), "600 PPI");
    // Showing the item gives its properties the size now displayed (the window does it on each
    // change of the displayed image), and with it the factors to full resolution.
    properties->updatedCropSize(NSMakeSize(850, 1100), CFSTR("png"));
    ASSERT_FLOAT_EQ(properties->resizeHFactor(), 2.0f);
    NSRef<SCImage*> shown = NSRef<SCImage*>::adopt(SCImage::createWithContentsOfFile(display));
    NSRef<SCImage*> full = NSRef<SCImage*>::adopt(SCImage::createWithContentsOfFile(page));
    ASSERT_TRUE(shown && full);

    Controller controller;
    NSRef<NSWindow*> window = NSRef<NSWindow*>::adopt(NSWindow::alloc()->initWithContentRect(
        NSMakeRect(0, 0, 800, 600), NSTitledWindowMask, NSBackingStoreBuffered, false));
    NSRef<SCCanvas*> canvas =
        NSRef<SCCanvas*>::adopt(SCCanvas::alloc()->initWithFrame(NSMakeRect(0, 0, 800, 600)));
    canvas->setViewController(&controller);
    window->contentView()->addSubview(canvas);
    window->makeKeyAndOrderFront(nullptr);
    canvas->setScanImage(shown);
    canvas->beginImageCroping();
    Spin(0.02);
    // The person drags the right edge 100 points in and the bottom edge 120 points up.
    SCCropView* marker = canvas->cropView();
    NSRect c = marker->cropRect();
    QWidget* w = marker->widget();
    auto at = [&](double x, double y) {
        return QPoint(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(600 - y)));
    };
    QPoint right = at(NSMaxX(c) + 1, c.origin.y + c.size.height / 2);
    QTest::mousePress(w, Qt::LeftButton, {}, right);
    QTest::mouseMove(w, right - QPoint(100, 0));
    QTest::mouseRelease(w, Qt::LeftButton, {}, right - QPoint(100, 0));
    QPoint bottom = at(c.origin.x + 60, c.origin.y - 1);
    QTest::mousePress(w, Qt::LeftButton, {}, bottom);
    QTest::mouseMove(w, bottom - QPoint(0, 120));
    QTest::mouseRelease(w, Qt::LeftButton, {}, bottom - QPoint(0, 120));
    NSRect inDisplay = canvas->cropRect();
    ASSERT_GT(inDisplay.size.width, 100);
    ASSERT_LT(inDisplay.size.width, 850 - 100);
    ASSERT_LT(inDisplay.size.height, 1100 - 100);

    // The crop command records it; the save render takes the full-resolution page.
    NSRef<SCImageEditingAttributes*> editing =
        NSRef<SCImageEditingAttributes*>::adopt(SCImageEditingAttributes::alloc());
    editing->setCropRectangle(inDisplay);
    SCRenderRequest request;
    request.inputImage = full;
    request.editing = editing;
    request.properties = properties;
    request.isSaving = true;
    NSRef<SCImage*> saved = SCGraphicsPipeline::defaultGraphicsPipeline().process(request);
    ASSERT_TRUE(saved);
    cv::Mat out = saved->bgra8();

    // The rectangle in 600-dpi pixels: the display rectangle's whole-number origin, doubled, kept on
    // the page, its edges rounded, rows counted from the top for ImageMagick.
    double x = std::ceil(static_cast<float>(inDisplay.origin.x)) * 2;
    double y = std::ceil(static_cast<float>(inDisplay.origin.y)) * 2;
    double xEnd = std::min(x + inDisplay.size.width * 2, 1700.0);
    double top = std::min(y + inDisplay.size.height * 2, 2200.0);
    long c0 = std::lround(x), c1 = std::lround(xEnd);
    long r0 = std::lround(2200 - top), r1 = std::lround(2200 - y);
    std::printf("display crop (%.2f, %.2f, %.2f, %.2f) -> %ldx%ld+%ld+%ld at 600 dpi\n", inDisplay.origin.x,
                inDisplay.origin.y, inDisplay.size.width, inDisplay.size.height, c1 - c0, r1 - r0, c0, r0);
    ASSERT_EQ(out.cols, c1 - c0);
    ASSERT_EQ(out.rows, r1 - r0);
    EXPECT_NEAR(out.cols, 2 * inDisplay.size.width, 2);
    std::string cut = dir + "/cut.png";
    Shell(std::string(QV_CONVERT) + " " + page + " -crop " + std::to_string(c1 - c0) + "x" +
          std::to_string(r1 - r0) + "+" + std::to_string(c0) + "+" + std::to_string(r0) + " +repage " + cut);
    cv::Mat peer = cv::imread(cut, cv::IMREAD_COLOR);
    ASSERT_EQ(peer.size(), out.size());
    cv::Mat bgr;
    cv::cvtColor(out, bgr, cv::COLOR_BGRA2BGR);
    EXPECT_EQ(cv::norm(bgr, peer, cv::NORM_INF), 0) << "the render differs from ImageMagick's crop";
    window->orderOut(nullptr);
    Shell("rm -rf " + dir);
}
