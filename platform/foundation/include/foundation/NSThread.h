#pragma once
// Threads: the object of the current thread with its dictionary, detached threads that send a message
// (each runs inside its own autorelease scope), sleeping by the clock in force.

#include <foundation/NSObject.h>

#include <functional>

class NSThread : public NSObject {
    QV_OBJECT_CLASS(NSThread)
public:
    static NSThread* currentThread(); // not owned; made on first use, freed when the thread ends
    static NSThread* mainThread();    // not owned
    static bool isMainThread();
    // YES once a thread was detached through this class.
    static bool isMultiThreaded();

    // Starts a thread that sends the selector to target with argument; both are retained until the
    // message returns. An exception that escapes ends the process, as on the platform.
    static void detachNewThreadSelector(SEL selector, id target, id argument);
    // The same for code written here.
    static void detachNewThread(std::function<void()> body);

    // Sends the selector to target with argument on the main thread, from the main run loop's default
    // mode; target and argument are retained until it has been sent. With waitUntilDone the caller
    // waits until it returns (on the main thread itself it is sent at once); otherwise it is queued,
    // also when the caller is the main thread.
    static void performOnMainThread(SEL selector, id target, id argument, bool waitUntilDone);
    // The same for code written here.
    static void performOnMainThread(std::function<void()> body, bool waitUntilDone);

    // By the clock in force (a virtual clock moves its time instead of waiting).
    static void sleepForTimeInterval(CFTimeInterval seconds);
    static void sleepUntilDate(CFDateRef date);

    // The thread's own dictionary (not owned), made on first use.
    CFMutableDictionaryRef threadDictionary();
    CFStringRef name() const; // not owned; null when none
    void setName(CFStringRef name);
    bool isMain() const { return main_; }

    NSThread();
    ~NSThread() override;

private:
    NSRef<CFMutableDictionaryRef> dictionary_;
    NSRef<CFStringRef> name_;
    bool main_ = false;
};
