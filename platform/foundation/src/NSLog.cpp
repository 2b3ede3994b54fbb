// The console log.

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSDate.h>
#include <foundation/NSLog.h>
#include <foundation/NSProcessInfo.h>

#include "FoundationSupport.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>

// Formats a message and writes it to standard error as one line with time, process name and
// process id. The variadic forms pass their text to NSLogText, which also takes finished text
// directly; a null format or text is ignored.
void NSLog(CFStringRef format, ...) {
    va_list args;
    va_start(args, format);
    NSLogv(format, args);
    va_end(args);
}

void NSLogv(CFStringRef format, va_list args) {
    if (format == nullptr) {
        return;
    }
    CFStringRef text = CFStringCreateWithFormatAndArguments(nullptr, nullptr, format, args);
    NSLogText(text);
    if (text != nullptr) {
        CFRelease(text);
    }
}

void NSLogText(CFStringRef text) {
    if (text == nullptr) {
        return;
    }
    // Takes up the autoreleased temporaries made below, so they do not pile up in the caller's
    // pool.
    NSAutoreleasePool pool;
    std::string line =
        qv::foundation::UTF8(
            NSDate::descriptionWithCalendarFormat(NSDate::date(), CFSTR("%Y-%m-%d %H:%M:%S.%F"))) +
        " " + qv::foundation::UTF8(NSProcessInfo::processName()) + "[" +
        std::to_string(NSProcessInfo::processIdentifier()) + "] " + qv::foundation::UTF8(text) + "\n";
    static std::mutex lock;
    // Held across the loop, because a line may need several partial writes and another thread's
    // line must not fall between them.
    std::lock_guard<std::mutex> guard(lock);
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
}
