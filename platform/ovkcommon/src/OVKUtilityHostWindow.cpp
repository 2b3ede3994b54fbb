// The utility host's main window and its script.

#include <ovkcommon/OVKConstants.h>
#include <ovkcommon/OVKDeviceImageTool.h>
#include <ovkcommon/OVKUtilityHostWindow.h>

#include <appkit/NSBrowser.h>
#include <appkit/NSMatrix.h>
#include <appkit/NSOutlineView.h>

#include "OVKSupport.h"

#include <appkit/NSApplication.h>
#include <appkit/QVScreenshot.h>
#include <foundation/NSDate.h>
#include <foundation/NSNotificationCenter.h>
#include <foundation/NSRunLoop.h>

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPixmap>
#include <QScreen>
#include <QShortcut>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <sstream>

namespace {

// Shows a window with a device's status monitor and setup tasks, and lets a text script work it.
// initWithDevice loads the plug-ins and builds the views; showWindowAndStart then makes the
// monitor, picks the tasks that apply and starts polling. current_ indexes both shownTasks_ and
// shownTitles_, while sheet_ and pendingTask_ hold a task switch back until the user has decided
// about changes. Loss of the device starts a timer that ends in a reconnect notification. Script
// commands mostly act through the controls, and describe reports the outcome as text.
constexpr double kWidth = 720, kHeight = 520, kMonitorHeight = 104, kBottom = 52;

// Writes a line break as a backslash and an n, so that each item of the script's output stays on
// one line.
std::string OneLine(const std::string& s) {
    std::string out;
    for (char c : s) {
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return out;
}

CFStringRef Text(const std::string& s) {
    return ovk::String(s);
}

// Gathers the text fields below a view, parents before children. A hidden view is left out with
// all it contains. The order sets the numbers used by the type command, and the pointers are good
// only while the views exist.
void CollectFields(NSView* view, std::vector<NSTextField*>& out) {
    if (view == nullptr || view->isHidden()) {
        return;
    }
    if (auto* field = NSObjectCast<NSTextField>(NSId(view))) {
        out.push_back(field);
    }
    for (const auto& sub : view->subviews()) {
        CollectFields(sub.get(), out);
    }
}

// The same walk as CollectFields, but with views of every kind, the starting one included.
void CollectViews(NSView* view, std::vector<NSView*>& out) {
    if (view == nullptr || view->isHidden()) {
        return;
    }
    out.push_back(view);
    for (const auto& sub : view->subviews()) {
        CollectViews(sub.get(), out);
    }
}

// Searches depth first and returns the first hit, the starting view included. Unlike the two
// collectors it also finds hidden views.
template <typename T> T* FirstOf(NSView* view) {
    if (view == nullptr) {
        return nullptr;
    }
    if (auto* hit = NSObjectCast<T>(NSId(view))) {
        return hit;
    }
    for (const auto& sub : view->subviews()) {
        if (T* hit = FirstOf<T>(sub.get())) {
            return hit;
        }
    }
    return nullptr;
}

// The principal class of the bundle at path, loaded through the bundle loader.
const NSClass* LoadPrincipalClass(const std::string& path, std::string* why) {
    // why must not be null in this function; initWithDevice passes a string of its own and copies
    // it out if its caller wants it.
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, Text(path), kCFURLPOSIXPathStyle, true);
    CFBundleRef bundle = url ? CFBundleCreate(nullptr, url) : nullptr;
    if (url != nullptr) {
        CFRelease(url);
    }
    if (bundle == nullptr) {
        *why = "no plug-in bundle at " + path;
        return nullptr;
    }
    CFErrorRef error = nullptr;
    // On failure an error object may come back, which belongs to this code and is released once
    // its text is copied.
    if (!CFBundleLoadExecutableAndReturnError(bundle, &error)) {
        std::string reason = "the plug-in " + path + " cannot be loaded";
        if (error != nullptr) {
            CFStringRef d = CFErrorCopyDescription(error);
            reason += ": " + qv::cf::UTF8(d);
            if (d != nullptr) {
                CFRelease(d);
            }
            CFRelease(error);
        }
        *why = reason;
        return nullptr;
    }
    // Looked up after loading, because the class named here comes from the plug-in's executable. A
    // value that is not a string counts as no class at all.
    CFTypeRef name = CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("NSPrincipalClass"));
    const NSClass* cls = name && CFGetTypeID(name) == CFStringGetTypeID()
                             ? NSClassFromString(static_cast<CFStringRef>(name))
                             : nullptr;
    if (cls == nullptr) {
        *why = "the plug-in " + path + " has no principal class";
    }
    return cls;
}

// Takes the bundle's name entry, or else the last part of the path: "/plugins/Clean.bundle"
// without a name gives "Clean.bundle".
CFStringRef BundleTitle(const std::string& path) {
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, Text(path), kCFURLPOSIXPathStyle, true);
    CFBundleRef bundle = url ? CFBundleCreate(nullptr, url) : nullptr;
    if (url != nullptr) {
        CFRelease(url);
    }
    CFTypeRef name = bundle ? CFBundleGetValueForInfoDictionaryKey(bundle, kCFBundleNameKey) : nullptr;
    if (name != nullptr && CFGetTypeID(name) == CFStringGetTypeID()) {
        return static_cast<CFStringRef>(name);
    }
    size_t slash = path.find_last_of('/');
    return Text(slash == std::string::npos ? path : path.substr(slash + 1));
}

// Waits while the run loop runs, so timers and notifications go on meanwhile.
bool Spin(double seconds) {
    NSRunLoop::currentRunLoop()->runUntilDate(NSDate::dateWithTimeIntervalSinceNow(seconds));
    return true;
}

} // namespace

const NSClass& OVKUtilityHostWindow::classObject() {
    // Controls, timers, notifications and the sheet reach the window by selector, so each selector
    // passed to QV_SEL in this file needs its entry here.
    static const NSClass c =
        NSClass::make<OVKUtilityHostWindow, OVKWindowController>("OVKUtilityHostWindow")
            .method<&OVKUtilityHostWindow::applyPressed>("applyPressed:")
            .method<&OVKUtilityHostWindow::taskChosen>("taskChosen:")
            .method<&OVKUtilityHostWindow::changesSheetDidEnd>("changesSheetDidEnd:returnCode:contextInfo:")
            .method<&OVKUtilityHostWindow::deviceBecameUnreachable>("deviceBecameUnreachable:")
            .method<&OVKUtilityHostWindow::deviceStatusDidChange>("deviceStatusDidChange:")
            .method<&OVKUtilityHostWindow::deviceDidReconnect>("deviceDidReconnect:")
            .method<&OVKUtilityHostWindow::reconnectTimerFired>("reconnectTimerFired:")
            .method<&OVKUtilityHostWindow::refreshTimerFired>("refreshTimerFired:")
            .method<&OVKUtilityHostWindow::windowWillClose>("windowWillClose:");
    return c;
}
QV_REGISTER_CLASS(OVKUtilityHostWindow);

OVKUtilityHostWindow::OVKUtilityHostWindow()
    : taskRows_(NSRef<NSArrayController*>::adopt(NSArrayController::alloc())) {}

OVKUtilityHostWindow::~OVKUtilityHostWindow() {
    // Notifications and timers are cut off first, so that none of them calls into a window already
    // partly taken down.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    if (reconnectTimer_) {
        reconnectTimer_->invalidate();
    }
    if (refreshTimer_) {
        refreshTimer_->invalidate();
    }
    // The task hears of this while its view and its window controller are still in place.
    if (current_ >= 0 && current_ < static_cast<NSInteger>(shownTasks_.size())) {
        shownTasks_[current_]->taskWillResignActive();
    }
    if (monitor_) {
        monitor_->stop();
        if (NSView* v = monitor_->view()) {
            v->removeFromSuperview();
        }
        monitor_ = nullptr;
    }
    // The tasks go before the window their views live in.
    shownTaskView_ = nullptr;
    // Someone else may still hold a task, so its pointer to this window is cleared and not left
    // dangling; OVKTaskController tests it for null.
    for (Task& t : tasks_) {
        t.controller->setWindowController(nullptr);
    }
    tasks_.clear();
    shownTasks_.clear();
    if (window_) {
        // The delegate goes before the window is ordered out, so this object gets no more window
        // callbacks.
        window_->setDelegate(nullptr);
        window_->orderOut(nullptr);
    }
}

OVKUtilityHostWindow* OVKUtilityHostWindow::initWithDevice(NSObject* connection, OVKDevice* device,
                                                           const std::vector<std::string>& pluginPaths,
                                                           std::string* why) {
    // The application object has to exist before any view is made and before NSApp is used.
    NSApplication::sharedApplication();
    connection_ = connection;
    device_ = device;
    // A plug-in that cannot be used is passed over and the others still load. why keeps the last
    // reason only, and the window is returned even then, so a caller has to look at why to learn
    // of a failure.
    for (const std::string& path : pluginPaths) {
        std::string reason;
        const NSClass* cls = LoadPrincipalClass(path, &reason);
        if (cls == nullptr) {
            if (why != nullptr) {
                *why = reason;
            }
            continue;
        }
        if (cls->isSubclassOfClass(&OVKMonitor::classObject())) {
            // The first monitor plug-in is used and later ones are ignored. Only the class is
            // kept, because makeMonitor may have to create the monitor more than once.
            if (monitorClass_ == nullptr) {
                monitorClass_ = cls;
            }
        } else if (cls->isSubclassOfClass(&OVKTaskController::classObject())) {
            auto* task = NSObjectCast<OVKTaskController>(NSId(cls->alloc()));
            if (task != nullptr) {
                // Set before init, so a task can already ask for the printer connection while it
                // initialises.
                task->setWindowController(this);
                OVKTaskController* ready = task->init();
                tasks_.push_back({NSRef<OVKTaskController*>::adopt(ready), BundleTitle(path)});
            }
        } else if (why != nullptr) {
            *why = "the plug-in " + path + " is neither a monitor nor a task";
        }
    }
    // The tasks in their groups' order, in the order they came within a group.
    std::stable_sort(tasks_.begin(), tasks_.end(), [](const Task& a, const Task& b) {
        return a.controller->taskGroup() < b.controller->taskGroup();
    });
    buildWindow();
    return this;
}

// Frames are counted from the bottom left of a 720 by 520 area. The monitor takes the top 104
// points, from y 416; the line about reachability sits at y 388; the task list and the task's view
// lie between y 52 and 382, 330 points high. The progress display and the Apply button share the
// strip below.
void OVKUtilityHostWindow::buildWindow() {
    NSWindow* w = NSWindow::alloc()->initWithContentRect(NSMakeRect(160, 140, kWidth, kHeight),
                                                         NSTitledWindowMask | NSClosableWindowMask,
                                                         NSBackingStoreBuffered, false);
    // The reference from alloc passes to window_; the base class is then told of the same window.
    window_ = NSRef<NSWindow*>::adopt(w);
    setWindow(w);
    w->setDelegate(NSId(this));
    w->setTitle(OVKApplicationName());
    // Ctrl+Q does the same as closing the window: both stop the application.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), w->widget());
    QObject::connect(quit, &QShortcut::activated, [] { NSApp->stop(nullptr); });
    NSView* content = w->contentView();

    // The views here are autoreleased as soon as they are made and then kept by their superview,
    // so each needs its addSubview before the pool is drained.
    monitorArea_ = NSAutorelease(
        NSView::alloc()->initWithFrame(NSMakeRect(0, kHeight - kMonitorHeight, kWidth, kMonitorHeight)));
    monitorArea_->setAutoresizingMask(NSViewWidthSizable | NSViewMinYMargin);
    content->addSubview(monitorArea_);
    noDevice_ = NSAutorelease(NSTextField::alloc()->initWithFrame(NSMakeRect(20, 40, kWidth - 40, 24)));
    noDevice_->setEditable(false);
    noDevice_->setBezeled(false);
    noDevice_->setStringValue(CFSTR("No device is selected."));
    monitorArea_->addSubview(noDevice_);

    reachability_ = NSAutorelease(
        NSTextField::alloc()->initWithFrame(NSMakeRect(20, kHeight - kMonitorHeight - 28, kWidth - 40, 22)));
    reachability_->setEditable(false);
    reachability_->setBezeled(false);
    reachability_->setBold(true);
    reachability_->setAutoresizingMask(NSViewWidthSizable | NSViewMinYMargin);
    reachability_->setHidden(true);
    content->addSubview(reachability_);

    double listTop = kHeight - kMonitorHeight - 34;
    taskTable_ =
        NSAutorelease(NSTableView::alloc()->initWithFrame(NSMakeRect(16, kBottom, 200, listTop - kBottom)));
    taskTable_->setColumns({{CFSTR("Tasks"), [](id object) -> CFStringRef {
                                 // The rows are plain strings, set in showWindowAndStart; any
                                 // other object shows as an empty cell.
                                 return object && CFGetTypeID(object) == CFStringGetTypeID()
                                            ? static_cast<CFStringRef>(object)
                                            : CFSTR("");
                             }}});
    // The controller must not choose a row by itself when the rows arrive: the selection is set in
    // code, so that it agrees with current_. The table in turn does not let the user clear it.
    taskRows_->setAvoidsEmptySelection(false);
    taskRows_->setSelectsInsertedObjects(false);
    taskTable_->bindContent(taskRows_);
    taskTable_->setAllowsEmptySelection(false);
    taskTable_->setTarget(NSId(this));
    taskTable_->setAction(QV_SEL("taskChosen:"));
    taskTable_->setAutoresizingMask(NSViewHeightSizable);
    content->addSubview(taskTable_);
    taskArea_ = NSAutorelease(
        NSView::alloc()->initWithFrame(NSMakeRect(232, kBottom, kWidth - 248, listTop - kBottom)));
    taskArea_->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    content->addSubview(taskArea_);

    progress_ = NSAutorelease(NSProgressIndicator::alloc()->initWithFrame(NSMakeRect(16, 16, 160, 20)));
    progress_->setIndeterminate(true);
    progress_->setHidden(true);
    content->addSubview(progress_);
    progressTitle_ = NSAutorelease(NSTextField::alloc()->initWithFrame(NSMakeRect(184, 16, 380, 20)));
    progressTitle_->setEditable(false);
    progressTitle_->setBezeled(false);
    progressTitle_->setHidden(true);
    content->addSubview(progressTitle_);
    apply_ = NSAutorelease(NSButton::alloc()->initWithFrame(NSMakeRect(kWidth - 126, 12, 110, 30)));
    apply_->setTitle(CFSTR("Apply"));
    apply_->setTarget(NSId(this));
    apply_->setAction(QV_SEL("applyPressed:"));
    apply_->setAutoresizingMask(NSViewMinXMargin);
    // Stays off until refresh finds a shown task with changes.
    apply_->setEnabled(false);
    content->addSubview(apply_);

    NSNotificationCenter* center = NSNotificationCenter::defaultCenter();
    // The last argument limits the observers to notifications posted with this window as their
    // object. reconnectTimerFired posts with the same object, which is how its notification comes
    // back to deviceDidReconnect.
    center->addObserver(this, QV_SEL("deviceBecameUnreachable:"), OVKDeviceIsUnreachableNotification,
                        NSId(this));
    center->addObserver(this, QV_SEL("deviceStatusDidChange:"), kOVKDeviceStatusDidChangeNotification,
                        NSId(this));
    center->addObserver(this, QV_SEL("deviceDidReconnect:"), kOVKDeviceDidReconnectNotification, NSId(this));
}

// Replaces the monitor: the old one is stopped and its view taken out before the new one is made.
// The new monitor is not started here, because only the callers know whether the device can be
// reached.
void OVKUtilityHostWindow::makeMonitor() {
    if (monitor_) {
        monitor_->stop();
        if (NSView* v = monitor_->view()) {
            v->removeFromSuperview();
        }
        monitor_ = nullptr;
    }
    if (monitorClass_ == nullptr || !connection_) {
        return;
    }
    OVKPrinterConnectionProtocol* c = OVKPrinterConnection(connection_.get());
    // The monitor looks up its configuration by model when it is initialised. This remembers
    // whether the model was known then, so that deviceDidReconnect can tell if a new monitor is
    // needed.
    monitorHadModel_ = c != nullptr && c->modelName() != nullptr;
    auto* made = NSObjectCast<OVKMonitor>(NSId(monitorClass_->alloc()));
    OVKMonitor* monitor = made ? made->initWithPrinterConnection(connection_) : nullptr;
    if (monitor == nullptr) {
        noDevice_->setStringValue(CFSTR("This device has no status monitor."));
        return;
    }
    monitor_ = NSRef<OVKMonitor*>::adopt(monitor);
    if (NSView* v = monitor_->view()) {
        // The view is laid out at the width the window was built with and then fitted to the
        // present width of the area.
        v->setFrame(NSMakeRect(0, 0, kWidth, kMonitorHeight));
        v->setFrameSize(NSMakeSize(monitorArea_->frame().size.width, kMonitorHeight));
        monitorArea_->addSubview(v);
    }
    noDevice_->setHidden(true);
}

// To be called once, after initWithDevice: it adds to the lists of shown tasks without emptying
// them and sets up the refresh timer. With no connection the monitor part is left out and the
// tasks are still offered.
void OVKUtilityHostWindow::showWindowAndStart() {
    NSApp->setMainWindow(window_);
    window_->makeKeyAndOrderFront(nullptr);
    if (connection_) {
        makeMonitor();
        OVKPrinterConnectionProtocol* c = OVKPrinterConnection(connection_.get());
        // The monitor for a device that is offline is made but not started; deviceDidReconnect
        // starts it once the device answers. An object that gives no printer connection is not
        // treated as offline.
        if (c != nullptr && !c->isOnline()) {
            setReachable(false);
            startReconnecting();
        } else if (monitor_) {
            monitor_->start();
        }
    }
    // The tasks that apply to the device, the first one shown.
    std::vector<NSRef<CFStringRef>> titles;
    for (const Task& t : tasks_) {
        if (t.controller->isApplicable()) {
            // Both lists grow together, so one index serves for the task, its title and its row in
            // the table. Tasks that do not apply stay in tasks_ and get no row.
            shownTasks_.push_back(t.controller);
            shownTitles_.push_back(t.title);
        }
    }
    NSRef<CFMutableArrayRef> rows =
        NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    for (const auto& title : shownTitles_) {
        CFArrayAppendValue(rows, title.get());
    }
    taskRows_->setContent(rows);
    if (!shownTasks_.empty()) {
        taskRows_->setSelectionIndex(0);
        showTask(0);
    }
    // isChanged is polled four times a second, as nothing in this class is told when a task's
    // field is edited.
    refreshTimer_ = NSTimer::scheduledTimerWithTimeInterval(0.25, NSId(this), QV_SEL("refreshTimerFired:"),
                                                            nullptr, true);
    refresh();
}

// Swaps the shown task. The old task is told before its view goes, and the new one after its view
// is in place, so each can rely on its view during the call. The task already shown and an index
// out of range change nothing. Changes are not asked about here; taskChosen does that first.
void OVKUtilityHostWindow::showTask(NSInteger index) {
    if (index == current_ || index < 0 || index >= static_cast<NSInteger>(shownTasks_.size())) {
        return;
    }
    if (current_ >= 0) {
        shownTasks_[current_]->taskWillResignActive();
    }
    if (shownTaskView_) {
        shownTaskView_->removeFromSuperview();
        shownTaskView_ = nullptr;
    }
    current_ = index;
    OVKTaskController* task = shownTasks_[index];
    if (NSView* v = task->taskView()) {
        shownTaskView_ = v;
        // Lines up the tops, since y counts from the bottom: a view 200 high in an area 330 high
        // is put at y 130.
        v->setFrameOrigin(NSMakePoint(0, taskArea_->frame().size.height - v->frame().size.height));
        taskArea_->addSubview(v);
    }
    task->taskDidBecameActive();
    refresh();
}

void OVKUtilityHostWindow::taskChosen(id) {
    NSUInteger chosen = taskRows_->selectionIndex();
    // A choice equal to current_ needs no work. That also ends a call set off by putting the
    // selection back below. While the question is open no further switch is taken up.
    if (chosen == static_cast<NSUInteger>(NSNotFound) || static_cast<NSInteger>(chosen) == current_ ||
        sheet_ != nullptr) {
        return;
    }
    OVKTaskController* task = current_ >= 0 ? shownTasks_[current_].get() : nullptr;
    if (task != nullptr && task->isChanged()) {
        // The selection stays on the task until the user says what becomes of its changes.
        pendingTask_ = static_cast<NSInteger>(chosen);
        taskRows_->setSelectionIndex(static_cast<NSUInteger>(current_));
        NSRef<CFStringRef> message = NSRef<CFStringRef>::adopt(CFStringCreateWithFormat(
            nullptr, nullptr, CFSTR("Do you want to apply the changes you made in \u201C%@\u201D?"),
            shownTitles_[current_].get()));
        NSAlert* alert =
            NSAlert::alertWithMessageText(message, CFSTR("Apply"), CFSTR("Cancel"), CFSTR("Don't Apply"),
                                          CFSTR("Your changes are lost if you don't apply them."));
        sheet_ = alert;
        // The alert comes autoreleased but is needed until the user answers, so it is held here
        // and released in changesSheetDidEnd.
        sheet_->retain();
        sheet_->beginSheetModalForWindow(window_, NSId(this),
                                         QV_SEL("changesSheetDidEnd:returnCode:contextInfo:"), nullptr);
        // With sheet_ set this turns Apply off, so the changes cannot be applied behind the
        // question.
        refresh();
        return;
    }
    showTask(static_cast<NSInteger>(chosen));
}

// Carries out the answer. Apply sends the changes and goes on to the chosen task, Don't Apply goes
// on without sending them, and Cancel stays where it was.
void OVKUtilityHostWindow::changesSheetDidEnd(id, id returnCode, id) {
    // The code arrives boxed as a number. If it is anything else it stays 0, the value AppKit
    // gives NSAlertAlternateReturn, so the outcome is that of Cancel.
    long code = 0;
    if (returnCode != nullptr && CFGetTypeID(returnCode) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(returnCode), kCFNumberLongType, &code);
    }
    lastSheetCode_ = code;
    // The sheet and the pending choice are cleared before anything is done with the answer, so
    // that the calls below find no open question. The local pointer keeps the alert for the
    // release at the end.
    NSAlert* alert = sheet_;
    sheet_ = nullptr;
    NSInteger next = pendingTask_;
    pendingTask_ = -1;
    // Has to come before showTask, which moves current_: the changes belong to the task being
    // left.
    if (code == NSAlertDefaultReturn && current_ >= 0) {
        shownTasks_[current_]->apply(NSId(apply_));
    }
    if (code != NSAlertAlternateReturn && next >= 0) {
        taskRows_->setSelectionIndex(static_cast<NSUInteger>(next));
        showTask(next);
    }
    NSRelease(alert);
    refresh();
}

void OVKUtilityHostWindow::applyPressed(id sender) {
    // Read by the script's apply command, which tells from it whether the press got through to a
    // task.
    lastApply_ = "not sent";
    if (current_ < 0 || sheet_ != nullptr) {
        return;
    }
    shownTasks_[current_]->apply(sender);
    lastApply_ = "sent";
    refresh();
}

void OVKUtilityHostWindow::startIndeterminateProgressWithTitle(CFStringRef title) {
    // A null title shows as an empty text; the bar appears all the same.
    progressTitle_->setStringValue(title ? title : CFSTR(""));
    progressTitle_->setHidden(false);
    progress_->setHidden(false);
    progress_->startAnimation(nullptr);
}

void OVKUtilityHostWindow::stopIndeterminateProgress() {
    progress_->stopAnimation(nullptr);
    progress_->setHidden(true);
    progressTitle_->setHidden(true);
}

void OVKUtilityHostWindow::refresh() {
    OVKTaskController* task = current_ >= 0 ? shownTasks_[current_].get() : nullptr;
    // Apply can be pressed only when the shown task has changes and no question is open.
    apply_->setEnabled(task != nullptr && task->isChanged() && sheet_ == nullptr);
}

void OVKUtilityHostWindow::refreshTimerFired(NSTimer*) {
    refresh();
}

void OVKUtilityHostWindow::windowWillClose(id) {
    NSApp->stop(nullptr);
}

// Keeps the flag and the message line in step; describe and the wait command read the flag.
void OVKUtilityHostWindow::setReachable(bool reachable) {
    reachable_ = reachable;
    reachability_->setStringValue(
        reachable ? CFSTR("") : CFSTR("The device does not answer. Its status is shown again once it does."));
    reachability_->setHidden(reachable);
}

void OVKUtilityHostWindow::startReconnecting() {
    // The device may be reported unreachable again while the timer runs. A second timer would
    // replace the first in reconnectTimer_, and the first could then no longer be stopped from
    // here.
    if (reconnectTimer_) {
        return;
    }
    reconnectTimer_ = NSTimer::scheduledTimerWithTimeInterval(reconnectInterval_, NSId(this),
                                                              QV_SEL("reconnectTimerFired:"), nullptr, true);
}

void OVKUtilityHostWindow::reconnectTimerFired(NSTimer*) {
    OVKPrinterConnectionProtocol* c = OVKPrinterConnection(connection_.get());
    if (c == nullptr || !c->isOnline()) {
        return;
    }
    // The timer is dropped before the notification goes out. If the device is lost again while its
    // observers run, startReconnecting then finds no timer and can start a new one.
    reconnectTimer_->invalidate();
    reconnectTimer_ = nullptr;
    setReachable(true);
    NSNotificationCenter::defaultCenter()->postNotificationName(kOVKDeviceDidReconnectNotification,
                                                                NSId(this));
}

void OVKUtilityHostWindow::deviceDidReconnect(NSNotification*) {
    // Kept as text in the order of arrival for the script's notifications command.
    notifications_.push_back("kOVKDeviceDidReconnectNotification");
    // A monitor made before the device had told its model is made again with the model's configuration.
    OVKPrinterConnectionProtocol* c = OVKPrinterConnection(connection_.get());
    if (!monitor_ || (!monitorHadModel_ && c != nullptr && c->modelName() != nullptr)) {
        makeMonitor();
    } else {
        // The monitor is kept, but stopped first, so that the start below begins anew even if it
        // was still running. makeMonitor stops an old one itself.
        monitor_->stop();
    }
    if (monitor_) {
        monitor_->start();
    }
}

void OVKUtilityHostWindow::deviceBecameUnreachable(NSNotification*) {
    notifications_.push_back("OVKDeviceIsUnreachableNotification");
    setReachable(false);
    startReconnecting();
}

void OVKUtilityHostWindow::deviceStatusDidChange(NSNotification* note) {
    std::string line = "kOVKDeviceStatusDidChangeNotification";
    CFDictionaryRef info = note ? note->userInfo() : nullptr;
    // Adds the four flags, as in "device=1 cartridges=0 printheads=0 trays=1". A missing key or
    // missing user info is written as 0, and so is any value other than the boolean true.
    for (auto [key, name] :
         {std::pair{kOVKDeviceStatusChanged, "device"}, std::pair{kOVKCartridgesStatusChanged, "cartridges"},
          std::pair{kOVKPrintheadsStatusChanged, "printheads"}, std::pair{kOVKTraysStatusChanged, "trays"}}) {
        id v = info ? CFDictionaryGetValue(info, key) : nullptr;
        line += std::string(" ") + name + "=" + (v && CFEqual(v, kCFBooleanTrue) ? "1" : "0");
    }
    notifications_.push_back(line);
}

// Writes the window's state as labelled lines. The wait command reads this text back and looks for
// the labels "monitor: " and "picture: ", both nine characters long, so a change to either has to
// be made there too.
std::string OVKUtilityHostWindow::describe() {
    std::ostringstream out;
    out << "title: " << qv::cf::UTF8(window_->title()) << "\n";
    OVKPrinterConnectionProtocol* c = OVKPrinterConnection(connection_.get());
    if (device_) {
        CFStringRef model = c ? c->modelName() : nullptr;
        out << "device: " << (device_->name() ? qv::cf::UTF8(device_->name()) : "(no name)") << " | "
            << qv::cf::UTF8(device_->uri()) << " | type " << (c ? c->connectionType() : 0) << " | "
            << (model ? qv::cf::UTF8(model) : "(model unknown)") << "\n";
    } else {
        out << "device: (none)\n";
    }
    // The status view's rows: the texts of each row, left to right.
    NSView* view = monitor_ ? monitor_->view() : nullptr;
    std::vector<NSTextField*> fields;
    CollectFields(view, fields);
    // Fields are grouped by their rounded height, so 60.2 and 59.8 fall into the same row. The map
    // sorts downwards because y grows upwards, which puts the top row first.
    std::map<double, std::vector<NSTextField*>, std::greater<double>> rows;
    for (NSTextField* f : fields) {
        rows[std::round(f->frame().origin.y)].push_back(f);
    }
    for (auto& [y, row] : rows) {
        std::sort(row.begin(), row.end(),
                  [](NSTextField* a, NSTextField* b) { return a->frame().origin.x < b->frame().origin.x; });
        std::string text;
        for (NSTextField* f : row) {
            text += (text.empty() ? "" : " ") + qv::cf::UTF8(f->stringValue());
        }
        out << "monitor: " << OneLine(text) << "\n";
    }
    NSImageView* picture = FirstOf<NSImageView>(view);
    NSImage* image = picture ? picture->image() : nullptr;
    // Told by identity: the generic picture is the one shared image of the tool, not one that
    // merely looks like it.
    if (image == nullptr) {
        out << "picture: none\n";
    } else if (image == OVKDeviceImageTool::sharedTool()->genericIcon()) {
        out << "picture: generic\n";
    } else {
        out << "picture: device " << image->size().width << "x" << image->size().height << "\n";
    }
    out << "reachable: " << (reachable_ ? "yes" : "no") << "\n";
    std::string tasks;
    for (size_t i = 0; i < shownTitles_.size(); ++i) {
        std::string t = qv::cf::UTF8(shownTitles_[i].get());
        // The shown task stands in brackets, as in "[Cleaning] | Alignment".
        tasks += (i ? " | " : "") + (static_cast<NSInteger>(i) == current_ ? "[" + t + "]" : t);
    }
    out << "tasks: " << tasks << "\n";
    std::vector<NSTextField*> taskFields;
    CollectFields(shownTaskView_.get(), taskFields);
    std::string taskTexts;
    for (NSTextField* f : taskFields) {
        // What a secure field holds is never written out.
        std::string text = f->isSecure() ? (CFStringGetLength(f->stringValue()) > 0 ? "********" : "")
                                         : OneLine(qv::cf::UTF8(f->stringValue()));
        taskTexts += (taskTexts.empty() ? "" : " | ") + text;
    }
    out << "task view: " << taskTexts << "\n";
    out << "apply: " << (apply_->isEnabled() ? "enabled" : "disabled") << "\n";
    out << "progress: "
        << (progress_->isHidden() ? std::string("none") : qv::cf::UTF8(progressTitle_->stringValue()))
        << "\n";
    return out.str();
}

// Describes every window but the main one. Only the first outline, browser and table of a window
// are written, while all its visible text fields are.
std::string OVKUtilityHostWindow::describeOtherWindows() {
    std::ostringstream out;
    for (NSWindow* w : NSApp->windows()) {
        if (w == window_.get()) {
            continue;
        }
        out << "window: " << qv::cf::UTF8(w->title()) << "\n";
        if (auto* outline = FirstOf<NSOutlineView>(w->contentView())) {
            for (const std::string& row : outline->describeRows()) {
                out << "outline: " << row << "\n";
            }
        }
        if (auto* browser = FirstOf<NSBrowser>(w->contentView())) {
            for (const std::string& column : browser->describeColumns()) {
                out << "browser " << column << "\n";
            }
        }
        if (auto* table = FirstOf<NSTableView>(w->contentView())) {
            std::string rows;
            // A table without a controller still gets its line, with no rows in it.
            NSArrayController* controller = table->controller();
            for (NSUInteger i = 0; controller != nullptr && i < controller->count(); ++i) {
                std::string t = qv::cf::UTF8(controller->objectAtIndex(i));
                bool selected =
                    std::find(controller->selectionIndexes().begin(), controller->selectionIndexes().end(),
                              i) != controller->selectionIndexes().end();
                rows += (i ? " | " : "") + (selected ? "[" + t + "]" : t);
            }
            out << "table: " << rows << "\n";
        }
        std::vector<NSTextField*> fields;
        CollectFields(w->contentView(), fields);
        for (NSTextField* f : fields) {
            // A secure field is masked here even when it is empty, whereas describe writes an
            // empty one as empty.
            out << "text: "
                << (f->isSecure() ? std::string("********") : OneLine(qv::cf::UTF8(f->stringValue())))
                << "\n";
        }
    }
    return out.str();
}

// Runs one line of the script and writes its result. False is returned only for an unknown
// command; one that finds no button or row says so in its output and still returns true. Empty
// lines and those starting with "#" do nothing.
bool OVKUtilityHostWindow::runCommand(const std::string& line, std::ostream& out) {
    std::istringstream in(line);
    std::string command, arg;
    in >> command;
    // The rest of the line is one argument with its inner spaces kept, so "click Don't Apply"
    // looks for a button titled "Don't Apply".
    std::getline(in >> std::ws, arg);
    if (command.empty() || command[0] == '#') {
        return true;
    }
    if (command == "show") {
        out << describe();
    } else if (command == "windows") {
        out << describeOtherWindows();
    } else if (command == "click") {
        // A person's click on the enabled button of that title in any shown window (its sheets too),
        // or on that choice of a matrix.
        bool done = false;
        for (NSWindow* w : NSApp->windows()) {
            std::vector<NSView*> views;
            CollectViews(w->contentView(), views);
            for (NSView* v : views) {
                auto* b = NSObjectCast<NSButton>(NSId(v));
                if (!done && b != nullptr && qv::cf::UTF8(b->title()) == arg && b->isEnabled() &&
                    !b->isHidden()) {
                    // The click may take down the view that holds the button, so this reference
                    // keeps the button until performClick has returned.
                    NSRef<NSButton*> keep(b);
                    b->performClick(nullptr);
                    done = true;
                }
                auto* m = NSObjectCast<NSMatrix>(NSId(v));
                // The choices of a matrix are cells and not views, so the walk over the views does
                // not meet them. Testing done in the loop keeps it to a single click, even if
                // several titles match.
                for (size_t i = 0; !done && m != nullptr && i < m->cells().size(); ++i) {
                    if (qv::cf::UTF8(m->cells()[i]->title()) == arg && m->isEnabled()) {
                        m->cellClicked(NSId(m->cells()[i].get()));
                        done = true;
                    }
                }
            }
            if (done) {
                break;
            }
        }
        // Brings Apply up to date at once, so the next command does not have to wait for the
        // timer.
        refresh();
        out << "click " << arg << " -> " << (done ? "clicked" : "no such button") << "\n";
    } else if (command == "browse") {
        // A click on row R of column C of the browser of another window.
        std::istringstream a(arg);
        // The script names the column first while the browser takes the row first: "browse 1 3"
        // clicks row 3 of column 1.
        NSInteger column = -1, row = -1;
        a >> column >> row;
        bool done = false;
        for (NSWindow* w : NSApp->windows()) {
            auto* browser = w != window_.get() ? FirstOf<NSBrowser>(w->contentView()) : nullptr;
            if (browser != nullptr && browser->loadedCellAtRow(row, column) != nullptr) {
                browser->clickRow(row, column, false);
                done = true;
                break;
            }
        }
        out << "browse " << arg << " -> " << (done ? "clicked" : "no such row") << "\n";
    } else if (command == "select-row") {
        NSInteger row = std::atol(arg.c_str());
        bool done = false;
        for (NSWindow* w : NSApp->windows()) {
            auto* outline = w != window_.get() ? FirstOf<NSOutlineView>(w->contentView()) : nullptr;
            // The outline is asked before the table, because in AppKit an outline view is also a
            // table view and the search for a table could find it.
            if (outline != nullptr && row >= 0 && row < outline->numberOfRows()) {
                outline->rowClicked(row);
                done = true;
                break;
            }
            auto* table = w != window_.get() ? FirstOf<NSTableView>(w->contentView()) : nullptr;
            if (table != nullptr && row >= 0 && row < table->numberOfRows()) {
                table->rowsChosen({static_cast<NSUInteger>(row)});
                done = true;
                break;
            }
        }
        out << "select-row " << row << " -> " << (done ? "selected" : "no such row") << "\n";
    } else if (command == "wait") {
        std::istringstream a(arg);
        std::string what;
        a >> what;
        std::string rest;
        std::getline(a >> std::ws, rest);
        // Used when the line gives no limit, in seconds.
        double limit = 10;
        // A last word that is a number is the time limit.
        size_t space = rest.find_last_of(' ');
        // "wait reachable yes 20" waits up to 20 seconds for "yes". A single word is always the
        // expected text, even if it is a number. An expected text of several words that ends in a
        // number needs a limit after it: "Tray 2" would be read as "Tray" with 2 seconds, so "Tray
        // 2 10" is written.
        if (space != std::string::npos) {
            char* stop = nullptr;
            double v = std::strtod(rest.c_str() + space + 1, &stop);
            if (stop != nullptr && *stop == '\0' && v > 0) {
                limit = v;
                rest.resize(space);
            }
        }
        // Reads the present value of what is waited for, anew on each call, because the views
        // change while the run loop runs.
        auto now = [&]() -> std::string {
            if (what == "reachable") {
                return reachable_ ? "yes" : "no";
            }
            if (what == "window") {
                for (NSWindow* w : NSApp->windows()) {
                    // Takes the first window other than the main one. The dash below stands for
                    // none, so "wait window -" waits until the others have gone.
                    if (w != window_.get()) {
                        return qv::cf::UTF8(w->title());
                    }
                }
                return "-";
            }
            std::istringstream d(describe());
            std::string l;
            while (std::getline(d, l)) {
                if (what == "picture" && l.compare(0, 9, "picture: ") == 0) {
                    return l.substr(9);
                }
                // The word given has to begin the row's text, and the first row that fits is used.
                if (l.compare(0, 9, "monitor: ") == 0 && l.compare(9, what.size(), what) == 0) {
                    // The row's text after its caption.
                    size_t colon = l.find(": ", 9);
                    // For the line "monitor: Status: Ready" and the word "Status" this gives
                    // "Ready". The search starts after the label, so the label's own colon is not
                    // taken; a row without a caption is returned whole.
                    return colon == std::string::npos ? l.substr(9) : l.substr(colon + 2);
                }
            }
            return "";
        };
        CFAbsoluteTime end = CFAbsoluteTimeGetCurrent() + limit;
        bool ok = false;
        // The value is compared before the clock is looked at, so a state that already holds
        // succeeds at once. Between the tests the run loop runs for up to 0.05 seconds, without
        // which no timer or device reply could change the value.
        while (!(ok = now() == rest) && CFAbsoluteTimeGetCurrent() < end) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
        }
        // After a timeout the value is read once more and shown, to tell what was there instead.
        out << "wait " << what << " -> " << (ok ? std::string("ok") : "timed out (" + now() + ")") << "\n";
    } else if (command == "sleep") {
        Spin(std::atof(arg.c_str()));
        out << "slept\n";
    } else if (command == "task") {
        NSInteger n = std::atol(arg.c_str());
        if (n >= 0 && n < static_cast<NSInteger>(shownTasks_.size())) {
            // Chosen through the table, as a user's click is, so that taskChosen gets to ask about
            // changes before the switch.
            taskTable_->rowsChosen({static_cast<NSUInteger>(n)});
        }
        out << "task " << n << " -> " << (sheet_ ? std::string("asks about changes") : "shown") << "\n";
    } else if (command == "type") {
        // Types into the task view's Nth editable field as a person does.
        std::istringstream a(arg);
        int n = -1;
        a >> n;
        std::string text;
        std::getline(a >> std::ws, text);
        std::vector<NSTextField*> fields;
        CollectFields(shownTaskView_.get(), fields);
        // Labels are text fields too and are dropped before counting: in a view with label, field,
        // label, field, number 1 is the second field that can be edited.
        fields.erase(
            std::remove_if(fields.begin(), fields.end(), [](NSTextField* f) { return !f->isEditable(); }),
            fields.end());
        bool typed = n >= 0 && n < static_cast<int>(fields.size());
        if (typed) {
            // What the field holds is selected, then the text goes key by key into the field's
            // widget, as the keyboard sends them.
            fields[n]->becomeFirstResponder();
            QWidget* w = fields[n]->widget();
            QKeyEvent selectAll(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
            QApplication::sendEvent(w, &selectAll);
            for (QChar c : QString::fromStdString(text)) {
                // The key code is 0 and the character travels as the event's text, which is what a
                // Qt text widget inserts, so no mapping from characters to keys is needed. With an
                // empty text no key is sent and the field keeps what it held.
                QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
                QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
                QApplication::sendEvent(w, &press);
                QApplication::sendEvent(w, &release);
            }
        }
        refresh();
        out << "type " << n << " -> " << (typed ? "typed" : "no such field") << "\n";
    } else if (command == "apply") {
        // Set beforehand, so the answer is still "not sent" if the press does not get as far as
        // applyPressed.
        lastApply_ = "not sent";
        apply_->performClick(nullptr);
        out << "apply -> " << lastApply_ << "\n";
    } else if (command == "answer") {
        // A value that is none of the sheet's return codes in AppKit, which are 1, 0 and -1. If it
        // is still there after the press, no sheet was answered.
        lastSheetCode_ = -2;
        if (sheet_ != nullptr) {
            // The default button (Apply), the alternate (Cancel), the other (Don't Apply).
            size_t which = arg == "cancel" ? 1 : arg == "discard" ? 2 : 0;
            if (which < sheet_->buttons().size()) {
                // The sheet's callback clears sheet_ and releases the alert while the click is
                // still running, so the button needs a reference of its own.
                NSRef<NSButton*> b = sheet_->buttons()[which];
                b->performClick(nullptr);
            }
        }
        out << "answer " << arg << " -> "
            << (lastSheetCode_ == -2 ? std::string("no sheet") : std::to_string(lastSheetCode_)) << "\n";
    } else if (command == "notifications") {
        // The count is kept between commands, so each call writes only what has arrived since the
        // last one.
        for (; notificationsReported_ < notifications_.size(); ++notificationsReported_) {
            out << notifications_[notificationsReported_] << "\n";
        }
    } else if (command == "monitor") {
        // With another argument, or none, only the present state is written.
        if (monitor_ && arg == "start") {
            monitor_->start();
        } else if (monitor_ && arg == "stop") {
            monitor_->stop();
        }
        out << "monitor " << (monitor_ ? (monitor_->isStarted() ? "started" : "stopped") : "none") << "\n";
    } else if (command == "screenshot") {
        out << "screenshot " << (QVWriteWindowScreenshot(window_, arg) ? "written" : "failed") << "\n";
    } else if (command == "screenshot-windows") {
        out << "screenshot-windows " << QVWriteScreenshotsOfVisibleWindows(arg, "window") << " written\n";
    } else if (command == "screen") {
        QScreen* screen = QGuiApplication::primaryScreen();
        // Takes the whole screen and not only this program's windows, and writes PNG whatever the
        // file name ends in.
        bool ok = screen != nullptr && screen->grabWindow(0).save(QString::fromStdString(arg), "PNG");
        out << "screen " << (ok ? "written" : "failed") << "\n";
    } else {
        out << "unknown command: " << command << "\n";
        return false;
    }
    return true;
}

// Chooses a shown task by its exact title. It finds something only after showWindowAndStart has
// filled the titles. True means that the row was chosen: if the present task has changes, the
// question about them comes first and the switch waits for the answer. A null title gives false.
bool OVKUtilityHostWindow::showTaskNamed(CFStringRef title) {
    for (size_t i = 0; title != nullptr && i < shownTitles_.size(); ++i) {
        if (CFEqual(shownTitles_[i].get(), title)) {
            taskTable_->rowsChosen({static_cast<NSUInteger>(i)});
            return true;
        }
    }
    return false;
}
