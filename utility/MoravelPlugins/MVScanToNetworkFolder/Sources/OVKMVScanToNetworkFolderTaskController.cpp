// The task controller and its window description.

#include "OVKMVScanToNetworkFolderTaskController.h"

#include <appkit/NSButton.h>
#include <appkit/NSControls.h>
#include <appkit/NSMatrix.h>

using Controller = OVKMVScanToNetworkFolderTaskController;

// The table is built once, on the first call, and ties selector strings to member functions. The
// compiler checks the member pointers but not the strings, so a renamed selector must be changed
// here and wherever it is sent by name.
const NSClass& Controller::classObject() {
    static const NSClass c =
        NSClass::make<Controller, OVKTaskController>("OVKMVScanToNetworkFolderTaskController")
            .method<&Controller::deviceDidReconnectNotification>("deviceDidReconnectNotification:")
            .method<&Controller::setIsSettingsChanged>("setIsSettingsChanged:")
            .method<&Controller::isSettingsChanged>("isSettingsChanged");
    return c;
}
QV_REGISTER_CLASS(OVKMVScanToNetworkFolderTaskController);

// Clears the outline's selection and hides the more-info panel before the base class does its own
// part, so neither outlasts the task's turn as the active one. Without a handler only the base
// class's step runs.
void Controller::taskWillResignActive() {
    if (m_ibHandler) {
        m_ibHandler->deselectSMBFolder();
        m_ibHandler->closeMoreInfoPanel(nullptr);
    }
    MVScanTaskController::taskWillResignActive();
}

namespace {

using Handler = ScanToNetworkFolderUIHandler;

CFStringRef L(CFStringRef key) {
    return Handler::localizedStringForKey(key);
}

// Right alignment sets the text against the field column: in the form a label ends at x 128 and
// its field starts at 136.
NSTextField* Label(NSView* in, CFStringRef text, NSRect frame) {
    NSTextField* l = NSTextField::labelWithString(text);
    l->setFrame(frame);
    l->setAlignment(NSRightTextAlignment);
    in->addSubview(l);
    return l;
}

// The reference from alloc is autoreleased, so after this the superview is what keeps the field
// alive. Callers get a borrowed pointer and must not release it.
NSTextField* Field(NSView* in, NSRect frame, bool secure = false) {
    NSTextField* f = NSAutorelease(NSTextField::alloc()->initWithFrame(frame));
    if (secure) {
        f->setSecure(true);
    }
    in->addSubview(f);
    return f;
}

// The tag is what an action method uses to tell its senders apart; buttons that need no
// distinction keep 0.
NSButton* Button(NSView* in, CFStringRef title, NSRect frame, NSInteger tag = 0) {
    NSButton* b = NSAutorelease(NSButton::alloc()->initWithFrame(frame));
    b->setTitle(title);
    b->setTag(tag);
    in->addSubview(b);
    return b;
}

NSView* Page(Handler* h, CFStringRef text, NSButton** left, CFStringRef leftTitle, NSInteger leftTag,
             NSButton** ok) {
    NSView* page = NSAutorelease(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 440, 220)));
    NSTextField* body = NSTextField::labelWithString(text);
    body->setFrame(NSMakeRect(20, 64, 400, 136));
    page->addSubview(body);
    *left = Button(page, leftTitle, NSMakeRect(20, 16, 120, 30), leftTag);
    *ok = Button(page, L(CFSTR("MV_OK")), NSMakeRect(320, 16, 100, 30));
    // A page is in no window until displayMoreInfoPanel makes it the content view, and it leaves
    // the window again when the other page is shown. This reference keeps it alive in between.
    h->nibObjects.emplace_back(page);
    return page;
}

} // namespace

bool MVScanToNetworkFolderTraits::loadNib(OVKTaskController* owner, NSView** outView, Handler** outHandler) {
    Handler* h = Handler::alloc()->init();
    // The handler's initialize reads the printer connection through this controller, so it is set
    // before any of the handler's set-up can run.
    h->setPluginController(owner);

    // The form.
    NSView* form = NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 472, 330));
    h->mScanToNetworkView = form;
    // Labels span x 0 to 128 and fields 136 to 372. The y axis points up, so rows go down by
    // smaller values: from the server field at 234 each row is 30 lower (204, 174, 144, 114).
    const double lx = 0, lw = 128, fx = 136, fw = 236, h24 = 24;
    Label(form, L(CFSTR("LOCATION_LABEL")), NSMakeRect(lx, 300, lw, 20));
    h->mLocationControl = Field(form, NSMakeRect(fx, 298, fw, h24));
    h->mChooseLocationControl = Button(form, L(CFSTR("CHOOSE_FOLDER")), NSMakeRect(fx, 266, 170, 28));
    Label(form, L(CFSTR("SERVER_LABEL")), NSMakeRect(lx, 236, lw, 20));
    h->mServerControl = Field(form, NSMakeRect(fx, 234, fw, h24));
    Label(form, L(CFSTR("DOMAIN_LABEL")), NSMakeRect(lx, 206, lw, 20));
    h->mDomainControl = Field(form, NSMakeRect(fx, 204, fw, h24));
    Label(form, L(CFSTR("USER_LABEL")), NSMakeRect(lx, 176, lw, 20));
    h->mUserControl = Field(form, NSMakeRect(fx, 174, fw, h24));
    Label(form, L(CFSTR("PASSWORD_LABEL")), NSMakeRect(lx, 146, lw, 20));
    h->mPasswordControl = Field(form, NSMakeRect(fx, 144, fw, h24), true);
    Label(form, L(CFSTR("PATH_LABEL")), NSMakeRect(lx, 116, lw, 20));
    h->mPathControl = Field(form, NSMakeRect(fx, 114, fw, h24));
    // The row number is the stored PIN choice: the handler takes row 0 as "no PIN" and any other
    // as "PIN required", so the two cells must keep this order.
    NSMatrix* pin = NSAutorelease(NSMatrix::alloc()->initWithFrame(NSMakeRect(fx, 52, 150, 52), 2, 1));
    pin->cellAtRow(0, 0)->setTitle(L(CFSTR("NO_PIN")));
    pin->cellAtRow(1, 0)->setTitle(L(CFSTR("REQUIRE_PIN")));
    form->addSubview(pin);
    h->mPINControl = pin;
    Label(form, L(CFSTR("PIN_LABEL")), NSMakeRect(lx, 82, lw, 20));
    // The box starts at 136 + 156 = 292 and is 80 wide, so it ends at 372, in line with the fields
    // above.
    NSView* pinBox = NSAutorelease(NSView::alloc()->initWithFrame(NSMakeRect(fx + 156, 52, 80, 26)));
    form->addSubview(pinBox);
    h->mEnclosedPINObjectView = pinBox;
    // The field is placed at 0, 0 because setActionsToControls moves it into the box above, where
    // that origin is the box's own corner.
    h->mPINPasswordControl = Field(form, NSMakeRect(0, 0, 80, h24), true);
    // displayMoreInfoPanel knows this button by tag 15 and opens the panel for it; the page
    // buttons carry tag 0 and switch pages instead.
    h->mMoreInfoButton = Button(form, L(CFSTR("MORE_INFO")), NSMakeRect(0, 6, 120, 30), 15);
    h->mTestSettingButton = Button(form, L(CFSTR("TEST_BUTTON")), NSMakeRect(fx, 6, 120, 30));

    // The two more-info pages.
    h->mMoreInfoView = Page(h, L(CFSTR("MOREINFO_TEXT")), &h->mMoreInfoNextControl, L(CFSTR("MV_NEXT")), 0,
                            &h->mMoreInfoOKControl);
    h->mSMBMoreInfoView = Page(h, L(CFSTR("MOREINFO_SMB_TEXT")), &h->mSMBMoreInfoPreviousControl,
                               L(CFSTR("MV_PREVIOUS")), 0, &h->mSMBMoreInfoOKControl);

    // The browser sheet.
    NSPanel* sheet = static_cast<NSPanel*>(NSPanel::alloc()->initWithContentRect(
        NSMakeRect(0, 0, 640, 400), NSTitledWindowMask, NSBackingStoreBuffered, true));
    sheet->setTitle(L(CFSTR("BROWSER_TITLE")));
    NSView* content = sheet->contentView();
    NSTextField* hint = NSTextField::labelWithString(L(CFSTR("BROWSER_TEXT")));
    hint->setFrame(NSMakeRect(16, 366, 608, 20));
    content->addSubview(hint);
    NSOutlineView* outline =
        NSAutorelease(NSOutlineView::alloc()->initWithFrame(NSMakeRect(16, 56, 200, 302)));
    outline->addTableColumn(NSAutorelease(NSTableColumn::alloc()->initWithIdentifier(CFSTR("outline"))));
    outline->setHeaderVisible(false);
    content->addSubview(outline);
    NSBrowser* browser = NSAutorelease(NSBrowser::alloc()->initWithFrame(NSMakeRect(228, 56, 396, 302)));
    content->addSubview(browser);
    // closeSMBrowserPanel turns these tags into the sheet's result: 2011 ends it with 1 (cancel),
    // 2010 with 0 (select).
    h->mCancelControl = Button(content, L(CFSTR("MV_CANCEL")), NSMakeRect(412, 12, 100, 30), 2011);
    h->mSelectControl = Button(content, L(CFSTR("MV_SELECT")), NSMakeRect(524, 12, 100, 30), 2010);
    h->mSMBOutlineView = outline;
    h->mSMBBrowserView = browser;
    h->mSMBBrowserPanel = sheet;
    // The list takes its own reference to the sheet, so the one from alloc can be given up right
    // after.
    h->nibObjects.emplace_back(sheet);
    sheet->release();

    // Comes after every outlet is filled, since the handler's testOutlets raises an exception for
    // a missing one.
    h->awakeFromNib();
    *outView = form;
    *outHandler = h;
    // The caller keeps the view and the handler; the references made here go to it.
    NSAutorelease(form);
    NSAutorelease(h);
    return true;
}
