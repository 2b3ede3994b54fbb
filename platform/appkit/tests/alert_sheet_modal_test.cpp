// Alerts, sheets and modal runs driven by clicks and keys: the return codes a person's choice gives.

#include "appkit_test_util.h"

#include <foundation/NSUserDefaults.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cerrno>
#include <cstdlib>
#include <unistd.h>
#include <vector>

using namespace appkit_test;

namespace {

// Drives alerts, sheets, modal runs and the save panel the way a person would, and checks the
// codes and folders they answer with. A modal run blocks its caller, so clicks and keys are queued
// with After beforehand and fire from timers inside the run. A sheet does not block: the tests act
// on it once it has begun, then read what EndRecorder stored when its end handler was called. The
// queued lambdas hold references to locals, so they have to fire before those locals go out of
// scope.
CFStringRef Str(const char* s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8)));
}

// A null string becomes an empty one, so a missing value shows up as a failed comparison.
std::string UTF8Of(CFStringRef s) {
    return s != nullptr ? qv::cf::UTF8(s) : std::string();
}

// The application is fetched first because Qt widgets need a QApplication to exist. The window
// comes back autoreleased, so callers do not release it, and a test that needs it on screen orders
// it front itself.
NSWindow* MakeWindow(double w, double h) {
    NSApplication::sharedApplication();
    NSWindow* window = NSWindow::alloc()->initWithContentRect(
        NSMakeRect(100, 100, w, h), NSTitledWindowMask | NSClosableWindowMask, NSBackingStoreBuffered, false);
    return NSAutorelease(window);
}

// A null number skips the read and gives -99999, which is none of the codes expected here, so a
// handler called without a code fails the comparison instead of passing as 0.
NSInteger NumberOf(CFNumberRef n) {
    long v = -99999;
    if (n != nullptr) {
        CFNumberGetValue(n, kCFNumberLongType, &v);
    }
    return v;
}

// What the end handlers were told.
class EndRecorder : public NSObject {
    QV_OBJECT_CLASS(EndRecorder)
public:
    void sheetDidEnd(NSWindow* sheet, CFNumberRef code, void* context) {
        // Visibility is recorded before orderOut below. Swapping the two steps would make
        // visibleInHandler false for every sheet and hide whether ending a sheet leaves it on
        // screen.
        ends.push_back({NSId(sheet), NumberOf(code), context, sheet != nullptr && sheet->isVisible()});
        if (sheet != nullptr) {
            sheet->orderOut(nullptr);
        }
    }
    // Unlike sheetDidEnd, this leaves the window alone, so a test can check that the alert takes
    // its own window away after the handler returns. The alert must not be null here.
    void alertDidEnd(NSAlert* alert, CFNumberRef code, void* context) {
        ends.push_back({NSId(alert), NumberOf(code), context, alert->window()->isVisible()});
    }
    // The two button actions only end the sheet, with 1 or 0. Nothing is recorded here: the entry
    // in ends comes from the end selector that was given to beginSheet.
    void ok(NSButton*) { NSApplication::sharedApplication()->endSheet(sheet, 1); }
    void cancel(NSButton*) { NSApplication::sharedApplication()->endSheet(sheet, 0); }

    struct End {
        id who;
        NSInteger code;
        void* context;
        // The state on entry to the handler, not after it.
        bool visibleInHandler;
    };
    std::vector<End> ends;
    // Set by the test before a button can be clicked; ok and cancel use it. The parameter of the
    // same name in sheetDidEnd hides it there.
    NSWindow* sheet = nullptr;
};

const NSClass& EndRecorder::classObject() {
    // The class is built on the first call and kept. The selector strings have to match those
    // given to QV_SEL in the tests, colon for colon: three parameters, so three colons in the end
    // selectors.
    static const NSClass c = NSClass::make<EndRecorder, NSObject>("AlertTestEndRecorder")
                                 .method<&EndRecorder::sheetDidEnd>("sheetDidEnd:returnCode:contextInfo:")
                                 .method<&EndRecorder::alertDidEnd>("alertDidEnd:returnCode:contextInfo:")
                                 .method<&EndRecorder::ok>("ok:")
                                 .method<&EndRecorder::cancel>("cancel:");
    return c;
}

// The order of the calls matters, since the answer codes follow it: Choose is 1000, Cancel 1001
// and Later 1002. Cancel is also the button that Escape presses, so moving it would change what
// the tests expect.
NSAlert* ThreeButtonAlert() {
    NSAlert* alert = NSAutorelease(NSAlert::alloc());
    alert->setMessageText(CFSTR("Scanner not found"));
    alert->setInformativeText(CFSTR("Choose a scanner, or cancel the scan."));
    alert->addButtonWithTitle(CFSTR("Choose"));
    alert->addButtonWithTitle(CFSTR("Cancel"));
    alert->addButtonWithTitle(CFSTR("Later"));
    return alert;
}

struct AlertCase {
    const char* name;
    // Called from a timer inside the alert's modal run, and it has to end that run, or runModal
    // would not return.
    std::function<void(NSAlert*)> act; // what the person does while the alert runs
    NSInteger expected;
};

} // namespace

TEST(Alert, ReturnCodesOfButtonsReturnAndEscape) {
    NSApplication::sharedApplication();
    // A code is 1000 plus the index of the button, so the button at index 2 gives 1002. Return
    // stands for the first button and Escape for Cancel at index 1, hence 1000 and 1001 for the
    // two keys.
    const std::vector<AlertCase> cases = {
        {"first button clicked", [](NSAlert* a) { Click(a->buttons()[0]); }, 1000},
        {"second button clicked", [](NSAlert* a) { Click(a->buttons()[1]); }, 1001},
        {"third button clicked", [](NSAlert* a) { Click(a->buttons()[2]); }, 1002},
        {"Return", [](NSAlert* a) { Key(a->window(), Qt::Key_Return); }, 1000},
        {"Escape", [](NSAlert* a) { Key(a->window(), Qt::Key_Escape); }, 1001},
    };
    for (const AlertCase& c : cases) {
        SCOPED_TRACE(c.name);
        NSAlert* alert = ThreeButtonAlert();
        bool wasModal = false;
        // Queued before runModal, which blocks until the alert is answered. The modal state is
        // read before act, because act ends the run and there would be nothing left to see.
        After(0.05, [&] {
            wasModal = NSApplication::sharedApplication()->modalWindow() == alert->window() &&
                       alert->window()->isVisible();
            c.act(alert);
        });
        EXPECT_EQ(alert->runModal(), c.expected);
        EXPECT_TRUE(wasModal);
        // Once answered, the alert must be off the screen and no longer modal, or the next case
        // would start under the old one.
        EXPECT_FALSE(alert->window()->isVisible());
        EXPECT_EQ(NSApplication::sharedApplication()->modalWindow(), nullptr);
    }
}

TEST(Alert, OlderFormAnswersDefaultAlternateAndOther) {
    struct Case {
        int button;
        NSInteger expected;
    };
    // The older form answers by role instead of position: button 0 is the default, 1 the alternate
    // and 2 the other choice, in the order of the title arguments.
    for (Case c :
         {Case{0, NSAlertDefaultReturn}, Case{1, NSAlertAlternateReturn}, Case{2, NSAlertOtherReturn}}) {
        NSAlert* alert =
            NSAlert::alertWithMessageText(CFSTR("Quit?"), CFSTR("Save"), CFSTR("Cancel"), CFSTR("Don't Save"),
                                          CFSTR("Your items are not saved."));
        // The checks and the click below index the buttons, so a wrong count has to stop the test
        // here.
        ASSERT_EQ(alert->buttons().size(), 3u);
        EXPECT_TRUE(CFEqual(alert->buttons()[c.button]->title(), c.button == 0   ? CFSTR("Save")
                                                                 : c.button == 1 ? CFSTR("Cancel")
                                                                                 : CFSTR("Don't Save")));
        After(0.05, [&] { Click(alert->buttons()[c.button]); });
        EXPECT_EQ(alert->runModal(), c.expected);
    }
    // Without a default title the one button is "OK"; Escape has no second button to press.
    NSAlert* single = NSAlert::alertWithMessageText(CFSTR("Done"), nullptr, nullptr, nullptr, CFSTR(""));
    ASSERT_EQ(single->buttons().size(), 1u);
    EXPECT_TRUE(CFEqual(single->buttons()[0]->title(), CFSTR("OK")));
    After(0.05, [&] { Key(single->window(), Qt::Key_Escape); });
    // Return follows a quarter of a second after Escape, because Escape leaves this alert up and
    // the run needs an answer to end.
    After(0.3, [&] { Key(single->window(), Qt::Key_Return); });
    EXPECT_EQ(single->runModal(), NSAlertDefaultReturn);
}

// Escape is the cancel key: it answers the button titled Cancel wherever it stands, and nothing in a
// question without one (never a destructive choice such as "Don't Save"); a key given by the caller
// stays.
TEST(Alert, EscapeAnswersTheCancelButtonOnly) {
    NSApplication::sharedApplication();
    struct Case {
        const char* name;
        std::vector<const char*> titles; // the older form: default, alternate (may be null), other
        bool legacy;
        // An index into the alert's buttons, not into titles. A null title makes no button: with
        // Delete, null and Cancel, Cancel is title 2 but button 1, while its answer is still that
        // of the other choice.
        int escapeOn;       // the button that takes Escape, -1 none
        NSInteger expected; // the answer of Escape, else of a click on the last button
    };
    // In the last case Cancel is the first button and does not take Escape. The alert stays up,
    // and the answer comes from the click on Quit, the alternate button.
    const std::vector<Case> cases = {
        {"save question", {"Save", "Don't Save", "Cancel"}, true, 2, NSAlertOtherReturn},
        {"delete question", {"Delete", nullptr, "Cancel"}, true, 1, NSAlertOtherReturn},
        {"two choices, no cancel", {"Retry", "Change Network"}, false, -1, NSAlertSecondButtonReturn},
        {"cancel first", {"Cancel", "Quit"}, true, -1, NSAlertAlternateReturn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto title = [&](size_t i) -> CFStringRef {
            // Covers both a null entry and an index past the end, so a case with two titles passes
            // null as the third title of the older form.
            if (i >= c.titles.size() || c.titles[i] == nullptr) {
                return nullptr;
            }
            return static_cast<CFStringRef>(
                CFAutorelease(CFStringCreateWithCString(nullptr, c.titles[i], kCFStringEncodingUTF8)));
        };
        NSAlert* alert = nullptr;
        if (c.legacy) {
            alert = NSAlert::alertWithMessageText(CFSTR("Question"), title(0), title(1), title(2), CFSTR(""));
        } else {
            alert = NSAutorelease(NSAlert::alloc());
            for (size_t i = 0; i < c.titles.size(); ++i) {
                alert->addButtonWithTitle(title(i));
            }
        }
        for (size_t i = 0; i < alert->buttons().size(); ++i) {
            // The string is the single Escape character. With escapeOn at -1 no index matches, so
            // the check then demands that no button carries it.
            EXPECT_EQ(CFEqual(alert->buttons()[i]->keyEquivalent(), CFSTR("\033")),
                      static_cast<int>(i) == c.escapeOn)
                << i;
        }
        // A person presses Escape, then (when that did nothing) clicks the last button.
        bool upAfterEscape = false;
        After(0.05, [&] { Key(alert->window(), Qt::Key_Escape); });
        // By now Escape has either ended the run or been ignored, and the window's visibility
        // tells which. Only in the second case is a click needed. When Escape did end the run,
        // this timer is still pending with references to alert and upAfterEscape, which is why the
        // loop spins past it before the next case.
        After(0.2, [&] {
            upAfterEscape = alert->window()->isVisible();
            if (upAfterEscape) {
                Click(alert->buttons().back());
            }
        });
        EXPECT_EQ(alert->runModal(), c.expected);
        Spin(0.3); // the click's timer has run before the case's alert goes
        // This separates the two ways to an answer: with a button for Escape the click must not
        // have been needed, and without one it must have been.
        EXPECT_EQ(upAfterEscape, c.escapeOn < 0);
    }
    // A caller's own Escape button keeps it, and a later Cancel does not take it away.
    NSAlert* own = NSAutorelease(NSAlert::alloc());
    own->addButtonWithTitle(CFSTR("Continue"));
    // The key is set before Cancel is added, since the point is that adding a Cancel button later
    // respects an Escape key already given out.
    own->addButtonWithTitle(CFSTR("Stop Scanning"))->setKeyEquivalent(CFSTR("\033"));
    own->addButtonWithTitle(CFSTR("Cancel"));
    EXPECT_FALSE(CFEqual(own->buttons()[2]->keyEquivalent(), CFSTR("\033")));
    After(0.05, [&] { Key(own->window(), Qt::Key_Escape); });
    EXPECT_EQ(own->runModal(), NSAlertSecondButtonReturn);
}

// Without a person (a daemon's run): the alert's text goes to standard error and the alert answers
// as Escape would, else with its first button; no window is shown, modal or as a sheet.
TEST(Alert, WithoutAPersonAlertsGoToStandardError) {
    NSWindow* window = MakeWindow(400, 300);
    window->makeKeyAndOrderFront(nullptr);
    // The switch belongs to the class, not to one alert. It is turned off again before the first
    // check that can leave the test early; if it stayed on, later tests would wait for windows
    // that are not shown.
    NSAlert::setWritesToStandardError(true);
    testing::internal::CaptureStderr();
    NSAlert* jam = NSAutorelease(NSAlert::alloc());
    jam->setMessageText(CFSTR("The scanner reported an error."));
    jam->setInformativeText(CFSTR("Document feeder jammed"));
    // No click or key is queued for this run, so runModal has to answer by itself. The alert was
    // given no button, yet it answers as the first one, and the text names it OK.
    NSInteger jamCode = jam->runModal();
    NSAlert* turn = NSAutorelease(NSAlert::alloc());
    turn->setMessageText(CFSTR("The front sides have been scanned."));
    turn->addButtonWithTitle(CFSTR("Continue"));
    // Escape sits on the second button, so this alert answers with the second code rather than the
    // first.
    turn->addButtonWithTitle(CFSTR("Stop Scanning"))->setKeyEquivalent(CFSTR("\033"));
    NSInteger turnCode = turn->runModal();
    NSRef<EndRecorder*> recorder = NSRef<EndRecorder*>::adopt(EndRecorder::alloc());
    NSAlert* save = NSAlert::alertWithMessageText(CFSTR("Save the items?"), CFSTR("Save"),
                                                  CFSTR("Don't Save"), CFSTR("Cancel"), CFSTR(""));
    // Nothing spins the run loop after this call, so the end handler must already have been called
    // when it returns. Escape falls to Cancel, the third title, hence NSAlertOtherReturn.
    save->beginSheetModalForWindow(window, NSId(recorder.get()),
                                   QV_SEL("alertDidEnd:returnCode:contextInfo:"), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    NSAlert::setWritesToStandardError(false);
    EXPECT_EQ(jamCode, NSAlertFirstButtonReturn);
    EXPECT_EQ(turnCode, NSAlertSecondButtonReturn);
    ASSERT_EQ(recorder->ends.size(), 1u);
    EXPECT_EQ(recorder->ends[0].code, NSAlertOtherReturn);
    EXPECT_EQ(window->attachedSheet(), nullptr);
    // Each alert gives one line: the program's short name, a colon, the message, the informative
    // text if there is some, and the answering button in brackets. An empty informative text adds
    // no second space, as the line for "Save the items?" shows.
    std::string me = std::string(program_invocation_short_name) + ": ";
    EXPECT_EQ(err, me + "The scanner reported an error. Document feeder jammed [OK]\n" + me +
                       "The front sides have been scanned. [Stop Scanning]\n" + me +
                       "Save the items? [Cancel]\n");
    window->orderOut(nullptr);
}

TEST(Alert, AFirstButtonTakenOffReturnIsOnlyClicked) {
    NSApplication::sharedApplication();
    NSAlert* alert =
        NSAlert::alertWithMessageText(CFSTR("Unplug"), CFSTR("Ignore"), nullptr, nullptr, CFSTR(""));
    // An empty key equivalent takes Return away from the button. It still gives the default answer
    // when clicked, so the Return at 0.05 seconds has to leave the alert up and the click at 0.2
    // seconds ends it.
    alert->buttons()[0]->setKeyEquivalent(CFSTR(""));
    bool upAfterReturn = false;
    After(0.05, [&] { Key(alert->window(), Qt::Key_Return); });
    After(0.2, [&] {
        upAfterReturn = alert->window()->isVisible();
        Click(alert->buttons()[0]);
    });
    EXPECT_EQ(alert->runModal(), NSAlertDefaultReturn);
    EXPECT_TRUE(upAfterReturn);
}

TEST(Alert, ButtonsRunFromTheRightAndTheIconIsShown) {
    NSAlert* alert = ThreeButtonAlert();
    alert->setAlertStyle(NSInformationalAlertStyle);
    QImage red(64, 64, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    alert->setIcon(NSAutorelease(NSImage::alloc()->initWithQImage(red)));
    NSWindow* panel = alert->window();
    panel->orderFront(nullptr);
    // The first button is the rightmost, the others follow to its left.
    double x0 = alert->buttons()[0]->frame().origin.x, x1 = alert->buttons()[1]->frame().origin.x,
           x2 = alert->buttons()[2]->frame().origin.x;
    EXPECT_GT(x0, x1);
    EXPECT_GT(x1, x2);
    // The check goes down to the Qt widget, because the default state is a property of
    // QPushButton; a widget of another kind would make the cast null.
    auto* first = qobject_cast<QPushButton*>(alert->buttons()[0]->widget());
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isDefault());
    // The icon is drawn 20 points from the top-left corner, 64 points square.
    QImage shot = panel->grabImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shot.isNull());
    // Pixels of the picture per point of the window, so the sample holds on dense screens too. The
    // point 52 is the margin of 20 plus half of 64, the middle of the icon; at a scale of 2 that
    // is pixel 104.
    double scale = shot.width() / panel->frame().size.width;
    QColor inIcon = shot.pixelColor(static_cast<int>(52 * scale), static_cast<int>(52 * scale));
    EXPECT_EQ(inIcon, QColor(255, 0, 0));
    panel->orderOut(nullptr);
    // Without an icon of its own each style shows a standard picture (not blank).
    for (NSAlertStyle style : {NSWarningAlertStyle, NSInformationalAlertStyle, NSCriticalAlertStyle}) {
        NSAlert* plain = ThreeButtonAlert();
        plain->setAlertStyle(style);
        plain->window()->orderFront(nullptr);
        QImage s = plain->window()->grabImage().convertToFormat(QImage::Format_RGB32);
        // This pixel lies in the margin, outside the icon's square that begins at 20, so it gives
        // the plain background to compare with.
        QColor background = s.pixelColor(5, 5);
        // Counts how many of the 64 by 64 sampled points, 4096 in all, differ from the background.
        // Asking for more than 200, about a twentieth, proves that a picture is there without
        // fixing what it looks like.
        int differing = 0;
        for (int y = 20; y < 84; ++y) {
            for (int x = 20; x < 84; ++x) {
                differing +=
                    s.pixelColor(static_cast<int>(x * scale), static_cast<int>(y * scale)) != background;
            }
        }
        EXPECT_GT(differing, 200) << "style " << style;
        plain->window()->orderOut(nullptr);
    }
}

TEST(Sheet, EndSelectorGetsTheSheetTheCodeAndTheContext) {
    NSWindow* window = MakeWindow(400, 300);
    window->makeKeyAndOrderFront(nullptr);
    NSRef<EndRecorder*> recorder = NSRef<EndRecorder*>::adopt(EndRecorder::alloc());
    NSPanel* sheet = NSAutorelease(static_cast<NSPanel*>(NSPanel::alloc()->initWithContentRect(
        NSMakeRect(0, 0, 300, 120), NSTitledWindowMask, NSBackingStoreBuffered, false)));
    recorder->sheet = sheet;
    NSButton* ok = NSAutorelease(NSButton::alloc()->initWithFrame(NSMakeRect(200, 20, 80, 32)));
    ok->setTitle(CFSTR("OK"));
    ok->setTarget(NSId(recorder.get()));
    ok->setAction(QV_SEL("ok:"));
    NSButton* cancel = NSAutorelease(NSButton::alloc()->initWithFrame(NSMakeRect(110, 20, 80, 32)));
    cancel->setTitle(CFSTR("Cancel"));
    cancel->setTarget(NSId(recorder.get()));
    cancel->setAction(QV_SEL("cancel:"));
    // Gives Cancel the Escape key, which the second round below uses to end the sheet.
    cancel->setKeyEquivalent(CFSTR("\033"));
    sheet->contentView()->addSubview(ok);
    sheet->contentView()->addSubview(cancel);

    // Only the address matters: the handler must get the same pointer back, and the value is not
    // read.
    int context = 7;
    NSApplication* app = NSApplication::sharedApplication();
    // This returns at once with the sheet up, unlike a modal run, so the test can check the state
    // and click directly without queuing anything first.
    app->beginSheet(sheet, window, NSId(recorder.get()), QV_SEL("sheetDidEnd:returnCode:contextInfo:"),
                    &context);
    EXPECT_EQ(window->attachedSheet(), sheet);
    EXPECT_EQ(sheet->sheetParent(), window);
    EXPECT_TRUE(sheet->isVisible());
    Spin(0.05);
    // The whole chain runs inside this call: the click sends ok:, which ends the sheet with 1,
    // which calls sheetDidEnd. That is why the record can be checked without spinning again.
    Click(ok);
    ASSERT_EQ(recorder->ends.size(), 1u);
    EXPECT_EQ(recorder->ends[0].who, NSId(sheet));
    EXPECT_EQ(recorder->ends[0].code, 1);
    EXPECT_EQ(recorder->ends[0].context, &context);
    EXPECT_TRUE(recorder->ends[0].visibleInHandler); // the handler orders it out itself
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(window->attachedSheet(), nullptr);

    // Again, ended by Escape on the Cancel button; a second end of the same sheet does nothing.
    app->beginSheet(sheet, window, NSId(recorder.get()), QV_SEL("sheetDidEnd:returnCode:contextInfo:"),
                    nullptr);
    Spin(0.05);
    Key(sheet, Qt::Key_Escape);
    // Escape has already ended the sheet with 0. If this call counted, there would be a third
    // record with code 5; two records, the last with 0, show that it was ignored.
    app->endSheet(sheet, 5);
    ASSERT_EQ(recorder->ends.size(), 2u);
    EXPECT_EQ(recorder->ends[1].code, 0);
    EXPECT_EQ(recorder->ends[1].context, nullptr);
    window->orderOut(nullptr);
}

// A sheet that ended outlives the window it hung on: it is a window of its own again.
TEST(Sheet, OutlivesTheWindowItHungOn) {
    NSAutoreleasePool pool;
    NSRef<NSPanel*> sheet =
        NSRef<NSPanel*>::adopt(static_cast<NSPanel*>(NSPanel::alloc()->initWithContentRect(
            NSMakeRect(0, 0, 300, 120), NSTitledWindowMask, NSBackingStoreBuffered, false)));
    NSApplication* app = NSApplication::sharedApplication();
    {
        // This pool drains at the end of the block, so autoreleased references made inside it do
        // not keep the parent alive beyond that point.
        NSAutoreleasePool inner;
        NSRef<NSWindow*> parent = NSRef<NSWindow*>::adopt(NSWindow::alloc()->initWithContentRect(
            NSMakeRect(50, 50, 400, 300), NSTitledWindowMask, NSBackingStoreBuffered, false));
        parent->makeKeyAndOrderFront(nullptr);
        app->beginSheet(sheet.get(), parent.get(), nullptr, nullptr, nullptr);
        Spin(0.05);
        app->endSheet(sheet.get(), 1);
        // The sheet was begun without an end handler, so nobody else orders it out here.
        sheet->orderOut(nullptr);
        parent->close();
    }
    Spin(0.05);
    ASSERT_NE(sheet->widget(), nullptr);
    // Qt deletes child widgets together with their parent. A sheet still parented to the window
    // would have lost its widget with it, so a null parent is what lets it be shown again.
    EXPECT_EQ(sheet->widget()->parentWidget(), nullptr);
    sheet->makeKeyAndOrderFront(nullptr);
    EXPECT_TRUE(sheet->isVisible());
    sheet->orderOut(nullptr);
}

TEST(Sheet, AlertAsSheetAnswersItsButtonCodes) {
    NSWindow* window = MakeWindow(500, 400);
    window->makeKeyAndOrderFront(nullptr);
    NSRef<EndRecorder*> recorder = NSRef<EndRecorder*>::adopt(EndRecorder::alloc());
    int context = 3;
    NSAlert* alert = ThreeButtonAlert();
    alert->beginSheetModalForWindow(window, NSId(recorder.get()),
                                    QV_SEL("alertDidEnd:returnCode:contextInfo:"), &context);
    EXPECT_EQ(window->attachedSheet(), alert->window());
    Spin(0.05);
    Key(alert->window(), Qt::Key_Escape);
    ASSERT_EQ(recorder->ends.size(), 1u);
    // The handler of an alert gets the alert itself as its first argument, not the window that was
    // attached as the sheet.
    EXPECT_EQ(recorder->ends[0].who, NSId(alert));
    EXPECT_EQ(recorder->ends[0].code, NSAlertSecondButtonReturn);
    EXPECT_EQ(recorder->ends[0].context, &context);
    EXPECT_TRUE(recorder->ends[0].visibleInHandler);
    EXPECT_FALSE(alert->window()->isVisible()); // ordered out after the handler
    window->orderOut(nullptr);
}

TEST(ModalRun, StoppedFromATimerWithEachCode) {
    struct Case {
        const char* name;
        std::function<void()> stop;
        NSModalResponse expected;
    };
    NSApplication* app = NSApplication::sharedApplication();
    const std::vector<Case> cases = {
        {"stopModal", [app] { app->stopModal(); }, NSModalResponseStop},
        {"abortModal", [app] { app->abortModal(); }, NSModalResponseAbort},
        {"stopModalWithCode", [app] { app->stopModalWithCode(1); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NSWindow* window = MakeWindow(200, 100);
        CFAbsoluteTime start = CFAbsoluteTimeGetCurrent();
        // The timer is set before the run starts and fires inside it; nothing else would end the
        // run.
        After(0.2, c.stop);
        EXPECT_EQ(app->runModalForWindow(window), c.expected);
        double took = CFAbsoluteTimeGetCurrent() - start;
        // The lower bound shows that the run really blocked until the timer, with 0.01 seconds of
        // slack for its precision. The upper bound catches a run that was told to stop but only
        // notices much later.
        EXPECT_GE(took, 0.19);
        EXPECT_LT(took, 2.0);
        window->orderOut(nullptr);
    }
}

TEST(ModalRun, NestedRunsStopInnermostFirstAndSessionsStepUntilStopped) {
    NSApplication* app = NSApplication::sharedApplication();
    NSWindow* outer = MakeWindow(300, 200);
    NSWindow* inner = MakeWindow(200, 100);
    std::vector<std::string> order;
    NSModalResponse innerCode = 0;
    // This timer fires inside the outer run and starts the inner one from there, so the outer run
    // cannot go on until this body returns.
    After(0.05, [&] {
        EXPECT_EQ(app->modalWindow(), outer) << "inner " << inner;
        After(0.05, [&] { app->stopModalWithCode(2); }); // inside the inner run: stops the inner one
        innerCode = app->runModalForWindow(inner);
        order.push_back("inner ended");
        // Queued only after the inner run has returned, so this stop reaches the outer run. Set
        // earlier, it could fire while the inner run was still the innermost and end that one
        // instead.
        After(0.05, [&] { app->stopModalWithCode(1); });
    });
    EXPECT_EQ(app->runModalForWindow(outer), 1);
    order.push_back("outer ended");
    EXPECT_EQ(innerCode, 2);
    EXPECT_EQ(order, (std::vector<std::string>{"inner ended", "outer ended"}));

    // A session does not block: each runModalSession call does one step and answers
    // NSModalResponseContinue until something stops it.
    NSModalSession* session = app->beginModalSessionForWindow(inner);
    EXPECT_EQ(app->runModalSession(session), NSModalResponseContinue);
    After(0.05, [&] { app->abortModal(); });
    NSModalResponse r = NSModalResponseContinue;
    CFAbsoluteTime limit = CFAbsoluteTimeGetCurrent() + 3;
    // The steps are what let the abort timer fire, so the loop keeps calling. The limit of three
    // seconds turns a stop that never arrives into a failed check instead of a hang.
    while (r == NSModalResponseContinue && CFAbsoluteTimeGetCurrent() < limit) {
        r = app->runModalSession(session);
    }
    // The session is ended by hand even after an abort; only then is the modal window expected to
    // be gone.
    app->endModalSession(session);
    EXPECT_EQ(r, NSModalResponseAbort);
    EXPECT_EQ(app->modalWindow(), nullptr);
    outer->orderOut(nullptr);
    inner->orderOut(nullptr);
}

// The save panel's folder: chosen in Qt's folder dialog (Choose…) or typed; a panel given no folder
// starts in the one the last Save went to.
TEST(SavePanel, AFolderIsChosenAndTheNextPanelStartsThere) {
    NSApplication::sharedApplication();
    // These are writable arrays and not pointers to literals, because mkdtemp replaces the X
    // characters in place. Afterwards each one holds the path of a real, empty folder.
    char home[] = "/tmp/save-panel-home-XXXXXX", first[] = "/tmp/save-panel-a-XXXXXX",
         second[] = "/tmp/save-panel-b-XXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    ASSERT_NE(mkdtemp(first), nullptr);
    ASSERT_NE(mkdtemp(second), nullptr);
    // A home of its own: the remembered folder is a user default.
    std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    // The value is copied because setenv below may invalidate the pointer from getenv. After that,
    // oldConfig only tells a variable that was set from one that was not, so the end of the test
    // can restore or remove it.
    std::string savedConfig = oldConfig ? oldConfig : "";
    setenv("HOME", home, 1);
    setenv("XDG_CONFIG_HOME", (std::string(home) + "/config").c_str(), 1);
    NSSavePanel* panel = NSSavePanel::savePanel();
    EXPECT_TRUE(CFEqual(panel->directory(), Str(std::getenv("HOME")))) << "the home folder at first";
    ASSERT_NE(panel->chooseButton(), nullptr);
    // The person clicks Choose…, picks the first folder in the dialog, then names the file and saves.
    After(0.1, [&] { Click(panel->chooseButton()); });
    // All three timers count from the same moment: the click at 0.1 seconds opens the folder
    // dialog, this one fills it in at 0.4, and the name is given at 0.8, when the dialog should be
    // closed.
    After(0.4, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            // The field is found by the object name that Qt's own file dialog gives it, so this
            // relies on that dialog being used and not a native one.
            auto* edit =
                dialog != nullptr ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
            if (edit != nullptr && dialog->isVisible()) {
                // Types the folder's path where the dialog takes a name, and presses Return.
                edit->setFocus();
                QTest::keyClicks(edit, QString::fromUtf8(first));
                QTest::keyClick(edit, Qt::Key_Return);
            }
        }
    });
    After(0.8, [&] {
        panel->nameField()->setStringValue(CFSTR("scan.png"));
        Click(panel->okButton());
    });
    // Both arguments are null, so the folder in the result can only come from the panel itself,
    // here the one picked in the dialog.
    ASSERT_EQ(panel->runModalForDirectory(nullptr, nullptr), NSOKButton);
    EXPECT_EQ(UTF8Of(panel->filename()), std::string(first) + "/scan.png");
    // The next panel starts in that folder; a typed folder is taken as well.
    NSSavePanel* next = NSSavePanel::savePanel();
    EXPECT_EQ(UTF8Of(next->directory()), first);
    After(0.1, [&] {
        next->directoryField()->setStringValue(Str(second));
        next->nameField()->setStringValue(CFSTR("other.png"));
        Click(next->okButton());
    });
    ASSERT_EQ(next->runModalForDirectory(nullptr, nullptr), NSOKButton);
    // A fresh panel is asked, which shows that the typed folder was remembered by the Save and not
    // just held by the panel it was typed into.
    EXPECT_EQ(UTF8Of(NSSavePanel::savePanel()->directory()), second);
    // A remembered folder that is gone: the home folder again.
    rmdir(second);
    EXPECT_TRUE(CFEqual(NSSavePanel::savePanel()->directory(), Str(std::getenv("HOME"))));
    rmdir(first);
    std::system(("rm -rf '" + std::string(home) + "'").c_str());
    setenv("HOME", oldHome.c_str(), 1);
    if (oldConfig != nullptr) {
        setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}
