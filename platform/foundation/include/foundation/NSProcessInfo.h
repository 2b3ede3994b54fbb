#pragma once
// The running process: its name, identifier and environment.

#include <corefoundation/CoreFoundation.h>

class NSProcessInfo final {
public:
    NSProcessInfo() = delete;
    // The program's name as started (the last part of argv[0]); not owned.
    static CFStringRef processName();
    static int processIdentifier();
    // The value of an environment variable, autoreleased; null when it is not set.
    static CFStringRef environmentValue(CFStringRef name);
};
