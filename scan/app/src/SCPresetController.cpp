// The preset sheet: the capture framework's panel over the Scan and Cancel strip.

#include <scandesk/SCApplicationController.h>
#include <scandesk/SCEditingHost.h>
#include <scandesk/SCPresetController.h>

#include <capturekit/SCScanUIController.h>

namespace {
// The strip's height when the window is built. Later layout reads the height from mButtonView's
// frame instead, so that frame is what decides.
constexpr double kStripHeight = 48;
constexpr double kButtonWidth = 96;
} // namespace

const NSClass& SCPresetController::classObject() {
    static const NSClass c = NSClass::make<SCPresetController, NSWindowController>("SCPresetController")
                                 .method<&SCPresetController::continueScan>("continueScan:")
                                 .method<&SCPresetController::cancelScan>("cancelScan:")
                                 .method<&SCPresetController::setIsDeviceSelected>("setIsDeviceSelected:")
                                 .method<&SCPresetController::isDeviceSelected>("isDeviceSelected");
    return c;
}
QV_REGISTER_CLASS(SCPresetController);

SCPresetController::~SCPresetController() {
    mPresetsView = nullptr;
}

// The nib name is ignored: loadWindow builds the window in code. No device counts as selected
// until setIsDeviceSelected says so.
SCPresetController* SCPresetController::initWithWindowNibName(CFStringRef) {
    mPresetsView = nullptr;
    mIsDeviceSelected = false;
    return this;
}

// "PresetSettings": a titled panel with the strip: Cancel (Escape) and Scan (Return) at the right.
void SCPresetController::loadWindow() {
    NSPanel* panel = NSPanel::alloc();
    panel->initWithContentRect(NSMakeRect(0, 0, 480, kStripHeight), NSTitledWindowMask,
                               NSBackingStoreBuffered, false);
    // Takes over the reference from alloc and drops it when the method ends, after setWindow has
    // been given the panel.
    NSRef<NSPanel*> keep = NSRef<NSPanel*>::adopt(panel);
    mButtonView = NSRef<NSView*>::adopt(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 480, kStripHeight)));
    // Both buttons are measured from the right end: Cancel covers 264 to 360 and Scan 370 to 466,
    // which leaves 10 between them and 14 at the edge. setContentView repeats these sums for other
    // widths, so change them together.
    mCancelButton = NSRef<NSButton*>::adopt(
        NSButton::alloc()->initWithFrame(NSMakeRect(480 - 2 * kButtonWidth - 24, 10, kButtonWidth, 28)));
    mCancelButton->setTitle(SCLocalizedString(CFSTR("PRESET_CANCEL_BUTTON")));
    mCancelButton->setKeyEquivalent(CFSTR("\033"));
    mCancelButton->setTarget(NSId(this));
    mCancelButton->setAction(QV_SEL("cancelScan:"));
    mContinueButton = NSRef<NSButton*>::adopt(
        NSButton::alloc()->initWithFrame(NSMakeRect(480 - kButtonWidth - 14, 10, kButtonWidth, 28)));
    mContinueButton->setTitle(SCLocalizedString(CFSTR("PRESET_SCAN_BUTTON")));
    mContinueButton->setTarget(NSId(this));
    mContinueButton->setAction(QV_SEL("continueScan:"));
    mButtonView->addSubview(mCancelButton);
    mButtonView->addSubview(mContinueButton);
    panel->contentView()->addSubview(mButtonView);
    panel->setDefaultButton(mContinueButton);
    // Picks up a selection made before the window existed, when setIsDeviceSelected had no button
    // to switch.
    mContinueButton->setEnabled(mIsDeviceSelected);
    setWindow(panel);
}

void SCPresetController::setIsDeviceSelected(bool selected) {
    // The will and did calls must enclose the change, so that observers of the key see both the
    // old and the new value.
    NSWillChangeValueForKey(this, CFSTR("isDeviceSelected"));
    mIsDeviceSelected = selected;
    NSDidChangeValueForKey(this, CFSTR("isDeviceSelected"));
    // Scanning needs a device.
    if (mContinueButton) {
        mContinueButton->setEnabled(selected);
    }
}

// The window's frame for a panel with the strip under it, keeping the top left corner. With y at
// 500, a height of 48, a panel 300 high and a strip of 48, the height becomes 348 and y 200, so
// the top stays at 548.
NSRect SCPresetController::sheetFrameFor(NSRect oldFrame, NSSize panelSize, double stripHeight) {
    NSRect r;
    r.size = NSMakeSize(panelSize.width, panelSize.height + stripHeight);
    r.origin.x = oldFrame.origin.x;
    r.origin.y = oldFrame.origin.y + (oldFrame.size.height - r.size.height);
    return r;
}

void SCPresetController::resize(NSView* view) {
    NSWindow* w = window();
    w->setFrame(sheetFrameFor(w->frame(), view->frame().size, mButtonView->frame().size.height), true);
}

// Puts the panel above the strip in a new container that becomes the window's content view. The
// window must be loaded, since mButtonView is used without a check.
void SCPresetController::setContentView(NSView* view) {
    if (view == nullptr) {
        return;
    }
    NSWindow* w = window();
    resize(view);
    // The view already sits in the container made by an earlier call, so fitting the window was
    // all there was to do.
    if (view->superview() != nullptr && view->superview() == w->contentView()) {
        return;
    }
    NSRect v = view->frame();
    double strip = mButtonView->frame().size.height;
    NSRef<NSView*> container = NSRef<NSView*>::adopt(NSView::alloc()->initWithFrame(
        NSMakeRect(v.origin.x, v.origin.y, v.size.width, v.size.height + strip)));
    container->addSubview(mButtonView);
    // The y axis points up: the strip takes the bottom, from 0, and the panel starts at the
    // strip's height.
    mButtonView->setFrame(NSMakeRect(0, 0, v.size.width, strip));
    // The buttons stay at the strip's right end.
    mContinueButton->setFrameOrigin(NSMakePoint(v.size.width - kButtonWidth - 14, 10));
    mCancelButton->setFrameOrigin(NSMakePoint(v.size.width - 2 * kButtonWidth - 24, 10));
    container->addSubview(view);
    view->setFrameOrigin(NSMakePoint(0, strip));
    w->setContentView(container);
}

// For a panel that has changed its own size while shown: the window is fitted first, then the
// container around the panel. A view not yet placed only resizes the window.
void SCPresetController::updateContentView(NSView* view) {
    if (view == nullptr) {
        return;
    }
    resize(view);
    // Nothing else moves: the panel keeps its place above the strip.
    NSRect v = view->frame();
    if (view->superview() != nullptr) {
        view->superview()->setFrameSize(
            NSMakeSize(v.size.width, v.size.height + mButtonView->frame().size.height));
        view->setFrameOrigin(NSMakePoint(0, mButtonView->frame().size.height));
    }
}

// Returns without waiting for the user; the answer reaches modalDelegate through didEndSelector,
// with the code that endWith passes on.
void SCPresetController::beginSheetModalForWindow(NSWindow* parent, id modalDelegate, SEL didEndSelector,
                                                  void* contextInfo) {
    NSWindow* w = window();
    NSApp->beginSheet(w, parent, modalDelegate, didEndSelector, contextInfo);
    w->makeKeyWindow();
}

void SCPresetController::endWith(NSInteger code) {
    // Holds this object to the end of the method, since ending the sheet runs the delegate's code,
    // which may drop the last other reference.
    NSRef<SCPresetController*> keep(this);
    NSWindow* w = window();
    w->orderOut(nullptr);
    NSApp->endSheet(w, code);
    // The capture controller is told after Cancel as well as after Scan.
    if (SCApplicationController* app = SCGetApplicationController()) {
        if (SCScanUIController* capture = app->scanCaptureUIController()) {
            capture->updatedLastUsedSetting();
        }
    }
}

void SCPresetController::continueScan(id) {
    // The sheet's code is 1 for Scan and 0 for Cancel.
    endWith(1);
}

void SCPresetController::cancelScan(id) {
    endWith(0);
}

// Answers just these two keys, with the flag boxed as a CFBoolean; other keys give null.
id SCPresetController::valueForKey(CFStringRef key) {
    if (CFEqual(key, CFSTR("isDeviceSelected"))) {
        return mIsDeviceSelected ? kCFBooleanTrue : kCFBooleanFalse;
    }
    if (CFEqual(key, CFSTR("presetsView"))) {
        return NSId(mPresetsView.get());
    }
    return nullptr;
}
