#pragma once
// The sheet shown before every scan: the capture framework's settings panel above a strip with the
// Scan and Cancel buttons. The sheet is sized to hold both and follows the panel's size changes with
// its top edge kept; it ends with 1 (scan) or 0 (cancel), and either way the panel's settings are
// recorded as the last-used ones.

#include <appkit/NSButton.h>
#include <appkit/NSWindow.h>

class SCPresetController : public NSWindowController, public NSKeyValueCoding {
    QV_OBJECT_CLASS(SCPresetController)
public:
    // The window description "PresetSettings".
    SCPresetController* initWithWindowNibName(CFStringRef nibName);

    NSView* presetsView() const { return mPresetsView; }
    void setPresetsView(NSView* view) { mPresetsView = view; }
    bool isDeviceSelected() const { return mIsDeviceSelected; }
    void setIsDeviceSelected(bool selected);
    NSView* buttonView() { return (void)window(), mButtonView.get(); }
    NSButton* continueButton() { return (void)window(), mContinueButton.get(); }
    NSButton* cancelButton() { return (void)window(), mCancelButton.get(); }

    // Installs the panel (sizing the sheet first); the same panel again only resizes.
    void setContentView(NSView* view);
    // The panel changed size: the sheet follows, its top edge kept.
    void updateContentView(NSView* view);
    void beginSheetModalForWindow(NSWindow* window, id modalDelegate, SEL didEndSelector, void* contextInfo);

    void continueScan(id sender);
    void cancelScan(id sender);

    // The frame the sheet takes for a panel of the size: content width x (height + strip), with the
    // old frame's x and top edge kept.
    static NSRect sheetFrameFor(NSRect oldFrame, NSSize panelSize, double stripHeight);

    id valueForKey(CFStringRef key) override;

protected:
    ~SCPresetController() override;
    void loadWindow() override;

private:
    void resize(NSView* view);
    void endWith(NSInteger code);

    NSRef<NSView*> mPresetsView;
    NSRef<NSView*> mButtonView;
    bool mIsDeviceSelected = false;
    NSRef<NSButton*> mContinueButton;
    NSRef<NSButton*> mCancelButton;
};
