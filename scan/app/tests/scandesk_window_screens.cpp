// The scan window itself on a real display, one picture per editing mode entered through its Image
// menu, then the save panel, for a person to look at (run under Xvfb:
// xvfb-run -s "-screen 0 1280x800x24" scandesk_window_screens FOLDER).

#include <appkit/AppKit.h>
#include <foundation/NSDate.h>
#include <scandesk/SCImages.h>
#include <scandesk/SCScanWindowController.h>

#include "plain_window_parts.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Keeps handling events while it waits, so that the window can lay itself out and paint.
void Spin(double seconds) {
    NSRunLoop::currentRunLoop()->runUntilDate(NSDate::dateWithTimeIntervalSinceNow(seconds));
}

// Saves the whole screen, which also catches the save panel when it is a window of its own. A
// failure is printed and the run goes on with the next picture.
bool Shoot(const std::string& path) {
    Spin(0.3);
    QScreen* screen = QGuiApplication::primaryScreen();
    bool ok = screen != nullptr && screen->grabWindow(0).save(QString::fromStdString(path), "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.c_str());
    return ok;
}

// Taking a float parameter matters: a call such as Float(6) converts the integer first, so the
// four bytes read match the number type.
NSRef<CFNumberRef> Float(float v) {
    return NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberFloat32Type, &v));
}

} // namespace

int main(int argc, char** argv) {
    std::string folder = argc > 1 ? argv[1] : ".";
    // Items of the run's own: a landscape photo and a document page.
    std::string items = folder + "/items";
    // Also creates the output folder itself when it is not there yet. It has to run before the
    // pictures are written, because imwrite does not make directories.
    std::system(("mkdir -p '" + items + "'").c_str());
    cv::Mat photo(800, 1200, CV_8UC3);
    for (int y = 0; y < photo.rows; ++y) {
        photo.row(y).setTo(cv::Vec3b(static_cast<uchar>(235 - y / 8), static_cast<uchar>(190 - y / 10), 120));
    }
    cv::circle(photo, {950, 180}, 80, cv::Scalar(60, 210, 250), cv::FILLED);
    cv::rectangle(photo, {300, 380}, {620, 600}, cv::Scalar(70, 90, 170), cv::FILLED);
    cv::Mat page(1100, 850, CV_8UC3, cv::Scalar(250, 250, 250));
    // Twenty bars stand for lines of text, 20 high and 45 apart. The last runs from y 975 to 995,
    // inside the 1100 rows, and the right ends cycle through 760, 670 and 580.
    for (int line = 0; line < 20; ++line) {
        cv::rectangle(page, {90, 120 + line * 45}, {760 - (line % 3) * 90, 140 + line * 45},
                      cv::Scalar(40, 40, 40), cv::FILLED);
    }
    cv::imwrite(items + "/photo.png", photo);
    cv::imwrite(items + "/page.png", page);

    NSApplication::sharedApplication();
    // The images and the window's parts are put in place before the controller is created and
    // loads its window.
    SCRegisterWindowImages();
    InstallPlainWindowParts();
    NSRef<SCScanWindowController*> wc =
        NSRef<SCScanWindowController*>::adopt(SCScanWindowController::alloc()->init());
    wc->loadWindow();
    // Fills the 1280 by 800 display named in the run command, so the pictures hold the window and
    // no empty desktop.
    wc->window()->setFrame(NSMakeRect(0, 0, 1280, 800), true);
    wc->window()->makeKeyAndOrderFront(nullptr);
    NSRef<CFMutableArrayRef> paths =
        NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    for (const char* name : {"photo.png", "page.png"}) {
        std::string p = items + "/" + name;
        // The array is created with kCFTypeArrayCallBacks and so retains each string; the
        // temporary reference may let go at the end of the statement.
        CFArrayAppendValue(paths, NSRef<CFStringRef>::adopt(
                                      CFStringCreateWithCString(nullptr, p.c_str(), kCFStringEncodingUTF8))
                                      .get());
    }
    wc->openScanDocuments(paths);
    // Index 0 is the caption row, so 1 selects the first item.
    wc->scannedImageListController()->setSelectionIndex(1);
    Shoot(folder + "/window.png");

    wc->cropMenuItemClicked(nullptr);
    Shoot(folder + "/window-crop.png");
    wc->straightenMenuItemClicked(nullptr);
    // The angle is set on the selected document's own attributes, as no slider is moved in this
    // run.
    wc->selectedScanDocument()->imageEditingAttributes()->setStraightenAngle(Float(6));
    Shoot(folder + "/window-straighten.png");
    wc->adjustMenuItemClicked(nullptr);
    wc->selectedScanDocument()->imageProcessingAttributes()->setExposureValue(Float(0.6f));
    Shoot(folder + "/window-adjust.png");
    wc->itemInfoMenuItemClicked(nullptr);
    Shoot(folder + "/window-info.png");
    wc->saveAs(nullptr);
    Shoot(folder + "/window-save.png");
    // The panel is cancelled only when there is one, so a run in which it did not open still
    // reaches the end.
    if (NSSavePanel* panel = wc->savePrintController()->savePanel()) {
        panel->cancel(nullptr);
    }
    wc->window()->orderOut(nullptr);
    // _Exit runs no destructors or exit handlers and does not flush stdio. Without this flush the
    // lines printed by Shoot could be lost when the output goes to a pipe or a file.
    std::fflush(stdout);
    std::_Exit(0);
}
