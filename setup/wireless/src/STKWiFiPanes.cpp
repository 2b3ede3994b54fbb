/*
 * Builds the views of the Wi-Fi setup panes in code and ties them to their controllers. Clicks and
 * edits travel from a widget through an STKPaneActions object, which finds the closure stored for
 * that widget and calls the controller. State travels back through a sync closure, which copies
 * the controller's display, or the join handler's getters, into the widgets. Each view builder
 * stores that closure as onChange and runs it once, so that the view starts out filled. Alerts are
 * sheets on the host window whose answer arrives later in a callback. At load the pane classes are
 * registered by name, and the two join pane functions are handed over as pointers.
 */
#include <airjoin/NetworkIPSettingPlugin.h>
#include <airjoin/STKJoinPaneViews.h>
#include <airjoin/STKUnicodeUtility.h>
#include <airjoin/STKWiFiAdjust.h>
#include <airjoin/STKWiFiPanes.h>
#include <airjoin/STKWiFiStrings.h>

#include <appkit/AppKit.h>
#include <foundation/NSNotificationCenter.h>

#include <QApplication>

#include <map>

// ---- the context ----

void STKHandlerPaneContext::setModelObject(id object, CFStringRef key) {
    pane_->setModelObject(object, key);
}

namespace {

// The string is autoreleased, so callers never release it; code that needs it beyond the current
// pool must take its own reference.
CFStringRef Text(const std::string& s) {
    return static_cast<CFStringRef>(CFAutorelease(STKCreateString(s)));
}

// The end of an alert sheet, handed to the pane's code.
class STKPaneAlertEnd : public NSObject {
    QV_OBJECT_CLASS(STKPaneAlertEnd)
public:
    void alertDidEnd(NSAlert*, CFNumberRef code, void*) {
        long c = 0;
        // A missing code counts as 0, the same answer as the alternate button.
        if (code != nullptr) {
            CFNumberGetValue(code, kCFNumberLongType, &c);
        }
        // release() below gives up the reference from alloc, which may be the last one, so keep
        // holds the object until this method returns. The closure is moved to a local first: it
        // then runs without needing the object's field, and whatever it captured is freed when the
        // method ends.
        NSRef<STKPaneAlertEnd*> keep(this);
        auto done = std::move(done_);
        release(); // the sheet's reference
        if (done) {
            done(c);
        }
    }
    std::function<void(long)> done_;
};

const NSClass& STKPaneAlertEndClass() {
    return STKPaneAlertEnd::classObject();
}

} // namespace

const NSClass& STKPaneAlertEnd::classObject() {
    static const NSClass c =
        NSClass::make<STKPaneAlertEnd, NSObject>("STKPaneAlertEnd")
            .method<&STKPaneAlertEnd::alertDidEnd>("alertDidEnd:returnCode:contextInfo:");
    return c;
}

namespace {
// A sheet on the host window (1 the default button, 0 the alternate); the alert, for closing it.
NSAlert* PresentSheet(STKWiFiHandler* pane, CFStringRef title, CFStringRef text, CFStringRef defaultButton,
                      CFStringRef alternateButton, bool warning, bool noReturnKey,
                      std::function<void(long)> done) {
    (void)STKPaneAlertEndClass();
    // The call only puts the sheet up and returns; the choice comes later through done. The alert
    // is not handed over with a reference, so a caller that wants to close it later has to retain
    // it, as ConfiguratorSheets does in its sheet field.
    NSAlert* alert = NSAlert::alertWithMessageText(title, defaultButton, alternateButton, nullptr, text);
    if (warning) {
        alert->setAlertStyle(NSWarningAlertStyle);
    }
    // Without a key equivalent the Return key no longer presses the default button, so the alert
    // can't be dismissed by a key press meant for something else.
    if (noReturnKey && !alert->buttons().empty()) {
        alert->buttons()[0]->setKeyEquivalent(CFSTR(""));
    }
    STKPaneAlertEnd* end = STKPaneAlertEnd::alloc(); // released when the sheet ends
    end->done_ = std::move(done);
    NSWindow* window = NSObjectCast<NSWindow>(pane->mainWindow());
    alert->beginSheetModalForWindow(window, NSId(end), QV_SEL("alertDidEnd:returnCode:contextInfo:"),
                                    nullptr);
    return alert;
}
} // namespace

// An empty button title goes on as null, not as an empty string, so that no button with a blank
// title is asked for. These alerts use neither the warning style nor the blocked Return key.
void STKHandlerPaneContext::presentAlert(const STKPaneAlert& a, std::function<void(long)> done) {
    PresentSheet(
        pane_, Text(a.title), Text(a.text), a.defaultButton.empty() ? nullptr : Text(a.defaultButton),
        a.alternateButton.empty() ? nullptr : Text(a.alternateButton), false, false, std::move(done));
}

// ---- the nibs' wiring ----
namespace {

// The target of a nib's widgets: each sender's action and each field's edits go to code of the pane.
class STKPaneActions : public NSObject {
    QV_OBJECT_CLASS(STKPaneActions)
public:
    void act(id sender) {
        auto it = actions.find(sender);
        if (it != actions.end()) {
            // Calling an empty std::function throws, so a button created with {} as its action
            // must get its real one before the view is handed out. The three check boxes made that
            // way do so once their own pointer is known.
            it->second();
        }
    }
    void controlTextDidChange(NSNotification* note) {
        auto* field = NSObjectCast<NSTextField>(note ? note->object() : nullptr);
        auto it = edits.find(NSId(field));
        // A null notification or a sender of another class leaves field null, and a field without
        // an entry is not found; both are ignored.
        if (field != nullptr && it != edits.end()) {
            it->second(field);
        }
    }
    // Keys are the widgets' own pointers, so an entry is good only for the widget it was made for.
    // Buttons, the network table and the editable fields share this one target object per view.
    std::map<id, std::function<void()>> actions;
    std::map<id, std::function<void(NSTextField*)>> edits;
};

// The view is autoreleased: a parent keeps it through addSubview, and a pane's top view has to be
// kept by whoever asked for it.
NSView* View(double w, double h) {
    return NSAutorelease(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, w, h)));
}

NSTextField* Label(NSView* in, const std::string& text, NSRect frame, bool bold = false) {
    NSTextField* l = NSTextField::labelWithString(Text(text));
    l->setFrame(frame);
    l->setBold(bold);
    in->addSubview(l);
    return l;
}

NSTextField* Field(NSView* in, NSRect frame, bool editable) {
    NSTextField* f = NSAutorelease(NSTextField::alloc());
    f->setEditable(editable);
    f->initWithFrame(frame);
    in->addSubview(f);
    return f;
}

NSButton* Button(NSView* in, STKPaneActions* t, const std::string& title, NSButtonType type, NSRect frame,
                 std::function<void()> action) {
    NSButton* b = NSAutorelease(NSButton::alloc()->initWithFrame(frame));
    b->setButtonType(type);
    b->setTitle(Text(title));
    b->setTarget(NSId(t));
    b->setAction(QV_SEL("act:"));
    // All buttons send the same selector, so this entry is what tells them apart. Assigning to the
    // same key again replaces the action, which the panes use when the closure needs the button
    // itself or the sync closure.
    t->actions[NSId(b)] = std::move(action);
    in->addSubview(b);
    return b;
}

NSProgressIndicator* Spinner(NSView* in, NSRect frame) {
    NSProgressIndicator* p = NSAutorelease(NSProgressIndicator::alloc()->initWithFrame(frame));
    p->setIndeterminate(true);
    in->addSubview(p);
    return p;
}

void Animate(NSProgressIndicator* p, bool on) {
    // Sync runs on every change, so the indicator is touched only when its state really differs;
    // an animation under way is not started afresh.
    if (on && !p->isAnimating()) {
        p->startAnimation(nullptr);
    } else if (!on && p->isAnimating()) {
        p->stopAnimation(nullptr);
    }
}

void SetText(NSTextField* f, const std::string& s) {
    // Writing only a different text matters for editable fields: a sync in the middle of typing
    // then leaves the field, its insertion point and its selection alone as long as the controller
    // holds the same text.
    if (STKUTF8(f->stringValue()) != s) {
        f->setStringValue(Text(s));
    }
}

// A key's rule under its field: grey while it is advice, red once a key breaks it.
void ShowRule(NSTextField* rule, const std::string& text, bool refused) {
    // An empty text hides the label, so callers pass "" when no rule applies and need no separate
    // flag.
    SetText(rule, text);
    rule->setHidden(text.empty());
    if (refused) {
        rule->setTextColor(0.75, 0.05, 0.05, 1);
    } else {
        rule->setTextColor(0.35, 0.35, 0.35, 1);
    }
}

// The reference from alloc passes to keep, which is the pane's actions_ member. AppKit controls
// don't retain their target or delegate, so the pane has to hold this object for as long as the
// widgets can send to it. Building the view again replaces the earlier one.
STKPaneActions* NewActions(NSRef<id>& keep) {
    STKPaneActions* t = STKPaneActions::alloc();
    keep = NSRef<id>::adopt(NSId(t));
    return t;
}

// Every pane's view has this size in points. The y axis runs up from the bottom edge: a label at y
// 284 with height 22 ends at 306, which is 34 points below the top.
constexpr double kW = 560, kH = 340;

} // namespace

const NSClass& STKPaneActions::classObject() {
    // The selector strings must match those used by the senders: "act:" is what Button and the
    // network table set as their action, and "controlTextDidChange:" is what a text field sends to
    // its delegate.
    static const NSClass c = NSClass::make<STKPaneActions, NSObject>("STKPaneActions")
                                 .method<&STKPaneActions::act>("act:")
                                 .method<&STKPaneActions::controlTextDidChange>("controlTextDidChange:");
    return c;
}

// The key fields' formatter: no control character gets into a typed or pasted key.
class STKKeyFieldFormatter : public NSFormatter {
    QV_OBJECT_CLASS(STKKeyFieldFormatter)
public:
    CFStringRef stringForObjectValue(id value) override {
        // Only strings have a text form here; null or an object of another type gives null.
        if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) {
            return nullptr;
        }
        return Text(STKStringFormatter::stringForObjectValue(STKUTF8(static_cast<CFStringRef>(value))));
    }
    // The typed string itself becomes the value and the conversion never fails, so unwanted
    // characters must be stopped earlier, in isPartialStringValid, which is asked while the text
    // is being edited.
    bool getObjectValue(id* value, CFStringRef string, CFStringRef*) override {
        if (value != nullptr) {
            *value = string;
        }
        return true;
    }
    bool isPartialStringValid(CFStringRef partial, CFStringRef*, CFStringRef*) override {
        return STKStringFormatter::isPartialStringValid(STKUTF8(partial));
    }
};

const NSClass& STKKeyFieldFormatter::classObject() {
    // The runtime name is not the C++ name, so a lookup by name has to use "STKStringFormatter".
    static const NSClass c = NSClass::make<STKKeyFieldFormatter, NSFormatter>("STKStringFormatter");
    return c;
}

// The typed network name: at most 32 bytes; a longer one is refused with the system beep.
class STKSSIDFieldFormatter : public STKKeyFieldFormatter {
    QV_OBJECT_CLASS(STKSSIDFieldFormatter)
public:
    CFStringRef stringForObjectValue(id value) override {
        // A network name is shown exactly as it is; the key formatter's own conversion in the base
        // class is skipped on purpose of this override.
        return value != nullptr && CFGetTypeID(value) == CFStringGetTypeID() ? static_cast<CFStringRef>(value)
                                                                             : nullptr;
    }
    bool isPartialStringValid(CFStringRef partial, CFStringRef*, CFStringRef*) override {
        // The test gets the name as UTF-8, where a letter such as é takes two bytes, so a name can
        // reach the limit with fewer than 32 characters.
        if (SSIDTextFieldFormatter::isPartialStringValid(STKUTF8(partial))) {
            return true;
        }
        QApplication::beep();
        return false;
    }
};

const NSClass& STKSSIDFieldFormatter::classObject() {
    static const NSClass c =
        NSClass::make<STKSSIDFieldFormatter, STKKeyFieldFormatter>("SSIDTextFieldFormatter");
    return c;
}

// The field keeps its own reference to the formatter, so the one from alloc is released here.
template <class F> void SetFormatter(NSTextField* field) {
    F* f = F::alloc();
    field->setFormatter(f);
    f->release();
}

// ---- "LoadWiFi" ----
id STKSetupLoadWiFiInterface::loadNib(CFStringRef) {
    STKPaneActions* t = NewActions(actions_);
    // The closures hold the controller as a raw pointer. One of them is stored in the controller
    // as onChange, where a strong reference would form a cycle and keep it alive forever.
    STKSetupLoadWiFiController* c = controller_.get();
    NSView* v = View(kW, kH);
    NSTextField* m1 = Label(v, STKLocalizedString("WiFiOfferMessage1"), NSMakeRect(20, 280, 520, 40));
    NSTextField* m2 = Label(v, STKLocalizedString("WiFiOfferMessage2"), NSMakeRect(20, 240, 520, 34));
    NSButton* box =
        Button(v, t, STKLocalizedString("WiFiOfferCheck"), NSSwitchButton, NSMakeRect(20, 200, 520, 24), {});
    // This can be set only now because the action reads the box's state, and the box did not exist
    // while Button was being called. The click has already switched the state when the action
    // runs.
    t->actions[NSId(box)] = [c, box] { c->checkBoxStatusChanged(box->state() == NSOnState); };
    NSBox* warning = NSAutorelease(NSBox::alloc()->initWithFrame(NSMakeRect(20, 90, 520, 90)));
    warning->setTitle(Text(STKLocalizedString("WebPrintingWarningTitle")));
    NSImageView* icon = NSAutorelease(NSImageView::alloc()->initWithFrame(NSMakeRect(8, 10, 40, 40)));
    icon->setImage(NSImage::imageNamed(CFSTR("NSCaution")));
    warning->addBoxSubview(icon);
    NSTextField* wt = NSTextField::labelWithString(Text(STKLocalizedString("WebPrintingWarningText")));
    wt->setFrame(NSMakeRect(56, 10, 440, 44));
    warning->addBoxSubview(wt);
    v->addSubview(warning);
    NSProgressIndicator* spin = Spinner(v, NSMakeRect(20, 50, 200, 16));
    NSTextField* progress = Label(v, "", NSMakeRect(230, 46, 310, 22));
    // The widgets are captured as plain pointers and stay alive through the view that contains
    // them, so onChange is usable only while that view exists.
    auto sync = [=] {
        const auto& d = c->display;
        m1->setHidden(!d.textsVisible);
        m2->setHidden(!d.textsVisible);
        box->setHidden(!d.checkBoxVisible);
        box->setState(d.checkBox ? NSOnState : NSOffState);
        warning->setHidden(!d.warningVisible);
        // Centred, the indicator sits at (180, 160) with its text 30 points below at (180, 130).
        // Otherwise the indicator is at (20, 50) and the text beside it at (230, 46).
        double y = d.progressCentered ? 160 : 50;
        spin->setFrameOrigin(NSMakePoint(d.progressCentered ? 180 : 20, y));
        progress->setFrameOrigin(
            NSMakePoint(d.progressCentered ? 180 : 230, d.progressCentered ? y - 30 : y - 4));
        spin->setHidden(!d.progressVisible);
        progress->setHidden(!d.progressVisible);
        SetText(progress, d.progressMessage);
        // A hidden indicator is also stopped, whatever the animating flag says.
        Animate(spin, d.animating && d.progressVisible);
    };
    c->onChange = sync;
    sync();
    return NSId(v);
}

// ---- "ConfirmDeviceSettings" ----
id STKDeviceWirelessSettingsInterface::loadNib(CFStringRef) {
    STKPaneActions* t = NewActions(actions_);
    STKDeviceWirelessSettingsController* c = controller_.get();
    NSView* v = View(kW, kH);
    Label(v, STKLocalizedString("Network Name:"), NSMakeRect(20, 284, 130, 22));
    // Widened to the view less the field's left edge less 20 points.
    NSTextField* name = Field(v, NSMakeRect(150, 284, kW - 150 - 20, 22), false);
    Label(v, STKLocalizedString("Mode:"), NSMakeRect(20, 250, 130, 22));
    NSTextField* mode = Field(v, NSMakeRect(150, 250, kW - 150 - 20, 22), false);
    NSButton* keep = Button(v, t, STKLocalizedString("KeepDeviceSettings"), NSRadioButton,
                            NSMakeRect(20, 190, 520, 24), [c] { c->selectRow(0); });
    NSButton* other = Button(v, t, STKLocalizedString("SetUpAnotherNetwork"), NSRadioButton,
                             NSMakeRect(20, 160, 520, 24), [c] { c->selectRow(1); });
    NSProgressIndicator* spin = Spinner(v, NSMakeRect(20, 100, 200, 16));
    NSTextField* caption = Label(v, "", NSMakeRect(230, 96, 310, 22));
    auto sync = [=] {
        const auto& d = c->display;
        SetText(name, d.ssid);
        SetText(mode, d.mode);
        keep->setState(d.matrixRow == 0 ? NSOnState : NSOffState);
        other->setState(d.matrixRow == 1 ? NSOnState : NSOffState);
        keep->setEnabled(d.matrixEnabled);
        other->setEnabled(d.matrixEnabled);
        spin->setHidden(!d.progressVisible);
        caption->setHidden(!d.progressVisible);
        SetText(caption, d.progressMessage);
        Animate(spin, d.progressVisible);
    };
    // Replaces the action given at creation. The click has already altered the clicked button, so
    // sync() sets both buttons from matrixRow again, whether or not the controller accepted the
    // row or called onChange.
    t->actions[NSId(keep)] = [c, sync] {
        c->selectRow(0);
        sync();
    };
    t->actions[NSId(other)] = [c, sync] {
        c->selectRow(1);
        sync();
    };
    c->onChange = sync;
    sync();
    return NSId(v);
}

// ---- "ConfirmSettings" ----
id STKWirelessSettingsInterface::loadNib(CFStringRef) {
    STKPaneActions* t = NewActions(actions_);
    STKWirelessSettingsController* c = controller_.get();
    NSView* v = View(kW, kH);
    // 560 - 150 - 20 = 390, so the fields end at x = 540, level with the 520 point wide rows that
    // start at 20.
    double fw = kW - 150 - 20;
    Label(v, STKLocalizedString("Network Name:"), NSMakeRect(20, 290, 130, 22));
    NSTextField* name = Field(v, NSMakeRect(150, 290, fw, 22), false);
    Label(v, STKLocalizedString("Mode:"), NSMakeRect(20, 260, 130, 22));
    NSTextField* mode = Field(v, NSMakeRect(150, 260, fw, 22), false);
    Label(v, STKLocalizedString("Encryption:"), NSMakeRect(20, 230, 130, 22));
    NSTextField* enc = Field(v, NSMakeRect(150, 230, fw, 22), false);
    Label(v, STKLocalizedString("Security Key:"), NSMakeRect(20, 196, 130, 22));
    NSTextField* key = Field(v, NSMakeRect(150, 196, fw, 22), true);
    key->setSecure(true);
    SetFormatter<STKKeyFieldFormatter>(key);
    // The delegate is what makes typing arrive: each edit goes to controlTextDidChange, which
    // looks the field up in edits and passes its whole text to keyEdited.
    key->setDelegate(NSId(t));
    t->edits[NSId(key)] = [c](NSTextField* f) { c->keyEdited(STKUTF8(f->stringValue())); };
    NSTextField* rule = Label(v, "", NSMakeRect(150, 178, fw, 18));
    NSButton* show =
        Button(v, t, STKLocalizedString("Show typing"), NSSwitchButton, NSMakeRect(150, 152, fw, 24), {});
    NSTextField* refused = Label(v, STKLocalizedString("SHOW_TYPING_REFUSED"), NSMakeRect(150, 116, fw, 34));
    // Clicks on these two radio buttons don't call sync here; the rest of the view follows when
    // the controller runs onChange.
    NSButton* mine = Button(v, t, STKLocalizedString("UseThisNetwork"), NSRadioButton,
                            NSMakeRect(20, 84, 520, 24), [c] { c->selectionChangeInMatrix(0); });
    NSButton* other = Button(v, t, STKLocalizedString("UseAnotherNetwork"), NSRadioButton,
                             NSMakeRect(20, 58, 520, 24), [c] { c->selectionChangeInMatrix(1); });
    NSProgressIndicator* spin = Spinner(v, NSMakeRect(20, 28, 200, 16));
    NSTextField* progress = Label(v, "", NSMakeRect(230, 24, 310, 22));
    auto sync = [=] {
        const auto& d = c->display;
        SetText(name, d.ssid);
        SetText(mode, d.mode);
        SetText(enc, d.encryption);
        SetText(key, d.key);
        key->setSecure(!d.showTyping);
        // The key belongs to the network shown above, so choosing the other network (tag 1)
        // disables the key field and the show typing box and blanks the rule below, even if the
        // controller still has keyEnabled set.
        key->setEnabled(d.keyEnabled && d.matrixTag == 0);
        show->setState(d.showTyping ? NSOnState : NSOffState);
        show->setEnabled(d.showTypingEnabled && d.matrixTag == 0);
        refused->setHidden(!d.showTypingRefused);
        ShowRule(rule, d.matrixTag == 0 && d.keyEnabled ? d.keyRule : "", d.keyRefused);
        mine->setState(d.matrixTag == 0 ? NSOnState : NSOffState);
        other->setState(d.matrixTag == 1 ? NSOnState : NSOffState);
        spin->setHidden(!d.progressVisible);
        progress->setHidden(!d.progressVisible);
        SetText(progress, d.progressText);
        Animate(spin, d.progressVisible);
    };
    t->actions[NSId(show)] = [c, show, sync] {
        c->showTyping(show->state() == NSOnState);
        sync(); // refused without a new authorisation: the box goes off again
    };
    c->onChange = sync;
    sync();
    return NSId(v);
}

// ---- "NetworkChooser" ----
id ChooseWiFiNwPluginInterface::pluginView() {
    // The controller is asked before anything is built. If it is absent or declines, the result is
    // null and the plugin is not marked valid.
    if (!controller_ || !controller_->willShowView()) {
        return nullptr;
    }
    setIsPluginValid(true);
    return loadNib(kSTKWiFiPaneNibNames[kSTKPaneSelectNetwork]);
}

namespace {
std::string Bars(double fraction) {
    // Rounds to the nearest of five bars: 0.5 gives 0.5 * 5 + 0.5 = 3, so three are filled, while
    // 0.05 gives 0.75, cut to 0. The loop always writes five marks, so a fraction slightly below 0
    // shows none filled and one above 1 shows all five.
    int n = static_cast<int>(fraction * 5 + 0.5);
    std::string s;
    for (int i = 0; i < 5; ++i) {
        s += i < n ? "\u25AE" : "\u25AF";
    }
    return s;
}
} // namespace

id ChooseWiFiNwPluginInterface::loadNib(CFStringRef) {
    STKPaneActions* t = NewActions(actions_);
    NetworkChooserUIController* c = controller_.get();
    NSView* v = View(kW, kH);
    NSArrayController* rows = NSAutorelease(NSArrayController::alloc());
    NSTableView* table = NSAutorelease(NSTableView::alloc()->initWithFrame(NSMakeRect(20, 150, 520, 170)));
    // Rows are the indexes of the controller's rows.
    auto rowOf = [c](id object) -> const NetworkChooserUIController::Row* {
        long i = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(object), kCFNumberLongType, &i);
        // The table may still hold an index from a longer list after the rows have shrunk. Such an
        // index gives null, which the columns turn into an empty cell.
        return i >= 0 && i < static_cast<long>(c->display.rows.size())
                   ? &c->display.rows[static_cast<size_t>(i)]
                   : nullptr;
    };
    // The name takes what the security and signal columns leave; a name cut short is whole in its
    // tool tip.
    const std::string notSupported = STKLocalizedString("NETWORK_NOT_SUPPORTED");
    // The cells keep no text of their own: each closure looks its row up in the controller's
    // display when the table asks for it. An unsupported network has the notice appended to its
    // name.
    table->setColumns({
        {Text(STKLocalizedString("Network Name")),
         [rowOf, notSupported](id o) {
             auto* r = rowOf(o);
             return r ? Text(r->supported ? r->ssid : r->ssid + " " + notSupported) : CFSTR("");
         },
         true},
        {Text(STKLocalizedString("Security")),
         [rowOf](id o) {
             auto* r = rowOf(o);
             return r ? Text(r->encryption) : CFSTR("");
         }},
        {Text(STKLocalizedString("Signal")),
         [rowOf](id o) {
             auto* r = rowOf(o);
             return r ? Text(Bars(r->signal)) : CFSTR("");
         }},
    });
    table->bindContent(rows);
    table->setTarget(NSId(t));
    table->setAction(QV_SEL("act:"));
    table->setToolTip(Text(STKLocalizedString("Reload Network List")));
    v->addSubview(table);
    NSTextField* none = Label(v, STKLocalizedString("No Network Found"), NSMakeRect(20, 230, 520, 22));
    NSButton* notListed = Button(v, t, STKLocalizedString("My network is not listed"), NSSwitchButton,
                                 NSMakeRect(20, 118, 300, 24), {});
    NSTextField* manual = Field(v, NSMakeRect(40, 88, 300, 22), true);
    SetFormatter<STKSSIDFieldFormatter>(manual);
    manual->setDelegate(NSId(t));
    t->edits[NSId(manual)] = [c](NSTextField* f) { c->manualNameChanged(STKUTF8(f->stringValue())); };
    NSTextField* message = Label(v, "", NSMakeRect(20, 50, 520, 30));
    // Shares its frame with message, so the display should make only one of the two visible at a
    // time.
    NSTextField* unsupported = Label(v, "", NSMakeRect(20, 50, 520, 30));
    NSProgressIndicator* spin = Spinner(v, NSMakeRect(20, 20, 120, 16));
    NSTextField* looking = Label(v, "", NSMakeRect(150, 16, 390, 22));
    // The largest size_t can't equal a real row count, so the first sync always fills the table's
    // content, even with no rows.
    size_t shownRows = static_cast<size_t>(-1);
    // The closure changes its own copy of shownRows, hence mutable. onChange receives a copy
    // before the local one runs, so each has its own count and the stored one fills the content
    // again on its first call.
    auto sync = [=]() mutable {
        const auto& d = c->display;
        if (shownRows != d.rows.size()) {
            shownRows = d.rows.size();
            CFMutableArrayRef content = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
            // The content is just the indexes, 0, 1 and 2 for three rows, and so depends on the
            // count alone; rowOf supplies what they stand for.
            for (long i = 0; i < static_cast<long>(d.rows.size()); ++i) {
                CFNumberRef n = CFNumberCreate(nullptr, kCFNumberLongType, &i);
                CFArrayAppendValue(content, n);
                // The array retains what is appended, so the reference from CFNumberCreate is
                // given back at once.
                CFRelease(n);
            }
            rows->setContent(content);
            CFRelease(content);
        }
        // A selectedRow of -1, or one past the end, leaves the table's selection as it is.
        if (d.selectedRow >= 0 && static_cast<size_t>(d.selectedRow) < d.rows.size()) {
            if (table->selectedRow() != d.selectedRow) {
                table->selectRow(d.selectedRow);
            }
        }
        table->setHidden(d.tableHidden);
        table->setEnabled(d.tableEnabled);
        none->setHidden(!d.noNetworkLabelVisible);
        notListed->setState(d.notListed ? NSOnState : NSOffState);
        // The name can be typed only while the "not listed" box is on, but its text stays in the
        // field when the box goes off, as long as the controller keeps it.
        manual->setEnabled(d.notListed);
        SetText(manual, d.manualName);
        SetText(message, d.message);
        message->setHidden(!d.messageVisible);
        SetText(unsupported, d.unsupportedMessage);
        unsupported->setHidden(!d.unsupportedVisible);
        // The indicator serves two waits, the scan and the search for one named network, and goes
        // away only when neither is under way.
        spin->setHidden(!d.scanning && d.lookingFor.empty());
        Animate(spin, d.scanning || !d.lookingFor.empty());
        SetText(looking, d.lookingFor);
        looking->setHidden(d.lookingFor.empty());
    };
    // The table is no Button, so its entry is made by hand; the table itself is the sender that
    // act() looks up.
    t->actions[NSId(table)] = [c, table] { c->selectRow(table->selectedRow()); };
    t->actions[NSId(notListed)] = [c, notListed] { c->networkNotListed(notListed->state() == NSOnState); };
    c->onChange = sync;
    sync();
    return NSId(v);
}

// ---- "NetworkAssociator" ----
id NetworkSecuritySettingPluginInterface::loadNib(CFStringRef) {
    STKPaneActions* t = NewActions(actions_);
    NetworkSecuritySettingUIController* c = controller_.get();
    NSView* v = View(kW, kH);
    NSTextField* prompt = Label(v, "", NSMakeRect(20, 284, 520, 36));
    Label(v, STKLocalizedString("Encryption:"), NSMakeRect(20, 250, 130, 22));
    NSTextField* enc = Field(v, NSMakeRect(150, 250, kW - 170, 22), false);
    Label(v, STKLocalizedString("Security Key:"), NSMakeRect(20, 216, 130, 22));
    NSTextField* key = Field(v, NSMakeRect(150, 216, kW - 170, 22), true);
    key->setSecure(true);
    SetFormatter<STKKeyFieldFormatter>(key);
    key->setDelegate(NSId(t));
    t->edits[NSId(key)] = [c](NSTextField* f) { c->keyEdited(STKUTF8(f->stringValue())); };
    NSTextField* rule = Label(v, "", NSMakeRect(150, 178, kW - 170, 34));
    auto sync = [=] {
        SetText(prompt, c->display.prompt);
        SetText(enc, c->display.encryption);
        SetText(key, c->display.key);
        ShowRule(rule, c->display.keyRule, c->display.keyRefused);
    };
    c->onChange = sync;
    sync();
    // Kept so that didEnterPluginView can find the field later.
    keyField_ = key;
    return NSId(v);
}

void NetworkSecuritySettingPluginInterface::didEnterPluginView() {
    // Focus is a matter of the window, so it is set on entering the pane and not while the view is
    // being built. Without a key field nothing happens.
    if (auto* key = NSObjectCast<NSTextField>(keyField_.get())) {
        key->becomeFirstResponder();
    }
}

// ---- "WiFiNetworkConfigurator" ----
namespace {

// The animation while the device joins and is polled; the result pages: 0 joined, 1 joined with an
// automatic address, 2 failed. Each of the handler's alerts is a sheet on the host window.
struct ConfiguratorAlert {
    // These are keys which L() turns into the shown texts. A null alternateButton means the alert
    // has one answer only. The message is not part of this: it comes from the handler's
    // alertMessage().
    CFStringRef title;
    CFStringRef defaultButton, alternateButton;
    bool warning, noReturnKey;
};

ConfiguratorAlert AlertOf(STKConfigAlert alert) {
    switch (alert) {
    case kSTKAlertRadioOff:
        return {CFSTR("Device Not Ready"), CFSTR("OK"), CFSTR("Cancel"), false, false};
    case kSTKAlertNotReachable:
        return {CFSTR("Device Not Connected"), CFSTR("OK"), nullptr, false, false};
    case kSTKAlertPasswordRejection:
        return {CFSTR("Password Not Accepted"), CFSTR("OK"), nullptr, false, false};
    case kSTKAlertMultipleSSID:
        // The handler is told the button's position, not its meaning: Change Network is the
        // default button here and answers 1, but in the filter and weak signal alerts it is the
        // alternate and answers 0.
        return {CFSTR("Duplicate_Wifi_Networks_Names_Error"), CFSTR("Change Network"), nullptr, true, true};
    case kSTKAlertMacAddressFilter:
        return {CFSTR("Wifi_Filter_Error"), CFSTR("Retry"), CFSTR("Change Network"), false, false};
    case kSTKAlertPoorSignalStrength:
        return {CFSTR("Weak_Signal_Strength_Error"), CFSTR("Retry"), CFSTR("Change Network"), false, false};
    case kSTKAlertUSBConnected:
        return {CFSTR("USB_DISCONNECT_TITLE"), CFSTR("IGNORE"), nullptr, false, true};
    case kSTKAlertAnswerTooLarge:
        return {CFSTR("DEVICE_ANSWER_TOO_LARGE_TITLE"), CFSTR("OK"), nullptr, false, false};
    default:
        return {nullptr, nullptr, nullptr, false, false};
    }
}

CFStringRef L(CFStringRef key) {
    // Null passes through, so a button that an alert doesn't have stays null instead of being
    // looked up.
    return key ? STKWiFiHandler::localizedString(key) : nullptr;
}

// Null becomes an empty text. Each carriage return becomes a line feed, so "a\rb" takes two lines;
// working byte by byte is fine because '\r' never occurs inside a longer UTF-8 character.
std::string Shown(CFStringRef s) {
    std::string t = s ? STKUTF8(s) : "";
    for (char& c : t) {
        if (c == '\r') {
            c = '\n';
        }
    }
    return t;
}

// The sheet of the handler's alert; kept across syncs so that one alert is one sheet.
class ConfiguratorSheets : public NSObject {
    QV_OBJECT_CLASS(ConfiguratorSheets)
public:
    void sync() {
        STKConfigAlert wanted = handler->shownAlert();
        if (shown != kSTKAlertNone && wanted != shown) {
            // Closed by the pane (the device left USB): the sheet's end is not the person's answer.
            NSRef<NSAlert*> closing = sheet;
            // The state is cleared before endSheet, which may call the sheet's end closure
            // straight away. That closure then sees ignoreEnd or no shown alert and reports
            // nothing. The local reference keeps the alert alive after sheet is set to null.
            shown = kSTKAlertNone;
            sheet = nullptr;
            ignoreEnd = true;
            NSApplication::sharedApplication()->endSheet(closing->window(), NSAlertOtherReturn);
            ignoreEnd = false;
        }
        // The wanted sheet is already up, or none is wanted; this is what lets sync run on every
        // change without stacking sheets.
        if (wanted == kSTKAlertNone || wanted == shown) {
            return;
        }
        NSWindow* window = NSObjectCast<NSWindow>(pane->mainWindow());
        // Without a window shown stays unchanged, so a later sync tries the same alert again.
        if (window == nullptr) {
            return;
        }
        if (window->attachedSheet() != nullptr) {
            // The sheet before this one is still going away: try again on the next turn of the loop.
            NSPerformSelectorAfterDelay(this, QV_SEL("retry"), nullptr, 0.05);
            return;
        }
        ConfiguratorAlert a = AlertOf(wanted);
        // Recorded before the sheet goes up, so a sync that happens meanwhile takes it as already
        // shown.
        shown = wanted;
        // The closure holds a strong reference, so this object outlives the view's sync closure if
        // the sheet is still open.
        NSRef<ConfiguratorSheets*> self(this);
        sheet = PresentSheet(pane, L(a.title), handler->alertMessage(), L(a.defaultButton),
                             L(a.alternateButton), a.warning, a.noReturnKey, [self](long code) {
                                 if (self->ignoreEnd || self->shown == kSTKAlertNone) {
                                     return;
                                 }
                                 // Cleared before the handler hears the answer, because the
                                 // handler may change its state and cause another sync at once.
                                 // That sync can then present a new alert, even the same one again
                                 // after a failed retry.
                                 self->shown = kSTKAlertNone;
                                 self->sheet = nullptr;
                                 self->handler->alertDidEnd(code == NSAlertDefaultReturn ? 1 : 0);
                             });
    }
    // Runs from the delayed call and asks the handler afresh, so an alert withdrawn during the
    // wait is not presented.
    void retry() {
        if (handler != nullptr) {
            sync();
        }
    }
    STKWiFiHandler* pane = nullptr;                   // not retained: the pane owns the view
    NetworkIPSettingPluginHandler* handler = nullptr; // the pane's
    // The alert whose sheet is up, or kSTKAlertNone; sheet is set and cleared along with it.
    STKConfigAlert shown = kSTKAlertNone;
    NSRef<NSAlert*> sheet;
    bool ignoreEnd = false;
};

id ConfiguratorView(NetworkIPSettingPluginController* pane) {
    NetworkIPSettingPluginHandler* h = pane->handler();
    NSView* v = View(kW, kH);
    // The animation view.
    NSView* animation = View(kW, kH);
    NSProgressIndicator* spin = Spinner(animation, NSMakeRect(180, 200, 200, 16));
    Label(animation, STKUTF8(L(CFSTR("CONFIGURING"))), NSMakeRect(20, 160, 520, 24));
    // The step, the time so far and how long it may take.
    NSTextField* progress = Label(animation, "", NSMakeRect(20, 100, 520, 50));
    v->addSubview(animation);
    // The result view.
    NSView* result = View(kW, kH);
    NSTextField* message = Label(result, "", NSMakeRect(20, 250, 520, 70));
    // The order must match the indexes of the handler's fieldText(): sync puts text i beside label
    // i. The strings are localization keys.
    const char* names[] = {"IP Address:", "Subnet Mask:", "Router:", "Configure:", "Host Name:"};
    NSTextField* fields[5];
    for (int i = 0; i < 5; ++i) {
        // Rows go down in steps of 30, at y 214, 184, 154, 124 and 94.
        double y = 214 - i * 30;
        Label(result, STKUTF8(L(Text(names[i]))), NSMakeRect(20, y, 130, 22));
        fields[i] = Field(result, NSMakeRect(150, y, kW - 170, 22), false);
    }
    NSImageView* warningIcon = NSAutorelease(NSImageView::alloc()->initWithFrame(NSMakeRect(20, 20, 40, 40)));
    warningIcon->setImage(NSImage::imageNamed(CFSTR("NSCaution")));
    result->addSubview(warningIcon);
    // These three texts share one frame. Each belongs to a different result page, so no two of
    // them are visible together.
    NSTextField* usb = Label(result, STKUTF8(L(CFSTR("USB_UNPLUG_REQUEST"))), NSMakeRect(70, 14, 470, 50));
    NSTextField* autoHelp = Label(result, STKUTF8(L(CFSTR("AUTOIP_HELP"))), NSMakeRect(70, 14, 470, 50));
    NSTextField* failHelp = Label(result, STKUTF8(L(CFSTR("FAILURE_HELP"))), NSMakeRect(70, 14, 470, 50));
    // What the page waits for after Continue (the USB check, the search for the device).
    NSProgressIndicator* statusSpin = Spinner(result, NSMakeRect(20, 71, 40, 12));
    NSTextField* status = Label(result, "", NSMakeRect(70, 66, 470, 22));
    v->addSubview(result);
    ConfiguratorSheets* sheets = ConfiguratorSheets::alloc();
    sheets->pane = pane;
    sheets->handler = h;
    // Takes over the reference from alloc. The sync closure captures keep, so the sheets object
    // lives as long as the handler stores that closure; it points back to the handler without a
    // reference, so no cycle arises.
    NSRef<ConfiguratorSheets*> keep = NSRef<ConfiguratorSheets*>::adopt(sheets);
    auto sync = [=] {
        // A negative index means that the device is still joining, and the animation covers the
        // pane; 0 to 2 pick a result page. The two full-size views lie on top of each other and
        // exactly one is visible.
        int tab = h->currentTabIndex();
        bool animating = tab < 0;
        animation->setHidden(!animating);
        result->setHidden(animating);
        Animate(spin, animating && h->isAnimating());
        SetText(progress, Shown(h->progressText()));
        // A null status text means that nothing is being waited for, which hides the status line
        // and its indicator.
        bool waiting = !animating && h->statusText() != nullptr;
        SetText(status, Shown(h->statusText()));
        status->setHidden(!waiting);
        statusSpin->setHidden(!waiting);
        Animate(statusSpin, waiting);
        SetText(message, Shown(h->mainMessage()));
        for (int i = 0; i < 5; ++i) {
            SetText(fields[i], Shown(h->fieldText(i)));
        }
        usb->setHidden(tab != 0 || !h->isUSBWarningShown());
        autoHelp->setHidden(tab != 1);
        failHelp->setHidden(tab != 2);
        warningIcon->setHidden(!(tab == 1 || tab == 2 || (tab == 0 && h->isUSBWarningShown())));
        // Comes last so that an alert appears over a page that is already up to date.
        keep->sync();
    };
    h->onChange = sync;
    sync();
    return NSId(v);
}

// The adjust pane has no view: while it searches, the window keeps the configurator's page; the
// device not found is a sheet with Retry and Go Back.
void NotFoundSheet(STKWiFiAdjustInterface* pane) {
    // The sheet's closure keeps the controller alive until the person answers.
    NSRef<STKWiFiAdjustController*> c(pane->controller());
    // Without a window there is no sheet, and alertCallback is not called either.
    if (NSObjectCast<NSWindow>(pane->mainWindow()) == nullptr) {
        return;
    }
    // Retry answers 1; Go Back answers 0.
    PresentSheet(pane, L(CFSTR("Device Not Found on Network")), c->notFoundAlertText(), L(CFSTR("Retry")),
                 L(CFSTR("Go Back")), false, false,
                 [c](long code) { c->alertCallback(code == NSAlertDefaultReturn ? 1 : 0); });
}

} // namespace

const NSClass& ConfiguratorSheets::classObject() {
    // "retry" must match the selector that sync passes to the delayed call.
    static const NSClass c = NSClass::make<ConfiguratorSheets, NSObject>("STKConfiguratorSheets")
                                 .method<&ConfiguratorSheets::retry>("retry");
    return c;
}

// ---- the classes by name ----
#define STK_PANE_CLASS(Cls)                                                                                  \
    const NSClass& Cls::classObject() {                                                                      \
        static const NSClass c = NSClass::make<Cls, STKWiFiHandler>(#Cls);                                   \
        return c;                                                                                            \
    }
// The macro registers each class under its own C++ name with STKWiFiHandler as its superclass, so
// renaming a class also changes the name it is found by.
STK_PANE_CLASS(STKSetupLoadWiFiInterface)
STK_PANE_CLASS(STKDeviceWirelessSettingsInterface)
STK_PANE_CLASS(STKWirelessSettingsInterface)
STK_PANE_CLASS(ChooseWiFiNwPluginInterface)
STK_PANE_CLASS(NetworkSecuritySettingPluginInterface)

// The bundle links the panes whole: they register themselves as it loads.
QV_REGISTER_CLASS(STKSetupLoadWiFiInterface);
QV_REGISTER_CLASS(STKDeviceWirelessSettingsInterface);
QV_REGISTER_CLASS(STKWirelessSettingsInterface);
QV_REGISTER_CLASS(ChooseWiFiNwPluginInterface);
QV_REGISTER_CLASS(NetworkSecuritySettingPluginInterface);

namespace {
// Runs while the bundle's static objects are initialised. It hands out pointers to two functions
// that have no external linkage, which is how code elsewhere can reach them.
const bool kJoinViews = [] {
    STKJoinPaneViews views;
    views.configuratorView = &ConfiguratorView;
    views.notFoundSheet = &NotFoundSheet;
    STKSetJoinPaneViews(views);
    return true;
}();
} // namespace

void STKRegisterWiFiPanes() {
    (void)kJoinViews;
    // The initialiser of a local static runs once, even with several threads, so further calls do
    // nothing. A new pane class has to be added here as well as to the two lists above.
    static const bool done = [] {
        QVRegisterClass(STKSetupLoadWiFiInterface::classObject());
        QVRegisterClass(STKDeviceWirelessSettingsInterface::classObject());
        QVRegisterClass(STKWirelessSettingsInterface::classObject());
        QVRegisterClass(ChooseWiFiNwPluginInterface::classObject());
        QVRegisterClass(NetworkSecuritySettingPluginInterface::classObject());
        return true;
    }();
    (void)done;
}
