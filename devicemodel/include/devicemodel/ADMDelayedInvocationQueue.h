#pragma once
// Invocations performed at given dates by one timer on the client's run loop: entries without a date
// first, then by date; entries of equal date (or both without one) in scheduling order. One invocation
// runs per firing. Used from the thread of the run loop that carries its timer. The timer holds the
// queue until invalidate: every owner invalidates its queue before letting go of it.

#include <foundation/NSInvocation.h>
#include <foundation/NSRunLoop.h>

class ADMDelayedInvocationQueue : public NSObject {
    QV_OBJECT_CLASS(ADMDelayedInvocationQueue)
public:
    static ADMDelayedInvocationQueue* queue(); // autoreleased

    // The target's selector (no arguments) after the delay, at the date (null: at once). A target that
    // does not have the method raises NSInvalidArgumentException and nothing is scheduled.
    void schedulePerformSelectorAfterDelay(SEL selector, id target, CFTimeInterval delay);
    void schedulePerformSelectorAfterDate(SEL selector, id target, CFDateRef date);
    void schedulePerformInvocation(NSInvocation* invocation, CFDateRef date); // null invocation: ignored
    // After every request scheduled so far (the spelling is the platform's).
    void schedulePerformSelectorOncePreviousPeformRequestsComplete(SEL selector, id target);

    void executePreviousPerformRequests(); // all pending ones, now, in order, on this thread
    void cancelPreviousPerformRequests();
    bool hasPendingPerformRequests() const;

    void scheduleInRunLoop(NSRunLoop* runLoop, CFStringRef mode);
    void removeFromRunLoop(NSRunLoop* runLoop, CFStringRef mode);
    void invalidate();

    // The machinery.
    NSTimer* delayedInvocationTimer();
    CFMutableArrayRef delayedInvocations();
    CFDateRef nextDelayedInvocationTimerFireDate();
    void delayedInvocationTimerDidFire(NSTimer* timer);

    ~ADMDelayedInvocationQueue() override;

private:
    NSRef<NSTimer*> delayedInvocationTimer_;
    NSRef<CFMutableArrayRef> delayedInvocations_;
};

// Entries' order: by "scheduled-date", an entry without one first.
CFComparisonResult DMSortDelayedInvocationsByDate(const void* entry1, const void* entry2, void* context);

// An object and a selector it answers (the object is not retained).
class ADMObserverHolder : public NSObject {
    QV_OBJECT_CLASS(ADMObserverHolder)
public:
    static ADMObserverHolder* holderWithObject(NSObject* object, SEL selector); // autoreleased, or null
    // Null when either is missing or the object does not respond to the selector.
    ADMObserverHolder* initWithObject(NSObject* object, SEL selector);
    NSObject* object() const { return object_; }
    SEL selector() const { return selector_; }

    ~ADMObserverHolder() override { object_ = nullptr; }

private:
    NSObject* object_ = nullptr;
    SEL selector_ = nullptr;
};
