// Messages performed on the main thread: a queue that one run-loop source of the main run loop drains.

#include <foundation/NSRunLoop.h>
#include <foundation/NSThread.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace {

// Runs closures on the main thread in the order they were posted. Posting puts a closure in a
// locked queue, signals a run-loop source and wakes the main run loop, which then calls Drain. A
// caller may wait for its closure to finish, and the selector form wraps its message in a closure
// and takes the same path.
struct MainQueue {
    std::mutex lock;
    std::deque<std::function<void()>> items;
    CFRunLoopSourceRef source = nullptr; // lives for the process
};

MainQueue& Queue() {
    static MainQueue* queue = new MainQueue(); // never freed: threads may post while the process ends
    return *queue;
}

void Drain(void*) {
    MainQueue& q = Queue();
    // Several signals can collapse into one call, so the queue is emptied rather than one item
    // taken.
    for (;;) {
        std::function<void()> item;
        {
            std::lock_guard<std::mutex> guard(q.lock);
            if (q.items.empty()) {
                return;
            }
            item = std::move(q.items.front());
            q.items.pop_front();
        }
        // Runs without the lock, so an item may itself post more; those are picked up by this same
        // loop.
        item();
    }
}

void Enqueue(std::function<void()> item) {
    MainQueue& q = Queue();
    CFRunLoopSourceRef source = nullptr;
    {
        std::lock_guard<std::mutex> guard(q.lock);
        if (q.source == nullptr) {
            CFRunLoopSourceContext context{};
            context.perform = &Drain;
            q.source = CFRunLoopSourceCreate(nullptr, 0, &context);
            // The source is in the default mode only, so items wait while the main run loop runs
            // in another mode.
            CFRunLoopAddSource(CFRunLoopGetMain(), q.source, kCFRunLoopDefaultMode);
        }
        q.items.push_back(std::move(item));
        source = q.source;
    }
    CFRunLoopSourceSignal(source);
    CFRunLoopWakeUp(CFRunLoopGetMain());
}

} // namespace

void NSThread::performOnMainThread(std::function<void()> body, bool waitUntilDone) {
    if (!body) {
        return;
    }
    // Queuing and then waiting here would block the very thread that has to drain the queue. The
    // body therefore runs at once, ahead of items already queued.
    if (waitUntilDone && isMainThread()) {
        body();
        return;
    }
    if (!waitUntilDone) {
        Enqueue(std::move(body));
        return;
    }
    struct Done {
        std::mutex lock;
        std::condition_variable cv;
        bool done = false;
    };
    // Shared, because the main thread still has to unlock this mutex after the waiter has been
    // notified and may be returning.
    auto done = std::make_shared<Done>();
    Enqueue([body = std::move(body), done] {
        body();
        std::lock_guard<std::mutex> guard(done->lock);
        done->done = true;
        done->cv.notify_all();
    });
    std::unique_lock<std::mutex> guard(done->lock);
    done->cv.wait(guard, [&] { return done->done; });
}

void NSThread::performOnMainThread(SEL selector, id target, id argument, bool waitUntilDone) {
    NSObject* object = NSObjectCast<NSObject>(target);
    if (object == nullptr || selector == nullptr) {
        return;
    }
    // Both references travel in the closure, keeping target and argument alive until the message
    // has been sent.
    NSRef<NSObject*> heldTarget(object);
    NSRef<id> heldArgument(argument);
    performOnMainThread(
        [heldTarget, heldArgument, selector] {
            if (sel_getArgumentCount(selector) == 0) {
                heldTarget->performSelector(selector);
            } else {
                heldTarget->performSelector(selector, heldArgument.get());
            }
        },
        waitUntilDone);
}
