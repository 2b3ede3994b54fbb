// The nib "STK_Setup_WSOW": the plug-in's page (a tab view of the inner panes' views), the more-info
// panel, the UI handler and its panes, connected as the controller's nib connects them.

#include <wirelink/STKWSOWConfirmMacSetting.h>
#include <wirelink/STKWSOWPluginController.h>
#include <wirelink/STKWSOWUIHandler.h>

#include "STKWSOWTabView.h"
#include "WirelinkValues.h"

#include <appkit/NSButton.h>
#include <appkit/NSControls.h>
#include <appkit/NSWindow.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSBundle.h>

#include <QImage>

using namespace wirelink;

namespace {

constexpr double kWidth = 600, kHeight = 320;
constexpr int kTabCount = 4;

void BundleAnchor() {}

CFStringRef L(CFStringRef key) {
    return STKWSOWPluginController::localizedString(key);
}

NSTextField* Label(NSView* in, CFStringRef text, NSRect frame, bool bold = false) {
    NSTextField* l = NSTextField::labelWithString(text);
    l->setFrame(frame);
    l->setBold(bold);
    in->addSubview(l);
    return l;
}

NSButton* Button(NSView* in, CFStringRef title, NSButtonType type, NSRect frame, id target, SEL action) {
    NSButton* b = NSAutorelease(NSButton::alloc()->initWithFrame(frame));
    b->setButtonType(type);
    b->setTitle(title);
    b->setTarget(target);
    b->setAction(action);
    in->addSubview(b);
    return b;
}

// The plug-in's picture of a printer.
NSImage* PrinterImage() {
    CFBundleRef bundle = NSBundleForAddress(reinterpret_cast<const void*>(&BundleAnchor));
    CFURLRef url =
        bundle ? CFBundleCopyResourceURL(bundle, CFSTR("DefaultPrinter"), CFSTR("png"), nullptr) : nullptr;
    NSImage* image = nullptr;
    if (url != nullptr) {
        CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
        image = NSImage::alloc()->initWithContentsOfFile(path);
        CFRelease(path);
        CFRelease(url);
    }
    return image != nullptr ? NSAutorelease(image) : nullptr;
}

// Tab 0: this computer's settings, and the more-info panel the pane shows as a sheet.
NSView* ConfirmMacSettingsView(STKWSOWConfirmMacSetting* pane) {
    NSView* v = NSAutorelease(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, kWidth, kHeight)));
    if (NSImage* image = PrinterImage()) {
        NSImageView* icon =
            NSAutorelease(NSImageView::alloc()->initWithFrame(NSMakeRect(10, kHeight - 78, 64, 64)));
        icon->setImage(image);
        v->addSubview(icon);
    }
    pane->m_ibConfirmMacSettingTextField =
        Label(v, L(CFSTR("CONFIRM_MAC_SETTINGS")), NSMakeRect(90, kHeight - 190, kWidth - 110, 176));

    NSPanel* panel = NSPanel::alloc();
    panel->initWithContentRect(NSMakeRect(0, 0, 480, 250), NSTitledWindowMask, NSBackingStoreBuffered, false);
    panel->setTitle(L(CFSTR("MORE_INFO_TITLE")));
    NSView* c = panel->contentView();
    pane->m_ibMoreInfoTitleField = Label(c, L(CFSTR("MORE_INFO_TITLE")), NSMakeRect(20, 206, 440, 24), true);
    pane->m_ibMoreInfoTextField = Label(c, L(CFSTR("MORE_INFO_TEXT")), NSMakeRect(20, 96, 440, 104));
    id target = NSId(pane);
    pane->m_ibShowSettingsCheck = Button(c, L(CFSTR("SHOW_SETTINGS")), NSSwitchButton,
                                         NSMakeRect(20, 64, 440, 24), target, QV_SEL("showSettings:"));
    pane->m_ibMoreLinkButton = Button(c, L(CFSTR("MORE_INFO_LINK")), NSMomentaryPushInButton,
                                      NSMakeRect(20, 16, 280, 30), target, QV_SEL("openWirelessLink:"));
    pane->m_ibMoreInfoOKButton = Button(c, L(CFSTR("OK")), NSMomentaryPushInButton,
                                        NSMakeRect(370, 16, 90, 30), target, QV_SEL("moreInfoClose:"));
    pane->m_ibMoreInfoOKButton->setKeyEquivalent(CFSTR("\r"));
    pane->m_ibMoreInfoPanel = panel; // owned by the pane
    return v;
}

} // namespace

bool STKLoadWSOWNib(CFStringRef nibName, STKWSOWPluginController* owner) {
    if (nibName == nullptr || owner == nullptr || !CFEqual(nibName, CFSTR("STK_Setup_WSOW"))) {
        return false;
    }
    NSAutoreleasePool pool;
    NSView* page = NSAutorelease(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, kWidth, kHeight)));
    STKWSOWTabView* tabs =
        NSAutorelease(STKWSOWTabView::alloc()->initWithFrame(NSMakeRect(0, 0, kWidth, kHeight)));
    page->addSubview(tabs);

    NSRef<STKWSOWUIHandler*> handler = NSRef<STKWSOWUIHandler*>::adopt(STKWSOWUIHandler::alloc());
    handler->setPluginController(owner);
    handler->setWifiTabs(tabs);

    NSRef<STKWSOWConfirmMacSetting*> first =
        NSRef<STKWSOWConfirmMacSetting*>::adopt(STKWSOWConfirmMacSetting::alloc());
    NSView* firstView = ConfirmMacSettingsView(first.get());
    first->setSettingsView(firstView);
    tabs->addTab(firstView);
    // The configure pane's three views (configuring, result, administrator protection) come with it.
    for (int i = 1; i < kTabCount; ++i) {
        tabs->addTab(NSAutorelease(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, kWidth, kHeight))));
    }
    handler->addPane(first.get());
    handler->setFirstSettings(first.get());
    tabs->bindSelection(handler.get());

    owner->setPluginView(page);
    owner->setUIHandler(handler.get());
    handler->awakeFromNib();
    owner->awakeFromNib();
    return true;
}
