// The save panel, made of the layer's own controls so that hosts and tests drive it as any window.

#include <appkit/NSApplication.h>
#include <appkit/NSSavePanel.h>

#include "AppKitSupport.h"

#include <foundation/NSUserDefaults.h>

#include <QFileDialog>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr double kMargin = 20;
constexpr double kRow = 30;
constexpr double kButtonsHeight = 52;

// An unset and an empty HOME both lead to the root folder.
NSRef<CFStringRef> HomeFolder() {
    const char* home = std::getenv("HOME");
    return NSRef<CFStringRef>::adopt(CFStringCreateWithCString(
        nullptr, home != nullptr && *home != '\0' ? home : "/", kCFStringEncodingUTF8));
}

// Written by ok() when a save is accepted and read back by StartFolder.
const CFStringRef kLastFolderKey = CFSTR("NSNavLastRootDirectory");

// Where a panel given no folder starts: the folder of the program's last Save, while it is one.
NSRef<CFStringRef> StartFolder() {
    CFPropertyListRef last = NSUserDefaults::standardUserDefaults()->objectForKey(kLastFolderKey);
    // Defaults can hold any property-list type, so the value is checked before the cast. A
    // remembered folder that has since been deleted fails isDir and gives way to the home folder.
    if (last != nullptr && CFGetTypeID(last) == CFStringGetTypeID()) {
        QFileInfo info(QVQString(static_cast<CFStringRef>(last)));
        if (info.isDir()) {
            return NSRef<CFStringRef>(static_cast<CFStringRef>(last));
        }
    }
    return HomeFolder();
}

} // namespace

// These names must match the selectors that build() gives the buttons and beginSheetForDirectory
// gives the application, as the calls arrive by name.
const NSClass& NSSavePanel::classObject() {
    static const NSClass c =
        NSClass::make<NSSavePanel, NSPanel>("NSSavePanel")
            .method<&NSSavePanel::ok>("ok:")
            .method<&NSSavePanel::cancel>("cancel:")
            .method<&NSSavePanel::chooseDirectory>("chooseDirectory:")
            .method<&NSSavePanel::sheetDidEnd>("savePanelDidEnd:returnCode:contextInfo:");
    return c;
}
QV_REGISTER_CLASS(NSSavePanel);

NSSavePanel::~NSSavePanel() = default;

// The first height, 2 * 30 + 52 + 20 = 132, is what layout() computes without an accessory view.
// The panel is autoreleased, so a caller who keeps it must retain it.
NSSavePanel* NSSavePanel::savePanel() {
    NSSavePanel* panel = NSSavePanel::alloc();
    panel->initWithContentRect(NSMakeRect(0, 0, 480, 2 * kRow + kButtonsHeight + kMargin), NSTitledWindowMask,
                               NSBackingStoreBuffered, false);
    panel->setTitle(CFSTR("Save"));
    panel->build();
    return NSAutorelease(panel);
}

// Creates the controls with provisional frames. The local references end with each lambda, and the
// content view keeps the controls alive behind the stored pointers.
void NSSavePanel::build() {
    NSView* content = contentView();
    auto field = [&](CFStringRef label, NSTextField** out) {
        NSTextField* title = NSTextField::labelWithString(label);
        content->addSubview(title);
        auto f = NSRef<NSTextField*>::adopt(NSTextField::alloc()->initWithFrame(NSMakeRect(0, 0, 10, 24)));
        content->addSubview(f);
        *out = f;
        return title;
    };
    nameLabel_ = field(CFSTR("Save As:"), &nameField_);
    directoryLabel_ = field(CFSTR("Where:"), &directoryField_);
    directoryField_->setStringValue(StartFolder());
    auto button = [&](CFStringRef title, SEL action, CFStringRef key) {
        auto b = NSRef<NSButton*>::adopt(NSButton::alloc()->initWithFrame(NSMakeRect(0, 0, 96, 30)));
        b->setTitle(title);
        b->setTarget(NSId(this));
        b->setAction(action);
        b->setKeyEquivalent(key);
        content->addSubview(b);
        return b.get();
    };
    chooseButton_ = button(CFSTR("Choose…"), QV_SEL("chooseDirectory:"), CFSTR(""));
    // Escape presses Cancel, and Return presses Save below.
    cancelButton_ = button(CFSTR("Cancel"), QV_SEL("cancel:"), CFSTR("\033"));
    okButton_ = button(CFSTR("Save"), QV_SEL("ok:"), CFSTR("\r"));
    setDefaultButton(okButton_);
    // Has to come last, since it positions every control made above.
    layout();
}

// Works down from the top in coordinates that grow upwards. With a 200 by 40 accessory the panel
// is 480 by 180: the name row is at 130, the folder row at 100 and the accessory at y 52, x 140,
// just above the button strip. An accessory wider than 440 widens the panel.
void NSSavePanel::layout() {
    NSSize extra = accessory_ ? accessory_->frame().size : NSMakeSize(0, 0);
    double width = std::max(480.0, extra.width + 2 * kMargin);
    double height = kMargin + 2 * kRow + (accessory_ ? extra.height + 8 : 0) + kButtonsHeight;
    setContentSize(NSMakeSize(width, height));
    contentView()->setFrame(NSMakeRect(0, 0, width, height));
    double y = height - kMargin - kRow;
    nameLabel_->setFrame(NSMakeRect(kMargin, y + 3, 80, 22));
    nameField_->setFrame(NSMakeRect(kMargin + 84, y, width - 2 * kMargin - 84, 24));
    y -= kRow;
    directoryLabel_->setFrame(NSMakeRect(kMargin, y + 3, 80, 22));
    // The 104 leaves room for the 96-point Choose button and a gap of 8; the 200 used for Cancel
    // below is two buttons and the same gap.
    directoryField_->setFrame(NSMakeRect(kMargin + 84, y, width - 2 * kMargin - 84 - 104, 24));
    chooseButton_->setFrame(NSMakeRect(width - kMargin - 96, y - 3, 96, 30));
    if (accessory_) {
        y -= extra.height + 8;
        accessory_->setFrameOrigin(NSMakePoint((width - extra.width) / 2, y));
    }
    okButton_->setFrame(NSMakeRect(width - kMargin - 96, 12, 96, 30));
    cancelButton_->setFrame(NSMakeRect(width - kMargin - 200, 12, 96, 30));
}

// Null takes the accessory away, and layout() then shrinks the panel again.
void NSSavePanel::setAccessoryView(NSView* view) {
    if (accessory_) {
        accessory_->removeFromSuperview();
    }
    accessory_ = view;
    if (view != nullptr) {
        contentView()->addSubview(view);
    }
    layout();
}

CFStringRef NSSavePanel::directory() const {
    return directoryField_->stringValue();
}

// The text field is the only store of the folder, so directory() also returns what the user typed.
// The temporary from StartFolder lives until the call ends, which keeps its raw pointer valid.
void NSSavePanel::setDirectory(CFStringRef path) {
    directoryField_->setStringValue(path != nullptr && CFStringGetLength(path) > 0 ? path
                                                                                   : StartFolder().get());
}

void NSSavePanel::chooseDirectory(id) {
    // Events run while the dialog is open and may release the panel, so a reference is held until
    // the end.
    NSRef<NSSavePanel*> keep(this);
    // Qt's own folder dialog (its loop serves the main run loop while it is open).
    QString chosen =
        QFileDialog::getExistingDirectory(widget(), QStringLiteral("Choose a Folder"), QVQString(directory()),
                                          QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // An empty result means the dialog was cancelled; the folder then stays as it was.
    if (!chosen.isEmpty()) {
        directoryField_->setStringValue(NSRef<CFStringRef>::adopt(QVCFStringCreate(chosen)));
    }
}

CFStringRef NSSavePanel::nameFieldStringValue() const {
    return nameField_->stringValue();
}

void NSSavePanel::setNameFieldStringValue(CFStringRef name) {
    nameField_->setStringValue(name != nullptr ? name : CFSTR(""));
}

// With a window this returns at once and the delegate hears of the result through sheetDidEnd.
// Without one the panel runs modally and the delegate is told before this returns. A null path or
// name leaves its field alone.
void NSSavePanel::beginSheetForDirectory(CFStringRef path, CFStringRef name, NSWindow* docWindow,
                                         id modalDelegate, SEL didEndSelector, void* contextInfo) {
    if (path != nullptr) {
        setDirectory(path);
    }
    if (name != nullptr) {
        setNameFieldStringValue(name);
    }
    if (docWindow == nullptr) {
        NSInteger code = runModalForDirectory(nullptr, nullptr);
        CFNumberRef number = qv::appkit::NumberCreate(code);
        QVSendIfAnswered(modalDelegate, didEndSelector, {NSId(this), number, static_cast<id>(contextInfo)});
        CFRelease(number);
        return;
    }
    // Set before the sheet opens, because finish() uses it to choose between ending a sheet and
    // stopping a modal loop.
    sheet_ = true;
    sheetDelegate_ = modalDelegate;
    sheetDidEnd_ = didEndSelector;
    retain(); // until the sheet ends
    NSApplication::sharedApplication()->beginSheet(
        this, docWindow, NSId(this), QV_SEL("savePanelDidEnd:returnCode:contextInfo:"), contextInfo);
    nameField_->becomeFirstResponder();
}

// Blocks until finish() stops the modal loop, and returns the code passed there.
NSInteger NSSavePanel::runModalForDirectory(CFStringRef path, CFStringRef name) {
    NSRef<NSSavePanel*> keep(this);
    if (path != nullptr) {
        setDirectory(path);
    }
    if (name != nullptr) {
        setNameFieldStringValue(name);
    }
    sheet_ = false;
    center();
    NSInteger code = NSApplication::sharedApplication()->runModalForWindow(this);
    orderOut(nullptr);
    return code;
}

// The delegate may first rewrite the name and then veto the full path. Each early return leaves
// the panel open for another try, with filename_ unchanged.
void NSSavePanel::ok(id) {
    CFStringRef typed = nameFieldStringValue();
    if (typed == nullptr || CFStringGetLength(typed) == 0) {
        return; // nothing to save under
    }
    // Holds its own reference, as the delegate called below could change the field the text came
    // from.
    NSRef<CFStringRef> name(typed);
    NSObject* d = NSObjectCast<NSObject>(delegate());
    SEL entered = QV_SEL("panel:userEnteredFilename:confirmed:");
    if (d != nullptr && d->respondsToSelector(entered)) {
        const id args[] = {NSId(this), typed, kCFBooleanTrue};
        id answer = d->objcClass()->methodForSelector(entered)(d, args);
        // The delegate's string replaces the typed name; null or any other type keeps the panel
        // open.
        if (answer == nullptr || CFGetTypeID(answer) != CFStringGetTypeID()) {
            return;
        }
        name = static_cast<CFStringRef>(answer);
    }
    NSRef<CFStringRef> folder(directory());
    // Avoids a doubled slash: "/" and "a.txt" give "/a.txt", while "/tmp" gives "/tmp/a.txt".
    bool endsWithSlash = CFStringHasSuffix(folder, CFSTR("/"));
    NSRef<CFStringRef> path = NSRef<CFStringRef>::adopt(CFStringCreateWithFormat(
        nullptr, nullptr, endsWithSlash ? CFSTR("%@%@") : CFSTR("%@/%@"), folder.get(), name.get()));
    if (d != nullptr && d->respondsToSelector(QV_SEL("panel:isValidFilename:"))) {
        id answer = d->performSelector(QV_SEL("panel:isValidFilename:"), NSId(this), path.get());
        // Only a true boolean accepts the path; a null answer counts as a refusal.
        if (!(answer != nullptr && CFEqual(answer, kCFBooleanTrue))) {
            return;
        }
    }
    // Stored before finish(), so the path is in place for whoever is told that the panel ended.
    filename_ = path;
    // The next panel given no folder starts here.
    NSUserDefaults::standardUserDefaults()->setObjectForKey(folder.get(), kLastFolderKey);
    finish(NSOKButton);
}

// Leaves filename_ as it was, possibly from an earlier save, so callers must go by the code.
void NSSavePanel::cancel(id) {
    finish(NSCancelButton);
}

void NSSavePanel::finish(NSInteger code) {
    if (sheet_) {
        NSApplication::sharedApplication()->endSheet(this, code);
    } else {
        NSApplication::sharedApplication()->stopModalWithCode(code);
    }
}

void NSSavePanel::sheetDidEnd(NSWindow*, CFNumberRef returnCode, void* contextInfo) {
    // The state is moved into locals and cleared before the delegate is called; the local
    // reference keeps the delegate alive during the message.
    NSRef<id> delegate = sheetDelegate_;
    SEL didEnd = sheetDidEnd_;
    sheetDelegate_ = nullptr;
    sheetDidEnd_ = nullptr;
    sheet_ = false;
    QVSendIfAnswered(delegate, didEnd, {NSId(this), returnCode, static_cast<id>(contextInfo)});
    orderOut(nullptr);
    // Balances the retain in beginSheetForDirectory. It must stay last, as it may destroy the
    // panel.
    release();
}
