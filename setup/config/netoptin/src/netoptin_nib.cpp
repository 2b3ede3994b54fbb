// The nibs of the web services opt-in page: the pane, and the invite, progress and proxy steps, laid out
// for the host's content area, their outlets and actions connected to their owners.

#include <netoptin/STKWebServicesOptin_Controller.h>

#include <appkit/NSButton.h>
#include <appkit/NSControls.h>
#include <appkit/NSMatrix.h>
#include <appkit/NSView.h>

namespace {

// Size of the host's content area. Each root view is built at this size from the origin, so one
// can lie exactly over another; a rectangle that goes past 720 by 340 falls outside the step.
constexpr double kWidth = 720, kHeight = 340;

// The key doubles as its own fallback, so a text absent from the string table shows up as its key
// rather than as a blank.
CFStringRef L(CFStringRef key) {
    return STKWSLocalizedString(key, key);
}

// Hands the caller a reference it owns. Root views pass it on to an owner's outlet; nested views
// are autoreleased, because the superview retains them.
NSView* NewView(NSRect frame) {
    return NSView::alloc()->initWithFrame(frame);
}

NSTextField* AddLabel(NSView* view, CFStringRef key, NSRect frame, bool bold = false) {
    NSTextField* label = NSTextField::labelWithString(L(key));
    label->setFrame(frame);
    label->setBold(bold);
    view->addSubview(label);
    return label;
}

// The autorelease balances the alloc, after which the view's retain keeps the button alive. The
// returned pointer is borrowed and lasts as long as the view does.
NSButton* AddButton(NSView* view, CFStringRef key, NSRect frame, id target, SEL action) {
    NSButton* button = NSAutorelease(NSButton::alloc()->initWithFrame(frame));
    button->setTitle(L(key));
    button->setTarget(target);
    button->setAction(action);
    view->addSubview(button);
    return button;
}

NSButton* AddCheckBox(NSView* view, CFStringRef key, NSRect frame, id target, SEL action) {
    NSButton* box = AddButton(view, key, frame, target, action);
    box->setButtonType(NSSwitchButton);
    return box;
}

// Puts a caption and its field on one row: the caption takes x 0 to 150, the field 160 to 480. The
// caption sits 3 points higher so that its text lines up with the taller field. The delegate is
// how typing reaches the owner.
NSTextField* AddField(NSView* view, CFStringRef labelKey, double y, id delegate, bool secure = false) {
    AddLabel(view, labelKey, NSMakeRect(0, y + 3, 150, 20));
    NSTextField* field = NSAutorelease(NSTextField::alloc()->initWithFrame(NSMakeRect(160, y, 320, 24)));
    field->setSecure(secure);
    field->setDelegate(delegate);
    view->addSubview(field);
    return field;
}

// Coordinates run upwards from the bottom edge. The text fills y 250 to 334, the web services
// group 150 to 246, the update group 60 to 146 and the link button 8 to 38, so the blocks never
// overlap; a taller block has to take its space from a neighbour.
bool LoadInvite(STKWebServicesInviteController* owner) {
    id self = NSId(owner);
    NSView* view = NewView(NSMakeRect(0, 0, kWidth, kHeight));
    owner->m_ibInviteTextField = AddLabel(view, CFSTR("INVITE_TEXT"), NSMakeRect(0, 250, kWidth - 20, 84));

    NSView* wsGroup = NSAutorelease(NewView(NSMakeRect(0, 150, kWidth, 96)));
    owner->m_ibEnableWSCaption = AddLabel(wsGroup, CFSTR("ENABLE_WS_CAPTION"), NSMakeRect(0, 64, kWidth - 20, 22), true);
    // Two rows in one column. Here row 0 is Yes and row 1 is No, so code that reads the selected
    // row depends on this order.
    NSMatrix* ws = NSAutorelease(NSMatrix::alloc()->initWithFrame(NSMakeRect(20, 4, 600, 56), 2, 1));
    ws->cellAtRow(0, 0)->setTitle(L(CFSTR("ENABLE_WS_YES")));
    ws->cellAtRow(1, 0)->setTitle(L(CFSTR("ENABLE_WS_NO")));
    ws->setTarget(self);
    ws->setAction(QV_SEL("webServicesRadioChanged:"));
    wsGroup->addSubview(ws);
    view->addSubview(wsGroup);
    owner->m_ibEnableWSGroup = wsGroup;
    owner->m_ibEnableWSRadio = ws;

    NSView* puGroup = NSAutorelease(NewView(NSMakeRect(0, 60, kWidth, 86)));
    owner->m_ibEnablePUCaption = AddLabel(puGroup, CFSTR("ENABLE_PU_CAPTION"), NSMakeRect(0, 58, kWidth - 20, 22), true);
    // The rows are the other way round from the matrix above: row 0 is No and row 1 is Yes. Code
    // that treats the two matrices alike would invert one of the answers.
    NSMatrix* pu = NSAutorelease(NSMatrix::alloc()->initWithFrame(NSMakeRect(20, 0, 600, 52), 2, 1));
    pu->cellAtRow(0, 0)->setTitle(L(CFSTR("ENABLE_PU_NO")));
    pu->cellAtRow(1, 0)->setTitle(L(CFSTR("ENABLE_PU_YES")));
    pu->setTarget(self);
    pu->setAction(QV_SEL("printerUpdateRadioChanged:"));
    puGroup->addSubview(pu);
    view->addSubview(puGroup);
    owner->m_ibEnablePUGroup = puGroup;
    owner->m_ibEnablePURadio = pu;

    AddButton(view, CFSTR("CIRREL_CENTER_LINK"), NSMakeRect(0, 8, 230, 30), self, QV_SEL("CirrelCenterLinkClicked:"));

    // A second root view, shown in place of the question when the printer is already registered.
    // It stays out of the view tree here, so the owner's reference is what keeps it alive.
    NSView* enabled = NewView(NSMakeRect(0, 0, kWidth, kHeight));
    AddLabel(enabled, CFSTR("WS_ALREADY_ENABLED_TITLE"), NSMakeRect(0, 290, kWidth - 20, 24), true);
    AddLabel(enabled, CFSTR("WS_ALREADY_ENABLED_TEXT"), NSMakeRect(0, 200, kWidth - 20, 84));
    AddButton(enabled, CFSTR("PRINT_WS_INFO"), NSMakeRect(0, 150, 260, 30), self, QV_SEL("printWSInfo:"));
    AddButton(enabled, CFSTR("CIRREL_CENTER_LINK"), NSMakeRect(0, 8, 230, 30), self, QV_SEL("CirrelCenterLinkClicked:"));

    // The outlets take over the references from NewView, so the views of an earlier load are
    // released first. The label, group and matrix outlets are borrowed from inside the new view.
    NSRelease(owner->m_ibView);
    NSRelease(owner->m_ibWSEnabledView);
    owner->m_ibView = view;
    owner->m_ibWSEnabledView = enabled;
    // Must come last: awakeFromNib is the owner's first chance to use its outlets, and by now each
    // one set here points into the new views.
    owner->awakeFromNib();
    return true;
}

bool LoadProgress(STKWebServicesProgressController* owner) {
    id self = NSId(owner);
    NSView* view = NewView(NSMakeRect(0, 0, kWidth, kHeight));
    owner->m_ibProgressCaption = AddLabel(view, CFSTR(""), NSMakeRect(0, 250, kWidth - 20, 44), true);
    NSProgressIndicator* bar = NSAutorelease(NSProgressIndicator::alloc()->initWithFrame(NSMakeRect(0, 214, kWidth - 40, 20)));
    view->addSubview(bar);
    owner->m_ibProgressBar = bar;
    owner->m_ibProgressResultCaption = AddLabel(view, CFSTR(""), NSMakeRect(0, 120, kWidth - 20, 84));

    // The three views from here on are alternatives to the progress view, each a separate root
    // that nothing here adds to a superview. The two retry buttons look the same but send
    // different actions, so the owner knows which step to repeat.
    NSView* internet = NewView(NSMakeRect(0, 0, kWidth, kHeight));
    AddLabel(internet, CFSTR("NO_INTERNET_TEXT"), NSMakeRect(0, 220, kWidth - 20, 84));
    AddButton(internet, CFSTR("RETRY"), NSMakeRect(0, 170, 140, 30), self, QV_SEL("internetRetry:"));

    NSView* proxy = NewView(NSMakeRect(0, 0, kWidth, kHeight));
    AddLabel(proxy, CFSTR("PROXY_RETRY_TEXT"), NSMakeRect(0, 220, kWidth - 20, 84));
    AddButton(proxy, CFSTR("RETRY"), NSMakeRect(0, 170, 140, 30), self, QV_SEL("proxyRetry:"));

    NSView* update = NewView(NSMakeRect(0, 0, kWidth, kHeight));
    AddLabel(update, CFSTR("PRODUCT_UPDATE_AVAILABLE_TITLE"), NSMakeRect(0, 290, kWidth - 20, 24), true);
    AddLabel(update, CFSTR("PRODUCT_UPDATE_AVAILABLE_TEXT"), NSMakeRect(0, 180, kWidth - 20, 104));

    // Four owned outlets, so four releases before the new views are stored. Another root view
    // added to this step needs both its release and its assignment here.
    NSRelease(owner->m_ibView);
    NSRelease(owner->m_ibInternetRetryView);
    NSRelease(owner->m_ibProxyRetryView);
    NSRelease(owner->m_ibProductUpdateAvailableView);
    owner->m_ibView = view;
    owner->m_ibInternetRetryView = internet;
    owner->m_ibProxyRetryView = proxy;
    owner->m_ibProductUpdateAvailableView = update;
    owner->awakeFromNib();
    return true;
}

// The views nest as the choices do: the settings hold the server, the port and the authentication
// view, which holds its check box and the credentials. Acting on one parent view therefore covers
// everything that depends on it.
bool LoadProxy(STKWebServicesProxySettingsController* owner) {
    id self = NSId(owner);
    NSView* view = NewView(NSMakeRect(0, 0, kWidth, kHeight));
    AddLabel(view, CFSTR("PROXY_SETTINGS_TEXT"), NSMakeRect(0, 270, kWidth - 20, 64));
    owner->m_ibProxyRequiredBox =
        AddCheckBox(view, CFSTR("PROXY_REQUIRED"), NSMakeRect(0, 236, 500, 24), self, QV_SEL("checkBoxChanged:"));

    NSView* settings = NSAutorelease(NewView(NSMakeRect(20, 0, kWidth - 20, 230)));
    owner->m_ibServerField = AddField(settings, CFSTR("PROXY_SERVER"), 196, self);
    owner->m_ibPortField = AddField(settings, CFSTR("PROXY_PORT"), 162, self);
    NSView* authentication = NSAutorelease(NewView(NSMakeRect(0, 0, kWidth - 20, 156)));
    // Sends the same action as the proxy box above, so the handler has to look at the sender or at
    // both boxes to learn what changed.
    owner->m_ibProxyAuthenticationBox = AddCheckBox(authentication, CFSTR("PROXY_REQUIRES_AUTHENTICATION"),
                                                    NSMakeRect(0, 122, 500, 24), self, QV_SEL("checkBoxChanged:"));
    // Offsets add up through the parents: the password field at y 8 ends up at y 48 in the step's
    // view, and the credentials' left edge at x 40, indented twice.
    NSView* credentials = NSAutorelease(NewView(NSMakeRect(20, 40, kWidth - 40, 76)));
    owner->m_ibUserNameField = AddField(credentials, CFSTR("PROXY_USERNAME"), 42, self);
    owner->m_ibPasswordField = AddField(credentials, CFSTR("PROXY_PASSWORD"), 8, self, true);
    authentication->addSubview(credentials);
    settings->addSubview(authentication);
    view->addSubview(settings);
    // These three outlets are borrowed. The step's view retains the settings, which retain the
    // rest, so releasing m_ibView lets go of the whole tree.
    owner->m_ibProxySettingsParentView = settings;
    owner->m_ibProxyAuthenticationSettingsView = authentication;
    owner->m_ibProxyCredentialsParentView = credentials;

    NSRelease(owner->m_ibView);
    owner->m_ibView = view;
    owner->awakeFromNib();
    return true;
}

} // namespace

bool STKWebServicesLoadPaneNib(CFStringRef name, STKWebServicesOptin_Controller* owner) {
    // The null test on the name precedes CFEqual, which must not be given null. On false the owner
    // keeps the view it had.
    if (name == nullptr || !CFEqual(name, CFSTR("STKWebServicesOptin")) || owner == nullptr) {
        return false;
    }
    NSRelease(owner->mPluginView);
    // The pane is an empty view, owned by mPluginView; the steps' contents come from
    // STKWebServicesLoadStepNib.
    owner->mPluginView = NewView(NSMakeRect(0, 0, kWidth, kHeight));
    return true;
}

bool STKWebServicesLoadStepNib(CFStringRef name, STKWebServicesBaseController* owner) {
    // The name has to match what the owner itself reports, so a controller cannot be loaded with
    // another step's nib. The owner is tested before nibName() is called on it.
    if (name == nullptr || owner == nullptr || !CFEqual(name, owner->nibName())) {
        return false;
    }
    // The owner's runtime class, not the name, picks the loader. A new step needs a branch here,
    // or it falls through to false with no view made.
    if (auto* invite = NSObjectCast<STKWebServicesInviteController>(NSId(owner))) {
        return LoadInvite(invite);
    }
    if (auto* progress = NSObjectCast<STKWebServicesProgressController>(NSId(owner))) {
        return LoadProgress(progress);
    }
    if (auto* proxy = NSObjectCast<STKWebServicesProxySettingsController>(NSId(owner))) {
        return LoadProxy(proxy);
    }
    return false;
}
