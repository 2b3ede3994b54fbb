// The edit panes and side bars: the colour pane's reset enabling, the straighten slider's undo steps,
// the background box's undo, the side bar's states, one box open at a time with the tool of the
// clicked box only, the background box for scan type 3 only, the info title and description, and
// the appearance pane's default (read back with Python's plistlib).

#include "appkit_test_util.h"

#include <scandesk/SCAppearanceController.h>
#include <scandesk/SCColorAdjustWindowController.h>
#include <scandesk/SCCropSettingsController.h>
#include <scandesk/SCEditingHost.h>
#include <scandesk/SCExtractController.h>
#include <scandesk/SCRightSideBarPaneController.h>
#include <scandesk/SCScanWindowLink.h>
#include <scandesk/SCStraightenController.h>

#include <foundation/NSUserDefaults.h>

#include <QLineEdit>
#include <QSlider>

#include <cstdio>
#include <string>

using namespace appkit_test;

namespace {

// Gives the panes the fixture's undo manager and logs each request to remove a background, so a
// test can count the requests and see which item they were for.
struct Host : SCEditingHost {
    NSUndoManager* editingUndoManager() override { return undo; }
    void performRemoveBackgroundOperationForAttributes(SCImageProcessingAttributes* a) override {
        removedFor.push_back(a);
    }
    NSUndoManager* undo = nullptr;
    // Plain pointers that own nothing; the tests compare them with the item they hold themselves.
    std::vector<SCImageProcessingAttributes*> removedFor;
};

// The scan window controller as the panes see it: records the messages it hears.
class WindowController : public NSObject {
    QV_OBJECT_CLASS(WindowController)
public:
    void processStaightenOperation() { heard.push_back("straighten"); }
    void processAdjustOperation() { heard.push_back("adjust"); }
    void processCropOperation() { heard.push_back("crop"); }
    void processRemoveBackgroundOperation() { heard.push_back("background"); }
    void updateWindowDirtyState() { heard.push_back("dirty"); }
    void updateRotateImage() { heard.push_back("rotate"); }
    void resetStraightenMode() { heard.push_back("exit straighten"); }
    // Grows in the order the messages arrive. Comparing the whole list shows at once that the
    // expected message came, that it came once and that no other did; a test clears it to start
    // afresh.
    std::vector<std::string> heard;
};

// The panes know their delegate as an object and not as this C++ class, so a handler is found by
// the name registered here. The strings must match what the panes send, including the spelling of
// processStaightenOperation.
const NSClass& WindowController::classObject() {
    static const NSClass c =
        NSClass::make<WindowController, NSObject>("SideBarTestWindowController")
            .method<&WindowController::processStaightenOperation>("processStaightenOperation")
            .method<&WindowController::processAdjustOperation>("processAdjustOperation")
            .method<&WindowController::processCropOperation>("processCropOperation")
            .method<&WindowController::processRemoveBackgroundOperation>("processRemoveBackgroundOperation")
            .method<&WindowController::updateWindowDirtyState>("updateWindowDirtyState")
            .method<&WindowController::updateRotateImage>("updateRotateImage")
            .method<&WindowController::resetStraightenMode>("resetStraightenMode");
    return c;
}

// Answers the side bar's questions about the selection from plain fields. A test changes a field
// and then tells the side bar itself, because nothing here sends a notification.
class Items : public SCScanWindowLink {
public:
    NSUInteger selectedItemCount() override { return count; }
    bool selectedItem(NSUInteger i, SCSelectedItemFacts& f) override {
        // The check is against count and not against the array, so count must not go above the two
        // entries of properties.
        if (i >= count) {
            return false;
        }
        f.scanType = scanType;
        f.imageProperties = properties[i];
        return true;
    }
    NSUInteger selectionIndex() override { return index; }
    NSUInteger arrangedObjectCount() override { return arranged; }
    NSUInteger count = 1;
    int scanType = 0;
    NSUInteger index = 1;
    // Counts the caption row as well, so 2 means one item.
    NSUInteger arranged = 2;
    NSRef<SCImageProperties*> properties[2];
};

// One user action per event, as the main loop groups undo.
void EndEvent() {
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
}

// Wraps a float for the attribute setters; the parameter's type has to agree with
// kCFNumberFloat32Type.
NSRef<CFNumberRef> F(float f) {
    return NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberFloat32Type, &f));
}

// Installs an undo manager for the length of one test. The pool is the first member and therefore
// destroyed last, after the undo manager has been released.
struct UndoFixture {
    NSAutoreleasePool pool;
    Host host;
    NSRef<NSUndoManager*> undo = NSRef<NSUndoManager*>::adopt(NSUndoManager::alloc());
    UndoFixture() {
        host.undo = undo;
        SCSetEditingHost(&host);
    }
    // The panes are shared instances that outlive the test. Leftover steps are dropped and the
    // host is unregistered, since the registered pointer would otherwise dangle once this fixture
    // is gone.
    ~UndoFixture() {
        undo->removeAllActions();
        SCSetEditingHost(nullptr);
    }
};

// Shows a pane's view in a window of its own so that clicks and keys reach it. The caller has to
// keep the returned reference, and takes a shared pane's view out again at the end of the test.
NSRef<NSWindow*> WindowWith(NSView* view, double w, double h) {
    NSRef<NSWindow*> window = NSRef<NSWindow*>::adopt(NSWindow::alloc()->initWithContentRect(
        NSMakeRect(0, 0, w, h), NSTitledWindowMask, NSBackingStoreBuffered, false));
    // The y axis points up, so this puts the view's top at the window's top: a view 300 high in a
    // window of 420 gets y 120.
    view->setFrameOrigin(NSMakePoint(0, h - view->frame().size.height));
    window->contentView()->addSubview(view);
    window->makeKeyAndOrderFront(nullptr);
    Spin(0.02);
    return window;
}

} // namespace

// Checks that the reset button depends on the current values of one item. The item is changed by
// keyboard, by setter and by the button itself, then swapped for another to see that the first is
// let go.
TEST(ColorAdjustPane, ResetFollowsTheNeutralBandsOfTheObservedItemOnly) {
    UndoFixture u;
    SCColorAdjustWindowController* pane = SCColorAdjustWindowController::defaultColorAdjustController();
    EXPECT_EQ(SCColorAdjustWindowController::defaultColorAdjustController(), pane);
    EXPECT_EQ(pane->exposureSlider()->minValue(), -2.5);
    EXPECT_EQ(pane->temperatureSlider()->maxValue(), 8000);
    EXPECT_EQ(pane->tintSlider()->minValue(), -150);
    EXPECT_EQ(pane->contrastSlider()->maxValue(), 100);
    NSRef<NSWindow*> window = WindowWith(pane->adjustView(), 260, 420);
    NSRef<SCImageProcessingAttributes*> first =
        NSRef<SCImageProcessingAttributes*>::adopt(SCImageProcessingAttributes::alloc());
    NSRef<SCImageProcessingAttributes*> second =
        NSRef<SCImageProcessingAttributes*>::adopt(SCImageProcessingAttributes::alloc());
    pane->setImageAttributes(first);
    EXPECT_FALSE(pane->enableReset());
    EXPECT_FALSE(pane->resetButton()->isEnabled());
    // Right arrow on the exposure slider: one step of a hundredth of its range, 0.05 EV.
    auto* exposure = qobject_cast<QSlider*>(pane->exposureSlider()->widget());
    ASSERT_NE(exposure, nullptr);
    // The range runs from -2.5 to 2.5, so a hundredth of it is 0.05.
    QTest::keyClick(exposure, Qt::Key_Right);
    EndEvent();
    float ev = 0;
    CFNumberGetValue(first->exposureValue(), kCFNumberFloat32Type, &ev);
    EXPECT_NEAR(ev, 0.05, 1e-6);
    EXPECT_TRUE(pane->enableReset());
    EXPECT_TRUE(pane->resetButton()->isEnabled());
    // One step back brings the exposure to neutral again. Reset goes off although the item has
    // been touched, so it follows the value and not the history.
    QTest::keyClick(exposure, Qt::Key_Left);
    EndEvent();
    EXPECT_FALSE(pane->enableReset());
    // Set on the item directly and not through a slider, so the pane can learn of it only by
    // observing the item.
    first->setTintValue(F(-12));
    EXPECT_TRUE(pane->enableReset());
    Click(pane->resetButton()); // back to neutral
    EndEvent();
    // The button has to change the item itself, not just move the sliders.
    EXPECT_FALSE(first->shouldApplyTint());
    EXPECT_FALSE(pane->enableReset());

    // Ends the observation of the first item before the second is handed over; the change to the
    // first item just below must not reach the pane.
    pane->endColorAdjust();
    pane->setImageAttributes(second);
    first->setContrastValue(F(40)); // no longer observed
    EXPECT_FALSE(pane->enableReset());
    second->setSaturationValue(F(1.5f));
    EXPECT_TRUE(pane->enableReset());
    EXPECT_DOUBLE_EQ(pane->saturationSlider()->doubleValue(), 1.5); // the slider follows the setting
    // The pane is shared with other tests, so it is left without an item and its view is taken out
    // before this window goes away.
    pane->endColorAdjust();
    pane->setImageAttributes(nullptr);
    pane->adjustView()->removeFromSuperview();
}

// Slider steps keep updating one straighten object, while undo still goes back step by step: 2.7,
// 1.8, 0.9 and then 0.
TEST(StraightenPane, SliderStepsMakeOneOperationWithAnUndoPerStep) {
    UndoFixture u;
    SCStraightenController* pane = SCStraightenController::defaultStraightenController();
    NSRef<NSWindow*> window = WindowWith(pane->straightenView(), 260, 200);
    NSRef<SCImageEditingAttributes*> edits =
        NSRef<SCImageEditingAttributes*>::adopt(SCImageEditingAttributes::alloc());
    pane->setImageEditingAttributes(edits);
    auto* slider = qobject_cast<QSlider*>(pane->straightenSlider()->widget());
    ASSERT_NE(slider, nullptr);
    // Each right arrow moves a hundredth of -45 to 45: 0.9 degrees.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(slider, Qt::Key_Right);
        // Closes the undo group after each key. Without it the three steps could fall into one
        // group, and a single undo would jump from 2.7 to 0.
        EndEvent();
    }
    // A fatal check, because the lines below index the first object.
    ASSERT_EQ(edits->objectCount(), 1u);
    EXPECT_EQ(edits->imageEditingObjects()[0]->editingType(), SCEditingTypeStraighten);
    EXPECT_NEAR(edits->imageEditingObjects()[0]->straightenAngle(), 2.7, 1e-5);
    // Unticking scale to fit changes the newest straighten and is one undo step of its own.
    Click(pane->scaleToFitBox());
    EndEvent();
    EXPECT_FALSE(edits->imageEditingObjects()[0]->allowScaling());
    u.undo->undo();
    EndEvent();
    // Undo has to restore the setting on the object and the tick in the box; the angle is checked
    // next, still with its three steps to go.
    EXPECT_TRUE(edits->imageEditingObjects()[0]->allowScaling());
    EXPECT_EQ(pane->scaleToFitBox()->state(), NSOnState);
    // The slider is compared as well as the stored angle, since undo changes the object and the
    // pane must pick that up.
    for (double expected : {1.8, 0.9}) {
        u.undo->undo();
        EndEvent();
        ASSERT_EQ(edits->objectCount(), 1u);
        EXPECT_NEAR(edits->imageEditingObjects()[0]->straightenAngle(), expected, 1e-5);
        EXPECT_NEAR(pane->straightenSlider()->doubleValue(), expected, 1e-5); // the slider follows
    }
    // The third undo goes from 0.9 to 0. The straighten object stays in the list with no angle
    // rather than being removed.
    u.undo->undo();
    EndEvent();
    ASSERT_EQ(edits->objectCount(), 1u); // back to no angle
    EXPECT_EQ(edits->imageEditingObjects()[0]->straightenAngle(), 0);

    NSRef<WindowController*> wc = NSRef<WindowController*>::adopt(WindowController::alloc());
    pane->setDelegate(wc);
    // The pane does not leave the mode by itself; it passes the request to its delegate as
    // resetStraightenMode, which is logged as "exit straighten".
    pane->exitStraightenMode(nullptr);
    EXPECT_EQ(wc->heard, (std::vector<std::string>{"exit straighten"}));
    // The delegate is released when the test ends while the shared pane lives on, so the link is
    // cut first.
    pane->setDelegate(nullptr);
    pane->setImageEditingAttributes(nullptr);
    pane->straightenView()->removeFromSuperview();
}

// The removal must be asked for whenever the state changes, in both directions. The host's log
// therefore holds one entry after the tick and two after the undo, both for the same item.
TEST(ExtractPane, TickingIsOneUndoStepAndUndoRunsTheRemovalAgain) {
    UndoFixture u;
    SCExtractController* pane = SCExtractController::defaultExtractController();
    NSRef<NSWindow*> window = WindowWith(pane->extractView(), 260, 160);
    NSRef<SCImageProcessingAttributes*> item =
        NSRef<SCImageProcessingAttributes*>::adopt(SCImageProcessingAttributes::alloc());
    pane->setImageAttributes(item);
    EXPECT_EQ(pane->removeBackgroundBox()->state(), NSOffState);
    Click(pane->removeBackgroundBox());
    EndEvent();
    EXPECT_TRUE(CFBooleanGetValue(item->removeBackgroundState()));
    EXPECT_EQ(qv::cf::UTF8(u.undo->undoActionName()), "UNDO_REMOVE_BACKGROUND");
    ASSERT_EQ(u.host.removedFor.size(), 1u);
    EXPECT_EQ(u.host.removedFor[0], item.get());
    u.undo->undo();
    EndEvent();
    EXPECT_FALSE(CFBooleanGetValue(item->removeBackgroundState()));
    EXPECT_EQ(pane->removeBackgroundBox()->state(), NSOffState);
    ASSERT_EQ(u.host.removedFor.size(), 2u);
    EXPECT_EQ(u.host.removedFor[1], item.get());
    // The tick was the one recorded step, and running the removal again during undo must not leave
    // a new step behind.
    EXPECT_FALSE(u.undo->canUndo());
    pane->setImageAttributes(nullptr);
    pane->extractView()->removeFromSuperview();
}

namespace {
// A side bar beside a scan view of 1000 by 700, with a recording delegate. Members are destroyed
// in reverse order, so the bar goes first, while the views, the window, the delegate and the items
// it uses still exist.
struct SideBar {
    Items items;
    NSRef<WindowController*> wc = NSRef<WindowController*>::adopt(WindowController::alloc());
    NSRef<NSWindow*> window;
    NSRef<NSView*> scan;
    NSRef<SCRightSideBarPaneController*> bar;
    SideBar() {
        // The link is set before the bar is created, as the bar asks it about the selected item.
        SCSetScanWindowLink(&items);
        window = NSRef<NSWindow*>::adopt(NSWindow::alloc()->initWithContentRect(
            NSMakeRect(0, 0, 1000, 700), NSTitledWindowMask, NSBackingStoreBuffered, false));
        scan = NSRef<NSView*>::adopt(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 1000, 700)));
        window->contentView()->addSubview(scan);
        bar = NSRef<SCRightSideBarPaneController*>::adopt(SCRightSideBarPaneController::alloc()->init());
        bar->setScanView(scan);
        bar->setDelegate(wc);
        window->makeKeyAndOrderFront(nullptr);
    }
    ~SideBar() {
        // Toggling the pane that is already shown closes it, so the state picks the toggle: 1 is
        // the edit pane and 2 the info pane. State 0 needs nothing.
        if (bar->sideBarState() == 1) {
            bar->toggleEditPane(nullptr);
        } else if (bar->sideBarState() == 2) {
            bar->toggleInfoPane(nullptr);
        }
        // Null when the test never opened the edit pane, as in the info pane test.
        if (bar->editController()) {
            bar->editController()->setDelegate(nullptr);
            // Unhooks the boxes so that none of them keeps a superview or an animation delegate
            // that belongs to this side bar when the next test builds its own.
            for (SCCollapsibleBox* b :
                 {bar->editController()->adjustBox(), bar->editController()->straightenBox(),
                  bar->editController()->cropBox(), bar->editController()->extractBox()}) {
                b->removeFromSuperview();
                b->setAnimationDelegate(nullptr);
            }
        }
        window->orderOut(nullptr);
        SCSetScanWindowLink(nullptr);
    }
    // A person clicks the box's header.
    void clickHeader(SCCollapsibleBox* box) {
        QWidget* w = box->widget();
        // A collapsed box is 36 high, all of it header, so 18 down is the header's middle. The
        // point stays in the header when the box is open.
        QPoint header(w->width() / 2, 18);
        // The box keeps track of whether the pointer is over it, so the pointer is moved there
        // before the click, as a real mouse would.
        QTest::mouseMove(w, header);
        QTest::mouseClick(w, Qt::LeftButton, {}, header);
        Spin(0.01);
    }
    // The y axis points up, so a view's upper edge is its largest y.
    double top(NSView* v) const { return NSMaxY(v->frame()); }
};
} // namespace

TEST(SideBar, PaneStates) {
    SideBar s;
    // The six steps open each pane from the closed state, switch from each to the other and close
    // each one. An open pane takes 266 points, so the scan view goes from 1000 to 734, and a
    // switch leaves that width as it is.
    struct Step {
        const char* toggle; // "edit" or "info"
        NSInteger state;
        double scanWidth;
        bool editShown, infoShown;
    } steps[] = {
        {"edit", 1, 734, true, false}, {"info", 2, 734, false, true}, {"info", 0, 1000, false, false},
        {"info", 2, 734, false, true}, {"edit", 1, 734, true, false}, {"edit", 0, 1000, false, false},
    };
    for (const Step& step : steps) {
        std::string t = step.toggle;
        if (t == "edit") {
            s.bar->toggleEditPane(nullptr);
        } else {
            s.bar->toggleInfoPane(nullptr);
        }
        // Adds the step to the message of a failing check, which would otherwise name just a line
        // shared by six steps.
        SCOPED_TRACE(testing::Message() << t << " -> " << step.state);
        EXPECT_EQ(s.bar->sideBarState(), step.state);
        EXPECT_DOUBLE_EQ(s.scan->frame().size.width, step.scanWidth);
        // The controller may be null while its pane has not been opened yet, and null counts as
        // not shown.
        EXPECT_EQ(s.bar->editController() && s.bar->editController()->view()->superview() != nullptr,
                  step.editShown);
        EXPECT_EQ(s.bar->infoController() && s.bar->infoController()->view()->superview() != nullptr,
                  step.infoShown);
        if (step.editShown) {
            NSRect pane = s.bar->editController()->view()->frame();
            EXPECT_DOUBLE_EQ(pane.origin.x, 734); // at the right, the scan view's full height
            EXPECT_DOUBLE_EQ(pane.size.height, 700);
        }
    }
}

// Clicks through the boxes and checks three things after each click: which box is open, which tool
// was told, and where the boxes sit. The background box is then added and removed by changing the
// scan type.
TEST(SideBar, OneBoxOpenAtATimeAndOnlyTheClickedToolHears) {
    SideBar s;
    s.bar->toggleEditPane(nullptr);
    SCSideBarEditController* edit = s.bar->editController();
    SCCollapsibleBox* adjust = edit->adjustBox();
    SCCollapsibleBox* straighten = edit->straightenBox();
    SCCollapsibleBox* crop = edit->cropBox();
    // All start collapsed to their headers, 20 points apart from the pane's top.
    for (SCCollapsibleBox* b : {adjust, straighten, crop}) {
        EXPECT_FALSE(b->isExpanded());
        EXPECT_DOUBLE_EQ(b->frame().size.height, 36);
        EXPECT_DOUBLE_EQ(b->frame().origin.x, 15);
    }
    // The pane is 700 high with a margin of 20, so the first top is at 680. A header of 36 and a
    // gap of 20 put the next at 624 and the third at 568.
    EXPECT_DOUBLE_EQ(s.top(adjust), 680);
    EXPECT_DOUBLE_EQ(s.top(straighten), 680 - 36 - 20);
    EXPECT_DOUBLE_EQ(s.top(crop), 680 - 2 * 56);
    // Drops anything heard while the pane opened, so the steps below start from an empty list.
    s.wc->heard.clear();

    // The rows cover opening from closed, moving from one open box to another, and a second click
    // on the open box. Moving on tells the clicked tool alone, not the one whose box closes. The
    // second click on adjust closes it and still sends "adjust" once.
    struct Step {
        SCCollapsibleBox* click;
        const char* heard;
        SCCollapsibleBox* open; // the one open box after it, or null
    } steps[] = {
        {straighten, "straighten", straighten},
        {crop, "crop", crop},
        {adjust, "adjust", adjust},
        {adjust, "adjust", nullptr},
        {crop, "crop", crop},
    };
    for (const Step& step : steps) {
        s.wc->heard.clear();
        s.clickHeader(step.click);
        SCOPED_TRACE(step.heard);
        EXPECT_EQ(s.wc->heard, (std::vector<std::string>{step.heard}));
        for (SCCollapsibleBox* b : {adjust, straighten, crop}) {
            EXPECT_EQ(b->isExpanded(), b == step.open);
            // Anything above the 36 points of the header means the contents show, so the frame has
            // to agree with the expanded flag.
            EXPECT_EQ(b->frame().size.height > 36, b == step.open);
        }
        // Boxes keep their top edges 20 points below the one above, whichever is open.
        EXPECT_DOUBLE_EQ(s.top(adjust), 680);
        // Measured from the actual lower edge of the box above, because that edge moves down when
        // the box is open.
        EXPECT_DOUBLE_EQ(s.top(straighten), adjust->frame().origin.y - 20);
        EXPECT_DOUBLE_EQ(s.top(crop), straighten->frame().origin.y - 20);
    }

    // The background box belongs to items scanned as three-dimensional objects only.
    s.items.scanType = 3;
    // Changing the field alone tells nobody, so the test sends the change of selection itself.
    s.bar->observeValueForKeyPath(CFSTR("selectionIndexes"), nullptr, nullptr, nullptr);
    SCCollapsibleBox* extract = edit->extractBox();
    // The box must be in the pane before its header can be clicked, hence a fatal check.
    ASSERT_EQ(extract->superview(), edit->view());
    EXPECT_DOUBLE_EQ(s.top(extract), crop->frame().origin.y - 20);
    s.clickHeader(extract);
    EXPECT_TRUE(extract->isExpanded());
    EXPECT_FALSE(crop->isExpanded());
    // Clears what the click on the header sent, so that the list below holds just what removing
    // the box causes.
    s.wc->heard.clear();
    s.items.scanType = 1;
    s.bar->observeValueForKeyPath(CFSTR("selectionIndexes"), nullptr, nullptr, nullptr);
    EXPECT_EQ(extract->superview(), nullptr);
    EXPECT_FALSE(extract->isExpanded()); // collapsed first, which ends its tool
    EXPECT_EQ(s.wc->heard, (std::vector<std::string>{"background"}));
    // Switching panes closes the open box and ends its tool.
    s.clickHeader(crop);
    s.wc->heard.clear();
    // Called directly here; no header is clicked, and the open box must still report its tool's
    // end once.
    edit->collapseAnyExpandedSubView();
    EXPECT_FALSE(crop->isExpanded());
    EXPECT_EQ(s.wc->heard, (std::vector<std::string>{"crop"}));
}

// Follows the fill of one box through idle, hover, press and expanding, then through a press that
// is abandoned.
TEST(SideBar, BoxFills) {
    SideBar s;
    s.bar->toggleEditPane(nullptr);
    SCCollapsibleBox* box = s.bar->editController()->straightenBox();
    QWidget* w = box->widget();
    // Grey and alpha are read together at the moment of the call, so a check sees both as one
    // state.
    auto fill = [&] { return std::make_pair(box->fillGrey(), box->fillAlpha()); };
    EXPECT_EQ(fill(), std::make_pair(0.5, 0.2)); // collapsed, idle
    QTest::mouseMove(w, QPoint(31, 11)); // two moves: a move to where the pointer already is sends none
    QTest::mouseMove(w, QPoint(40, 18));
    EXPECT_TRUE(box->isMouseEntered());
    EXPECT_EQ(fill(), std::make_pair(0.5, 0.05)); // the pointer over the header
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(40, 18));
    EXPECT_EQ(fill(), std::make_pair(0.1, 0.6)); // pressed
    // Released inside the header, so the press counts as a click and opens the box. Compare the
    // abandoned press at the end.
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(40, 18));
    EXPECT_TRUE(box->isExpanded());
    EXPECT_EQ(fill(), std::make_pair(0.1, 0.6)); // expanding
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(40, 18));
    EXPECT_FALSE(box->isExpanded());
    // A press on a collapsed box released away from the header goes back to idle and opens nothing.
    QTest::mouseMove(w, QPoint(40, 18));
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(40, 18));
    // The handlers are called directly so that the release arrives after the pointer has left the
    // box, which cancels the click.
    box->mouseExited();
    box->mouseUp();
    EXPECT_FALSE(box->isExpanded());
    EXPECT_EQ(fill(), std::make_pair(0.5, 0.2));
}

// The title is made from the selection and written to the item, and a description typed in the
// pane goes back to the same item.
TEST(SideBar, InfoPaneTitleAndDescription) {
    SideBar s;
    NSRef<SCImageProperties*> third = NSRef<SCImageProperties*>::adopt(SCImageProperties::alloc());
    s.items.properties[0] = third;
    s.items.index = 3; // the third of five items (the caption row is object 0)
    // Six objects less the caption row give the 5 of "Item 3 of 5".
    s.items.arranged = 6;
    s.bar->toggleInfoPane(nullptr);
    // Opening the pane writes the title into the item's own properties; the text field is checked
    // further down.
    EXPECT_EQ(qv::cf::UTF8(third->title()), "Item 3 of 5");
    SCSideBarInfoController* info = s.bar->infoController();
    EXPECT_EQ(info->imageProperties(), third.get());
    EXPECT_TRUE(info->enableDescriptiveTextField());
    EXPECT_EQ(qv::cf::UTF8(info->infoField(0)->stringValue()), "Item 3 of 5");
    auto* edit = qobject_cast<QLineEdit*>(info->descriptionField()->widget());
    ASSERT_NE(edit, nullptr);
    // An empty description leaves the window as it was; one character marks it edited.
    edit->setFocus();
    // The field ends empty, as it began. Return then commits no change, although keys were
    // pressed.
    QTest::keyClick(edit, Qt::Key_A);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_TRUE(s.wc->heard.empty());
    QTest::keyClicks(edit, "x");
    QTest::keyClick(edit, Qt::Key_Return);
    // One entry for the whole edit: the window is told when Return commits the text, and the item
    // has the new description.
    EXPECT_EQ(s.wc->heard, (std::vector<std::string>{"dirty"}));
    EXPECT_EQ(qv::cf::UTF8(third->userDescription()), "x");
}

// A click has to change the pane's tag, tell the window controller and reach the file on disk. A
// second pane is then built to see the stored value come back.
TEST(AppearancePane, RotationDirectionIsAUserDefault) {
    NSRef<WindowController*> wc = NSRef<WindowController*>::adopt(WindowController::alloc());
    NSRef<SCAppearanceController*> pane =
        NSRef<SCAppearanceController*>::adopt(SCAppearanceController::alloc()->init());
    pane->setScanWindowController(wc);
    // Relies on the stored direction being 0 or absent when the test starts, which is why the last
    // click sets it back.
    EXPECT_EQ(pane->rotationDirectionTag(), 0);
    // The buttons are clicked like a user would, so the view needs a window on screen.
    NSRef<NSWindow*> window = WindowWith(pane->view(), 420, 150);
    Click(pane->rightButton());
    EXPECT_EQ(pane->rotationDirectionTag(), 1);
    EXPECT_EQ(wc->heard, (std::vector<std::string>{"rotate"}));
    // What is on disk, as another program reads it.
    std::string command = "python3 -c 'import plistlib,sys; print(plistlib.load(open(sys.argv[1], \"rb\"))"
                          "[\"SelectedRotationTag\"])' '" +
                          NSUserDefaults::standardUserDefaults()->path() + "'";
    // A separate process sees just what has been written to the file, so this fails if the click
    // leaves the value in memory.
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char out[32] = {};
    // Fails when the command prints nothing, for instance when the file or the key is missing.
    ASSERT_NE(fgets(out, sizeof out, p), nullptr);
    pclose(p);
    // Python's print ends its output with a newline and fgets keeps it.
    EXPECT_STREQ(out, "1\n");
    // A new pane starts from the default.
    NSRef<SCAppearanceController*> again =
        NSRef<SCAppearanceController*>::adopt(SCAppearanceController::alloc()->init());
    EXPECT_EQ(again->rotationDirectionTag(), 1);
    // This view was never put in a window, so the button's state comes from the stored default and
    // not from a click.
    EXPECT_EQ(again->rightButton()->state(), NSOnState);
    // Sets the stored direction back to 0, so that another run finds the value it expects at the
    // start.
    Click(pane->leftButton());
    EXPECT_EQ(NSUserDefaults::standardUserDefaults()->integerForKey(CFSTR("SelectedRotationTag")), 0);
    pane->view()->removeFromSuperview();
}
