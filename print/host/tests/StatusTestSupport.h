#pragma once
// Doubles of the status tests: a scripted interpreter, a recording job, a fake clock and a file
// that catches the CUPS lines.
#include "host/ARDStatusEvent.h"
#include "host/AStatusReporter.h"
#include "host/IJobCancellingController.h"
#include "host/IStatusInterpreter.h"

#include <drivercore/DCConstants.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

// An event from its parts.
inline ARDStatusEventPtr MakeEvent(std::string_view state, int severity,
                                   std::vector<std::string> reasons = {}, std::string text = "status") {
    return ARDStatusEventPtr(
        ARDStatusEvent::Create(text, std::nullopt, std::move(reasons), std::string(state), severity));
}

// Answers the queued events in turn, then repeats the last one.
class AScriptedInterpreter : public IStatusInterpreter {
public:
    void Queue(ARDStatusEventPtr event) {
        std::lock_guard<std::mutex> lock(fMutex);
        fEvents.push_back(std::move(event));
    }
    // Lives on the test's stack.
    int32_t Retain() override { return 1; }
    int32_t Release() override { return 1; }
    AStatusEventEffect GetStatusEventEffect() override { return {}; }
    ARDStatusEvent* GetStatusEvent() override {
        std::lock_guard<std::mutex> lock(fMutex);
        ++polls;
        if (fEvents.size() > 1) {
            fLast = fEvents.front();
            fEvents.pop_front();
        } else if (!fEvents.empty()) {
            fLast = fEvents.front();
        }
        ARDStatusEvent* event = fLast.Get();
        if (event)
            event->Retain();
        return event;
    }
    std::atomic<int> polls{0};

private:
    std::mutex fMutex;
    std::deque<ARDStatusEventPtr> fEvents;
    ARDStatusEventPtr fLast;
};

class ARecordingJob : public IJobCancellingController {
public:
    void CancelJob(int32_t kind) override {
        std::lock_guard<std::mutex> lock(fMutex);
        kinds.push_back(kind);
        cancelled = true;
    }
    bool IsJobCanceled() override { return cancelled.load(); }
    std::vector<int32_t> Kinds() {
        std::lock_guard<std::mutex> lock(fMutex);
        return kinds;
    }
    std::atomic<bool> cancelled{false};

private:
    std::mutex fMutex;
    std::vector<int32_t> kinds;
};

// Time moves only by what the reporter sleeps, plus what a test adds; sleeps are short real
// yields so that other threads run.
class AFakeClock {
public:
    AStatusReporterClock Clock() {
        AStatusReporterClock clock;
        clock.now = [this] { return fNow.load(); };
        clock.sleep = [this](uint64_t microseconds) {
            {
                std::lock_guard<std::mutex> lock(fMutex);
                sleeps.push_back(microseconds);
            }
            fNow += microseconds;
            usleep(200);
        };
        return clock;
    }
    void Advance(uint64_t microseconds) { fNow += microseconds; }
    std::vector<uint64_t> Sleeps() {
        std::lock_guard<std::mutex> lock(fMutex);
        return sleeps;
    }

private:
    std::atomic<uint64_t> fNow{1000000000};
    std::mutex fMutex;
    std::vector<uint64_t> sleeps;
};

// A temporary file whose descriptor takes the lines.
class ALineCatcher {
public:
    ALineCatcher() {
        char name[] = "/tmp/qv-status-XXXXXX";
        fDescriptor = mkstemp(name);
        unlink(name);
    }
    ~ALineCatcher() { close(fDescriptor); }
    int Descriptor() const { return fDescriptor; }
    std::string Text() const {
        std::string text;
        char buffer[4096];
        ssize_t got;
        off_t at = 0;
        while ((got = pread(fDescriptor, buffer, sizeof buffer, at)) > 0) {
            text.append(buffer, static_cast<size_t>(got));
            at += got;
        }
        return text;
    }

private:
    int fDescriptor;
};
