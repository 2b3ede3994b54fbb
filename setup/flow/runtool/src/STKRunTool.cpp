// The tool runner: one task, its time limit and the wait that runs the run loop.

#include <runtool/STKRunTool.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSRunLoop.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <thread>

#include <sys/wait.h>

// Runs one child process at a time and blocks the caller while its run loop keeps turning.
// launchToolWithArguments starts the task, arms a one-shot timer that calls back through the
// selector registered here, and parks a helper thread on the child. The timer handler and the
// waiting loop run on the calling thread, so fired_ and mCurrentTask need no lock; the helper
// thread uses just its captured copies. The text functions at the end turn argv into the path,
// limit and arguments of a launch.
const NSClass& STKRunTool::classObject() {
    static const NSClass c =
        NSClass::make<STKRunTool, NSObject>("STKRunTool").method<&STKRunTool::timerFired>("timerFired:");
    return c;
}

namespace {

void NoPerform(void*) {}

} // namespace

bool STKRunTool::launchToolWithArguments(CFStringRef path, CFArrayRef arguments, double seconds,
                                         std::string* error) {
    NSAutoreleasePool pool;
    fired_ = false;
    CFArrayRef none = CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
    mCurrentTask = NSTask::launchedTaskWithLaunchPath(path, arguments ? arguments : none, error);
    CFRelease(none);
    if (!mCurrentTask) {
        return false;
    }
    NSTimer* timer = nullptr;
    if (seconds > 0) {
        timer = NSTimer::scheduledTimerWithTimeInterval(seconds, NSId(this), QV_SEL("timerFired:"), nullptr,
                                                        false);
        // A one-shot timer leaves the run loop once it has fired; this reference keeps it valid
        // for the invalidate after the wait.
        timer->retain();
    }

    // The child's end wakes the run loop: a thread waits for it without reaping it (the task does
    // that) and signals a source of the loop.
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    CFRunLoopSourceContext context{};
    context.perform = NoPerform;
    CFRunLoopSourceRef ended = CFRunLoopSourceCreate(nullptr, 0, &context);
    CFRunLoopAddSource(loop, ended, kCFRunLoopDefaultMode);
    const pid_t pid = mCurrentTask->processIdentifier();
    std::thread watcher([pid, ended, loop] {
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        CFRunLoopSourceSignal(ended);
        CFRunLoopWakeUp(loop);
    });
    while (mCurrentTask->isRunning()) {
        // Returns after a handled source, not after a timer, so a fired limit leaves it waiting
        // for the child. A signal sent before the loop runs stays pending and is not lost.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 60.0, true);
    }
    // The thread still uses the source and the loop, so it must finish before the source is
    // released.
    watcher.join();
    CFRunLoopSourceInvalidate(ended);
    CFRelease(ended);
    if (timer != nullptr) {
        timer->invalidate();
        timer->release();
    }
    return true;
}

void STKRunTool::timerFired(id timer) {
    if (auto* t = NSObjectCast<NSTimer>(timer)) {
        t->invalidate();
    }
    fired_ = true;
    if (mCurrentTask && mCurrentTask->isRunning()) {
        mCurrentTask->terminate();
    }
}

long STKIntegerValue(const std::string& text, bool* whole) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const size_t digits = i;
    long long v = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        // Capped one above INT_MAX so that a negated value can still reach INT_MIN: 99999999999
        // stops at 2147483648 and ends as 2147483647, or with a minus sign as -2147483648.
        v = std::min<long long>(v * 10 + (text[i] - '0'), static_cast<long long>(INT_MAX) + 1);
        ++i;
    }
    // True takes at least one digit and nothing after the digits: "5s" gives 5 and false, "-"
    // gives 0 and false.
    if (whole != nullptr) {
        *whole = i > digits && i == text.size();
    }
    v = negative ? -v : v;
    return static_cast<long>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

STKRunToolCommand STKReadRunToolCommand(int argc, const char* const* argv) {
    STKRunToolCommand c;
    if (argc < 2) {
        return c;
    }
    c.hasTool = true;
    c.path = argv[1];
    if (argc > 2) {
        c.limitText = argv[2];
        c.seconds = STKIntegerValue(c.limitText, &c.limitIsWholeNumber);
    }
    for (int i = 3; i < argc; ++i) {
        c.arguments.emplace_back(argv[i]);
    }
    return c;
}
