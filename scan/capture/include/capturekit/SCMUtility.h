#pragma once
// Day-based numbers for scanned files, kept in the preferences file ("LastDateString": the day as
// two-digit year and day of the year, "%y%j"; "LastFileNumber": the last number of that day), and
// what the framework asks of its host.

#include <corefoundation/CoreFoundation.h>

extern const CFStringRef kSCMLastFileNumberKey; // "LastFileNumber"
extern const CFStringRef kSCMLastDateStringKey; // "LastDateString"

class SCMUtility final {
public:
    SCMUtility() = delete;

    // The day (local time, by the clock in force) followed by the day's next number in at least four
    // digits: "240150000" for the first number of 15 January 2024, then "240150001". Drawn in one
    // locked rewrite of the preferences file, so threads and processes never get the same number.
    // When the file cannot be written the number is still answered. Autoreleased.
    static CFStringRef nextFileNumberString();
    // The host's main bundle is the scanning application ("com.qv.scan.app").
    static bool isQVScanAppActive();
    static CFStringRef preferenceFilePath(); // autoreleased
    static bool isSCMPreferenceFileFound();
};
