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
