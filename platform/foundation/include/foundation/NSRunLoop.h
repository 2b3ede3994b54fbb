#pragma once
// Run loops: one per thread, made on first use. A run loop runs in one named mode at a time and serves
// the sources (version 0: signalled, then performed on the run loop's thread), the timers and the ports
// (see NSPort.h) added to that mode. Runs nest: a callback may run its run loop again, in any mode.
//
// Here the CoreFoundation run loop and the object-level NSRunLoop are one object (CFRunLoopRef is an
// NSRunLoop*), and so are CFRunLoopTimerRef and NSTimer. Adding, removing, signalling, waking and
// stopping may be done from any thread; callbacks run on the run loop's thread with no lock held. Time
// is read from the clock in force (QVClock).

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class NSRunLoop;
class NSTimer;
class QVRunLoopSource;
class NSPort;

typedef NSRunLoop* CFRunLoopRef;
typedef QVRunLoopSource* CFRunLoopSourceRef;
typedef NSTimer* CFRunLoopTimerRef;

extern const CFStringRef kCFRunLoopDefaultMode;
extern const CFStringRef NSDefaultRunLoopMode; // the same mode

typedef SInt32 CFRunLoopRunResult;
enum {
    kCFRunLoopRunFinished = 1,     // the mode has no sources, timers or ports
    kCFRunLoopRunStopped = 2,      // CFRunLoopStop
    kCFRunLoopRunTimedOut = 3,     // the time given is over
    kCFRunLoopRunHandledSource = 4 // a source or port message was handled (and the caller asked to return)
};

// ---- sources (version 0) ----
typedef struct {
    CFIndex version; // 0
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
    Boolean (*equal)(const void* info1, const void* info2);
    CFHashCode (*hash)(const void* info);
    void (*schedule)(void* info, CFRunLoopRef rl, CFStringRef mode);
    void (*cancel)(void* info, CFRunLoopRef rl, CFStringRef mode);
    void (*perform)(void* info);
} CFRunLoopSourceContext;

// The context's retain callback is called for info now, its release callback when the source is freed.
CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef allocator, CFIndex order,
                                         CFRunLoopSourceContext* context);
// Marks the source signalled: its run loops perform it on their next pass (wake them to make that soon).
void CFRunLoopSourceSignal(CFRunLoopSourceRef source);
// Removes the source from every run loop and mode; it is never performed again.
void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source);
Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source);
CFIndex CFRunLoopSourceGetOrder(CFRunLoopSourceRef source);
void CFRunLoopSourceGetContext(CFRunLoopSourceRef source, CFRunLoopSourceContext* context);

// ---- timers ----
typedef void (*CFRunLoopTimerCallBack)(CFRunLoopTimerRef timer, void* info);
typedef struct {
    CFIndex version; // 0
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
} CFRunLoopTimerContext;

// interval 0: fires once and is then invalidated; otherwise repeats every interval seconds (fire
// dates that passed while nobody ran the run loop are skipped, not made up).
CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef allocator, CFAbsoluteTime fireDate,
                                       CFTimeInterval interval, CFOptionFlags flags, CFIndex order,
                                       CFRunLoopTimerCallBack callout, CFRunLoopTimerContext* context);
void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer);
Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer);
CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef timer);
void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef timer, CFAbsoluteTime fireDate);
CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef timer);
Boolean CFRunLoopTimerDoesRepeat(CFRunLoopTimerRef timer);

// ---- run loops ----
CFRunLoopRef CFRunLoopGetCurrent(void); // not owned
CFRunLoopRef CFRunLoopGetMain(void);    // the main thread's; not owned
// Runs the current run loop in the default mode until it is stopped or has nothing left in that mode.
void CFRunLoopRun(void);
// Runs the current run loop in the mode for at most seconds (0: one pass).
CFRunLoopRunResult CFRunLoopRunInMode(CFStringRef mode, CFTimeInterval seconds,
                                      Boolean returnAfterSourceHandled);
// Ends the innermost run of the run loop (nothing happens when it is not running).
void CFRunLoopStop(CFRunLoopRef rl);
void CFRunLoopWakeUp(CFRunLoopRef rl);
Boolean CFRunLoopIsWaiting(CFRunLoopRef rl);
CFStringRef CFRunLoopCopyCurrentMode(CFRunLoopRef rl); // null when not running
// Adding the same source or timer to a mode twice has no further effect; a timer belongs to one run loop.
void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode);
void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode);
Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode);
void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef mode);
void CFRunLoopRemoveTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef mode);
Boolean CFRunLoopContainsTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef mode);
// The earliest fire date of the mode's valid timers; 0 when there is none.
CFAbsoluteTime CFRunLoopGetNextTimerFireDate(CFRunLoopRef rl, CFStringRef mode);

class NSRunLoop : public NSObject {
    QV_OBJECT_CLASS(NSRunLoop)
public:
    static NSRunLoop* currentRunLoop(); // not owned
    static NSRunLoop* mainRunLoop();    // not owned
    CFRunLoopRef getCFRunLoop() { return this; }
    CFStringRef currentMode() const; // not owned; null when not running

    // Runs the default mode until it has nothing left (CFRunLoopStop ends only one pass).
    void run();
    void runUntilDate(CFDateRef limitDate);
    // One run in the mode that returns after the first source handled or at the date; NO at once when
    // the mode has no sources, timers or ports.
    bool runModeBeforeDate(CFStringRef mode, CFDateRef limitDate);

    void addTimer(NSTimer* timer, CFStringRef mode);
    void addPort(NSPort* port, CFStringRef mode);
    void removePort(NSPort* port, CFStringRef mode);

    CFStringRef copyDescription() const override;

    NSRunLoop();
    ~NSRunLoop() override;

    // The machinery below is the run loop implementation's own.
    struct Mode {
        NSRef<CFStringRef> name;
        std::vector<NSRef<QVRunLoopSource*>> sources;
        std::vector<NSRef<NSTimer*>> timers;
    };
    Mode& modeNamed(CFStringRef name); // lock_ held
    Mode* findMode(CFStringRef name);  // lock_ held

    std::mutex lock_;
    std::condition_variable wake_;
    std::map<std::u16string, Mode> modes_;
    std::vector<NSRef<CFStringRef>> running_; // modes of the active runs, innermost last
    bool wakeUp_ = false;
    bool stopRequested_ = false;
    bool waiting_ = false;
};

// A timer. The object form calls target's selector with the timer as argument; the target (and the user
// information) are retained until the timer is invalidated.
class NSTimer : public NSObject {
    QV_OBJECT_CLASS(NSTimer)
public:
    // Autoreleased. An interval of 0 or less on a repeating timer becomes 0.1 ms, as on the platform.
    static NSTimer* timerWithTimeInterval(CFTimeInterval seconds, id target, SEL selector, id userInfo,
                                          bool repeats);
    static NSTimer* scheduledTimerWithTimeInterval(CFTimeInterval seconds, id target, SEL selector,
                                                   id userInfo,
                                                   bool repeats); // in the current run loop's default mode
    NSTimer* initWithFireDate(CFDateRef date, CFTimeInterval seconds, id target, SEL selector, id userInfo,
                              bool repeats);

    void fire(); // calls the callback now; a timer that does not repeat is then invalidated
    void invalidate() { CFRunLoopTimerInvalidate(this); }
    bool isValid() const;
    CFDateRef fireDate() const; // autoreleased
    void setFireDate(CFDateRef date);
    CFTimeInterval timeInterval() const;
    id userInfo() const { return userInfo_; }

    NSTimer();
    ~NSTimer() override;

private:
    friend struct RunLoopAccess;
    static void TargetCallBack(CFRunLoopTimerRef timer, void* info);

    mutable std::mutex lock_;
    CFAbsoluteTime fireDate_ = 0;
    CFTimeInterval interval_ = 0;
    bool valid_ = true;
    bool fireDateChanged_ = false; // set while the callback runs and it sets a new date
    bool firing_ = false;          // its callback runs: a nested run of the run loop does not fire it again
    NSRunLoop* runLoop_ = nullptr; // not retained: the run loop tells its timers when it goes away
    CFIndex order_ = 0;
    CFRunLoopTimerCallBack callout_ = nullptr;
    CFRunLoopTimerContext context_{};
    id target_ = nullptr; // retained while valid
    SEL selector_ = nullptr;
    id userInfo_ = nullptr; // retained while valid
};

// ---- window-system events on the main thread ----
// A window system whose events share the main thread with the main run loop. While one is installed,
// every pass of a run of the main run loop hands it the wait instead of sleeping, so that window events
// are handled in every run, nested runs included, and the run loop's sources, timers and wake-ups end
// the window system's wait.
class QVMainThreadEventSource {
public:
    virtual ~QVMainThreadEventSource() = default;
    // On the main thread with no lock held: handles pending window events, waiting for one no longer
    // than until the deadline (a time of the clock in force; a time passed means no waiting). Returns
    // early after wake(). Answers false when it did not wait (it cannot wait on a clock that is not
    // the system's): the run loop then waits on its clock as it does without a window system.
    virtual bool handleEvents(CFAbsoluteTime deadline) = 0;
    // From any thread, possibly with a run loop lock held: makes a waiting handleEvents return soon. It
    // must neither block nor call back into the run loop.
    virtual void wake() = 0;
};
// Installs the source (null removes it); the caller keeps it alive while it is installed.
void QVRunLoopSetMainThreadEventSource(QVMainThreadEventSource* source);
