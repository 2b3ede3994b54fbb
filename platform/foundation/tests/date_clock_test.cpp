// Dates, calendar formats and the clock.

#include <foundation/NSDate.h>
#include <foundation/NSThread.h>
#include <foundation/QVClock.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Checks how dates are written and read with calendar formats, and how the virtual and system
// clocks treat waits and sleeps. The format tests walk tables of cases under a fixed TZ, turning
// Unix times into CFDates, which count from 2001. The clock tests put a scoped virtual clock in
// place, or take the current clock, and wait on a condition variable until a predicate holds or a
// deadline comes. The constant is the span from 1970 to 2001 in UTC: 31 years with 8 leap days are
// 11323 days, times 86400 seconds.
constexpr double kSince1970 = 978307200.0;

// A null string becomes visible text, so a format call that fails shows up as a mismatch and not
// as a crash in the conversion.
std::string Text(CFStringRef s) {
    return s == nullptr ? "(null)" : qv::cf::UTF8(s);
}

// Runs the body with TZ set, restoring it afterwards.
class TimeZoneScope {
public:
    explicit TimeZoneScope(const char* zone) {
        const char* old = std::getenv("TZ");
        // An unset TZ and an empty one mean different things to the C library, so the destructor
        // has to know which it was.
        had_ = old != nullptr;
        // Copied, because the pointer from getenv may no longer be valid once setenv changes the
        // variable.
        old_ = old ? old : "";
        setenv("TZ", zone, 1);
        // Makes the C library take up the new TZ; changing the variable alone need not affect
        // later local-time conversions.
        tzset();
    }
    ~TimeZoneScope() {
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool had_;
    std::string old_;
};

// Expected texts as the system's `date` command writes them for these moments.
struct FormatCase {
    double unixTime;
    const char* zone;
    const char* format;
    const char* expected;
};

TEST(CalendarFormat, WritesTheFieldsAsTheSystemDateCommandDoes) {
    const FormatCase cases[] = {
        {1284455102.347, "UTC", "%Y%m%dT%H:%M:%S.%F", "20100914T09:05:02.347"},
        {1284455102.347, "Europe/Berlin", "%Y%m%dT%H:%M:%S.%F %z %Z", "20100914T11:05:02.347 +0200 CEST"},
        {1284455102.0, "America/New_York", "%Y%m%dT%H:%M:%S %z %Z", "20100914T05:05:02 -0400 EDT"},
        {1284455102.0, "UTC", "%a %A %b %B %j %I %p %w %y %e %%",
         "Tue Tuesday Sep September 257 09 AM 2 10 14 %"},
        {0.0, "UTC", "%a %A %b %j %I %p %w %y", "Thu Thursday Jan 001 12 AM 4 70"},
        {0.0, "America/New_York", "%Y%m%dT%H:%M:%S %z", "19691231T19:00:00 -0500"},
        {1000000000.0, "Europe/Berlin", "%Y-%m-%d %H:%M:%S", "2001-09-09 03:46:40"},
        // Milliseconds are cut, not rounded; times before 1970 count down from the next second.
        {1000000000.9999, "UTC", "%S.%F", "40.999"},
        {-0.25, "UTC", "%H:%M:%S.%F", "23:59:59.750"},
    };
    for (const FormatCase& c : cases) {
        // Declared before the pool, so the pool drains first and the former zone comes back last.
        TimeZoneScope zone(c.zone);
        // Shifts from the 1970 epoch to the 2001 one: 1284455102 becomes 306147902, and 0 becomes
        // -978307200, so the early cases also cover negative date values.
        CFDateRef d = CFDateCreate(nullptr, c.unixTime - kSince1970);
        CFStringRef fmt = CFStringCreateWithCString(nullptr, c.format, kCFStringEncodingUTF8);
        NSAutoreleasePool pool;
        EXPECT_EQ(Text(NSDate::descriptionWithCalendarFormat(d, fmt)), c.expected)
            << c.zone << " " << c.format;
        CFRelease(fmt);
        CFRelease(d);
    }
    // The scopes in the loop have put the former zone back, so UTC is set again for the checks
    // below.
    TimeZoneScope zone("UTC");
    NSAutoreleasePool pool;
    CFDateRef d = CFDateCreate(nullptr, 1284455102.0 - kSince1970);
    EXPECT_EQ(Text(NSDate::descriptionWithCalendarFormat(d, CFSTR("%H:%M"), true)), "09:05");
    EXPECT_EQ(Text(NSDate::description(d)), "2010-09-14 09:05:02 +0000");
    CFRelease(d);
}

struct ParseCase {
    const char* text;
    const char* format;
    double unixTime; // NAN: no date
};

TEST(CalendarFormat, ReadsDatesBackAndRefusesTextThatDoesNotMatch) {
    // Texts without an offset are read in this zone. In September it is two hours ahead of UTC, so
    // 11:05:02 here and 09:05:02 +0000 are the same moment, 1284455102.
    TimeZoneScope zone("Europe/Berlin");
    const ParseCase cases[] = {
        {"20100914T11:05:02.347", "%Y%m%dT%H:%M:%S.%F", 1284455102.347},
        {"2010-09-14 09:05:02 +0000", "%Y-%m-%d %H:%M:%S %z", 1284455102.0},
        {"2010-09-14 05:05:02 -0400", "%Y-%m-%d %H:%M:%S %z", 1284455102.0},
        {"Tue, 14 Sep 2010 09:05:02 GMT", "%a, %d %b %Y %H:%M:%S %Z", 1284455102.0},
        {"14 September 10 11:05 AM", "%d %B %y %I:%M %p", 1284455100.0},
        {"2010-257", "%Y-%j", 1284415200.0}, // day 257 is 14 September, local midnight
        {"12:00", "%H:%M", 978346800.0},     // missing fields are those of 2001-01-01 (local)
        {"2010-02-29", "%Y-%m-%d", NAN},     // no such day
        {"2012-02-29", "%Y-%m-%d", 1330470000.0},
        {"2010-09-14x", "%Y-%m-%d", NAN}, // text left over
        {"2010-09", "%Y-%m-%d", NAN},     // text missing
        {"tomorrow", "%Y-%m-%d", NAN},    // no natural language
        {"2010-13-01", "%Y-%m-%d", NAN},
        {"24:00", "%H:%M", NAN},
        {"13:00 PM", "%I:%M %p", NAN},
    };
    for (const ParseCase& c : cases) {
        NSAutoreleasePool pool;
        CFStringRef text = CFStringCreateWithCString(nullptr, c.text, kCFStringEncodingUTF8);
        CFStringRef fmt = CFStringCreateWithCString(nullptr, c.format, kCFStringEncodingUTF8);
        CFDateRef d = NSDate::dateWithStringCalendarFormat(text, fmt);
        // NAN compares unequal even to itself, so the cases that expect no date are told apart
        // with isnan.
        if (std::isnan(c.unixTime)) {
            EXPECT_EQ(d, nullptr) << c.text;
        } else {
            ASSERT_NE(d, nullptr) << c.text;
            // The fraction .347 has no exact double, and the value also passes through the 2001
            // epoch, so a small difference is allowed. The limit is still well below one
            // millisecond, so a lost or shifted %F field fails.
            EXPECT_NEAR(NSDate::timeIntervalSince1970(d), c.unixTime, 1e-4) << c.text;
        }
        CFRelease(text);
        CFRelease(fmt);
    }
}

TEST(Dates, DistantDatesAndIntervalsFollowTheClock) {
    QVScopedVirtualClock scoped(1000.0);
    NSAutoreleasePool pool;
    EXPECT_EQ(NSDate::timeIntervalSinceReferenceDate(NSDate::date()), 1000.0);
    CFDateRef later = NSDate::dateWithTimeIntervalSinceNow(5);
    scoped.clock().advance(2);
    // The date was fixed at 1000 + 5 = 1005 when it was made; after the advance the clock reads
    // 1002, which leaves 3 seconds.
    EXPECT_DOUBLE_EQ(NSDate::timeIntervalSinceNow(later), 3.0);
    // 6.0e10 seconds are roughly 1,900 years, so the clock standing near 1000 makes no difference
    // to these two limits.
    EXPECT_GT(NSDate::timeIntervalSinceNow(NSDate::distantFuture()), 6.0e10);
    EXPECT_LT(NSDate::timeIntervalSinceNow(NSDate::distantPast()), -6.0e10);
    // This compares pointers: the call has to hand back one of its two arguments, and
    // distantPast() the same object on repeated calls.
    EXPECT_EQ(NSDate::earlierDate(later, NSDate::distantPast()), NSDate::distantPast());
    EXPECT_EQ(NSDate::laterDate(later, NSDate::distantPast()), later);
    // Here the two dates are separate objects with the same time, so equality must go by value.
    EXPECT_TRUE(NSDate::isEqualToDate(later, NSDate::dateWithTimeIntervalSinceReferenceDate(1005)));
    EXPECT_DOUBLE_EQ(NSDate::timeIntervalSince1970(NSDate::dateWithTimeIntervalSince1970(12.5)), 12.5);
}

TEST(VirtualClock, TimedWaitsAndSleepsMoveTheTimeWhileWaitsWithoutDeadlineBlock) {
    QVScopedVirtualClock scoped(0);
    QVVirtualClock& clock = scoped.clock();
    NSThread::sleepForTimeInterval(30);
    EXPECT_EQ(clock.now(), 30.0);

    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    // The predicate stays false, so the virtual time jumps to the deadline and the result is
    // false, without 12.5 real seconds going by.
    EXPECT_FALSE(clock.waitUntil(lock, cv, 42.5, [] { return false; }));
    EXPECT_EQ(clock.now(), 42.5);
    // Already satisfied: no time passes.
    EXPECT_TRUE(clock.waitUntil(lock, cv, 100, [] { return true; }));
    EXPECT_EQ(clock.now(), 42.5);
    // A deadline in the past leaves the time alone.
    EXPECT_FALSE(clock.waitUntil(lock, cv, 10, [] { return false; }));
    EXPECT_EQ(clock.now(), 42.5);
    // The same lock object is locked again below, and locking one that already owns its mutex
    // throws.
    lock.unlock();

    // Without a deadline the wait lasts until it is woken.
    bool ready = false;
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The flag changes under the mutex, so the change and its notification cannot slip in
        // between the waiter's check and its sleep.
        std::lock_guard<std::mutex> g(m);
        ready = true;
        cv.notify_all();
    });
    lock.lock();
    // A deadline this far off counts as none. Treated as an ordinary one, it would move the
    // virtual time to 1.0e15, and the last check would not find 42.5.
    EXPECT_TRUE(clock.waitUntil(lock, cv, 1.0e15, [&] { return ready; }));
    lock.unlock();
    waker.join();
    EXPECT_EQ(clock.now(), 42.5);
}

TEST(SystemClock, WaitsWithFarDeadlinesEndWhenWoken) {
    QVClock& clock = QVClock::current();
    // Years ahead, below and above the no-deadline limit: each wait ends when the flag is set.
    for (double ahead : {5.0e8, 2.0e9, 6.0e10}) {
        std::mutex m;
        std::condition_variable cv;
        bool ready = false;
        std::thread waker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::lock_guard<std::mutex> g(m);
            ready = true;
            cv.notify_all();
        });
        // If the waker gets the mutex first, the flag is already set and the predicate ends the
        // wait without a notification.
        std::unique_lock<std::mutex> lock(m);
        // The three deadlines lie about 16, 63 and 1,900 years ahead. True means that the
        // predicate held, so a deadline that overflowed into the past would show up as false.
        EXPECT_TRUE(clock.waitUntil(lock, cv, clock.now() + ahead, [&] { return ready; })) << ahead;
        lock.unlock();
        // The waker uses the mutex, condition variable and flag of this pass, so it must end
        // before they go out of scope.
        waker.join();
    }
}

TEST(SystemClock, TimedWaitEndsAtItsDeadline) {
    QVClock& clock = QVClock::current();
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    CFAbsoluteTime start = clock.now();
    EXPECT_FALSE(clock.waitUntil(lock, cv, start + 0.05, [] { return false; }));
    // Allows 5 ms of clock inaccuracy below the 50 ms asked for. There is no upper limit, since a
    // busy machine may wake the thread late.
    EXPECT_GE(clock.now() - start, 0.045);
}

} // namespace
