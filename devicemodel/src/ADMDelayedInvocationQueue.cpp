// Delayed invocations and observer holders.

#include <devicemodel/ADMDelayedInvocationQueue.h>
#include <devicemodel/DMExtensions.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSDate.h>
#include <foundation/NSException.h>

namespace {

// Runs invocations at chosen times with a single timer. Pending entries are dictionaries sorted by
// date, and the timer is set to the date of the first; each firing takes one entry, sets the timer
// again and then invokes. Nothing fires until the timer has been added to a run loop, and there is
// no locking, so calls belong on that loop's thread. The observer holder at the end is separate:
// it pairs an object with a selector it answers to.
const CFStringRef kInvocationKey = CFSTR("scheduled-invocation");
const CFStringRef kDateKey = CFSTR("scheduled-date");

CFDateRef DateOf(const void* entry) {
    return static_cast<CFDateRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(entry), kDateKey));
}

NSInvocation* InvocationOf(const void* entry) {
    return NSObjectCast<NSInvocation>(
        CFDictionaryGetValue(static_cast<CFDictionaryRef>(entry), kInvocationKey));
}

} // namespace

// An entry without a date sorts before all dated ones, which agrees with the distant past that
// nextDelayedInvocationTimerFireDate gives for it.
CFComparisonResult DMSortDelayedInvocationsByDate(const void* entry1, const void* entry2, void*) {
    CFDateRef a = DateOf(entry1);
    CFDateRef b = DateOf(entry2);
    if (a == nullptr || b == nullptr) {
        if (a == nullptr && b == nullptr) {
            return kCFCompareEqualTo;
        }
        return a == nullptr ? kCFCompareLessThan : kCFCompareGreaterThan;
    }
    if (a == b) {
        return kCFCompareEqualTo;
    }
    // Two different dates of the same time: the first sorts first.
    return CFDateGetAbsoluteTime(a) <= CFDateGetAbsoluteTime(b) ? kCFCompareLessThan : kCFCompareGreaterThan;
}

const NSClass& ADMDelayedInvocationQueue::classObject() {
    static const NSClass c = NSClass::make<ADMDelayedInvocationQueue, NSObject>("ADMDelayedInvocationQueue")
                                 .method<&ADMDelayedInvocationQueue::delayedInvocationTimerDidFire>(
                                     "delayedInvocationTimerDidFire:")
                                 .method<&ADMDelayedInvocationQueue::invalidate>("invalidate");
    return c;
}
QV_REGISTER_CLASS(ADMDelayedInvocationQueue);

ADMDelayedInvocationQueue* ADMDelayedInvocationQueue::queue() {
    return NSAutorelease(alloc());
}

ADMDelayedInvocationQueue::~ADMDelayedInvocationQueue() {
    if (delayedInvocationTimer_) {
        // The timer has this queue as its target, so it must not fire once the queue is gone.
        delayedInvocationTimer_->invalidate();
    }
}

NSTimer* ADMDelayedInvocationQueue::delayedInvocationTimer() {
    if (!delayedInvocationTimer_) {
        // Starts parked in the distant future. It repeats because a one-shot timer becomes invalid
        // after firing and could not be given a new date.
        delayedInvocationTimer_ = NSRef<NSTimer*>::adopt(NSTimer::alloc()->initWithFireDate(
            NSDate::distantFuture(), 0, NSId(this), QV_SEL("delayedInvocationTimerDidFire:"), nullptr, true));
    }
    return delayedInvocationTimer_;
}

CFMutableArrayRef ADMDelayedInvocationQueue::delayedInvocations() {
    if (!delayedInvocations_) {
        delayedInvocations_ =
            NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    }
    return delayedInvocations_;
}

// An empty queue parks the timer, an undated first entry makes it fire as soon as possible, and
// otherwise the first date counts.
CFDateRef ADMDelayedInvocationQueue::nextDelayedInvocationTimerFireDate() {
    CFMutableArrayRef entries = delayedInvocations();
    if (CFArrayGetCount(entries) == 0) {
        return NSDate::distantFuture();
    }
    CFDateRef date = DateOf(CFArrayGetValueAtIndex(entries, 0));
    return date ? date : NSDate::distantPast();
}

// A null invocation is ignored, and a null date means as soon as possible.
void ADMDelayedInvocationQueue::schedulePerformInvocation(NSInvocation* invocation, CFDateRef date) {
    if (invocation == nullptr) {
        return;
    }
    CFMutableDictionaryRef entry = CFDictionaryCreateMutable(nullptr, 2, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(entry, kInvocationKey, NSId(invocation));
    if (date != nullptr) {
        CFDictionarySetValue(entry, kDateKey, date);
    }
    com_qv_dmf_insertObject(delayedInvocations(), entry, &DMSortDelayedInvocationsByDate, nullptr);
    CFRelease(entry);
    // Taken from the head of the list, not from the new date. With an entry due in 10 seconds,
    // adding one for 5 moves the timer to 5, and adding one for 20 then leaves it there.
    delayedInvocationTimer()->setFireDate(nextDelayedInvocationTimerFireDate());
}

void ADMDelayedInvocationQueue::schedulePerformSelectorAfterDate(SEL selector, id target, CFDateRef date) {
    NSAutoreleasePool pool;
    NSMethodSignature* signature = NSMethodSignatureForSelector(target, selector);
    // An unknown selector raises now, at the call that scheduled it, and not later from the timer.
    // Targets that are not an NSObject get the general exception.
    if (signature == nullptr) {
        if (NSObject* object = NSObjectCast<NSObject>(target)) {
            object->doesNotRecognizeSelector(selector);
        }
        NSException::raise(NSInvalidArgumentException, CFSTR("%@ does not respond to %s"), target,
                           sel_getName(selector));
    }
    NSInvocation* invocation = NSInvocation::invocationWithMethodSignature(signature);
    // Called before the target is set, so the invocation retains it and the target lives until the
    // delay is over. No further arguments are filled in.
    invocation->retainArguments();
    invocation->setTarget(target);
    invocation->setSelector(selector);
    schedulePerformInvocation(invocation, date);
}

void ADMDelayedInvocationQueue::schedulePerformSelectorAfterDelay(SEL selector, id target,
                                                                  CFTimeInterval delay) {
    // The delay counts from this call, and a negative one gives a past date that is due at once.
    NSAutoreleasePool pool;
    schedulePerformSelectorAfterDate(selector, target, NSDate::dateWithTimeIntervalSinceNow(delay));
}

void ADMDelayedInvocationQueue::schedulePerformSelectorOncePreviousPeformRequestsComplete(SEL selector,
                                                                                          id target) {
    CFMutableArrayRef entries = delayedInvocations();
    CFIndex n = CFArrayGetCount(entries);
    // The list is sorted, so its last entry has the latest date and the new request is given the
    // same one. On an empty queue the date is null and the request is due at once.
    CFDateRef last = n > 0 ? DateOf(CFArrayGetValueAtIndex(entries, n - 1)) : nullptr;
    schedulePerformSelectorAfterDate(selector, target, last);
}

// Runs everything pending in date order, whether due or not.
void ADMDelayedInvocationQueue::executePreviousPerformRequests() {
    NSRef<CFArrayRef> copy = NSRef<CFArrayRef>::adopt(CFArrayCreateCopy(nullptr, delayedInvocations()));
    // The queue is emptied before anything runs. An invocation may schedule again, and that new
    // entry then stays for the timer instead of being run or wiped here.
    cancelPreviousPerformRequests();
    for (CFIndex i = 0; i < CFArrayGetCount(copy); ++i) {
        if (NSInvocation* invocation = InvocationOf(CFArrayGetValueAtIndex(copy, i))) {
            invocation->invoke();
        }
    }
}

void ADMDelayedInvocationQueue::cancelPreviousPerformRequests() {
    CFArrayRemoveAllValues(delayedInvocations());
    // The timer is parked and not invalidated, so the queue can be used again.
    delayedInvocationTimer()->setFireDate(NSDate::distantFuture());
}

bool ADMDelayedInvocationQueue::hasPendingPerformRequests() const {
    // Looks at the member directly, so asking does not create the array.
    return delayedInvocations_ && CFArrayGetCount(delayedInvocations_) > 0;
}

void ADMDelayedInvocationQueue::scheduleInRunLoop(NSRunLoop* runLoop, CFStringRef mode) {
    if (runLoop != nullptr && mode != nullptr) {
        runLoop->addTimer(delayedInvocationTimer(), mode);
    }
}

void ADMDelayedInvocationQueue::removeFromRunLoop(NSRunLoop* runLoop, CFStringRef mode) {
    // Tests the member instead of calling the accessor, which would create a timer just to remove
    // it.
    if (runLoop != nullptr && mode != nullptr && delayedInvocationTimer_) {
        CFRunLoopRemoveTimer(runLoop->getCFRunLoop(), delayedInvocationTimer_, mode);
    }
}

// Final for this queue: an invalid timer cannot fire again, and the accessor keeps returning it.
// To drop the requests and go on using the queue, call cancelPreviousPerformRequests.
void ADMDelayedInvocationQueue::invalidate() {
    CFArrayRemoveAllValues(delayedInvocations());
    delayedInvocationTimer()->invalidate();
}

void ADMDelayedInvocationQueue::delayedInvocationTimerDidFire(NSTimer*) {
    // The invocation may release the last outside reference to the queue, so one is held until
    // this method ends.
    NSRef<ADMDelayedInvocationQueue*> keep(this);
    CFMutableArrayRef entries = delayedInvocations();
    NSRef<NSInvocation*> taken;
    if (CFArrayGetCount(entries) > 0) {
        // Held in its own reference, because removing the entry may release the invocation before
        // it runs.
        taken = InvocationOf(CFArrayGetValueAtIndex(entries, 0));
        CFArrayRemoveValueAtIndex(entries, 0);
    }
    // Set before invoking, so that a date chosen by the invocation itself is not overwritten. If
    // the next entry is already overdue, the timer simply fires again for it.
    delayedInvocationTimer()->setFireDate(nextDelayedInvocationTimerFireDate());
    if (taken) {
        taken->invoke();
    }
}

// ---- observer holders ----
const NSClass& ADMObserverHolder::classObject() {
    static const NSClass c = NSClass::make<ADMObserverHolder, NSObject>("ADMObserverHolder")
                                 .method<&ADMObserverHolder::object>("object");
    return c;
}
QV_REGISTER_CLASS(ADMObserverHolder);

ADMObserverHolder* ADMObserverHolder::holderWithObject(NSObject* object, SEL selector) {
    return NSAutorelease(alloc()->initWithObject(object, selector));
}

// Refuses a null object, a null selector or an object that does not respond to it, so the mismatch
// shows at creation. On refusal the holder releases itself and returns null.
ADMObserverHolder* ADMObserverHolder::initWithObject(NSObject* object, SEL selector) {
    if (object == nullptr || selector == nullptr || !object->respondsToSelector(selector)) {
        release();
        return nullptr;
    }
    object_ = object;
    selector_ = selector;
    return this;
}
