// The polling implementor: its interval, what it tells the monitor host after each poll, the alert
// window it drives, and that nothing is polled once it has stopped.

#include "test_util.h"

#include <statusmonitor/OVKPollingMonitor.h>
#include <statusmonitor/OVKUniversalAlertWindowController.h>

#include <ovkcommon/OVKConstants.h>

#include <foundation/NSDate.h>
#include <foundation/NSRunLoop.h>

using namespace smtest;

namespace {

// The monitor host, as the implementor sees it: what it was told, in order.
class RecordingHost : public NSObject, public OVKMonitorHostProtocol {
    QV_OBJECT_CLASS(RecordingHost)
public:
    // The setters append even when the text repeats, so the tests read device.size() as the number
    // of updates shown and posts.size() as the number of notifications.
    std::vector<std::string> device, supplies, posts;
    int titles = 0;
    NSRef<OVKUniversalAlertWindowController*> window;
    void setDeviceState(CFStringRef text) override { device.push_back(UTF8(text)); }
    void setSuppliesState(CFStringRef text) override { supplies.push_back(UTF8(text)); }
    void updateWindowTitle() override { ++titles; }
    // Null unless the test has set a window, so most tests here also run the monitor without one.
    OVKUniversalAlertWindowController* alertWindowController() override { return window; }
    void postDeviceStatusDidChangeNotificationWithUserInfo(CFDictionaryRef info) override {
        // One digit a key, in the order of the loop: device, cartridges, printheads, trays. "0100"
        // means that only the cartridges changed.
        std::string flags;
        for (CFStringRef key : {kOVKDeviceStatusChanged, kOVKCartridgesStatusChanged,
                                kOVKPrintheadsStatusChanged, kOVKTraysStatusChanged}) {
            flags += CFEqual(CFDictionaryGetValue(info, key), kCFBooleanTrue) ? "1" : "0";
        }
        posts.push_back(flags);
    }
};

const NSClass& RecordingHost::classObject() {
    static const NSClass c = NSClass::make<RecordingHost, NSObject>("RecordingHost");
    return c;
}

// Turns this thread's run loop instead of sleeping, so that work scheduled on it can run while the
// test waits. A condition that already holds returns true without turning the loop; one that still
// fails after the limit, in seconds, returns false.
bool RunUntil(const std::function<bool()>& done, double limit = 5) {
    CFAbsoluteTime end = CFAbsoluteTimeGetCurrent() + limit;
    while (!done()) {
        if (CFAbsoluteTimeGetCurrent() > end) {
            return false;
        }
        // Returning after one handled source, or after 0.02 s at the latest, has the condition and
        // the deadline checked again soon.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
    }
    return true;
}

using V = std::vector<std::string>;
constexpr int kIdle = OVKDeviceReading::kStateIdle;

class PollingMonitor : public WindowTest {
protected:
    void SetUp() override {
        connection_ = NewConnection();
        host_ = NSRef<RecordingHost*>::adopt(RecordingHost::alloc());
    }
    // The monitor is a local of each test while the host and the connection belong to the fixture,
    // so both outlive it.
    NSRef<OVKPollingMonitor*> Make(OVKInfo* config) {
        return NSRef<OVKPollingMonitor*>::adopt(
            OVKPollingMonitor::alloc()->initWithMonitorHost(host_, connection_, config));
    }
    NSRef<ScriptedConnection*> connection_;
    NSRef<RecordingHost*> host_;
};

} // namespace

TEST_F(PollingMonitor, IntervalsBelowOneSecondBecomeTwo) {
    const std::vector<std::pair<std::string, double>> cases = {{"", 2},  {"0.5", 2},   {"0", 2},   {"-3", 2},
                                                               {"1", 1}, {"3.5", 3.5}, {"soon", 2}};
    // The empty value stands for a configuration with no PollingMonitor info at all, the others
    // for a given value. "0.5" and the unreadable "soon" both end at 2, while "1" is the lowest
    // value kept as it is.
    for (const auto& [value, seconds] : cases) {
        OVKInfo* config =
            Config(value.empty() ? std::string()
                                 : "<info name=\"PollingMonitor\"><info name=\"PollingInterval\" value=\"" +
                                       value + "\"/></info>");
        EXPECT_EQ(Make(config)->pollingInterval(), seconds) << value;
    }
}

TEST_F(PollingMonitor, TellsTheHostWhatChangedAfterEachPoll) {
    connection_->setReading(Reading(kIdle, {}));
    NSRef<OVKPollingMonitor*> m = Make(TestConfig(connection_));
    // The waits of 3 seconds below, and the pauses in the stop test, count on one poll a second.
    ASSERT_EQ(m->pollingInterval(), 1);
    m->start();
    ASSERT_TRUE(m->isStarted());
    // The first update posts: nothing was shown before.
    ASSERT_TRUE(RunUntil([&] { return host_->device.size() == 1; }));
    EXPECT_EQ(host_->device, V({"Ready"}));
    EXPECT_EQ(host_->supplies, V({"All supplies OK"}));
    EXPECT_EQ(host_->posts, V({"1111"}));
    // Only a lower bound: how often the title is refreshed for one update is left open.
    EXPECT_GE(host_->titles, 1);
    // The same lines again: no post.
    ASSERT_TRUE(RunUntil([&] { return host_->device.size() == 2; }, 3));
    EXPECT_EQ(host_->posts.size(), 1u);
    // The supplies change; the device line stays.
    connection_->setReading(Reading(kIdle, {}, {Marker("Cyan Toner", "toner", "#00FFFF", 4)}));
    // Waits for the text and not for a count, because a poll already under way may still deliver
    // the old line first.
    ASSERT_TRUE(RunUntil([&] { return host_->supplies.back() == "Low (01) - Cyan Toner"; }, 3));
    EXPECT_EQ(host_->posts.back(), "0100");
    // The lists shown last outlive a stop and a start: the same lines post nothing.
    m->stop();
    // Counted after the stop, so that a larger device count can only come from the new start.
    size_t posts = host_->posts.size(), shown = host_->device.size();
    m->start();
    ASSERT_TRUE(RunUntil([&] { return host_->device.size() > shown; }, 3));
    EXPECT_EQ(host_->posts.size(), posts);
    m->stop();
}

TEST_F(PollingMonitor, NeitherDeviceNorSupplyLinesShowTheUnknownLineAndPostNothing) {
    // The device's state cannot be read, its supplies (none) can; no default supply line.
    connection_->setReading(Reading(kIdle, {}));
    // The plan is used up one read at a time: the first, for the device's state, fails and the
    // second, for the supplies, succeeds.
    connection_->planReads({false, true});
    NSRef<OVKPollingMonitor*> m = Make(Config("<info name=\"DeviceStates\"/>"));
    m->start();
    ASSERT_TRUE(RunUntil([&] { return !host_->device.empty(); }));
    // Stopping after the first update keeps one entry in each list, which the comparisons of whole
    // lists need.
    m->stop();
    EXPECT_EQ(host_->device, V({"Status unknown"}));
    EXPECT_EQ(host_->supplies, V({"Status unknown"}));
    EXPECT_TRUE(host_->posts.empty());
}

TEST_F(PollingMonitor, ADeviceThatCannotBeReadShowsTheUnknownLines) {
    connection_->setReading(Reading(kIdle, {}), false);
    NSRef<OVKPollingMonitor*> m = Make(TestConfig(connection_));
    m->start();
    ASSERT_TRUE(RunUntil([&] { return !host_->device.empty(); }));
    m->stop();
    EXPECT_EQ(host_->device, V({"Status unknown"}));
    EXPECT_EQ(host_->supplies, V({"Status unknown"}));
    // Unlike the test before, this one posts: with unreadable supplies the operation itself gives
    // the line "Status unknown", so there is a line to report.
    EXPECT_EQ(host_->posts, V({"1111"}));
}

TEST_F(PollingMonitor, AStoppedMonitorPollsNoMore) {
    connection_->setReading(Reading(kIdle, {}));
    NSRef<OVKPollingMonitor*> m = Make(TestConfig(connection_));
    // An offline device is not polled at all.
    connection_->online = false;
    m->start();
    EXPECT_FALSE(m->isStarted());
    connection_->online = true;
    // Stopped while its operation reads the device: the operation's end is not shown, and nothing
    // is polled after it.
    connection_->setReadDelay(300);
    // Each read now takes 300 ms and is counted after its delay. Once reads() is 1, up to two more
    // are to come, so the stop falls in the middle of the operation.
    m->start();
    ASSERT_TRUE(RunUntil([&] { return connection_->reads() >= 1; }));
    m->stop();
    EXPECT_FALSE(m->isStarted());
    // Long enough for the remaining reads (about 0.6 s) and for two more polls at one a second,
    // had the timer lived on.
    NSRunLoop::currentRunLoop()->runUntilDate(NSDate::dateWithTimeIntervalSinceNow(2.5));
    EXPECT_TRUE(host_->device.empty());
    EXPECT_LE(connection_->reads(), 3); // the one operation's three reads
    // After a completed poll too.
    connection_->setReadDelay(0);
    m->start();
    // The list was still empty above, so this entry belongs to the latest start.
    ASSERT_TRUE(RunUntil([&] { return !host_->device.empty(); }));
    m->stop();
    int reads = connection_->reads();
    // Longer than the interval of one second, so a timer still running would have polled again and
    // raised the count.
    NSRunLoop::currentRunLoop()->runUntilDate(NSDate::dateWithTimeIntervalSinceNow(1.5));
    EXPECT_EQ(connection_->reads(), reads);
    EXPECT_EQ(host_->device.size(), 1u);
}

TEST_F(PollingMonitor, ShowsUpdatesAndHidesTheAlertWindow) {
    OVKInfo* config = TestConfig(connection_);
    // The window has to be in place before the start, since the monitor gets it only by asking the
    // host.
    host_->window = NSRef<OVKUniversalAlertWindowController*>::adopt(
        OVKUniversalAlertWindowController::alloc()->initWithConfig(config));
    connection_->setReading(Reading(kIdle, {"media-jam"}));
    NSRef<OVKPollingMonitor*> m = Make(config);
    m->start();
    ASSERT_TRUE(RunUntil([&] { return host_->window->window()->isVisible(); }));
    EXPECT_EQ(Lines(host_->window->messages()), V({"Paper jam"}));
    connection_->setReading(Reading(kIdle, {"media-empty"}));
    ASSERT_TRUE(RunUntil([&] { return Lines(host_->window->messages()) == V({"Out of paper"}); }, 3));
    // The tray's name is filled in here. The operation's own explanation still reads "Load paper
    // into $Tray$.", as the update operation's tests show.
    EXPECT_EQ(UTF8(host_->window->errorsExplanationTextView()->stringValue()),
              "Load paper into the main tray. Printing goes on once paper is loaded.");
    connection_->setReading(Reading(kIdle, {}));
    ASSERT_TRUE(RunUntil([&] { return !host_->window->window()->isVisible(); }, 3));
    m->stop();
}
