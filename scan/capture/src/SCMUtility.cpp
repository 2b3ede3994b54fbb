// File numbering and host questions.

#include <capturekit/SCMPreferenceStore.h>
#include <capturekit/SCMUtility.h>

#include "SCMSupport.h"

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSDate.h>
#include <foundation/NSObject.h>

// Numbers scan files per day, with the last day and number kept in the preferences, and answers
// questions about the host program and the preferences file.
const CFStringRef kSCMLastFileNumberKey = CFSTR("LastFileNumber");
const CFStringRef kSCMLastDateStringKey = CFSTR("LastDateString");

CFStringRef SCMUtility::nextFileNumberString() {
    NSRef<CFStringRef> today;
    long number = 0;
    SCMPreferenceStore::update([&](CFMutableDictionaryRef prefs) {
        // The day is read under the lock, so a number and its day always belong together.
        today = NSDate::descriptionWithCalendarFormat(NSDate::date(), CFSTR("%y%j"));
        CFStringRef lastDay = qv::scm::StringFor(prefs, kSCMLastDateStringKey);
        // A new day, or a stored number that is missing, of another type or negative, starts again
        // at 0.
        number = 0;
        if (lastDay != nullptr && CFEqual(lastDay, today)) {
            CFTypeRef last = CFDictionaryGetValue(prefs, kSCMLastFileNumberKey);
            long previous = 0;
            if (last != nullptr && CFGetTypeID(last) == CFNumberGetTypeID() &&
                CFNumberGetValue(static_cast<CFNumberRef>(last), kCFNumberLongType, &previous) &&
                previous >= 0) {
                // Same day: a stored 7 gives 8, which is written back below for the next call.
                number = previous + 1;
            }
        } else {
            CFDictionarySetValue(prefs, kSCMLastDateStringKey, today);
        }
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberLongType, &number);
        CFDictionarySetValue(prefs, kSCMLastFileNumberKey, n);
        CFRelease(n);
        return true;
    });
    // Two-digit year, day of the year, then at least four digits: the first file of 1 March 2024
    // gets 240610000. Number 10000 simply takes five digits.
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@%04ld"), today.get(), number)));
}

bool SCMUtility::isQVScanAppActive() {
    CFBundleRef main = CFBundleGetMainBundle();
    // This compares the identity of the running program; being frontmost plays no part. A program
    // without a bundle identifier gives false.
    CFStringRef id = main ? CFBundleGetIdentifier(main) : nullptr;
    return id != nullptr && CFEqual(id, CFSTR("com.qv.scan.app"));
}

CFStringRef SCMUtility::preferenceFilePath() {
    return SCMPreferenceStore::path();
}

bool SCMUtility::isSCMPreferenceFileFound() {
    return SCMPreferenceStore::exists();
}
