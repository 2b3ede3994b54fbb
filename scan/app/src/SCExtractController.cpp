// The remove-background pane.

#include <scandesk/SCEditingHost.h>
#include <scandesk/SCExtractController.h>

#include <mutex>

// Ties a check box to the removeBackgroundState of one item's attributes, in both directions. A
// click writes the box's state to the attributes, and the observer writes the attributes' state
// back to the box. setImageAttributes moves this link to another item. One pane, built on first
// use, serves the whole process.
const NSClass& SCExtractController::classObject() {
    static const NSClass c =
        NSClass::make<SCExtractController, NSObject>("SCExtractController")
            .method<&SCExtractController::removeBackgroundClicked>("removeBackgroundClicked:")
            .method<&SCExtractController::doneClicked>("doneClicked:");
    return c;
}

SCExtractController::SCExtractController() = default;

// The pane is built while the lock is held, so loadNib must not call back into this method: the
// mutex is not recursive.
SCExtractController* SCExtractController::defaultExtractController() {
    static std::mutex lock;
    static SCExtractController* pane = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (pane == nullptr) {
        pane = new SCExtractController(); // kept for the life of the process
        pane->loadNib();
    }
    return pane;
}

// "ExtractView": the check box and Done.
void SCExtractController::loadNib() {
    const double width = 236;
    // The 76 points under the header hold Done from 8 to 36 and the check box from 44 to 66. Both
    // end at x = 224, 12 short of the width.
    mExtractView = NSRef<SCCollapsibleBox*>::adopt(SCCollapsibleBox::alloc()->initWithFrame(
        NSMakeRect(0, 0, width, SCCollapsibleBox::kHeaderHeight + 76)));
    mExtractView->setTitle(SCLocalizedString(CFSTR("EXTRACT")));
    mRemoveBackgroundBox =
        NSRef<NSButton*>::adopt(NSButton::alloc()->initWithFrame(NSMakeRect(12, 44, width - 24, 22)));
    mRemoveBackgroundBox->setButtonType(NSSwitchButton);
    mRemoveBackgroundBox->setTitle(SCLocalizedString(CFSTR("REMOVE_BACKGROUND")));
    mRemoveBackgroundBox->setTarget(NSId(this));
    mRemoveBackgroundBox->setAction(QV_SEL("removeBackgroundClicked:"));
    mExtractView->addSubview(mRemoveBackgroundBox);
    mDoneButton =
        NSRef<NSButton*>::adopt(NSButton::alloc()->initWithFrame(NSMakeRect(width - 102, 8, 90, 28)));
    mDoneButton->setTitle(SCLocalizedString(CFSTR("Done")));
    mDoneButton->setTarget(NSId(this));
    mDoneButton->setAction(QV_SEL("doneClicked:"));
    mExtractView->addSubview(mDoneButton);
    // Called by hand because the views are made in code, and only after both have been added.
    mExtractView->awakeFromNib();
    mExtractTitleTooltip = NSRef<CFStringRef>(SCLocalizedString(CFSTR("TOOLTIP_EXTRACT")));
    mRemoveBackgroundTooltip = NSRef<CFStringRef>(SCLocalizedString(CFSTR("TOOLTIP_REMOVE_BACKGROUND")));
    mExtractView->setToolTip(mExtractTitleTooltip);
    mRemoveBackgroundBox->setToolTip(mRemoveBackgroundTooltip);
}

// The old attributes lose their observer before the reference is replaced. Null detaches the pane
// and clears the box.
void SCExtractController::setImageAttributes(SCImageProcessingAttributes* attributes) {
    if (mImageAttributes) {
        NSRemoveObserver(mImageAttributes, this, CFSTR("removeBackgroundState"));
    }
    mImageAttributes = NSRef<SCImageProcessingAttributes*>(attributes);
    if (attributes != nullptr) {
        NSAddObserver(attributes, this, CFSTR("removeBackgroundState"), NSKeyValueObservingOptionNew,
                      nullptr);
    }
    // Registering reports later changes only, so the present state is fetched here. The handler
    // ignores its arguments, which is why nulls will do.
    observeValueForKeyPath(CFSTR("removeBackgroundState"), nullptr, nullptr, nullptr);
}

void SCExtractController::observeValueForKeyPath(CFStringRef, id, CFDictionaryRef, void*) {
    // The check box follows the state (the binding's other direction).
    bool on = mImageAttributes && CFBooleanGetValue(mImageAttributes->removeBackgroundState());
    mRemoveBackgroundBox->setState(on ? NSOnState : NSOffState);
}

void SCExtractController::removeBackgroundClicked(NSObject*) {
    // The binding: the box's state becomes the item's state, with undo.
    if (mImageAttributes) {
        // The setter's notification comes back to the observer, which sets the box to the state it
        // already has.
        mImageAttributes->setRemoveBackgroundState(
            mRemoveBackgroundBox->state() == NSOnState ? kCFBooleanTrue : kCFBooleanFalse);
    }
}

void SCExtractController::doneClicked(NSObject*) {
    // Closes the box only; the chosen state was applied at the click.
    if (mExtractView->isExpanded()) {
        mExtractView->collapse();
    }
}
