// The "StatusReporting" thread over a scripted interpreter: what it posts, when it cancels, and how
// it holds the page path.
#include "StatusTestSupport.h"

#include "host/AStatusReporter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Drives the reporter in two ways: some tests call HandleStatusEvent by hand on the test thread,
// others call Start and let the reporter's thread poll a scripted interpreter. The fixture holds
// what the reporter works with, namely the job that records cancels, the interpreter, the fake
// clock and a notifier whose lines are caught. The page gate is tested from a second thread
// because entering it can wait. An abort cancels the job at once but is posted only after
// ReleaseAbortWait, so tests that handle an abort by hand release it first.
class AStatusReporterTest : public testing::Test {
protected:
    void SetUp() override {
        notifier.Reset(ASharedObject<ARDPrinterStateMessageNotifier>::Create(nullptr, lines.Descriptor()));
    }
    std::unique_ptr<AStatusReporter> MakeReporter() {
        // The reporter gets plain pointers to the fixture's members. Each test keeps it in a local
        // variable, so it is gone before they are.
        return std::unique_ptr<AStatusReporter>(
            AStatusReporter::Create(&job, &interpreter, notifier.Get(), nullptr, clock.Clock()));
    }
    // Waits (bounded) until the interpreter was polled that often.
    bool WaitForPolls(int polls) {
        for (int i = 0; i < 5000 && interpreter.polls.load() < polls; ++i)
            std::this_thread::sleep_for(1ms);
        return interpreter.polls.load() >= polls;
    }

    // Declared before the notifier and so destroyed after it, because the notifier writes to this
    // object's descriptor.
    ALineCatcher lines;
    AScriptedInterpreter interpreter;
    ARecordingJob job;
    AFakeClock clock;
    ASharedPtr<ARDStatusNotifier> notifier;
};

TEST_F(AStatusReporterTest, NeedsJobInterpreterAndNotifier) {
    EXPECT_FALSE(AStatusReporter::Create(nullptr, &interpreter, notifier.Get(), nullptr));
    EXPECT_FALSE(AStatusReporter::Create(&job, nullptr, notifier.Get(), nullptr));
    EXPECT_FALSE(AStatusReporter::Create(&job, &interpreter, nullptr, nullptr));
}

TEST_F(AStatusReporterTest, StartReturnsAfterTheFirstPoll) {
    interpreter.Queue(MakeEvent("processing", 0, {}, "Ready"));
    auto reporter = MakeReporter();
    reporter->Start();
    // No waiting loop is needed, since Start returns only when the first poll is done and its
    // event can be read.
    EXPECT_GE(interpreter.polls.load(), 1);
    ARDStatusEventPtr current(reporter->GetStatusEvent());
    ASSERT_TRUE(current);
    EXPECT_EQ(current->GetLocalizedDescription(), "Ready");
    reporter->Stop();
    // Only the first 12 characters, one whole line, are compared: the thread may poll again before
    // Stop, and plain statuses are posted each time.
    EXPECT_EQ(lines.Text().substr(0, 12), "INFO: Ready\n");
}

TEST_F(AStatusReporterTest, RepeatedBlockingStatusIsPostedAgainOnlyAfter30Minutes) {
    auto reporter = MakeReporter();
    ARDStatusEventPtr blocked = MakeEvent("blocked", 2, {}, "Load paper");
    reporter->HandleStatusEvent(blocked.Get());
    reporter->HandleStatusEvent(MakeEvent("blocked", 2, {}, "Load paper").Get());
    // One microsecond short of the limit the repeat is still dropped; one more reaches it exactly
    // and the status is posted. The dropped repeats in between must not restart the interval.
    clock.Advance(AStatusReporter::kRepeatMicroseconds - 1);
    reporter->HandleStatusEvent(MakeEvent("blocked", 2, {}, "Load paper").Get());
    EXPECT_EQ(lines.Text(), "INFO: recoverable: Load paper\n");
    clock.Advance(1);
    reporter->HandleStatusEvent(MakeEvent("blocked", 2, {}, "Load paper").Get());
    EXPECT_EQ(lines.Text(), "INFO: recoverable: Load paper\nINFO: recoverable: Load paper\n");
    // Plain statuses are posted every time.
    reporter->HandleStatusEvent(MakeEvent("processing", 0, {}, "Printing").Get());
    reporter->HandleStatusEvent(MakeEvent("processing", 0, {}, "Printing").Get());
    EXPECT_EQ(lines.Text(), "INFO: recoverable: Load paper\nINFO: recoverable: Load paper\n"
                            "WARNING: recovered:  \nINFO: Printing\nINFO: Printing\n");
}

TEST_F(AStatusReporterTest, BlockedDeviceHoldsThePageGateUntilUnblocked) {
    auto reporter = MakeReporter();
    reporter->HandleStatusEvent(MakeEvent("blocked", 2, {}, "Load paper").Get());
    std::promise<bool> entered;
    std::thread sender([&] {
        bool inside = reporter->EnterPageGate();
        // Only a caller that was let in may leave the gate; a false result means it never entered.
        if (inside)
            reporter->LeavePageGate();
        entered.set_value(inside);
    });
    std::future<bool> result = entered.get_future();
    // The timeout is the expected result here: it shows that the sender is still waiting.
    EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout) << "the sender passed a blocked gate";
    reporter->HandleStatusEvent(MakeEvent("processing", 0, {}, "Printing").Get());
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(result.get());
    sender.join();
    EXPECT_FALSE(reporter->IsPageGateHeld());
}

TEST_F(AStatusReporterTest, StopReleasesASenderWaitingAtABlockedGate) {
    // Start returns after this event was handled, so the gate is already closed when the sender
    // arrives.
    interpreter.Queue(MakeEvent("blocked", 2, {}, "Load paper"));
    auto reporter = MakeReporter();
    reporter->Start();
    std::future<bool> result = std::async(std::launch::async, [&] { return reporter->EnterPageGate(); });
    EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout);
    reporter->Stop();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    // Stop wakes the sender but does not let it through, so false tells it to send no page.
    EXPECT_FALSE(result.get());
}

TEST_F(AStatusReporterTest, DeviceCancelCancelsTheJobAfterTwoSeconds) {
    interpreter.Queue(MakeEvent("canceled", 0, {}, "Canceled on the printer"));
    auto reporter = MakeReporter();
    reporter->Start();
    // The cancel comes from the reporter's thread, so the test waits for it, for 5000 steps of 1
    // ms at most.
    for (int i = 0; i < 5000 && job.Kinds().empty(); ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(job.Kinds(), std::vector<int32_t>{kJobCancelByDevice});
    std::vector<uint64_t> sleeps = clock.Sleeps();
    ASSERT_FALSE(sleeps.empty());
    // The delay has to be the first sleep of all, which shows that it came before the cancel and
    // that no ordinary polling pause preceded it.
    EXPECT_EQ(sleeps.front(), AStatusReporter::kDeviceCancelDelayMicroseconds);
    // The polling has ended.
    int polls = interpreter.polls.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(interpreter.polls.load(), polls);
    reporter->Stop();
}

TEST_F(AStatusReporterTest, AbortCancelsFirstAndIsPostedWhenReleased) {
    interpreter.Queue(MakeEvent("processing", 0, {}, "Printing"));
    interpreter.Queue(MakeEvent("aborted", 2, {}, "Paper jam"));
    auto reporter = MakeReporter();
    reporter->Start();
    for (int i = 0; i < 5000 && job.Kinds().empty(); ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(job.Kinds(), std::vector<int32_t>{kJobCancelAbort});
    std::this_thread::sleep_for(20ms);
    // The job has been told to cancel, but the message is still held back, so nothing but the
    // earlier status may have been written.
    EXPECT_EQ(lines.Text(), "INFO: Printing\n") << "the abort was posted before the clean-up let it";
    // The page path is refused rather than held while the reporter waits.
    std::future<bool> gate = std::async(std::launch::async, [&] { return reporter->EnterPageGate(); });
    // A gate that held the sender here could block the very clean-up that has to release the
    // reporter, so it must answer false promptly.
    ASSERT_EQ(gate.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(gate.get());
    reporter->ReleaseAbortWait();
    // The release comes first so that the held message is posted, and the text is read only after
    // Stop, when the thread has finished writing.
    reporter->Stop();
    EXPECT_EQ(lines.Text(), "INFO: Printing\nERROR: Paper jam\n");
}

TEST_F(AStatusReporterTest, StopEndsAnAbortWaitThatWasNeverReleased) {
    interpreter.Queue(MakeEvent("aborted", 2, {}, "Paper jam"));
    auto reporter = MakeReporter();
    // Nothing calls ReleaseAbortWait in this test, so Stop itself has to end the wait. Both calls
    // run on another thread so that the wait for them can have a limit.
    std::future<void> stopped = std::async(std::launch::async, [&] {
        reporter->Start();
        reporter->Stop();
    });
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready) << "Stop hung on the abort wait";
    EXPECT_EQ(job.Kinds(), std::vector<int32_t>{kJobCancelAbort});
}

TEST_F(AStatusReporterTest, PlainStatusAfterAnAbortIsNotPosted) {
    auto reporter = MakeReporter();
    // Released ahead of time, so that handling the abort on this thread posts it at once instead
    // of waiting.
    reporter->ReleaseAbortWait();
    reporter->HandleStatusEvent(MakeEvent("aborted", 2, {}, "Paper jam").Get());
    // Once an abort is posted a plain status is dropped, which keeps the error as the last message
    // the user sees.
    reporter->HandleStatusEvent(MakeEvent("processing", 0, {}, "Printing").Get());
    EXPECT_EQ(lines.Text(), "ERROR: Paper jam\n");
}

} // namespace
