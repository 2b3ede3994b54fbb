#pragma once
// The save panel: a file name, the folder it goes into, an accessory view of the host's and the Save
// and Cancel buttons. Save asks the panel's delegate, when it answers them,
// panel:userEnteredFilename:confirmed: (the panel, the typed name, YES; it answers the name to use,
// or null to keep the panel open) and then panel:isValidFilename: (the panel, the full path; NO keeps
// the panel open). As a sheet the panel ends in the modal delegate's didEndSelector (the panel, the
// return code NSOKButton or NSCancelButton as a CFNumber, contextInfo) and is then ordered out.
// The folder can be typed or chosen in a folder dialog (Choose…); a panel given no folder starts in
// the one the last Save of the program went to (the user default "NSNavLastRootDirectory"), else in
// the home folder.

#include <appkit/NSButton.h>
#include <appkit/NSControls.h>
#include <appkit/NSWindow.h>

class NSSavePanel : public NSPanel {
    QV_OBJECT_CLASS(NSSavePanel)
public:
    // A new panel, laid out (autoreleased).
    static NSSavePanel* savePanel();

    NSView* accessoryView() const { return accessory_; }
    void setAccessoryView(NSView* view);
    bool isExtensionHidden() const { return extensionHidden_; }
    void setExtensionHidden(bool hidden) { extensionHidden_ = hidden; }
    void setCanSelectHiddenExtension(bool can) { canSelectHiddenExtension_ = can; }

    // The folder shown (the home folder when none is given) and the name typed.
    CFStringRef directory() const;
    void setDirectory(CFStringRef path);
    CFStringRef nameFieldStringValue() const;
    void setNameFieldStringValue(CFStringRef name);
    // The full path chosen by the last Save (not owned); null before one.
    CFStringRef filename() const { return filename_; }

    void beginSheetForDirectory(CFStringRef path, CFStringRef name, NSWindow* docWindow, id modalDelegate,
                                SEL didEndSelector, void* contextInfo);
    // Modal run without a window: NSOKButton or NSCancelButton.
    NSInteger runModalForDirectory(CFStringRef path, CFStringRef name);

    // The buttons' actions.
    void ok(id sender);
    void cancel(id sender);
    void chooseDirectory(id sender); // the folder dialog; the folder shown changes when one is chosen

    NSTextField* nameField() const { return nameField_; }
    NSTextField* directoryField() const { return directoryField_; }
    NSButton* okButton() const { return okButton_; }
    NSButton* chooseButton() const { return chooseButton_; }
    NSButton* cancelButton() const { return cancelButton_; }

protected:
    ~NSSavePanel() override;

private:
    void build();
    void layout();
    void finish(NSInteger code);
    void sheetDidEnd(NSWindow* sheet, CFNumberRef returnCode, void* contextInfo);

    NSRef<NSView*> accessory_;
    NSTextField* nameLabel_ = nullptr;
    NSTextField* directoryLabel_ = nullptr;
    NSTextField* nameField_ = nullptr;
    NSTextField* directoryField_ = nullptr;
    NSButton* okButton_ = nullptr;
    NSButton* cancelButton_ = nullptr;
    NSButton* chooseButton_ = nullptr;
    NSRef<CFStringRef> filename_;
    bool extensionHidden_ = true;
    bool canSelectHiddenExtension_ = false;
    bool sheet_ = false;
    NSRef<id> sheetDelegate_;
    SEL sheetDidEnd_ = nullptr;
};
