/*
 * Declares date objects made from and read back as a count of seconds in a double, with calls to
 * subtract and compare them.
 */
#pragma once
// Points in time, as seconds relative to 2001-01-01 00:00:00 UTC (the property-list epoch).

#include <corefoundation/CFBase.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef double CFTimeInterval;
typedef CFTimeInterval CFAbsoluteTime;

// Seconds from 1970-01-01 to 2001-01-01.
#define kCFAbsoluteTimeIntervalSince1970 978307200.0L
// From 1904-01-01 to 2001-01-01: 97 years with 25 leap days, 35430 days of 86400 seconds.
#define kCFAbsoluteTimeIntervalSince1904 3061152000.0L

CFAbsoluteTime CFAbsoluteTimeGetCurrent(void);

CFTypeID CFDateGetTypeID(void);
CFDateRef CFDateCreate(CFAllocatorRef allocator, CFAbsoluteTime at);
CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate);
CFTimeInterval CFDateGetTimeIntervalSinceDate(CFDateRef theDate, CFDateRef otherDate);
CFComparisonResult CFDateCompare(CFDateRef theDate, CFDateRef otherDate, void* context);

#ifdef __cplusplus
}
#endif
