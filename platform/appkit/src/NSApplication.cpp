// The application and its one main loop: Qt's events served from inside every run of the main run
// loop, modal runs and sheets.

#include <appkit/NSApplication.h>

#include "AppKitSupport.h"

#include <foundation/NSThread.h>
#include <foundation/QVClock.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

using namespace qv::appkit;

struct NSModalSession {
    NSRef<NSWindow*> window;
    bool stopped = false;
    NSModalResponse code = NSModalResponseContinue;
};

namespace {

// Qt's event dispatcher as the main run loop's wait: the run loop hands it the time until its next
// timer, and its wake-ups (a source signalled, a timer added, a stop) wake Qt's wait.
class QtMainThreadEvents : public QVMainThreadEventSource {
public:
    bool handleEvents(CFAbsoluteTime deadline) override {
        QAbstractEventDispatcher* dispatcher = dispatcher_.load(std::memory_order_acquire);
        if (dispatcher == nullptr) {
            return false;
        }
        levels_.push_back(QThread::currentThread()->loopLevel());
        CFTimeInterval wait = deadline - QVClock::current().now();
        // A virtual clock (tests) moves its time instead of waiting: Qt cannot wait on it.
        bool realTime = dynamic_cast<QVVirtualClock*>(&QVClock::current()) == nullptr;
        if (!(wait > 0) || !realTime) {
            dispatcher->processEvents(QEventLoop::AllEvents);
        } else {
            if (timer_ == nullptr) {
                timer_ = new QTimer();
                timer_->setSingleShot(true);
                timer_->setTimerType(Qt::PreciseTimer);
            }
            // The timer only ends the wait; a nested wait re-arms it for its own deadline.
            double ms = std::min(std::ceil(wait * 1000.0), 3600.0 * 1000.0);
            timer_->start(static_cast<int>(ms));
            dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            timer_->stop();
        }
        if (levels_.size() == 1) {
            // Objects handed to deleteLater go once no Qt code of ours is on the stack any more.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        levels_.pop_back();
        return realTime;
    }
    void wake() override {
        wakeRequested_.store(true, std::memory_order_release);
        if (QAbstractEventDispatcher* dispatcher = dispatcher_.load(std::memory_order_acquire)) {
            dispatcher->wakeUp();
        }
    }
    void attach(QAbstractEventDispatcher* dispatcher) {
        pump_ = new QTimer();
        pump_->setSingleShot(true);
        pump_->setTimerType(Qt::PreciseTimer);
        QObject::connect(pump_, &QTimer::timeout, pump_, [this] { servePass(); });
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, pump_,
                         [this] { aboutToBlock(); });
        dispatcher_.store(dispatcher, std::memory_order_release);
    }

private:
    // A Qt loop of its own (exec() of an event loop, a dialog or a drag) runs on the main thread,
    // outside our waits or nested inside one: the run loop is then served from it.
    bool insideQtLoop() const {
        int level = QThread::currentThread()->loopLevel();
        return levels_.empty() ? level > 0 : level > levels_.back();
    }
    void aboutToBlock() {
        if (!insideQtLoop()) {
            return;
        }
        CFAbsoluteTime next = CFRunLoopGetNextTimerFireDate(CFRunLoopGetMain(), kCFRunLoopDefaultMode);
        CFAbsoluteTime now = QVClock::current().now();
        if (wakeRequested_.exchange(false, std::memory_order_acq_rel) || (next > 0 && next <= now)) {
            // Not from here: Qt is preparing its wait. The pass runs as the loop's next event.
            QMetaObject::invokeMethod(
                pump_, [this] { servePass(); }, Qt::QueuedConnection);
        } else if (next > 0) {
            pump_->start(static_cast<int>(std::min(std::ceil((next - now) * 1000.0), 3600.0 * 1000.0)));
        }
    }
    void servePass() {
        if (insideQtLoop()) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
        }
    }

    std::atomic<QAbstractEventDispatcher*> dispatcher_{nullptr};
    std::atomic<bool> wakeRequested_{false};
    QTimer* timer_ = nullptr;
    QTimer* pump_ = nullptr;
    std::vector<int> levels_; // Qt's loop level at each of our waits, innermost last
};

QtMainThreadEvents& Events() {
    static QtMainThreadEvents* events = new QtMainThreadEvents(); // lives for the process
    return *events;
}

int gArgc = 1;
char gArgv0[] = "qvapp";
char* gArgv[] = {gArgv0, nullptr};

// The window system counts as a source of the main run loop, so that a run of its default mode is
// never "finished" while the application lives.
void NoWork(void*) {}

CFRunLoopSourceRef WindowSystemSource() {
    static CFRunLoopSourceRef source = [] {
        CFRunLoopSourceContext context{};
        context.perform = &NoWork;
        return CFRunLoopSourceCreate(nullptr, 0, &context);
    }();
    return source;
}

// A stop may be taken by a run nested inside the one it was meant for; slices make the outer run
// look at its flag again soon.
constexpr CFTimeInterval kSlice = 0.25;

} // namespace

const NSClass& NSApplication::classObject() {
    static const NSClass c = NSClass::make<NSApplication, NSObject>("NSApplication")
                                 .method<&NSApplication::stop>("stop:")
                                 .method<&NSApplication::terminate>("terminate:");
    return c;
}

NSApplication::NSApplication() = default;

NSApplication* NSApplication::sharedApplication() {
    static NSApplication* app = [] {
        if (QCoreApplication::instance() == nullptr) {
            new QApplication(gArgc, gArgv); // lives for the process
        }
        auto* a = new NSApplication();
        Events().attach(QAbstractEventDispatcher::instance(QThread::currentThread()));
        QVRunLoopSetMainThreadEventSource(&Events());
        CFRunLoopAddSource(CFRunLoopGetMain(), WindowSystemSource(), kCFRunLoopDefaultMode);
        return a;
    }();
    return app;
}

void NSApplication::run() {
    running_ = true;
    stopRequested_ = false;
    QVSendIfAnswered(delegate_, QV_SEL("applicationDidFinishLaunching:"), {nullptr});
    while (!stopRequested_) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, kSlice, false);
    }
    running_ = false;
}

void NSApplication::stop(id) {
    stopRequested_ = true;
    CFRunLoopStop(CFRunLoopGetMain());
}

void NSApplication::terminate(id sender) {
    if (terminationPending_) {
        return; // a question is open already
    }
    NSObject* d = NSObjectCast<NSObject>(delegate_);
    if (d != nullptr && d->respondsToSelector(QV_SEL("applicationShouldTerminate:"))) {
        id answer = d->performSelector(QV_SEL("applicationShouldTerminate:"), NSId(this));
        if (answer != nullptr && CFEqual(answer, kCFBooleanFalse)) {
            return;
        }
        if (answer != nullptr && CFGetTypeID(answer) == CFNumberGetTypeID()) {
            long reply = NSTerminateNow;
            CFNumberGetValue(static_cast<CFNumberRef>(answer), kCFNumberLongType, &reply);
            if (reply == NSTerminateCancel) {
                return;
            }
            if (reply == NSTerminateLater) {
                terminationPending_ = true;
                return;
            }
        }
    }
    QVSendIfAnswered(delegate_, QV_SEL("applicationWillTerminate:"), {nullptr});
    stop(sender);
}

void NSApplication::replyToApplicationShouldTerminate(bool shouldTerminate) {
    if (!terminationPending_) {
        return;
    }
    terminationPending_ = false;
    if (shouldTerminate) {
        QVSendIfAnswered(delegate_, QV_SEL("applicationWillTerminate:"), {nullptr});
        stop(nullptr);
    }
}

void NSApplication::setMainMenu(NSMenu* menu) {
    mainMenu_ = menu;
}

NSModalSession* NSApplication::beginModalSessionForWindow(NSWindow* window) {
    auto* session = new NSModalSession();
    session->window = window;
    sessions_.push_back(session);
    if (window != nullptr) {
        window->setModal(true);
        window->makeKeyAndOrderFront(nullptr);
    }
    return session;
}

NSModalResponse NSApplication::runModalSession(NSModalSession* session) {
    if (session == nullptr) {
        return NSModalResponseAbort;
    }
    if (!session->stopped) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    }
    return session->stopped ? session->code : NSModalResponseContinue;
}

void NSApplication::endModalSession(NSModalSession* session) {
    if (session == nullptr) {
        return;
    }
    sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), session), sessions_.end());
    if (session->window) {
        session->window->setModal(false);
    }
    delete session;
}

NSModalResponse NSApplication::runModalForWindow(NSWindow* window) {
    NSRef<NSWindow*> keep(window);
    NSModalSession* session = beginModalSessionForWindow(window);
    while (!session->stopped) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, kSlice, false);
    }
    NSModalResponse code = session->code;
    endModalSession(session);
    return code;
}

void NSApplication::stopModalWithCode(NSModalResponse code) {
    if (sessions_.empty()) {
        return;
    }
    NSModalSession* session = sessions_.back();
    if (session->stopped) {
        return;
    }
    session->stopped = true;
    session->code = code;
    CFRunLoopStop(CFRunLoopGetMain());
}

void NSApplication::stopModal() {
    stopModalWithCode(NSModalResponseStop);
}

void NSApplication::abortModal() {
    stopModalWithCode(NSModalResponseAbort);
}

NSWindow* NSApplication::modalWindow() const {
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it) {
        if (!(*it)->stopped) {
            return (*it)->window;
        }
    }
    return nullptr;
}

void NSApplication::beginSheet(NSWindow* sheet, NSWindow* window, id modalDelegate, SEL didEndSelector,
                               void* contextInfo) {
    if (sheet == nullptr || window == nullptr) {
        return;
    }
    sheets_.push_back(SheetInfo{sheet, NSRef<id>(modalDelegate), didEndSelector, contextInfo});
    sheet->retain(); // until the sheet ends
    sheet->attachAsSheet(window);
}

void NSApplication::endSheet(NSWindow* sheet) {
    endSheet(sheet, NSModalResponseStop);
}

void NSApplication::endSheet(NSWindow* sheet, NSInteger returnCode) {
    auto it = std::find_if(sheets_.begin(), sheets_.end(),
                           [sheet](const SheetInfo& s) { return s.sheet == sheet; });
    if (it == sheets_.end()) {
        return; // not a sheet, or one that has ended already
    }
    SheetInfo info = *it;
    sheets_.erase(it);
    NSWindow* parent = sheet->sheetParent();
    sheet->detachSheet();
    CFNumberRef code = NumberCreate(returnCode);
    if (info.didEnd != nullptr) {
        QVSendIfAnswered(info.delegate, info.didEnd, {NSId(sheet), code, static_cast<id>(info.context)});
    }
    CFRelease(code);
    sheet->returnFromSheet();
    // The window the sheet hung on takes the keys again (unless the handler showed another sheet).
    if (parent != nullptr && parent->isVisible() && parent->attachedSheet() == nullptr &&
        std::find(windows_.begin(), windows_.end(), parent) != windows_.end()) {
        parent->makeKeyWindow();
    }
    sheet->release();
}

NSInteger NSApplication::requestUserAttention(NSRequestUserAttentionType type) {
    if (QApplication::activeWindow() != nullptr) {
        return 0;
    }
    NSWindow* main = mainWindow_ != nullptr ? mainWindow_ : (windows_.empty() ? nullptr : windows_.front());
    QWidget* w = main != nullptr ? main->widget() : nullptr;
    if (w == nullptr) {
        return 0;
    }
    // Informational requests bounce once; critical ones last until the user comes.
    QApplication::alert(w, type == NSCriticalRequest ? 0 : 1000);
    NSInteger request = nextAttentionRequest_++;
    attentionRequests_.push_back(request);
    static bool watching = false;
    if (!watching) {
        watching = true;
        QObject::connect(qApp, &QGuiApplication::applicationStateChanged, qApp,
                         [](Qt::ApplicationState state) {
                             if (state == Qt::ApplicationActive) {
                                 NSApplication::sharedApplication()->attentionRequests_.clear();
                             }
                         });
    }
    return request;
}

void NSApplication::cancelUserAttentionRequest(NSInteger request) {
    attentionRequests_.erase(std::remove(attentionRequests_.begin(), attentionRequests_.end(), request),
                             attentionRequests_.end());
}

NSWindow* NSApplication::keyWindow() const {
    QWidget* active = QApplication::activeWindow();
    for (NSWindow* w : windows_) {
        if (w->widget() == active && active != nullptr) {
            return w;
        }
    }
    return nullptr;
}

namespace {
bool CanBeMain(NSWindow* w) {
    return w != nullptr && !w->isSheet() && NSObjectCast<NSPanel>(NSId(w)) == nullptr;
}
} // namespace

NSWindow* NSApplication::mainWindow() const {
    if (mainWindow_ != nullptr) {
        return mainWindow_;
    }
    NSWindow* key = keyWindow();
    if (key != nullptr && key->isSheet() && CanBeMain(key->sheetParent())) {
        return key->sheetParent();
    }
    if (CanBeMain(key)) {
        return key;
    }
    return lastMain_ != nullptr && lastMain_->isVisible() ? lastMain_ : nullptr;
}

void NSApplication::windowBecameKey(NSWindow* window) {
    if (CanBeMain(window)) {
        lastMain_ = window;
    }
}

std::vector<NSWindow*> NSApplication::windows() const {
    std::vector<NSWindow*> visible;
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
        if ((*it)->isVisible()) {
            visible.push_back(*it);
        }
    }
    return visible;
}

void NSApplication::windowCreated(NSWindow* window) {
    windows_.push_back(window);
}

void NSApplication::windowDestroyed(NSWindow* window) {
    windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
    if (mainWindow_ == window) {
        mainWindow_ = nullptr;
    }
    if (lastMain_ == window) {
        lastMain_ = nullptr;
    }
    for (NSModalSession* s : sessions_) {
        if (s->window.get() == window) {
            s->stopped = true;
            s->code = NSModalResponseAbort;
        }
    }
}

bool QVSendIfAnswered(id target, SEL selector, std::initializer_list<id> arguments) {
    NSObject* object = NSObjectCast<NSObject>(target);
    if (object == nullptr || selector == nullptr || !object->respondsToSelector(selector)) {
        return false;
    }
    NSMethodImp imp = object->objcClass()->methodForSelector(selector);
    id args[4] = {nullptr, nullptr, nullptr, nullptr};
    size_t i = 0;
    for (id a : arguments) {
        if (i < 4) {
            args[i++] = a;
        }
    }
    NSRef<NSObject*> keep(object);
    imp(object, args);
    return true;
}
