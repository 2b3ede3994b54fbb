// The status alert window with real widgets on Qt's offscreen platform: its list and explanation,
// the placeholders it fills in, where it comes to the front, and the selection across updates.

#include "test_util.h"

#include <statusmonitor/OVKUniversalAlertWindowController.h>
#include <statusmonitor/OVKUniversalMonitor.h>

#include <QTest>
#include <QWidget>

using namespace smtest;

namespace {

// The array is autoreleased, so a test can write it inline as an argument without releasing it. It
// retains the strings put in it, and lasts only as long as the autorelease pool that is current at
// the call.
CFArrayRef Array(const std::vector<std::string>& items) {
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const std::string& s : items) {
        CFArrayAppendValue(a, Str(s));
    }
    return static_cast<CFArrayRef>(CFAutorelease(a));
}

class AlertWindow : public WindowTest {
protected:
    void SetUp() override {
        // Each entry maps a placeholder name to a key of the strings table: $Door$ leads to
        // SubstitutionFrontCover, shown as "the front cover". Nothing has an entry without a
        // value, while Other, used below, has no entry; the two cases must give different results.
        config_ = Config(R"(<info name="ShowAlerts"/><info name="Substitutions">
            <info name="Tray" value="SubstitutionMainTray"/><info name="Door" value="SubstitutionFrontCover"/>
            <info name="Nothing"/></info>)");
        ASSERT_NE(config_, nullptr);
        controller_ = NSRef<OVKUniversalAlertWindowController*>::adopt(
            OVKUniversalAlertWindowController::alloc()->initWithConfig(config_));
    }
    void TearDown() override { controller_->hide(); }
    std::string Explanation() { return UTF8(controller_->errorsExplanationTextView()->stringValue()); }
    OVKInfo* config_ = nullptr;
    NSRef<OVKUniversalAlertWindowController*> controller_;
};

} // namespace

TEST_F(AlertWindow, FillsInTheFirstPlaceholderOfEachSubstitution) {
    controller_->show();
    // $Nothing$ is replaced by empty text, which leaves two spaces before $Other$; $Other$ stays
    // as written because no substitution is configured for it.
    controller_->updateAlert(
        Array({"Out of paper"}),
        Array({"Load paper into $Tray$ through the $Door$; $Tray$ holds 250 sheets. $Nothing$ $Other$"}));
    // Tray's value is a key of the strings table: its text takes the first place; the second stays.
    EXPECT_EQ(Explanation(),
              "Load paper into the main tray through the front cover; $Tray$ holds 250 sheets.  $Other$");
    EXPECT_EQ(controller_->numberOfRowsInTableView(controller_->errorsTableView()), 1);
    EXPECT_EQ(
        UTF8(controller_->tableViewObjectValueForTableColumnRow(controller_->errorsTableView(), nullptr, 0)),
        "Out of paper");
    EXPECT_TRUE(controller_->window()->isVisible());
}

TEST_F(AlertWindow, KeepsTheSelectedRowAcrossUpdatesAndReadsNoExplanationPastTheEnd) {
    controller_->show();
    // Three titles with only two explanations, so row 2 exists in the list but has no text of its
    // own.
    controller_->updateAlert(Array({"Paper jam", "Cyan toner is low", "Waste container full"}),
                             Array({"Open the $Door$.", "Have a new one ready."}));
    EXPECT_EQ(controller_->selectedRow(), 0);
    EXPECT_EQ(Explanation(), "Open the front cover.");
    controller_->selectRow(1);
    EXPECT_EQ(Explanation(), "Have a new one ready.");
    // A title past the end of the explanations has none.
    controller_->selectRow(2);
    EXPECT_EQ(Explanation(), "");
    controller_->selectRow(1);
    // The selection is kept by index, not by title: row 1 still exists among two rows, and its
    // text now comes from the new array.
    controller_->updateAlert(Array({"Out of paper", "Black toner is empty"}),
                             Array({"Load paper.", "Replace it."}));
    EXPECT_EQ(controller_->selectedRow(), 1);
    EXPECT_EQ(Explanation(), "Replace it.");
    // Fewer rows than the selected one: the first is selected.
    controller_->selectRow(1);
    controller_->updateAlert(Array({"Out of paper"}), Array({"Load paper."}));
    EXPECT_EQ(controller_->selectedRow(), 0);
    EXPECT_EQ(Explanation(), "Load paper.");
    // show selects the first row again.
    controller_->updateAlert(Array({"A", "B"}), Array({"a", "b"}));
    controller_->selectRow(1);
    // The window is already visible here, so the reset to row 0 does not depend on its having been
    // hidden.
    controller_->show();
    EXPECT_EQ(controller_->selectedRow(), 0);
    controller_->hide();
    EXPECT_FALSE(controller_->window()->isVisible());
}

TEST_F(AlertWindow, ComesCentredOverTheMonitorsWindowUntilTheUserMovesIt) {
    NSRef<ScriptedConnection*> connection = NewConnection();
    // The initializer's result is cast back to the concrete class, whose view the test needs. The
    // pointer is a plain one, so the reference is released by hand at the end.
    auto* monitor = NSObjectCast<OVKUniversalMonitorImp>(
        NSId(OVKUniversalMonitorImp::alloc()->initWithPrinterConnection(connection.get())));
    ASSERT_NE(monitor, nullptr);
    NSRef<NSWindow*> main = NSRef<NSWindow*>::adopt(NSWindow::alloc()->initWithContentRect(
        NSMakeRect(100, 100, 800, 500), NSTitledWindowMask, NSBackingStoreBuffered, false));
    main->contentView()->addSubview(monitor->view());
    main->makeKeyAndOrderFront(nullptr);
    controller_->setUniversalMonitor(monitor);

    controller_->show();
    NSRect f = controller_->window()->frame();
    // Half the spare width is added to the main window's origin: an alert window 400 wide would
    // start at 100 + (800 - 400) * 0.5 = 300.
    EXPECT_EQ(f.origin.x, 100 + (800 - f.size.width) * 0.5);
    EXPECT_EQ(f.origin.y, 100 + (500 - f.size.height) * 0.5);
    EXPECT_FALSE(controller_->windowIsMoved());

    // The user moves it while it is the key window; the next show keeps it there.
    controller_->window()->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->window()->isKeyWindow(); }, 2000));
    QWidget* w = controller_->window()->widget();
    // The widget is moved directly, not through the controller, which has to notice the move by
    // itself. The short wait after it lets the move event arrive before windowIsMoved is read.
    w->move(w->x() + 40, w->y() + 30);
    QTest::qWait(20);
    ASSERT_TRUE(controller_->windowIsMoved());
    // Read back after the move, so the comparison does not depend on how widget offsets translate
    // into frame coordinates.
    NSRect moved = controller_->window()->frame();
    controller_->hide();
    controller_->show();
    EXPECT_EQ(controller_->window()->frame().origin.x, moved.origin.x);
    EXPECT_EQ(controller_->window()->frame().origin.y, moved.origin.y);

    // The controller lives on until the fixture is torn down, so the monitor is detached from it
    // before its reference is given up here.
    controller_->setUniversalMonitor(nullptr);
    main->orderOut(nullptr);
    monitor->release();
}
