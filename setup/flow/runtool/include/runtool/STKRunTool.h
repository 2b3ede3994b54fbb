#pragma once
// Runs one program by path and argument vector, waits for it, and asks it to end (SIGTERM) when it
// still runs after a time limit. The wait runs the current run loop, so the limit's timer fires
// during it. A program that ignores the request is waited for until it ends.

#include <foundation/NSObject.h>
#include <foundation/NSTask.h>

#include <corefoundation/CoreFoundation.h>

#include <memory>
#include <string>
#include <vector>

class STKRunTool : public NSObject {
    QV_OBJECT_CLASS(STKRunTool)
public:
    // Starts the program at path with the arguments (CFStrings; null for none), schedules the limit
    // when seconds is above 0, and returns once the program has ended. NO when it cannot be started
    // (*error says why).
    bool launchToolWithArguments(CFStringRef path, CFArrayRef arguments, double seconds,
                                 std::string* error = nullptr);
    // The limit has passed: a program still running is asked to end.
    void timerFired(id timer);

    // The task of the last launch (null before one).
    NSTask* currentTask() const { return mCurrentTask.get(); }
    // Whether the limit's timer fired during the last launch.
    bool timerDidFire() const { return fired_; }

private:
    std::unique_ptr<NSTask> mCurrentTask;
    bool fired_ = false;
};

// The command line "runtool PATH [SECONDS [ARGS...]]" as the program reads it.
struct STKRunToolCommand {
    bool hasTool = false;
    std::string path;
    long seconds = 0;               // 0 or less: no limit
    std::string limitText;          // entry 2 as given ("" without one)
    bool limitIsWholeNumber = true; // NO when entry 2 is not an integer and only its leading part counts
    std::vector<std::string> arguments;
};
STKRunToolCommand STKReadRunToolCommand(int argc, const char* const* argv);
// The integer value of a text as the string class reads it: leading blanks, a sign and the digits
// that follow; 0 without digits, clamped to the range of a 32-bit integer.
long STKIntegerValue(const std::string& text, bool* whole = nullptr);
