#pragma once
// Menus and their items over Qt menus and actions: titles, tags, represented objects, separators,
// check marks (states), targets and actions. A menu that enables its items itself (the default)
// asks, each time it is about to show, every item's target: no action, or a target that does not
// answer it, disables the item; a target that answers validateMenuItem: (the item) decides; any
// other target enables it. A menu item without a target goes to the key window's delegate, the
// main window's delegate, then the application's delegate, the first that answers the action.
// Items of a pop-up button's menu without an action of their own use the pop-up's.

#include <appkit/NSButton.h>

#include <vector>

class QAction;
class QMenu;
class NSMenu;
class NSPopUpButton;

class NSMenuItem : public NSObject, public NSKeyValueCoding {
    QV_OBJECT_CLASS(NSMenuItem)
public:
    NSMenuItem();
    NSMenuItem* initWithTitle(CFStringRef title, SEL action, CFStringRef keyEquivalent);
    static NSMenuItem* separatorItem(); // autoreleased

    CFStringRef title() const { return title_; }
    void setTitle(CFStringRef title);
    NSInteger tag() const { return tag_; }
    void setTag(NSInteger tag) { tag_ = tag; }
    id representedObject() const { return representedObject_; }
    void setRepresentedObject(id object) { representedObject_ = object; }
    id target() const { return target_; }
    void setTarget(id target) { target_ = target; }
    SEL action() const { return action_; }
    void setAction(SEL action) { action_ = action; }
    NSInteger state() const { return state_; }
    void setState(NSInteger state);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    bool isSeparatorItem() const { return separator_; }
    CFStringRef keyEquivalent() const { return keyEquivalent_; }
    void setKeyEquivalent(CFStringRef key);
    CFStringRef toolTip() const { return toolTip_; }
    void setToolTip(CFStringRef tip);
    NSMenu* menu() const { return menu_; }
    NSMenu* submenu() const { return submenu_; }
    void setSubmenu(NSMenu* submenu);
    bool hasSubmenu() const { return submenu_ != nullptr; }

    QAction* qaction() const;
    id valueForKey(CFStringRef key) override;

    // The machinery below is the window layer's own.
    void setMenu(NSMenu* menu) { menu_ = menu; }
    void choose(); // a person chose the item

protected:
    ~NSMenuItem() override;

private:
    void* action_guard_ = nullptr;
    NSRef<CFStringRef> title_ = NSRef<CFStringRef>(CFSTR(""));
    NSRef<CFStringRef> keyEquivalent_ = NSRef<CFStringRef>(CFSTR(""));
    NSRef<CFStringRef> toolTip_;
    NSInteger tag_ = 0;
    NSRef<id> representedObject_;
    id target_ = nullptr; // not retained
    SEL action_ = nullptr;
    NSInteger state_ = NSOffState;
    bool enabled_ = true;
    bool hidden_ = false;
    bool separator_ = false;
    NSMenu* menu_ = nullptr; // not retained
    NSRef<NSMenu*> submenu_;
};

class NSMenu : public NSObject {
    QV_OBJECT_CLASS(NSMenu)
public:
    NSMenu();
    NSMenu* initWithTitle(CFStringRef title);

    CFStringRef title() const { return title_; }
    void setTitle(CFStringRef title);
    void addItem(NSMenuItem* item);
    NSMenuItem* addItemWithTitle(CFStringRef title, SEL action, CFStringRef keyEquivalent); // not owned
    void insertItem(NSMenuItem* item, NSInteger index);
    void removeItem(NSMenuItem* item);
    void removeItemAtIndex(NSInteger index);
    void removeAllItems();

    NSInteger numberOfItems() const { return static_cast<NSInteger>(items_.size()); }
    const std::vector<NSRef<NSMenuItem*>>& itemArray() const { return items_; }
    NSMenuItem* itemAtIndex(NSInteger index) const; // null outside the menu
    NSMenuItem* itemWithTitle(CFStringRef title) const;
    NSMenuItem* itemWithTag(NSInteger tag) const;
    NSInteger indexOfItem(NSMenuItem* item) const; // -1 when absent
    NSInteger indexOfItemWithTitle(CFStringRef title) const;
    NSInteger indexOfItemWithTag(NSInteger tag) const;
    NSInteger indexOfItemWithRepresentedObject(id object) const;

    bool autoenablesItems() const { return autoenables_; }
    void setAutoenablesItems(bool flag) { autoenables_ = flag; }
    // Enables and disables the items as described above (done before the menu shows).
    void update();

    QMenu* qmenu() const;
    // The machinery below is the window layer's own.
    void setPopUpButton(NSPopUpButton* button) { popUp_ = button; }
    NSPopUpButton* popUpButton() const { return popUp_; }

protected:
    ~NSMenu() override;

private:
    void* guard_ = nullptr;
    NSRef<CFStringRef> title_ = NSRef<CFStringRef>(CFSTR(""));
    std::vector<NSRef<NSMenuItem*>> items_;
    bool autoenables_ = true;
    NSPopUpButton* popUp_ = nullptr; // not retained
};

// A button that shows the chosen item of its menu and opens the menu when clicked; pulling down, it
// always shows item 0's title and its menu lists the items from 1 on. Choosing an item selects it
// and sends the item's action, or else the pop-up's, to its target.
class NSPopUpButton : public NSControl {
    QV_OBJECT_CLASS(NSPopUpButton)
public:
    NSPopUpButton* initWithFrame(NSRect frame, bool pullsDown);
    NSMenu* menu() const { return menu_; }
    void setMenu(NSMenu* menu);
    bool pullsDown() const { return pullsDown_; }
    void setPullsDown(bool flag);
    bool autoenablesItems() const { return menu_->autoenablesItems(); }
    void setAutoenablesItems(bool flag) { menu_->setAutoenablesItems(flag); }

    void addItemWithTitle(CFStringRef title);
    void addItemsWithTitles(CFArrayRef titles);
    void insertItemWithTitle(CFStringRef title, NSInteger index);
    void removeAllItems();
    void removeItemAtIndex(NSInteger index);
    NSInteger numberOfItems() const { return menu_->numberOfItems(); }
    const std::vector<NSRef<NSMenuItem*>>& itemArray() const { return menu_->itemArray(); }
    NSMenuItem* itemAtIndex(NSInteger index) const { return menu_->itemAtIndex(index); }
    NSMenuItem* itemWithTitle(CFStringRef title) const { return menu_->itemWithTitle(title); }
    NSMenuItem* lastItem() const;
    CFStringRef itemTitleAtIndex(NSInteger index) const; // "" outside the menu
    NSInteger indexOfItem(NSMenuItem* item) const { return menu_->indexOfItem(item); }
    NSInteger indexOfItemWithTitle(CFStringRef title) const { return menu_->indexOfItemWithTitle(title); }
    NSInteger indexOfItemWithTag(NSInteger tag) const { return menu_->indexOfItemWithTag(tag); }
    NSInteger indexOfItemWithRepresentedObject(id object) const {
        return menu_->indexOfItemWithRepresentedObject(object);
    }

    void selectItem(NSMenuItem* item); // null: no selection
    void selectItemAtIndex(NSInteger index);
    bool selectItemWithTitle(CFStringRef title);
    bool selectItemWithTag(NSInteger tag);
    NSMenuItem* selectedItem() const;
    NSInteger indexOfSelectedItem() const;   // -1 when none
    CFStringRef titleOfSelectedItem() const; // null when none

    // As a person's click: validates and opens the menu (it stays open until an item is chosen or
    // it is dismissed).
    void performClick(id sender);
    CFStringRef stringValue() const override;
    id valueForKey(CFStringRef key) override;

    // The machinery below is the window layer's own.
    void itemChosen(NSMenuItem* item);
    void menuChanged(); // the title shown

protected:
    ~NSPopUpButton() override;

private:
    NSRef<NSMenu*> menu_;
    NSMenuItem* selected_ = nullptr; // not retained: it is in the menu
    bool pullsDown_ = false;
};
