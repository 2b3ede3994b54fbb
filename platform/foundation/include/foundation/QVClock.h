#pragma once
// The clock the Foundation layer reads: dates ("now"), timers, timed waits and sleeps. The system clock
// is the default; tests install a virtual clock to make time-dependent behaviour exact and fast.

#include <corefoundation/CFDate.h>

#include <condition_variable>
#include <functional>
#include <mutex>

class QVClock {
public:
    // A wait whose deadline lies this many seconds (about 30 years) or more ahead has no deadline.
    static constexpr CFTimeInterval kForever = 1.0e9;

    virtual ~QVClock() = default;

    // Seconds since the reference date (2001-01-01 00:00:00 UTC).
    virtual CFAbsoluteTime now() = 0;
    // Waits on cv (lock held by the caller) until ready() is true or the clock reaches deadline; answers
    // ready(). A deadline kForever or more ahead waits for ready() alone.
    virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           CFAbsoluteTime deadline, const std::function<bool()>& ready) = 0;
    virtual void sleep(CFTimeInterval seconds) = 0;

    // The clock in force (the system clock unless one was installed).
    static QVClock& current();
    // Installs a clock for the whole process; null goes back to the system clock. The caller keeps the
    // clock alive while it is installed.
    static void install(QVClock* clock);
};

// Time that moves only when told to. A timed wait or a sleep that is not satisfied at once moves the
// time to its deadline (so code that waits for a date gets there immediately); waits without a deadline
// still block until they are woken.
class QVVirtualClock : public QVClock {
public:
    explicit QVVirtualClock(CFAbsoluteTime start);
    CFAbsoluteTime now() override;
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, CFAbsoluteTime deadline,
                   const std::function<bool()>& ready) override;
    void sleep(CFTimeInterval seconds) override;

    void set(CFAbsoluteTime t);
    void advance(CFTimeInterval seconds);

private:
    std::mutex lock_;
    CFAbsoluteTime now_;
};

// Installs a virtual clock for the life of the object (tests).
class QVScopedVirtualClock {
public:
    explicit QVScopedVirtualClock(CFAbsoluteTime start) : clock_(start) { QVClock::install(&clock_); }
    ~QVScopedVirtualClock() { QVClock::install(nullptr); }
    QVScopedVirtualClock(const QVScopedVirtualClock&) = delete;
    QVScopedVirtualClock& operator=(const QVScopedVirtualClock&) = delete;
    QVVirtualClock& clock() { return clock_; }

private:
    QVVirtualClock clock_;
};
