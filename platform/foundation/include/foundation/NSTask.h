#pragma once
// A child process started by path with arguments (posix_spawn, no shell). The child inherits the
// environment and the standard descriptors 0, 1 and 2 of this process (unless an environment is set);
// descriptors 3 and up are not passed on, and the child starts with default signal handling and no
// blocked signals. A launch that fails (missing or not executable file, spawn error) is reported by
// the result and an error text; nothing here throws.

#include <corefoundation/CFArray.h>
#include <corefoundation/CFDictionary.h>
#include <corefoundation/CFString.h>

#include <memory>
#include <string>
#include <sys/types.h>

class NSTask {
public:
    enum class TerminationReason { NotExited, Exit, UncaughtSignal };

    NSTask();
    // Neither kills nor waits for a running child.
    ~NSTask();
    NSTask(const NSTask&) = delete;
    NSTask& operator=(const NSTask&) = delete;

    // Starts launchPath with arguments (a CFArray of CFStrings, argv[1] on; null for none; argv[0] is
    // the path). Null on failure, with a text such as "cannot launch /x/y: No such file or directory"
    // in *error when asked.
    static std::unique_ptr<NSTask> launchedTaskWithLaunchPath(CFStringRef launchPath, CFArrayRef arguments,
                                                              std::string* error = nullptr);

    void setLaunchPath(CFStringRef path);
    void setArguments(CFArrayRef arguments);
    // CFDictionary of CFString names and values; null (the default) inherits this process's environment.
    void setEnvironment(CFDictionaryRef environment);
    void setCurrentDirectoryPath(CFStringRef path); // null: inherit
    CFStringRef launchPath() const;                 // not owned; null when unset
    CFArrayRef arguments() const;                   // not owned; null when unset
    // Starts the child once; false (and *error) when it cannot be started or was started before.
    bool launch(std::string* error = nullptr);

    bool isRunning();                // reaps the child without blocking when it has ended
    void waitUntilExit();            // returns at once when never launched
    pid_t processIdentifier() const; // 0 before launch
    // The exit code for a normal end, the signal number for an end by a signal, 0 before the end;
    // -1 when the status was lost (the child was reaped elsewhere).
    int terminationStatus() const;
    TerminationReason terminationReason() const;
    void terminate(); // SIGTERM to a running child
    void interrupt(); // SIGINT to a running child

private:
    void reap(int waitStatus);

    CFStringRef launchPath_ = nullptr;
    CFArrayRef arguments_ = nullptr;
    CFDictionaryRef environment_ = nullptr;
    CFStringRef currentDirectory_ = nullptr;
    pid_t pid_ = 0;
    bool exited_ = false;
    int status_ = 0;
    TerminationReason reason_ = TerminationReason::NotExited;
};
