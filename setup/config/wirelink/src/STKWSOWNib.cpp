// The nib "STK_Setup_WSOW": the plug-in's page (a tab view of the inner panes' views: this computer's
// settings, configuring, the result, the administrator protection), the more-info panel, the UI
// handler and its two panes, connected as the controller's nib connects them.

#include <wirelink/STKWSOWConfigureSettings.h>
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

// The page, the tab view and the four tab views share this size, so a tab placed at the origin
// fills the page. Frames below count from the bottom left corner, so a larger y is higher up.
constexpr double kWidth = 600, kHeight = 320;

// Its address tells NSBundleForAddress which bundle this code was loaded from, so the picture
// comes from the plug-in and not from the host application.
void BundleAnchor() {}

CFStringRef L(CFStringRef key) {
    return STKWSOWPluginController::localizedString(key);
}

// The parent holds the label once it is added, which is what keeps it past the pool in
// STKLoadWSOWNib. The returned pointer carries no reference for the caller to release.
NSTextField* Label(NSView* in, CFStringRef text, NSRect frame, bool bold = false) {
    NSTextField* l = NSTextField::labelWithString(text);
    l->setFrame(frame);
    l->setBold(bold);
    in->addSubview(l);
    return l;
}

// The autorelease gives up the reference from alloc, leaving the parent view to hold the button.
// Target and action may both be null, as for the network settings switch.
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
    // A missing bundle or picture leaves the image null, and the page is then built without an
    // icon.
    if (url != nullptr) {
        CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
        image = NSImage::alloc()->initWithContentsOfFile(path);
        CFRelease(path);
        CFRelease(url);
    }
    // The init can fail on an unreadable file, so the result is tested before it is autoreleased.
    return image != nullptr ? NSAutorelease(image) : nullptr;
}

// Tab 0: this computer's settings, and the more-info panel the pane shows as a sheet.
NSView* ConfirmMacSettingsView(STKWSOWConfirmMacSetting* pane) {
    NSView* v = NSAutorelease(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, kWidth, kHeight)));
    if (NSImage* image = PrinterImage()) {
        // The icon's top is at 242 + 64 = 306. The text beside it starts at 130 and is 176 high,
        // so it also ends at 306 and the two line up.
        NSImageView* icon =
            NSAutorelease(NSImageView::alloc()->initWithFrame(NSMakeRect(10, kHeight - 78, 64, 64)));
        icon->setImage(image);
        v->addSubview(icon);
    }
    pane->m_ibConfirmMacSettingTextField =
        Label(v, L(CFSTR("CONFIRM_MAC_SETTINGS")), NSMakeRect(90, kHeight - 190, kWidth - 110, 176));

    // Not autoreleased, unlike the views here: no parent view holds a panel, so the reference from
    // alloc passes to the pane at the end of this function.
    NSPanel* panel = NSPanel::alloc();
    panel->initWithContentRect(NSMakeRect(0, 0, 480, 250), NSTitledWindowMask, NSBackingStoreBuffered, false);
    panel->setTitle(L(CFSTR("MORE_INFO_TITLE")));
    NSView* c = panel->contentView();
    pane->m_ibMoreInfoTitleField = Label(c, L(CFSTR("MORE_INFO_TITLE")), NSMakeRect(20, 206, 440, 24), true);
    pane->m_ibMoreInfoTextField = Label(c, L(CFSTR("MORE_INFO_TEXT")), NSMakeRect(20, 96, 440, 104));
    // The buttons reach the pane by selector name. A control does not retain its target, so the
    // pane must live as long as the panel can be clicked.
    id target = NSId(pane);
    pane->m_ibShowSettingsCheck = Button(c, L(CFSTR("SHOW_SETTINGS")), NSSwitchButton,
                                         NSMakeRect(20, 64, 440, 24), target, QV_SEL("showSettings:"));
    pane->m_ibMoreLinkButton = Button(c, L(CFSTR("MORE_INFO_LINK")), NSMomentaryPushInButton,
                                      NSMakeRect(20, 16, 280, 30), target, QV_SEL("openWirelessLink:"));
    pane->m_ibMoreInfoOKButton = Button(c, L(CFSTR("OK")), NSMomentaryPushInButton,
                                        NSMakeRect(370, 16, 90, 30), target, QV_SEL("moreInfoClose:"));
    // Return closes the panel as a click on OK does.
    pane->m_ibMoreInfoOKButton->setKeyEquivalent(CFSTR("\r"));
    pane->m_ibMoreInfoPanel = panel; // owned by the pane
    return v;
}

NSView* Tab() {
    return NSAutorelease(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, kWidth, kHeight)));
}

// A null image still gives a view in its place, so the caller gets a pointer it can fill later.
NSImageView* Icon(NSView* in, NSImage* image, NSRect frame) {
    NSImageView* v = NSAutorelease(NSImageView::alloc()->initWithFrame(frame));
    if (image != nullptr) {
        v->setImage(image);
    }
    in->addSubview(v);
    return v;
}

// Tab 1: configuring (the animation's frame, its title and text).
NSView* ConfiguringView(STKWSOWConfigureSettings* pane) {
    NSView* v = Tab();
    // Centred: (600 - 96) / 2 = 252 points are left free on either side. It starts without an
    // image.
    pane->m_ibImageView = Icon(v, nullptr, NSMakeRect((kWidth - 96) / 2, 170, 96, 96));
    pane->m_IbConfigTitle = Label(v, L(CFSTR("CONFIG_TITLE")), NSMakeRect(20, 130, kWidth - 40, 24), true);
    pane->m_IbConfigTitle->setAlignment(NSCenterTextAlignment);
    pane->m_IbConfigText = Label(v, L(CFSTR("CONFIG_TEXT")), NSMakeRect(60, 40, kWidth - 120, 80));
    pane->m_IbConfigText->setAlignment(NSCenterTextAlignment);
    return v;
}

// One of the failure panels: its text (at the panel's left edge) and, in the first, the help link.
NSView* WarningPanel(STKWSOWConfigureSettings* pane, CFStringRef textKey, NSTextField** text, bool link) {
    // The failure panels share this frame, from y 80 to 230, and it overlaps the settings box of
    // the result tab, which spans 40 to 210. They therefore start hidden, and two shown together
    // would draw over each other.
    NSView* panel = NSAutorelease(NSView::alloc()->initWithFrame(NSMakeRect(0, 80, kWidth, 150)));
    *text = Label(panel, L(textKey), NSMakeRect(20, 48, kWidth - 40, 96));
    // There is one field for the link button, so a second panel made with a link would replace the
    // pointer to the first one's button.
    if (link) {
        pane->m_ibNSUSBConnectLinkButton =
            Button(panel, L(CFSTR("MORE_INFO_LINK")), NSMomentaryPushInButton, NSMakeRect(20, 8, 300, 30),
                   NSId(pane), QV_SEL("showUSBLink:"));
    }
    panel->setHidden(true);
    return panel;
}

// Tab 2: the result (the printer's network settings behind a disclosure, or a failure panel).
NSView* ResultView(STKWSOWConfigureSettings* pane) {
    NSView* v = Tab();
    pane->m_ibNSFailedIcon = Icon(v, NSImage::imageNamed(CFSTR("NSCaution")), NSMakeRect(20, 252, 48, 48));
    pane->m_ibNSTitleField = Label(v, CFSTR(""), NSMakeRect(80, 256, kWidth - 100, 44), true);
    // Made without target or action, so at this point a click changes nothing but the switch's own
    // state.
    pane->m_ibNSSettingsField = Button(v, L(CFSTR("SHOW_NETWORK_SETTINGS")), NSSwitchButton,
                                       NSMakeRect(20, 216, 400, 24), nullptr, nullptr);
    NSView* settings = NSAutorelease(NSView::alloc()->initWithFrame(NSMakeRect(20, 40, kWidth - 40, 170)));
    v->addSubview(settings);
    pane->m_ibNSSettingsView = settings;
    // Two columns in a box 560 wide: the first covers 0 to 150, the second 151 to 451. Both are
    // empty and hidden until there are settings to show.
    pane->m_ibNSSettings1 = Label(settings, CFSTR(""), NSMakeRect(0, 50, 150, 110));
    pane->m_ibNSSettings2 = Label(settings, CFSTR(""), NSMakeRect(151, 50, 300, 110));
    pane->m_ibNSSettings1->setHidden(true);
    pane->m_ibNSSettings2->setHidden(true);
    // One variable serves the three calls, so its value must be stored in the pane's field before
    // the next call overwrites it.
    NSTextField* text = nullptr;
    pane->m_ibNSUSBWarningView = WarningPanel(pane, CFSTR("USB_SETUP_TEXT"), &text, true);
    pane->m_ibNSUSBConnectText = text;
    pane->m_ibNSUSBWarningView1 = WarningPanel(pane, CFSTR("USB_SETUP_TEXT1"), &text, false);
    pane->m_ibNSUSBConnectText1 = text;
    pane->m_ibNSUSBWarningView2 = WarningPanel(pane, CFSTR("USB_SETUP_TEXT2"), &text, false);
    pane->m_ibNSUSBConnectText2 = text;
    // Added after the settings box, so a panel that is shown lies above it.
    for (NSView* panel :
         {pane->m_ibNSUSBWarningView, pane->m_ibNSUSBWarningView1, pane->m_ibNSUSBWarningView2}) {
        v->addSubview(panel);
    }
    return v;
}

// Tab 3: the printer's settings are protected by its administrator password.
NSView* AdministratorView() {
    // The text here is fixed, so no pane is passed in and no pointers to the labels are kept.
    NSView* v = Tab();
    Icon(v, NSImage::imageNamed(CFSTR("NSCaution")), NSMakeRect(20, 252, 48, 48));
    Label(v, L(CFSTR("ADMIN_PROTECTED_TITLE")), NSMakeRect(80, 256, kWidth - 100, 44), true);
    Label(v, L(CFSTR("ADMIN_PROTECTED_TEXT")), NSMakeRect(80, 110, kWidth - 100, 136));
    return v;
}

} // namespace

// A null argument or another nib name returns false before the owner is touched. On true the owner
// holds the page and the handler, and both have been woken.
bool STKLoadWSOWNib(CFStringRef nibName, STKWSOWPluginController* owner) {
    if (nibName == nullptr || owner == nullptr || !CFEqual(nibName, CFSTR("STK_Setup_WSOW"))) {
        return false;
    }
    // Views made here are autoreleased and go with this pool unless something retains them: the
    // owner holds the page, and each parent holds its subviews.
    NSAutoreleasePool pool;
    NSView* page = NSAutorelease(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, kWidth, kHeight)));
    STKWSOWTabView* tabs =
        NSAutorelease(STKWSOWTabView::alloc()->initWithFrame(NSMakeRect(0, 0, kWidth, kHeight)));
    page->addSubview(tabs);

    // The local reference takes over the one from alloc and drops it on return. The handler lives
    // on because setUIHandler retains it, and the panes because addPane stores them.
    NSRef<STKWSOWUIHandler*> handler = NSRef<STKWSOWUIHandler*>::adopt(STKWSOWUIHandler::alloc());
    handler->setPluginController(owner);
    handler->setWifiTabs(tabs);

    NSRef<STKWSOWConfirmMacSetting*> first =
        NSRef<STKWSOWConfirmMacSetting*>::adopt(STKWSOWConfirmMacSetting::alloc());
    NSView* firstView = ConfirmMacSettingsView(first.get());
    first->setSettingsView(firstView);
    // The order of the addTab calls fixes the numbers that "currentView" uses: 0 for this view,
    // then 1, 2 and 3. Moving a call changes which view a number shows.
    tabs->addTab(firstView);
    // The configure pane's three views (configuring, result, administrator protection).
    NSRef<STKWSOWConfigureSettings*> configure =
        NSRef<STKWSOWConfigureSettings*>::adopt(STKWSOWConfigureSettings::alloc());
    NSView* configuring = ConfiguringView(configure.get());
    tabs->addTab(configuring);
    tabs->addTab(ResultView(configure.get()));
    tabs->addTab(AdministratorView());
    configure->setSettingsView(configuring);
    configure->setInnerPaneTitle(L(CFSTR("MainTitle")));
    // These links are what the base class follows for continue and go back.
    first->setNextSettings(configure.get());
    configure->setPreviousSettings(first.get());
    configure->awakeFromNib();
    handler->addPane(first.get());
    handler->addPane(configure.get());
    handler->setFirstSettings(first.get());
    // Binding reports the current number at once, so it comes after the tabs are in place, and
    // before the handler wakes so that no change is missed.
    tabs->bindSelection(handler.get());

    owner->setPluginView(page);
    owner->setUIHandler(handler.get());
    // The handler must wake first, because that creates its model dictionary. The owner then
    // copies its model into it, and that copy does nothing while the dictionary is null.
    handler->awakeFromNib();
    owner->awakeFromNib();
    return true;
}
