// Menus, menu items and pop-up buttons over QMenu, QAction and a push button.

#include <appkit/NSApplication.h>
#include <appkit/NSMenu.h>

#include "AppKitSupport.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

using namespace qv::appkit;

namespace {

// Pairs each menu and menu item with a Qt object, a QMenu or QAction, and lets a pop-up button own
// and show one of these menus. Titles, states and order are kept in the wrappers and pushed to Qt.
// Clicks come back through choose, which either passes the item to its pop-up or finds a target
// and sends the action. The Qt objects are held through QPointers stored in untyped slots, so a
// wrapper sees null if Qt deletes its half first.
template <typename T> QPointer<T>& GuardOf(void*& slot) {
    if (slot == nullptr) {
        slot = new QPointer<T>();
    }
    return *static_cast<QPointer<T>*>(slot);
}

// False for a null action and for a target that is not an NSObject, so callers need no checks of
// their own.
bool Answers(id target, SEL action) {
    NSObject* object = NSObjectCast<NSObject>(target);
    return object != nullptr && action != nullptr && object->respondsToSelector(action);
}

// Where an item's action goes when it has no target of its own.
id TargetForAction(SEL action) {
    // Tries the delegates of the key window, the main window and then the application, and takes
    // the first that answers the action. With none, the result is null and update disables the
    // item.
    NSApplication* app = NSApplication::sharedApplication();
    NSWindow* candidates[] = {app->keyWindow(), app->mainWindow()};
    for (NSWindow* w : candidates) {
        if (w != nullptr && Answers(w->delegate(), action)) {
            return w->delegate();
        }
    }
    if (Answers(app->delegate(), action)) {
        return app->delegate();
    }
    return nullptr;
}

// The action and target an item is validated and sent with.
void Resolve(NSMenuItem* item, SEL& action, id& target) {
    action = item->action();
    target = item->target();
    NSPopUpButton* popUp = item->menu() != nullptr ? item->menu()->popUpButton() : nullptr;
    // An item without an action borrows both action and target from its pop-up, so a target set on
    // such an item is replaced too. An item with an action keeps its own pair.
    if (action == nullptr && popUp != nullptr) {
        action = popUp->action();
        target = popUp->target();
    }
    // Runs after the pop-up's pair is in place, so a pop-up action without a target is also looked
    // up among the delegates.
    if (target == nullptr && action != nullptr) {
        target = TargetForAction(action);
    }
}

} // namespace

// ---- NSMenuItem ----
const NSClass& NSMenuItem::classObject() {
    static const NSClass c = NSClass::make<NSMenuItem, NSObject>("NSMenuItem");
    return c;
}
QV_REGISTER_CLASS(NSMenuItem);

NSMenuItem::NSMenuItem() {
    NSApplication::sharedApplication();
    auto* action = new QAction();
    GuardOf<QAction>(action_guard_) = action;
    SetOwner(action, this);
    // The action is also the connection's context, so the connection ends with the QAction.
    QObject::connect(action, &QAction::triggered, action, [this](bool) { choose(); });
}

NSMenuItem::~NSMenuItem() {
    // The observer registry knows this item by address, so its entries must go before the address
    // can be used again.
    NSRemoveAllObservationsOf(this);
    QPointer<QAction>& g = GuardOf<QAction>(action_guard_);
    // Null if Qt has already deleted the action, and deleting null does nothing. The QPointer
    // itself was allocated by GuardOf and is freed separately.
    delete g.data();
    delete &g;
}

QAction* NSMenuItem::qaction() const {
    return action_guard_ != nullptr ? static_cast<QPointer<QAction>*>(action_guard_)->data() : nullptr;
}

NSMenuItem* NSMenuItem::initWithTitle(CFStringRef title, SEL action, CFStringRef keyEquivalent) {
    setTitle(title);
    action_ = action;
    setKeyEquivalent(keyEquivalent);
    return this;
}

NSMenuItem* NSMenuItem::separatorItem() {
    NSMenuItem* item = NSMenuItem::alloc();
    item->separator_ = true;
    // A separator counts as disabled from the start, and update skips separators, so validation
    // does not switch it on.
    item->enabled_ = false;
    if (QAction* a = item->qaction()) {
        a->setSeparator(true);
    }
    return NSAutorelease(item);
}

void NSMenuItem::setTitle(CFStringRef title) {
    NSWillChangeValueForKey(this, CFSTR("title"));
    title_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, title ? title : CFSTR("")));
    if (QAction* a = qaction()) {
        // A lone "&" is a letter here, not Qt's mnemonic mark.
        a->setText(QVQString(title_).replace(QLatin1Char('&'), QLatin1String("&&")));
    }
    NSDidChangeValueForKey(this, CFSTR("title"));
    // The pop-up's button may be showing this title, so it has to be refreshed.
    if (menu_ != nullptr && menu_->popUpButton() != nullptr) {
        menu_->popUpButton()->menuChanged();
    }
}

// QAction has just checked and unchecked, so every state other than NSOffState shows a check mark,
// while state_ keeps the exact value.
void NSMenuItem::setState(NSInteger state) {
    NSWillChangeValueForKey(this, CFSTR("state"));
    state_ = state;
    if (QAction* a = qaction()) {
        a->setCheckable(state != NSOffState);
        a->setChecked(state != NSOffState);
    }
    NSDidChangeValueForKey(this, CFSTR("state"));
}

void NSMenuItem::setEnabled(bool enabled) {
    NSWillChangeValueForKey(this, CFSTR("enabled"));
    enabled_ = enabled;
    if (QAction* a = qaction()) {
        a->setEnabled(enabled);
    }
    NSDidChangeValueForKey(this, CFSTR("enabled"));
}

void NSMenuItem::setHidden(bool hidden) {
    hidden_ = hidden;
    if (QAction* a = qaction()) {
        a->setVisible(!hidden);
    }
}

void NSMenuItem::setKeyEquivalent(CFStringRef key) {
    keyEquivalent_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, key ? key : CFSTR("")));
    if (QAction* a = qaction()) {
        QString k = QVQString(keyEquivalent_);
        // The key is upper-cased and always combined with Ctrl: "s" becomes "Ctrl+S", and so does
        // "S". An empty key removes the shortcut.
        a->setShortcut(k.isEmpty() ? QKeySequence() : QKeySequence(QLatin1String("Ctrl+") + k.toUpper()));
    }
}

void NSMenuItem::setToolTip(CFStringRef tip) {
    toolTip_ = tip;
    if (QAction* a = qaction()) {
        a->setToolTip(QVQString(tip));
    }
}

void NSMenuItem::setSubmenu(NSMenu* submenu) {
    submenu_ = submenu;
    if (QAction* a = qaction()) {
        // QAction does not take ownership of the menu, so the QMenu still belongs to its NSMenu
        // wrapper.
        a->setMenu(submenu != nullptr ? submenu->qmenu() : nullptr);
    }
}

void NSMenuItem::choose() {
    // A key equivalent reaches the item without its menu showing: validate it first.
    if (menu_ != nullptr && menu_->popUpButton() == nullptr && menu_->autoenablesItems()) {
        NSRef<NSMenuItem*> keep(this);
        menu_->update();
    }
    // Tested after the update above, which may just have disabled the item.
    if (!enabled_ || separator_) {
        return;
    }
    NSRef<NSMenuItem*> keep(this);
    // In a pop-up the choice must also change the selection, so the pop-up takes over and decides
    // which action to send.
    if (menu_ != nullptr && menu_->popUpButton() != nullptr) {
        menu_->popUpButton()->itemChosen(this);
        return;
    }
    SEL action;
    id target;
    Resolve(this, action, target);
    QVSendIfAnswered(target, action, {NSId(this)});
}

// Answers three keys and gives null for others, without asking a base class.
id NSMenuItem::valueForKey(CFStringRef key) {
    if (CFEqual(key, CFSTR("title"))) {
        return title_.get();
    }
    if (CFEqual(key, CFSTR("enabled"))) {
        return enabled_ ? kCFBooleanTrue : kCFBooleanFalse;
    }
    if (CFEqual(key, CFSTR("state"))) {
        return NSAutorelease(NumberCreate(state_));
    }
    return nullptr;
}

// ---- NSMenu ----
const NSClass& NSMenu::classObject() {
    static const NSClass c = NSClass::make<NSMenu, NSObject>("NSMenu");
    return c;
}
QV_REGISTER_CLASS(NSMenu);

NSMenu::NSMenu() {
    NSApplication::sharedApplication(); // a menu is a widget
    auto* menu = new QMenu();
    GuardOf<QMenu>(guard_) = menu;
    SetOwner(menu, this);
    // Validates the items each time the menu is about to appear, so their enabled state fits the
    // current windows and delegates.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [this] { update(); });
}

NSMenu::~NSMenu() {
    for (auto& item : items_) {
        // Others may still hold an item after the menu is gone, so its pointer back to this menu
        // is cleared first. That also lets the item be inserted into another menu.
        item->setMenu(nullptr);
    }
    items_.clear();
    QPointer<QMenu>& g = GuardOf<QMenu>(guard_);
    delete g.data();
    delete &g;
}

QMenu* NSMenu::qmenu() const {
    return guard_ != nullptr ? static_cast<QPointer<QMenu>*>(guard_)->data() : nullptr;
}

NSMenu* NSMenu::initWithTitle(CFStringRef title) {
    setTitle(title);
    return this;
}

void NSMenu::setTitle(CFStringRef title) {
    title_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, title ? title : CFSTR("")));
    if (QMenu* m = qmenu()) {
        m->setTitle(QVQString(title_));
    }
}

void NSMenu::addItem(NSMenuItem* item) {
    insertItem(item, numberOfItems());
}

NSMenuItem* NSMenu::addItemWithTitle(CFStringRef title, SEL action, CFStringRef keyEquivalent) {
    NSRef<NSMenuItem*> item =
        NSRef<NSMenuItem*>::adopt(NSMenuItem::alloc()->initWithTitle(title, action, keyEquivalent));
    addItem(item);
    // The plain pointer stays valid after the local reference ends because the menu now holds the
    // item.
    return item;
}

// An index equal to the number of items appends. A null item, an item already in a menu and an
// index out of range are ignored without a report.
void NSMenu::insertItem(NSMenuItem* item, NSInteger index) {
    if (item == nullptr || item->menu() != nullptr || index < 0 || index > numberOfItems()) {
        return; // an item is in one menu at a time
    }
    QMenu* m = qmenu();
    // Looked up before the insertion shifts the positions. Null, used when appending, makes Qt put
    // the action at the end.
    QAction* before = index < numberOfItems() ? items_[static_cast<size_t>(index)]->qaction() : nullptr;
    items_.insert(items_.begin() + index, NSRef<NSMenuItem*>(item));
    item->setMenu(this);
    if (m != nullptr && item->qaction() != nullptr) {
        m->insertAction(before, item->qaction());
    }
    // Comes last, so the pop-up sees the item in the list with its menu set.
    if (popUp_ != nullptr) {
        popUp_->menuChanged();
    }
}

void NSMenu::removeItem(NSMenuItem* item) {
    removeItemAtIndex(indexOfItem(item));
}

void NSMenu::removeItemAtIndex(NSInteger index) {
    if (index < 0 || index >= numberOfItems()) {
        return;
    }
    // The list may hold the last reference, and the item is still needed after it is erased.
    NSRef<NSMenuItem*> item = items_[static_cast<size_t>(index)];
    items_.erase(items_.begin() + index);
    if (QMenu* m = qmenu(); m != nullptr && item->qaction() != nullptr) {
        m->removeAction(item->qaction());
    }
    item->setMenu(nullptr);
    if (popUp_ != nullptr) {
        popUp_->menuChanged();
    }
}

void NSMenu::removeAllItems() {
    while (numberOfItems() > 0) {
        // Removing from the end leaves the positions of the remaining items unchanged.
        removeItemAtIndex(numberOfItems() - 1);
    }
}

NSMenuItem* NSMenu::itemAtIndex(NSInteger index) const {
    return index >= 0 && index < numberOfItems() ? items_[static_cast<size_t>(index)].get() : nullptr;
}

NSMenuItem* NSMenu::itemWithTitle(CFStringRef title) const {
    return itemAtIndex(indexOfItemWithTitle(title));
}

NSMenuItem* NSMenu::itemWithTag(NSInteger tag) const {
    return itemAtIndex(indexOfItemWithTag(tag));
}

// Compares addresses and does not read the item passed in. An unknown item or null gives -1, which
// itemAtIndex and removeItemAtIndex accept as no item.
NSInteger NSMenu::indexOfItem(NSMenuItem* item) const {
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].get() == item) {
            return static_cast<NSInteger>(i);
        }
    }
    return -1;
}

NSInteger NSMenu::indexOfItemWithTitle(CFStringRef title) const {
    for (size_t i = 0; title != nullptr && i < items_.size(); ++i) {
        if (CFEqual(items_[i]->title(), title)) {
            return static_cast<NSInteger>(i);
        }
    }
    return -1;
}

NSInteger NSMenu::indexOfItemWithTag(NSInteger tag) const {
    for (size_t i = 0; i < items_.size(); ++i) {
        // Separators have tags too and could match before the item that is meant, so they are
        // passed over.
        if (items_[i]->tag() == tag && !items_[i]->isSeparatorItem()) {
            return static_cast<NSInteger>(i);
        }
    }
    return -1;
}

NSInteger NSMenu::indexOfItemWithRepresentedObject(id object) const {
    for (size_t i = 0; i < items_.size(); ++i) {
        id r = items_[i]->representedObject();
        // Null finds the first item without a represented object. Otherwise the same object or an
        // equal one matches.
        if (r == object || (r != nullptr && object != nullptr && CFEqual(r, object))) {
            return static_cast<NSInteger>(i);
        }
    }
    return -1;
}

// Sets the enabled state of the items from whether their actions have somewhere to go. With
// automatic enabling off, the states set by hand stay as they are.
void NSMenu::update() {
    if (!autoenables_) {
        return;
    }
    std::vector<NSRef<NSMenuItem*>> items = items_; // a validator may change the menu
    for (auto& item : items) {
        if (item->isSeparatorItem()) {
            continue;
        }
        SEL action;
        id target;
        Resolve(item, action, target);
        bool enabled;
        if (action == nullptr) {
            // Items of a pop-up that sends nothing are choices, and choosable.
            enabled = popUp_ != nullptr;
        } else if (!Answers(target, action)) {
            enabled = false;
        } else if (Answers(target, QV_SEL("validateMenuItem:"))) {
            id answer = NSObjectCast<NSObject>(target)->performSelector(QV_SEL("validateMenuItem:"),
                                                                        NSId(item.get()));
            // Only an answer equal to kCFBooleanTrue enables the item; null counts as no.
            enabled = answer != nullptr && CFEqual(answer, kCFBooleanTrue);
        } else {
            enabled = true;
        }
        item->setEnabled(enabled);
    }
}

// ---- NSPopUpButton ----
const NSClass& NSPopUpButton::classObject() {
    static const NSClass c = NSClass::make<NSPopUpButton, NSControl>("NSPopUpButton")
                                 .method<&NSPopUpButton::performClick>("performClick:");
    return c;
}
QV_REGISTER_CLASS(NSPopUpButton);

NSPopUpButton::~NSPopUpButton() {
    // The menu can outlive the button through other references, and its plain link back must not
    // be left pointing here.
    if (menu_) {
        menu_->setPopUpButton(nullptr);
    }
}

NSPopUpButton* NSPopUpButton::initWithFrame(NSRect frame, bool pullsDown) {
    // Set first, because setMenu below reads it to decide whether an item gets selected.
    pullsDown_ = pullsDown;
    auto* button = new QPushButton();
    button->setAutoDefault(false);
    button->setStyleSheet(QStringLiteral("text-align: left; padding-left: 6px;"));
    QObject::connect(button, &QPushButton::clicked, button, [this](bool) { performClick(nullptr); });
    adoptWidget(button);
    NSView::initWithFrame(frame);
    // The button starts with an empty menu, so the methods that add items have one to work on.
    NSRef<NSMenu*> menu = NSRef<NSMenu*>::adopt(NSMenu::alloc()->initWithTitle(CFSTR("")));
    setMenu(menu);
    return this;
}

void NSPopUpButton::setMenu(NSMenu* menu) {
    // The old menu is unlinked first, so that later changes to it no longer reach this button.
    if (menu_) {
        menu_->setPopUpButton(nullptr);
    }
    menu_ = menu;
    selected_ = nullptr;
    if (menu != nullptr) {
        menu->setPopUpButton(this);
        if (!pullsDown_ && menu->numberOfItems() > 0) {
            selected_ = menu->itemAtIndex(0);
        }
    }
    menuChanged();
}

void NSPopUpButton::setPullsDown(bool flag) {
    pullsDown_ = flag;
    menuChanged();
}

// Brings the button in line with its menu after items, titles, the menu or the pull-down mode
// change: it drops a selection that has left the menu, picks a new one for a pop-up, hides or
// shows the actions and sets the button's text. It may call setState, which does not call back
// here; setTitle does, so using that here would recurse.
void NSPopUpButton::menuChanged() {
    // indexOfItem compares addresses, so a selected item that has left the menu is recognised
    // without being read.
    if (menu_ && selected_ != nullptr && menu_->indexOfItem(selected_) < 0) {
        selected_ = nullptr;
    }
    if (menu_ && selected_ == nullptr && !pullsDown_) {
        // A pop-up always shows a choice while it has one.
        for (auto& item : menu_->itemArray()) {
            if (!item->isSeparatorItem()) {
                selected_ = item;
                item->setState(NSOnState);
                break;
            }
        }
    }
    if (menu_) {
        for (NSInteger i = 0; i < menu_->numberOfItems(); ++i) {
            NSMenuItem* item = menu_->itemAtIndex(i);
            if (QAction* a = item->qaction()) {
                // A pull-down's item 0 is its title, not a choice.
                a->setVisible(!item->isHidden() && !(pullsDown_ && i == 0));
            }
        }
    }
    auto* button = qobject_cast<QPushButton*>(widget());
    if (button == nullptr) {
        return;
    }
    // A pull-down shows the title of item 0 whatever was chosen, while a pop-up shows its selected
    // item. With neither, the text is empty.
    NSMenuItem* shown = pullsDown_ ? itemAtIndex(0) : selected_;
    button->setText(shown != nullptr ? QVQString(shown->title()) : QString());
}

void NSPopUpButton::addItemWithTitle(CFStringRef title) {
    // The platform keeps titles unique: an item of the same title is moved to the end.
    NSInteger existing = menu_->indexOfItemWithTitle(title);
    if (existing >= 0) {
        menu_->removeItemAtIndex(existing);
    }
    menu_->addItemWithTitle(title, nullptr, CFSTR(""));
}

void NSPopUpButton::addItemsWithTitles(CFArrayRef titles) {
    for (CFIndex i = 0; titles != nullptr && i < CFArrayGetCount(titles); ++i) {
        addItemWithTitle(static_cast<CFStringRef>(CFArrayGetValueAtIndex(titles, i)));
    }
}

void NSPopUpButton::insertItemWithTitle(CFStringRef title, NSInteger index) {
    NSInteger existing = menu_->indexOfItemWithTitle(title);
    if (existing >= 0) {
        menu_->removeItemAtIndex(existing);
        // Removing an earlier item moves the wanted place down by one. For A, B, C, inserting A at
        // 2 removes index 0, lowers the index to 1 and gives B, A, C.
        if (existing < index) {
            --index;
        }
    }
    NSRef<NSMenuItem*> item =
        NSRef<NSMenuItem*>::adopt(NSMenuItem::alloc()->initWithTitle(title, nullptr, CFSTR("")));
    // An index past the end appends. A negative index is turned down by insertItem, after an item
    // of the same title has already been removed.
    menu_->insertItem(item, std::min(index, numberOfItems()));
}

void NSPopUpButton::removeAllItems() {
    selected_ = nullptr;
    menu_->removeAllItems();
}

void NSPopUpButton::removeItemAtIndex(NSInteger index) {
    menu_->removeItemAtIndex(index);
}

NSMenuItem* NSPopUpButton::lastItem() const {
    return itemAtIndex(numberOfItems() - 1);
}

CFStringRef NSPopUpButton::itemTitleAtIndex(NSInteger index) const {
    NSMenuItem* item = itemAtIndex(index);
    // An index without an item gives an empty string, unlike titleOfSelectedItem, which gives null
    // when nothing is selected.
    return item != nullptr ? item->title() : CFSTR("");
}

// Changes the selection without sending an action; that happens in itemChosen, for choices made by
// the user. An item from another menu is ignored before observers hear of a change.
void NSPopUpButton::selectItem(NSMenuItem* item) {
    if (item != nullptr && menu_->indexOfItem(item) < 0) {
        return;
    }
    NSWillChangeValueForKey(this, CFSTR("indexOfSelectedItem"));
    if (!pullsDown_) {
        // The chosen item of a pop-up carries the check mark, as on the platform.
        if (selected_ != nullptr && selected_ != item) {
            selected_->setState(NSOffState);
        }
        if (item != nullptr) {
            item->setState(NSOnState);
        }
    }
    selected_ = item;
    menuChanged();
    // Sent after menuChanged, so observers find both the selection and the button's text up to
    // date.
    NSDidChangeValueForKey(this, CFSTR("indexOfSelectedItem"));
}

void NSPopUpButton::selectItemAtIndex(NSInteger index) {
    selectItem(itemAtIndex(index));
}

// With no such title the selection stays as it was and the result is false.
bool NSPopUpButton::selectItemWithTitle(CFStringRef title) {
    NSMenuItem* item = itemWithTitle(title);
    if (item == nullptr) {
        return false;
    }
    selectItem(item);
    return true;
}

bool NSPopUpButton::selectItemWithTag(NSInteger tag) {
    NSMenuItem* item = menu_->itemWithTag(tag);
    if (item == nullptr) {
        return false;
    }
    selectItem(item);
    return true;
}

NSMenuItem* NSPopUpButton::selectedItem() const {
    return selected_;
}

NSInteger NSPopUpButton::indexOfSelectedItem() const {
    return selected_ != nullptr ? menu_->indexOfItem(selected_) : -1;
}

CFStringRef NSPopUpButton::titleOfSelectedItem() const {
    return selected_ != nullptr ? selected_->title() : nullptr;
}

CFStringRef NSPopUpButton::stringValue() const {
    CFStringRef t = titleOfSelectedItem();
    return t != nullptr ? t : CFSTR("");
}

void NSPopUpButton::performClick(id) {
    QWidget* button = widget();
    QMenu* m = menu_ ? menu_->qmenu() : nullptr;
    if (button == nullptr || m == nullptr || !isEnabled()) {
        return;
    }
    // A pop-up opens over its button with the selected item at the button's place. A pull-down
    // opens below the button and has no such item.
    NSMenuItem* under = pullsDown_ ? nullptr : selected_;
    // Not exec(): the menu runs inside the run loop like every other window event.
    m->popup(button->mapToGlobal(QPoint(0, pullsDown_ ? button->height() : 0)),
             under != nullptr ? under->qaction() : nullptr);
}

void NSPopUpButton::itemChosen(NSMenuItem* item) {
    // Observers and receivers of the action may release the button, so it is held until the end.
    NSRef<NSPopUpButton*> keep(this);
    // A pull-down is a list of commands, so choosing from it leaves the selection alone.
    if (!pullsDown_) {
        selectItem(item);
    }
    // The item's own action comes before the button's and is sent with the item as sender. An item
    // without one fires the button's action instead.
    if (item->action() != nullptr) {
        id target = item->target();
        SEL action = item->action();
        if (target == nullptr) {
            SEL a;
            // The item has an action here, so Resolve skips the pop-up's pair and just searches
            // the delegates for a target. The action it writes to the spare variable is the one
            // already read.
            Resolve(item, a, target);
        }
        QVSendIfAnswered(target, action, {NSId(item)});
    } else {
        fireAction();
    }
}

id NSPopUpButton::valueForKey(CFStringRef key) {
    if (CFEqual(key, CFSTR("indexOfSelectedItem"))) {
        return NSAutorelease(NumberCreate(indexOfSelectedItem()));
    }
    if (CFEqual(key, CFSTR("titleOfSelectedItem"))) {
        return titleOfSelectedItem();
    }
    return NSControl::valueForKey(key);
}
