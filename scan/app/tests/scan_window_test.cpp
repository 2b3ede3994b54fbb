// The scan window controller with its editing modes and its saving part: the Image menu's commands
// run the tools on the selected item one at a time, a colour change marks the window edited, and a
// quit whose save cannot read an item keeps the window edited, the items and their files.

#include "plain_window_parts.h"
#include "save_print_support.h"

#include <opencv2/core.hpp>

#include <scandesk/SCColorAdjustWindowController.h>
#include <scandesk/SCImages.h>
#include <scandesk/SCScanWindowController.h>

#include <opencv2/imgcodecs.hpp>

using namespace appkit_test;
using namespace save_test;

namespace {

std::string gRoot;

class ScanWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gRoot = PrivateHome("scandesk-window");
        // OpenCV's own worker pool (under the renders) is not instrumented; the output manager's thread
        // is what is under test.
        cv::setNumThreads(0);
        SCRegisterWindowImages();
        InstallPlainWindowParts();
    }
    static void TearDownTestSuite() { std::system(("rm -rf " + Q(gRoot)).c_str()); }

    void SetUp() override {
        wc = NSRef<SCScanWindowController*>::adopt(SCScanWindowController::alloc()->init());
        wc->loadWindow();
        wc->window()->makeKeyAndOrderFront(nullptr);
        static int n = 0;
        std::string dir = gRoot + "/" + std::to_string(++n);
        mkdir(dir.c_str(), 0700);
        wide = dir + "/wide.png";
        tall = dir + "/tall.png";
        ASSERT_TRUE(cv::imwrite(wide, cv::Mat(200, 400, CV_8UC3, cv::Scalar(0, 0, 255))));
        ASSERT_TRUE(cv::imwrite(tall, cv::Mat(300, 150, CV_8UC3, cv::Scalar(0, 255, 0))));
        NSRef<CFMutableArrayRef> paths =
            NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        CFArrayAppendValue(paths, S(wide).get());
        CFArrayAppendValue(paths, S(tall).get());
        wc->openScanDocuments(paths);
        ASSERT_EQ(CFArrayGetCount(wc->scanDocuments()), 2);
    }
    void TearDown() override {
        wc->resetImageEditing();
        wc->window()->orderOut(nullptr);
    }
    NSSize Shown() {
        SCImage* i = wc->canvasView()->scanImage();
        return i != nullptr ? i->extent().size : NSMakeSize(0, 0);
    }

    NSRef<SCScanWindowController*> wc;
    std::string wide, tall;
};

} // namespace

// The Image menu's tools, one at a time, on the selected item; the canvas follows the selection.
TEST_F(ScanWindow, TheImageMenuRunsOneToolAtATime) {
    EXPECT_EQ(Shown().width, 150) << "the last opened item is selected";
    wc->scannedImageListController()->setSelectionIndex(1);
    EXPECT_EQ(wc->selectedScanDocument(),
              NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(wc->scanDocuments(), 0)));
    EXPECT_EQ(Shown().width, 400);
    SCColorAdjustWindowController* adjust = SCColorAdjustWindowController::defaultColorAdjustController();
    struct Row {
        const char* command;
        bool crop, grid, colour;
        NSInteger sideBar;
    };
    const Row rows[] = {
        {"cropMenuItemClicked:", true, false, false, 1},
        {"straightenMenuItemClicked:", false, true, false, 1},
        {"adjustMenuItemClicked:", false, false, true, 1},
        {"adjustMenuItemClicked:", false, false, false, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.command);
        wc->performSelector(sel_registerName(r.command), nullptr);
        EXPECT_EQ(wc->isCorppingOn(), r.crop);
        EXPECT_EQ(wc->canvasView()->isInCropMode(), r.crop);
        EXPECT_EQ(wc->canvasView()->isInGridMode(), r.grid);
        EXPECT_EQ(adjust->isColorAdjustOn(), r.colour);
        EXPECT_EQ(wc->rightSideBarPaneController()->sideBarState(), r.sideBar);
    }
    // A colour change of the selected item marks the window edited.
    wc->setDocumentEdited(false);
    float ev = 0.8f;
    NSRef<CFNumberRef> n = NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberFloat32Type, &ev));
    wc->selectedScanDocument()->imageProcessingAttributes()->setExposureValue(n);
    EXPECT_TRUE(wc->isDocumentEdited());
    EXPECT_TRUE(wc->window()->isDocumentEdited());
    // Saving ends the tools and closes the side bar.
    wc->cropMenuItemClicked(nullptr);
    ASSERT_TRUE(wc->isCorppingOn());
    wc->saveAs(nullptr);
    EXPECT_FALSE(wc->isCorppingOn());
    EXPECT_EQ(wc->rightSideBarPaneController()->sideBarState(), 0);
    ASSERT_NE(wc->savePrintController()->savePanel(), nullptr);
    Click(wc->savePrintController()->savePanel()->cancelButton());
}

// The quit path's save when an item's file has gone: nothing is written, the window stays edited,
// the quit is called off and the other item's file is kept.
TEST_F(ScanWindow, AQuitWhoseSaveCannotReadAnItemKeepsEverything) {
    EXPECT_TRUE(wc->isDocumentEdited()) << "opened items are unsaved";
    unlink(tall.c_str());
    wc->setQuitAfterSave(true);
    wc->saveAs(nullptr);
    NSSavePanel* panel = wc->savePrintController()->savePanel();
    ASSERT_NE(panel, nullptr);
    std::string out = gRoot + "/out";
    panel->directoryField()->setStringValue(S(out));
    panel->nameField()->setStringValue(CFSTR("scan"));
    Click(panel->okButton());
    ASSERT_TRUE(RunUntil([&] { return wc->didSaveEnd(); }));
    EXPECT_TRUE(wc->isDocumentEdited());
    EXPECT_FALSE(wc->quitAfterSave());
    EXPECT_FALSE(wc->canTerminateApplication());
    EXPECT_TRUE(Exists(wide));
    EXPECT_FALSE(Exists(out + "/scan-1.png"));
    NSWindow* alert = wc->window()->attachedSheet();
    ASSERT_NE(alert, nullptr) << "the failure is shown";
    Click(alert->defaultButton());
}
