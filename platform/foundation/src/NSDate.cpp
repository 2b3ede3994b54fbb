// Dates, "now" from the clock, and calendar formats.

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSDate.h>
#include <foundation/QVClock.h>

#include "FoundationSupport.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace {

using qv::foundation::AutoString;
using qv::foundation::UTF8;

// Creates and compares CFDate values and converts them to and from text by strftime-like formats.
// A date is a count of seconds from the start of 2001 in UTC, and kSince1970 shifts it to the Unix
// epoch that the C time functions use. For output, BreakDown splits the time into fields and
// Format writes them. For input, Parse collects fields in a Parsed, which
// dateWithStringCalendarFormat checks and turns back into seconds. Methods that need the present
// time ask QVClock, and gZoneLock is held around local-time conversions in both directions.
constexpr double kSince1970 = 978307200.0;
constexpr double kDistantFuture = 63113904000.0; // 4001-01-01
constexpr double kDistantPast = -63114076800.0;  // 0001-01-01

// CFDateCreate hands over a reference, and CFAutorelease gives it to the autorelease pool, so
// callers must retain a date they want to keep.
CFDateRef AutoDate(CFAbsoluteTime t) {
    return static_cast<CFDateRef>(CFAutorelease(CFDateCreate(nullptr, t)));
}

const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

// Calendar fields of one moment, already in the zone BreakDown was asked for, so Format does no
// conversion of its own. millis is within 0 to 999, and offset stays 0 for UTC.
struct Broken {
    std::tm tm{};
    int millis = 0;
    long offset = 0; // seconds east of UTC
    std::string zone;
};

// The zone name localtime_r gives points into the C library's time-zone storage, which another
// thread's localtime_r or mktime can be filling under a lock of the library's own; holding ours
// around those calls and the copy of the name orders them where a thread checker sees it.
std::mutex gZoneLock;

Broken BreakDown(CFAbsoluteTime t, bool utc) {
    Broken b;
    // Whole milliseconds, cut (not rounded); the microsecond added keeps a time such as .347, which a
    // double may hold as .34699999, at its millisecond.
    double totalMillis = std::floor((t + kSince1970) * 1000.0 + 1e-3);
    // floor, not truncation, keeps the milliseconds positive before 1970: a Unix time of -0.25 s
    // gives totalMillis -250 and whole -1, so millis is -250 + 1000 = 750.
    double whole = std::floor(totalMillis / 1000.0);
    b.millis = static_cast<int>(totalMillis - whole * 1000.0);
    std::time_t secs = static_cast<std::time_t>(whole);
    if (utc) {
        gmtime_r(&secs, &b.tm);
        b.zone = "GMT";
    } else {
        std::lock_guard<std::mutex> hold(gZoneLock);
        localtime_r(&secs, &b.tm);
        b.offset = b.tm.tm_gmtoff;
        // The name is copied while the lock is still held, because tm_zone points to storage owned
        // by the C library. Format later reads only the copy.
        b.zone = b.tm.tm_zone ? b.tm.tm_zone : "";
    }
    return b;
}

void Append(std::string& out, const char* fmt, int value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, fmt, value);
    out += buf;
}

// Expands the directives one by one from the fields in b. Day and month names come from the
// English tables above, whatever the process locale is.
std::string Format(const Broken& b, const std::string& format) {
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        // A lone % at the very end has no directive letter after it, so it is written out as it
        // stands.
        if (c != '%' || i + 1 == format.size()) {
            out += c;
            continue;
        }
        char k = format[++i];
        const std::tm& tm = b.tm;
        switch (k) {
        case '%':
            out += '%';
            break;
        case 'a':
            // The short name is the first three letters of the full one, so no second table is
            // needed: "Wednesday" becomes "Wed".
            out.append(kDays[tm.tm_wday], 3);
            break;
        case 'A':
            out += kDays[tm.tm_wday];
            break;
        case 'b':
            out.append(kMonths[tm.tm_mon], 3);
            break;
        case 'B':
            out += kMonths[tm.tm_mon];
            break;
        case 'd':
            Append(out, "%02d", tm.tm_mday);
            break;
        case 'e':
            Append(out, "%d", tm.tm_mday);
            break;
        case 'F':
            Append(out, "%03d", b.millis);
            break;
        case 'H':
            Append(out, "%02d", tm.tm_hour);
            break;
        case 'I':
            // The 12-hour clock has no hour 0: 0 and 12 both print as 12, and 13 prints as 01.
            Append(out, "%02d", tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12);
            break;
        case 'j':
            // tm_yday counts from 0, so 1 January prints as 001.
            Append(out, "%03d", tm.tm_yday + 1);
            break;
        case 'm':
            Append(out, "%02d", tm.tm_mon + 1);
            break;
        case 'M':
            Append(out, "%02d", tm.tm_min);
            break;
        case 'p':
            out += tm.tm_hour < 12 ? "AM" : "PM";
            break;
        case 'S':
            Append(out, "%02d", tm.tm_sec);
            break;
        case 'w':
            Append(out, "%d", tm.tm_wday);
            break;
        case 'y':
            Append(out, "%02d", (tm.tm_year + 1900) % 100);
            break;
        case 'Y':
            Append(out, "%d", tm.tm_year + 1900);
            break;
        case 'Z':
            out += b.zone;
            break;
        case 'z': {
            // The sign is written separately and the digits come from the absolute value, since
            // dividing a negative offset would put a minus sign in both fields. For -12600, off is
            // 12600, giving 3 hours and 210 % 60 = 30 minutes, so "-0330".
            long off = b.offset < 0 ? -b.offset : b.offset;
            char buf[48];
            std::snprintf(buf, sizeof buf, "%c%02ld%02ld", b.offset < 0 ? '-' : '+', off / 3600,
                          (off / 60) % 60);
            out += buf;
            break;
        }
        case 'c':
            // The combined directives call Format again with a fixed format that holds only simple
            // directives, so the recursion ends after one level.
            out += Format(b, "%a %b %d %H:%M:%S %Z %Y");
            break;
        case 'x':
            out += Format(b, "%m/%d/%y");
            break;
        case 'X':
            out += Format(b, "%H:%M:%S");
            break;
        default:
            // An unknown directive is kept in the text as written. Parse matches it the same way,
            // as a literal.
            out += '%';
            out += k;
            break;
        }
    }
    return out;
}

// Reads up to maxDigits digits (at least one).
bool ReadNumber(const std::string& s, size_t& pos, int maxDigits, int& value) {
    // Stopping at maxDigits lets fields stand side by side: "%d%m" reads "0102" as day 1, month 2.
    // Signs and leading blanks are not accepted. When no digit is found pos stays put, but value
    // has already been set to 0. Callers ask for at most four digits, so the sum can't overflow.
    size_t start = pos;
    value = 0;
    while (pos < s.size() && pos - start < static_cast<size_t>(maxDigits) &&
           std::isdigit(static_cast<unsigned char>(s[pos]))) {
        value = value * 10 + (s[pos] - '0');
        ++pos;
    }
    return pos > start;
}

// Matches a table name at pos without regard to case and moves pos past it. The abbreviated form
// takes exactly three letters, so "%a" on "Sunday" leaves "day" for the rest of the format, while
// "%A" doesn't accept "Sun". On failure pos and index are unchanged.
bool ReadName(const std::string& s, size_t& pos, const char* const* names, int count, bool abbreviated,
              int& index) {
    for (int i = 0; i < count; ++i) {
        size_t len = abbreviated ? 3 : std::strlen(names[i]);
        if (pos + len <= s.size() && strncasecmp(s.c_str() + pos, names[i], len) == 0) {
            pos += len;
            index = i;
            return true;
        }
    }
    return false;
}

// Fields gathered by Parse. The defaults stand for whatever the format doesn't mention, so "%H:%M"
// alone gives that time on 1 January 2001. Values are stored as read; ranges are checked later by
// dateWithStringCalendarFormat.
struct Parsed {
    int year = 2001, month = 1, day = 1, hour = 0, minute = 0, second = 0, millis = 0;
    bool pm = false, hasMeridian = false, twelveHour = false, dayOfYear = false;
    bool hasZone = false;
    long offset = 0;
};

// Walks the format and the text together, moving pos through the text and filling p. It returns
// false at the first mismatch, by then pos and p may be partly changed, so they are of use only
// after success. Text left over after the format is the caller's to check.
bool Parse(const std::string& s, size_t& pos, const std::string& format, Parsed& p, int depth) {
    // depth grows by one for each combined directive, which bounds the recursion. The built-in
    // combined formats contain no further combined directive.
    if (depth > 4) {
        return false;
    }
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%' || i + 1 == format.size()) {
            // Ordinary characters must match exactly, spaces and letter case included; no white
            // space is skipped.
            if (pos >= s.size() || s[pos] != c) {
                return false;
            }
            ++pos;
            continue;
        }
        char k = format[++i];
        int v = 0, index = 0;
        switch (k) {
        case '%':
            if (pos >= s.size() || s[pos] != '%') {
                return false;
            }
            ++pos;
            break;
        case 'a':
        case 'A':
            // The weekday has to be a real name, but index is then dropped: the name is not
            // compared with the date, and "%w" below treats its digit likewise.
            if (!ReadName(s, pos, kDays, 7, k == 'a', index)) {
                return false;
            }
            break;
        case 'b':
        case 'B':
            if (!ReadName(s, pos, kMonths, 12, k == 'b', index)) {
                return false;
            }
            p.month = index + 1;
            break;
        case 'd':
        case 'e':
            if (!ReadNumber(s, pos, 2, p.day)) {
                return false;
            }
            break;
        case 'F':
            // The digits count milliseconds and are not a decimal fraction, so "5" means 5 ms and
            // "500" means half a second.
            if (!ReadNumber(s, pos, 3, p.millis)) {
                return false;
            }
            break;
        case 'H':
            if (!ReadNumber(s, pos, 2, p.hour)) {
                return false;
            }
            break;
        case 'I':
            if (!ReadNumber(s, pos, 2, p.hour)) {
                return false;
            }
            // The hour is only marked as 12-hour here, because AM or PM may come before or after
            // it in the format. The caller combines the two once everything is read.
            p.twelveHour = true;
            break;
        case 'j':
            if (!ReadNumber(s, pos, 3, v)) {
                return false;
            }
            // The day of the year is stored as a day of January, to be carried into the right
            // month later: day 60 of 2001 becomes 1 March. dayOfYear widens the caller's day limit
            // to match.
            p.month = 1;
            p.day = v; // normalised by the time conversion
            p.dayOfYear = true;
            break;
        case 'm':
            if (!ReadNumber(s, pos, 2, p.month)) {
                return false;
            }
            break;
        case 'M':
            if (!ReadNumber(s, pos, 2, p.minute)) {
                return false;
            }
            break;
        case 'p':
            if (pos + 2 <= s.size() && strncasecmp(s.c_str() + pos, "AM", 2) == 0) {
                p.pm = false;
            } else if (pos + 2 <= s.size() && strncasecmp(s.c_str() + pos, "PM", 2) == 0) {
                p.pm = true;
            } else {
                return false;
            }
            p.hasMeridian = true;
            pos += 2;
            break;
        case 'S':
            if (!ReadNumber(s, pos, 2, p.second)) {
                return false;
            }
            break;
        case 'w':
            if (!ReadNumber(s, pos, 1, v)) {
                return false;
            }
            break;
        case 'y':
            if (!ReadNumber(s, pos, 2, v)) {
                return false;
            }
            // Two-digit years turn at 70: 69 means 2069 and 70 means 1970.
            p.year = v < 70 ? 2000 + v : 1900 + v;
            break;
        case 'Y':
            if (!ReadNumber(s, pos, 4, p.year)) {
                return false;
            }
            break;
        case 'z': {
            if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) {
                return false;
            }
            bool negative = s[pos] == '-';
            ++pos;
            int hhmm = 0;
            size_t start = pos;
            // ReadNumber also accepts fewer digits, so the length is checked as well: "+200" is
            // refused, while "+0200" is read.
            if (!ReadNumber(s, pos, 4, hhmm) || pos - start != 4) {
                return false;
            }
            // The four digits are hours and minutes, not one number: 530 splits into 5 and 30,
            // giving 18000 + 1800 = 19800 seconds.
            p.offset = (hhmm / 100) * 3600L + (hhmm % 100) * 60L;
            if (negative) {
                p.offset = -p.offset;
            }
            p.hasZone = true;
            break;
        }
        case 'Z': {
            size_t start = pos;
            while (pos < s.size() && std::isalpha(static_cast<unsigned char>(s[pos]))) {
                ++pos;
            }
            std::string zone = s.substr(start, pos - start);
            // Only these three spellings, in capitals, set the zone to UTC. Other letters are
            // consumed but leave hasZone as it was.
            if (zone == "GMT" || zone == "UTC" || zone == "Z") {
                p.hasZone = true;
                p.offset = 0;
            } else if (zone.empty()) {
                return false;
            }
            // Other abbreviations are read as local time.
            break;
        }
        case 'c':
            if (!Parse(s, pos, "%a %b %d %H:%M:%S %Z %Y", p, depth + 1)) {
                return false;
            }
            break;
        case 'x':
            if (!Parse(s, pos, "%m/%d/%y", p, depth + 1)) {
                return false;
            }
            break;
        case 'X':
            if (!Parse(s, pos, "%H:%M:%S", p, depth + 1)) {
                return false;
            }
            break;
        default:
            // Accepts the unknown directive only if the text has the same two characters at pos.
            // The bound is tested first because compare throws when pos is beyond the end.
            if (pos + 1 >= s.size() + 1 || s.compare(pos, 2, std::string{'%', k}) != 0) {
                return false;
            }
            pos += 2;
            break;
        }
    }
    return true;
}

} // namespace

CFDateRef NSDate::date() {
    return AutoDate(QVClock::current().now());
}

CFDateRef NSDate::dateWithTimeIntervalSinceNow(CFTimeInterval seconds) {
    return AutoDate(QVClock::current().now() + seconds);
}

CFDateRef NSDate::dateWithTimeIntervalSinceReferenceDate(CFTimeInterval seconds) {
    return AutoDate(seconds);
}

CFDateRef NSDate::dateWithTimeIntervalSince1970(CFTimeInterval seconds) {
    // Moves from the 1970 epoch to the 2001 one: 978307200 becomes 0.
    return AutoDate(seconds - kSince1970);
}

CFDateRef NSDate::dateByAddingTimeInterval(CFDateRef date, CFTimeInterval seconds) {
    return date ? AutoDate(CFDateGetAbsoluteTime(date) + seconds) : nullptr;
}

CFDateRef NSDate::distantFuture() {
    // Created once, on first use, and held by the static for the life of the process. It is not
    // autoreleased, so callers share one object and must not release it as their own.
    static CFDateRef d = CFDateCreate(nullptr, kDistantFuture);
    return d;
}

CFDateRef NSDate::distantPast() {
    static CFDateRef d = CFDateCreate(nullptr, kDistantPast);
    return d;
}

CFAbsoluteTime NSDate::timeIntervalSinceReferenceDate() {
    return QVClock::current().now();
}

CFTimeInterval NSDate::timeIntervalSinceReferenceDate(CFDateRef date) {
    return CFDateGetAbsoluteTime(date);
}

CFTimeInterval NSDate::timeIntervalSince1970(CFDateRef date) {
    return CFDateGetAbsoluteTime(date) + kSince1970;
}

CFTimeInterval NSDate::timeIntervalSinceNow(CFDateRef date) {
    // Positive for a date still to come, negative for one that has passed.
    return CFDateGetAbsoluteTime(date) - QVClock::current().now();
}

CFTimeInterval NSDate::timeIntervalSinceDate(CFDateRef date, CFDateRef other) {
    return CFDateGetAbsoluteTime(date) - CFDateGetAbsoluteTime(other);
}

bool NSDate::isEqualToDate(CFDateRef a, CFDateRef b) {
    // Null equals nothing, not even another null. The seconds are compared exactly, so two dates
    // that print alike may still differ.
    return a != nullptr && b != nullptr && CFDateGetAbsoluteTime(a) == CFDateGetAbsoluteTime(b);
}

CFDateRef NSDate::earlierDate(CFDateRef a, CFDateRef b) {
    // With one null the other date is returned, and with two nulls the result is null. Equal dates
    // give a, here and in laterDate.
    if (a == nullptr || b == nullptr) {
        return a ? a : b;
    }
    return CFDateGetAbsoluteTime(b) < CFDateGetAbsoluteTime(a) ? b : a;
}

CFDateRef NSDate::laterDate(CFDateRef a, CFDateRef b) {
    if (a == nullptr || b == nullptr) {
        return a ? a : b;
    }
    return CFDateGetAbsoluteTime(b) > CFDateGetAbsoluteTime(a) ? b : a;
}

CFStringRef NSDate::descriptionWithCalendarFormat(CFDateRef date, CFStringRef format, bool utc) {
    if (date == nullptr || format == nullptr) {
        return nullptr;
    }
    return AutoString(Format(BreakDown(CFDateGetAbsoluteTime(date), utc), UTF8(format)));
}

CFStringRef NSDate::description(CFDateRef date) {
    return descriptionWithCalendarFormat(date, CFSTR("%Y-%m-%d %H:%M:%S %z"));
}

CFDateRef NSDate::dateWithStringCalendarFormat(CFStringRef text, CFStringRef format) {
    if (text == nullptr || format == nullptr) {
        return nullptr;
    }
    std::string s = UTF8(text);
    Parsed p;
    size_t pos = 0;
    // The whole text must be used up, so trailing characters make the result null just as a
    // mismatch does.
    if (!Parse(s, pos, UTF8(format), p, 0) || pos != s.size()) {
        return nullptr;
    }
    if (p.twelveHour) {
        // The range is checked before the remainder is taken, as 0 or 13 would otherwise pass.
        // Then 12 becomes 0, so 12 AM is hour 0 and 12 PM is 0 + 12 = 12.
        if (p.hour < 1 || p.hour > 12) {
            return nullptr;
        }
        p.hour %= 12;
    }
    // Hours from 12 up are left alone, so "15 PM" read with "%H" stays 15.
    if (p.hasMeridian && p.pm && p.hour < 12) {
        p.hour += 12;
    }
    if (p.month < 1 || p.month > 12 || p.day < 1 || p.hour > 23 || p.minute > 59 || p.second > 59) {
        return nullptr;
    }
    static const int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (p.year % 4 == 0 && p.year % 100 != 0) || p.year % 400 == 0;
    // The day is checked here because mktime and timegm don't refuse 30 February but carry it into
    // March. The century rule makes 2000 a leap year and 1900 not.
    int maxDay =
        p.dayOfYear ? (leap ? 366 : 365) : kDaysInMonth[p.month - 1] + (p.month == 2 && leap ? 1 : 0);
    if (p.day > maxDay) {
        return nullptr;
    }
    std::tm tm{};
    tm.tm_year = p.year - 1900;
    tm.tm_mon = p.month - 1;
    tm.tm_mday = p.day;
    tm.tm_hour = p.hour;
    tm.tm_min = p.minute;
    tm.tm_sec = p.second;
    // -1 has mktime work out for itself whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    std::time_t secs;
    if (p.hasZone) {
        // The fields are read as if they were UTC and the offset east is taken off: 12:00 with
        // +0200 is 12:00 minus 7200 s, so 10:00 UTC.
        secs = timegm(&tm) - p.offset;
    } else {
        std::lock_guard<std::mutex> hold(gZoneLock);
        secs = mktime(&tm);
        if (secs == static_cast<std::time_t>(-1)) {
            return nullptr;
        }
    }
    // tm has no field below the second, so the milliseconds are added only after the conversion.
    return AutoDate(static_cast<double>(secs) - kSince1970 + p.millis / 1000.0);
}
