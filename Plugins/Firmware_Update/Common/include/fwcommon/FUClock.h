#pragma once
// The clock of the firmware engine's waits and time limits: the update job's deadline, the polls while
// downloading, waiting for reflash mode and for the device to go off and come back, the pause before
// the final comparison, and the time limit of a bundle's compare and approve scripts. The real clock
// runs in the programs; a test puts in a clock that runs faster, so a 21-minute deadline passes in
// seconds while everything still takes place in the same order.

#include <corefoundation/CoreFoundation.h>

class FUClock {
public:
    virtual ~FUClock() = default;
    // Seconds on this clock.
    virtual double now() = 0;
    // Runs the current thread's run loop in the default mode for up to the seconds of this clock.
    virtual void runLoopPause(double seconds) = 0;
    // Blocks the current thread for the seconds of this clock (no run loop).
    virtual void sleep(double seconds) = 0;
};

// The real clock.
class FURealClock : public FUClock {
public:
    double now() override;
    void runLoopPause(double seconds) override;
    void sleep(double seconds) override;
};

// A clock on which time passes `factor` times faster than real time.
class FUScaledClock : public FUClock {
public:
    explicit FUScaledClock(double factor) : factor_(factor), origin_(real_.now()) {}
    double now() override { return origin_ + (real_.now() - origin_) * factor_; }
    void runLoopPause(double seconds) override { real_.runLoopPause(seconds / factor_); }
    void sleep(double seconds) override { real_.sleep(seconds / factor_); }

private:
    FURealClock real_;
    double factor_;
    double origin_;
};

// The clock in force in this process (the real one unless a test set another).
FUClock& FUCurrentClock();
// Null puts the real clock back. The clock must outlive its use; set it while no job runs.
void FUSetClock(FUClock* clock);
