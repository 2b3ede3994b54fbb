// Delayed messages as one-shot timers of the current run loop, kept in a list per thread for cancels.

#include <appkit/NSDelayedPerform.h>

#include <algorithm>
#include <vector>

namespace {

// Turns a delayed message into a one-shot timer whose target is a small request object holding the
// receiver, selector and argument. A request joins the calling thread's list when it is scheduled
// and leaves it when it fires or when a cancel matches it. The list is thread-local, so a cancel
// finds just the requests scheduled on its own thread.
class DelayedRequest : public NSObject {
    QV_OBJECT_CLASS(DelayedRequest)
public:
    void fire(NSTimer* timer);

    NSRef<NSObject*> target;
    SEL selector = nullptr;
    NSRef<id> argument;
    NSRef<NSTimer*> timer;
};

const NSClass& DelayedRequest::classObject() {
    static const NSClass c =
        NSClass::make<DelayedRequest, NSObject>("QVDelayedRequest").method<&DelayedRequest::fire>("fire:");
    return c;
}

std::vector<NSRef<DelayedRequest*>>& Pending() {
    thread_local std::vector<NSRef<DelayedRequest*>> pending;
    return pending;
}

void Forget(DelayedRequest* request) {
    auto& list = Pending();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [request](const NSRef<DelayedRequest*>& r) { return r.get() == request; }),
               list.end());
}

void DelayedRequest::fire(NSTimer*) {
    // Forget drops the list's reference, so this one keeps the request alive while its target and
    // argument are still in use. Leaving the list before sending means that a cancel made by the
    // message itself no longer meets this request.
    NSRef<DelayedRequest*> keep(this);
    Forget(this);
    timer = nullptr;
    if (sel_getArgumentCount(selector) == 0) {
        target->performSelector(selector);
    } else {
        target->performSelector(selector, argument.get());
    }
}

} // namespace

void NSPerformSelectorAfterDelay(NSObject* target, SEL selector, id argument, CFTimeInterval delay) {
    if (target == nullptr || selector == nullptr) {
        return;
    }
    NSRef<DelayedRequest*> request = NSRef<DelayedRequest*>::adopt(DelayedRequest::alloc());
    request->target = target;
    request->selector = selector;
    request->argument = argument;
    // Zero, negative and NaN delays fail the comparison and become 0, so the message still waits
    // for the run loop.
    request->timer = NSTimer::scheduledTimerWithTimeInterval(delay > 0 ? delay : 0, NSId(request.get()),
                                                             QV_SEL("fire:"), nullptr, false);
    Pending().push_back(request);
}

namespace {
void CancelWhere(NSObject* target, bool all, SEL selector, id argument) {
    // Matches are gathered first because Forget erases from the list being walked, which would
    // invalidate the loop's iterator.
    std::vector<NSRef<DelayedRequest*>> cancelled;
    for (auto& r : Pending()) {
        if (r->target.get() != target) {
            continue;
        }
        if (!all) {
            id a = r->argument.get();
            // Two nulls match, and so do equal but distinct objects; a null and a non-null
            // argument do not.
            bool sameArgument =
                a == argument || (a != nullptr && argument != nullptr && CFEqual(a, argument));
            if (r->selector != selector || !sameArgument) {
                continue;
            }
        }
        cancelled.push_back(r);
    }
    for (auto& r : cancelled) {
        if (r->timer) {
            r->timer->invalidate();
            r->timer = nullptr;
        }
        Forget(r);
    }
}
} // namespace

void NSCancelPreviousPerformRequests(NSObject* target) {
    CancelWhere(target, true, nullptr, nullptr);
}

void NSCancelPreviousPerformRequests(NSObject* target, SEL selector, id argument) {
    CancelWhere(target, false, selector, argument);
}
