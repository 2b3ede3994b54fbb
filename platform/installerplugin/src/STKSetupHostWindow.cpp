// The setup host's window and its script.

#include <installerplugin/STKSetupHostWindow.h>

#include <appkit/NSAlert.h>
#include <appkit/NSApplication.h>
#include <appkit/NSButton.h>
#include <appkit/NSControls.h>
#include <appkit/NSTextView.h>
#include <appkit/NSWindow.h>
#include <appkit/QVScreenshot.h>

#include <corefoundation/CFRedaction.h>

#include <QApplication>
#include <QLineEdit>
#include <QCursor>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>
#include <QtCore/Qt>

#include <foundation/NSRunLoop.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <sstream>

namespace {

using qv::cf::UTF8;

// Lines of a text kept on one line of the script's answer.
std::string OneLine(const std::string& s) {
    // Only the newline is replaced, by the two characters backslash and n: a text of "a", newline,
    // "b" comes out as the four characters a\nb.
    std::string out;
    for (char c : s) {
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return out;
}

// The texts a view shows: its fields', buttons' and text views' strings, in order.
void CollectText(NSView* view, std::string& out) {
    // A hidden view ends the walk for its whole subtree, so a shown label inside a hidden box is
    // left out too.
    if (view == nullptr || view->isHidden()) {
        return;
    }
    std::string s;
    if (auto* field = dynamic_cast<NSControl*>(view)) {
        s = UTF8(field->stringValue());
    } else if (auto* text = dynamic_cast<NSTextView*>(view)) {
        s = UTF8(text->string());
    }
    if (!s.empty()) {
        // The separator depends on what out already holds, so a caller that passes in a text gets
        // " | " before the first string found here. The wait-for command appends a sheet's texts
        // to the page's description in this way.
        out += (out.empty() ? "" : " | ") + OneLine(s);
    }
    for (const auto& sub : view->subviews()) {
        CollectText(sub.get(), out);
    }
}

// A model value on one line: texts as they are, numbers, true and false, {key = value; ...} and
// (a, b); the secrets of containers masked first.
std::string Compact(CFTypeRef v, int depth = 0) {
    // The model command relies on this for a key the model does not have.
    if (v == nullptr) {
        return "(none)";
    }
    CFTypeID t = CFGetTypeID(v);
    if (t == CFBooleanGetTypeID()) {
        return CFBooleanGetValue(static_cast<CFBooleanRef>(v)) ? "true" : "false";
    }
    // Numbers go through a double and the stream's default six significant digits: 3 prints as 3,
    // 0.5 as 0.5 and 1234567 as 1.23457e+06.
    if (t == CFNumberGetTypeID()) {
        double d = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberDoubleType, &d);
        std::ostringstream n;
        n << d;
        return n.str();
    }
    if (t == CFStringGetTypeID()) {
        return OneLine(UTF8(static_cast<CFStringRef>(v)));
    }
    // Stops the recursion in deeply nested containers. The plain values are handled above, so at
    // depth 17 a string is still written, while a dictionary or an array becomes "...".
    if (depth > 16) {
        return "...";
    }
    if (t == CFDictionaryGetTypeID()) {
        auto d = static_cast<CFDictionaryRef>(v);
        CFIndex n = CFDictionaryGetCount(d);
        // CFDictionaryGetKeysAndValues fills both arrays without being told their size, so they
        // must have room for the full count. The entries come in the dictionary's own order, which
        // is not sorted.
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        std::string out = "{";
        for (CFIndex i = 0; i < n; ++i) {
            out += (i ? "; " : "") + Compact(keys[i], depth + 1) + " = " + Compact(values[i], depth + 1);
        }
        return out + "}";
    }
    if (t == CFArrayGetTypeID()) {
        auto a = static_cast<CFArrayRef>(v);
        std::string out = "(";
        for (CFIndex i = 0; i < CFArrayGetCount(a); ++i) {
            out += (i ? ", " : "") + Compact(CFArrayGetValueAtIndex(a, i), depth + 1);
        }
        return out + ")";
    }
    // Other types, such as CFData or CFDate, show only this placeholder.
    return "(a value)";
}

// The buttons of that title in a view tree.
void FindButtons(NSView* view, CFStringRef title, std::vector<NSButton*>& out) {
    // Unlike the other searches here, this one also goes into hidden views. The click command can
    // therefore tell a button that is hidden from one that does not exist.
    if (view == nullptr) {
        return;
    }
    // CFEqual must not be given null, so both titles are tested first; a null title matches no
    // button.
    if (auto* b = dynamic_cast<NSButton*>(view); b && title && b->title() && CFEqual(b->title(), title)) {
        out.push_back(b);
    }
    for (const auto& sub : view->subviews()) {
        FindButtons(sub.get(), title, out);
    }
}

// The radio buttons and check boxes of a view tree that are shown, in order.
void FindChoices(NSView* view, std::vector<NSButton*>& out) {
    if (view == nullptr || view->isHidden()) {
        return;
    }
    if (auto* b = dynamic_cast<NSButton*>(view);
        b && (b->buttonType() == NSRadioButton || b->buttonType() == NSSwitchButton)) {
        out.push_back(b);
    }
    for (const auto& sub : view->subviews()) {
        FindChoices(sub.get(), out);
    }
}

// The editable text fields of a view tree that are shown, in order.
void FindFields(NSView* view, std::vector<NSTextField*>& out) {
    if (view == nullptr || view->isHidden()) {
        return;
    }
    // Labels are text fields as well, with editing turned off, so isEditable is what keeps them
    // out of the numbering.
    if (auto* f = dynamic_cast<NSTextField*>(view); f && f->isEditable()) {
        out.push_back(f);
    }
    for (const auto& sub : view->subviews()) {
        FindFields(sub.get(), out);
    }
}

// A view hidden itself or by a superview up to top.
bool IsHiddenInTree(NSView* view, NSView* top) {
    // The top view itself is tested before the walk stops, but nothing above it is. If top is not
    // among the superviews, the walk goes on to the root.
    for (NSView* v = view; v != nullptr; v = v->superview()) {
        if (v->isHidden()) {
            return true;
        }
        if (v == top) {
            break;
        }
    }
    return false;
}

// The string is autoreleased: callers must not release it, and must retain it to keep it beyond
// the current pool.
CFStringRef Text(const char* s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8)));
}

// The content size from which initWithModel works out its frames. The title fields start at x 20,
// so with their width of 674 they end at 694 and leave 66 free on the right.
constexpr double kWidth = 760, kHeight = 480;
// The title fields reach to the right edge of the area where a page may put a picture.
constexpr double kTitleWidth = 674;

} // namespace

// The host's title fields: tag 0 the inner pane's title, tag 1 its subtitle. Pages find them by their
// class name to make room beside them.
class STKTitleField : public NSTextField {
    QV_OBJECT_CLASS(STKTitleField)
};

const NSClass& STKTitleField::classObject() {
    static const NSClass c = NSClass::make<STKTitleField, NSTextField>("STKTitleField");
    return c;
}

// The host the plug-ins talk to: the flow, which tells the window when the page changed and does
// for the plug-ins what needs the window.
class STKSetupHostWindow::Flow : public STKPluginFlow {
public:
    // The owner is a plain back pointer. The window object deletes this flow in its destructor, so
    // the owner is there for as long as the flow is.
    Flow(STKSetupHostWindow* owner, CFMutableDictionaryRef model, const std::vector<std::string>& folders,
         STKHostApplication application)
        : STKPluginFlow(model, folders, application), owner_(owner) {}
    void pluginPageDidChange(STKBasePlugin* plugin) override {
        // The base class goes first in each of these overrides, because refresh and
        // afterPluginMove read the flow's state and must find it already changed.
        STKPluginFlow::pluginPageDidChange(plugin);
        owner_->refresh();
    }
    // A plug-in may move on its own (from a timer or a sheet's end): the window follows, and ends
    // when the flow is done.
    void pluginGotoNext(STKBasePlugin* plugin) override {
        STKPluginFlow::pluginGotoNext(plugin);
        owner_->afterPluginMove();
    }
    void pluginGotoPrevious(STKBasePlugin* plugin) override {
        STKPluginFlow::pluginGotoPrevious(plugin);
        owner_->afterPluginMove();
    }
    void pluginLoadNamed(STKBasePlugin* plugin, CFStringRef bundleFileName) override {
        STKPluginFlow::pluginLoadNamed(plugin, bundleFileName);
        owner_->afterPluginMove();
    }
    // Null until the window exists: initWithModel registers this host before it creates the
    // window.
    id mainWindow() override { return owner_->window_ ? NSId(owner_->window_) : nullptr; }
    void setWindowCloseButtonEnabled(bool enabled) override {
        if (NSWindow* w = owner_->window_) {
            // Only the closable bit is changed and the rest of the style stays. The Ctrl+Q
            // shortcut calls showQuitSheet directly and does not depend on this bit.
            NSWindowStyleMask style = w->styleMask();
            w->setStyleMask(enabled ? (style | NSClosableWindowMask)
                                    : (style & ~NSWindowStyleMask(NSClosableWindowMask)));
        }
    }
    void quitApplication() override {
        STKPluginFlow::quitApplication();
        owner_->afterPluginMove();
    }
    void showWaitCursor(bool shown) override {
        // Qt keeps override cursors on a stack. The flag allows one push at a time, so two calls
        // with true followed by one with false still bring the normal cursor back.
        if (shown && !waitCursor_) {
            QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        } else if (!shown && waitCursor_) {
            QApplication::restoreOverrideCursor();
        }
        waitCursor_ = shown;
    }
    void flushMouseAndKeyEvents() override {
        // A null receiver means the posted events of all objects. Only these four types are
        // dropped; timers, paints and other events stay queued.
        QCoreApplication::removePostedEvents(nullptr, QEvent::MouseButtonPress);
        QCoreApplication::removePostedEvents(nullptr, QEvent::MouseButtonRelease);
        QCoreApplication::removePostedEvents(nullptr, QEvent::KeyPress);
        QCoreApplication::removePostedEvents(nullptr, QEvent::KeyRelease);
    }
    // The bundle names given to initWithModel, kept here until start hands them to the flow.
    std::vector<std::string> names;

private:
    STKSetupHostWindow* owner_;
    bool waitCursor_ = false;
};

const NSClass& STKSetupHostWindow::classObject() {
    // Buttons, timers and the alert reach these methods by selector name, so the strings must
    // match those given to QV_SEL further down.
    static const NSClass c =
        NSClass::make<STKSetupHostWindow, NSObject>("STKSetupHostWindow")
            .method<&STKSetupHostWindow::buttonPressed>("buttonPressed:")
            .method<&STKSetupHostWindow::windowShouldClose>("windowShouldClose:")
            .method<&STKSetupHostWindow::quitSheetDidEnd>("quitSheetDidEnd:returnCode:contextInfo:")
            .method<&STKSetupHostWindow::retryQuit>("retryQuit:");
    return c;
}

STKSetupHostWindow::STKSetupHostWindow() = default;

STKSetupHostWindow::~STKSetupHostWindow() {
    // The plug-ins go before the window their views live in.
    if (STKPluginHost::processHost() == flow_) {
        // Done only while this flow is still the registered host, so that a host registered later
        // is not removed by mistake.
        STKPluginHost::setProcessHost(nullptr);
    }
    delete flow_;
    if (window_ != nullptr) {
        // Someone else may still hold the window after the release below, so it must not keep a
        // delegate that is about to be destroyed.
        window_->setDelegate(nullptr);
        window_->orderOut(nullptr);
        window_->release();
    }
}

CFStringRef STKSetupHostWindow::titleForApplication(STKHostApplication application) {
    switch (application) {
    case STKHostApplication::installer:
        return CFSTR("Installer");
    case STKHostApplication::firmwareUpdater:
        return CFSTR("Firmware Updater");
    case STKHostApplication::setupAssistant:
        return CFSTR("Setup Assistant");
    case STKHostApplication::other:
        // Leaves the switch for the general title below. With no default label, a compiler can
        // warn when a new enumerator is not handled.
        break;
    }
    return CFSTR("Setup");
}

// Builds the flow, the window and its controls, but starts no plug-in; that is left to start,
// which must be called afterwards.
STKSetupHostWindow* STKSetupHostWindow::initWithModel(CFMutableDictionaryRef model,
                                                      const std::vector<std::string>& pluginFolders,
                                                      const std::vector<std::string>& bundles,
                                                      STKHostApplication application) {
    // Qt widgets can only be created once the application object exists, so it is asked for before
    // the window.
    NSApplication::sharedApplication();
    flow_ = new Flow(this, model, pluginFolders, application);
    flow_->names = bundles;
    // The framework's class methods (STKUtilities, Log) ask this host.
    STKPluginHost::setProcessHost(flow_);

    // This object owns the window from alloc on and releases it in the destructor.
    window_ = NSWindow::alloc()->initWithContentRect(NSMakeRect(200, 200, kWidth, kHeight),
                                                     NSTitledWindowMask | NSClosableWindowMask,
                                                     NSBackingStoreBuffered, false);
    window_->setTitle(titleForApplication(application));
    window_->setDelegate(NSId(this));
    NSView* content = window_->contentView();

    // The autorelease balances the alloc, and the superview keeps the field alive once it is
    // added. The other controls below are handled the same way. The origin is at the bottom left:
    // the title spans y 436 to 462, the subtitle 410 to 432.
    title_ =
        NSAutorelease(STKTitleField::alloc()->initWithFrame(NSMakeRect(20, kHeight - 44, kTitleWidth, 26)));
    title_->setTag(0);
    title_->setEditable(false);
    title_->setBezeled(false);
    title_->setBold(true);
    content->addSubview(title_);
    subtitle_ =
        NSAutorelease(STKTitleField::alloc()->initWithFrame(NSMakeRect(20, kHeight - 70, kTitleWidth, 22)));
    subtitle_->setTag(1);
    subtitle_->setEditable(false);
    subtitle_->setBezeled(false);
    content->addSubview(subtitle_);

    // Spans y 60 to 400, between the button row, which ends at 46, and the subtitle, which begins
    // at 410.
    contentArea_ =
        NSAutorelease(NSView::alloc()->initWithFrame(NSMakeRect(20, 60, kWidth - 40, kHeight - 140)));
    content->addSubview(contentArea_);
    // Fills the content area and is used when a plug-in gives a string instead of a view. Its
    // frame is relative to that area, hence the origin 0, 0.
    contentText_ =
        NSAutorelease(NSTextField::alloc()->initWithFrame(NSMakeRect(0, 0, kWidth - 40, kHeight - 140)));
    contentText_->setEditable(false);
    contentText_->setBezeled(false);
    contentArea_->addSubview(contentText_);

    // Continue on the right, then Go Back and button 3; More Info on the left.
    const double x[4] = {kWidth - 130, kWidth - 250, kWidth - 370, 20};
    // With a width of 760 the buttons start at x 630, 510, 390 and 20. Each is 110 wide, which
    // leaves gaps of 10 between the three on the right.
    for (int i = 0; i < 4; ++i) {
        NSButton* b = NSAutorelease(NSButton::alloc()->initWithFrame(NSMakeRect(x[i], 16, 110, 30)));
        // The tag is the button number the flow and the plug-ins use, 1 to 4, while the array
        // index is one less. buttonPressed passes the tag straight on to the flow.
        b->setTag(i + 1);
        b->setTarget(NSId(this));
        b->setAction(QV_SEL("buttonPressed:"));
        b->setTitle(CFSTR(""));
        content->addSubview(b);
        buttons_[i] = b;
    }
    // Return presses Continue.
    buttons_[0]->setKeyEquivalent(CFSTR("\r"));
    // Quitting the host (Ctrl+Q) asks first, as the close box does.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window_->widget());
    QObject::connect(quit, &QShortcut::activated, [this] { showQuitSheet(); });
    return this;
}

bool STKSetupHostWindow::start() {
    // Lets finished tell a flow that has not begun from one that has run out of plug-ins, as
    // current is null in both cases.
    started_ = true;
    // On screen first: a plug-in passed without a page may put a sheet on the window at once.
    window_->makeKeyAndOrderFront(nullptr);
    // No plug-in is current before the flow starts, so this clears the titles and hides the four
    // buttons until the first page is there.
    refresh();
    bool shown = flow_->start(flow_->names);
    refresh();
    return shown;
}

bool STKSetupHostWindow::finished() const {
    // Either the flow says it is done, or it was started and has no current plug-in.
    return flow_->finished() || (started_ && flow_->current() == nullptr);
}

void STKSetupHostWindow::refresh() {
    // Copies the current plug-in's state into the window. It can be called at any time and as
    // often as needed, since it reads everything anew and replaces the content view only when that
    // has changed.
    STKBasePlugin* plugin = flow_ ? flow_->current() : nullptr;
    if (window_ == nullptr) {
        return;
    }
    title_->setStringValue(plugin ? plugin->innerPaneTitle() : CFSTR(""));
    // A plug-in may have no inner pane title; the field then gets an empty string, so that code
    // reading it back does not meet null.
    if (title_->stringValue() == nullptr) {
        title_->setStringValue(CFSTR(""));
    }
    subtitle_->setStringValue(plugin && plugin->innerPaneSubTitle() ? plugin->innerPaneSubTitle()
                                                                    : CFSTR(""));
    id view = plugin ? plugin->contentView() : nullptr;
    // Compared by identity: a page that returns the same view keeps it in place, and is not taken
    // out and put back at each refresh.
    if (view != shownView_.get()) {
        if (auto* old = NSObjectCast<NSView>(shownView_.get())) {
            old->removeFromSuperview();
        }
        shownView_ = view;
        // The content may be a view or a string. For a string this cast gives null, so no subview
        // is added and contentText_ is shown with the string in it.
        auto* nsview = NSObjectCast<NSView>(view);
        if (nsview != nullptr) {
            nsview->setFrameOrigin(NSMakePoint(0, 0));
            contentArea_->addSubview(nsview);
        }
        contentText_->setHidden(nsview != nullptr);
        contentText_->setStringValue(
            view && CFGetTypeID(view) == CFStringGetTypeID() ? static_cast<CFStringRef>(view) : CFSTR(""));
    }
    // The host's own titles until the plug-in gives its own; button 3 has none.
    const CFStringRef defaults[4] = {CFSTR("Continue"), CFSTR("Go Back"), nullptr, CFSTR("More Info")};
    for (int i = 0; i < 4; ++i) {
        NSButton* b = buttons_[i];
        // The plug-in's title wins over the default. Button 3 has no default, so without a title
        // from the plug-in t is null and the button is hidden below, whatever isButtonHidden says.
        CFStringRef t = plugin && plugin->buttonTitle(i + 1) ? plugin->buttonTitle(i + 1) : defaults[i];
        b->setTitle(t ? t : CFSTR(""));
        b->setEnabled(plugin && plugin->isButtonEnabled(i + 1));
        b->setHidden(plugin == nullptr || plugin->isButtonHidden(i + 1) || t == nullptr);
    }
}

void STKSetupHostWindow::afterPluginMove() {
    refresh();
    endIfFinished();
}

// Stopping the application makes its run loop return; the window and the flow stay until this
// object is destroyed.
void STKSetupHostWindow::endIfFinished() {
    if (finished()) {
        NSApplication::sharedApplication()->stop(nullptr);
    }
}

void STKSetupHostWindow::buttonPressed(id sender) {
    auto* b = NSObjectCast<NSButton>(sender);
    // While the host's quit sheet is up, the page's buttons do nothing, so the flow cannot move
    // underneath the question.
    if (b == nullptr || sheet_ != nullptr) {
        return;
    }
    int n = static_cast<int>(b->tag());
    SInt32 result = flow_->press(n);
    // Kept for the press command, which prints it after the click.
    lastPress_ = std::to_string(result);
    refresh();
    if (finished()) {
        NSApplication::sharedApplication()->stop(nullptr);
    }
}

id STKSetupHostWindow::windowShouldClose(id) {
    showQuitSheet();
    // The window never closes by itself here. The end comes from the flow, through endIfFinished,
    // once the quit question is settled.
    return kCFBooleanFalse;
}

void STKSetupHostWindow::showQuitSheet() {
    // A sheet put up by a plug-in blocks the question as well, because a window carries one sheet
    // at a time.
    if (sheet_ != nullptr || window_->attachedSheet() != nullptr) {
        return;
    }
    bool needsSheet = false;
    CFDictionaryRef texts = flow_->showQuitSheet(&needsSheet);
    if (!needsSheet) {
        // The plug-in wants no sheet: the host ends as after Quit, once the plug-in can end.
        if (flow_->quitPending()) {
            // A single shot after 0.2 seconds. retryQuit sets the next one itself while the quit
            // is still pending.
            NSTimer::scheduledTimerWithTimeInterval(0.2, NSId(this), QV_SEL("retryQuit:"), nullptr, false);
        }
        refresh();
        endIfFinished();
        return;
    }
    // Each text falls back on its own: a missing dictionary, a missing key or a value that is not
    // a string gives the host's wording for that text only.
    auto get = [texts](CFStringRef key, const char* otherwise) {
        id v = texts ? CFDictionaryGetValue(texts, key) : nullptr;
        return v && CFGetTypeID(v) == CFStringGetTypeID() ? static_cast<CFStringRef>(v) : Text(otherwise);
    };
    // There is no third button, so buttons()[0] is the one that keeps the setup and buttons()[1]
    // the one that quits. The answer command relies on this order.
    NSAlert* alert = NSAlert::alertWithMessageText(
        get(kSTKQuitSheetTitle, "Do you want to quit the setup?"), get(kSTKQuitSheetDefaultButton, "Cancel"),
        get(kSTKQuitSheetAlternateButton, "Quit"), nullptr, get(kSTKQuitSheetDescription, ""));
    alert->setAlertStyle(NSWarningAlertStyle);
    // Escape must not quit: Return (and a click) answer the default button, Cancel.
    if (alert->buttons().size() > 1) {
        alert->buttons()[1]->setKeyEquivalent(CFSTR(""));
    }
    sheet_ = alert;
    // The alert comes autoreleased, but must live until the user answers; quitSheetDidEnd releases
    // it.
    sheet_->retain();
    sheet_->beginSheetModalForWindow(window_, NSId(this), QV_SEL("quitSheetDidEnd:returnCode:contextInfo:"),
                                     nullptr);
}

void STKSetupHostWindow::quitSheetDidEnd(id, id returnCode, id) {
    long code = 0;
    // The code arrives boxed as a CFNumber, because the registered method takes objects.
    if (returnCode != nullptr && CFGetTypeID(returnCode) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(returnCode), kCFNumberLongType, &code);
    }
    lastSheetCode_ = code;
    NSAlert* alert = sheet_;
    // Cleared before the flow is told, since buttonPressed and showQuitSheet take a set sheet_ as
    // a question still open. The local pointer keeps the alert for the release below.
    sheet_ = nullptr;
    // The default button (the plug-in's "Cancel") keeps the flow.
    flow_->endQuitSheet(code == NSAlertDefaultReturn);
    NSRelease(alert);
    if (flow_->quitPending()) {
        // The plug-in cannot end yet (work of it runs): asked again until it can.
        NSTimer::scheduledTimerWithTimeInterval(0.2, NSId(this), QV_SEL("retryQuit:"), nullptr, false);
    }
    refresh();
    endIfFinished();
}

void STKSetupHostWindow::retryQuit(id) {
    flow_->retryQuit();
    // Runs as a chain of single timers: each try that leaves the quit pending plans the next, and
    // the first that does not ends the chain.
    if (flow_->quitPending()) {
        NSTimer::scheduledTimerWithTimeInterval(0.2, NSId(this), QV_SEL("retryQuit:"), nullptr, false);
    }
    refresh();
    endIfFinished();
}

// One labelled line for each part of the page. The wait-for command searches this text, so a
// change of format also changes what scripts can wait for.
std::string STKSetupHostWindow::describePage() const {
    std::ostringstream out;
    STKBasePlugin* plugin = flow_->current();
    out << "plugin: " << (plugin ? flow_->currentName() : "(none)") << "\n";
    out << "title: " << OneLine(UTF8(title_->stringValue())) << "\n";
    out << "subtitle: " << OneLine(UTF8(subtitle_->stringValue())) << "\n";
    std::string text;
    CollectText(contentArea_, text);
    out << "content: " << text << "\n";
    // Hidden buttons are listed too, with their state, whereas hidden views are left out of the
    // content line.
    for (int i = 0; i < 4; ++i) {
        NSButton* b = buttons_[i];
        out << "button" << i + 1 << ": \"" << UTF8(b->title()) << "\" "
            << (b->isEnabled() ? "enabled" : "disabled") << " " << (b->isHidden() ? "hidden" : "shown")
            << "\n";
    }
    return out.str();
}

// Carries out one script line and writes its answer to out. The result only says whether the
// command is known: a click on a missing button still returns true.
bool STKSetupHostWindow::runCommand(const std::string& line, std::ostream& out) {
    std::istringstream in(line);
    std::string command, arg;
    in >> command;
    // All the rest of the line is one argument, with its inner spaces kept: "click Try Again"
    // looks for the title "Try Again".
    std::getline(in >> std::ws, arg);
    if (command.empty() || command[0] == '#') {
        return true;
    }
    bool known = true;
    if (command == "show") {
        out << describePage();
    } else if (command == "press") {
        int n = atoi(arg.c_str());
        // Stays when no press reaches the flow, for instance with a number outside 1 to 4 or while
        // the quit sheet is up. Text that is not a number becomes 0 and fails the range test.
        lastPress_ = "not sent";
        if (n >= 1 && n <= 4 && !finished()) {
            buttons_[n - 1]->performClick(nullptr);
        }
        out << "press " << n << " -> " << lastPress_ << "\n";
    } else if (command == "key") {
        NSWindow* target = window_->attachedSheet() ? window_->attachedSheet() : window_;
        // Any argument other than "escape" sends Return.
        bool taken = target->handleKey(arg == "escape" ? Qt::Key_Escape : Qt::Key_Return);
        out << "key " << arg << " -> " << (taken ? "taken" : "not taken") << "\n";
    } else if (command == "quit") {
        // Takes the same way as a click on the close box, through windowShouldClose, so sheet_
        // tells afterwards whether the question was put up.
        window_->performClose(nullptr);
        if (sheet_ != nullptr) {
            std::string buttons;
            for (const auto& b : sheet_->buttons()) {
                buttons += " | " + UTF8(b->title());
            }
            out << "sheet: " << OneLine(UTF8(sheet_->messageText())) << " | "
                << OneLine(UTF8(sheet_->informativeText())) << buttons << "\n";
        } else {
            out << "sheet: none\n";
        }
    } else if (command == "answer") {
        // A marker for "nothing answered"; quitSheetDidEnd overwrites it when the click below ends
        // the sheet.
        lastSheetCode_ = -2;
        if (sheet_ != nullptr) {
            // The default button is the first, the alternate the second.
            size_t which = arg == "quit" ? 1 : 0;
            if (which < sheet_->buttons().size()) {
                // Held by a reference, because the click can end the sheet and release the alert
                // the button belongs to.
                NSRef<NSButton*> b = sheet_->buttons()[which];
                b->performClick(nullptr);
            }
        }
        out << "answer " << arg << " -> "
            << (lastSheetCode_ == -2 ? std::string("no sheet") : std::to_string(lastSheetCode_)) << "\n";
    } else if (command == "sheet") {
        // Any sheet on the window counts here, a plug-in's as well, while quit and answer look
        // only at the host's own.
        NSWindow* sheet = window_->attachedSheet();
        if (sheet == nullptr) {
            out << "sheet: none\n";
        } else {
            std::string text;
            CollectText(sheet->contentView(), text);
            out << "sheet: " << text << "\n";
        }
    } else if (command == "click") {
        // The sheet's buttons while one hangs on the window, else the page's.
        NSWindow* sheet = window_->attachedSheet();
        // The content area does not contain the host's four buttons; those are reached with press.
        NSView* where = sheet ? sheet->contentView() : contentArea_;
        CFStringRef title = CFStringCreateWithCString(nullptr, arg.c_str(), kCFStringEncodingUTF8);
        std::vector<NSButton*> found;
        FindButtons(where, title, found);
        if (title != nullptr) {
            CFRelease(title);
        }
        std::string answer = "no such button";
        if (!found.empty()) {
            // When several buttons share the title, the first in tree order is taken. A hidden one
            // is answered with "disabled" too.
            NSRef<NSButton*> b = found.front();
            if (b->isEnabled() && !IsHiddenInTree(b, where)) {
                b->performClick(nullptr);
                answer = "done";
            } else {
                answer = "disabled";
            }
        }
        out << "click " << arg << " -> " << answer << "\n";
    } else if (command == "controls") {
        std::vector<NSButton*> choices;
        FindChoices(contentArea_, choices);
        for (NSButton* b : choices) {
            out << "control: " << (b->state() == NSOnState ? "(*) " : "( ) ") << UTF8(b->title())
                << (b->isEnabled() ? "" : ", disabled") << "\n";
        }
    } else if (command == "fields") {
        // The page's editable fields: a secure field's text is not shown.
        std::vector<NSTextField*> fields;
        // The numbers printed here are the ones type expects: both commands use the same search,
        // which skips hidden and read-only fields.
        FindFields(contentArea_, fields);
        for (size_t i = 0; i < fields.size(); ++i) {
            NSTextField* f = fields[i];
            out << "field " << i + 1 << ": "
                << (f->isSecure() ? std::string(CFStringGetLength(f->stringValue()) > 0 ? "(secret)" : "")
                                  : "\"" + UTF8(f->stringValue()) + "\"")
                << (f->isEnabled() ? "" : ", disabled") << "\n";
        }
    } else if (command == "type") {
        // "type N TEXT": the text typed into the page's Nth editable field, as a person types it.
        std::istringstream words(arg);
        size_t n = 0;
        words >> n;
        std::string text;
        // For "type 2 my name" n is 2 and the text "my name". With nothing after the number the
        // text is empty, which clears the field.
        std::getline(words >> std::ws, text);
        std::vector<NSTextField*> fields;
        FindFields(contentArea_, fields);
        std::string answer = "no such field";
        if (n >= 1 && n <= fields.size()) {
            NSRef<NSTextField*> f = fields[n - 1];
            if (!f->isEnabled()) {
                answer = "disabled";
            } else {
                QString typed = QString::fromStdString(text);
                // QLineEdit's setText does not emit textEdited, the signal for a user's typing, so
                // textTyped and editingEnded are called explicitly to tell the field about the
                // input and its end.
                if (auto* edit = qobject_cast<QLineEdit*>(f->widget())) {
                    edit->setText(typed);
                }
                f->textTyped(typed);
                f->editingEnded();
                answer = "done";
            }
        }
        out << "type " << n << " -> " << answer << "\n";
    } else if (command == "steps") {
        std::string list;
        for (const std::string& name : flow_->steps()) {
            list += (list.empty() ? "" : ", ") + name;
        }
        out << "steps: " << list << "\n";
    } else if (command == "calls") {
        const auto& calls = flow_->calls();
        // The position is kept between commands, so each call prints only what is new: after five
        // reported entries and two more logged, the next prints two.
        for (; callsReported_ < calls.size(); ++callsReported_) {
            out << calls[callsReported_] << "\n";
        }
    } else if (command == "model") {
        // Written with its secrets masked: a model holds keys and passwords.
        CFStringRef key = CFStringCreateWithCString(nullptr, arg.c_str(), kCFStringEncodingUTF8);
        // The key is looked up at the top level of the model only. The value is borrowed, while
        // the masked copy made from it is owned and released below.
        id value = key ? CFDictionaryGetValue(flow_->model(), key) : nullptr;
        CFTypeRef safe = value ? CFRedactionCopyValue(value) : nullptr;
        // An entry whose own key names a secret is masked whole.
        out << "model " << arg << " = "
            << (value && key && CFRedactionIsSecretKey(key) ? std::string(kCFRedactionMask) : Compact(safe))
            << "\n";
        if (safe != nullptr) {
            CFRelease(safe);
        }
        if (key != nullptr) {
            CFRelease(key);
        }
    } else if (command == "wait") {
        // Runs the main loop until the step, a sheet or the end is there, or the seconds are up.
        std::istringstream words(arg);
        std::string what;
        // Stays when the line has no second word: "wait sheet" waits up to 60 seconds, "wait sheet
        // 5" up to 5.
        double seconds = 60;
        words >> what >> seconds;
        auto start = std::chrono::steady_clock::now();
        // "finished" and "sheet" are reserved words; anything else is compared with the current
        // plug-in's name.
        auto reached = [&] {
            return what == "finished" ? finished()
                   : what == "sheet"  ? window_->attachedSheet() != nullptr
                                      : !finished() && flow_->currentName() == what;
        };
        while (!reached() &&
               std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
            // Short turns of the loop let timers and plug-in work go on, while the condition is
            // checked again at least about every 10 ms if nothing blocks.
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
        }
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", took);
        out << "wait " << what << " -> "
            << (reached() ? "reached after " + std::string(text) + " s" : std::string("timed out")) << "\n";
    } else if (command == "wait-for") {
        // Looks for the argument anywhere in the page's description, so a script can wait for a
        // button's state with a text such as button1: "Install" enabled.
        auto shown = [&] {
            std::string text = describePage();
            if (NSWindow* sheet = window_->attachedSheet()) {
                CollectText(sheet->contentView(), text);
            }
            return text.find(arg) != std::string::npos;
        };
        // The limit is fixed at 60 seconds, because the whole argument is the text to look for.
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!shown() && std::chrono::steady_clock::now() < limit) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
        }
        out << "wait-for " << arg << " -> " << (shown() ? "seen" : "not seen") << "\n";
    } else if (command == "screenshot") {
        bool ok = QVWriteWindowScreenshot(window_, arg);
        if (window_->attachedSheet() != nullptr) {
            std::string sheetPath = arg;
            size_t dot = sheetPath.rfind('.');
            // A sheet is a window of its own and gets its own picture: "page.png" gives
            // "page-sheet.png", and a name without a dot gets "-sheet" at its end.
            sheetPath.insert(dot == std::string::npos ? sheetPath.size() : dot, "-sheet");
            // The call stands before && so that the sheet's picture is attempted even when the
            // window's failed.
            ok = QVWriteWindowScreenshot(window_->attachedSheet(), sheetPath) && ok;
        }
        out << "screenshot " << (ok ? "written" : "failed") << "\n";
    } else {
        out << "unknown command: " << command << "\n";
        known = false;
    }
    // Follows the answer of any command once the flow is over, even an unknown one; blank lines
    // and comments have already returned.
    if (finished()) {
        out << "finished\n";
    }
    return known;
}

// Valid only after initWithModel, which creates the flow, and until this object is destroyed.
STKPluginFlow& STKSetupHostWindow::flow() {
    return *flow_;
}
