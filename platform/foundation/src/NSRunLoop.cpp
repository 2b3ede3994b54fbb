// Run loops, version 0 sources and timers.
//
// Locks: a run loop's lock is taken before the lock of a source or a timer, never after one. Sources
// and timers do not retain the run loops they are in; a run loop that goes away takes itself out of
// them, and they reach a run loop only through TryRetain while their own lock is held.

#include <foundation/NSDate.h>
#include <foundation/NSPort.h>
#include <foundation/NSRunLoop.h>
#include <foundation/QVClock.h>

#include "FoundationSupport.h"
#include "RunLoopInternal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <sys/syscall.h>
#include <unistd.h>

// Runs timers and version 0 sources on a thread, mode by mode, and sleeps between them. RunLoopRun
// is the core: each pass collects what is due under the run loop's lock, calls it out with the
// lock released, then works out how long to sleep. Adding, signalling and waking may come from
// other threads and meet the pass through the run loop's lock, the source's signal flag and the
// wake-up flag. A signal alone wakes nobody, so it has to be followed by a wake-up. The
// object-level calls at the end are built on the same functions.
const CFStringRef kCFRunLoopDefaultMode = CFSTR("kCFRunLoopDefaultMode");
// Has the same text as the constant above; modes are found by their characters, so both names lead
// to the same mode.
const CFStringRef NSDefaultRunLoopMode = CFSTR("kCFRunLoopDefaultMode");

// ---- sources ----
class QVRunLoopSource : public NSObject {
    QV_OBJECT_CLASS(QVRunLoopSource)
public:
    QVRunLoopSource() = default;

    // Falls back to the general description when the context has no callback or the callback
    // returns null.
    CFStringRef copyDescription() const override {
        if (context.copyDescription != nullptr) {
            if (CFStringRef d = context.copyDescription(context.info)) {
                return d;
            }
        }
        return NSObject::copyDescription();
    }

    CFIndex order = 0;
    CFRunLoopSourceContext context{};
    // A flag and not a count: several signals before a pass give one perform. If the source is in
    // several run loops, the first pass to take the flag performs it.
    std::atomic<bool> signalled{false};
    std::atomic<bool> valid{true};

    // Guards the memberships only; the two flags are atomic, and the context is set once in
    // CFRunLoopSourceCreate.
    std::mutex lock;
    struct Membership {
        NSRunLoop* runLoop; // not retained
        NSRef<CFStringRef> mode;
    };
    std::vector<Membership> memberships;

protected:
    // Balances the retain callback that CFRunLoopSourceCreate called on info.
    ~QVRunLoopSource() override {
        if (context.release != nullptr && context.info != nullptr) {
            context.release(context.info);
        }
    }
};

const NSClass& QVRunLoopSource::classObject() {
    static const NSClass c = NSClass::make<QVRunLoopSource, NSObject>("CFRunLoopSource");
    return c;
}

namespace {
// Set through QVRunLoopSetMainThreadEventSource and not owned here, so the object has to live as
// long as it is set.
std::atomic<QVMainThreadEventSource*> gMainEvents{nullptr};
NSRunLoop* MainRunLoop();
} // namespace

void QVRunLoopSetMainThreadEventSource(QVMainThreadEventSource* source) {
    gMainEvents.store(source, std::memory_order_release);
    // A main run loop already asleep on its condition variable must go round once more to start
    // waiting in the new event source.
    CFRunLoopWakeUp(MainRunLoop());
}

namespace {
// Tells the main thread's window system too (its wait is not the run loop's condition variable).
void WakeWindowEvents(NSRunLoop* rl) {
    if (rl == MainRunLoop()) {
        // Callers hold the run loop's lock here, so wake() must not call back into something that
        // takes it, such as CFRunLoopWakeUp, or the thread locks itself out.
        if (QVMainThreadEventSource* events = gMainEvents.load(std::memory_order_acquire)) {
            events->wake();
        }
    }
}
} // namespace

// Gives the free functions access to private members of run loops and timers. Accessors that
// return references do not lock; the caller must hold the lock that belongs to the member.
struct RunLoopAccess {
    static std::mutex& lock(NSRunLoop* rl) { return rl->lock_; }
    static NSRunLoop::Mode& modeNamed(NSRunLoop* rl, CFStringRef name) { return rl->modeNamed(name); }
    static NSRunLoop::Mode* findMode(NSRunLoop* rl, CFStringRef name) { return rl->findMode(name); }
    static std::map<std::u16string, NSRunLoop::Mode>& modes(NSRunLoop* rl) { return rl->modes_; }
    static void wake(NSRunLoop* rl) {
        // The flag is set under the lock, so a run loop between its last check and its wait cannot
        // miss it.
        std::lock_guard<std::mutex> guard(rl->lock_);
        rl->wakeUp_ = true;
        rl->wake_.notify_all();
        WakeWindowEvents(rl);
    }
    static std::mutex& timerLock(NSTimer* t) { return t->lock_; }
    static NSTimer* makeTimer() { return NSTimer::alloc(); }
    // Does not lock, so it belongs to the time before the timer is shared. An interval of zero or
    // less is stored as 0, which marks a timer that fires once.
    static void setUpTimer(NSTimer* t, CFAbsoluteTime fireDate, CFTimeInterval interval, CFIndex order,
                           CFRunLoopTimerCallBack callout, const CFRunLoopTimerContext* context) {
        t->fireDate_ = fireDate;
        t->interval_ = interval > 0 ? interval : 0;
        t->order_ = order;
        t->callout_ = callout;
        if (context != nullptr) {
            t->context_ = *context;
            if (t->context_.retain != nullptr && t->context_.info != nullptr) {
                t->context_.info = const_cast<void*>(t->context_.retain(t->context_.info));
            }
        }
    }
    static NSRunLoop*& runLoopOf(NSTimer* t) { return t->runLoop_; }
    static bool& valid(NSTimer* t) { return t->valid_; }
    static CFAbsoluteTime& fireDate(NSTimer* t) { return t->fireDate_; }
    static bool& fireDateChanged(NSTimer* t) { return t->fireDateChanged_; }
    static bool& firing(NSTimer* t) { return t->firing_; }
    static CFTimeInterval interval(NSTimer* t) { return t->interval_; }
    static CFIndex order(NSTimer* t) { return t->order_; }
    // Call it without the timer's lock: the callout may invalidate the timer or set its date, and
    // TargetCallBack takes that lock itself.
    static void callOut(NSTimer* t) {
        if (t->callout_ != nullptr) {
            t->callout_(t, t->context_.info);
        }
    }
    // Drops what a valid timer holds for its target; called once, when it becomes invalid (lock held).
    static void takeTarget(NSTimer* t, id& target, id& userInfo) {
        // The fields are left null, so ~NSTimer does not release the same objects again; the
        // caller releases them once it has unlocked.
        target = std::exchange(t->target_, nullptr);
        userInfo = std::exchange(t->userInfo_, nullptr);
    }
};

namespace {

// Keys are the characters of the name, so two string objects with equal text find the same mode.
std::u16string ModeKey(CFStringRef mode) {
    CFIndex n = CFStringGetLength(mode);
    std::u16string key(static_cast<size_t>(n), u'\0');
    CFStringGetCharacters(mode, CFRangeMake(0, n), reinterpret_cast<UniChar*>(key.data()));
    return key;
}

// On Linux the first thread of a process has a thread id equal to the process id.
bool IsMainThread() {
    return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

NSRunLoop* MainRunLoop() {
    static NSRunLoop* main = NSRunLoop::alloc(); // lives for the process
    return main;
}

struct ThreadRunLoop {
    NSRef<NSRunLoop*> runLoop;
};

// The slot goes away with its thread and drops its reference then; if that was the last one,
// ~NSRunLoop takes the run loop out of its sources and timers.
ThreadRunLoop& CurrentSlot() {
    thread_local ThreadRunLoop slot;
    return slot;
}

constexpr CFTimeInterval kForever = QVClock::kForever;

} // namespace

// Accepts version 0 contexts only and returns null for others. The context is copied, so the
// caller's struct may be a local variable.
CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef, CFIndex order, CFRunLoopSourceContext* context) {
    if (context == nullptr || context->version != 0) {
        return nullptr;
    }
    QVRunLoopSource* s = QVRunLoopSource::alloc();
    s->order = order;
    s->context = *context;
    if (s->context.retain != nullptr && s->context.info != nullptr) {
        // Keeps what the callback returns, which may differ from the pointer passed in; NSPort
        // depends on this for its heap copy of the link.
        s->context.info = const_cast<void*>(s->context.retain(s->context.info));
    }
    return s;
}

// Only sets the flag. A sleeping run loop notices it after a wake-up, which the caller must send
// afterwards.
void CFRunLoopSourceSignal(CFRunLoopSourceRef source) {
    if (source != nullptr) {
        source->signalled.store(true, std::memory_order_release);
    }
}

Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source) {
    return source != nullptr && source->valid.load(std::memory_order_acquire);
}

CFIndex CFRunLoopSourceGetOrder(CFRunLoopSourceRef source) {
    return source ? source->order : 0;
}

void CFRunLoopSourceGetContext(CFRunLoopSourceRef source, CFRunLoopSourceContext* context) {
    if (source != nullptr && context != nullptr) {
        *context = source->context;
    }
}

namespace {

// The run loops a source is in, each retained (the caller releases them).
std::vector<std::pair<NSRunLoop*, NSRef<CFStringRef>>> TakeMemberships(CFRunLoopSourceRef source,
                                                                       bool clear) {
    std::vector<std::pair<NSRunLoop*, NSRef<CFStringRef>>> out;
    std::lock_guard<std::mutex> guard(source->lock);
    for (auto& m : source->memberships) {
        // Fails for a run loop that is already being destroyed. The pointer is still good here,
        // because ~NSRunLoop needs this source's lock to remove its entry.
        if (m.runLoop->TryRetain()) {
            out.emplace_back(m.runLoop, m.mode);
        }
    }
    if (clear) {
        source->memberships.clear();
    }
    return out;
}

// Changes the mode's list only; the source's own membership entry is left to the caller.
void RemoveFromMode(NSRunLoop* rl, CFRunLoopSourceRef source, CFStringRef mode) {
    // The last release would run the source's destructor and its release callback, which must not
    // happen while the run loop is locked.
    NSRef<CFRunLoopSourceRef> dropped; // released outside the lock
    {
        std::lock_guard<std::mutex> guard(RunLoopAccess::lock(rl));
        if (NSRunLoop::Mode* m = RunLoopAccess::findMode(rl, mode)) {
            auto it =
                std::find_if(m->sources.begin(), m->sources.end(),
                             [source](const NSRef<CFRunLoopSourceRef>& s) { return s.get() == source; });
            if (it != m->sources.end()) {
                dropped = std::move(*it);
                m->sources.erase(it);
            }
        }
    }
}

} // namespace

void QVRunLoopSourceWakeRunLoops(CFRunLoopSourceRef source) {
    if (source == nullptr) {
        return;
    }
    // A run loop that has the source in two modes is listed twice, and so is woken and released
    // twice.
    for (auto& [rl, mode] : TakeMemberships(source, false)) {
        RunLoopAccess::wake(rl);
        rl->release();
    }
}

void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source) {
    // The exchange lets only one caller go on, so cancel is not called twice for a membership when
    // two threads invalidate together.
    if (source == nullptr || !source->valid.exchange(false)) {
        return;
    }
    // The modes may hold the last references, and the context is still needed for cancel after
    // they are gone.
    NSRef<CFRunLoopSourceRef> keep(source);
    for (auto& [rl, mode] : TakeMemberships(source, true)) {
        RemoveFromMode(rl, source, mode);
        if (source->context.cancel != nullptr) {
            source->context.cancel(source->context.info, rl, mode);
        }
        rl->release();
    }
}

// ---- timers ----
CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef, CFAbsoluteTime fireDate, CFTimeInterval interval,
                                       CFOptionFlags, CFIndex order, CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext* context) {
    // The allocator and the flags are ignored. The caller owns the new timer.
    NSTimer* t = RunLoopAccess::makeTimer();
    RunLoopAccess::setUpTimer(t, fireDate, interval, order, callout, context);
    return t;
}

// Works in three steps: mark the timer invalid under its own lock, take it out of the run loop,
// then release the target. The timer's lock is given up before the run loop's is taken, as the
// lock order demands.
void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer) {
    if (timer == nullptr) {
        return;
    }
    NSRef<CFRunLoopTimerRef> keep(timer);
    NSRunLoop* rl = nullptr;
    id target = nullptr, userInfo = nullptr;
    {
        std::lock_guard<std::mutex> guard(RunLoopAccess::timerLock(timer));
        if (!RunLoopAccess::valid(timer)) {
            return;
        }
        RunLoopAccess::valid(timer) = false;
        NSRunLoop* owner = std::exchange(RunLoopAccess::runLoopOf(timer), nullptr);
        // If this fails the run loop is being destroyed and lets go of its timers itself.
        if (owner != nullptr && owner->TryRetain()) {
            rl = owner;
        }
        RunLoopAccess::takeTarget(timer, target, userInfo);
    }
    if (rl != nullptr) {
        std::vector<NSRef<CFRunLoopTimerRef>> dropped;
        {
            std::lock_guard<std::mutex> guard(RunLoopAccess::lock(rl));
            // All modes are searched, since one timer may have been added to several modes of its
            // run loop.
            for (auto& [key, mode] : RunLoopAccess::modes(rl)) {
                auto it =
                    std::find_if(mode.timers.begin(), mode.timers.end(),
                                 [timer](const NSRef<CFRunLoopTimerRef>& t) { return t.get() == timer; });
                if (it != mode.timers.end()) {
                    dropped.push_back(std::move(*it));
                    mode.timers.erase(it);
                }
            }
        }
        dropped.clear();
        rl->release();
    }
    // Comes last and without locks: a target that goes away here may invalidate the timer again,
    // and that call returns at once because the timer is no longer valid.
    NSRelease(target);
    NSRelease(userInfo);
}

Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer) {
    if (timer == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> guard(RunLoopAccess::timerLock(timer));
    return RunLoopAccess::valid(timer);
}

CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef timer) {
    if (timer == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(RunLoopAccess::timerLock(timer));
    return RunLoopAccess::fireDate(timer);
}

// Does nothing for an invalid timer. A timer without an interval is not saved by a new date set in
// its own callout, since the pass still invalidates it afterwards.
void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef timer, CFAbsoluteTime fireDate) {
    if (timer == nullptr) {
        return;
    }
    NSRunLoop* rl = nullptr;
    {
        std::lock_guard<std::mutex> guard(RunLoopAccess::timerLock(timer));
        if (!RunLoopAccess::valid(timer)) {
            return;
        }
        RunLoopAccess::fireDate(timer) = fireDate;
        // Tells a pass that is just firing this timer to keep the new date instead of advancing it
        // by the interval.
        RunLoopAccess::fireDateChanged(timer) = true;
        NSRunLoop* owner = RunLoopAccess::runLoopOf(timer);
        if (owner != nullptr && owner->TryRetain()) {
            rl = owner;
        }
    }
    if (rl != nullptr) {
        // A sleeping run loop worked out its wake-up time from the old date, so it must do so
        // again. This waits until the timer's lock is free, because wake takes the run loop's
        // lock.
        RunLoopAccess::wake(rl);
        rl->release();
    }
}

CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef timer) {
    return timer ? RunLoopAccess::interval(timer) : 0;
}

Boolean CFRunLoopTimerDoesRepeat(CFRunLoopTimerRef timer) {
    return timer != nullptr && RunLoopAccess::interval(timer) > 0;
}

// ---- run loops ----
const NSClass& NSRunLoop::classObject() {
    static const NSClass c = NSClass::make<NSRunLoop, NSObject>("NSRunLoop");
    return c;
}
QV_REGISTER_CLASS(NSRunLoop);

NSRunLoop::NSRunLoop() = default;

NSRunLoop::~NSRunLoop() {
    for (auto& [key, mode] : modes_) {
        for (auto& s : mode.sources) {
            // The source's lock makes this wait for a TakeMemberships that is just looking at this
            // run loop. All entries for it go at once, also those of other modes.
            std::lock_guard<std::mutex> guard(s->lock);
            auto& ms = s->memberships;
            ms.erase(
                std::remove_if(ms.begin(), ms.end(), [this](const auto& m) { return m.runLoop == this; }),
                ms.end());
        }
        for (auto& t : mode.timers) {
            std::lock_guard<std::mutex> guard(RunLoopAccess::timerLock(t));
            if (RunLoopAccess::runLoopOf(t) == this) {
                RunLoopAccess::runLoopOf(t) = nullptr;
            }
        }
    }
}

// Creates the mode when it is missing, while findMode returns null. Both need the run loop's lock.
// Modes live in a std::map, so a reference stays good when others are added.
NSRunLoop::Mode& NSRunLoop::modeNamed(CFStringRef name) {
    Mode& m = modes_[ModeKey(name)];
    if (!m.name) {
        m.name = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, name));
    }
    return m;
}

NSRunLoop::Mode* NSRunLoop::findMode(CFStringRef name) {
    auto it = modes_.find(ModeKey(name));
    return it == modes_.end() ? nullptr : &it->second;
}

// Creates the run loop on a thread's first call. The main thread shares the process-wide one,
// which mainRunLoop may have made earlier from another thread; other threads own theirs through
// the slot.
NSRunLoop* NSRunLoop::currentRunLoop() {
    ThreadRunLoop& slot = CurrentSlot();
    if (!slot.runLoop) {
        if (IsMainThread()) {
            slot.runLoop = MainRunLoop();
        } else {
            slot.runLoop = NSRef<NSRunLoop*>::adopt(NSRunLoop::alloc());
        }
    }
    return slot.runLoop;
}

NSRunLoop* NSRunLoop::mainRunLoop() {
    return MainRunLoop();
}

CFStringRef NSRunLoop::currentMode() const {
    auto* self = const_cast<NSRunLoop*>(this);
    std::lock_guard<std::mutex> guard(self->lock_);
    // With nested runs this is the innermost mode, and null when nothing runs. The string is not
    // retained for the caller.
    return running_.empty() ? nullptr : running_.back().get();
}

CFStringRef NSRunLoop::copyDescription() const {
    // Takes the run loop's lock inside currentMode, so a run loop must not be described while that
    // lock is held.
    CFStringRef mode = currentMode();
    return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("<NSRunLoop: %p> current mode %@"),
                                    static_cast<const void*>(this), mode);
}

CFRunLoopRef CFRunLoopGetCurrent(void) {
    return NSRunLoop::currentRunLoop();
}

CFRunLoopRef CFRunLoopGetMain(void) {
    return NSRunLoop::mainRunLoop();
}

namespace {

// A source counts even when it is idle, and so keeps a run waiting. The main thread's event source
// does not count: with nothing else in the mode, a run finishes at once.
bool ModeIsEmpty(const NSRunLoop::Mode* m) {
    return m == nullptr || (m->sources.empty() && m->timers.empty());
}

} // namespace

CFRunLoopRunResult RunLoopRun(NSRunLoop* rl, CFStringRef mode, CFTimeInterval seconds,
                              bool returnAfterSourceHandled) {
    if (rl == nullptr || mode == nullptr) {
        return kCFRunLoopRunFinished;
    }
    QVClock& clock = QVClock::current();
    // Written this way round so that NaN becomes 0 too. With 0 the run still makes one full pass,
    // as the deadline is first tested after the callouts.
    if (!(seconds > 0)) {
        seconds = 0;
    }
    CFAbsoluteTime start = clock.now();
    // Waits of kForever or longer all get the same far deadline, so the sum does not depend on how
    // large the value was.
    CFAbsoluteTime deadline = seconds >= kForever ? start + 2 * kForever : start + seconds;

    std::unique_lock<std::mutex> lock(rl->lock_);
    if (ModeIsEmpty(rl->findMode(mode))) {
        return kCFRunLoopRunFinished;
    }
    // The names form a stack, one for each nested run; CFRunLoopStop uses it to see whether
    // anything is running.
    rl->running_.push_back(NSRef<CFStringRef>(rl->findMode(mode)->name));
    // A stop ends one run only. The request meant for an outer run is set aside here and put back
    // at the end, so a run nested in a callout starts fresh and the outer one still stops.
    bool outerStop = std::exchange(rl->stopRequested_, false);
    CFRunLoopRunResult result = kCFRunLoopRunTimedOut;

    for (;;) {
        // Cleared before looking for work, so a wake-up that comes later in the pass is still set
        // when the time to sleep comes, and causes another pass.
        rl->wakeUp_ = false;
        if (std::exchange(rl->stopRequested_, false)) {
            result = kCFRunLoopRunStopped;
            break;
        }
        NSRunLoop::Mode* m = rl->findMode(mode);
        CFAbsoluteTime now = clock.now();

        // What is due in this pass: timers whose date has come, sources that were signalled.
        std::vector<NSRef<CFRunLoopTimerRef>> dueTimers;
        std::vector<NSRef<CFRunLoopSourceRef>> dueSources;
        if (m != nullptr) {
            for (auto it = m->timers.begin(); it != m->timers.end();) {
                // The timer's lock is taken inside the run loop's, which is the permitted order.
                std::lock_guard<std::mutex> guard(RunLoopAccess::timerLock(*it));
                if (!RunLoopAccess::valid(*it)) {
                    it = m->timers.erase(it);
                    continue;
                }
                // A timer in the middle of its callout is left out, so a run nested in that
                // callout does not fire it again.
                if (RunLoopAccess::fireDate(*it) <= now && !RunLoopAccess::firing(*it)) {
                    dueTimers.push_back(*it);
                }
                ++it;
            }
            for (auto it = m->sources.begin(); it != m->sources.end();) {
                if (!(*it)->valid.load(std::memory_order_acquire)) {
                    it = m->sources.erase(it);
                    continue;
                }
                // The flag is cleared before the callout, so a signal that arrives during perform
                // leads to another pass.
                if ((*it)->signalled.exchange(false, std::memory_order_acq_rel)) {
                    dueSources.push_back(*it);
                }
                ++it;
            }
        }
        // Callouts run without the lock, so they may add and remove things, stop the run loop or
        // run it again. The two lists keep their objects alive meanwhile.
        lock.unlock();

        // Lower orders go first; equal ones keep the sequence they have in the mode.
        std::stable_sort(dueTimers.begin(), dueTimers.end(), [](const auto& a, const auto& b) {
            return RunLoopAccess::order(a) < RunLoopAccess::order(b);
        });
        for (auto& t : dueTimers) {
            {
                std::lock_guard<std::mutex> guard(RunLoopAccess::timerLock(t));
                if (!RunLoopAccess::valid(t) || RunLoopAccess::fireDate(t) > now ||
                    RunLoopAccess::firing(t)) {
                    continue; // invalidated, moved on or fired by a nested run meanwhile
                }
                RunLoopAccess::fireDateChanged(t) = false;
                // Set under the same lock as the test above, so two passes cannot both start this
                // timer.
                RunLoopAccess::firing(t) = true;
            }
            RunLoopAccess::callOut(t);
            bool oneShot = false;
            {
                std::lock_guard<std::mutex> guard(RunLoopAccess::timerLock(t));
                RunLoopAccess::firing(t) = false;
                if (RunLoopAccess::valid(t)) {
                    CFTimeInterval interval = RunLoopAccess::interval(t);
                    if (interval <= 0) {
                        oneShot = true;
                    } else if (!RunLoopAccess::fireDateChanged(t)) {
                        CFAbsoluteTime after = clock.now();
                        CFAbsoluteTime& date = RunLoopAccess::fireDate(t);
                        // Moves to the next date after now on the timer's own grid and skips those
                        // missed. With date 10, interval 2 and a callout ending at 15.5, (5.5 / 2)
                        // rounds down to 2, steps is 3 and the next date is 16; 12 and 14 are
                        // lost. If the clock went backwards, it still moves one step.
                        double steps = std::floor((after - date) / interval) + 1;
                        date += (steps > 1 ? steps : 1) * interval;
                        // Rounding can leave the date at or before now, for instance when the
                        // interval is too small to change a large date; then the grid is given up.
                        if (date <= after) {
                            date = after + interval;
                        }
                    }
                }
            }
            if (oneShot) {
                // Done after the timer's lock is released, since invalidating takes it again.
                CFRunLoopTimerInvalidate(t);
            }
        }

        std::stable_sort(dueSources.begin(), dueSources.end(),
                         [](const auto& a, const auto& b) { return a->order < b->order; });
        bool handled = false;
        for (auto& s : dueSources) {
            // An earlier callout in this pass may have invalidated the source. One that was only
            // removed from the mode is still valid and is still performed this time.
            if (s->valid.load(std::memory_order_acquire) && s->context.perform != nullptr) {
                s->context.perform(s->context.info);
                // Only a performed source counts, so a run that returns after a source goes on
                // after timers.
                handled = true;
            }
        }
        // Emptied before locking again, because a last release may run destructors and callbacks.
        dueTimers.clear();
        dueSources.clear();

        lock.lock();
        if (handled && returnAfterSourceHandled) {
            result = kCFRunLoopRunHandledSource;
            break;
        }
        if (std::exchange(rl->stopRequested_, false)) {
            result = kCFRunLoopRunStopped;
            break;
        }
        m = rl->findMode(mode);
        // The callouts may have emptied the mode, as when its only timer fired once and was
        // invalidated; nothing would be left to wait for.
        if (ModeIsEmpty(m)) {
            result = kCFRunLoopRunFinished;
            break;
        }
        now = clock.now();
        if (now >= deadline) {
            result = kCFRunLoopRunTimedOut;
            break;
        }
        // Sleep until the next timer, the deadline or a wake-up; not at all when a source is signalled.
        CFAbsoluteTime until = deadline;
        bool pending = false;
        for (auto& t : m->timers) {
            std::lock_guard<std::mutex> guard(RunLoopAccess::timerLock(t));
            // A timer now in its callout keeps its old date until the callout ends. If a nested
            // run counted it, the date would be in the past and the run would spin without
            // sleeping.
            if (RunLoopAccess::valid(t) && !RunLoopAccess::firing(t)) {
                until = std::min(until, RunLoopAccess::fireDate(t));
            }
        }
        for (auto& s : m->sources) {
            // Catches signals that arrived after this pass collected its sources.
            pending = pending || s->signalled.load(std::memory_order_acquire);
        }
        // Used only when the main run loop runs on the main thread; other runs sleep on the
        // condition variable.
        QVMainThreadEventSource* events =
            rl == MainRunLoop() && IsMainThread() ? gMainEvents.load(std::memory_order_acquire) : nullptr;
        if (events != nullptr) {
            // The window system waits in our place; it is served on every pass, also a busy one.
            bool immediate = pending || until <= now || rl->wakeUp_;
            rl->waiting_ = !immediate;
            // Event handlers may use the run loop, and wakers need its lock. A wake-up in this
            // time reaches the wait through WakeWindowEvents, as nobody is waiting on the
            // condition variable.
            lock.unlock();
            // When there is work, the limit is now, so events get their turn without delaying the
            // next pass.
            bool waited = events->handleEvents(immediate ? now : until);
            lock.lock();
            rl->waiting_ = false;
            // If the event source returned false and there is no work, control falls through to
            // the ordinary wait below.
            if (waited || immediate || rl->wakeUp_) {
                continue;
            }
        } else if (pending || until <= now || rl->wakeUp_) {
            continue;
        }
        rl->waiting_ = true;
        // The predicate ends the wait on a real wake-up only. When the time runs out instead, the
        // next pass finds the timer due or the deadline reached.
        clock.waitUntil(lock, rl->wake_, until, [rl] { return rl->wakeUp_; });
        rl->waiting_ = false;
    }
    rl->running_.pop_back();
    rl->stopRequested_ = outerStop;
    return result;
}

// Runs in long stretches and starts again after a timeout, so it ends only on a stop or when the
// default mode is empty.
void CFRunLoopRun(void) {
    CFRunLoopRunResult r;
    do {
        r = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0e10, false);
    } while (r != kCFRunLoopRunStopped && r != kCFRunLoopRunFinished);
}

CFRunLoopRunResult CFRunLoopRunInMode(CFStringRef mode, CFTimeInterval seconds,
                                      Boolean returnAfterSourceHandled) {
    return RunLoopRun(NSRunLoop::currentRunLoop(), mode, seconds, returnAfterSourceHandled);
}

void CFRunLoopStop(CFRunLoopRef rl) {
    if (rl == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(RunLoopAccess::lock(rl));
    // Without a run in progress no request is kept, so the next run is not stopped as soon as it
    // starts.
    if (!rl->running_.empty()) {
        rl->stopRequested_ = true;
    }
    rl->wakeUp_ = true;
    rl->wake_.notify_all();
    WakeWindowEvents(rl);
}

void CFRunLoopWakeUp(CFRunLoopRef rl) {
    if (rl != nullptr) {
        RunLoopAccess::wake(rl);
    }
}

Boolean CFRunLoopIsWaiting(CFRunLoopRef rl) {
    if (rl == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> guard(RunLoopAccess::lock(rl));
    return rl->waiting_;
}

CFStringRef CFRunLoopCopyCurrentMode(CFRunLoopRef rl) {
    if (rl == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(RunLoopAccess::lock(rl));
    // Unlike currentMode, this hands the caller a copy to release.
    return rl->running_.empty() ? nullptr : CFStringCreateCopy(nullptr, rl->running_.back());
}

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode) {
    if (rl == nullptr || source == nullptr || mode == nullptr || !source->valid.load()) {
        return;
    }
    NSRef<CFStringRef> modeName;
    {
        std::lock_guard<std::mutex> guard(RunLoopAccess::lock(rl));
        NSRunLoop::Mode& m = RunLoopAccess::modeNamed(rl, mode);
        // Adding a source twice to a mode changes nothing: there is no second membership and no
        // second schedule call.
        for (auto& s : m.sources) {
            if (s.get() == source) {
                return;
            }
        }
        m.sources.emplace_back(source);
        modeName = m.name;
        rl->wakeUp_ = true;
    }
    {
        // Taken after the run loop's lock has been released, and released before the schedule
        // callback, which may then use both objects.
        std::lock_guard<std::mutex> guard(source->lock);
        source->memberships.push_back(QVRunLoopSource::Membership{rl, modeName});
    }
    if (source->context.schedule != nullptr) {
        source->context.schedule(source->context.info, rl, modeName);
    }
}

void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode) {
    if (rl == nullptr || source == nullptr || mode == nullptr) {
        return;
    }
    // The mode may hold the last reference, and the source's lock and context are used after the
    // removal.
    NSRef<CFRunLoopSourceRef> keep(source);
    bool was = CFRunLoopContainsSource(rl, source, mode);
    RemoveFromMode(rl, source, mode);
    {
        std::lock_guard<std::mutex> guard(source->lock);
        auto& ms = source->memberships;
        auto it = std::find_if(ms.begin(), ms.end(), [&](const QVRunLoopSource::Membership& m) {
            return m.runLoop == rl && CFEqual(m.mode, mode);
        });
        if (it != ms.end()) {
            ms.erase(it);
        }
    }
    // Cancel is called only if the source really was in the mode, so it matches an earlier
    // schedule.
    if (was && source->context.cancel != nullptr) {
        source->context.cancel(source->context.info, rl, mode);
    }
}

Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode) {
    if (rl == nullptr || source == nullptr || mode == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> guard(RunLoopAccess::lock(rl));
    NSRunLoop::Mode* m = RunLoopAccess::findMode(rl, mode);
    if (m == nullptr) {
        return false;
    }
    return std::any_of(m->sources.begin(), m->sources.end(),
                       [source](const auto& s) { return s.get() == source; });
}

void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef mode) {
    if (rl == nullptr || timer == nullptr || mode == nullptr) {
        return;
    }
    {
        // The timer's lock is released before the run loop's is taken, since nesting them this way
        // round would break the lock order.
        std::lock_guard<std::mutex> guard(RunLoopAccess::timerLock(timer));
        if (!RunLoopAccess::valid(timer)) {
            return;
        }
        NSRunLoop*& owner = RunLoopAccess::runLoopOf(timer);
        if (owner != nullptr && owner != rl) {
            return; // a timer belongs to one run loop
        }
        owner = rl;
    }
    std::lock_guard<std::mutex> guard(RunLoopAccess::lock(rl));
    NSRunLoop::Mode& m = RunLoopAccess::modeNamed(rl, mode);
    for (auto& t : m.timers) {
        if (t.get() == timer) {
            return;
        }
    }
    m.timers.emplace_back(timer);
    // Does the work of RunLoopAccess::wake in place, because the lock is already held and is not
    // recursive. A sleeping run loop must see the new timer's date.
    rl->wakeUp_ = true;
    rl->wake_.notify_all();
    WakeWindowEvents(rl);
}

void CFRunLoopRemoveTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef mode) {
    if (rl == nullptr || timer == nullptr || mode == nullptr) {
        return;
    }
    // Declared before the guard, so the reference goes after unlocking; until then it also keeps
    // the timer alive for the steps below.
    NSRef<CFRunLoopTimerRef> dropped;
    bool stillIn = false;
    {
        std::lock_guard<std::mutex> guard(RunLoopAccess::lock(rl));
        if (NSRunLoop::Mode* m = RunLoopAccess::findMode(rl, mode)) {
            auto it = std::find_if(m->timers.begin(), m->timers.end(),
                                   [timer](const auto& t) { return t.get() == timer; });
            if (it != m->timers.end()) {
                dropped = std::move(*it);
                m->timers.erase(it);
            }
        }
        for (auto& [key, m] : RunLoopAccess::modes(rl)) {
            stillIn = stillIn || std::any_of(m.timers.begin(), m.timers.end(),
                                             [timer](const auto& t) { return t.get() == timer; });
        }
        // The timer lets go of its run loop only when it has left the last mode there; after that
        // it may be added to another one. It stays valid and keeps its target.
        if (!stillIn) {
            std::lock_guard<std::mutex> timerGuard(RunLoopAccess::timerLock(timer));
            if (RunLoopAccess::runLoopOf(timer) == rl) {
                RunLoopAccess::runLoopOf(timer) = nullptr;
            }
        }
    }
}

Boolean CFRunLoopContainsTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef mode) {
    if (rl == nullptr || timer == nullptr || mode == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> guard(RunLoopAccess::lock(rl));
    NSRunLoop::Mode* m = RunLoopAccess::findMode(rl, mode);
    return m != nullptr && std::any_of(m->timers.begin(), m->timers.end(),
                                       [timer](const auto& t) { return t.get() == timer; });
}

CFAbsoluteTime CFRunLoopGetNextTimerFireDate(CFRunLoopRef rl, CFStringRef mode) {
    if (rl == nullptr || mode == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(RunLoopAccess::lock(rl));
    NSRunLoop::Mode* m = RunLoopAccess::findMode(rl, mode);
    // 0 stands for no timer found: with dates 20 and 12 the result goes from 0 to 20 to 12. Timers
    // in their callout count here, unlike in the sleep time of RunLoopRun.
    CFAbsoluteTime next = 0;
    if (m != nullptr) {
        for (auto& t : m->timers) {
            std::lock_guard<std::mutex> timerGuard(RunLoopAccess::timerLock(t));
            if (RunLoopAccess::valid(t) && (next == 0 || RunLoopAccess::fireDate(t) < next)) {
                next = RunLoopAccess::fireDate(t);
            }
        }
    }
    return next;
}

// ---- the object-level calls ----
void NSRunLoop::run() {
    // Each turn ends after a handled source, a timeout or a stop, and all of these start the next
    // one. Only an empty default mode ends the loop, so CFRunLoopStop does not.
    while (runModeBeforeDate(kCFRunLoopDefaultMode, NSDate::distantFuture())) {
    }
}

void NSRunLoop::runUntilDate(CFDateRef limitDate) {
    // A date already past gives no pass at all; an empty mode ends the loop before the date.
    while (NSDate::timeIntervalSinceNow(limitDate) > 0 &&
           runModeBeforeDate(kCFRunLoopDefaultMode, limitDate)) {
    }
}

bool NSRunLoop::runModeBeforeDate(CFStringRef mode, CFDateRef limitDate) {
    // A null date gives 0 seconds, which is a single pass without sleeping. The result is false
    // only when the mode was or became empty, and true also after a timeout.
    CFTimeInterval seconds = limitDate ? NSDate::timeIntervalSinceNow(limitDate) : 0;
    return RunLoopRun(this, mode, seconds, true) != kCFRunLoopRunFinished;
}

void NSRunLoop::addTimer(NSTimer* timer, CFStringRef mode) {
    CFRunLoopAddTimer(this, timer, mode);
}

void NSRunLoop::addPort(NSPort* port, CFStringRef mode) {
    if (port != nullptr) {
        port->scheduleInRunLoop(this, mode);
    }
}

void NSRunLoop::removePort(NSPort* port, CFStringRef mode) {
    if (port != nullptr) {
        port->removeFromRunLoop(this, mode);
    }
}

// ---- object-level timers ----
const NSClass& NSTimer::classObject() {
    static const NSClass c = NSClass::make<NSTimer, NSObject>("NSTimer")
                                 .method<&NSTimer::fire>("fire")
                                 .method<&NSTimer::invalidate>("invalidate");
    return c;
}
QV_REGISTER_CLASS(NSTimer);

NSTimer::NSTimer() = default;

NSTimer::~NSTimer() {
    if (context_.release != nullptr && context_.info != nullptr) {
        context_.release(context_.info);
    }
    // Both are null already if the timer was invalidated; otherwise this gives back what
    // initWithFireDate retained.
    NSRelease(target_);
    NSRelease(userInfo_);
}

void NSTimer::TargetCallBack(CFRunLoopTimerRef timer, void*) {
    NSRef<NSObject*> target;
    SEL sel;
    {
        std::lock_guard<std::mutex> guard(timer->lock_);
        // Retained under the lock, so the target survives the call even if its method invalidates
        // the timer. An invalidated timer has no target, and nothing is called.
        target = NSObjectCast<NSObject>(timer->target_);
        sel = timer->selector_;
    }
    if (target) {
        target->performSelector(sel, NSId(timer));
    }
}

NSTimer* NSTimer::initWithFireDate(CFDateRef date, CFTimeInterval seconds, id target, SEL selector,
                                   id userInfo, bool repeats) {
    // An interval of 0 would mean a timer that fires once, so a repeating one gets a small
    // positive interval instead.
    if (repeats && seconds <= 0) {
        seconds = 0.0001;
    }
    RunLoopAccess::setUpTimer(this, date ? CFDateGetAbsoluteTime(date) : QVClock::current().now(),
                              repeats ? seconds : 0, 0, &NSTimer::TargetCallBack, nullptr);
    // Retained until the timer is invalidated, so a repeating timer keeps its target alive for as
    // long as it is valid.
    target_ = NSRetain(target);
    selector_ = selector;
    userInfo_ = NSRetain(userInfo);
    return this;
}

NSTimer* NSTimer::timerWithTimeInterval(CFTimeInterval seconds, id target, SEL selector, id userInfo,
                                        bool repeats) {
    // The first firing is one interval away, or now for a negative one. With -1 and repeats, the
    // date is now and the interval becomes 0.0001.
    NSTimer* t = alloc()->initWithFireDate(NSDate::dateWithTimeIntervalSinceNow(seconds > 0 ? seconds : 0),
                                           seconds, target, selector, userInfo, repeats);
    return NSAutorelease(t);
}

NSTimer* NSTimer::scheduledTimerWithTimeInterval(CFTimeInterval seconds, id target, SEL selector, id userInfo,
                                                 bool repeats) {
    NSTimer* t = timerWithTimeInterval(seconds, target, selector, userInfo, repeats);
    // The run loop's mode retains the timer, so it lives on after the autoreleased reference is
    // gone.
    NSRunLoop::currentRunLoop()->addTimer(t, kCFRunLoopDefaultMode);
    return t;
}

// Calls out at once on the calling thread, whatever the date. A repeating timer keeps its
// schedule, while a timer that fires once is used up.
void NSTimer::fire() {
    if (!isValid()) {
        return;
    }
    // The callout may invalidate the timer and so drop the run loop's reference, yet the interval
    // is read afterwards.
    NSRef<NSTimer*> keep(this);
    RunLoopAccess::callOut(this);
    if (interval_ <= 0) {
        invalidate();
    }
}

bool NSTimer::isValid() const {
    std::lock_guard<std::mutex> guard(lock_);
    return valid_;
}

CFDateRef NSTimer::fireDate() const {
    std::lock_guard<std::mutex> guard(lock_);
    return NSDate::dateWithTimeIntervalSinceReferenceDate(fireDate_);
}

void NSTimer::setFireDate(CFDateRef date) {
    if (date != nullptr) {
        CFRunLoopTimerSetNextFireDate(this, CFDateGetAbsoluteTime(date));
    }
}

CFTimeInterval NSTimer::timeInterval() const {
    // Read without the lock, since the interval is written only while the timer is set up.
    return interval_;
}
