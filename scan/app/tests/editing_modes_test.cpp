// The scan window's selection and editing modes, on the window's real canvas, list controller and
// side bar (offscreen widgets), with a stand-in for the rest of the window that records what the
// modes ask of it: the tools one at a time, the crop switch, the selection's follow-ups, background
// removal of an item that is not shown, and the side bar's states.

#include "appkit_test_util.h"

#include <scandesk/SCColorAdjustWindowController.h>
#include <scandesk/SCCropSettingsController.h>
#include <scandesk/SCEditingModes.h>
#include <scandesk/SCExtractController.h>
#include <scandesk/SCScanDocumentFactory.h>
#include <scandesk/SCScanWindowLink.h>
#include <scandesk/SCStraightenController.h>

#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <map>
#include <string>
#include <sys/stat.h>

using namespace appkit_test;

namespace {

NSRef<CFStringRef> S(const std::string& s) {
    return NSRef<CFStringRef>::adopt(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8));
}
NSRef<CFNumberRef> F(float f) {
    return NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberFloat32Type, &f));
}

std::string gRoot;

void WriteImage(const std::string& path, int w, int h, cv::Scalar bgr) {
    cv::Mat m(h, w, CV_8UC3, bgr);
    ASSERT_TRUE(cv::imwrite(path, m));
}

class Window : public SCEditingModesWindow, public SCCanvasController, public SCScanWindowLink {
public:
    Window() {
        window = NSRef<NSWindow*>::adopt(NSWindow::alloc()->initWithContentRect(
            NSMakeRect(0, 0, 1100, 700), NSTitledWindowMask, NSBackingStoreBuffered, false));
        scan = NSRef<NSView*>::adopt(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 1100, 700)));
        window->contentView()->addSubview(scan);
        canvasView = NSRef<SCCanvas*>::adopt(SCCanvas::alloc()->initWithFrame(NSMakeRect(0, 0, 800, 700)));
        canvasView->setViewController(this);
        scan->addSubview(canvasView);
        bar = NSRef<SCRightSideBarPaneController*>::adopt(SCRightSideBarPaneController::alloc()->init());
        bar->setScanView(scan);
        list = NSRef<NSArrayController*>::adopt(NSArrayController::alloc());
        list->setAvoidsEmptySelection(false);
        SCSetScanWindowLink(this);
        caption = NSRef<NSObject*>::adopt(NSObject::alloc());
        list->addObject(NSId(caption.get()));
        window->makeKeyAndOrderFront(nullptr);
    }

    SCCanvas* canvas() override { return canvasView; }
    NSArrayController* itemsController() override { return list; }
    SCRightSideBarPaneController* sideBarController() override { return bar; }
    void setDocumentEdited(bool e) override { edited = e; }
    bool isZoomAtMinimum() override { return zoomAtMinimum; }
    void setZoomToMinimum() override {
        zoomAtMinimum = true;
        ++zoomResets;
    }
    void enableFooterButtons() override { footer = true; }
    void disableFooterButtons() override { footer = false; }
    void setSegmentImage(NSInteger segment, CFStringRef name) override {
        segments[segment] = qv::cf::UTF8(name);
    }
    void setButtonHighlighted(FooterButton b, bool on) override { highlighted[b] = on; }
    void changeCanvasBackgroundColorFactor(double factor) override { greyFactor = factor; }
    void reloadThumbnails() override { ++reloads; }

    ~Window() { SCSetScanWindowLink(nullptr); }

    int cropOption() override { return modes ? modes->cropOption() : 1; }
    double zoomFactor() override { return 1; }

    // What the canvas and the side bar read of the selection.
    NSUInteger selectedItemCount() override { return list->selectionIndexes().size(); }
    bool selectedItem(NSUInteger index, SCSelectedItemFacts& facts) override {
        if (index >= list->selectionIndexes().size()) {
            return false;
        }
        auto* item = NSObjectCast<SCScanDocument>(list->objectAtIndex(list->selectionIndexes()[index]));
        if (item == nullptr) {
            return false;
        }
        facts.extent = item->scanImage() != nullptr ? item->scanImage()->extent().size : NSMakeSize(0, 0);
        facts.imageProperties = item->imageProperties();
        facts.processingAttributes = item->imageProcessingAttributes();
        facts.scanType = item->scanType();
        return true;
    }
    NSUInteger selectionIndex() override { return list->selectionIndex(); }
    NSUInteger arrangedObjectCount() override { return list->count(); }

    NSRef<NSWindow*> window;
    NSRef<NSView*> scan;
    NSRef<SCCanvas*> canvasView;
    NSRef<SCRightSideBarPaneController*> bar;
    NSRef<NSArrayController*> list;
    NSRef<NSObject*> caption;
    SCEditingModes* modes = nullptr;
    bool edited = false;
    bool zoomAtMinimum = true;
    int zoomResets = 0;
    bool footer = true;
    std::map<NSInteger, std::string> segments;
    std::map<FooterButton, bool> highlighted;
    double greyFactor = -1;
    int reloads = 0;
};

class Modes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string tmpl = "/tmp/scandesk-modes-XXXXXX";
        gRoot = mkdtemp(tmpl.data());
        for (const char* sub : {"/home", "/home/.cache", "/config"}) {
            mkdir((gRoot + sub).c_str(), 0700);
        }
        setenv("HOME", (gRoot + "/home").c_str(), 1);
        setenv("XDG_CACHE_HOME", (gRoot + "/home/.cache").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (gRoot + "/config").c_str(), 1);
        WriteImage(gRoot + "/page.png", 400, 300, cv::Scalar(200, 200, 200));
        WriteImage(gRoot + "/one.png", 200, 100, cv::Scalar(0, 0, 255));
        WriteImage(gRoot + "/two.png", 120, 160, cv::Scalar(0, 255, 0));
        WriteImage(gRoot + "/three.png", 90, 90, cv::Scalar(255, 0, 0));
        WriteImage(gRoot + "/three-cut.png", 80, 80, cv::Scalar(255, 255, 0));
    }
    static void TearDownTestSuite() { std::system(("rm -rf '" + gRoot + "'").c_str()); }

    void SetUp() override {
        SCScanDocumentFactory& f = SCScanDocumentFactory::defaultScanDocumentFactory();
        SCImage* page = f.scanImageWithContentsOfURL(Url(gRoot + "/page.png"));
        for (const char* name : {"one", "two", "three"}) {
            SCScanDocument* d = f.scanDocumentForFilePath(S(gRoot + "/" + name + ".png"));
            ASSERT_NE(d, nullptr);
            // Cut from the page, as the capture framework's items are.
            d->setOriginalImageURL(Url(gRoot + "/page.png"));
            d->setScanOriginalImage(page);
            items.push_back(NSRef<SCScanDocument*>(d));
            w.list->addObject(NSId(d));
        }
        modes = NSRef<SCEditingModes*>::adopt(SCEditingModes::alloc()->initWithWindow(&w));
        w.modes = modes;
        w.list->setSelectionIndex(1);
    }
    void TearDown() override {
        modes->resetImageEditing();
        modes->stopObserving();
        SCCropSettingsController::defaultCropSettingsController()->setDelegate(nullptr);
        SCStraightenController::defaultStraightenController()->setDelegate(nullptr);
        SCColorAdjustWindowController::defaultColorAdjustController()->setDelegate(nullptr);
        if (w.bar->editController()) {
            w.bar->editController()->setDelegate(nullptr);
        }
        w.window->orderOut(nullptr);
    }
    static NSRef<CFURLRef> Url(const std::string& path) {
        return NSRef<CFURLRef>::adopt(CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8*>(path.c_str()), static_cast<CFIndex>(path.size()), false));
    }
    NSSize Shown() {
        SCImage* i = w.canvasView->scanImage();
        return i != nullptr ? i->extent().size : NSMakeSize(0, 0);
    }

    Window w;
    std::vector<NSRef<SCScanDocument*>> items;
    NSRef<SCEditingModes*> modes;
};

} // namespace

// The tools one at a time: entering one ends the one that is on, and the second command of a tool
// ends it. Columns: crop mode (and the canvas's marker), straighten mode (and the canvas's grid),
// colour adjustment, and the segment images last set.
TEST_F(Modes, OneToolAtATime) {
    SCColorAdjustWindowController* adjust = SCColorAdjustWindowController::defaultColorAdjustController();
    struct Row {
        const char* command;
        bool crop, straighten, colour;
        const char *seg0, *seg1, *seg2;
    };
    const Row rows[] = {
        {"crop", true, false, false, "", "CropOn", ""},
        {"straighten", false, true, false, "", "CropOff", ""},
        {"adjust", false, false, true, "StraightenOff", "CropOff", ""},
        {"crop", true, false, false, "StraightenOff", "CropOn", ""},
        {"crop", false, false, false, "StraightenOff", "CropOff", ""},
        {"straighten", false, true, false, "StraightenOff", "CropOff", ""},
        {"straighten", false, false, false, "StraightenOff", "CropOff", ""},
        {"adjust", false, false, true, "StraightenOff", "CropOff", ""},
        {"adjust", false, false, false, "StraightenOff", "CropOff", ""},
    };
    for (const Row& r : rows) {
        std::string c = r.command;
        if (c == "crop") {
            modes->processCropOperation();
        } else if (c == "straighten") {
            modes->processStaightenOperation();
        } else {
            modes->processAdjustOperation();
        }
        SCOPED_TRACE(c);
        EXPECT_EQ(modes->isCorppingOn(), r.crop);
        EXPECT_EQ(w.canvasView->isInCropMode(), r.crop);
        EXPECT_EQ(modes->isStraightenModeActive(), r.straighten);
        EXPECT_EQ(w.canvasView->isInGridMode(), r.straighten);
        EXPECT_EQ(adjust->isColorAdjustOn(), r.colour);
        EXPECT_EQ(w.segments[0], r.seg0);
        EXPECT_EQ(w.segments[1], r.seg1);
        EXPECT_EQ(w.segments[2], r.seg2);
    }
}

// The crop switch at 0 shows the item's whole page; selecting another item in crop mode shows that
// item's page and hands the crop pane its attributes and the image size. Back at 1 the edited item
// is shown.
TEST_F(Modes, CropSwitchAndSelectionInCropMode) {
    modes->processCropOperation();
    EXPECT_EQ(Shown().width, 200);
    NSRef<NSButton*> cropSwitch =
        NSRef<NSButton*>::adopt(NSButton::alloc()->initWithFrame(NSMakeRect(0, 0, 10, 10)));
    cropSwitch->setState(0);
    modes->performCropProcesss(NSId(cropSwitch.get()));
    EXPECT_EQ(modes->cropOption(), 0);
    EXPECT_TRUE(modes->isCorppingOn());
    EXPECT_EQ(Shown().width, 400) << "the whole page";
    SCCropSettingsController* crop = SCCropSettingsController::defaultCropSettingsController();
    w.list->setSelectionIndex(2);
    EXPECT_EQ(modes->selectedItem(), items[1].get());
    EXPECT_EQ(Shown().width, 400);
    EXPECT_EQ(crop->imageProcessingAttributes(), items[1]->imageProcessingAttributes());
    EXPECT_EQ(crop->currentImageSize().width, 400);
    cropSwitch->setState(1);
    modes->performCropProcesss(NSId(cropSwitch.get()));
    EXPECT_EQ(Shown().width, 120);
    EXPECT_EQ(Shown().height, 160);
}

// A colour change of the selected item marks the window edited, redraws the canvas at once and the
// thumbnail half a second later.
TEST_F(Modes, ExposureMarksEditedAndRedrawsCanvasAndThumbnail) {
    items[0]->setThumbnailRep(w.canvasView->scanImage());
    SCImage* before = w.canvasView->scanImage();
    int reloads = w.reloads;
    items[0]->imageProcessingAttributes()->setExposureValue(F(1.0f));
    EXPECT_TRUE(w.edited);
    EXPECT_NE(w.canvasView->scanImage(), before);
    EXPECT_EQ(items[0]->thumbnailRep(), nullptr);
    EXPECT_EQ(w.reloads, reloads) << "the thumbnails reload later";
    Spin(0.7);
    EXPECT_EQ(w.reloads, reloads + 1);
}

// An empty selection resets the zoom to the slider's minimum and disables the bottom bar; a new
// selection enables it.
TEST_F(Modes, EmptySelectionResetsZoomAndDisablesTheBottomBar) {
    w.zoomAtMinimum = false;
    w.list->setSelectionIndexes({});
    EXPECT_EQ(w.zoomResets, 1);
    EXPECT_FALSE(w.footer);
    w.list->setSelectionIndex(3);
    EXPECT_TRUE(w.footer);
    EXPECT_EQ(modes->selectedItem(), items[2].get());
    EXPECT_EQ(qv::cf::UTF8(items[2]->imageProperties()->title()), "ITEM_ORDER_POSITION")
        << "no strings table here";
}

// Removing the background of an item that is not selected: its files swap, its thumbnail goes and
// comes back later, the canvas keeps the selected item.
TEST_F(Modes, BackgroundOfAnItemNotShown) {
    SCScanDocument* third = items[2];
    third->setToggleBackgroundImageURL(Url(gRoot + "/three-cut.png"));
    third->setThumbnailRep(w.canvasView->scanImage());
    SCImage* shown = w.canvasView->scanImage();
    int reloads = w.reloads;
    EXPECT_EQ(modes->scanDocumentContainingAttribute(third->imageProcessingAttributes()), third);
    modes->performRemoveBackgroundOperationForAttributes(third->imageProcessingAttributes());
    EXPECT_EQ(w.canvasView->scanImage(), shown);
    EXPECT_EQ(third->thumbnailRep(), nullptr);
    EXPECT_EQ(third->scanImage()->extent().size.width, 80);
    NSRef<CFStringRef> file =
        NSRef<CFStringRef>::adopt(CFURLCopyFileSystemPath(third->imageFileURL(), kCFURLPOSIXPathStyle));
    EXPECT_EQ(qv::cf::UTF8(file), gRoot + "/three-cut.png");
    Spin(0.7);
    EXPECT_EQ(w.reloads, reloads + 1);
}

// The crop pane opened from the menu starts crop mode; applying with the switch at 0 only closes the
// pane (which ends crop mode) and records no crop.
TEST_F(Modes, ApplyingWithTheSwitchAt0OnlyClosesThePane) {
    modes->cropMenuItemClicked(nullptr);
    EXPECT_EQ(w.bar->sideBarState(), 1);
    SCCollapsibleBox* pane = w.bar->editController()->cropBox();
    EXPECT_TRUE(pane->isExpanded());
    EXPECT_TRUE(modes->isCorppingOn());
    NSRef<NSButton*> cropSwitch =
        NSRef<NSButton*>::adopt(NSButton::alloc()->initWithFrame(NSMakeRect(0, 0, 10, 10)));
    cropSwitch->setState(0);
    modes->performCropProcesss(NSId(cropSwitch.get()));
    NSUInteger edits = items[0]->imageEditingAttributes()->objectCount();
    modes->cropImage(nullptr);
    EXPECT_TRUE(w.edited);
    EXPECT_FALSE(pane->isExpanded());
    EXPECT_FALSE(modes->isCorppingOn());
    EXPECT_EQ(items[0]->imageEditingAttributes()->objectCount(), edits);
    // With the switch at 1 the marker's rectangle is recorded.
    cropSwitch->setState(1);
    modes->performCropProcesss(NSId(cropSwitch.get()));
    modes->cropImage(nullptr);
    EXPECT_EQ(items[0]->imageEditingAttributes()->objectCount(), edits + 1);
}

// Side bar states: the edit pane and the info pane, the buttons' highlight and the canvas's
// background (black at 0.7 with a pane open, the defaults' grey when closed).
TEST_F(Modes, SideBarStates) {
    struct Row {
        const char* command;
        NSInteger state;
        bool edit, info;
        bool dark;
    };
    const Row rows[] = {
        {"showEditPanel", 1, true, false, true},      {"showEditPanel", 1, true, false, true},
        {"hideSidebarPanel", 0, false, false, false}, {"itemInfo", 2, false, true, true},
        {"itemInfo", 0, false, false, false},         {"itemInfo", 2, false, true, true},
        {"hideSidebarPanel", 0, false, false, false},
    };
    for (const Row& r : rows) {
        std::string c = r.command;
        w.greyFactor = -1;
        if (c == "showEditPanel") {
            modes->showEditPanel();
        } else if (c == "hideSidebarPanel") {
            modes->hideSidebarPanel();
        } else {
            modes->itemInfoMenuItemClicked(nullptr);
        }
        SCOPED_TRACE(c);
        EXPECT_EQ(w.bar->sideBarState(), r.state);
        EXPECT_EQ(w.highlighted[SCEditingModesWindow::kEditButton], r.edit);
        EXPECT_EQ(w.highlighted[SCEditingModesWindow::kInfoButton], r.info);
        SCColor bg = w.canvasView->backgroundColor();
        if (r.dark) {
            EXPECT_EQ(bg.red, 0);
            EXPECT_DOUBLE_EQ(bg.alpha, 0.7);
        } else if (c != "showEditPanel") {
            EXPECT_GE(w.greyFactor, 0) << "the defaults' grey";
        }
    }
}
