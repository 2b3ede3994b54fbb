// Thread objects and detached threads.

#include <foundation/NSDate.h>
#include <foundation/NSException.h>
#include <foundation/NSThread.h>
#include <foundation/QVClock.h>

#include "FoundationSupport.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// Gives each thread an NSThread object on demand and starts detached threads on top of
// std::thread. currentThread() keeps the object in a thread-local slot, while the main thread's
// object is one shared static that mainThread() can return from elsewhere. This flag is set by the
// first detach and is not cleared again.
std::atomic<bool> gMultiThreaded{false};

// On Linux the thread id of the main thread equals the process id.
bool OnMainThread() {
    return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

NSThread* MainThreadObject() {
    static NSThread* main = [] {
        NSThread* t = NSThread::alloc();
        return t;
    }();
    return main;
}

struct ThreadSlot {
    NSRef<NSThread*> thread;
};

// The slot is destroyed when its thread ends, which drops the slot's reference to the thread
// object.
ThreadSlot& Slot() {
    thread_local ThreadSlot slot;
    return slot;
}

[[noreturn]] void Uncaught(const char* what) {
    std::fprintf(stderr, "*** Terminating: uncaught exception in a detached thread: %s\n", what);
    std::abort();
}

} // namespace

const NSClass& NSThread::classObject() {
    static const NSClass c = NSClass::make<NSThread, NSObject>("NSThread");
    return c;
}
QV_REGISTER_CLASS(NSThread);

NSThread::NSThread() = default;
NSThread::~NSThread() = default;

NSThread* NSThread::currentThread() {
    ThreadSlot& slot = Slot();
    if (!slot.thread) {
        if (OnMainThread()) {
            slot.thread = MainThreadObject();
            slot.thread->main_ = true;
        } else {
            // alloc() hands over a reference; adopt takes it without adding another, so the slot
            // does not leak the object.
            slot.thread = NSRef<NSThread*>::adopt(NSThread::alloc());
        }
    }
    return slot.thread;
}

NSThread* NSThread::mainThread() {
    NSThread* t = MainThreadObject();
    t->main_ = true;
    return t;
}

bool NSThread::isMainThread() {
    return OnMainThread();
}

bool NSThread::isMultiThreaded() {
    return gMultiThreaded.load(std::memory_order_acquire);
}

void NSThread::detachNewThread(std::function<void()> body) {
    // Set before the thread starts, so the new thread already sees true.
    gMultiThreaded.store(true, std::memory_order_release);
    std::thread([body = std::move(body)] {
        try {
            // The pool lies inside the try block, so it is drained before a handler runs as well
            // as on a normal return. An exception leaving the thread function would end the
            // process without the message Uncaught prints.
            NSAutoreleasePool pool;
            body();
        } catch (const std::exception& e) {
            Uncaught(e.what());
        }
    }).detach();
}

void NSThread::detachNewThreadSelector(SEL selector, id target, id argument) {
    // The lambda copies these references, which keeps the target and argument alive until the new
    // thread is done, even if the caller lets go at once.
    NSRef<id> heldTarget(target);
    NSRef<id> heldArgument(argument);
    detachNewThread([selector, heldTarget, heldArgument] {
        NSObject* object = NSObjectCast<NSObject>(heldTarget.get());
        if (object == nullptr) {
            NSException::raise(NSInvalidArgumentException, CFSTR("a thread's target is not an object"));
        }
        object->performSelector(selector, heldArgument.get());
    });
}

void NSThread::sleepForTimeInterval(CFTimeInterval seconds) {
    QVClock::current().sleep(seconds);
}

void NSThread::sleepUntilDate(CFDateRef date) {
    if (date != nullptr) {
        sleepForTimeInterval(NSDate::timeIntervalSinceNow(date));
    }
}

// Made on first use, so threads that never ask for it carry no dictionary.
CFMutableDictionaryRef NSThread::threadDictionary() {
    if (!dictionary_) {
        dictionary_ = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    }
    return dictionary_;
}

CFStringRef NSThread::name() const {
    return name_;
}

// Stores a copy, so later edits to a mutable string do not change the name; null clears it.
void NSThread::setName(CFStringRef name) {
    name_ = NSRef<CFStringRef>::adopt(name ? CFStringCreateCopy(nullptr, name) : nullptr);
}
