// The framework's windows for the plug-ins: the progress panel, the more-info panel, the privacy
// statement, and the localized OK title.

#include <installerplugin/QVMoreInfoWindowController.h>
#include <installerplugin/STKPrivacyWindowController.h>
#include <installerplugin/STKStringAdditions.h>
#include <installerplugin/STKUtilities.h>

#include <appkit/NSApplication.h>
#include <appkit/NSButton.h>
#include <appkit/NSControls.h>
#include <appkit/NSTextView.h>
#include <appkit/QVRichText.h>

#include <foundation/NSAutoreleasePool.h>

#include <fstream>
#include <optional>
#include <sstream>

namespace {

// Returns the file's bytes unchanged, or an empty string when the path gives no C string or the
// file cannot be opened. Callers cannot tell that from an empty file.
std::string ReadFile(CFStringRef path) {
    std::optional<std::string> file = qv::cf::UTF8CString(path);
    if (!file) {
        return {};
    }
    std::ifstream in(*file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The caller owns the result. It is null when the bytes are not valid UTF-8.
CFStringRef StringOf(const std::string& utf8) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(utf8.data()),
                                   static_cast<CFIndex>(utf8.size()), kCFStringEncodingUTF8, false);
}

// Null without a host or a host window; the progress panel then opens as a window of its own
// instead of a sheet.
NSWindow* HostWindow() {
    STKPluginHost* host = STKPluginHost::processHost();
    return host ? NSObjectCast<NSWindow>(host->mainWindow()) : nullptr;
}

// A panel of the given size with the text view filling it above a row of buttons.
NSPanel* MakeTextPanel(double width, double height, const std::string& rtf, CFStringRef title) {
    NSPanel* panel = static_cast<NSPanel*>(NSPanel::alloc()->initWithContentRect(
        NSMakeRect(0, 0, width, height), NSTitledWindowMask, NSBackingStoreBuffered, false));
    panel->setTitle(title ? title : CFSTR(""));
    // Leaves 20 points at the sides and top and 64 below for the buttons. In a 560 by 420 panel
    // the text is 520 by 336 and ends at 400, while the buttons reach from 16 to 48.
    auto* text =
        NSAutorelease(NSTextView::alloc()->initWithFrame(NSMakeRect(20, 64, width - 40, height - 84)));
    text->setEditable(false);
    text->setRTF(rtf);
    panel->contentView()->addSubview(text);
    // The reference from alloc goes to the caller, who releases the panel once a controller holds
    // it.
    return panel;
}

// The position is given by the right edge: 540 puts the 110 wide button at 430. The tag is what a
// shared action can tell its buttons apart by.
NSButton* AddButton(NSView* content, CFStringRef title, double right, NSInteger tag, id target, SEL action) {
    NSButton* b = NSAutorelease(NSButton::alloc()->initWithFrame(NSMakeRect(right - 110, 16, 110, 32)));
    b->setTitle(title);
    b->setTag(tag);
    b->setTarget(target);
    b->setAction(action);
    content->addSubview(b);
    return b;
}

} // namespace

// ---- progress panel ----

NSPanel* STKUtilities::showProgressPanelWithString(CFStringRef text, id target, SEL selector) {
    // The extra height is for the Cancel button. At 130 the bar starts at 54, just above the
    // button's top at 48; at 96 without a button the bar starts at 20.
    const double width = 380, height = selector ? 130 : 96;
    NSPanel* panel = static_cast<NSPanel*>(NSPanel::alloc()->initWithContentRect(
        NSMakeRect(0, 0, width, height), NSTitledWindowMask, NSBackingStoreBuffered, false));
    NSView* content = panel->contentView();
    NSTextField* label = NSTextField::labelWithString(text ? text : CFSTR(""));
    label->setFrame(NSMakeRect(20, height - 44, width - 40, 24));
    content->addSubview(label);
    auto* bar = NSAutorelease(
        NSProgressIndicator::alloc()->initWithFrame(NSMakeRect(20, height - 76, width - 40, 20)));
    bar->setIndeterminate(true);
    bar->startAnimation(nullptr);
    content->addSubview(bar);
    if (selector != nullptr) {
        NSButton* cancel = AddButton(content, CFSTR("Cancel"), width - 20, 0, target, selector);
        // Escape presses Cancel.
        cancel->setKeyEquivalent(CFSTR("\033"));
    }
    if (NSWindow* window = HostWindow()) {
        // No delegate and no selector are given, so nothing here takes the panel down: that is
        // left to the caller, who gets it back with its alloc reference.
        NSApp->beginSheet(panel, window, nullptr, nullptr, nullptr);
    } else {
        panel->center();
        panel->makeKeyAndOrderFront(nullptr);
    }
    return panel;
}

// ---- more-info panel ----

const NSClass& QVMoreInfoWindowController::classObject() {
    // Built once, on first use. The selector text has to match the one loadWindow gives its
    // buttons, or a press would find no method.
    static const NSClass c =
        NSClass::make<QVMoreInfoWindowController, NSWindowController>("QVMoreInfoWindowController")
            .method<&QVMoreInfoWindowController::buttonPressed>("buttonPressed:");
    return c;
}

// The file is read here, not when the window is loaded, so later changes to it do not show.
// Without a close title "Close" is used; without a second title there is no second button.
QVMoreInfoWindowController* QVMoreInfoWindowController::initWithFile(CFStringRef rtfPath,
                                                                     CFStringRef closeTitle,
                                                                     CFStringRef secondTitle) {
    std::string rtf = ReadFile(rtfPath);
    rtf_ = rtf;
    plainText_ = NSRef<CFStringRef>::adopt(StringOf(QVPlainTextFromRTF(rtf)));
    closeTitle_ = closeTitle ? closeTitle : CFSTR("Close");
    secondTitle_ = secondTitle;
    return this;
}

void QVMoreInfoWindowController::loadWindow() {
    const double width = 560, height = 420;
    NSPanel* panel = MakeTextPanel(width, height, rtf_, CFSTR(""));
    NSView* content = panel->contentView();
    // The tags are the codes a press reports: 1 for the close button, 0 for the second. The second
    // button's right edge is 120 further left, which leaves a gap of 10.
    NSButton* close = AddButton(content, closeTitle_, width - 20, 1, NSId(this), QV_SEL("buttonPressed:"));
    close->setKeyEquivalent(CFSTR("\r"));
    if (secondTitle_) {
        AddButton(content, secondTitle_, width - 140, 0, NSId(this), QV_SEL("buttonPressed:"));
    }
    // The controller has to take the window before the alloc reference is dropped, or the panel
    // would be gone.
    setWindow(panel);
    panel->release();
}

// Serves both ways QVRunMoreInfoPanelModalToWindow shows the panel: a sheet is ended with the
// code, a modal loop is stopped with it. A sender that is no button counts as the close button.
void QVMoreInfoWindowController::buttonPressed(id sender) {
    auto* b = NSObjectCast<NSButton>(sender);
    NSInteger code = b ? b->tag() : 1;
    NSWindow* panel = window();
    if (panel->isSheet()) {
        NSApp->endSheet(panel, code);
    } else {
        NSApp->stopModalWithCode(code);
    }
}

namespace {

// Ends a panel without a receiver: the controller goes with it.
class QVMoreInfoSelfRelease : public NSObject {
    QV_OBJECT_CLASS(QVMoreInfoSelfRelease)
public:
    void didEnd(id panel, id, id context) {
        if (auto* w = NSObjectCast<NSWindow>(panel)) {
            // Ending a sheet does not hide its window, so that is done here, before the controller
            // is released.
            w->orderOut(nullptr);
        }
        NSRelease(context);
    }
};

} // namespace

const NSClass& QVMoreInfoSelfRelease::classObject() {
    static const NSClass c = NSClass::make<QVMoreInfoSelfRelease, NSObject>("QVMoreInfoSelfRelease")
                                 .method<&QVMoreInfoSelfRelease::didEnd>("didEnd:returnCode:contextInfo:");
    return c;
}

// With a window this returns at once and the receiver hears of the answer when the sheet ends.
// Without one it blocks in a modal loop and then sends the same message itself, with panel, code
// and controller.
void QVRunMoreInfoPanelModalToWindow(CFStringRef rtfPath, CFStringRef closeButtonTitle,
                                     CFStringRef secondButtonTitle, NSWindow* window, id delegate,
                                     SEL didEndSelector, void*) {
    // The receiver gets the controller as its context and releases it.
    QVMoreInfoWindowController* controller =
        QVMoreInfoWindowController::alloc()->initWithFile(rtfPath, closeButtonTitle, secondButtonTitle);
    NSRef<id> receiver = delegate;
    SEL selector = didEndSelector;
    // Both are needed for a message. A delegate without a selector is replaced too, so that
    // someone still releases the controller.
    if (delegate == nullptr || didEndSelector == nullptr) {
        receiver = NSRef<id>::adopt(NSId(QVMoreInfoSelfRelease::alloc()));
        selector = QV_SEL("didEnd:returnCode:contextInfo:");
    }
    NSWindow* panel = controller->window();
    if (window != nullptr) {
        NSApp->beginSheet(panel, window, receiver, selector, const_cast<void*>(NSId(controller)));
        return;
    }
    panel->center();
    NSModalResponse code = NSApp->runModalForWindow(panel);
    // The message carries objects, so the code is boxed in a number, which is released after the
    // call.
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberLongType, &code);
    QVSendIfAnswered(receiver, selector, {NSId(panel), number, NSId(controller)});
    CFRelease(number);
    panel->orderOut(nullptr);
}

// ---- privacy statement ----

const NSClass& STKPrivacyWindowController::classObject() {
    static const NSClass c =
        NSClass::make<STKPrivacyWindowController, NSWindowController>("STKPrivacyWindowController")
            .method<&STKPrivacyWindowController::closePressed>("closePressed:");
    return c;
}

// One controller serves the whole process and is never released here, so callers must not release
// it.
STKPrivacyWindowController* STKPrivacyWindowController::privacyWindowController() {
    static STKPrivacyWindowController* shared = STKPrivacyWindowController::alloc(); // for the process
    return shared;
}

void STKPrivacyWindowController::loadWindow() {
    // Stays empty when there is no main bundle or no such resource; the panel then opens without
    // text.
    std::string rtf;
    if (CFBundleRef main = CFBundleGetMainBundle()) {
        CFURLRef url = CFBundleCopyResourceURL(main, CFSTR("PrivacyStatement"), CFSTR("rtf"), nullptr);
        if (url != nullptr) {
            CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
            rtf = ReadFile(path);
            CFRelease(path);
            CFRelease(url);
        }
    }
    plainText_ = NSRef<CFStringRef>::adopt(StringOf(QVPlainTextFromRTF(rtf)));
    const double width = 560, height = 460;
    NSPanel* panel = MakeTextPanel(width, height, rtf, CFSTR("Privacy Statement"));
    NSButton* close =
        AddButton(panel->contentView(), CFSTR("Close"), width - 20, 1, NSId(this), QV_SEL("closePressed:"));
    close->setKeyEquivalent(CFSTR("\r"));
    panel->center();
    setWindow(panel);
    panel->release();
}

// The panel is not run modally here, so there is no code to report and closing is enough.
void STKPrivacyWindowController::closePressed(id) {
    close();
}

// ---- strings ----

namespace {

// The host's entry for key, read once a process (the main bundle does not change under a host).
CFStringRef HostString(CFStringRef key) {
    CFBundleRef main = CFBundleGetMainBundle();
    // The key is also the default value, so a missing translation gives the English text.
    return main ? CFBundleCopyLocalizedString(main, key, key, nullptr) : key;
}

} // namespace

// The static keeps the copied string for the process. Callers share it and must not release it;
// the functions below work the same way.
CFStringRef localizationForOKString() {
    static CFStringRef s = HostString(CFSTR("OK"));
    return s;
}
CFStringRef localizationForContinueString() {
    static CFStringRef s = HostString(CFSTR("Continue"));
    return s;
}
CFStringRef localizationForGoBackString() {
    static CFStringRef s = HostString(CFSTR("Go Back"));
    return s;
}
CFStringRef localizationForMoreInfoString() {
    static CFStringRef s = HostString(CFSTR("More Info"));
    return s;
}
CFStringRef localizationForYesString() {
    static CFStringRef s = HostString(CFSTR("Yes"));
    return s;
}
CFStringRef localizationForNoString() {
    static CFStringRef s = HostString(CFSTR("No"));
    return s;
}
