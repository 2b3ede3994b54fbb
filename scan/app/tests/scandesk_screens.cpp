// The editing views on a real display, one picture per editing mode, for a person to look at (run
// under Xvfb: xvfb-run -s "-screen 0 1280x800x24" scandesk_screens FOLDER).

#include <appkit/AppKit.h>
#include <foundation/NSDate.h>
#include <scandesk/SCCanvas.h>
#include <scandesk/SCColorAdjustWindowController.h>
#include <scandesk/SCCropSettingsController.h>
#include <scandesk/SCEditingHost.h>
#include <scandesk/SCExtractController.h>
#include <scandesk/SCGraphicsPipeline.h>
#include <scandesk/SCRightSideBarPaneController.h>
#include <scandesk/SCScanWindowLink.h>
#include <scandesk/SCStraightenController.h>

#include <opencv2/imgproc.hpp>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <cstdio>
#include <string>

namespace {

// Runs the run loop for the given number of seconds instead of sleeping, so queued events, timers
// and repaints are handled during the wait. A plain sleep would leave the display as it was.
void Spin(double seconds) {
    NSRunLoop::currentRunLoop()->runUntilDate(NSDate::dateWithTimeIntervalSinceNow(seconds));
}

// Lets pending drawing finish, then saves what the display shows as a PNG. The callers go on
// whatever it returns, so the printed line is what tells a person that a picture is missing.
bool Shoot(const std::string& path) {
    Spin(0.3);
    QScreen* screen = QGuiApplication::primaryScreen();
    // Window id 0 asks Qt for the whole screen, so title bars and side panes are in the picture
    // too. The null test has to stay first, because the grab is made through the screen pointer.
    bool ok = screen != nullptr && screen->grabWindow(0).save(QString::fromStdString(path), "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.c_str());
    return ok;
}

// A picture with something to crop and straighten: sky, sun, a house, a tilted horizon.
NSRef<SCImage*> Picture() {
    // A Mat takes rows before columns, so this is 1200 wide and 800 high, while the points below
    // are x before y.
    cv::Mat m(800, 1200, CV_8UC3);
    for (int y = 0; y < m.rows; ++y) {
        // The channels are in OpenCV's usual order of blue, green, red. From row 0 to row 799 blue
        // falls from 235 to 136 and green from 190 to 111, so neither subtraction wraps around in
        // a uchar.
        cv::Vec3b sky(static_cast<uchar>(235 - y / 8), static_cast<uchar>(190 - y / 10),
                      static_cast<uchar>(120));
        m.row(y).setTo(sky);
    }
    // The upper edge climbs 60 pixels over a width of 1200, a tilt of just under 3 degrees. Points
    // at x 1200 and y 800 lie one past the last pixel, and fillPoly clips them.
    std::vector<cv::Point> ground = {{0, 560}, {1200, 500}, {1200, 800}, {0, 800}};
    cv::fillPoly(m, std::vector<std::vector<cv::Point>>{ground}, cv::Scalar(60, 140, 70));
    cv::circle(m, {950, 180}, 80, cv::Scalar(60, 210, 250), cv::FILLED);
    // The order of drawing matters: the wall covers the ground behind it, the roof overlaps the
    // top of the wall, and the door comes last because it lies inside the wall.
    cv::rectangle(m, {300, 380}, {620, 600}, cv::Scalar(70, 90, 170), cv::FILLED);
    std::vector<cv::Point> roof = {{270, 390}, {460, 250}, {650, 390}};
    cv::fillPoly(m, std::vector<std::vector<cv::Point>>{roof}, cv::Scalar(40, 40, 120));
    cv::rectangle(m, {420, 480}, {500, 600}, cv::Scalar(40, 60, 90), cv::FILLED);
    return NSRef<SCImage*>::adopt(SCImage::createWithMat(m));
}

// The scan window's part: renders the item again after each edit and answers the canvas.
class Window : public NSObject,
               public SCCanvasController,
               public SCEditingHost,
               public SCScanWindowLink,
               public NSKeyValueObserver {
    QV_OBJECT_CLASS(Window)
public:
    int cropOption() override { return 1; }
    double zoomFactor() override { return 1; }
    SCColor canvasBkgColor() override { return SCColor::grey(0.35); }
    NSUndoManager* editingUndoManager() override { return undo; }
    NSUInteger selectedItemCount() override { return 1; }
    // Answers for the single item whatever index is asked for. The extent is that of the source
    // picture, so it stays 1200 by 800 while edits change what the canvas shows.
    bool selectedItem(NSUInteger, SCSelectedItemFacts& f) override {
        f.extent = source->extent().size;
        // A CFSTR constant is not owned by the caller, so it goes through the plain constructor
        // and not through adopt, which this program uses for results of alloc and Create calls.
        f.resolution = NSRef<CFStringRef>(CFSTR("300 PPI"));
        f.scanType = scanType;
        f.processingAttributes = processing;
        f.imageProperties = properties;
        return true;
    }
    // Object 0 is the caption row, as side_bar_test.cpp notes, so index 1 with 4 arranged objects
    // reads as item 1 of 3.
    NSUInteger selectionIndex() override { return 1; }
    NSUInteger arrangedObjectCount() override { return 4; }
    // Both attribute objects report here. The key path is ignored, because a change to either one
    // needs the same full render.
    void observeValueForKeyPath(CFStringRef, id, CFDictionaryRef, void*) override { render(); }
    // Starts from the untouched source on each call, so an edit replaces the earlier result and
    // does not pile up on it. The canvas pointer must be set before the first call.
    void render() {
        SCRenderRequest r;
        r.inputImage = source;
        r.editing = editing;
        r.processing = processing;
        r.properties = properties;
        NSRef<SCImage*> out = SCGraphicsPipeline::defaultGraphicsPipeline().process(r);
        canvas->setScanImage(out);
    }

    // The controllers reach this manager through editingUndoManager(), and main uses the same one
    // to take a step back.
    NSRef<NSUndoManager*> undo = NSRef<NSUndoManager*>::adopt(NSUndoManager::alloc());
    NSRef<SCImage*> source;
    NSRef<SCImageEditingAttributes*> editing =
        NSRef<SCImageEditingAttributes*>::adopt(SCImageEditingAttributes::alloc());
    NSRef<SCImageProcessingAttributes*> processing =
        NSRef<SCImageProcessingAttributes*>::adopt(SCImageProcessingAttributes::alloc());
    NSRef<SCImageProperties*> properties = NSRef<SCImageProperties*>::adopt(SCImageProperties::alloc());
    // Not owned here: main keeps the canvas alive through its own reference.
    SCCanvas* canvas = nullptr;
    // Type 3 is the scan type for which the edit pane carries the background box, so the last
    // editing picture depends on it.
    int scanType = 3;
};

const NSClass& Window::classObject() {
    // Built on the first call and shared by later ones, since a function's static is initialised
    // once.
    static const NSClass c = NSClass::make<Window, NSObject>("ScreensWindow");
    return c;
}

} // namespace

int main(int argc, char** argv) {
    // The folder has to exist already: saving a picture does not create directories, and nothing
    // here does so.
    std::string folder = argc > 1 ? argv[1] : ".";
    // Comes before any window or picture, since Qt needs an application object for widgets and
    // screen grabs.
    NSApplication::sharedApplication();
    NSRef<Window*> controller = NSRef<Window*>::adopt(Window::alloc());
    // The host and the link are registered before the side bar and the tool controllers are first
    // used, as those ask them for the undo manager and the selected item.
    SCSetEditingHost(controller);
    SCSetScanWindowLink(controller);
    controller->source = Picture();

    NSWindow* window = NSWindow::alloc()->initWithContentRect(
        NSMakeRect(40, 40, 1160, 720), NSTitledWindowMask, NSBackingStoreBuffered, false);
    window->setTitle(CFSTR("Scan"));
    NSRef<NSView*> scan = NSRef<NSView*>::adopt(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 1160, 720)));
    NSRef<SCCanvas*> canvas =
        NSRef<SCCanvas*>::adopt(SCCanvas::alloc()->initWithFrame(NSMakeRect(0, 0, 1160, 720)));
    canvas->setViewController(controller);
    // Called by hand because the canvas is built in code and no nib is loaded that would send it.
    canvas->awakeFromNib();
    controller->canvas = canvas;
    scan->addSubview(canvas);
    window->contentView()->addSubview(scan);
    // After these two registrations a change to the attributes renders by itself through
    // observeValueForKeyPath. The canvas pointer is set above because such a change leads straight
    // to render().
    NSAddObserver(controller->editing, controller, CFSTR("editingAttributesDidChange"),
                  NSKeyValueObservingOptionNew, nullptr);
    NSAddObserver(controller->processing, controller, CFSTR("attributesDidChange"),
                  NSKeyValueObservingOptionNew, nullptr);
    // Nothing has changed yet, so no observer would fire; without this call the canvas would have
    // no picture.
    controller->render();
    window->makeKeyAndOrderFront(nullptr);

    NSRef<SCRightSideBarPaneController*> bar =
        NSRef<SCRightSideBarPaneController*>::adopt(SCRightSideBarPaneController::alloc()->init());
    bar->setScanView(scan);
    bar->toggleEditPane(nullptr);
    // Opening the pane narrows the scan view, by 266 points in side_bar_test.cpp, which would
    // leave 894 of the 1160 here. The canvas is sized to match so that it does not run on under
    // the pane.
    canvas->setFrameSize(scan->frame().size);
    SCSideBarEditController* edit = bar->editController();
    Spin(0.3);

    // Crop: the marker on the image, its right and top edges dragged in, held while the grid shows.
    SCCropSettingsController* crop = SCCropSettingsController::defaultCropSettingsController();
    crop->initProperties();
    crop->setCurrentImageSize(controller->source->extent().size);
    crop->setImageProcessingAttributes(controller->processing);
    edit->startAnimationForView(edit->cropBox());
    canvas->beginImageCroping();
    Spin(0.2);
    QWidget* marker = canvas->cropView()->widget();
    // Read once, before the first drag. Both grab points below are worked out from this rectangle.
    NSRect c = canvas->cropView()->cropRect();
    int h = marker->height();
    // The crop rectangle measures y upwards from the bottom and Qt measures it downwards from the
    // top, hence the subtraction from h. With h 700 and a rectangle from y 100 to 600, the middle
    // at 350 stays at 350. The 2 added to x grabs just outside the edge.
    QPoint right(static_cast<int>(NSMaxX(c)) + 2, h - static_cast<int>(c.origin.y + c.size.height / 2));
    QTest::mousePress(marker, Qt::LeftButton, {}, right);
    QTest::mouseMove(marker, right - QPoint(160, 0));
    QTest::mouseRelease(marker, Qt::LeftButton, {}, right - QPoint(160, 0));
    // Two pixels above the top edge; with h 700 and a top at 600 that is y 98 in Qt's terms. The
    // point lies 200 in from the left rather than at the middle, because the first drag has just
    // moved the right edge 160 to the left.
    QPoint top(static_cast<int>(c.origin.x + 200), h - static_cast<int>(NSMaxY(c)) - 2);
    QTest::mousePress(marker, Qt::LeftButton, {}, top);
    QTest::mouseMove(marker, top + QPoint(0, 90));
    Shoot(folder + "/crop.png");
    // Releasing before the picture would end the drag, and the grid with it.
    QTest::mouseRelease(marker, Qt::LeftButton, {}, top + QPoint(0, 90));
    // The custom size with its fields.
    crop->cropRectSelector()->selectItemWithTag(SCCropSizeCustom);
    // Choosing a menu item from code does not send the control's action, so the handler is called
    // directly.
    crop->changeAspectRatio(nullptr);
    crop->customWidth()->setStringValue(CFSTR("16"));
    crop->customHeight()->setStringValue(CFSTR("9"));
    Shoot(folder + "/crop-custom.png");
    crop->selectOriginalCropImageSize();
    canvas->endImageCropping();

    // Straighten: the grid over the image turned by 6 degrees, scaled to fit.
    SCStraightenController* straighten = SCStraightenController::defaultStraightenController();
    straighten->setImageEditingAttributes(controller->editing);
    edit->startAnimationForView(edit->straightenBox());
    canvas->setIsInGridMode(true);
    float angle = 6;
    // The number type makes CFNumberCreate read four bytes from the pointer, so the variable must
    // be a float and not a double.
    NSRef<CFNumberRef> a = NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberFloat32Type, &angle));
    // Set on the attributes and not through the slider; the observer renders the turned image
    // before the picture is taken.
    controller->editing->setStraightenAngle(a);
    Shoot(folder + "/straighten.png");
    canvas->resetStraightenSettings();
    // Takes back the last recorded editing step through the window's own undo manager, before the
    // colour mode is shown.
    controller->undo->undo();

    // Colour: warmer, brighter and more saturated.
    SCColorAdjustWindowController* adjust = SCColorAdjustWindowController::defaultColorAdjustController();
    adjust->setImageAttributes(controller->processing);
    edit->startAnimationForView(edit->adjustBox());
    // The values lie inside the pane's sliders: side_bar_test.cpp finds exposure starting at -2.5
    // with steps of 0.05, a hundredth of the range, and temperature ending at 8000.
    float ev = 0.6f, sat = 1.5f, temp = 7200;
    controller->processing->setExposureValue(
        NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberFloat32Type, &ev)));
    controller->processing->setSaturationValue(
        NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberFloat32Type, &sat)));
    controller->processing->setTempratureValue(
        NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberFloat32Type, &temp)));
    Shoot(folder + "/adjust.png");
    adjust->endColorAdjust();

    // Remove background: the box of an item scanned as an object, open.
    SCExtractController* extract = SCExtractController::defaultExtractController();
    extract->setImageAttributes(controller->processing);
    // Must come before the box is opened: whether the pane holds the box at all depends on the
    // scan type of the selected item.
    edit->performCheckForExtractView();
    edit->startAnimationForView(edit->extractBox());
    Shoot(folder + "/background.png");

    // The info pane.
    bar->toggleInfoPane(nullptr);
    // The info pane has taken the edit pane's place by now, since the side bar shows one of them
    // at a time.
    Shoot(folder + "/info.png");
    return 0;
}
