// The firmware engine's clock.

#include <fwcommon/FUClock.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSRunLoop.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {
// Holds the replaceable clock that FUCurrentClock hands out, with a steady real clock while none
// is set. FUSetClock stores the bare pointer, so a clock must outlive its use, and null brings the
// real one back.
std::atomic<FUClock*>& Current() {
    static std::atomic<FUClock*> current{nullptr};
    return current;
}
} // namespace

double FURealClock::now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void FURealClock::runLoopPause(double seconds) {
    NSAutoreleasePool pool;
    // The end is kept in steady time for the sleep below, while the run loop wants a calendar
    // date. Negative pauses count as 0.
    double end = now() + (seconds > 0 ? seconds : 0);
    CFDateRef limit = CFDateCreate(nullptr, CFAbsoluteTimeGetCurrent() + (seconds > 0 ? seconds : 0));
    bool ran = NSRunLoop::currentRunLoop()->runModeBeforeDate(kCFRunLoopDefaultMode, limit);
    CFRelease(limit);
    // A run loop without sources returns at once; the pause still lasts.
    if (!ran) {
        sleep(end - now());
    }
}

void FURealClock::sleep(double seconds) {
    if (seconds > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
}

FUClock& FUCurrentClock() {
    static FURealClock real;
    FUClock* set = Current().load();
    return set != nullptr ? *set : real;
}

void FUSetClock(FUClock* clock) {
    Current().store(clock);
}
