#pragma once
// The running processes, walked one after the other: kNoProcess starts the walk and GetNextProcess
// answers procNotFound after the last one. A process's information dictionary has "pid" (a number)
// and "CFBundleExecutable" (the program's path); a program that lies in "NAME.app/Contents/MacOS"
// also has the bundle's "BundlePath", "CFBundleIdentifier" and "CFBundleName" from its Info.plist. A
// process that has ended in the meantime answers procNotFound.

#include <corefoundation/CoreFoundation.h>

#include <sys/types.h>

typedef int16_t OSErr;
typedef OSErr ProcessOSErr;

// The system's error codes that other stand-ins answer too.
#ifndef QV_OSERR_COMMON_CODES
#define QV_OSERR_COMMON_CODES
enum : OSErr { noErr = 0, paramErr = -50, procNotFound = -600 };
#endif

struct ProcessSerialNumber {
    UInt32 highLongOfPSN;
    UInt32 lowLongOfPSN;
};

enum : UInt32 { kNoProcess = 0 };
enum : OSErr { kProcessNoErr = noErr, kProcessParamErr = paramErr };
enum : UInt32 { kProcessDictionaryIncludeAllInformationMask = 0xFFFFFFFFu };

ProcessOSErr GetNextProcess(ProcessSerialNumber* psn);
ProcessOSErr GetProcessPID(const ProcessSerialNumber* psn, pid_t* pid);
// Owned by the caller; null for a process that is gone.
CFDictionaryRef ProcessInformationCopyDictionary(const ProcessSerialNumber* psn, UInt32 infoToReturn);

// The process's own serial number.
ProcessOSErr GetCurrentProcess(ProcessSerialNumber* psn);
