#include "host/LogMessage.h"

#include <foundation/NSAutoreleasePool.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

std::mutex& LogLock() {
    // Made on first use and never destroyed, so that threads still logging at exit find it.
    static auto* lock = new std::mutex;
    return *lock;
}

void WriteLine(int descriptor, const std::string& line) {
    std::lock_guard<std::mutex> guard(LogLock());
    // One write carries the line; the rest of a short write follows while the lock is still held,
    // so a line is never cut into two CUPS lines.
    size_t done = 0;
    while (done < line.size()) {
        ssize_t written = ::write(descriptor, line.data() + done, line.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        done += static_cast<size_t>(written);
    }
}

} // namespace

void LogMessageV(int descriptor, const char* prefix, const char* format, va_list arguments) {
    if (!format)
        return;
    NSAutoreleasePool pool;
    CFStringRef formatString = CFStringCreateWithCString(nullptr, format, kCFStringEncodingUTF8);
    if (!formatString)
        return;
    CFStringRef text = CFStringCreateWithFormatAndArguments(nullptr, nullptr, formatString, arguments);
    CFRelease(formatString);
    if (!text)
        return;
    std::string line = prefix ? prefix : "";
    line += qv::cf::UTF8(text);
    CFRelease(text);
    line.push_back('\n');
    WriteLine(descriptor, line);
}

void LogMessage(int descriptor, const char* prefix, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    LogMessageV(descriptor, prefix, format, arguments);
    va_end(arguments);
}

void LogPrefixedText(int descriptor, const AQVString& prefix, const AQVString& text) {
    std::string line;
    line += qv::cf::UTF8(prefix.GetCFString());
    line += qv::cf::UTF8(text.GetCFString());
    line.push_back('\n');
    WriteLine(descriptor, line);
}
