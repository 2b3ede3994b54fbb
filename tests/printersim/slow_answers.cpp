// A printer that takes its time: the request of a listed settings type is answered only after a delay
// (the answer itself is the usual one).
//
// Scenario keys: "SlowAnswers" (dictionary: settings type number as text -> seconds).

#include "Sim.h"

#include <chrono>
#include <string>
#include <thread>

namespace printersim {
namespace {

bool Slow(int, CFDictionaryRef request) {
    double seconds = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(TheSim().lock);
        CFDictionaryRef slow = DictAt(TheSim().scenario, CFSTR("SlowAnswers"));
        CFStringRef type = Str(std::to_string(LongAt(request, CFSTR("Settings Type"))));
        const void* delay = Get(slow, type);
        CFRelease(type);
        if (delay != nullptr && CFGetTypeID(delay) == CFNumberGetTypeID()) {
            CFNumberGetValue(static_cast<CFNumberRef>(delay), kCFNumberDoubleType, &seconds);
        }
    }
    if (seconds > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
    return false; // answered as usual, only later
}

[[maybe_unused]] const bool registered = RegisterReplyOverride(Slow);

} // namespace
} // namespace printersim
