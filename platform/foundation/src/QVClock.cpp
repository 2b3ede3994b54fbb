// The system clock and the virtual clock of the tests.

#include <foundation/QVClock.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Supplies the current time, timed waits and sleeps behind one replaceable clock. Callers get it
// through QVClock::current(), which gives the installed clock or else the system one. The real
// clock blocks the thread, while the virtual one moves its own time to a finite deadline and
// returns at once, so timeouts pass without real waiting.
class SystemClock final : public QVClock {
public:
    CFAbsoluteTime now() override { return CFAbsoluteTimeGetCurrent(); }

    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, CFAbsoluteTime deadline,
                   const std::function<bool()>& ready) override {
        CFTimeInterval left = deadline - now();
        if (left >= kForever) {
            cv.wait(lock, ready);
            return true;
        }
        if (left <= 0) {
            return ready();
        }
        // The remaining time is laid on the steady clock, so a later change of the wall clock
        // neither stretches nor shortens the wait.
        auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(left));
        return cv.wait_until(lock, until, ready);
    }

    void sleep(CFTimeInterval seconds) override {
        if (seconds > 0) {
            std::this_thread::sleep_for(
                std::chrono::duration<double>(seconds < kForever ? seconds : kForever));
        }
    }
};

SystemClock gSystemClock;
std::atomic<QVClock*> gClock{nullptr};

} // namespace

QVClock& QVClock::current() {
    QVClock* c = gClock.load(std::memory_order_acquire);
    return c ? *c : gSystemClock;
}

// The pointer is stored without taking ownership, so the clock must outlive its use; nullptr
// brings the system clock back.
void QVClock::install(QVClock* clock) {
    gClock.store(clock, std::memory_order_release);
}

QVVirtualClock::QVVirtualClock(CFAbsoluteTime start) : now_(start) {}

CFAbsoluteTime QVVirtualClock::now() {
    std::lock_guard<std::mutex> guard(lock_);
    return now_;
}

void QVVirtualClock::set(CFAbsoluteTime t) {
    std::lock_guard<std::mutex> guard(lock_);
    now_ = t;
}

void QVVirtualClock::advance(CFTimeInterval seconds) {
    std::lock_guard<std::mutex> guard(lock_);
    now_ += seconds;
}

bool QVVirtualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                               CFAbsoluteTime deadline, const std::function<bool()>& ready) {
    if (ready()) {
        return true;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (deadline - now_ >= kForever) {
            // Nothing to move towards: wait to be woken, as with the real clock.
        } else {
            // From 100, a deadline of 150 moves the time to 150, while one of 90 leaves it at 100,
            // so waiting never turns time back.
            if (deadline > now_) {
                now_ = deadline;
            }
            return false;
        }
    }
    cv.wait(lock, ready);
    return true;
}

void QVVirtualClock::sleep(CFTimeInterval seconds) {
    if (seconds > 0 && seconds < kForever) {
        advance(seconds);
    }
}
