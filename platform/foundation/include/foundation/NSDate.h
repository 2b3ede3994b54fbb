#pragma once
// Dates: CFDate values (seconds since 2001-01-01 00:00:00 UTC), "now" from the clock in force
// (QVClock), and the platform's calendar formats for writing and reading them.
//
// Calendar formats use percent conversions: %% %a %A %b %B %d %e %F (milliseconds, three digits) %H %I
// %j %m %M %p %S %w %y %Y %Z (zone abbreviation) %z (+hhmm) and %c %x %X; any other character stands for
// itself. Results named like "date..." are autoreleased.

#include <corefoundation/CFDate.h>
#include <corefoundation/CFString.h>

class NSDate final {
public:
    NSDate() = delete;

    static CFDateRef date(); // now
    static CFDateRef dateWithTimeIntervalSinceNow(CFTimeInterval seconds);
    static CFDateRef dateWithTimeIntervalSinceReferenceDate(CFTimeInterval seconds);
    static CFDateRef dateWithTimeIntervalSince1970(CFTimeInterval seconds);
    static CFDateRef dateByAddingTimeInterval(CFDateRef date, CFTimeInterval seconds); // null for null
    // The platform's far dates: year 4001 and year 1 (both lie beyond any real event).
    static CFDateRef distantFuture();
    static CFDateRef distantPast();

    static CFAbsoluteTime timeIntervalSinceReferenceDate(); // now
    static CFTimeInterval timeIntervalSinceReferenceDate(CFDateRef date);
    static CFTimeInterval timeIntervalSince1970(CFDateRef date);
    static CFTimeInterval timeIntervalSinceNow(CFDateRef date);
    static CFTimeInterval timeIntervalSinceDate(CFDateRef date, CFDateRef other);
    static bool isEqualToDate(CFDateRef a, CFDateRef b); // same time; false when either is null
    static CFDateRef earlierDate(CFDateRef a, CFDateRef b);
    static CFDateRef laterDate(CFDateRef a, CFDateRef b);

    // The date as text in a calendar format, in local time (utc false) or UTC. Autoreleased; null for a
    // null date or format.
    static CFStringRef descriptionWithCalendarFormat(CFDateRef date, CFStringRef format, bool utc = false);
    // "%Y-%m-%d %H:%M:%S %z" in local time, as the platform describes dates.
    static CFStringRef description(CFDateRef date);
    // Reads a date written in a calendar format (no words such as "today"); the whole text must match.
    // Fields the format lacks are those of 2001-01-01 00:00:00.000; without %z or %Z the text is local
    // time. Null when the text does not match or names no real time.
    static CFDateRef dateWithStringCalendarFormat(CFStringRef text, CFStringRef format);
};
