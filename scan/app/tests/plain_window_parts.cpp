// Plain stand-ins for the scan window's list and bottom-bar buttons: a one-column text list of the
// items' file names and push buttons that send the bar's actions.

#include "plain_window_parts.h"

#include <scandesk/SCEditingHost.h>
#include <scandesk/SCScanDocument.h>
#include <scandesk/SCScanWindowParts.h>

#include <appkit/AppKit.h>

#include <algorithm>

namespace {

// The caption row of the stand-in list.
class SCPlainListCaption : public NSObject {
    // Adds nothing to NSObject. It only has to be an object that is not an SCScanDocument, which
    // is how the table's column block tells the caption row from an item.
    QV_OBJECT_CLASS(SCPlainListCaption)
};
const NSClass& SCPlainListCaption::classObject() {
    static const NSClass c = NSClass::make<SCPlainListCaption, NSObject>("SCPlainListCaption");
    return c;
}

// The copied name is handed to the autorelease pool, so callers get a borrowed string and must not
// release it. A null URL gives an empty string instead of reaching the CFURL call.
CFStringRef FileNameOf(CFURLRef url) {
    if (url == nullptr) {
        return CFSTR("");
    }
    return static_cast<CFStringRef>(CFAutorelease(CFURLCopyLastPathComponent(url)));
}

// A one-column text table: the caption, then each item's file name.
class SCPlainItemsList : public NSObject, public SCScannedItemsList {
    QV_OBJECT_CLASS(SCPlainItemsList)
public:
    // Must run before any other method, since they all use mRows or mTable unchecked. The caption
    // goes into the window's own array controller at index 0, so table rows and arranged indexes
    // match and the items start at 1.
    void setUp(NSRect frame, NSArrayController* rows, SCScannedImageListWindow*) {
        mRows = rows;
        mCaption = NSRef<SCPlainListCaption*>::adopt(SCPlainListCaption::alloc());
        bool selects = rows->selectsInsertedObjects();
        // Selecting on insert is turned off so that the caption does not become the selection,
        // then set back to its earlier value so that later inserts behave as the window configured
        // them.
        rows->setSelectsInsertedObjects(false);
        rows->insertObjectAtArrangedObjectIndex(NSId(mCaption.get()), 0);
        rows->setSelectsInsertedObjects(selects);
        rows->setSelectionIndexes({});
        mTable = NSRef<NSTableView*>::adopt(NSTableView::alloc()->initWithFrame(frame));
        // Called with a row's object: a document gives its file name, and anything else, here the
        // caption, gives the localized heading that also titles the column.
        mTable->setColumns({{SCLocalizedString(CFSTR("SCANNED_ITEMS")), [](id object) -> CFStringRef {
                                 if (auto* d = NSObjectCast<SCScanDocument>(object)) {
                                     return FileNameOf(d->imageFileURL());
                                 }
                                 return SCLocalizedString(CFSTR("SCANNED_ITEMS"));
                             }}});
        mTable->bindContent(rows);
    }
    NSView* listView() override { return mTable; }
    // The caption is not counted, so four rows mean three documents. The test for zero matters
    // because the count is unsigned and 0 - 1 would wrap to a huge number.
    NSUInteger numberOfScannedDocuments() override { return mRows->count() > 0 ? mRows->count() - 1 : 0; }
    // Picks the row to select afterwards before removing anything. With caption, A, B, C, D in
    // rows 0 to 4, removing {2, 3} selects A, and removing {1, 2} selects C. Removing all four
    // finds no neighbour and clears the selection.
    void removeSelectedObjects(id) override {
        std::vector<NSUInteger> selected = mRows->selectionIndexes();
        // Row 0 is the caption and must stay, as the counts and indexes here rely on it. If it was
        // the only row selected, nothing is left and the method returns with the selection
        // untouched.
        selected.erase(std::remove(selected.begin(), selected.end(), 0u), selected.end());
        if (selected.empty()) {
            return;
        }
        // Sorted so that front() is the lowest selected row and binary_search below is valid.
        std::sort(selected.begin(), selected.end());
        // The item before the first selected one, else the first unselected one after it.
        NSInteger next = -1;
        // Row 1 is the first item and only the caption lies before it, so in that case the search
        // goes forward instead.
        if (selected.front() > 1) {
            next = static_cast<NSInteger>(selected.front()) - 1;
        } else {
            for (NSUInteger r = selected.front() + 1; r < mRows->count(); ++r) {
                if (!std::binary_search(selected.begin(), selected.end(), r)) {
                    next = static_cast<NSInteger>(r);
                    break;
                }
            }
        }
        // Every removal shifts the rows behind it, so the selected indexes are turned into objects
        // first and the removals go by object.
        std::vector<NSRef<id>> doomed;
        for (NSUInteger r : selected) {
            doomed.emplace_back(mRows->objectAtIndex(r));
        }
        id keep = next >= 0 ? mRows->objectAtIndex(static_cast<NSUInteger>(next)) : nullptr;
        // Holds the neighbour through the removals, so that the pointer comparison below is made
        // against a live object.
        NSRef<id> kept(keep);
        for (auto& o : doomed) {
            mRows->removeObject(o);
        }
        if (keep != nullptr) {
            // The neighbour is looked up again by identity, because its index may have moved: in
            // the {1, 2} example C goes from row 3 to row 1.
            for (NSUInteger r = 0; r < mRows->count(); ++r) {
                if (mRows->objectAtIndex(r) == keep) {
                    mRows->setSelectionIndexes({r});
                }
            }
        } else {
            mRows->setSelectionIndexes({});
        }
    }
    void removeAllObjects(id) override {
        // Taking rows from the end shifts no others, and stopping at one leaves the caption in
        // place.
        while (mRows->count() > 1) {
            mRows->removeObjectAtArrangedObjectIndex(mRows->count() - 1);
        }
        mRows->setSelectionIndexes({});
    }
    void selectRow(NSInteger row, bool extending) override {
        // A row outside 0 to count - 1 is ignored and the selection stays as it was.
        if (row < 0 || static_cast<NSUInteger>(row) >= mRows->count()) {
            return;
        }
        // With row 1 selected, choosing row 3 gives {1, 3} when extending and {3} otherwise.
        std::vector<NSUInteger> s = extending ? mRows->selectionIndexes() : std::vector<NSUInteger>{};
        s.push_back(static_cast<NSUInteger>(row));
        mRows->setSelectionIndexes(s);
    }
    void scrollRowToVisible(NSInteger) override {}
    void setAllowsEmptySelection(bool allows) override { mTable->setAllowsEmptySelection(allows); }
    void deselectAll(id) override { mRows->setSelectionIndexes({}); }
    // A redraw is all that is asked for; the rows themselves reach the table through the binding
    // made in setUp.
    void reloadData() override { mTable->setNeedsDisplay(true); }

private:
    NSRef<NSArrayController*> mRows;
    NSRef<SCPlainListCaption*> mCaption;
    NSRef<NSTableView*> mTable;
};
const NSClass& SCPlainItemsList::classObject() {
    static const NSClass c = NSClass::make<SCPlainItemsList, NSObject>("SCPlainItemsList");
    return c;
}

// A push button that sends the bottom bar's action of its kind.
class SCPlainBarButton : public NSObject, public SCBottomBarButton {
    QV_OBJECT_CLASS(SCPlainBarButton)
public:
    void setUp(NSRect frame, SCBottomBarButtonKind kind) {
        mKind = kind;
        mButton = NSRef<NSButton*>::adopt(NSButton::alloc()->initWithFrame(frame));
        mButton->setTarget(NSId(this));
        mButton->setAction(QV_SEL("clicked:"));
        // Matches the initial mEnabled, so the button takes no clicks until setIsEnabled(true).
        mButton->setEnabled(false);
    }
    // Sends the delegate the one message that belongs to the button's kind. A disabled button or a
    // missing delegate ends it before any state changes.
    void clicked(id) {
        if (!mEnabled) {
            return;
        }
        NSObject* d = NSObjectCast<NSObject>(mDelegate);
        if (d == nullptr) {
            return;
        }
        // Built from the modifier keys held at this moment, because the click itself brings only a
        // sender. Delete and Rotate pass it on; Batch passes the button instead.
        NSEvent* event = NSEvent::eventWithModifierFlags(QVCurrentModifierFlags());
        switch (mKind) {
        case SCBottomBarButtonKind::Add:
            QVSendIfAnswered(d, QV_SEL("performAddClick"), {});
            break;
        case SCBottomBarButtonKind::Delete:
            QVSendIfAnswered(d, QV_SEL("performRemoveClick:"), {NSId(event)});
            break;
        case SCBottomBarButtonKind::Batch:
            QVSendIfAnswered(d, QV_SEL("performBatchClick:"), {NSId(mButton.get())});
            break;
        case SCBottomBarButtonKind::Rotate:
            QVSendIfAnswered(d, QV_SEL("performRotateClick:"), {NSId(event)});
            break;
        case SCBottomBarButtonKind::Edit:
            // Flipped before the message goes out, so a delegate that asks for state() while
            // handling it sees the new value. Info does the same.
            mState = !mState;
            QVSendIfAnswered(d, QV_SEL("performEditClick"), {});
            break;
        case SCBottomBarButtonKind::Info:
            mState = !mState;
            QVSendIfAnswered(d, QV_SEL("performInfoClick"), {});
            break;
        case SCBottomBarButtonKind::Send:
            QVSendIfAnswered(d, QV_SEL("performSendClick"), {});
            break;
        }
    }
    NSView* buttonView() override { return mButton; }
    bool isEnabled() override { return mEnabled; }
    // The field and the real button must change together: clicked() tests the field, while the
    // button shows the state to the user.
    void setIsEnabled(bool enabled) override {
        mEnabled = enabled;
        mButton->setEnabled(enabled);
    }
    void setDelegate(id delegate) override { mDelegate = delegate; }
    bool state() override { return mState; }
    // Sets the same flag that Edit and Info clicks flip, but sends nothing to the delegate.
    void enableBackground() override { mState = true; }
    void disableBackground() override { mState = false; }
    void setTitle(CFStringRef title) override { mButton->setTitle(title); }
    void setImage(NSImage*) override {}
    void setToolTip(CFStringRef tip) override { mButton->setToolTip(tip); }

private:
    SCBottomBarButtonKind mKind = SCBottomBarButtonKind::Add;
    NSRef<NSButton*> mButton;
    id mDelegate = nullptr; // not retained
    bool mEnabled = false;
    bool mState = false;
};
const NSClass& SCPlainBarButton::classObject() {
    // The button's action is sent by selector, so clicked must be registered here under the exact
    // name given to setAction.
    static const NSClass c = NSClass::make<SCPlainBarButton, NSObject>("SCPlainBarButton")
                                 .method<&SCPlainBarButton::clicked>("clicked:");
    return c;
}

} // namespace

// Only stores the two makers; the parts are created when a maker is called. Each maker returns one
// object in both fields, since the class is an NSObject and also implements the part's interface.
// The reference from alloc is not released here, so it passes to the receiver.
void InstallPlainWindowParts() {
    SCSetScannedItemsListMaker([](NSRect frame, NSArrayController* rows, SCScannedImageListWindow* window) {
        SCPlainItemsList* list = SCPlainItemsList::alloc();
        list->setUp(frame, rows, window);
        return SCScannedItemsListMade{list, list};
    });
    SCSetBottomBarButtonMaker([](NSRect frame, SCBottomBarButtonKind kind) {
        SCPlainBarButton* button = SCPlainBarButton::alloc();
        button->setUp(frame, kind);
        return SCBottomBarButtonMade{button, button};
    });
}
