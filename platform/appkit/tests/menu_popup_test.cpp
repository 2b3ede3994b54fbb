// Pop-up buttons and menus chosen through the widgets: validation, titles, tags, represented objects,
// separators and check marks; text fields typed into; buttons and check boxes clicked.

#include "appkit_test_util.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>

#include <string>
#include <vector>

using namespace appkit_test;

namespace {

// One object plays every part the tests need: action target, menu validator and text delegate.
// Each method only records what reached it, so the vectors show which message was sent, in what
// order and how often.
class MenuTarget : public NSObject {
    QV_OBJECT_CLASS(MenuTarget)
public:
    // Refusal goes by tag, not by title, so any item given tag 2 comes out disabled. The call is
    // recorded before the answer, so refused items appear in the list too.
    bool validateMenuItem(NSMenuItem* item) {
        validated.push_back(item->tag());
        return item->tag() != 2; // "Beta" is never allowed
    }
    void chosen(NSMenuItem* item) { chosenTags.push_back(item->tag()); }
    // Logs the index of the selection, unlike chosen(), which logs the item's tag.
    void popUpChanged(NSPopUpButton* popUp) { popUpChanges.push_back(popUp->indexOfSelectedItem()); }
    void fieldAction(NSTextField* field) {
        fieldActions.push_back(QVQString(field->stringValue()).toStdString());
    }
    void controlTextDidChange(NSNotification*) { ++textChanges; }
    // Shared by the check box and the push button, whose states therefore land in one list in the
    // order of the clicks.
    void toggled(NSButton* b) { states.push_back(b->state()); }

    std::vector<NSInteger> validated, chosenTags, popUpChanges, states;
    std::vector<std::string> fieldActions;
    int textChanges = 0;
};

// The tests never set validateMenuItem: or controlTextDidChange: as an action. They are found by
// name on the target or delegate, so without their entries here validation and text notices would
// not reach the object.
const NSClass& MenuTarget::classObject() {
    static const NSClass c = NSClass::make<MenuTarget, NSObject>("MenuTestTarget")
                                 .method<&MenuTarget::validateMenuItem>("validateMenuItem:")
                                 .method<&MenuTarget::chosen>("chosen:")
                                 .method<&MenuTarget::popUpChanged>("popUpChanged:")
                                 .method<&MenuTarget::fieldAction>("fieldAction:")
                                 .method<&MenuTarget::controlTextDidChange>("controlTextDidChange:")
                                 .method<&MenuTarget::toggled>("toggled:");
    return c;
}

class Plain : public NSObject { // answers no action at all
    QV_OBJECT_CLASS(Plain)
};
// Registers no methods, so an item that points here with chosen: has a target that cannot perform
// it and is disabled.
const NSClass& Plain::classObject() {
    static const NSClass c = NSClass::make<Plain, NSObject>("MenuTestPlain");
    return c;
}

NSWindow* MakeWindow() {
    NSApplication::sharedApplication();
    NSWindow* window = NSAutorelease(NSWindow::alloc()->initWithContentRect(
        NSMakeRect(50, 50, 420, 260), NSTitledWindowMask, NSBackingStoreBuffered, false));
    window->makeKeyAndOrderFront(nullptr);
    return window;
}

// Runs the loop until a pop-up menu is on screen. The result can still be null if none came up, so
// callers check it before they use it.
QMenu* OpenMenu() {
    QMenu* menu = nullptr;
    RunUntil([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu != nullptr && menu->isVisible();
    });
    return menu;
}

// The menu must be showing, since an item's rectangle comes from its layout. A failed assertion
// here leaves this helper but not the calling test. The short spin afterwards lets the choice and
// its action be delivered before the caller looks at the results.
void ClickItem(QMenu* menu, NSMenuItem* item) {
    QRect r = menu->actionGeometry(item->qaction());
    ASSERT_FALSE(r.isEmpty());
    QTest::mouseClick(menu, Qt::LeftButton, {}, r.center());
    Spin(0.05);
}

} // namespace

TEST(PopUp, ValidationDecidesWhatCanBeChosen) {
    NSWindow* window = MakeWindow();
    NSRef<MenuTarget*> target = NSRef<MenuTarget*>::adopt(MenuTarget::alloc());
    NSRef<Plain*> plain = NSRef<Plain*>::adopt(Plain::alloc());
    NSPopUpButton* popUp =
        NSAutorelease(NSPopUpButton::alloc()->initWithFrame(NSMakeRect(20, 200, 200, 26), false));
    window->contentView()->addSubview(popUp);
    popUp->setTarget(NSId(target.get()));
    popUp->setAction(QV_SEL("popUpChanged:"));

    CFStringRef device = CFSTR("usb://QV/Scanner?serial=1");
    popUp->addItemWithTitle(CFSTR("Alpha"));
    popUp->lastItem()->setRepresentedObject(device);
    // Alpha gets no target or action of its own, so the pop-up's target and popUpChanged: count
    // for it. That is why tag 1 is among the validated ones and why choosing it later is logged in
    // popUpChanges.
    popUp->lastItem()->setTag(1);
    // The separator takes index 1, so Beta, Gamma and Delta land at 2, 3 and 4.
    popUp->menu()->addItem(NSMenuItem::separatorItem());
    struct Entry {
        const char* title;
        NSInteger tag;
        id target;
        SEL action;
    };
    // Three outcomes of validation: Beta is refused by its target, Gamma is allowed, and Delta's
    // target does not answer the action.
    for (Entry e : {Entry{"Beta", 2, NSId(target.get()), QV_SEL("chosen:")},
                    Entry{"Gamma", 3, NSId(target.get()), QV_SEL("chosen:")},
                    Entry{"Delta", 4, NSId(plain.get()), QV_SEL("chosen:")}}) {
        CFStringRef title = CFStringCreateWithCString(nullptr, e.title, kCFStringEncodingUTF8);
        popUp->addItemWithTitle(title);
        // Balances the Create above; the item has taken the title by now.
        CFRelease(title);
        popUp->lastItem()->setTag(e.tag);
        popUp->lastItem()->setTarget(e.target);
        popUp->lastItem()->setAction(e.action);
    }

    // The layout: titles, the separator, tags and the represented object.
    ASSERT_EQ(popUp->numberOfItems(), 5);
    EXPECT_TRUE(popUp->itemAtIndex(1)->isSeparatorItem());
    EXPECT_EQ(popUp->indexOfItemWithTag(3), 3);
    EXPECT_EQ(popUp->indexOfItemWithTitle(CFSTR("Delta")), 4);
    EXPECT_EQ(popUp->indexOfItemWithRepresentedObject(CFSTR("usb://QV/Scanner?serial=1")), 0);
    EXPECT_EQ(popUp->indexOfItemWithRepresentedObject(CFSTR("other")), -1);
    // No call selected anything: the first item added became the choice.
    EXPECT_EQ(popUp->indexOfSelectedItem(), 0);
    EXPECT_TRUE(CFEqual(popUp->titleOfSelectedItem(), CFSTR("Alpha")));
    EXPECT_EQ(popUp->itemAtIndex(0)->state(), NSOnState); // the shown choice carries the check mark

    Click(popUp);
    QMenu* menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    // Validation ran before the menu showed: the target was asked about every item it would get (Delta's
    // target answers nothing).
    EXPECT_EQ(target->validated, (std::vector<NSInteger>{1, 2, 3}));
    struct Expect {
        NSInteger index;
        bool enabled;
    };
    // Index 1 is left out because it is the separator. The item and its QAction are both checked,
    // since the widget shows the second while the code asks the first.
    for (Expect e : {Expect{0, true}, Expect{2, false}, Expect{3, true}, Expect{4, false}}) {
        EXPECT_EQ(popUp->itemAtIndex(e.index)->isEnabled(), e.enabled) << "item " << e.index;
        EXPECT_EQ(popUp->itemAtIndex(e.index)->qaction()->isEnabled(), e.enabled) << "item " << e.index;
    }
    // Clicking the refused item chooses nothing; the menu stays open.
    ClickItem(menu, popUp->itemAtIndex(2));
    EXPECT_TRUE(target->chosenTags.empty());
    EXPECT_EQ(popUp->indexOfSelectedItem(), 0);
    // The allowed one is chosen: its own action goes to its target, and it carries the check mark.
    if (!menu->isVisible()) {
        Click(popUp);
        menu = OpenMenu();
    }
    // Gamma sits at index 3 and also has tag 3, so the same number appears below for two reasons:
    // chosenTags holds the tag, indexOfSelectedItem the index.
    ClickItem(menu, popUp->itemAtIndex(3));
    EXPECT_EQ(target->chosenTags, (std::vector<NSInteger>{3}));
    EXPECT_EQ(popUp->indexOfSelectedItem(), 3);
    EXPECT_EQ(popUp->itemAtIndex(3)->state(), NSOnState);
    EXPECT_EQ(popUp->itemAtIndex(0)->state(), NSOffState);
    EXPECT_TRUE(popUp->itemAtIndex(3)->qaction()->isChecked());
    EXPECT_TRUE(target->popUpChanges.empty()); // the item's own action went, not the pop-up's

    // An item without an action of its own sends the pop-up's action.
    Click(popUp);
    menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    ClickItem(menu, popUp->itemAtIndex(0));
    EXPECT_EQ(target->popUpChanges, (std::vector<NSInteger>{0}));
    EXPECT_TRUE(CFEqual(popUp->stringValue(), CFSTR("Alpha")));

    // Turning validation off keeps what the code set.
    popUp->setAutoenablesItems(false);
    popUp->itemAtIndex(2)->setEnabled(true);
    // update() is the step that validates. With automatic enabling still on it would ask the
    // target about Beta again and disable it; now the value set by hand has to survive.
    popUp->menu()->update();
    EXPECT_TRUE(popUp->itemAtIndex(2)->isEnabled());
    window->orderOut(nullptr);
}

TEST(PopUp, ItemsAreInsertedRemovedAndSelectedByTitleAndTag) {
    NSWindow* window = MakeWindow();
    NSPopUpButton* popUp =
        NSAutorelease(NSPopUpButton::alloc()->initWithFrame(NSMakeRect(20, 200, 200, 26), false));
    window->contentView()->addSubview(popUp);
    const void* titles[] = {CFSTR("A4"), CFSTR("US Letter"), CFSTR("A4")};
    // The array retains its strings through the callbacks, and the reference from Create is given
    // back once the pop-up has its items.
    CFArrayRef list = CFArrayCreate(nullptr, titles, 3, &kCFTypeArrayCallBacks);
    popUp->addItemsWithTitles(list); // a repeated title is kept once, at its last place
    CFRelease(list);
    ASSERT_EQ(popUp->numberOfItems(), 2);
    EXPECT_TRUE(CFEqual(popUp->itemTitleAtIndex(0), CFSTR("US Letter")));
    // The list is now None, US Letter, A4, so the tag 42 set at index 2 belongs to A4.
    popUp->insertItemWithTitle(CFSTR("None"), 0);
    popUp->itemAtIndex(2)->setTag(42);
    EXPECT_TRUE(popUp->selectItemWithTag(42));
    EXPECT_TRUE(CFEqual(popUp->titleOfSelectedItem(), CFSTR("A4")));
    EXPECT_FALSE(popUp->selectItemWithTitle(CFSTR("Legal")));
    // The failed search for "Legal" left the choice at A4.
    EXPECT_EQ(popUp->indexOfSelectedItem(), 2);
    popUp->removeItemAtIndex(2); // the chosen one goes: the first item is shown
    EXPECT_EQ(popUp->indexOfSelectedItem(), 0);
    // Read from the widget itself, to show that the visible text followed the change of selection
    // and not just the index.
    EXPECT_EQ(popUp->widget()->property("text").toString(), QStringLiteral("None"));
    popUp->removeAllItems();
    // With no items left there is no selection: the index is -1 and the title is null, not an
    // empty string.
    EXPECT_EQ(popUp->indexOfSelectedItem(), -1);
    EXPECT_EQ(popUp->titleOfSelectedItem(), nullptr);

    // A pull-down shows item 0 as its title and lists the others.
    NSPopUpButton* pull =
        NSAutorelease(NSPopUpButton::alloc()->initWithFrame(NSMakeRect(20, 150, 200, 26), true));
    window->contentView()->addSubview(pull);
    pull->addItemWithTitle(CFSTR("Presets"));
    pull->addItemWithTitle(CFSTR("Save As..."));
    EXPECT_EQ(pull->widget()->property("text").toString(), QStringLiteral("Presets"));
    // Item 0 provides the button's text, so its action is hidden in the menu while it keeps its
    // index in the pop-up.
    EXPECT_FALSE(pull->itemAtIndex(0)->qaction()->isVisible());
    EXPECT_TRUE(pull->itemAtIndex(1)->qaction()->isVisible());
    window->orderOut(nullptr);
}

TEST(Menu, ItemsWithoutTargetGoToTheDelegatesThatAnswer) {
    NSWindow* window = MakeWindow();
    NSRef<MenuTarget*> delegate = NSRef<MenuTarget*>::adopt(MenuTarget::alloc());
    // Items with a null target are offered to the application's delegate, so this has to be set
    // before update() below.
    NSApplication::sharedApplication()->setDelegate(NSId(delegate.get()));
    NSRef<NSMenu*> menu = NSRef<NSMenu*>::adopt(NSMenu::alloc()->initWithTitle(CFSTR("File")));
    NSMenuItem* scan = menu->addItemWithTitle(CFSTR("Scan"), QV_SEL("chosen:"), CFSTR(""));
    scan->setTag(5);
    NSMenuItem* beta = menu->addItemWithTitle(CFSTR("Refused"), QV_SEL("chosen:"), CFSTR(""));
    // Tag 2 is what validateMenuItem() turns down; the title plays no part.
    beta->setTag(2);
    NSMenuItem* none = menu->addItemWithTitle(CFSTR("Nobody answers"), QV_SEL("noSuchAction:"), CFSTR(""));
    NSMenuItem* noAction = menu->addItemWithTitle(CFSTR("No action"), nullptr, CFSTR(""));
    // Validates without showing the menu. Four cases result: allowed, refused by the delegate, an
    // action nobody has, and no action at all.
    menu->update();
    EXPECT_TRUE(scan->isEnabled());
    EXPECT_FALSE(beta->isEnabled());
    EXPECT_FALSE(none->isEnabled());
    EXPECT_FALSE(noAction->isEnabled());
    // Fires the QAction directly, so the path from the widget to the delegate is tested without
    // opening the menu.
    scan->qaction()->trigger();
    EXPECT_EQ(delegate->chosenTags, (std::vector<NSInteger>{5}));
    EXPECT_EQ(menu->indexOfItem(none), 2);
    menu->removeItem(none);
    EXPECT_EQ(menu->numberOfItems(), 3);
    EXPECT_EQ(menu->itemWithTag(2), beta);
    // The application object is shared with the other tests, while this delegate is released at
    // the end of this one, so it must not stay registered.
    NSApplication::sharedApplication()->setDelegate(nullptr);
    window->orderOut(nullptr);
}

TEST(Controls, TypingClickingAndToggling) {
    NSWindow* window = MakeWindow();
    NSRef<MenuTarget*> target = NSRef<MenuTarget*>::adopt(MenuTarget::alloc());
    NSTextField* field = NSAutorelease(NSTextField::alloc()->initWithFrame(NSMakeRect(20, 200, 200, 24)));
    field->setTarget(NSId(target.get()));
    field->setAction(QV_SEL("fieldAction:"));
    // Target and delegate are the same object but receive different messages:
    // controlTextDidChange: for each typed key, fieldAction: for Return.
    field->setDelegate(NSId(target.get()));
    window->contentView()->addSubview(field);
    NSButton* check = NSAutorelease(NSButton::alloc()->initWithFrame(NSMakeRect(20, 160, 200, 24)));
    check->setButtonType(NSSwitchButton);
    check->setTitle(CFSTR("Straighten skewed pages"));
    check->setTarget(NSId(target.get()));
    check->setAction(QV_SEL("toggled:"));
    window->contentView()->addSubview(check);
    NSButton* push = NSAutorelease(NSButton::alloc()->initWithFrame(NSMakeRect(20, 110, 100, 32)));
    push->setTitle(CFSTR("Scan"));
    push->setTarget(NSId(target.get()));
    push->setAction(QV_SEL("toggled:"));
    window->contentView()->addSubview(push);
    Spin(0.05);

    field->widget()->setFocus();
    QTest::keyClicks(field->widget(), "Letter 300");
    // "Letter 300" has ten characters with the space, and each key gives one notice.
    EXPECT_EQ(target->textChanges, 10);
    EXPECT_TRUE(CFEqual(field->stringValue(), CFSTR("Letter 300")));
    QTest::keyClick(field->widget(), Qt::Key_Return);
    EXPECT_EQ(target->fieldActions, (std::vector<std::string>{"Letter 300"}));
    field->setStringValue(CFSTR("set by code"));
    EXPECT_EQ(qobject_cast<QLineEdit*>(field->widget())->text(), QStringLiteral("set by code"));
    EXPECT_EQ(target->textChanges, 10); // only a person's typing is a text change

    Click(check);
    Click(check);
    Click(push);
    check->setEnabled(false);
    Click(check); // a disabled control sends nothing
    check->performClick(nullptr);
    // On and off come from the two clicks on the check box, and the last off from the push button.
    // After setEnabled(false) neither the mouse click nor performClick adds an entry.
    EXPECT_EQ(target->states, (std::vector<NSInteger>{NSOnState, NSOffState, NSOffState}));
    EXPECT_EQ(check->state(), NSOffState);

    // A view's frame is measured from the bottom-left corner of its superview.
    QRect g = push->widget()->geometry();
    EXPECT_EQ(g.x(), 20);
    // Qt measures from the top: content height 260, less the frame's y of 110, less its height of
    // 32, gives 118.
    EXPECT_EQ(g.y(), 260 - 110 - 32);
    window->orderOut(nullptr);
}
