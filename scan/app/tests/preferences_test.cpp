// The preferences window on real widgets: the pane shown at first launch, Escape, the fixed top
// edge, and the key and close notices the capture controller hears.

#include "appkit_test_util.h"

#include <scandesk/SCPreferenceWindowController.h>

#include <foundation/NSUserDefaults.h>

#include <string>
#include <vector>

using namespace appkit_test;

namespace {

// Stands in for the capture controller and writes down each notice as a word, in order of arrival,
// so that a test can check both which notices came and their sequence.
class Capture : public NSObject {
    QV_OBJECT_CLASS(Capture)
public:
    void updateScanPreference() { heard.push_back("key"); }
    void scanPreferenceDidClose() { heard.push_back("resigned"); }
    void updatedLastUsedSetting() { heard.push_back("closed"); }
    std::vector<std::string> heard;
};

// The selectors tie the notices to the recording methods; a notice left out of this table could
// not be found by name.
const NSClass& Capture::classObject() {
    static const NSClass c = NSClass::make<Capture, NSObject>("PreferencesTestCapture")
                                 .method<&Capture::updateScanPreference>("updateScanPreference")
                                 .method<&Capture::scanPreferenceDidClose>("scanPreferenceDidClose")
                                 .method<&Capture::updatedLastUsedSetting>("updatedLastUsedSetting");
    return c;
}

} // namespace

TEST(Preferences, FirstLaunchShowsTheAppearancePaneAndEscapeHidesTheWindow) {
    NSRef<SCPreferenceWindowController*> prefs =
        NSRef<SCPreferenceWindowController*>::adopt(SCPreferenceWindowController::alloc()->init());
    // Checked before the nib is loaded, so a value for the selected item has to be there once init
    // has run.
    EXPECT_EQ(NSUserDefaults::standardUserDefaults()->objectForKey(CFSTR("SelectedToolbarItem")) != nullptr,
              true);
    prefs->loadPreferenceNib();
    ASSERT_NE(prefs->scanAppearanceController(), nullptr);
    EXPECT_EQ(prefs->selectedToolbarItemIndex(), 0);
    EXPECT_EQ(prefs->window()->contentView(), prefs->scanAppearanceController()->view());
    SCPreferenceWindow* window = prefs->window();
    window->makeKeyAndOrderFront(nullptr);
    // Showing the window may take some turns of the event loop. The assertion stops the test here
    // if it never appears, as the key press below needs a visible window.
    ASSERT_TRUE(RunUntil([&] { return window->isVisible(); }));
    QTest::keyClick(window->widget(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    // Escape must only hide the window: the same controller can show it again, with its pane still
    // in place.
    window->makeKeyAndOrderFront(nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->contentView(), prefs->scanAppearanceController()->view()); // the same pane
    window->orderOut(nullptr);
}

// Swaps in a pane of another height and back again, comparing the window's top edge with where it
// stood at first.
TEST(Preferences, ATallerPaneKeepsTheTopEdge) {
    NSRef<SCPreferenceWindowController*> prefs =
        NSRef<SCPreferenceWindowController*>::adopt(SCPreferenceWindowController::alloc()->init());
    prefs->loadPreferenceNib();
    SCPreferenceWindow* window = prefs->window();
    window->makeKeyAndOrderFront(nullptr);
    Spin(0.05);
    NSRect before = window->frame();
    // The window's frame is exactly as tall as its pane, which is why 400 can be expected below
    // with no allowance for a title bar.
    EXPECT_DOUBLE_EQ(before.size.height, prefs->scanAppearanceController()->view()->frame().size.height);
    // The origin is deliberately not zero, so that the later check on x proves that setContentView
    // moved the view to the window's left edge.
    NSRef<NSView*> tall = NSRef<NSView*>::adopt(NSView::alloc()->initWithFrame(NSMakeRect(30, 40, 420, 400)));
    prefs->setContentView(tall);
    Spin(0.05);
    NSRect after = window->frame();
    EXPECT_DOUBLE_EQ(after.size.height, 400);
    // In AppKit coordinates y grows upward and the top is origin.y plus height. A window 300 tall
    // at y 500 has its top at 800, so at 400 tall its origin must drop to 400.
    EXPECT_DOUBLE_EQ(NSMaxY(after), NSMaxY(before)); // grown downward
    EXPECT_DOUBLE_EQ(after.origin.x, before.origin.x);
    EXPECT_DOUBLE_EQ(tall->frame().origin.x, 0);
    EXPECT_EQ(window->contentView(), tall.get());
    prefs->showAppearance(nullptr); // back to the short pane, the top still in place
    Spin(0.05);
    EXPECT_DOUBLE_EQ(NSMaxY(window->frame()), NSMaxY(before));
    window->orderOut(nullptr);
}

TEST(Preferences, CaptureControllerHearsKeyResignAndClose) {
    NSRef<SCPreferenceWindowController*> prefs =
        NSRef<SCPreferenceWindowController*>::adopt(SCPreferenceWindowController::alloc()->init());
    NSRef<Capture*> capture = NSRef<Capture*>::adopt(Capture::alloc());
    // Set before the window is shown, so that the first key notice already has a receiver.
    prefs->setCaptureController(capture);
    prefs->loadPreferenceNib();
    SCPreferenceWindow* window = prefs->window();
    // A second window is needed because the preferences window gives up key status here by another
    // window taking it.
    NSRef<NSWindow*> other = NSRef<NSWindow*>::adopt(NSWindow::alloc()->initWithContentRect(
        NSMakeRect(0, 0, 200, 100), NSTitledWindowMask, NSBackingStoreBuffered, false));
    window->makeKeyAndOrderFront(nullptr);
    window->makeKeyWindow();
    ASSERT_TRUE(RunUntil([&] { return !capture->heard.empty(); }));
    // Compares the whole list, so a repeated key notice fails here and the next entry has to be
    // the resign notice.
    EXPECT_EQ(capture->heard, (std::vector<std::string>{"key"}));
    other->makeKeyAndOrderFront(nullptr);
    other->makeKeyWindow();
    // Waiting for two entries also makes the index 1 below valid.
    ASSERT_TRUE(RunUntil([&] { return capture->heard.size() >= 2; }));
    EXPECT_EQ(capture->heard[1], "resigned");
    window->close();
    // Only the last entry is checked, since closing may bring other notices first. There is no
    // wait, so the notice must arrive within close() itself.
    EXPECT_EQ(capture->heard.back(), "closed");
    other->orderOut(nullptr);
}

TEST(Preferences, AStoredIndexTheToolbarLacksShowsTheFirstPane) {
    // Stored before the controller exists, so that it is already in place whenever the controller
    // reads it. Index 7 must fall back to pane 0.
    NSUserDefaults::standardUserDefaults()->setIntegerForKey(7, CFSTR("SelectedToolbarItem"));
    NSRef<SCPreferenceWindowController*> prefs =
        NSRef<SCPreferenceWindowController*>::adopt(SCPreferenceWindowController::alloc()->init());
    prefs->loadPreferenceNib();
    EXPECT_EQ(prefs->selectedToolbarItemIndex(), 0);
    EXPECT_EQ(prefs->window()->contentView(), prefs->scanAppearanceController()->view());
    // The standard defaults are shared by the whole process, so the bad index is removed to keep
    // it from later tests.
    NSUserDefaults::standardUserDefaults()->removeObjectForKey(CFSTR("SelectedToolbarItem"));
}
