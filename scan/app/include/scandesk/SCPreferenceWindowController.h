#pragma once
// The preferences window: its panes are shown one at a time (the appearance pane here), the window's
// top edge staying in place as the pane changes; Escape hides it. The capture controller (the preset
// panel's owner) hears updateScanPreference when the window becomes key, scanPreferenceDidClose when
// it resigns key and updatedLastUsedSetting when it closes, each when it answers them.

#include <appkit/NSWindow.h>
#include <foundation/NSNotificationCenter.h>
#include <scandesk/SCAppearanceController.h>

class SCPreferenceWindow : public NSWindow {
    QV_OBJECT_CLASS(SCPreferenceWindow)
public:
    // Escape orders the window out.
    bool performKeyEquivalent(int qtKey) override;
};

class SCPreferenceWindowController : public NSObject {
    QV_OBJECT_CLASS(SCPreferenceWindowController)
public:
    // Registers the defaults "SelectedToolbarItem" and "SelectedRotationTag" (0).
    static void initialize();

    SCPreferenceWindowController* init();
    // "Preferences": the window with its toolbar items, then awakeFromNib.
    void loadPreferenceNib();
    void awakeFromNib();
    SCPreferenceWindow* window() const { return mWindow; }

    SCAppearanceController* scanAppearanceController() const { return mScanAppearanceController; }
    CFArrayRef selctableToolbarIdentifiers() const { return mSelectableToolbarIdentifiers; }
    void setSelctableToolbarIdentifiers(CFArrayRef ids) {
        mSelectableToolbarIdentifiers = NSRef<CFArrayRef>(ids);
    }
    CFStringRef windowTitle() const { return mWindowTitle; }
    NSView* presetsView() const { return mPresetsView; }
    void setPresetsView(NSView* view) { mPresetsView = NSRef<NSView*>(view); }
    NSInteger selectedToolbarItemIndex() const { return mSelectedToolbarItemIndex; }
    void setCaptureController(NSObject* controller) { mCaptureController = controller; }
    void setScanWindowController(NSObject* controller) { mScanWindowController = controller; }

    CFArrayRef toolbarSelectableItemIdentifiers() const { return mSelectableToolbarIdentifiers; }
    void showAppearance(NSObject* sender);
    void setContentView(NSView* view);

    void windowDidBecomeKey(NSNotification* note);
    void windowDidResignKey(NSNotification* note);
    void windowWillClose(NSNotification* note);

private:
    void send(SEL sel);

    NSRef<SCAppearanceController*> mScanAppearanceController;
    NSRef<CFArrayRef> mSelectableToolbarIdentifiers;
    NSRef<CFStringRef> mWindowTitle;
    NSRef<NSView*> mPresetsView;
    NSInteger mSelectedToolbarItemIndex = 0;
    NSRef<SCPreferenceWindow*> mWindow;
    NSRef<CFArrayRef> mToolbarItems;           // identifiers in toolbar order
    NSObject* mCaptureController = nullptr;    // not owned
    NSObject* mScanWindowController = nullptr; // not owned
};
