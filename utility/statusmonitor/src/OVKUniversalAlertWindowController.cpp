// The status alert window.

#include <statusmonitor/OVKStatusMonitorClasses.h>
#include <statusmonitor/OVKUniversalAlertWindowController.h>

#include <ovkcommon/OVKInfo.h>
#include <ovkcommon/OVKMonitor.h>

#include <appkit/NSApplication.h>
#include <foundation/NSNotificationCenter.h>

namespace {
constexpr double kWidth = 460, kHeight = 300;

// Exact comparison works because placedFrame_ is read back from the window itself, not computed.
bool SameFrame(NSRect a, NSRect b) {
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
           a.size.height == b.size.height;
}
} // namespace

const NSClass& OVKUniversalAlertWindowController::classObject() {
    static const NSClass c = NSClass::make<OVKUniversalAlertWindowController, NSWindowController>(
                                 "OVKUniversalAlertWindowController")
                                 .method<&OVKUniversalAlertWindowController::tableViewSelectionDidChange>(
                                     "tableViewSelectionDidChange:")
                                 .method<&OVKUniversalAlertWindowController::windowDidMove>("windowDidMove:");
    return c;
}
QV_REGISTER_CLASS(OVKUniversalAlertWindowController);

// Messages and explanations start as empty arrays and updateAlert keeps them non-null, so their
// counts can be taken at any time.
OVKUniversalAlertWindowController::OVKUniversalAlertWindowController()
    : messages_(NSRef<CFArrayRef>::adopt(CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks))),
      explanations_(NSRef<CFArrayRef>::adopt(CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks))),
      rows_(NSRef<NSArrayController*>::adopt(NSArrayController::alloc())) {
    // The row controller must accept an empty selection and not choose rows by itself, since
    // updateAlert and show set the selection explicitly.
    rows_->setAvoidsEmptySelection(false);
    rows_->setSelectsInsertedObjects(false);
    rows_->setPreservesSelection(false);
}

OVKUniversalAlertWindowController::~OVKUniversalAlertWindowController() {
    NSRemoveObserver(rows_, this, CFSTR("selectionIndexes"));
    // The loaded test matters because window() would otherwise create the window just to tear it
    // down. Clearing the delegate keeps later window events from reaching a destroyed controller.
    if (NSWindow* w = isWindowLoaded() ? window() : nullptr) {
        w->setDelegate(nullptr);
        w->orderOut(nullptr);
    }
    if (userAttentionRequest_ != 0) {
        NSApp->cancelUserAttentionRequest(userAttentionRequest_);
    }
}

OVKUniversalAlertWindowController* OVKUniversalAlertWindowController::initWithConfig(OVKInfo* config) {
    substitutions_ = config ? config->infoNamed(CFSTR("Substitutions")) : nullptr;
    // Called for its effect: it loads the window, so the table and text views exist before
    // updateAlert or show uses them.
    window();
    return this;
}

void OVKUniversalAlertWindowController::setUniversalMonitor(OVKMonitor* monitor) {
    universalMonitor_ = monitor;
}

// The window description "StatusAlert": the list of titles over the explanation.
void OVKUniversalAlertWindowController::loadWindow() {
    NSPanel* panel = NSPanel::alloc();
    panel->initWithContentRect(NSMakeRect(300, 300, kWidth, kHeight),
                               NSTitledWindowMask | NSClosableWindowMask, NSBackingStoreBuffered, false);
    NSView* content = panel->contentView();
    // The origin is at the bottom left. The list spans 150 to 284 and the box 16 to 140, leaving a
    // margin of 16 at the top and bottom and a gap of 10 between them. On resizing the list keeps
    // its height and stays at the top, while the box takes the extra height.
    NSTableView* table =
        NSAutorelease(NSTableView::alloc()->initWithFrame(NSMakeRect(16, 150, kWidth - 32, 134)));
    table->setAutoresizingMask(NSViewWidthSizable | NSViewMinYMargin);
    table->setAllowsEmptySelection(false);
    table->setColumns(
        {{OVKStatusMonitorLocalized(CFSTR("AlertListColumnTitle")), [](id object) -> CFStringRef {
              // Cells accept strings; an absent object or one of another type shows as empty text.
              return object && CFGetTypeID(object) == CFStringGetTypeID() ? static_cast<CFStringRef>(object)
                                                                          : CFSTR("");
          }}});
    // The table shows what rows_ holds, so new messages become visible through reloadRows and not
    // by changing messages_ alone.
    table->bindContent(rows_);
    content->addSubview(table);
    NSBox* box = NSAutorelease(NSBox::alloc()->initWithFrame(NSMakeRect(16, 16, kWidth - 32, 124)));
    box->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    box->setTitle(OVKStatusMonitorLocalized(CFSTR("AlertExplanationTitle")));
    NSTextField* text = NSAutorelease(NSTextField::alloc()->initWithFrame(NSMakeRect(8, 8, kWidth - 56, 88)));
    text->setEditable(false);
    text->setBezeled(false);
    text->setDrawsBackground(false);
    text->setStringValue(CFSTR(""));
    text->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    box->addBoxSubview(text);
    content->addSubview(box);
    errorsTableView_ = table;
    errorsExplanationTextView_ = text;
    panel->setDelegate(NSId(this));
    setWindow(panel);
    // Gives up the reference from alloc; the controller holds the panel since setWindow.
    panel->release();
}

void OVKUniversalAlertWindowController::windowDidLoad() {
    // The explanation can be selected and copied; the window was not moved by the user yet.
    errorsExplanationTextView_->setSelectable(true);
    windowIsMoved_ = false;
    // Registered after loadWindow has stored the views, because the callback writes into the
    // explanation field.
    NSAddObserver(rows_, this, CFSTR("selectionIndexes"), NSKeyValueObservingOptionNew, nullptr);
}

NSInteger OVKUniversalAlertWindowController::numberOfRowsInTableView(NSTableView*) {
    return messages_ ? CFArrayGetCount(messages_) : 0;
}

CFStringRef OVKUniversalAlertWindowController::tableViewObjectValueForTableColumnRow(NSTableView*, id,
                                                                                     NSInteger row) {
    if (row < 0 || row >= numberOfRowsInTableView(nullptr)) {
        return nullptr;
    }
    return static_cast<CFStringRef>(CFArrayGetValueAtIndex(messages_, row));
}

// Turns the unsigned NSNotFound into -1, so callers can test for no selection with a signed
// comparison.
NSInteger OVKUniversalAlertWindowController::selectedRow() const {
    NSUInteger index = rows_->selectionIndex();
    return index == static_cast<NSUInteger>(NSNotFound) ? -1 : static_cast<NSInteger>(index);
}

// Expects a row of 0 or more; a negative one would turn into a huge unsigned index.
void OVKUniversalAlertWindowController::selectRow(NSInteger row) {
    errorsTableView_->rowsChosen({static_cast<NSUInteger>(row)});
}

// The change details aren't needed, since updateExplanation reads the current selection itself.
void OVKUniversalAlertWindowController::observeValueForKeyPath(CFStringRef, id, CFDictionaryRef, void*) {
    tableViewSelectionDidChange(nullptr);
}

void OVKUniversalAlertWindowController::tableViewSelectionDidChange(id) {
    updateExplanation();
}

// Replacing the content may drop the selection, as rows_ is set not to preserve it. Callers
// therefore choose a row again afterwards.
void OVKUniversalAlertWindowController::reloadRows() {
    NSRef<CFMutableArrayRef> content =
        NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    NSInteger n = numberOfRowsInTableView(errorsTableView_);
    for (NSInteger i = 0; i < n; ++i) {
        CFArrayAppendValue(content, tableViewObjectValueForTableColumnRow(errorsTableView_, nullptr, i));
    }
    rows_->setContent(content);
}

// The selection is kept by position, not by title. With row 2 selected, a new list of four
// messages keeps row 2, a list of two goes back to row 0, and an empty list selects nothing.
void OVKUniversalAlertWindowController::updateAlert(CFArrayRef alerts, CFArrayRef explanations) {
    // Has to be read before reloadRows replaces the content.
    NSInteger selected = selectedRow();
    // Passing the stored array itself skips the copy. Any other array is copied, so later changes
    // by the caller don't show through, and null becomes an empty array.
    if (alerts != messages_.get()) {
        messages_ =
            NSRef<CFArrayRef>::adopt(alerts ? CFArrayCreateCopy(nullptr, alerts)
                                            : CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks));
    }
    if (explanations != explanations_.get()) {
        explanations_ = NSRef<CFArrayRef>::adopt(
            explanations ? CFArrayCreateCopy(nullptr, explanations)
                         : CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks));
    }
    reloadRows();
    NSInteger rows = numberOfRowsInTableView(errorsTableView_);
    if (selected < 0 || selected >= rows) {
        rows_->setSelectionIndex(rows > 0 ? 0 : static_cast<NSUInteger>(NSNotFound));
        updateExplanation();
    } else {
        rows_->setSelectionIndex(static_cast<NSUInteger>(selected));
        // Called directly because the explanation text may have changed while the selected index
        // stayed the same, which need not trigger the observer.
        updateExplanation();
    }
}

void OVKUniversalAlertWindowController::updateExplanation() {
    NSInteger row = selectedRow();
    // A title past the end of the explanations shows none.
    CFStringRef explanation = row >= 0 && row < CFArrayGetCount(explanations_)
                                  ? static_cast<CFStringRef>(CFArrayGetValueAtIndex(explanations_, row))
                                  : CFSTR("");
    // A mutable copy is edited so that the stored explanation keeps its placeholders for the next
    // time it is shown.
    NSRef<CFMutableStringRef> text =
        NSRef<CFMutableStringRef>::adopt(CFStringCreateMutableCopy(nullptr, 0, explanation));
    updateSubstitutionsInErrorMessage(text);
    errorsExplanationTextView_->setStringValue(text);
}

// A child named "Ink" stands for "$Ink$". In "Replace $Ink$ now" that is found at 8 with length 5,
// and those five characters give way to the localized text for the child's string value. One
// occurrence is replaced per child, and later children also search the text inserted by earlier
// ones.
void OVKUniversalAlertWindowController::updateSubstitutionsInErrorMessage(CFMutableStringRef message) {
    if (!substitutions_ || message == nullptr) {
        return;
    }
    for (const auto& substitution : substitutions_->children()) {
        NSRef<CFStringRef> placeholder = NSRef<CFStringRef>::adopt(
            CFStringCreateWithFormat(nullptr, nullptr, CFSTR("$%@$"), substitution->name()));
        CFRange at = CFStringFind(message, placeholder, 0);
        if (at.location != kCFNotFound) {
            CFStringReplace(message, at, OVKStatusMonitorLocalized(substitution->stringValue()));
        }
    }
}

void OVKUniversalAlertWindowController::show() {
    reloadRows();
    // Clearing first makes choosing row 0 a real change even if it was selected before, so the
    // observer can refresh the explanation.
    rows_->setSelectionIndexes({});
    rows_->setSelectionIndex(
        numberOfRowsInTableView(errorsTableView_) > 0 ? 0 : static_cast<NSUInteger>(NSNotFound));
    bringWindowToFront();
}

// Beginning a modal session brings the window forward. The session is ended without being run, so
// the call doesn't block the rest of the application.
void OVKUniversalAlertWindowController::bringWindowToFront() {
    NSWindow* w = window();
    NSRect noted = w->frame();
    // Noted before the session begins, since beginning it may move the window. A move reported
    // during that step then can't pass for one by the user.
    bool moved = windowIsMoved_;
    NSModalSession* session = NSApp->beginModalSessionForWindow(w);
    // While this is set, windowDidMove ignores the frames assigned below.
    placing_ = true;
    if (moved && windowIsMoved_) {
        // A place chosen by the user is restored; otherwise the window is centred over the
        // monitor's window.
        w->setFrame(noted, true);
        placedFrame_ = w->frame();
    } else {
        windowIsMoved_ = false;
        setWindowFrame();
    }
    placing_ = false;
    NSApp->endModalSession(session);
    if (userAttentionRequest_ != 0) {
        // The old request is cancelled first, so at most one is outstanding. An identifier of 0
        // means there is none.
        NSApp->cancelUserAttentionRequest(userAttentionRequest_);
    }
    userAttentionRequest_ = NSApp->requestUserAttention(NSCriticalRequest);
}

void OVKUniversalAlertWindowController::setWindowFrame() {
    NSWindow* w = window();
    NSView* monitorView = universalMonitor_ ? universalMonitor_->view() : nullptr;
    NSWindow* over = monitorView ? monitorView->window() : nullptr;
    NSRect mine = w->frame();
    if (over != nullptr) {
        NSRect theirs = over->frame();
        // For a window at x 100 that is 600 wide and an alert 460 wide, this gives 100 + 140 * 0.5
        // = 170. Without a monitor window the alert keeps its present frame.
        mine.origin.x = theirs.origin.x + (theirs.size.width - mine.size.width) * 0.5;
        mine.origin.y = theirs.origin.y + (theirs.size.height - mine.size.height) * 0.5;
    }
    w->setFrame(mine, true);
    // Read back rather than taken from mine, because the window may adjust the frame it is given.
    // windowDidMove compares against the actual result.
    placedFrame_ = w->frame();
}

void OVKUniversalAlertWindowController::windowDidMove(id notification) {
    auto* note = NSObjectCast<NSNotification>(notification);
    NSWindow* w = isWindowLoaded() ? window() : nullptr;
    if (w == nullptr || (note != nullptr && note->object() != NSId(w))) {
        return;
    }
    // Only a move the user made counts, not the frames this controller gives the window.
    if (!placing_ && w->isKeyWindow() && !SameFrame(w->frame(), placedFrame_)) {
        windowIsMoved_ = true;
    }
}

void OVKUniversalAlertWindowController::hide() {
    // Avoids loading a window merely to close it.
    if (isWindowLoaded()) {
        window()->close();
    }
    if (userAttentionRequest_ != 0) {
        NSApp->cancelUserAttentionRequest(userAttentionRequest_);
        // Reset so that neither the destructor nor the next bringWindowToFront cancels the same
        // request again.
        userAttentionRequest_ = 0;
    }
}
