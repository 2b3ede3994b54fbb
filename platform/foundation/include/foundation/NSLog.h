#pragma once
// The console log: one line on standard error, "<date> <process>[<pid>] <message>".

#include <corefoundation/CoreFoundation.h>

#include <cstdarg>

void NSLog(CFStringRef format, ...);
void NSLogv(CFStringRef format, va_list args);
// The same for text already formatted.
void NSLogText(CFStringRef text);
