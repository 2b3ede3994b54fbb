// Windows closed by their close box, frames kept under an autosave name, boxes and coordinates.

#include "appkit_test_util.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>

#include <QDir>
#include <QGroupBox>

#include <string>
#include <vector>

using namespace appkit_test;

namespace {

// Drives windows, views and text fields through their AppKit calls and checks the outcome both in
// AppKit terms and on the Qt widgets behind them. Two small delegate classes append their
// callbacks to a vector, and a test clears that vector before the step it wants to look at, so
// that an expectation covers that step alone. MakeWindow and ExpectFrame build most of the windows
// and compare their frames. Calls to Spin come between an action and the checks that need the
// window system to have caught up. A delegate is detached before its test ends, because the window
// may outlive it.
class CloseDelegate : public NSObject {
    QV_OBJECT_CLASS(CloseDelegate)
public:
    // The answer starts as a refusal, so a close attempt keeps the window open until the test sets
    // allow.
    bool windowShouldClose(NSWindow*) {
        log.push_back("should close");
        return allow;
    }
    // A missing notification, or one about another window, is logged with a question mark and so
    // fails the comparison of the logs. With endModal set, the modal run is stopped from inside
    // this callback, while the window is closing.
    void windowWillClose(NSNotification* note) {
        log.push_back(note != nullptr && note->object() == NSId(window) ? "will close" : "will close ?");
        if (endModal) {
            NSApplication::sharedApplication()->stopModalWithCode(77);
        }
    }
    std::vector<std::string> log;
    bool allow = false;
    bool endModal = false;
    // Must be set before the first close, or the notification's object is compared with null and
    // logged as a mismatch.
    NSWindow* window = nullptr;
};

// Ties the selector names to the C++ methods; the delegate is reached by these names, so they must
// match the AppKit spelling, colon included. The static is built once, on the first call.
const NSClass& CloseDelegate::classObject() {
    static const NSClass c = NSClass::make<CloseDelegate, NSObject>("WindowTestCloseDelegate")
                                 .method<&CloseDelegate::windowShouldClose>("windowShouldClose:")
                                 .method<&CloseDelegate::windowWillClose>("windowWillClose:");
    return c;
}

// The application is asked for first because Qt widgets need one to exist. The window comes back
// autoreleased, so a caller must not release it.
NSWindow* MakeWindow(NSRect frame, NSWindowStyleMask style = NSTitledWindowMask | NSClosableWindowMask) {
    NSApplication::sharedApplication();
    return NSAutorelease(NSWindow::alloc()->initWithContentRect(frame, style, NSBackingStoreBuffered, false));
}

// The comparison allows a few units in the last place, which the fractional shares of the resizing
// test need. A failed side does not stop the others from being reported.
void ExpectFrame(NSRect f, double x, double y, double w, double h) {
    EXPECT_DOUBLE_EQ(f.origin.x, x);
    EXPECT_DOUBLE_EQ(f.origin.y, y);
    EXPECT_DOUBLE_EQ(f.size.width, w);
    EXPECT_DOUBLE_EQ(f.size.height, h);
}

} // namespace

// Three closings are told apart by their logs: a refused one only asks, an allowed one asks and
// then announces, and a direct close() only announces.
TEST(Window, TheCloseBoxAsksTheDelegateAndAClosingWindowCanEndItsModalRun) {
    NSWindow* window = MakeWindow(NSMakeRect(100, 100, 300, 200));
    NSRef<CloseDelegate*> delegate = NSRef<CloseDelegate*>::adopt(CloseDelegate::alloc());
    delegate->window = window;
    window->setDelegate(NSId(delegate.get()));
    window->makeKeyAndOrderFront(nullptr);
    Spin(0.05);
    window->widget()->close(); // what the close box does
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"should close"}));

    // A browser window whose close box ends its modal run (the user closed it instead of choosing).
    delegate->allow = true;
    delegate->endModal = true;
    delegate->log.clear();
    // Scheduled before the modal run starts, because runModalForWindow does not return until the
    // run is stopped. Capturing by reference works since this scope is still alive while the run
    // goes on.
    After(0.05, [&] { window->widget()->close(); });
    // 77 is the code that windowWillClose passes, so getting it back shows that the callback ended
    // the run.
    EXPECT_EQ(NSApplication::sharedApplication()->runModalForWindow(window), 77);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"should close", "will close"}));

    // close() asks nobody.
    delegate->log.clear();
    // No modal run is going on for the last close, so the delegate must not try to stop one.
    delegate->endModal = false;
    window->makeKeyAndOrderFront(nullptr);
    window->close();
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"will close"}));
    // The delegate is released at the end of this scope while the autoreleased window can live on,
    // so the link is cut first.
    window->setDelegate(nullptr);
}

TEST(Window, AFrameSavedUnderAnAutosaveNameComesBackInTheNextWindow) {
    std::string name = "ScanProgressHUDWindow";
    CFStringRef autosave = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8);
    NSWindow* first = MakeWindow(NSMakeRect(100, 100, 240, 90), NSTitledWindowMask);
    first->setFrameAutosaveName(autosave);
    first->orderFront(nullptr);
    // The name is set before this move, and nothing here asks for a save: the change of frame
    // itself has to store the new position.
    first->setFrame(NSMakeRect(210, 160, 240, 90), true);
    Spin(0.05);
    ExpectFrame(first->frame(), 210, 160, 240, 90);
    first->orderOut(nullptr);

    NSWindow* second = MakeWindow(NSMakeRect(0, 0, 240, 90), NSTitledWindowMask);
    // Checked before the name is given, to show that the saved frame arrives with the name and not
    // with the creation of the window.
    ExpectFrame(second->frame(), 0, 0, 240, 90);
    second->setFrameAutosaveName(autosave);
    ExpectFrame(second->frame(), 210, 160, 240, 90);
    EXPECT_TRUE(CFEqual(second->frameAutosaveName(), autosave));
    // A name never saved leaves the frame alone.
    NSWindow* third = MakeWindow(NSMakeRect(5, 6, 100, 50), NSTitledWindowMask);
    third->setFrameAutosaveName(CFSTR("NeverSaved"));
    ExpectFrame(third->frame(), 5, 6, 100, 50);
    // The string was made by a Create call, so this test owns it and releases it after its last
    // use.
    CFRelease(autosave);
}

TEST(Window, BoxesHoldTheirViewsAndRectanglesConvertToTheScreen) {
    NSWindow* window = MakeWindow(NSMakeRect(100, 200, 400, 300));
    window->orderFront(nullptr);
    NSBox* box = NSAutorelease(NSBox::alloc()->initWithFrame(NSMakeRect(10, 10, 380, 200)));
    box->setTitle(CFSTR("Presets"));
    window->contentView()->addSubview(box);
    NSButton* inside = NSAutorelease(NSButton::alloc()->initWithFrame(NSMakeRect(8, 8, 100, 30)));
    box->addBoxSubview(inside);
    auto* group = qobject_cast<QGroupBox*>(box->widget());
    // Stops the test here on a failed cast, since the next lines use the pointer.
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title(), QStringLiteral("Presets"));
    EXPECT_TRUE(group->isAncestorOf(inside->widget()));
    // A view added to the box lands in the box's content view, so its superview is that view and
    // not the box.
    EXPECT_EQ(inside->superview(), box->contentView());
    EXPECT_EQ(inside->window(), window);
    // Hiding the box hides what is in it.
    box->setHidden(true);
    // Only the box was hidden; Qt counts a widget as visible only when its ancestors are visible
    // too.
    EXPECT_FALSE(inside->widget()->isVisible());
    box->setHidden(false);
    EXPECT_TRUE(inside->widget()->isVisible());
    // A rectangle of the window's content in screen coordinates (origin at the bottom-left).
    NSRect f = window->frame();
    NSRect r = window->convertRectToScreen(NSMakeRect(20, 30, 50, 60));
    // With the window at (100, 200), the rectangle at (20, 30) lands at (120, 230) and keeps its
    // size. Adding the frame's origin is enough because the frame equals the content rectangle
    // here, as the next line checks.
    ExpectFrame(r, f.origin.x + 20, f.origin.y + 30, 50, 60);
    ExpectFrame(f, 100, 200, 400, 300);
    window->orderOut(nullptr);
}

// A superview of 200 x 100 grows by 40 x 20; a subview at (20, 10) of 100 x 50 takes the change by
// its mask: one flexible part takes it all, several share it by their sizes (margins 20 and 80 in x,
// 10 and 40 in y); without a mask, or when the superview does not resize its subviews, the frame
// stays. Shrinking back gives the frame back, and the widget is placed from the top-left.
TEST(View, ResizingMasksShareASuperviewsChangeOfSize) {
    // A mask and the frame expected once the superview has grown to 240 x 120.
    struct Case {
        NSUInteger mask;
        double x, y, w, h;
    };
    // In the fifth case the left margin of 20 and the width of 100 share the 40: x gains 6.67 and
    // the width 33.33. In the last, margins 10 and 40 and height 50 share the 20 and become 12, 48
    // and 60, which add up to 120.
    const Case cases[] = {
        {NSViewNotSizable, 20, 10, 100, 50},
        {NSViewWidthSizable | NSViewHeightSizable, 20, 10, 140, 70},
        {NSViewMinYMargin, 20, 30, 100, 50}, // keeps its distance to the top
        {NSViewMinXMargin | NSViewMaxYMargin, 60, 10, 100, 50},
        {NSViewMinXMargin | NSViewWidthSizable, 20 + 40 * 20.0 / 120, 10, 100 + 40 * 100.0 / 120, 50},
        {NSViewWidthSizable | NSViewMaxXMargin, 20, 10, 100 + 40 * 100.0 / 180, 50},
        {NSViewMinYMargin | NSViewHeightSizable | NSViewMaxYMargin, 20, 10 + 20 * 10.0 / 100, 100,
         50 + 20 * 50.0 / 100},
    };
    for (bool resizes : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "mask " << c.mask << (resizes ? "" : ", not resized"));
            NSView* outer = NSAutorelease(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 200, 100)));
            // Set before the size changes, as it decides whether the masks count at all; the
            // second round of the outer loop expects the starting frame for all of them.
            outer->setAutoresizesSubviews(resizes);
            NSView* inner = NSAutorelease(NSView::alloc()->initWithFrame(NSMakeRect(20, 10, 100, 50)));
            inner->setAutoresizingMask(c.mask);
            outer->addSubview(inner);
            outer->setFrameSize(NSSize{240, 120});
            if (resizes) {
                ExpectFrame(inner->frame(), c.x, c.y, c.w, c.h);
            } else {
                ExpectFrame(inner->frame(), 20, 10, 100, 50);
            }
            QRect g = inner->widget()->geometry();
            NSRect f = inner->frame();
            // Qt measures y from the top, so the distance is the superview's height less the
            // frame's top edge. For the case that keeps its distance to the top, 120 - 30 - 50
            // gives 40, the same as 100 - 10 - 50 before the growth. Widgets have whole pixels,
            // hence the rounding.
            EXPECT_EQ(g.y(), std::lround(120 - f.origin.y - f.size.height));
            EXPECT_EQ(g.height(), std::lround(f.size.height));
            outer->setFrameSize(NSSize{200, 100});
            ExpectFrame(inner->frame(), 20, 10, 100, 50);
        }
    }
    // A subview shrunk below nothing comes back whole.
    NSView* outer = NSAutorelease(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 200, 100)));
    NSView* inner = NSAutorelease(NSView::alloc()->initWithFrame(NSMakeRect(0, 30, 200, 40)));
    inner->setAutoresizingMask(NSViewHeightSizable);
    outer->addSubview(inner);
    // The height of 40 loses 80, which would make it -40, and the widget shows 0. Growing back
    // adds 80 and must give 40 again; a height cut off at 0 would come back as 80.
    outer->setFrameSize(NSSize{200, 20});
    EXPECT_EQ(inner->widget()->height(), 0);
    outer->setFrameSize(NSSize{200, 100});
    ExpectFrame(inner->frame(), 0, 30, 200, 40);
}

TEST(TextField, ASecureFieldShowsDotsAndKeepsItsText) {
    NSWindow* window = MakeWindow(NSMakeRect(100, 100, 300, 100));
    NSTextField* field = NSAutorelease(NSTextField::alloc()->initWithFrame(NSMakeRect(10, 10, 200, 22)));
    window->contentView()->addSubview(field);
    window->makeKeyAndOrderFront(nullptr);
    field->setSecure(true);
    auto* edit = qobject_cast<QLineEdit*>(field->widget());
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    field->becomeFirstResponder();
    QTest::keyClicks(edit, "abcd");
    EXPECT_TRUE(CFEqual(field->stringValue(), CFSTR("abcd")));
    // Only a difference from the typed text is asked for, since the masking character depends on
    // the Qt style.
    EXPECT_NE(edit->displayText().toStdString(), "abcd");
    // The same line edit must stay in use when the mode changes, as edit is not fetched again.
    field->setSecure(false);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(edit->displayText().toStdString(), "abcd");
}

namespace {

class MoveDelegate : public NSObject {
    QV_OBJECT_CLASS(MoveDelegate)
public:
    // A missing notification is still recorded, as null, so it fails the check of the sender
    // instead of passing unnoticed.
    void windowDidMove(NSNotification* note) { moves.push_back(note != nullptr ? note->object() : nullptr); }
    std::vector<id> moves;
};

const NSClass& MoveDelegate::classObject() {
    static const NSClass c = NSClass::make<MoveDelegate, NSObject>("WindowTestMoveDelegate")
                                 .method<&MoveDelegate::windowDidMove>("windowDidMove:");
    return c;
}

} // namespace

TEST(Window, KnowsItsControllerAndTellsItsDelegateWhenItMoved) {
    // Declared first and therefore destroyed last, after the references to the window and the
    // delegate are gone.
    NSAutoreleasePool pool;
    NSRef<NSWindow*> window = NSRef<NSWindow*>::adopt(NSWindow::alloc()->initWithContentRect(
        NSMakeRect(100, 100, 300, 200), NSTitledWindowMask, NSBackingStoreBuffered, false));
    EXPECT_EQ(window->windowController(), nullptr);
    {
        // The inner scope drops the only reference held here while the window lives on, so a
        // window that kept its controller alive, or kept a stale pointer, would fail the check
        // after it.
        NSRef<NSWindowController*> controller =
            NSRef<NSWindowController*>::adopt(NSWindowController::alloc()->initWithWindow(window));
        EXPECT_EQ(window->windowController(), controller.get());
    }
    // The controller that went away is forgotten.
    EXPECT_EQ(window->windowController(), nullptr);

    NSRef<MoveDelegate*> delegate = NSRef<MoveDelegate*>::adopt(MoveDelegate::alloc());
    window->setDelegate(NSId(delegate.get()));
    window->makeKeyAndOrderFront(nullptr);
    Spin(0.05);
    // Showing the window may report moves of its own; those are dropped so that only the change of
    // frame counts.
    delegate->moves.clear();
    window->setFrame(NSMakeRect(160, 120, 300, 200), true);
    Spin(0.05);
    // Guards back(), which is undefined on an empty vector. The number of moves is left open.
    ASSERT_FALSE(delegate->moves.empty());
    EXPECT_EQ(delegate->moves.back(), NSId(window.get()));
    // The delegate was declared after the window and so is destroyed before it; without this the
    // window would be left with a dead delegate.
    window->setDelegate(nullptr);
    window->orderOut(nullptr);
}

TEST(TextField, ALabelAlignsItsTextAndSizesToFitIt) {
    NSAutoreleasePool pool;
    NSTextField* label = NSTextField::labelWithString(CFSTR("Printer Status:"));
    label->setFrame(NSMakeRect(10, 50, 300, 40));
    label->setAlignment(NSRightTextAlignment);
    auto* q = qobject_cast<QLabel*>(label->widget());
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(q->alignment() & Qt::AlignRight);
    label->sizeToFit();
    NSRect f = label->frame();
    // Limits come from the label's own font, so the test does not depend on which fonts are
    // installed.
    QFontMetrics metrics(q->font());
    EXPECT_GE(f.size.width, metrics.horizontalAdvance(QStringLiteral("Printer Status:")));
    EXPECT_LT(f.size.width, 300);
    // Right alignment moves the text inside the label, but shrinking keeps the left edge.
    EXPECT_EQ(f.origin.x, 10);
    EXPECT_EQ(f.origin.y + f.size.height, 90); // the top edge stays
    // Lines: as wide as the widest, as high as all of them (a last line break adds none).
    label->setStringValue(CFSTR("IP address:\nDefault gateway:\nHost name:\n"));
    label->sizeToFit();
    f = label->frame();
    EXPECT_GE(f.size.width, metrics.horizontalAdvance(QStringLiteral("Default gateway:")));
    EXPECT_LT(f.size.width, metrics.horizontalAdvance(QStringLiteral("Default gateway:")) + 10);
    // Three lines need one font height and two line spacings. A fourth line for the trailing break
    // would reach the upper limit on the next line and fail.
    EXPECT_GE(f.size.height, metrics.height() + 2 * metrics.lineSpacing());
    EXPECT_LT(f.size.height, metrics.height() + 3 * metrics.lineSpacing());
    EXPECT_EQ(f.origin.y + f.size.height, 90);
    label->setAccessibilityRoleDescription(CFSTR("Device State"));
    label->setAccessibilityValue(CFSTR("Ready"));
    // The role description ends up as Qt's accessible description, and the value as its accessible
    // name.
    EXPECT_EQ(q->accessibleDescription(), QStringLiteral("Device State"));
    EXPECT_EQ(q->accessibleName(), QStringLiteral("Ready"));
}
