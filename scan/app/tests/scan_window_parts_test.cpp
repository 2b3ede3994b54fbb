// The scan window's layout and its item commands, each alone on its small interface of the window:
// real widgets on Qt's offscreen platform, with a stand-in for the rest of the window that records
// what the part asks of it.

#include "plain_window_parts.h"
#include "save_print_support.h"

#include <scandesk/SCCacheManager.h>
#include <scandesk/SCEditingHost.h>
#include <scandesk/SCScanItemCommands.h>
#include <scandesk/SCScanWindowLayout.h>
#include <scandesk/SCScannedImageListTV.h>

#include <capturekit/ImageAnalysisHelper.h>
#include <foundation/NSUserDefaults.h>

#include <QLabel>

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace appkit_test;
using namespace save_test;

namespace {

// Directory the image files of these tests are written to. It is set in suite setup rather than
// here: WindowLayout assigns it, and ItemCommands does so when it is still empty, so either suite
// can be run alone.
std::string gRoot;

// What receives the window's commands: the names of the messages that reached it, in order.
class CommandRecorder : public NSObject {
    QV_OBJECT_CLASS(CommandRecorder)
public:
    void performAddClick() { heard.push_back("performAddClick"); }
    void performRemoveClick(id) { heard.push_back("performRemoveClick:"); }
    void performSendClick() { heard.push_back("performSendClick"); }
    std::vector<std::string> heard;
};
// The function's static is built on the first call and then shared. The strings are the selectors
// a sender uses, so they must match letter for letter; the colon in "performRemoveClick:" stands
// for its one argument, the sender.
const NSClass& CommandRecorder::classObject() {
    static const NSClass c = NSClass::make<CommandRecorder, NSObject>("PartsTestCommandRecorder")
                                 .method<&CommandRecorder::performAddClick>("performAddClick")
                                 .method<&CommandRecorder::performRemoveClick>("performRemoveClick:")
                                 .method<&CommandRecorder::performSendClick>("performSendClick");
    return c;
}

// Reaches the real button inside the bar button, which the tests need for performClick and for the
// title.
NSButton* PlainButton(SCBottomBarButton* b) {
    return NSObjectCast<NSButton>(NSId(b->buttonView()));
}

// ---- the layout ----

class LayoutWindow : public SCScanWindowLayoutWindow,
                     public SCScannedImageListWindow,
                     public SCCanvasController {
public:
    // rows and target are made before the layout, because the layout is handed this object and can
    // ask for both while it builds its window. buildWindow comes before awakeFromNib, and the
    // window is shown last.
    LayoutWindow() {
        // alloc hands back a reference the caller owns; adopt takes it over without adding
        // another.
        rows = NSRef<NSArrayController*>::adopt(NSArrayController::alloc());
        rows->setAvoidsEmptySelection(false);
        target = NSRef<CommandRecorder*>::adopt(CommandRecorder::alloc());
        layout = NSRef<SCScanWindowLayout*>::adopt(SCScanWindowLayout::alloc()->initWithWindow(this));
        layout->buildWindow();
        layout->awakeFromNib();
        layout->window()->makeKeyAndOrderFront(nullptr);
    }
    // The layout is detached here, while this object and its members still exist. The members go
    // afterwards in reverse order: layout, then target, then rows.
    ~LayoutWindow() {
        layout->window()->orderOut(nullptr);
        layout->detach();
    }

    NSObject* commandTarget() override { return target.get(); }
    NSArrayController* itemsController() override { return rows; }
    SCScannedImageListWindow* listWindow() override { return this; }
    SCCanvasController* canvasController() override { return this; }
    bool isScanInProgress() override { return scanning; }
    bool hasSelection() override { return selected; }
    void deleteSelectedItems() override {}
    int cropOption() override { return 1; }
    // Goes back to the layout's own zoom value, so the canvas and the zoom controls work from one
    // number.
    double zoomFactor() override { return layout->zoomValue(); }

    NSRef<NSArrayController*> rows;
    NSRef<CommandRecorder*> target;
    NSRef<SCScanWindowLayout*> layout;
    // Plain switches the tests flip. Flipping one tells the layout nothing, so a test then calls
    // enableFooterButtons or a similar method to make it ask again.
    bool scanning = false;
    bool selected = false;
};

class WindowLayout : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gRoot = PrivateHome("scandesk-parts");
        InstallPlainWindowParts();
    }
};

// The bar starts at the list's right edge and follows the divider, which keeps the list within 222
// to 350 points; the bar is enabled only with a selected item and no scan, and its clicks reach the
// window's command target.
TEST_F(WindowLayout, TheBarFollowsTheListAndIsOnOnlyWithASelectionAndNoScan) {
    LayoutWindow w;
    SCScanWindowLayout* layout = w.layout;
    SCSplitView* split = layout->splitView();
    ASSERT_EQ(split->subviews().size(), 2u);
    NSView* list = split->subviews()[0];
    EXPECT_EQ(list->subviews()[0].get(), w.layout->itemsList()->listView()) << "the list fills its pane";
    // The caption takes row 0 of the controller, so real items begin at row 1.
    EXPECT_EQ(w.rows->count(), 1u) << "the list put its caption row in";
    // A fresh window has a list 240 points wide, and the bar begins one divider thickness further
    // right.
    EXPECT_DOUBLE_EQ(layout->windowFooter()->frame().origin.x, 240 + split->dividerThickness());
    // 100 lies below the range and stops at 222, 500 lies above it and stops at 350, and 260 goes
    // through unchanged. The bar's position is checked after each drag, so it has to move with the
    // divider every time.
    for (auto [to, width] : {std::pair{100.0, 222.0}, {500.0, 350.0}, {260.0, 260.0}}) {
        split->dragDivider(0, to);
        EXPECT_DOUBLE_EQ(list->frame().size.width, width) << "dragged to " << to;
        EXPECT_DOUBLE_EQ(layout->windowFooter()->frame().origin.x, width + split->dividerThickness());
    }
    // The zoom controls sit at the bar's right end.
    double right = layout->windowFooter()->frame().size.width;
    EXPECT_DOUBLE_EQ(layout->zoomInButton()->frame().origin.x, right - 34);

    SCBottomBarButton* add = layout->button(SCBottomBarButtonKind::Add);
    EXPECT_FALSE(add->isEnabled()) << "the window wakes with its bar off";
    // The image name follows the button's state: "BB_Add_D" while it is off, "BB_Add" once it is
    // on.
    EXPECT_EQ(U(layout->buttonImageName(SCBottomBarButtonKind::Add)), "BB_Add_D");
    layout->enableFooterButtons();
    EXPECT_FALSE(add->isEnabled()) << "nothing selected";
    w.selected = true;
    layout->enableFooterButtons();
    EXPECT_TRUE(add->isEnabled());
    EXPECT_TRUE(layout->zoomSlider()->isEnabled());
    EXPECT_EQ(U(layout->buttonImageName(SCBottomBarButtonKind::Add)), "BB_Add");
    PlainButton(add)->performClick(nullptr);
    PlainButton(layout->button(SCBottomBarButtonKind::Send))->performClick(nullptr);
    // The whole list is compared, so a missing, doubled or swapped message fails as well.
    EXPECT_EQ(w.target->heard, (std::vector<std::string>{"performAddClick", "performSendClick"}));
    // A key window lost keeps the bar's state for its return.
    layout->windowDidResignKey();
    EXPECT_FALSE(add->isEnabled());
    layout->windowDidBecomeKey();
    EXPECT_TRUE(add->isEnabled());

    // A scan: the bar goes off and stays off, the default banner waits; the window's menus too.
    w.scanning = true;
    layout->disableFooterButtons();
    // The selection is still set, so the running scan alone must hold the bar off; enabling during
    // a scan has to be a request that is refused.
    layout->enableFooterButtons();
    EXPECT_FALSE(add->isEnabled());
    layout->showDefaultBanner();
    EXPECT_TRUE(layout->defaultBanner()->isHidden());
    // The item is put in no menu; the window is asked about it directly, and its answer must come
    // from isScanInProgress.
    NSRef<NSMenuItem*> undo = NSRef<NSMenuItem*>::adopt(
        NSMenuItem::alloc()->initWithTitle(CFSTR("Undo"), QV_SEL("undo:"), CFSTR("z")));
    EXPECT_FALSE(layout->window()->validateMenuItem(undo)) << "the window asks its owner";
    w.scanning = false;
    layout->enableFooterButtons();
    EXPECT_TRUE(add->isEnabled());
    layout->showDefaultBanner();
    EXPECT_FALSE(layout->defaultBanner()->isHidden());
    EXPECT_TRUE(layout->scanCompleteBanner()->isHidden());
    layout->hideBanner();
    EXPECT_TRUE(layout->defaultBanner()->isHidden());
}

// The zoom buttons jump to the slider's ends, the menu commands step by 0.4, and the canvas (the
// scroll view's document) is zoom times the visible size; the Option key turns the rotation and,
// on an enabled delete button, offers "Delete All".
TEST_F(WindowLayout, ZoomAndTheOptionKey) {
    LayoutWindow w;
    SCScanWindowLayout* layout = w.layout;
    // Taken at zoom 1 as the base for the widths below: at zoom 3 the canvas must be three times
    // this width.
    NSSize visible = layout->canvasEnclosingView()->frame().size;
    EXPECT_TRUE(layout->isZoomAtMinimum());
    // The values run 1.0 to 3.0 by the button, 2.6 by one menu step back, 1.0 by the reset, 1.4 by
    // one menu step up, and 1.0 by the button again.
    layout->zoomInClicked(nullptr);
    EXPECT_DOUBLE_EQ(layout->zoomValue(), 3.0);
    EXPECT_DOUBLE_EQ(layout->canvasView()->frame().size.width, visible.width * 3);
    layout->zoomOutCanvas(nullptr);
    EXPECT_DOUBLE_EQ(layout->zoomValue(), 2.6);
    EXPECT_FALSE(layout->isZoomAtMinimum());
    layout->setZoomToMinimum();
    EXPECT_DOUBLE_EQ(layout->zoomValue(), 1.0);
    EXPECT_DOUBLE_EQ(layout->canvasView()->frame().size.width, visible.width);
    layout->zoomInCanvas(nullptr);
    EXPECT_DOUBLE_EQ(layout->zoomValue(), 1.4);
    layout->zoomOutClicked(nullptr);
    EXPECT_DOUBLE_EQ(layout->zoomValue(), 1.0);

    // Fixes the stored rotation choice at 0, which gives the left image expected below, so a value
    // left in the defaults by another test cannot change the result.
    NSUserDefaults::standardUserDefaults()->setIntegerForKey(0, CFSTR("SelectedRotationTag"));
    w.selected = true;
    // The delete button has to be enabled before the key event, since its title changes to "Delete
    // All" on an enabled button.
    layout->enableFooterButtons();
    SCBottomBarButton* remove = layout->button(SCBottomBarButtonKind::Delete);
    EXPECT_EQ(U(layout->buttonImageName(SCBottomBarButtonKind::Rotate)), "BB_Rotate_L");
    layout->window()->flagsChanged(NSEvent::eventWithModifierFlags(NSAlternateKeyMask));
    EXPECT_EQ(U(layout->buttonImageName(SCBottomBarButtonKind::Rotate)), "BB_Rotate_R");
    EXPECT_EQ(U(PlainButton(remove)->title()), U(SCLocalizedString(CFSTR("DELETE_ALL"))));
    // A flags event carries the whole state of the modifier keys, so 0 means that Option was let
    // go; the image and the title must both go back.
    layout->window()->flagsChanged(NSEvent::eventWithModifierFlags(0));
    EXPECT_EQ(U(layout->buttonImageName(SCBottomBarButtonKind::Rotate)), "BB_Rotate_L");
    EXPECT_EQ(U(PlainButton(remove)->title()), U(SCLocalizedString(CFSTR("BUTTON_DELETE"))));
}

// While a scan runs only the first and the second-to-last menus stay on, and the preview lies over
// the canvas; afterwards every menu is on again and the canvas is back.
TEST_F(WindowLayout, AScanTurnsTheMenusOffAndShowsThePreviewInTheCanvassPlace) {
    NSRef<NSMenu*> menu = NSRef<NSMenu*>::adopt(NSMenu::alloc()->initWithTitle(CFSTR("")));
    for (const char* title : {"App", "File", "Edit", "Image", "Window", "Help"}) {
        NSRef<CFStringRef> t = S(title);
        menu->addItemWithTitle(t, nullptr, CFSTR(""));
    }
    // The main menu belongs to the shared application object, not to this window, so the test has
    // to take it out again at its end.
    NSApp->setMainMenu(menu);
    LayoutWindow w;
    SCScanWindowLayout* layout = w.layout;
    w.selected = true;
    w.scanning = true;
    layout->disableForScan();
    for (NSInteger i = 0; i < menu->numberOfItems(); ++i) {
        // With six menus, index 0 is "App" and index 4, which is 6 - 2, is "Window"; the other
        // four must be off.
        EXPECT_EQ(menu->itemAtIndex(i)->isEnabled(), i == 0 || i == 4) << i;
    }
    layout->placePreviewOverCanvas();
    NSView* preview = layout->scanDrawingView();
    // The preview becomes a sibling of the scroll view with the same frame, and the scroll view is
    // hidden rather than removed, so it can come back in place.
    EXPECT_EQ(preview->superview(), layout->canvasEnclosingView()->superview());
    EXPECT_TRUE(layout->canvasEnclosingView()->isHidden());
    EXPECT_TRUE(NSEqualRects(preview->frame(), layout->canvasEnclosingView()->frame()));
    // The scan flag is still set here, so it is this call, and not the end of the scan, that takes
    // the preview out and uncovers the canvas.
    layout->refreshCanvas();
    EXPECT_EQ(preview->superview(), nullptr);
    EXPECT_FALSE(layout->canvasEnclosingView()->isHidden());
    // Cleared before enableAfterScan, because the bar refuses to go on while isScanInProgress
    // answers true.
    w.scanning = false;
    layout->enableAfterScan();
    for (NSInteger i = 0; i < menu->numberOfItems(); ++i) {
        EXPECT_TRUE(menu->itemAtIndex(i)->isEnabled()) << i;
    }
    EXPECT_TRUE(layout->button(SCBottomBarButtonKind::Rotate)->isEnabled());
    // Without this, later tests would find these six menus in the application.
    NSApp->setMainMenu(nullptr);
}

// ---- the item commands ----

class CommandsWindow : public SCScanItemCommandsWindow, public SCCanvasController {
public:
    // The commands object is made last, so the window, the rows, the list and the canvas are there
    // for whatever it asks. The canvas gets this object as its controller and takes the crop
    // option and the zoom from it.
    CommandsWindow() {
        window = NSRef<NSWindow*>::adopt(NSWindow::alloc()->initWithContentRect(
            NSMakeRect(100, 100, 800, 600), NSTitledWindowMask | NSClosableWindowMask, NSBackingStoreBuffered,
            false));
        rows = NSRef<NSArrayController*>::adopt(NSArrayController::alloc());
        rows->setAvoidsEmptySelection(false);
        SCScannedItemsListMade made = SCMakeScannedItemsList(NSMakeRect(0, 0, 200, 600), rows, nullptr);
        // The result comes in two parts: the object, whose reference is taken over here, and the
        // list, a plain pointer that is good for as long as listObject holds that reference.
        listObject = NSRef<NSObject*>::adopt(made.object);
        list = made.list;
        canvasView = NSRef<SCCanvas*>::adopt(SCCanvas::alloc()->initWithFrame(NSMakeRect(200, 0, 600, 600)));
        canvasView->setViewController(this);
        window->contentView()->addSubview(list->listView());
        window->contentView()->addSubview(canvasView);
        window->makeKeyAndOrderFront(nullptr);
        commands = NSRef<SCScanItemCommands*>::adopt(SCScanItemCommands::alloc()->initWithWindow(this));
    }
    ~CommandsWindow() {
        // A test that stops at a failed ASSERT can leave its alert attached, so the sheet is taken
        // down before its window.
        if (window->attachedSheet() != nullptr) {
            window->attachedSheet()->orderOut(nullptr);
        }
        window->orderOut(nullptr);
        // The window's content view holds the canvas too, so the canvas may outlast this object;
        // its pointer back is cleared first.
        canvasView->setViewController(nullptr);
    }

    NSWindow* mainWindow() override { return window; }
    NSArrayController* itemsController() override { return rows; }
    SCScannedItemsList* itemsList() override { return list; }
    SCCanvas* canvas() override { return canvasView; }
    NSUndoManager* undoManager() override { return window->undoManager(); }
    SCRightSideBarPaneController* sideBarController() override { return nullptr; }
    // Records the call and also sets the real flag, which decides whether a delete asks first. A
    // test's own calls are recorded too, so tests clear the list before they check what a command
    // did.
    void setDocumentEdited(bool e) override {
        edited.push_back(e);
        window->setDocumentEdited(e);
    }
    void setIsScanDocSave(bool s) override { saved.push_back(s); }
    SCScanDocument* selectedScanDocument() override { return SCFirstSelectedItemIn(rows); }
    // Counts the request and drops nothing; what the tests check is that the command asked.
    void releaseSelectedScanDocument() override { ++released; }
    // The pointers in shownFor are kept for comparison and hold no reference. The image comes back
    // in a new reference of its own.
    NSRef<SCImage*> displayImageForDocument(SCScanDocument* d) override {
        shownFor.push_back(d);
        return NSRef<SCImage*>(d->scanImage());
    }
    void hideBatchWindow() override { ++batchHidden; }
    bool isZoomAtMinimum() override { return zoomAtMinimum; }
    // Sets the flag as a real reset would, so a command that asks afterwards finds the zoom at its
    // minimum and has no reason to reset it again.
    void setZoomToMinimum() override {
        zoomAtMinimum = true;
        ++zoomResets;
    }
    void hideBanner() override { ++bannerHidden; }
    void showDefaultBanner() override { ++bannerShown; }
    int cropOption() override { return 1; }
    double zoomFactor() override { return 1; }

    // Counts items without the caption, while select counts rows with it: item(0) is row 1 and
    // item(1) is row 2.
    SCScanDocument* item(CFIndex i) {
        return NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(SCScannedItemsIn(rows), i));
    }
    CFIndex count() { return CFArrayGetCount(SCScannedItemsIn(rows)); }
    // The new row replaces the selection instead of adding to it. In the delete test the last of
    // three items is selected by opening, row 2 is then picked, and a single item goes.
    void select(NSUInteger row) { list->selectRow(static_cast<NSInteger>(row), false); }

    NSRef<NSWindow*> window;
    NSRef<NSArrayController*> rows;
    NSRef<NSObject*> listObject;
    SCScannedItemsList* list = nullptr;
    NSRef<SCCanvas*> canvasView;
    NSRef<SCScanItemCommands*> commands;
    std::vector<bool> edited, saved;
    std::vector<SCScanDocument*> shownFor;
    int released = 0, batchHidden = 0, zoomResets = 0, bannerHidden = 0, bannerShown = 0;
    bool zoomAtMinimum = true;
};

class ItemCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Keeps the directory the layout tests already set up when both suites run in one process.
        if (gRoot.empty()) {
            gRoot = PrivateHome("scandesk-parts");
        }
        InstallPlainWindowParts();
        SCCacheManager::sharedCacheManager().setRestoreState(true);
    }
    static void TearDownTestSuite() { SCCacheManager::sharedCacheManager().drain(); }

    // n image files of the run's own, w x h, each its own colour.
    NSRef<CFArrayRef> Files(int n, const char* stem, int w = 40, int h = 20) {
        NSRef<CFMutableArrayRef> paths =
            NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        for (int i = 0; i < n; ++i) {
            std::string file = gRoot + "/" + stem + std::to_string(i) + ".png";
            // cv::Mat takes rows before columns, hence h before w. The first channel is 40 times
            // i, giving 0, 40 and 80 for three files.
            EXPECT_TRUE(cv::imwrite(file, cv::Mat(h, w, CV_8UC3, cv::Scalar(40.0 * i, 90, 160))));
            // The array retains what is appended, so the temporary string may end with this
            // statement.
            CFArrayAppendValue(paths, S(file).get());
        }
        // The local reference is released on return, so the result has to hold its own.
        return NSRef<CFArrayRef>(paths.get());
    }
};

// Walks the view tree with a stack of its own and returns the first button whose title matches, or
// null when there is none. The cast gives null for other kinds of view, so it is checked before
// the title is read.
NSButton* ButtonTitled(NSWindow* window, CFStringRef title) {
    std::vector<NSView*> stack{window->contentView()};
    while (!stack.empty()) {
        NSView* v = stack.back();
        stack.pop_back();
        if (auto* b = NSObjectCast<NSButton>(NSId(v)); b != nullptr && CFEqual(b->title(), title)) {
            return b;
        }
        for (auto& s : v->subviews()) {
            stack.push_back(s);
        }
    }
    return nullptr;
}

// The item is autoreleased, so the caller uses it at once and does not release it. Its action is
// not sent: the tests pass the item as the sender, and its tag picks the rotation.
NSMenuItem* Tagged(NSInteger tag) {
    NSMenuItem* item =
        NSAutorelease(NSMenuItem::alloc()->initWithTitle(CFSTR("x"), QV_SEL("rotateImage:"), CFSTR("")));
    item->setTag(tag);
    return item;
}

// Opened files become items after the caption, the last one selected, unsaved and edited; files
// that cannot be read show the read error on the window.
TEST_F(ItemCommands, OpenedFilesBecomeUnsavedItemsAndUnreadableOnesAreReported) {
    CommandsWindow w;
    NSRef<CFArrayRef> files = Files(2, "open");
    w.commands->openScanDocuments(files);
    ASSERT_EQ(w.count(), 2);
    // The caption is row 0 and the two files are rows 1 and 2, so row 2 is the last one opened.
    EXPECT_EQ(w.rows->selectionIndexes(), std::vector<NSUInteger>{2});
    // One entry for two files: the window is marked once for the whole opening, not once per file.
    EXPECT_EQ(w.saved, std::vector<bool>{false});
    EXPECT_EQ(w.edited, std::vector<bool>{true});
    EXPECT_EQ(w.bannerHidden, 1);
    EXPECT_EQ(w.window->attachedSheet(), nullptr);

    std::string bad = gRoot + "/not-an-image.png";
    // The name ends in .png but the content is plain text, so the refusal has to come from reading
    // the file.
    std::ofstream(bad) << "nothing here";
    NSRef<CFStringRef> badPath = S(bad);
    const void* one[] = {badPath.get()};
    NSRef<CFArrayRef> bads = NSRef<CFArrayRef>::adopt(CFArrayCreate(nullptr, one, 1, &kCFTypeArrayCallBacks));
    w.commands->openScanDocuments(bads);
    NSWindow* sheet = w.window->attachedSheet();
    ASSERT_NE(sheet, nullptr) << "the read error";
    EXPECT_EQ(w.count(), 2);
    Click(ButtonTitled(sheet, SCLocalizedString(CFSTR("READ_ERROR_BTN_TITLE"))));
    EXPECT_EQ(w.window->attachedSheet(), nullptr);
    EXPECT_EQ(w.bannerShown, 0) << "the list still has items";
}

namespace {
// A grey PNG of width x height pixels, all white, written through zlib without decoding anything
// (ImageMagick's own limits refuse such sizes).
void WriteWhitePNG(const std::string& path, int width, int height) {
    // Builds a well-formed PNG, so its size is the one thing left to refuse. Rows are compressed
    // one at a time, which keeps the raw picture out of memory. The doubled backslashes leave the
    // escapes to Python; a real zero byte in this literal would cut the string short.
    std::string py = "import zlib,struct,sys\n"
                     "W,H=int(sys.argv[2]),int(sys.argv[3])\n"
                     "def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
                     "co=zlib.compressobj(9); row=b'\\x00'+b'\\xff'*W\n"
                     "idat=b''.join(co.compress(row) for _ in range(H))+co.flush()\n"
                     "open(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+chunk(b'IHDR',struct.pack('>"
                     "IIBBBBB',W,H,8,0,0,0,0))"
                     "+chunk(b'IDAT',idat)+chunk(b'IEND',b''))\n";
    std::string script = gRoot + "/whitepng.py";
    std::ofstream(script) << py;
    // The single quotes hold a path with a space together, as in "huge page.png".
    std::string cmd =
        "python3 '" + script + "' '" + path + "' " + std::to_string(width) + " " + std::to_string(height);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// On Linux the figure is in KiB and is the process's peak, which does not fall again. The
// difference of two calls therefore shows growth beyond the highest use so far, not what is in use
// now.
long MaxResidentKiB() {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}
} // namespace

// Among files opened together, those that give no item are named in one alert while the others
// open: a file that is not an image, and one whose header states more pixels than the scan analysis
// decodes, which is refused before it is decoded (it would take gigabytes as the window's image).
TEST_F(ItemCommands, OneAlertNamesTheFilesThatCouldNotBeOpened) {
    CommandsWindow w;
    ASSERT_GT(ImageAnalysisHelper::pixelBudget(), 0);
    // The root is cut to a whole number and 8 is added, so the square is sure to exceed the
    // budget. A budget of 1,000,000 gives a side of 1008 and 1,016,064 pixels.
    long long side =
        static_cast<long long>(std::sqrt(static_cast<double>(ImageAnalysisHelper::pixelBudget()))) + 8;
    std::string huge = gRoot + "/huge page.png", bad = gRoot + "/not-an-image.png";
    WriteWhitePNG(huge, static_cast<int>(side), static_cast<int>(side));
    std::ofstream(bad) << "nothing here";
    NSRef<CFArrayRef> good = Files(1, "fine");
    NSRef<CFStringRef> hugePath = S(huge), badPath = S(bad);
    const void* three[] = {CFArrayGetValueAtIndex(good, 0), hugePath.get(), badPath.get()};
    NSRef<CFArrayRef> files =
        NSRef<CFArrayRef>::adopt(CFArrayCreate(nullptr, three, 3, &kCFTypeArrayCallBacks));
    // Read after the files are written, so making them is not counted; the Python process is
    // separate and does not enter RUSAGE_SELF either.
    long before = MaxResidentKiB();
    w.commands->openScanDocuments(files);
    long grown = MaxResidentKiB() - before;
    EXPECT_EQ(w.count(), 1) << "the readable file is an item";
    // The limit is 204,800 KiB, or 200 MiB.
    EXPECT_LT(grown, 200 * 1024) << "KiB: the huge file was decoded";
    NSWindow* sheet = w.window->attachedSheet();
    ASSERT_NE(sheet, nullptr) << "one alert";
    std::vector<QString> texts;
    // Joins the text of every label on the sheet, so the check does not depend on which label
    // carries the file names.
    for (QLabel* l : sheet->widget()->findChildren<QLabel*>()) {
        texts.push_back(l->text());
    }
    QString all;
    for (const QString& t : texts) {
        all += t + "\n";
    }
    EXPECT_TRUE(all.contains(QStringLiteral("huge page.png"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("not-an-image.png"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("fine0.png"))) << all.toStdString();
    Click(ButtonTitled(sheet, SCLocalizedString(CFSTR("READ_ERROR_BTN_TITLE"))));
    EXPECT_EQ(w.window->attachedSheet(), nullptr);
    EXPECT_EQ(w.count(), 1);
}

// Each tag turns the selected items or every item a quarter: left is +90 degrees, right -90; the
// window is edited and the canvas shows the selected item again.
TEST_F(ItemCommands, RotateTagsTurnTheSelectedOrEveryItemAQuarter) {
    // One case: the tag sent, then the degrees expected on the selected item and on the other one.
    // The last case is a tag that is no rotation and must change nothing.
    struct Row {
        NSInteger tag;
        double selected, other;
    } rows[] = {
        {SCTagRotateLeftSegment, 90, 0}, {SCTagRotateLeft, 90, 0},     {SCTagRotateRightSegment, -90, 0},
        {SCTagRotateRight, -90, 0},      {SCTagRotateAllLeft, 90, 90}, {SCTagRotateAllRight, -90, -90},
        {SCTagSelectionCommand, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.tag);
        // A new window per case, so both items start at 0 degrees and turns do not add up.
        CommandsWindow w;
        NSRef<CFArrayRef> files = Files(2, "rot");
        w.commands->openScanDocuments(files);
        // Opening selected the last item; this moves the selection to item 0, which the "selected"
        // column describes.
        w.select(1);
        w.edited.clear();
        w.shownFor.clear();
        // The two segment tags come from a segmented control, where the command has to read the
        // tag of the chosen segment, here segment 1. The other tags come from the sender itself.
        if (r.tag == SCTagRotateLeftSegment || r.tag == SCTagRotateRightSegment) {
            NSRef<NSSegmentedControl*> control = NSRef<NSSegmentedControl*>::adopt(
                NSSegmentedControl::alloc()->initWithFrame(NSMakeRect(0, 0, 60, 20)));
            control->setSegmentCount(2);
            control->setTagForSegment(r.tag, 1);
            control->setSelectedSegment(1);
            w.commands->rotateImage(NSId(control.get()));
        } else {
            w.commands->rotateImage(NSId(Tagged(r.tag)));
        }
        EXPECT_DOUBLE_EQ(w.item(0)->imageEditingAttributes()->rotationDegree(), r.selected);
        EXPECT_DOUBLE_EQ(w.item(1)->imageEditingAttributes()->rotationDegree(), r.other);
        bool turned = r.selected != 0;
        // A single entry even when both items turn, and none for the tag that turns nothing.
        EXPECT_EQ(w.edited, turned ? std::vector<bool>{true} : std::vector<bool>{});
        EXPECT_EQ(w.shownFor,
                  turned ? std::vector<SCScanDocument*>{w.item(0)} : std::vector<SCScanDocument*>{});
        if (turned) {
            EXPECT_EQ(w.canvasView->scanImage(), w.item(0)->scanImage());
        }
    }
    // The batch pane's commands close the pane first.
    CommandsWindow w;
    NSRef<CFArrayRef> files = Files(2, "all");
    w.commands->openScanDocuments(files);
    // No sender is passed, so the direction comes from the method and not from a tag. Both items
    // turn although one is selected.
    w.commands->rotateAllImagesToRight(nullptr);
    EXPECT_EQ(w.batchHidden, 1);
    EXPECT_DOUBLE_EQ(w.item(0)->imageEditingAttributes()->rotationDegree(), -90);
    EXPECT_DOUBLE_EQ(w.item(1)->imageEditingAttributes()->rotationDegree(), -90);
}

// A window that is not edited deletes at once; an edited one asks, and Cancel keeps everything.
// Deleting every item resets the zoom, lets the selected item go, empties the canvas, shows the
// default banner and leaves the window not edited; the user's own files stay.
TEST_F(ItemCommands, DeleteAsksOnlyAnEditedWindowAndEveryItemGoneLeavesItNotEdited) {
    CommandsWindow w;
    NSRef<CFArrayRef> files = Files(3, "del");
    w.commands->openScanDocuments(files);
    // Opening marked the window edited; this clears the mark so the first delete takes the path
    // without a question.
    w.setDocumentEdited(false);
    w.select(2);
    SCScanDocument* doomed = w.item(1);
    // Keeps the deleted document alive, so its address cannot be used again by another object and
    // the pointer comparisons below stay meaningful.
    NSRef<SCScanDocument*> kept(doomed);
    w.commands->deleteSelectedItems(nullptr);
    EXPECT_EQ(w.window->attachedSheet(), nullptr);
    ASSERT_EQ(w.count(), 2);
    EXPECT_NE(w.item(0), doomed);
    EXPECT_NE(w.item(1), doomed);

    w.setDocumentEdited(true);
    w.commands->deleteAllItems(nullptr);
    NSWindow* sheet = w.window->attachedSheet();
    ASSERT_NE(sheet, nullptr);
    Click(ButtonTitled(sheet, SCLocalizedString(CFSTR("CRASH_CANCEL_BUTTON_TITLE"))));
    EXPECT_EQ(w.count(), 2);
    EXPECT_TRUE(w.window->isDocumentEdited());

    // Moves the zoom off its minimum so that the reset is due and can be counted.
    w.zoomAtMinimum = false;
    w.commands->deleteAllItems(nullptr);
    sheet = w.window->attachedSheet();
    ASSERT_NE(sheet, nullptr);
    Click(ButtonTitled(sheet, SCLocalizedString(CFSTR("DELETE_OK_BUTTON_TITLE"))));
    EXPECT_EQ(w.count(), 0);
    EXPECT_EQ(w.rows->count(), 1u) << "the caption row stays";
    EXPECT_FALSE(w.window->isDocumentEdited());
    EXPECT_EQ(w.zoomResets, 1);
    EXPECT_EQ(w.released, 1);
    EXPECT_EQ(w.canvasView->scanImage(), nullptr);
    EXPECT_GE(w.bannerShown, 1);
    for (CFIndex i = 0; i < CFArrayGetCount(files); ++i) {
        // access returns 0 while the path exists, so the files on disk must have outlived their
        // items.
        EXPECT_EQ(access(U(static_cast<CFStringRef>(CFArrayGetValueAtIndex(files, i))).c_str(), F_OK), 0);
    }
    // Nothing left at the zoom's minimum: the zoom is left alone.
    w.commands->deleteAllItems(nullptr);
    // Either way is accepted here, with a question or without; what counts is that the number of
    // resets stays at 1.
    if (w.window->attachedSheet() != nullptr) {
        Click(ButtonTitled(w.window->attachedSheet(), SCLocalizedString(CFSTR("DELETE_OK_BUTTON_TITLE"))));
    }
    EXPECT_EQ(w.zoomResets, 1);
}

// Describe all: Apply waits for more than blanks; the text goes to every item, and a window that
// was not edited becomes edited and unsaved.
TEST_F(ItemCommands, DescribeAllGivesEveryItemTheTextAndMarksTheWindow) {
    CommandsWindow w;
    NSRef<CFArrayRef> files = Files(2, "desc");
    w.commands->openScanDocuments(files);
    w.setDocumentEdited(false);
    // Cleared after setDocumentEdited, which adds an entry itself; from here the lists hold just
    // what the command does.
    w.edited.clear();
    w.saved.clear();
    w.commands->setDescriptionToAll(nullptr);
    EXPECT_EQ(w.batchHidden, 1);
    ASSERT_EQ(w.window->attachedSheet(), w.commands->summaryDescriptionPanel());
    // Keys are typed into the real widget, so the Apply button must follow the same edits a user
    // would make.
    QWidget* field = w.commands->descriptionTextField()->widget();
    QTest::keyClicks(field, "   ");
    EXPECT_FALSE(w.commands->descriptionApplyButton()->isEnabled());
    QTest::keyClicks(field, "Harbour");
    EXPECT_TRUE(w.commands->enableApplyButton());
    Click(w.commands->descriptionApplyButton());
    EXPECT_EQ(w.window->attachedSheet(), nullptr);
    for (CFIndex i = 0; i < 2; ++i) {
        ASSERT_NE(w.item(i)->imageProperties(), nullptr);
        // The blanks typed first are kept: they do not enable Apply by themselves, but the text is
        // stored untrimmed.
        EXPECT_EQ(U(w.item(i)->imageProperties()->userDescription()), "   Harbour") << i;
    }
    EXPECT_EQ(w.edited, std::vector<bool>{true});
    EXPECT_EQ(w.saved, std::vector<bool>{false});
    // The field is emptied after Apply, so the text does not carry over to the next time the sheet
    // opens.
    EXPECT_EQ(U(w.commands->descriptionTextField()->stringValue()), "");
    // Cancel changes nothing.
    w.commands->assignDescriptionToAllItems(nullptr);
    QTest::keyClicks(w.commands->descriptionTextField()->widget(), "Other");
    w.commands->cancelDescription(nullptr);
    EXPECT_EQ(U(w.item(0)->imageProperties()->userDescription()), "   Harbour");
}

} // namespace
