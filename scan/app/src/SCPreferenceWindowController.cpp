// The preferences window.

#include <scandesk/SCEditingHost.h>
#include <scandesk/SCPreferenceWindowController.h>

#include <foundation/NSUserDefaults.h>

#include <QWidget>

namespace {
// The identifier of the toolbar's only item; awakeFromNib compares against it to choose the pane.
const CFStringRef kAppearanceItem = CFSTR("Appearance");
}

const NSClass& SCPreferenceWindow::classObject() {
    static const NSClass c = NSClass::make<SCPreferenceWindow, NSWindow>("SCPreferenceWindow");
    return c;
}

// Escape takes the window off the screen with orderOut and counts as handled; other keys go on to
// NSWindow.
bool SCPreferenceWindow::performKeyEquivalent(int qtKey) {
    if (qtKey == Qt::Key_Escape) {
        orderOut(nullptr);
        return true;
    }
    return NSWindow::performKeyEquivalent(qtKey);
}

const NSClass& SCPreferenceWindowController::classObject() {
    static const NSClass c =
        NSClass::make<SCPreferenceWindowController, NSObject>("SCPreferenceWindowController")
            .method<&SCPreferenceWindowController::showAppearance>("showAppearance:")
            .method<&SCPreferenceWindowController::windowDidBecomeKey>("windowDidBecomeKey:")
            .method<&SCPreferenceWindowController::windowDidResignKey>("windowDidResignKey:")
            .method<&SCPreferenceWindowController::windowWillClose>("windowWillClose:");
    return c;
}

// Registered defaults apply only where the user has no stored value, so this never overwrites a
// choice. One number object serves both keys; the dictionary's callbacks retain it, so the local
// reference may go.
void SCPreferenceWindowController::initialize() {
    long zero = 0;
    NSRef<CFNumberRef> n = NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberLongType, &zero));
    const void* keys[] = {CFSTR("SelectedToolbarItem"), CFSTR("SelectedRotationTag")};
    const void* values[] = {n.get(), n.get()};
    NSRef<CFDictionaryRef> defaults = NSRef<CFDictionaryRef>::adopt(CFDictionaryCreate(
        nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    NSUserDefaults::standardUserDefaults()->registerDefaults(defaults);
}

SCPreferenceWindowController* SCPreferenceWindowController::init() {
    initialize();
    return this;
}

// Builds in code what a nib would hold, then calls awakeFromNib itself. The window and the toolbar
// items must both exist by then, as awakeFromNib uses them without a check.
void SCPreferenceWindowController::loadPreferenceNib() {
    mWindow = NSRef<SCPreferenceWindow*>::adopt(static_cast<SCPreferenceWindow*>(
        SCPreferenceWindow::alloc()->initWithContentRect(NSMakeRect(200, 200, 420, 150),
                                                         NSTitledWindowMask | NSClosableWindowMask,
                                                         NSBackingStoreBuffered, false)));
    // Makes this object the receiver of the windowDidBecomeKey, windowDidResignKey and
    // windowWillClose messages below.
    mWindow->setDelegate(NSId(this));
    const void* items[] = {kAppearanceItem};
    mToolbarItems = NSRef<CFArrayRef>::adopt(CFArrayCreate(nullptr, items, 1, &kCFTypeArrayCallBacks));
    awakeFromNib();
}

void SCPreferenceWindowController::awakeFromNib() {
    // The stored index comes from the user's settings and may be out of range, so it is checked
    // below before it is used on the array.
    mSelectedToolbarItemIndex =
        NSUserDefaults::standardUserDefaults()->integerForKey(CFSTR("SelectedToolbarItem"));
    if (!mSelectableToolbarIdentifiers) {
        mSelectableToolbarIdentifiers = mToolbarItems;
    }
    // A stored index the toolbar does not have shows its first pane.
    if (mSelectedToolbarItemIndex < 0 || mSelectedToolbarItemIndex >= CFArrayGetCount(mToolbarItems)) {
        mSelectedToolbarItemIndex = 0;
    }
    CFStringRef item =
        static_cast<CFStringRef>(CFArrayGetValueAtIndex(mToolbarItems, mSelectedToolbarItemIndex));
    if (CFEqual(item, kAppearanceItem)) {
        showAppearance(nullptr);
    }
    // Centred last, because showing a pane changes the window's size.
    mWindow->center();
}

void SCPreferenceWindowController::showAppearance(NSObject*) {
    mWindowTitle = NSRef<CFStringRef>(SCLocalizedString(CFSTR("PREFERENCES")));
    mWindow->setTitle(mWindowTitle);
    mSelectedToolbarItemIndex = 0;
    // Made on the first showing and kept for later ones; it gets mScanWindowController as it is at
    // that moment.
    if (!mScanAppearanceController) {
        mScanAppearanceController =
            NSRef<SCAppearanceController*>::adopt(SCAppearanceController::alloc()->init());
        mScanAppearanceController->setScanWindowController(mScanWindowController);
    }
    setContentView(mScanAppearanceController->view());
}

// Fits the window to the pane. With y at 200, a height of 150 and a view 300 high, the new y is
// 200 + 150 - 300 = 50, and the top edge stays at 350.
void SCPreferenceWindowController::setContentView(NSView* view) {
    if (view == nullptr) {
        return;
    }
    view->setFrameOrigin(NSMakePoint(0, 0));
    NSRect old = mWindow->frame();
    NSSize size = view->frame().size;
    // The top edge stays: the window grows or shrinks downward.
    NSRect target =
        NSMakeRect(old.origin.x, old.origin.y + old.size.height - size.height, size.width, size.height);
    // An empty view of the same size holds the window while its frame changes, and the pane goes
    // in only afterwards, so the resizing does not act on the pane itself.
    NSRef<NSView*> placeholder = NSRef<NSView*>::adopt(NSView::alloc()->initWithFrame(view->frame()));
    mWindow->setContentView(placeholder);
    mWindow->setFrame(target, true);
    mWindow->setContentView(view);
}

// Does nothing without a capture controller, or when it lacks the method, so the window also works
// alone.
void SCPreferenceWindowController::send(SEL sel) {
    if (mCaptureController != nullptr && mCaptureController->respondsToSelector(sel)) {
        mCaptureController->performSelector(sel);
    }
}

void SCPreferenceWindowController::windowDidBecomeKey(NSNotification*) {
    send(QV_SEL("updateScanPreference"));
}

// Losing key status is enough to send this, even while the window stays on the screen.
void SCPreferenceWindowController::windowDidResignKey(NSNotification*) {
    send(QV_SEL("scanPreferenceDidClose"));
}

void SCPreferenceWindowController::windowWillClose(NSNotification*) {
    send(QV_SEL("updatedLastUsedSetting"));
}
